#pragma once
// The certificate as the components hand it to the application, and its list.
// Every property is one call into CCertificate, which does the conversions.

#include <cstdint>
#include <string>

#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "components/pki/records/certificate_record.h"

namespace ovik {

class TsbxCertificate : public TsbxRecord<TsbxCertificate, CCertificate> {
public:
  // Loading constructors: a CoreException of the loader arrives as
  // RozozuRazivuzeException (its message kept); file errors pass unchanged.
  TsbxCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count, const std::string& Password);
  TsbxCertificate(ByteSpan CertBytes, int32_t CertStartIndex, int32_t CertCount, ByteSpan KeyBytes,
                  int32_t KeyStartIndex, int32_t KeyCount, const std::string& Password);
  TsbxCertificate(ByteSpan Bytes, int32_t StartIndex, int32_t Count);
  TsbxCertificate(const std::string& Path, const std::string& Password);
  TsbxCertificate(const std::string& CertPath, const std::string& KeyPath, const std::string& Password);
  explicit TsbxCertificate(const std::string& Path);
  explicit TsbxCertificate(TElStream& Stream);
  TsbxCertificate(TElStream& Stream, const std::string& Password);
  TsbxCertificate(TElStream& CertStream, TElStream* KeyStream, const std::string& Password);
  // An empty certificate valid for one year from now.
  TsbxCertificate() = default;
  // Wraps Obj without owning it.
  explicit TsbxCertificate(CCertificate* Obj) : TsbxRecord(Obj) {}

  const char* ClassName() const noexcept override { return "TsbxCertificate"; }

  ByteArray GetBytes() const { return FObj->GetBytes(); }
  bool GetCA() const { return FObj->GetCA(); }
  void SetCA(bool Value) { FObj->SetCA(Value); }
  ByteArray GetCAKeyID() const { return FObj->GetCAKeyID(); }
  std::string GetCRLDistributionPoints() const { return FObj->GetCRLDistributionPoints(); }
  void SetCRLDistributionPoints(const std::string& Value) { FObj->SetCRLDistributionPoints(Value); }
  std::string GetCurve() const { return FObj->GetCurve(); }
  void SetCurve(const std::string& Value) { FObj->SetCurve(Value); }
  ByteArray GetFingerprint() const { return FObj->GetFingerprint(); }
  std::string GetFriendlyName() const { return FObj->GetFriendlyName(); }
  std::string GetHashAlgorithm() const { return FObj->GetHashAlgorithm(); }
  void SetHashAlgorithm(const std::string& Value) { FObj->SetHashAlgorithm(Value); }
  std::string GetIssuer() const { return FObj->GetIssuer(); }
  std::string GetIssuerRDN() const { return FObj->GetIssuerRDN(); }
  void SetIssuerRDN(const std::string& Value) { FObj->SetIssuerRDN(Value); }
  std::string GetKeyAlgorithm() const { return FObj->GetKeyAlgorithm(); }
  void SetKeyAlgorithm(const std::string& Value) { FObj->SetKeyAlgorithm(Value); }
  int32_t GetKeyBits() const { return FObj->GetKeyBits(); }
  ByteArray GetKeyFingerprint() const { return FObj->GetKeyFingerprint(); }
  int32_t GetKeyUsage() const { return FObj->GetKeyUsage(); }
  void SetKeyUsage(int32_t Value) { FObj->SetKeyUsage(Value); }
  bool GetKeyValid() const { return FObj->GetKeyValid(); }
  std::string GetOCSPLocations() const { return FObj->GetOCSPLocations(); }
  void SetOCSPLocations(const std::string& Value) { FObj->SetOCSPLocations(Value); }
  bool GetOCSPNoCheck() const { return FObj->GetOCSPNoCheck(); }
  void SetOCSPNoCheck(bool Value) { FObj->SetOCSPNoCheck(Value); }
  int32_t GetOrigin() const { return FObj->GetOrigin(); }
  std::string GetPolicyIDs() const { return FObj->GetPolicyIDs(); }
  void SetPolicyIDs(const std::string& Value) { FObj->SetPolicyIDs(Value); }
  ByteArray GetPrivateKeyBytes() const { return FObj->GetPrivateKeyBytes(); }
  bool GetPrivateKeyExists() const { return FObj->GetPrivateKeyExists(); }
  bool GetPrivateKeyExtractable() const { return FObj->GetPrivateKeyExtractable(); }
  ByteArray GetPublicKeyBytes() const { return FObj->GetPublicKeyBytes(); }
  TsbxQualifiedStatementsTypes GetQualifiedStatements() const {
    return TsbxQualifiedStatementsTypes(FObj->GetQualifiedStatements());
  }
  void SetQualifiedStatements(TsbxQualifiedStatementsTypes Value) { FObj->SetQualifiedStatements(int32_t(Value)); }
  bool GetSelfSigned() const { return FObj->GetSelfSigned(); }
  ByteArray GetSerialNumber() const { return FObj->GetSerialNumber(); }
  void SetSerialNumber(ByteSpan Value) { FObj->SetSerialNumber(Value); }
  std::string GetSigAlgorithm() const { return FObj->GetSigAlgorithm(); }
  std::string GetSubject() const { return FObj->GetSubject(); }
  std::string GetSubjectAlternativeName() const { return FObj->GetSubjectAlternativeName(); }
  void SetSubjectAlternativeName(const std::string& Value) { FObj->SetSubjectAlternativeName(Value); }
  ByteArray GetSubjectKeyID() const { return FObj->GetSubjectKeyID(); }
  void SetSubjectKeyID(ByteSpan Value) { FObj->SetSubjectKeyID(Value); }
  std::string GetSubjectRDN() const { return FObj->GetSubjectRDN(); }
  void SetSubjectRDN(const std::string& Value) { FObj->SetSubjectRDN(Value); }
  std::string GetValidFrom() const { return FObj->GetValidFrom(); }
  void SetValidFrom(const std::string& Value) { FObj->SetValidFrom(Value); }
  std::string GetValidTo() const { return FObj->GetValidTo(); }
  void SetValidTo(const std::string& Value) { FObj->SetValidTo(Value); }
};

class TsbxCertificateList : public TsbxList<TsbxCertificateList, TsbxCertificate, CCertificateCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxCertificateList"; }
};

}  // namespace ovik
