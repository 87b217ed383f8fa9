#pragma once
// The certificate class that makes certificates: self-signed, signed by a CA
// certificate, or from a verified PKCS#10 request, plus ready-made samples
// (the local HTTPS server's certificate among them).
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/pubkey/public_key_crypto.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/certificate.h"

namespace ovik {

class TElX509CertificateEx : public TElX509Certificate {
public:
  TElX509CertificateEx();
  ~TElX509CertificateEx() override;

  // Algorithm: a certificate algorithm id; the key has KeyDWords * 32 bits.
  void Generate(int32_t Algorithm, int32_t KeyDWords);
  void GenerateWithIdentifiers(const TElAlgorithmIdentifier* KeyAlgorithm,
                               const TElAlgorithmIdentifier* SignatureAlgorithm, int32_t KeyBits);
  void CAGenerate(const TElX509Certificate* CACertificate, int32_t Algorithm, int32_t KeyDWords);
  void CAGenerateWithIdentifiers(const TElX509Certificate* CACertificate, const TElAlgorithmIdentifier* KeyAlgorithm,
                                 const TElAlgorithmIdentifier* SignatureAlgorithm, int32_t KeyBits);
  // Called on the CA; Certificate receives the certificate for the request.
  void SignRequest(TElCertificateRequest* Request, TElX509CertificateEx* Certificate, bool CopySubject);
  void SignRequestWithAlgorithm(TElCertificateRequest* Request, TElX509CertificateEx* Certificate,
                                const TElAlgorithmIdentifier* SignatureAlgorithm, bool CopySubject);

  void PrepareSample(const std::string& Subject);
  void PrepareTLSServerSample(const std::string& HostName);
  void PrepareTLSClientSample(const std::string& Subject);
  void PrepareEmailSample(const std::string& Address);

  // At most 20 octets.
  void SetSerialNumber(ByteSpan Value) override;

  const ByteArray& GetKeyID() const noexcept { return FKeyID; }
  void SetKeyID(ByteSpan Value) { FKeyID.assign(Value.begin(), Value.end()); }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t Value) noexcept { FHashAlgorithm = Value; }
  bool GetUseExistingKey() const noexcept { return FUseExistingKey; }
  void SetUseExistingKey(bool Value) noexcept { FUseExistingKey = Value; }
  bool GetWriteDefaultBooleans() const noexcept { return FWriteDefaultBooleans; }
  void SetWriteDefaultBooleans(bool Value) noexcept { FWriteDefaultBooleans = Value; }
  TElRemoteSigningParams& GetRemoteSigningParams() noexcept { return FRemoteSigningParams; }
  TSBRemoteSignEvent OnRemoteSign;

  // The certificate's DER: made anew from the fields while a generation runs.
  bool SaveGenerated(void* Buffer, int32_t& Size);

  // Algorithm tables of generation, public for their callers and tests.
  static int32_t SignatureAlgorithmByKeyAndHash(int32_t KeyAlgorithm, int32_t Digest);
  static void SplitCertificateAlgorithm(int32_t Algorithm, int32_t Digest, int32_t& KeyAlgorithm,
                                        int32_t& SignatureAlgorithm);
  static bool IsSignatureAlgorithmCompatible(const TElAlgorithmIdentifier& SignerKey,
                                             const TElAlgorithmIdentifier& Signature);

private:
  void RunGeneration(const std::function<void()>& Prepare, int32_t KeyBits);
  void SetCACertificate(const TElX509Certificate* CACertificate);
  void PrepareAlgorithms(int32_t Algorithm);
  void PrepareAlgorithmIdentifiers(const TElAlgorithmIdentifier* KeyAlgorithm,
                                   const TElAlgorithmIdentifier* SignatureAlgorithm);
  void GenerateKey(int32_t Bits);
  void CompleteGeneration();
  ByteArray BuildCertificate();
  ByteArray WriteTBSCertificate();
  ByteArray WriteSubjectPublicKeyInfo();
  ByteArray SignTBSCertificate(ByteSpan TBS);
  void PrepareNamedSample(const std::string& CommonName);

  bool FKeyFromRequest = false;
  bool FUseExistingKey = false;
  std::unique_ptr<TElAlgorithmIdentifier> FSignerKeyAlgorithmIdentifier;
  std::unique_ptr<TElAlgorithmIdentifier> FNewKeyAlgorithm;
  std::unique_ptr<TElAlgorithmIdentifier> FNewSignatureAlgorithm;
  std::unique_ptr<TElPublicKeyMaterial> FPendingKeyMaterial;
  bool FGenerating = false;
  ByteArray FKeyID;
  int32_t FHashAlgorithm = 0x7FFF;
  bool FWriteDefaultBooleans = false;
  TElRemoteSigningParams FRemoteSigningParams;
  bool FCASigned = false;
  std::unique_ptr<TElX509Certificate> FCACertificate;
  ByteArray FCAKeyIdentifier;
};

}  // namespace ovik
