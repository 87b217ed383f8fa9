#pragma once
// The certificate record of the component layer and its list.

#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "names/pkcs7_attributes.h"
#include "pki/x509/certificate_ex.h"
#include "rtl/streams.h"

namespace ovik {

// The same moment one calendar year later; 29 February becomes 28 February
// in a year that is not a leap year.
TDateTime OneYearLater(TDateTime From);

class CCertificate : public CDavContainerComponentBase {
public:
  // An empty certificate prepared for generation: valid from now (UTC) for
  // one calendar year.
  CCertificate();
  // Loaded records: a failed load raises and leaves no object. The same
  // password serves the certificate and the key.
  explicit CCertificate(const std::string& Path);
  CCertificate(const std::string& Path, const std::string& Password);
  explicit CCertificate(TElStream& Stream);
  CCertificate(TElStream& Stream, const std::string& Password);
  CCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  CCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count, const std::string& Password);
  CCertificate(ByteSpan CertBytes, int32_t CertStartIndex, int32_t CertCount, ByteSpan KeyBytes,
               int32_t KeyStartIndex, int32_t KeyCount, const std::string& Password);
  CCertificate(const std::string& CertPath, const std::string& KeyPath, const std::string& Password);
  CCertificate(TElStream& CertStream, TElStream* KeyStream, const std::string& Password);
  ~CCertificate() override;

  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  void AssignCert(const TElX509Certificate* Cert, bool CopyPrivateKey = true);

  TElX509CertificateEx* GetNativeCertificate() const noexcept { return FCertificate.get(); }
  const std::string& GetKeyAlg() const noexcept { return FKeyAlg; }
  const std::string& GetECCurve() const noexcept { return FECCurve; }
  // Read once from the certificate, then kept (also across AssignCert).
  std::string GetKeyAlgorithm();
  void SetKeyAlgorithm(const std::string& Value) { FKeyAlg = Value; }
  std::string GetCurve();
  void SetCurve(const std::string& Value) { FECCurve = Value; }
  std::string GetHashAlgorithm() const;
  void SetHashAlgorithm(const std::string& Value);
  std::string GetSigAlgorithm() const;
  int32_t GetKeyUsage() const;
  void SetKeyUsage(int32_t Value);
  ByteArray GetPrivateKeyBytes() const;

  ByteArray GetBytes() const;
  bool GetCA() const;
  void SetCA(bool Value);
  ByteArray GetCAKeyID() const;
  std::string GetCRLDistributionPoints() const;
  void SetCRLDistributionPoints(const std::string& Value);
  ByteArray GetFingerprint() const;
  std::string GetFriendlyName() const;
  int32_t GetKeyBits() const;
  ByteArray GetKeyFingerprint() const;
  bool GetKeyValid() const;
  std::string GetOCSPLocations() const;
  void SetOCSPLocations(const std::string& Value);
  bool GetOCSPNoCheck() const;
  void SetOCSPNoCheck(bool Value);
  int32_t GetOrigin() const noexcept { return 0; }
  std::string GetPolicyIDs() const;
  void SetPolicyIDs(const std::string& Value);
  bool GetPrivateKeyExists() const;
  bool GetPrivateKeyExtractable() const;
  ByteArray GetPublicKeyBytes() const;
  int32_t GetQualifiedStatements() const;
  void SetQualifiedStatements(int32_t Value);
  ByteArray GetRSAModulus() const;
  ByteArray GetRSAExponent() const;
  bool GetSelfSigned() const;
  ByteArray GetSerialNumber() const;
  void SetSerialNumber(ByteSpan Value);
  ByteArray GetSubjectKeyID() const;
  void SetSubjectKeyID(ByteSpan Value);
  std::string GetValidFrom() const;
  void SetValidFrom(const std::string& Value);
  std::string GetValidTo() const;
  void SetValidTo(const std::string& Value);
  std::string GetIssuerRDN() const;
  void SetIssuerRDN(const std::string& Value);
  std::string GetSubjectRDN() const;
  std::string GetIssuer() const;
  std::string GetSubject() const;
  std::string GetSubjectAlternativeName() const;
  // A text with an item that makes no general name raises 0x100001 and
  // leaves the extension as it was.
  void SetSubjectAlternativeName(const std::string& Value);
  void SetSubjectRDN(const std::string& Value);

private:
  std::unique_ptr<TElX509CertificateEx> FCertificate;
  std::string FKeyAlg;
  std::string FECCurve;
};

class CCertificateCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  void Assign(CDavCollectionComponentBase* Source) override;

  CCertificate* GetCertificate(int32_t Index);
  // First element whose encoding equals the given one; -1 when none.
  int32_t FindIndex(const CCertificate* ACertificate);
  int32_t FindIndex(const TElX509Certificate* ACertificate);
  // By subject key identifier, or by issuer and serial number.
  int32_t GetCertificateIndex(const TElPKCS7Issuer* Signer);
};

}  // namespace ovik
