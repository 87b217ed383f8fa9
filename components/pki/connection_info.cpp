#include "components/pki/connection_info.h"

#include <array>

#include "components/core/dav_utils.h"
#include "components/product/tls_client_component_base.h"
#include "net/tls/tls_state.h"

namespace ovik {

namespace {

template <size_t N>
std::string TextOf(const std::array<const char*, N>& Table, uint8_t Value) {
  return Value < N ? Table[Value] : "";
}

constexpr std::array<const char*, 18> kEncryptionTexts = {
    "NULL",   "RC4",       "RC2",  "DES",       "3DES",           "IDEA",
    "AES128", "AES256",    "Camellia128",       "Camellia256",    "Seed",
    "AES128GCM", "AES256GCM", "Camellia128GCM", "Camellia256GCM", "ChaCha20Poly1305",
    "AES128CCM", "AES128CCM8"};
constexpr std::array<const char*, 15> kKeyExchangeTexts = {
    "NULL", "RSA", "DH", "DHE", "DH_anon", "PSK", "DHE_PSK", "RSA_PSK", "SRP",
    "ECDH_ECDSA", "ECDHE_ECDSA", "ECDH_RSA", "ECDHE_RSA", "ECDH_anon", "ECDHE_PSK"};
constexpr std::array<const char*, 5> kSignatureTexts = {"Anonymous", "RSA", "DSA", "ECDSA", "Null"};
constexpr std::array<const char*, 6> kDigestTexts = {"NULL", "MD5", "SHA", "SHA256", "SHA384", "SHA512"};

}  // namespace

std::string CConnectionInfo::GetEncryptionAlgorithm() const { return TextOf(kEncryptionTexts, FEncryptionAlgorithm); }
std::string CConnectionInfo::GetKeyExchangeAlgorithm() const { return TextOf(kKeyExchangeTexts, FKeyExchangeAlgorithm); }
std::string CConnectionInfo::GetSignatureAlgorithm() const { return TextOf(kSignatureTexts, FSignatureAlgorithm); }
std::string CConnectionInfo::GetDigestAlgorithm() const { return TextOf(kDigestTexts, FDigestAlgorithm); }

std::string CConnectionInfo::GetVersion() const { return TLSVersionText(FVersion); }

void CConnectionInfo::ClearTLS() {
  FCiphersuite.clear();
  FEncryptionAlgorithm = 0;
  FKeyExchangeAlgorithm = 0;
  FSignatureAlgorithm = 4;
  FDigestAlgorithm = 0;
  FExportable = false;
  FSymmetricKeyBits = FPublicKeyBits = FKeyExchangeKeyBits = FSymmetricBlockSize = 0;
  FAEADCipher = false;
  FConnectionID.clear();
  FResumedSession = FConnectionEstablished = FPFSCipher = false;
  FClientAuthenticated = FServerAuthenticated = FSecureConnection = false;
  FNamedECCurve.clear();
}

void CConnectionInfo::Load(const TElSSLConnectionInfo* ConnInfo) {
  if (!ConnInfo) {
    ClearTLS();
    FVersion = 0;  // sbSSL2: an empty record is told apart from a new one
    return;
  }
  try {
    FCiphersuite = ConnInfo->GetCipherSuiteName();
    FEncryptionAlgorithm = ConnInfo->EncryptionAlgorithm;
    FKeyExchangeAlgorithm = ConnInfo->KeyExchangeAlgorithm;
    FSignatureAlgorithm = ConnInfo->SignatureAlgorithm;
    FDigestAlgorithm = ConnInfo->DigestAlgorithm;
    FVersion = ConnInfo->Version();
    FExportable = ConnInfo->Exportable;
    FSymmetricKeyBits = ConnInfo->SymmetricKeyBits;
    FPublicKeyBits = ConnInfo->PublicKeyBits;
    FKeyExchangeKeyBits = ConnInfo->KeyExchangeKeyBits;
    FSymmetricBlockSize = ConnInfo->SymmetricBlockSize;
    FAEADCipher = ConnInfo->AEADCipher;
    FConnectionID = ConnInfo->ConnectionID();
    FResumedSession = ConnInfo->ResumedSession();
    FConnectionEstablished = ConnInfo->ConnectionEstablished();
    FPFSCipher = ConnInfo->PFSCipher;
    FClientAuthenticated = ConnInfo->ClientAuthenticated();
    FServerAuthenticated = ConnInfo->ServerAuthenticated();
    FSecureConnection = ConnInfo->SecureConnection();
    FNamedECCurve = ConnInfo->NamedGroup ? ConnInfo->GetNamedECCurveName() : std::string();
  } catch (const std::exception&) {
    // A partial record is still worth showing.
  }
}

void CConnectionInfo::Reset() {
  ClearTLS();
  FVersion = 4;
  FClientAuthRequested = false;
  FValidationLog.clear();
  FChainValidationResult = FChainValidationDetails = 0;
  FTotalBytesSent = FTotalBytesReceived = 0;
  FPreSharedIdentityHint.clear();
}

void CConnectionInfo::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CConnectionInfo*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  if (s == this) return;
  FCiphersuite = s->FCiphersuite;
  FEncryptionAlgorithm = s->FEncryptionAlgorithm;
  FKeyExchangeAlgorithm = s->FKeyExchangeAlgorithm;
  FSignatureAlgorithm = s->FSignatureAlgorithm;
  FDigestAlgorithm = s->FDigestAlgorithm;
  FVersion = s->FVersion;
  FExportable = s->FExportable;
  FSymmetricKeyBits = s->FSymmetricKeyBits;
  FPublicKeyBits = s->FPublicKeyBits;
  FKeyExchangeKeyBits = s->FKeyExchangeKeyBits;
  FSymmetricBlockSize = s->FSymmetricBlockSize;
  FAEADCipher = s->FAEADCipher;
  FConnectionID = s->FConnectionID;
  FResumedSession = s->FResumedSession;
  FConnectionEstablished = s->FConnectionEstablished;
  FPFSCipher = s->FPFSCipher;
  FClientAuthenticated = s->FClientAuthenticated;
  FClientAuthRequested = s->FClientAuthRequested;
  FServerAuthenticated = s->FServerAuthenticated;
  FSecureConnection = s->FSecureConnection;
  FNamedECCurve = s->FNamedECCurve;
  FValidationLog = s->FValidationLog;
  FChainValidationResult = s->FChainValidationResult;
  FChainValidationDetails = s->FChainValidationDetails;
  FTotalBytesSent = s->FTotalBytesSent;
  FTotalBytesReceived = s->FTotalBytesReceived;
  FPreSharedIdentityHint = s->FPreSharedIdentityHint;
}

std::unique_ptr<CDavContainerComponentBase> CConnectionInfo::CreateInstance() {
  return std::make_unique<CConnectionInfo>();
}

int64_t CConnectionInfo::GetTotalBytesSent() {
  if (OnRefreshBytesSent) FTotalBytesSent = OnRefreshBytesSent(this);
  return FTotalBytesSent;
}

int64_t CConnectionInfo::GetTotalBytesReceived() {
  if (OnRefreshBytesReceived) FTotalBytesReceived = OnRefreshBytesReceived(this);
  return FTotalBytesReceived;
}

}  // namespace ovik
