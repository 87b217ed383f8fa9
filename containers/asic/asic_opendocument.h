#pragma once
// The element model of an OpenDocument manifest ("manifest" with its
// "file-entry" children), as ASiC-E containers with XAdES files keep it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xml/core/xml_nsmap.h"

namespace ovik {

class TElOpenDocumentXMLElement : public TElXMLCustomElement {
public:
  void Clear() override;
  virtual bool GetModified() const { return FModified; }
  virtual void SetModified(bool value) { FModified = value; }

protected:
  bool FModified = false;
};

class TElOpenDocumentXMLManifestFileEntry : public TElOpenDocumentXMLElement {
public:
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;

  const std::string& GetFullPath() const noexcept { return FFullPath; }
  void SetFullPath(const std::string& v) {
    FFullPath = v;
    FModified = true;
  }
  const std::string& GetMediaType() const noexcept { return FMediaType; }
  void SetMediaType(const std::string& v) {
    FMediaType = v;
    FModified = true;
  }
  const std::string& GetPreferredViewMode() const noexcept { return FPreferredViewMode; }
  void SetPreferredViewMode(const std::string& v) { FPreferredViewMode = v; }
  int32_t GetSize() const noexcept { return FSize; }
  void SetSize(int32_t v) noexcept { FSize = v; }
  const std::string& GetVersion() const noexcept { return FVersion; }
  void SetVersion(const std::string& v) { FVersion = v; }

private:
  std::string FFullPath, FMediaType, FPreferredViewMode, FVersion;
  int32_t FSize = -1;
};

class TElOpenDocumentXMLManifest : public TElOpenDocumentXMLElement {
public:
  ~TElOpenDocumentXMLManifest() override;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  bool GetModified() const override;
  void SetModified(bool value) override;

  int32_t AddFileEntry(std::unique_ptr<TElOpenDocumentXMLManifestFileEntry> entry);
  int32_t AddFileEntry(const std::string& fullPath, const std::string& mediaType);
  int32_t GetFileEntryCount() const noexcept { return int32_t(FFileEntries.size()); }
  TElOpenDocumentXMLManifestFileEntry* GetFileEntries(int32_t index) const;
  const std::string& GetVersion() const noexcept { return FVersion; }
  void SetVersion(const std::string& v) { FVersion = v; }

private:
  std::vector<std::unique_ptr<TElOpenDocumentXMLManifestFileEntry>> FFileEntries;
  std::string FVersion;
};

}  // namespace ovik
