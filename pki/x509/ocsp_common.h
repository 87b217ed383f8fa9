#pragma once
// What every OCSP class shares: the component base with the request-signing
// settings, the certificate status, the object identifiers of the OCSP and
// revocation-information structures, status texts and reason codes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "names/general_names.h"
#include "pki/x509/access_extensions.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"
#include "rtl/object.h"

namespace ovik {

class TElCustomCertStorage;
class TElX509Certificate;

// Raised without a code by the OCSP client and response classes.
OVIK_DECLARE_EXCEPTION(EElOCSPError, ERozozuRazivuzeError);

enum TElOCSPCertificateStatus : uint8_t { csGood, csRevoked, csUnknown };

// PKIStatus of a time-stamp reply (0 to 6).
enum TSBPKIStatus : uint8_t {
  psGranted,
  psGrantedWithMods,
  psRejection,
  psWaiting,
  psRevocationWarning,
  psRevocationNotification,
  psKeyUpdateWarning
};

enum TSBCMSSignatureValidity : uint8_t { csvValid, csvInvalid, csvSignerNotFound, csvGeneralFailure };

// Object identifiers, content octets.
extern const ByteArray OCSPBasicResponseOID;   // 1.3.6.1.5.5.7.48.1.1 id-pkix-ocsp-basic
extern const ByteArray OCSPNonceOID;           // 1.3.6.1.5.5.7.48.1.2 id-pkix-ocsp-nonce
extern const ByteArray OCSPResponseTypesOID;   // 1.3.6.1.5.5.7.48.1.4 id-pkix-ocsp-response
extern const ByteArray OCSPArchiveCutoffOID;   // 1.3.6.1.5.5.7.48.1.6 id-pkix-ocsp-archive-cutoff
extern const ByteArray OCSPCertHashOID;        // 1.3.36.8.3.13 Common PKI certHash
extern const ByteArray OCSPRevocationInfoOID;  // 1.3.6.1.5.5.7.16.2 id-ri-ocsp-response

// Asks the application for a certificate the class did not find. The
// response model has its own event with the lookup it searched with
// (TElOCSPResponse::OnCertificateNeeded); the client raises both.
using TSBOCSPCertificateNeededEvent = std::function<void(TObject* Sender, TElX509Certificate*& Certificate)>;

// Base of the OCSP client. The signing storage is not owned: it is held
// weakly, so a storage that is destroyed first reads back as null instead
// of dangling.
class TElOCSPClass : public TComponent {
public:
  explicit TElOCSPClass(TComponent* Owner = nullptr);
  ~TElOCSPClass() override;
  TElOCSPClass(const TElOCSPClass&) = delete;
  TElOCSPClass& operator=(const TElOCSPClass&) = delete;

  bool GetIncludeCertificates() const noexcept { return FIncludeCertificates; }
  void SetIncludeCertificates(bool Value) noexcept { FIncludeCertificates = Value; }
  TElGeneralName& GetRequestorName() noexcept { return *FRequestorName; }
  const TElGeneralName& GetRequestorName() const noexcept { return *FRequestorName; }
  // Null once the storage is gone.
  std::shared_ptr<TElCustomCertStorage> GetSigningCertStorage() const { return FSigningCertStorage.lock(); }
  void SetSigningCertStorage(const std::shared_ptr<TElCustomCertStorage>& Value) { FSigningCertStorage = Value; }

  TSBOCSPCertificateNeededEvent OnCertificateNeeded;

protected:
  bool FIncludeCertificates = false;
  std::unique_ptr<TElGeneralName> FRequestorName;
  std::weak_ptr<TElCustomCertStorage> FSigningCertStorage;
};

// Text of an OCSPResponseStatus value; "unknown" outside 0..6.
std::string GetOCSPResponseStatusText(uint8_t Status);
// CRLReason code to flag: 1..6 and 8..10 keep their ordinal, anything else
// (0, the unused 7, out of range) is rfUnspecified.
TSBCRLReasonFlag ReasonCodeToCRLReasonFlag(int32_t Code);
// A copy without a leading 0x00 octet (the sign octet of an INTEGER).
ByteArray TrimLeadingZeroByte(ByteSpan Bytes);

}  // namespace ovik
