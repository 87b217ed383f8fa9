#pragma once
// The signature files of an ASiC container: time-stamp tokens, CAdES
// signature files and XAdES signature files, with one entry per CAdES
// signer and per XAdES signature.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "containers/asic/asic_manifest.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASiCManifest;
class TElClientTSPInfo;
class TElCMSSignature;
class TElCustomCertStorage;
class TElCustomTSPClient;
class TElCustomCRLStorage;
class TElMemoryStream;
class TElOCSPResponseStorage;
class TElSignedCMSMessage;
class TElX509Certificate;
class TElXMLDOMDocument;
class TElXMLVerifier;
class TElZipArchiveDirectoryEntry;

class TElXAdESProcessor;

namespace xades {
class TElXAdESSigner;
}  // namespace xades

// Status of a signature file or of one of its entries.
constexpr uint8_t asicNotValidated = 0;
constexpr uint8_t asicInvalid = 1;
constexpr uint8_t asicDataMissingOrChanged = 2;
constexpr uint8_t asicParsed = 3;
constexpr uint8_t asicValid = 4;

// Kinds of signature files.
constexpr uint8_t asicKindTimestamp = 0;
constexpr uint8_t asicKindCAdES = 1;
constexpr uint8_t asicKindXAdES = 2;

class TElASiCSignature {
public:
  virtual ~TElASiCSignature();
  TElASiCSignature(const TElASiCSignature&) = delete;
  TElASiCSignature& operator=(const TElASiCSignature&) = delete;

  virtual void CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                                     TElOCSPResponseStorage* ocspResponses);

  bool HasContent() const noexcept { return !FContent.empty(); }
  // Forgets the bytes and the entry, so that the next save computes the file anew.
  void MarkChanged();

  const ByteArray& GetContent() const noexcept { return FContent; }
  void SetContent(ByteArray v) { FContent = std::move(v); }
  uint8_t GetKind() const noexcept { return FKind; }
  const std::string& GetFileName() const noexcept { return FFileName; }
  void SetFileName(const std::string& v) { FFileName = v; }
  TElZipArchiveDirectoryEntry* GetEntry() const noexcept { return FEntry; }
  void SetEntry(TElZipArchiveDirectoryEntry* v) noexcept { FEntry = v; }
  uint8_t GetStatus() const noexcept { return FStatus; }
  void SetStatus(uint8_t v) noexcept { FStatus = v; }
  TElASiCManifest* GetManifest() const noexcept { return FManifest; }
  void SetManifest(TElASiCManifest* v) noexcept { FManifest = v; }

protected:
  explicit TElASiCSignature(uint8_t kind) : FKind(kind) {}

  ByteArray FContent;
  uint8_t FKind;
  std::string FFileName;
  TElZipArchiveDirectoryEntry* FEntry = nullptr;
  uint8_t FStatus = asicNotValidated;
  TElASiCManifest* FManifest = nullptr;
};

class TElASiCTimestamp : public TElASiCSignature {
public:
  TElASiCTimestamp();
  explicit TElASiCTimestamp(TElCustomTSPClient* client);
  ~TElASiCTimestamp() override;

  void CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                             TElOCSPResponseStorage* ocspResponses) override;

  TElCustomTSPClient* GetTSPClient() const noexcept { return FTSPClient; }
  void SetTSPClient(TElCustomTSPClient* v) noexcept { FTSPClient = v; }
  TElClientTSPInfo* GetTokenInfo() const noexcept { return FTokenInfo.get(); }
  void SetTokenInfo(std::unique_ptr<TElClientTSPInfo> info);

private:
  TElCustomTSPClient* FTSPClient = nullptr;
  std::unique_ptr<TElClientTSPInfo> FTokenInfo;
};

class TElASiCCAdESSignatureEntry {
public:
  TElX509Certificate* GetCertificate() const noexcept { return FCertificate; }
  void SetCertificate(TElX509Certificate* v) noexcept { FCertificate = v; }
  TElCustomCertStorage* GetChain() const noexcept { return FChain; }
  void SetChain(TElCustomCertStorage* v) noexcept { FChain = v; }
  TElCMSSignature* GetSignature() const noexcept { return FSignature; }
  void SetSignature(TElCMSSignature* v) noexcept { FSignature = v; }
  int32_t GetIndex() const noexcept { return FIndex; }
  void SetIndex(int32_t v) noexcept { FIndex = v; }
  uint8_t GetStatus() const noexcept { return FStatus; }
  void SetStatus(uint8_t v) noexcept { FStatus = v; }

private:
  TElX509Certificate* FCertificate = nullptr;
  TElCustomCertStorage* FChain = nullptr;
  TElCMSSignature* FSignature = nullptr;
  int32_t FIndex = 0;
  uint8_t FStatus = asicNotValidated;
};

class TElASiCCAdESSignature : public TElASiCSignature {
public:
  TElASiCCAdESSignature();
  ~TElASiCCAdESSignature() override;

  void CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                             TElOCSPResponseStorage* ocspResponses) override;

  int32_t AddSigner(TElX509Certificate* certificate, TElCustomCertStorage* chain);
  int32_t GetSignerCount() const noexcept { return int32_t(FSigners.size()); }
  TElASiCCAdESSignatureEntry* GetSigners(int32_t index) const {
    return index >= 0 && index < GetSignerCount() ? FSigners[size_t(index)].get() : nullptr;
  }
  void ClearSigners();
  // One entry per signer info of the message, after it was loaded.
  void BindSigners();
  TElSignedCMSMessage* GetMessage() const noexcept { return FMessage.get(); }
  // Loads the message from the file's bytes, detached. The message keeps
  // the stream it was read from, which therefore lives as long as the record.
  void OpenMessage();

private:
  std::unique_ptr<TElMemoryStream> FSource;
  std::unique_ptr<TElSignedCMSMessage> FMessage;
  std::vector<std::unique_ptr<TElASiCCAdESSignatureEntry>> FSigners;
};

class TElASiCXAdESSignatureEntry : public TElASiCReferenceList {
public:
  TElASiCXAdESSignatureEntry();
  ~TElASiCXAdESSignatureEntry() override;

  int32_t AddReference(TElZipArchiveDirectoryEntry* entry) { return NewReference(entry, FHashAlgorithm, ""); }

  TElX509Certificate* GetCertificate() const noexcept { return FCertificate; }
  // The certificate also becomes the only signing certificate of the
  // XAdES signer, made here when there is none yet.
  void SetCertificate(TElX509Certificate* v);
  TElCustomCertStorage* GetChain() const noexcept { return FChain; }
  void SetChain(TElCustomCertStorage* v) noexcept { FChain = v; }
  uint8_t GetSignatureMethod() const noexcept { return FSignatureMethod; }
  void SetSignatureMethod(uint8_t v) noexcept { FSignatureMethod = v; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  // A XAdES signer already made follows the new algorithm.
  void SetHashAlgorithm(int32_t v);
  uint8_t GetStatus() const noexcept { return FStatus; }
  void SetStatus(uint8_t v) noexcept { FStatus = v; }
  TElXMLVerifier* GetVerifier() const noexcept { return FVerifier.get(); }
  void SetVerifier(std::unique_ptr<TElXMLVerifier> v);
  // The XAdES verifier of a parsed signature, or the signer of a new one.
  TElXAdESProcessor* GetXAdESProcessor() const noexcept { return FXAdESProcessor.get(); }
  void SetXAdESProcessor(std::unique_ptr<TElXAdESProcessor> v);
  // Made on first use for a new signature: XAdES 1.3.2, EPES, signed now,
  // every digest of the entry's hash algorithm. nullptr for a parsed one.
  xades::TElXAdESSigner* GetXAdESSigner();

private:
  TElX509Certificate* FCertificate = nullptr;
  TElCustomCertStorage* FChain = nullptr;
  uint8_t FSignatureMethod = 2;
  int32_t FHashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  uint8_t FStatus = asicNotValidated;
  std::unique_ptr<TElXMLVerifier> FVerifier;
  // Declared after the XML verifier so that it goes first: it reads the
  // verifier's signature until it is freed.
  std::unique_ptr<TElXAdESProcessor> FXAdESProcessor;
};

class TElASiCXAdESSignature : public TElASiCSignature {
public:
  TElASiCXAdESSignature();
  ~TElASiCXAdESSignature() override;

  void CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                             TElOCSPResponseStorage* ocspResponses) override;

  // A new signature of the file; the digest algorithm is stored first, so
  // that everything made from the certificate on takes the one asked for.
  int32_t AddSignatureEntry(TElX509Certificate* certificate, TElCustomCertStorage* chain, uint8_t signatureMethod,
                            int32_t hashAlgorithm);
  TElASiCXAdESSignatureEntry* AppendEntry(std::unique_ptr<TElASiCXAdESSignatureEntry> entry);
  int32_t GetEntryCount() const noexcept { return int32_t(FEntries.size()); }
  TElASiCXAdESSignatureEntry* GetEntries(int32_t index) const {
    return index >= 0 && index < GetEntryCount() ? FEntries[size_t(index)].get() : nullptr;
  }
  void ClearEntries() { FEntries.clear(); }
  TElXMLDOMDocument* GetDocument() const noexcept { return FDocument.get(); }
  void SetDocument(std::unique_ptr<TElXMLDOMDocument> document);

private:
  std::vector<std::unique_ptr<TElASiCXAdESSignatureEntry>> FEntries;
  std::unique_ptr<TElXMLDOMDocument> FDocument;
};

}  // namespace ovik
