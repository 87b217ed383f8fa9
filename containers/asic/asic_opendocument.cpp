#include "containers/asic/asic_opendocument.h"

#include <cstdio>
#include <cstdlib>

#include "containers/asic/asic_errors.h"
#include "xml/core/xml_dom.h"

namespace ovik {

namespace {

std::string ReadODFAttribute(TElXMLDOMElement* element, const char* name) {
  std::string v = element->GetAttributeNS(kOpenDocumentManifestNamespace, name);
  return v.empty() ? element->GetAttribute(name) : v;
}

bool IsODFElement(TElXMLDOMElement* element, const char* localName) {
  return element->GetLocalName() == localName && element->GetNamespaceURI() == kOpenDocumentManifestNamespace;
}

int32_t ParseODFSize(const std::string& text) {
  if (text.empty() || text.size() > 10) return -1;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > INT32_MAX ? -1 : int32_t(v);
}

}  // namespace

void TElOpenDocumentXMLElement::Clear() {
  TElXMLCustomElement::Clear();
  FModified = false;
}

void TElOpenDocumentXMLManifestFileEntry::Clear() {
  TElOpenDocumentXMLElement::Clear();
  FFullPath.clear();
  FMediaType.clear();
  FPreferredViewMode.clear();
  FVersion.clear();
  FSize = -1;
}

void TElOpenDocumentXMLManifestFileEntry::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (element == nullptr) throw EElASiCError(SB_ASIC_ERROR_NO_XML_ELEMENT, "No XML element available");
  if (!IsODFElement(element, "file-entry"))
    throw EElASiCError(SB_ASIC_ERROR_INVALID_XML_ELEMENT, "Invalid XML element");
  FElement = element;
  FFullPath = ReadODFAttribute(element, "full-path");
  FMediaType = ReadODFAttribute(element, "media-type");
  FPreferredViewMode = ReadODFAttribute(element, "preferred-view-mode");
  FSize = ParseODFSize(ReadODFAttribute(element, "size"));
  FVersion = ReadODFAttribute(element, "version");
}

TElXMLDOMElement* TElOpenDocumentXMLManifestFileEntry::SaveToXMLEx(TElXMLDOMDocument* document,
                                                                   TElXMLCustomFormatter*) {
  if (document == nullptr) throw EElASiCError(SB_ASIC_ERROR_NO_XML_DOCUMENT, "No XML document available");
  TElXMLDOMElement* e = document->CreateElementNS(kOpenDocumentManifestNamespace, "file-entry");
  FElement = e;
  e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:full-path", FFullPath);
  e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:media-type", FMediaType);
  if (!FPreferredViewMode.empty())
    e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:preferred-view-mode", FPreferredViewMode);
  if (FSize >= 0) e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:size", std::to_string(FSize));
  if (!FVersion.empty()) e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:version", FVersion);
  return e;
}

TElOpenDocumentXMLManifest::~TElOpenDocumentXMLManifest() = default;

void TElOpenDocumentXMLManifest::Clear() {
  TElOpenDocumentXMLElement::Clear();
  FFileEntries.clear();
  FVersion.clear();
}

bool TElOpenDocumentXMLManifest::GetModified() const {
  if (FModified) return true;
  for (auto& e : FFileEntries)
    if (e->GetModified()) return true;
  return false;
}

void TElOpenDocumentXMLManifest::SetModified(bool value) {
  FModified = value;
  if (!value)
    for (auto& e : FFileEntries) e->SetModified(false);
}

int32_t TElOpenDocumentXMLManifest::AddFileEntry(std::unique_ptr<TElOpenDocumentXMLManifestFileEntry> entry) {
  FModified = true;
  if (!entry) return -1;
  FFileEntries.push_back(std::move(entry));
  return int32_t(FFileEntries.size()) - 1;
}

int32_t TElOpenDocumentXMLManifest::AddFileEntry(const std::string& fullPath, const std::string& mediaType) {
  auto e = std::make_unique<TElOpenDocumentXMLManifestFileEntry>();
  e->SetFullPath(fullPath);
  e->SetMediaType(mediaType);
  return AddFileEntry(std::move(e));
}

TElOpenDocumentXMLManifestFileEntry* TElOpenDocumentXMLManifest::GetFileEntries(int32_t index) const {
  if (index < 0 || index >= GetFileEntryCount()) {
    char text[48];
    std::snprintf(text, sizeof text, "Index out of bounds (%d)", int(index));
    throw EElASiCError(SB_ASIC_ERROR_INDEX_OUT_OF_BOUNDS, text);
  }
  return FFileEntries[size_t(index)].get();
}

void TElOpenDocumentXMLManifest::LoadFromXML(TElXMLDOMElement* element) {
  Clear();
  if (element == nullptr) throw EElASiCError(SB_ASIC_ERROR_NO_XML_ELEMENT, "No XML element available");
  if (!IsODFElement(element, "manifest"))
    throw EElASiCError(SB_ASIC_ERROR_INVALID_XML_ELEMENT, "Invalid XML element");
  FElement = element;
  FVersion = ReadODFAttribute(element, "version");
  for (TElXMLDOMNode* n = element->GetFirstChild(); n; n = n->GetNextSibling()) {
    if (n->GetNodeType() != ELEMENT_NODE) continue;
    auto* child = static_cast<TElXMLDOMElement*>(n);
    if (!IsODFElement(child, "file-entry")) continue;
    auto entry = std::make_unique<TElOpenDocumentXMLManifestFileEntry>();
    entry->LoadFromXML(child);
    FFileEntries.push_back(std::move(entry));
  }
}

TElXMLDOMElement* TElOpenDocumentXMLManifest::SaveToXMLEx(TElXMLDOMDocument* document,
                                                          TElXMLCustomFormatter* formatter) {
  if (document == nullptr) throw EElASiCError(SB_ASIC_ERROR_NO_XML_DOCUMENT, "No XML document available");
  TElXMLDOMElement* e = document->CreateElementNS(kOpenDocumentManifestNamespace, "manifest");
  e->SetAttribute("xmlns:manifest", kOpenDocumentManifestNamespace);
  FElement = e;
  if (!FVersion.empty()) e->SetAttributeNS(kOpenDocumentManifestNamespace, "manifest:version", FVersion);
  for (auto& entry : FFileEntries) TElXMLCustomFormatter::DoAppendElement(formatter, e, entry.get(), document);
  return e;
}

}  // namespace ovik
