#pragma once
// The ASiC container (ASiC-S and ASiC-E): a ZIP archive that knows its
// "mimetype" entry, its data objects and the signature files and manifests
// of its META-INF folder, reads them, adds and removes them, and computes new
// ones while the archive is written.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "containers/asic/asic_errors.h"
#include "containers/asic/asic_hashing.h"
#include "containers/asic/asic_manifest.h"
#include "containers/asic/asic_opendocument.h"
#include "containers/asic/asic_signatures.h"
#include "containers/zip/zip_writer.h"

namespace ovik {

class TElCMSSignature;
class TElCustomCertStorage;
class TElCustomTSPClient;
class TElHashFunction;
class TElX509Certificate;
class TElXMLDOMDocument;
class TElXMLDOMElement;
class TElXMLReference;
class TElXMLSigner;
class TElXMLTransformChain;

namespace xades {
class TElXAdESSigner;
}  // namespace xades

enum TSBASiCOption : uint8_t {
  aoUseP7MExtensionForExtendedCAdES,
  aoEncodeIRI,
  aoSuppressTransformsForTransformedRefs,
};
using TSBASiCOptions = uint32_t;

// Signature forms.
constexpr uint8_t asfUnknown = 0;
constexpr uint8_t asfASiCS = 1;
constexpr uint8_t asfASiCE = 2;

class TElASiCContainer : public TElZipWriter {
public:
  using TCAdESSignEvent = std::function<void(TObject* sender, TElCMSSignature* signer,
                                             TElX509Certificate* certificate, TElCustomCertStorage* chain)>;
  using TOpenDocumentManifestEvent = std::function<void(TObject* sender, TElOpenDocumentXMLManifest* manifest)>;
  using TManifestSaveEvent = std::function<void(TObject* sender, TElXMLDOMDocument* document)>;
  using TXAdESEvent =
      std::function<void(TObject* sender, TElXMLSigner* signer, xades::TElXAdESSigner* xadesSigner)>;
  using TXAdESSignEvent = std::function<void(TObject* sender, TElXMLSigner* signer,
                                             xades::TElXAdESSigner* xadesSigner, TElXMLDOMElement* root)>;

  explicit TElASiCContainer(TComponent* owner = nullptr);
  ~TElASiCContainer() override;

  void OpenFile(const std::string& fileName, bool readOnly) override;
  void OpenStream(TElStream* stream) override;
  void Close() override;
  void CreateArchive() override;

  // Lists.
  int32_t GetTimestampCount() const noexcept { return int32_t(FTimestamps.size()); }
  TElASiCTimestamp* GetTimestamps(int32_t index) const;
  int32_t GetCAdESSignatureCount() const noexcept { return int32_t(FCAdESSignatures.size()); }
  TElASiCCAdESSignature* GetCAdESSignatures(int32_t index) const;
  int32_t GetXAdESSignatureCount() const noexcept { return int32_t(FXAdESSignatures.size()); }
  TElASiCXAdESSignature* GetXAdESSignatures(int32_t index) const;
  int32_t GetManifestCount() const noexcept { return int32_t(FManifests.size()); }
  TElASiCManifest* GetManifests(int32_t index) const;
  int32_t GetSignatureCount() const noexcept {
    return GetCAdESSignatureCount() + GetXAdESSignatureCount() + GetTimestampCount();
  }
  // CAdES files first, then XAdES files, then time-stamps.
  TElASiCSignature* GetSignatures(int32_t index) const;
  int32_t GetDigestRequestCount() const noexcept { return int32_t(FDigestRequests.size()); }
  TElASiCEntryHashInfo* GetDigestRequests(int32_t index) const;

  // Layout.
  static bool IsServiceEntry(TElZipArchiveDirectoryEntry* entry);
  std::string GenerateUniqueName(const std::string& base, const std::string& extension);
  TElZipArchiveDirectoryEntry* GetDataObject();
  void ParseContainer();
  void RefuseAmbiguousNames();

  // Adding and removing.
  TElASiCTimestamp* AddTimestamp(TElCustomTSPClient* client);
  TElASiCCAdESSignature* AddCAdESSignature();
  TElASiCXAdESSignature* AddXAdESSignature(TElX509Certificate* certificate, TElCustomCertStorage* chain,
                                           uint8_t signatureMethod, int32_t hashAlgorithm);
  TElASiCManifest* AddASiCManifest();
  TElASiCManifest* AddManifest(int32_t kind);
  // The removers hand the record taken out to the caller.
  std::unique_ptr<TElASiCSignature> RemoveSignature(TElASiCSignature* signature);
  std::unique_ptr<TElASiCManifest> RemoveManifest(TElASiCManifest* manifest, bool withSignature);
  void RemoveAllSignatures();

  // Writing.
  void WriteArchive() override;
  void WriteEntry(TElZipArchiveDirectoryEntry* entry) override;
  void PrepareSignatures();

  // A signature file that could not be loaded, with the failure's code and
  // text; the other files of the container are read.
  struct TLoadFailure {
    std::string FileName;
    uint8_t Kind;  // asicKindCAdES or asicKindXAdES
    int32_t Code;
    std::string Message;
  };
  const std::vector<TLoadFailure>& GetLoadFailures() const noexcept { return FLoadFailures; }
  // The paths of the files outside META-INF/ of an ASiC-E container that no
  // signature covers, directly or through the manifest it signs.
  std::vector<std::string> UncoveredEntryNames();
  // What is wrong with the mimetype entry as read (not first, compressed);
  // empty when nothing is.
  std::vector<std::string> MimeTypeWarnings();

  // Validation: 0 not validated, 1 invalid, 2 data missing or changed, 3 parsed, 4 valid.
  uint8_t ValidateSignature(TElASiCSignature* signature);
  bool CheckManifestReferences(TElASiCManifest* manifest);

  // Entry digests.
  int32_t RegisterEntryDigest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                              const TElXMLTransformChain* transforms = nullptr);
  void RegisterManifestDigests(TElASiCManifest* manifest);
  ByteArray GetEntryDigest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                           const TElXMLTransformChain* transforms = nullptr);
  void ComputeEntryDigest(TElASiCEntryHashInfo* request);
  void ExtractForDigests(TElASiCSignature* signature);
  void ResolveReferenceData(TElXMLReference& reference, TElHashFunction& hash, bool& handled);
  // Lets an XML reference of the container digest the archive entry it names.
  void HookArchiveReference(TElXMLReference& reference);

  void CreateExtractionUnits(TElZipArchiveDirectoryEntry* entry) override;
  uint32_t FinishExtractionUnits() override;
  void CreateCompressionUnits(TElZipArchiveDirectoryEntry* entry) override;
  void FinishCompressionUnits(TElZipArchiveDirectoryEntry* entry) override;

  // URIs of entries and the entries URIs name.
  std::string EntryToURI(TElZipArchiveDirectoryEntry* entry) const;
  TElZipArchiveDirectoryEntry* URIToEntry(const std::string& uri);

  uint8_t GetSignatureForm() const noexcept { return FSignatureForm; }
  void SetSignatureForm(uint8_t v) noexcept { FSignatureForm = v; }
  bool GetGenerateMetaInfEntry() const noexcept { return FGenerateMetaInfEntry; }
  void SetGenerateMetaInfEntry(bool v) noexcept { FGenerateMetaInfEntry = v; }
  TSBASiCOptions GetASiCOptions() const noexcept { return FASiCOptions; }
  void SetASiCOptions(TSBASiCOptions v) noexcept { FASiCOptions = v; }
  bool HasOption(TSBASiCOption o) const noexcept { return (FASiCOptions >> o) & 1u; }
  bool GetUpdateMode() const noexcept { return FUpdateMode; }
  void SetUpdateMode(bool v) noexcept { FUpdateMode = v; }

  TXAdESEvent OnBeforeXAdESSign;
  TXAdESEvent OnBeforeXAdESSave;
  TXAdESEvent OnAfterXAdESSave;
  TXAdESSignEvent OnXAdESSign;
  TCAdESSignEvent OnCAdESSign;
  TCAdESSignEvent OnBeforeCAdESSign;
  TCAdESSignEvent OnAfterCAdESSign;
  TOpenDocumentManifestEvent OnBeforeOpenDocumentManifestSave;
  TManifestSaveEvent OnBeforeManifestSave;

private:
  void ClearRecords();
  void InternalParseASiCSignatures();
  // Runs Parse; a failure that concerns only this file is kept in the list
  // of failures and reported false.
  bool ParseIsolated(const std::string& fileName, uint8_t kind, const std::function<void()>& Parse);
  void MatchServiceEntry(TElZipArchiveDirectoryEntry* entry, const std::string& name);
  ByteArray ReadServiceEntry(TElZipArchiveDirectoryEntry* entry, int64_t limit);
  std::unique_ptr<TElXMLDOMDocument> LoadServiceXML(const ByteArray& data);
  void CheckASiCSAdd(bool listEmpty, int32_t onlyOneCode, const char* onlyOne, const char* fixedName,
                     int32_t pathCode, const char* pathMessage);
  TElZipArchiveDirectoryEntry* CreateServiceEntry(const std::string& name);
  TElZipArchiveDirectoryEntry* MetaInfDirectory(bool raiseWhenFile);
  TElZipArchiveDirectoryEntry* CoveredEntry(TElASiCSignature* signature);

  // Manifests.
  void ParseManifest(TElASiCManifest* manifest);
  void ParseASiCManifest(TElASiCManifest* manifest, TElXMLDOMElement* root);
  void ParseOpenDocumentManifest(TElASiCManifest* manifest, TElXMLDOMElement* root);
  ByteArray BuildManifest(TElASiCManifest* manifest);

  // Signature files.
  void ParseTimestamp(TElASiCTimestamp* ts);
  void ParseCAdES(TElASiCCAdESSignature* sig);
  void ParseXAdES(TElASiCXAdESSignature* sig);
  void ComputeTimestamp(TElASiCTimestamp* ts);
  void ComputeCAdES(TElASiCCAdESSignature* sig);
  void ComputeXAdES(TElASiCXAdESSignature* sig);
  uint8_t ValidateTimestamp(TElASiCTimestamp* ts);
  uint8_t ValidateCAdES(TElASiCCAdESSignature* sig);
  uint8_t ValidateXAdES(TElASiCXAdESSignature* sig);

  TElASiCEntryHashInfo* FindRequest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                                    const std::string& transformKey) const;
  void ExtractPreservingPosition(TElZipArchiveDirectoryEntry* entry);

  uint8_t FSignatureForm = asfUnknown;
  std::vector<std::unique_ptr<TElASiCManifest>> FManifests;
  std::vector<TLoadFailure> FLoadFailures;
  std::vector<std::unique_ptr<TElASiCTimestamp>> FTimestamps;
  std::vector<std::unique_ptr<TElASiCCAdESSignature>> FCAdESSignatures;
  std::vector<std::unique_ptr<TElASiCXAdESSignature>> FXAdESSignatures;
  std::vector<std::unique_ptr<TElASiCEntryHashInfo>> FDigestRequests;
  bool FGenerateMetaInfEntry = true;
  TSBASiCOptions FASiCOptions = 0;
  bool FUpdateMode = false;
};

}  // namespace ovik
