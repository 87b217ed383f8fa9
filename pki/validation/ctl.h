#pragma once
// Certificate trust lists: a signed list of root certificates, each named
// by its SHA-1 fingerprint, with the certificate files downloaded from the
// list's location on first use. The validator consults the lists of its
// CTLLocations when no CA certificate can be found otherwise.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/threads.h"

namespace ovik {

class TElASN1ConstrainedTag;
class TElStream;
class TElX509CertificateValidator;

// Error code of a list that does not verify or whose signer is not found.
constexpr int32_t SB_CTL_ERROR_LOAD_FAILED = 2101;
// Files larger than these are not read.
constexpr int64_t kMaxCTLSize = 16 * 1024 * 1024;
constexpr int64_t kMaxCTLCertificateSize = 8192;

// How list and certificate downloads reach the network: installed by the
// layer that owns the HTTP client. Gives the HTTP status (0 when there was
// no answer) and, for a status from 200 to 299, a body shorter than MaxSize
// (a longer one gives 0). A https server is judged with Validator.
class TElCTLDownloader {
public:
  virtual ~TElCTLDownloader() = default;
  virtual int32_t Download(const std::string& URL, TElX509CertificateValidator* Validator, int64_t MaxSize,
                           ByteArray& Body) = 0;
};
// Not owned; null removes.
void SetCTLDownloader(TElCTLDownloader* Downloader);
TElCTLDownloader* GetCTLDownloader();

struct TElCTLAttribute {
  ByteArray OID;
  ByteArray Value;  // the OCTET STRING's content, empty for other values
};

class TElCTLItem {
public:
  // The SHA-1 fingerprint of the listed certificate.
  const ByteArray& GetIdentifier() const noexcept { return FIdentifier; }
  int32_t GetAttributeCount() const noexcept { return int32_t(FAttributes.size()); }
  const TElCTLAttribute& GetAttribute(int32_t Index) const;
  const ByteArray& GetKeyIdentifier() const noexcept { return FKeyIdentifier; }
  const ByteArray& GetSubjectNameMD5Hash() const noexcept { return FSubjectNameMD5Hash; }
  // Null until fetched.
  const TElCertificateRef& GetCertificate() const noexcept { return FCertificate; }
  // Kept only when its SHA-1 fingerprint is the identifier.
  bool SetCertificate(const TElX509Certificate& Certificate);

private:
  friend class TElCTL;
  ByteArray FIdentifier;
  std::vector<TElCTLAttribute> FAttributes;
  ByteArray FKeyIdentifier;
  ByteArray FSubjectNameMD5Hash;
  TElCertificateRef FCertificate;
};

class TElCTL {
public:
  TElCTL();

  // Verifies the signed list, validates its signer with Validator (Anchors,
  // when given, trusted for that check only) and parses the content when
  // the signer is valid. A list that does not verify, or whose signer is
  // missing, raises ERozozuRazivuzeError 2101; an invalid signer leaves
  // the list empty.
  void LoadFromStream(TElStream& Stream, TElX509CertificateValidator* Validator, TElCustomCertStorage* SignerAnchors);
  void LoadFromBuffer(const void* Buffer, int32_t Offset, int32_t Size, TElX509CertificateValidator* Validator,
                      TElCustomCertStorage* SignerAnchors);
  // The DER list itself; content that is not exactly the expected shape
  // leaves the list as it was. False then.
  bool ParseContent(ByteSpan Bytes);

  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  // Null outside the list.
  TElCTLItem* GetItem(int32_t Index) const;
  // INTEGER content octets.
  const ByteArray& GetSequenceNumber() const noexcept { return FSequenceNumber; }
  TDateTime GetThisUpdate() const noexcept { return FThisUpdate; }
  // 0x7FFF when unknown.
  int32_t GetSubjectAlgorithm() const noexcept { return FSubjectAlgorithm; }
  bool GetAllowExpiredSigner() const noexcept { return FAllowExpiredSigner; }
  void SetAllowExpiredSigner(bool Value) noexcept { FAllowExpiredSigner = Value; }

private:
  void Clear();

  ByteArray FSequenceNumber;
  TDateTime FThisUpdate = 0;
  int32_t FSubjectAlgorithm = 0x7FFF;
  std::vector<std::unique_ptr<TElCTLItem>> FItems;
  bool FAllowExpiredSigner;
};

class TElCTLManager;

class TElCTLManagerEntry {
public:
  TElCTLManagerEntry(TElCTLManager* Owner, const std::string& Location) : FOwner(Owner), FLocation(Location) {}

  const std::string& GetLocation() const noexcept { return FLocation; }
  TElCTLManager* GetOwner() const noexcept { return FOwner; }
  // Null until loaded; empty after a failed load.
  TElCTL* GetCTL() const noexcept { return FCTL.get(); }

  // Appends the listed certificates that may have issued Certificate (by
  // authority key identifier, or by the MD5 digest of its issuer name),
  // fetching their files on first match. Loads the list once.
  bool FindCertificates(const TElX509Certificate& Certificate, std::vector<TElCertificateRef>& OutList,
                        TElX509CertificateValidator* Validator, TElCustomCertStorage* SignerAnchors);
  void Load(TElX509CertificateValidator* Validator, TElCustomCertStorage* SignerAnchors);
  // Location + the identifier in upper-case hexadecimal + ".crt".
  void FetchItemCertificate(TElX509CertificateValidator* Validator, TElCTLItem& Item);

private:
  TElCTLManager* FOwner;
  std::string FLocation;
  std::unique_ptr<TElCTL> FCTL;
  TElSharedResource FLock;
};

class TElCTLManager {
public:
  TElCTLManager() = default;
  TElCTLManager(const TElCTLManager&) = delete;
  TElCTLManager& operator=(const TElCTLManager&) = delete;

  // Searches the locations in order and stops at the first that added a certificate.
  void FindCertificates(const std::vector<std::string>& Locations, const TElX509Certificate& Certificate,
                        std::vector<TElCertificateRef>& OutList, TElX509CertificateValidator* Validator,
                        TElCustomCertStorage* SignerAnchors);
  // The entry of Location (exact text); with Create a missing one is made.
  // It stays valid until Clear.
  TElCTLManagerEntry* FindEntry(const std::string& Location, bool Create) { return Entry(Location, Create).get(); }
  void Clear();

private:
  std::shared_ptr<TElCTLManagerEntry> Entry(const std::string& Location, bool Create);

  std::mutex FLock;
  // Shared with searches in progress, which a Clear must not cut short.
  std::vector<std::shared_ptr<TElCTLManagerEntry>> FEntries;
};

// The process-wide manager.
TElCTLManager* GetCTLManager();

}  // namespace ovik
