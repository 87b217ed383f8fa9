// Plain and minimal XML output, the escaping shared by every mode, the XML
// declaration and the save entry points.
#include <memory>
#include <string_view>

#include "rtl/text.h"
#include "xml/core/xml_codec.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_dtd.h"
#include "xml/core/xml_parser.h"

namespace ovik {

// Names compared as views: the comparison with a literal compiles inline.
using namespace std::string_view_literals;

namespace {
void Put(TElXMLCodec* codec, std::string_view s) {
  if (codec) codec->WriteString(s);
}

bool IsCanonical(TElXMLCanonicalizationMethod m) { return m != xcmNone && m != xcmMinCanon; }

thread_local int32_t gWriteDepth = 0;
struct WriteDepthGuard {
  WriteDepthGuard() {
    if (++gWriteDepth > XMLMaxNestingDepth) {
      gWriteDepth--;
      throw EElXMLError(SXMLInvalidNodeCode, "XML tree too deep to write");
    }
  }
  ~WriteDepthGuard() { gWriteDepth--; }
};

[[noreturn]] void RaiseUnencodable(uint32_t c, TElXMLCodec* codec, const char* where) {
  throw EElXMLEncodingError(SXMLInvalidCharacterCode, "Character U+" + IntToHex(c, 4) + " in " + where +
                                                           " cannot be written in encoding \"" +
                                                           codec->GetEncodingName() + "\"");
}

// Markup text (names, comment and PI data) must be representable as it is.
void CheckEncodable(TElXMLCodec* codec, std::string_view s, const char* where) {
  if (!codec || codec->EncodesAll()) return;
  for (size_t i = 0; i < s.size();) {
    if (uint8_t(s[i]) < 0x80) {
      i++;
      continue;
    }
    char32_t c = NextUtf8(s, i);
    if (!codec->CanEncode(c)) RaiseUnencodable(c, codec, where);
  }
}

void AppendCharRef(std::string& out, uint32_t c) { out += "&#x" + IntToHex(c, 1) + ";"; }

// XML 1.0 has no form, not even a character reference, for the C0 controls
// other than tab, line feed and carriage return, nor for U+FFFE and U+FFFF:
// writing them would give a document that no parser reads.
[[noreturn]] void RaiseNotXMLChar(uint32_t c, const char* where) {
  throw EElXMLError(SXMLInvalidNodeCode,
                    "Character U+" + IntToHex(c, 4) + " in " + where + " cannot be written in XML");
}

// Name characters below 0x80: bit 0 may start a name, bit 1 may follow.
struct AsciiNameTable {
  uint8_t bits[128];
  AsciiNameTable() {
    for (uint32_t c = 0; c < 128; c++) bits[c] = uint8_t((IsXMLNameStartChar(c) ? 1 : 0) | (IsXMLNameChar(c) ? 2 : 0));
  }
};

bool IsNameText(std::string_view s) {
  if (s.empty()) return false;
  // The usual all-ASCII name by the table; any other character by the
  // full rules.
  static const AsciiNameTable kAsciiNames;
  size_t k = 0;
  while (k < s.size() && uint8_t(s[k]) < 0x80 && (kAsciiNames.bits[uint8_t(s[k])] & (k == 0 ? 1 : 2))) k++;
  if (k == s.size()) return true;
  for (size_t i = 0; i < s.size();) {
    bool first = i == 0;
    char32_t c = NextUtf8(s, i);
    if (first ? !IsXMLNameStartChar(c) : !IsXMLNameChar(c)) return false;
  }
  return true;
}

// What the loader reads back: a qualified name (one colon at most, with a
// name on either side) and, for a prefix, a declaration in scope.
void CheckWrittenName(const std::string& qname, const char* what) {
  size_t colon = qname.find(':');
  bool ok = IsNameText(qname) &&
            (colon == std::string::npos ||
             (colon > 0 && qname.find(':', colon + 1) == std::string::npos && IsNameText(qname.substr(colon + 1))));
  if (!ok) throw EElXMLError(SXMLInvalidNodeCode, std::string("Invalid ") + what + " name \"" + qname + "\"");
}

void CheckPrefixBound(const TElXMLDOMElement* e, const std::string& prefix, const std::string& qname, const char* what) {
  if (prefix.empty() || prefix == "xml"sv || prefix == "xmlns"sv) return;
  if (e->NamespaceInScope(prefix, std::string()))
    throw EElXMLError(SXMLInvalidNodeCode,
                      std::string("The prefix of the ") + what + " name \"" + qname + "\" is not declared");
}

void CheckXMLChars(std::string_view s, const char* where) {
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]);
    if (b >= 0x20 && b < 0x80) {
      i++;
      continue;
    }
    char32_t c = NextUtf8(s, i);
    if (!IsXMLChar(c)) RaiseNotXMLChar(c, where);
  }
}
}  // namespace

void TElXMLDOMNode::WriteNode(TElXMLCanonicalizationMethod mode) {
  // Written into the document's own codec, character data records where it
  // now stands there, to be read back from it.
  TElXMLParser* p = TElXMLWriteTarget::Current() ? nullptr : DocParser();
  if (p && !p->GetOutputCodec() && p->GetWriteCodec()) {
    TElXMLCodec* c = p->GetWriteCodec();
    c->Flush();
    int64_t start = c->GetPosition();
    WriteToCodec(mode);
    c->Flush();
    const int32_t kind = GetNodeType();
    if (kind == TEXT_NODE || kind == CDATA_SECTION_NODE || kind == COMMENT_NODE)
      static_cast<TElXMLDOMCharacterData*>(this)->SetSourcePosition(start);
  } else {
    WriteToCodec(mode);
  }
}

static void WriteEscapedChars(TElXMLCodec* codec, std::string_view text, TElXMLCanonicalizationMethod mode,
                              const TElXMLDOMAttr* owner);

namespace {
// Bytes written as they are in content (bit 0) and in attribute values
// (bit 1). Lead byte EF starts U+FFFE and U+FFFF: those take the checked path.
constexpr uint8_t kPlainInContent = 1, kPlainInValue = 2;
struct PlainByteTable {
  uint8_t bits[256] = {};
  constexpr PlainByteTable() {
    for (uint32_t c = 0; c < 256; c++) {
      const bool special = c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == 0xEF;
      bits[c] = c >= 0x20 ? (special ? 0 : kPlainInContent | kPlainInValue) : (c == '\n' ? kPlainInContent : 0);
    }
  }
};
constexpr PlainByteTable kPlainBytes;
}  // namespace

void TElXMLDOMText::WriteEscapedText(std::string_view text, TElXMLCanonicalizationMethod mode) {
  const bool attr = FParentNode && FParentNode->GetNodeType() == ATTRIBUTE_NODE;
  WriteEscapedChars(WriteCodec(), text, mode, attr ? static_cast<TElXMLDOMAttr*>(FParentNode) : nullptr);
}

// Text as written where it stands: in the value of owner, or in content
// when owner is null.
static void WriteEscapedChars(TElXMLCodec* codec, std::string_view text, TElXMLCanonicalizationMethod mode,
                       const TElXMLDOMAttr* owner) {
  const bool attr = owner != nullptr;
  bool canonCR = IsCanonical(mode) || (attr && owner->GetValueSet());
  bool apos = attr && !IsCanonical(mode) && owner->GetQuoteChar() == '\'';
  // Most text needs no escape at all.
  bool plain = codec && codec->EncodesAll();
  const uint8_t mask = attr ? kPlainInValue : kPlainInContent;
  for (size_t k = 0; plain && k < text.size(); k++) plain = kPlainBytes.bits[uint8_t(text[k])] & mask;
  if (plain) {
    Put(codec, text);
    return;
  }
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = uint8_t(text[i]);
    if (c >= 0x80) {
      size_t j = i;
      char32_t cp = NextUtf8(text, j);
      if (!IsXMLChar(cp)) RaiseNotXMLChar(cp, attr ? "an attribute value" : "text");
      if (codec && !codec->CanEncode(cp)) AppendCharRef(out, cp);
      else out.append(text, i, j - i);
      i = j;
      continue;
    }
    i++;
    switch (c) {
      case '"': out += attr ? "&quot;" : "\""; break;
      case '\'': out += apos ? "&apos;" : "'"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += attr ? ">" : "&gt;"; break;
      case '\n': out += attr ? "&#xA;" : "\n"; break;
      case '\t': out += attr ? "&#x9;" : "\t"; break;
      case '\r': out += canonCR ? "&#xD;" : "\r"; break;
      default:
        if (c < 0x20) RaiseNotXMLChar(c, attr ? "an attribute value" : "text");
        out.push_back(char(c));
    }
  }
  Put(codec, out);
}

void TElXMLDOMText::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  if (mode == xcmMinCanon && FParentNode && FParentNode->GetNodeType() == DOCUMENT_NODE) return;
  bool reloaded = EnsureLoaded();
  WriteEscapedText(FData.View(), mode);
  if (reloaded) UnloadData(7);
}

void TElXMLDOMCDATASection::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  TElXMLCodec* codec = WriteCodec();
  bool reloaded = EnsureLoaded();
  const std::string_view data = FData.View();
  CheckXMLChars(data, "a CDATA section");
  // "]]>" cannot stand in a section: it is split over two; characters the
  // encoding cannot hold leave the section as character references.
  std::string out = "<![CDATA[";
  size_t i = 0;
  while (i < data.size()) {
    if (data.compare(i, 3, "]]>") == 0) {
      out += "]]]]><![CDATA[>";
      i += 3;
      continue;
    }
    unsigned char c = uint8_t(data[i]);
    if (c >= 0x80) {
      size_t j = i;
      char32_t cp = NextUtf8(data, j);
      if (codec && !codec->CanEncode(cp)) {
        out += "]]>";
        AppendCharRef(out, cp);
        out += "<![CDATA[";
      } else {
        out.append(data, i, j - i);
      }
      i = j;
      continue;
    }
    out.push_back(char(c));
    i++;
  }
  out += "]]>";
  if (reloaded) UnloadData(7);
  Put(codec, out);
}

void TElXMLDOMComment::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  TElXMLCodec* codec = WriteCodec();
  bool reloaded = EnsureLoaded();
  std::string data = FData.Str();
  if (reloaded) UnloadData(7);
  if (data.find("--") != std::string::npos || (!data.empty() && data.back() == '-'))
    throw EElXMLError(SXMLInvalidNodeCode, "Comment text cannot hold \"--\" or end with \"-\"");
  CheckXMLChars(data, "a comment");
  CheckEncodable(codec, data, "a comment");
  bool lf = mode == xcmMinCanon && FParentNode && FParentNode->GetNodeType() == DOCUMENT_NODE;
  bool after = false, before = false;
  if (lf) {
    TElXMLDOMElement* root = GetOwnerDocument()->GetDocumentElement();
    if (root) {
      after = root->GetIndex() < FIndex;
      before = !after;
    }
  }
  Put(codec, (after ? "\n<!--" : "<!--") + data + (before ? "-->\n" : "-->"));
}

void TElXMLDOMProcessingInstruction::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  TElXMLCodec* codec = WriteCodec();
  if (FData.find("?>") != std::string::npos)
    throw EElXMLError(SXMLInvalidNodeCode, "Processing instruction data cannot hold \"?>\"");
  CheckXMLChars(FData, "a processing instruction");
  CheckEncodable(codec, FTarget, "a processing instruction");
  // A target is a name without a colon, and "xml" in any case is reserved.
  if (!IsNameText(FTarget) || FTarget.find(':') != std::string::npos ||
      (FTarget.size() == 3 && (FTarget[0] | 0x20) == 'x' && (FTarget[1] | 0x20) == 'm' && (FTarget[2] | 0x20) == 'l'))
    throw EElXMLError(SXMLInvalidNodeCode, "Invalid processing instruction target \"" + FTarget + "\"");
  CheckEncodable(codec, FData, "a processing instruction");
  std::string s = "<?" + FTarget;
  if (mode == xcmMinCanon) {
    if (!FData.empty()) s += " " + FData;
  } else {
    s += (FTargetSpacing.empty() && !FData.empty()) ? std::string(" ") : FTargetSpacing;
    s += FData;
  }
  s += "?>";
  bool lf = mode == xcmMinCanon && FParentNode && FParentNode->GetNodeType() == DOCUMENT_NODE;
  if (lf) {
    TElXMLDOMElement* root = GetOwnerDocument()->GetDocumentElement();
    if (root) s = root->GetIndex() < FIndex ? "\n" + s : s + "\n";
  }
  Put(codec, s);
}

void TElXMLDOMEntityReference::WriteToCodec(TElXMLCanonicalizationMethod) {
  TElXMLCodec* codec = WriteCodec();
  std::string s = "&";
  bool hex = !Value().empty() && Value()[0] == '$';
  bool dec = !Value().empty() && Value().find_first_not_of("0123456789") == std::string::npos;
  if (hex || dec) {
    // A character reference must name a character XML allows.
    int64_t code = GetCharCode();
    if (code < 0 || code > 0x10FFFF || !IsXMLChar(uint32_t(code)))
      throw EElXMLError(SXMLInvalidNodeCode, "Character reference \"" + Value() + "\" cannot be written in XML");
    s += hex ? "#x" + Value().substr(1) : "#" + Value();
  } else {
    // The value is the entity's name ("&;" or "&a b;" would not read back).
    size_t i = 0;
    bool name = !Value().empty() && IsXMLNameStartChar(NextUtf8(Value(), i));
    while (name && i < Value().size()) name = IsXMLNameChar(NextUtf8(Value(), i));
    if (!name)
      throw EElXMLError(SXMLInvalidNodeCode, "Entity reference \"" + Value() + "\" has no valid entity name to write");
    CheckEncodable(codec, Value(), "an entity name");
    s += Value();
  }
  s += ";";
  Put(codec, s);
}

void TElXMLDOMAttr::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  TElXMLCodec* codec = WriteCodec();
  CheckEncodable(codec, FName->qname, "an attribute name");
  // The default declaration is written "xmlns", not by its node name.
  std::string head = !Prefix().empty() && LocalName().empty() ? Prefix() : FName->qname;
  head += '=';
  head += FQuoteChar;
  Put(codec, head);
  if (FValueHeld) WriteEscapedChars(codec, FValue.View(), mode, this);
  for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling()) c->WriteNode(mode);
  Put(codec, std::string_view(&FQuoteChar, 1));
}

void TElXMLDOMElement::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  WriteDepthGuard guard;
  TElXMLCodec* codec = WriteCodec();
  if (!FNamespacesFinal) DeclareMissingNamespaces(false);
  CheckEncodable(codec, FName->qname, "an element name");
  CheckWrittenName(FName->qname, "element");
  CheckPrefixBound(this, FName->prefix, FName->qname, "element");
  for (int32_t i = 0; i < AttrCount(); i++) {
    const TElXMLDOMAttr* a = Attr(i);
    if (!a->GetSpecified()) continue;
    // The default declaration's node name is "xmlns:".
    if (a->Prefix() == "xmlns"sv) {
      if (!a->LocalName().empty()) CheckWrittenName(a->LocalName(), "namespace prefix");
      continue;
    }
    CheckWrittenName(a->FName->qname, "attribute");
    CheckPrefixBound(this, a->Prefix(), a->FName->qname, "attribute");
  }
  // Each tag goes out in as few pieces as its attributes allow.
  std::string tag;
  tag.reserve(FName->qname.size() + 3);
  tag += '<';
  tag += FName->qname;
  for (int32_t i = 0; i < AttrCount(); i++) {
    if (!Attr(i)->GetSpecified()) continue;
    tag += ' ';
    Put(codec, tag);
    tag.clear();
    Attr(i)->WriteNode(mode);
  }
  if (FFirstChild) {
    tag += '>';
    Put(codec, tag);
    for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling()) c->WriteNode(mode);
    tag.clear();
    tag += "</";
    tag += FName->qname;
    tag += '>';
    Put(codec, tag);
  } else {
    tag += "/>";
    Put(codec, tag);
  }
}

void TElXMLDOMElement::DeclareOwnMissingNamespaces() {
  if (!NamespaceInScope(Prefix(), NamespaceURI())) SetAttributeNS("", "xmlns:" + Prefix(), NamespaceURI());
  int32_t n = AttrCount();
  for (int32_t i = 0; i < n && i < AttrCount(); i++) {
    // Interned texts: they outlive the attribute list growing below.
    const TElXMLDOMAttr* a = Attr(i);
    const std::string& pre = a->Prefix();
    if (pre.empty() || pre == "xmlns"sv) continue;
    const std::string& uri = a->NamespaceURI();
    if (!NamespaceInScope(pre, uri) && !HasAttribute("xmlns:" + pre)) SetAttributeNS("", "xmlns:" + pre, uri);
  }
}

void TElXMLDOMElement::DeclareMissingNamespaces(bool recursive) {
  if (!recursive) {
    DeclareOwnMissingNamespaces();
    return;
  }
  std::vector<TElXMLDOMElement*> work{this};
  while (!work.empty()) {
    TElXMLDOMElement* e = work.back();
    work.pop_back();
    e->DeclareOwnMissingNamespaces();
    for (TElXMLDOMNode* c = e->FLastChild; c; c = c->GetPreviousSibling())
      if (c->GetNodeType() == ELEMENT_NODE) work.push_back(static_cast<TElXMLDOMElement*>(c));
  }
}

void TElXMLDOMDocument::WriteToCodec(TElXMLCanonicalizationMethod mode) {
  TElXMLCodec* codec = TElXMLWriteTarget::Current();
  if (!codec) codec = EnsureParser()->GetWriteCodec();
  codec->BeginWrite();
  std::string e = XMLDeclarationEncodingName(codec->GetEncodingName());
  std::string v = FVersion;
  if (v.empty() && LowerCase(FEncoding) != LowerCase(e))
    if (!FEncoding.empty() || LowerCase(e) != "utf-8") v = "1.0";
  if (!v.empty() && !IsCanonical(mode)) {
    std::string d = "<?xml version=\"" + v + "\"";
    if (!e.empty()) d += " encoding=\"" + e + "\"";
    if (FStandalone >= 0) d += std::string(" standalone=\"") + (FStandalone == 1 ? "yes" : "no") + "\"";
    d += "?>";
    Put(codec, d);
  }
  for (TElXMLDOMNode* c = FFirstChild; c; c = c->GetNextSibling()) c->WriteNode(mode);
}

// ---------------------------------------------------------------------------

namespace {
thread_local TElXMLCodec* gWriteTarget = nullptr;

// Writes node from a copy in a document of the call's own, whose arena no
// other thread takes blocks or names from, so that writing changes nothing
// the source document's other readers see: its children (childrenOnly), or
// a copy of the element; any other node is written in place.
std::string WriteCopy(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode, bool childrenOnly) {
  TElXMLDOMDocument scratch;
  // Entity references in the copy's values resolve through the source's
  // declarations, as they did in place.
  const bool copied = childrenOnly || node->GetNodeType() == ELEMENT_NODE;
  TElXMLDOMDocument* source = copied ? node->GetOwnerDocument() : nullptr;
  if (TElXMLDOMDocumentType* dt = source ? source->GetDocType() : nullptr) {
    std::unique_ptr<TElXMLDOMNode> declarations(dt->CloneNodeTo(true, &scratch));
    scratch.AppendChild(declarations.get());
    declarations.release();
  }
  TElXMLStringCodec sc;
  TElXMLWriteTarget target(&sc);
  if (childrenOnly) {
    for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      std::unique_ptr<TElXMLDOMNode> copy(c->CloneNodeTo(true, &scratch));
      copy->WriteToCodec(mode);
    }
  } else if (node->GetNodeType() == ELEMENT_NODE) {
    std::unique_ptr<TElXMLDOMElement> copy(static_cast<TElXMLDOMElement*>(node->CloneNodeTo(true, &scratch)));
    copy->SetKeepNamespaces(true);
    copy->DeclareMissingNamespaces(true);
    copy->SetKeepNamespaces(false);
    copy->UpdateNamespaces(true);
    copy->WriteToCodec(mode);
  } else {
    node->WriteToCodec(mode);
  }
  return sc.GetText();
}
}  // namespace

TElXMLWriteTarget::TElXMLWriteTarget(TElXMLCodec* codec) noexcept : FPrevious(gWriteTarget) { gWriteTarget = codec; }
TElXMLWriteTarget::~TElXMLWriteTarget() { gWriteTarget = FPrevious; }
TElXMLCodec* TElXMLWriteTarget::Current() noexcept { return gWriteTarget; }

TElXMLCodec* TElXMLDOMNode::WriteCodec() const {
  if (gWriteTarget) return gWriteTarget;
  TElXMLParser* p = DocParser();
  return p ? p->GetWriteCodec() : nullptr;
}

std::string WriteDetachedXML(TElXMLDOMNode* node, TElXMLCanonicalizationMethod mode) {
  return WriteCopy(node, mode, false);
}

std::string TElXMLDOMNode::GetOuterXML() { return WriteCopy(this, xcmNone, false); }

std::string TElXMLDOMElement::GetInnerXML() {
  if (!FFirstChild) return {};
  return WriteCopy(this, xcmNone, true);
}

void TElXMLDOMDocument::SaveToStream(TElStream& stream) { SaveToStreamEx(stream, xcmNone, ""); }

void TElXMLDOMDocument::SaveToStreamEx(TElStream& stream, TElXMLCanonicalizationMethod mode,
                                       const std::string& encoding) {
  std::unique_ptr<TElXMLCodec> codec =
      encoding.empty() ? std::make_unique<TElXMLUTF8Codec>() : CreateCodecByName(encoding);
  codec->SetWriteBOM(FWriteBOM);
  codec->SetStream(&stream);
  TElXMLWriteTarget target(codec.get());
  WriteNode(mode);
  codec->Flush();
}

void TElXMLDOMDocument::SaveToStreamWithCodec(TElStream& stream, TElXMLCanonicalizationMethod mode,
                                              TElXMLCodec* codec) {
  if (!codec) {
    SaveToStreamEx(stream, mode, "");
    return;
  }
  codec->SetStream(&stream);
  TElXMLWriteTarget target(codec);
  WriteNode(mode);
  codec->Flush();
}

ByteArray TElXMLDOMDocument::SaveToBytes(const std::string& encoding) {
  TElMemoryStream ms;
  SaveToStreamEx(ms, xcmNone, encoding);
  return std::move(ms.Bytes());
}

}  // namespace ovik
