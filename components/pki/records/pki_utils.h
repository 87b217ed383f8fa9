#pragma once
// Conversions between the core PKI objects and what the component layer
// shows: integer codes, bit masks and algorithm names.

#include <cstdint>
#include <string>

#include "crypto/front/symmetric_crypto.h"
#include "names/general_names.h"
#include "names/rdn.h"
#include "pki/cms/cades/cms_oids.h"
#include "pki/validation/validation_results.h"
#include "pki/x509/access_extensions.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/extensions.h"
#include "pki/x509/ocsp_common.h"

namespace ovik {

class CExternalCrypto;
class TElAlgorithmIdentifier;
class TElCertificateRequest;
class TElCertificateRevocationList;
class TElCustomCRLStorage;
class TElOCSPResponse;
class TElOCSPResponseStorage;
class TElPublicKeyMaterial;
class TElX509CertificateValidator;

// The unknown-curve identifier of the curve table.
constexpr int32_t kUnknownCurve = 0x6200;

// The response as it was loaded; empty when it holds none.
ByteArray EncodedOCSPResponse(const TElOCSPResponse& Response);

// The line the validator's log gets when minor chain issues are tolerated.
extern const char* const kMinorChainIssuesTolerated;

class CPKIUtils {
public:
  CPKIUtils() = delete;

  // The first CN value, else the first E value, else the first N value;
  // the whole name in text form when none of them is present.
  static std::string GetFriendlyNameFromRDN(const TElRelativeDistinguishedName& Name);
  static std::string GetCertSubjectDNString(const TElX509Certificate* Cert);

  static int32_t ConvertCertificateValidity(TSBCertificateValidity Value);
  static TSBCertificateValidity ConvertCertificateValidity(int32_t Value);
  static int32_t ConvertCertificateValidityReason(TSBCertificateValidityReason Value);
  static TSBCertificateValidityReason ConvertCertificateValidityReasonBack(int32_t Value);
  static int32_t ConvertSignatureValidity(TSBCMSSignatureValidity Value);
  static int32_t ConvertCertStatus(TElOCSPCertificateStatus Value);
  static TElOCSPCertificateStatus ConvertCertStatusBack(int32_t Value);
  static int32_t ConvertRevocationReason(TSBCRLReasonFlag Value);
  static TSBCRLReasonFlag ConvertRevocationReasonBack(int32_t Value);
  static int32_t ConvertRevocationReasons(TSBCRLReasonFlags Value);
  static int32_t ConvertKeyUsage(const TElCertificateExtensions& Extensions);
  static void ConvertKeyUsageBack(int32_t Value, TElCertificateExtensions& Extensions);
  static uint32_t ConvertKeyUsageBack2(int32_t Value);
  static TSBCertFileFormat ConvertCertFileFormat(int32_t Value);
  static TSBX509KeyFileFormat ConvertKeyFileFormat(int32_t Value);
  static int32_t ConvertCrossCertificationValidationStrategy(TSBX509CrossCertificationValidationStrategy Value);
  static TSBX509CrossCertificationValidationStrategy ConvertCrossCertificationValidationStrategyBack(int32_t Value);
  static int32_t ConvertWeakAlgorithmHandlingMode(TSBWeakAlgorithmHandlingMode Value);
  static TSBWeakAlgorithmHandlingMode ConvertWeakAlgorithmHandlingModeBack(int32_t Value);
  static int32_t ConvertTimestampType(TSBCMSTimestampType Value);

  // Name lookups never fail: unknown names give 0x7FFF (curves 0x6200),
  // unknown identifiers "Unknown" (curves empty text).
  static int32_t GetPublicKeyAlgorithm(const std::string& Name);
  static std::string GetPublicKeyAlgorithmStr(int32_t Id);
  static int32_t GetSymmetricKeyAlgorithm(const std::string& Name);
  static std::string GetSymmetricKeyAlgorithmStr(int32_t Id);
  static TSBSymmetricCryptoMode GetSymmetricMode(const std::string& Name);
  static int32_t GetHashAlgorithm(const std::string& Name);
  static std::string GetHashAlgorithmStr(int32_t Id);
  static int32_t GetHMACAlgorithm(const std::string& Name);
  static std::string GetHMACAlgorithmStr(int32_t Id);
  static int32_t GetCertPublicKeyAlgorithm(const std::string& Name);
  static std::string GetCertPublicKeyAlgorithmStr(int32_t Id);
  static int32_t GetECCurve(const std::string& Name);
  static std::string GetECCurveStr(int32_t Id);
  static int32_t GetMGFAlgorithm(const std::string& Value, int32_t HashAlgorithm);

  // Applies the tolerance it is given; the callers decide it. Tolerating
  // minor chain issues is written to the validator's log.
  static void ApplySettings(TElX509CertificateValidator* CertValidator, int32_t RevocationCheck, bool OfflineMode,
                            bool TolerateMinorChainIssues, int32_t GracePeriod, bool UseSystemCertificates,
                            bool IgnoreSystemTrust, bool UseMsCtl, TElCustomCertStorage* TrustedCerts,
                            TElCustomCertStorage* KnownCerts, TElCustomCRLStorage* KnownCrls,
                            TElOCSPResponseStorage* KnownOcsps, TElCustomCertStorage* BlockedCerts,
                            bool UseTLSSessionResumption, const std::string& TLSSessionGroup,
                            int32_t TLSSessionLifetime);

  // Scheme parameters: "Name=Value" items separated by ";".
  static std::string GetSchemeFromSchemeParams(const std::string& SchemeParams);
  static void ApplyPSSSchemeParamsToCert(TElX509Certificate* Cert, const std::string& SchemeParams,
                                         const std::string& HashAlgorithm);
  static void ApplyPSSSchemeParamsToKeyMaterial(TElPublicKeyMaterial* KeyMaterial, const std::string& SchemeParams,
                                                const std::string& HashAlgorithm);
  static std::string GetPSSSchemeParamsFromCert(const TElX509Certificate* Cert);
  static std::string GetPSSSchemeParamsFromSigAlg(const TElAlgorithmIdentifier* SigAlg);
  static std::string GetPSSSchemeParamsFromCSR(const TElCertificateRequest* Request);

  // The text of the name's chosen form.
  static std::string GetGeneralName(const TElGeneralName& Name);
  // The form is chosen from the text: URI, e-mail, IP address, DNS name,
  // directory name, else other name from hexadecimal. False when the text
  // fits none of them.
  static bool SetGeneralName(TElGeneralName& Name, const std::string& Value);

  // Two-step signing through a remote service. Begin: Data is the
  // hexadecimal digest; the result is the request state as JSON (Mode 4) or
  // XML text, with the pre-shared-key credentials and custom parameters of
  // ExternalCrypto; OperationId and HashAlgorithm are not used. Method 0
  // asks for a bare signature value, 1 for a PKCS#7 signature; any other
  // raises 0x100002 "Unsupported async sign method". End: the signature of
  // the service's reply for the AsyncDocumentID as upper-case hexadecimal.
  // A reply without a signature, or one that reports an error, raises.
  static std::string ExternalDCSignBegin(CExternalCrypto* ExternalCrypto, const std::string& OperationId,
                                         const std::string& HashAlgorithm, const std::string& Pars,
                                         const std::string& Data);
  static std::string ExternalDCSignEnd(CExternalCrypto* ExternalCrypto, const std::string& Data);

  // DER as upper-case hexadecimal; none gives empty text.
  static std::string EncodeConfigCert(const TElX509Certificate* Cert);
  static std::string EncodeConfigCRL(const TElCertificateRevocationList* Crl);
  static std::string EncodeConfigOCSP(const TElOCSPResponse* Ocsp);
};

}  // namespace ovik
