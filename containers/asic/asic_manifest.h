#pragma once
// Manifests of an ASiC container: the ASiCManifest that a CAdES file or a
// time-stamp signs, and the OpenDocument manifest beside XAdES files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASiCSignature;
class TElZipArchiveDirectoryEntry;

class TElASiCDataObjectReference {
public:
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t v) noexcept { FHashAlgorithm = v; }
  const ByteArray& GetDigestValue() const noexcept { return FDigestValue; }
  void SetDigestValue(ByteArray v) { FDigestValue = std::move(v); }
  bool GetValid() const noexcept { return FValid; }
  void SetValid(bool v) noexcept { FValid = v; }
  TElZipArchiveDirectoryEntry* GetEntry() const noexcept { return FEntry; }
  void SetEntry(TElZipArchiveDirectoryEntry* v) noexcept { FEntry = v; }
  const std::string& GetMimeType() const noexcept { return FMimeType; }
  void SetMimeType(const std::string& v) { FMimeType = v; }
  // The URI as the signature file or manifest names it (kept for reporting).
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }

private:
  int32_t FHashAlgorithm = 0;
  ByteArray FDigestValue;
  bool FValid = false;
  TElZipArchiveDirectoryEntry* FEntry = nullptr;
  std::string FMimeType;
  std::string FURI;
};

// The data object references of a manifest or of a XAdES signature.
class TElASiCReferenceList {
public:
  TElASiCReferenceList() = default;
  virtual ~TElASiCReferenceList();
  TElASiCReferenceList(const TElASiCReferenceList&) = delete;
  TElASiCReferenceList& operator=(const TElASiCReferenceList&) = delete;

  int32_t GetReferenceCount() const noexcept { return int32_t(FReferences.size()); }
  TElASiCDataObjectReference* GetReferences(int32_t index) const {
    return index >= 0 && index < GetReferenceCount() ? FReferences[size_t(index)].get() : nullptr;
  }
  void ClearReferences() { FReferences.clear(); }
  // Appends a reference built by a reader.
  TElASiCDataObjectReference* AppendReference(std::unique_ptr<TElASiCDataObjectReference> reference);

protected:
  // A new reference to the entry under the algorithm, appended; its index.
  int32_t NewReference(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm, const std::string& mimeType);

private:
  std::vector<std::unique_ptr<TElASiCDataObjectReference>> FReferences;
};

class TElASiCManifest : public TElASiCReferenceList {
public:
  TElASiCManifest() = default;
  ~TElASiCManifest() override;

  TElASiCSignature* SetSignature(TElASiCSignature* signature);
  TElASiCSignature* GetSignature() const noexcept { return FSignature; }
  int32_t AddReference(TElZipArchiveDirectoryEntry* entry, const std::string& mimeType = "") {
    return NewReference(entry, FHashAlgorithm, mimeType);
  }

  const ByteArray& GetContent() const noexcept { return FContent; }
  void SetContent(ByteArray v) { FContent = std::move(v); }
  const std::string& GetFileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& v) { FFileName = v; }
  TElZipArchiveDirectoryEntry* GetEntry() const noexcept { return FEntry; }
  void SetEntry(TElZipArchiveDirectoryEntry* v) noexcept { FEntry = v; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t v) noexcept { FHashAlgorithm = v; }
  // True when the manifest was read as an OpenDocument manifest.
  bool GetOpenDocument() const noexcept { return FOpenDocument; }
  void SetOpenDocument(bool v) noexcept { FOpenDocument = v; }

private:
  ByteArray FContent;
  std::string FFileName;
  TElZipArchiveDirectoryEntry* FEntry = nullptr;
  TElASiCSignature* FSignature = nullptr;
  // New references digest with SHA-256: SHA-1 is no longer fit to bind data.
  int32_t FHashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  bool FOpenDocument = false;
};

}  // namespace ovik
