#pragma once
// Certificate identifiers: a digest of the certificate with its algorithm,
// and its issuer and serial number (as XML-DSig text in Cert, as the DER of
// an IssuerSerial in CertV2); the lists build them from certificates and
// find the identifier of a certificate.
#include <memory>
#include <string>
#include <vector>

#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_issuer_serial.h"
#include "xml/xades/xades_identifiers.h"

namespace ovik {

class TElX509Certificate;
class TElRelativeDistinguishedName;

// Every entry of part (type and value text, compared exactly) occurs in whole.
bool IsRDNContainedIn(const TElRelativeDistinguishedName& part, const TElRelativeDistinguishedName& whole);

class TElXMLCertID : public TElXMLAdESElement {
public:
  explicit TElXMLCertID(TSBXAdESVersion version);
  ~TElXMLCertID() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FCertDigest->IsEmpty() && FIssuerSerial->IsEmpty(); }

  bool MatchesCertificate(const TElX509Certificate* certificate) const;
  bool MatchesCertificateEx(const TElX509Certificate* certificate, bool acceptEmptySerial) const;
  // The certificate digest is one a verifier should name as weak (MD5).
  bool HasWeakDigest() const { return FCertDigest->IsWeakDigest(); }
  // Why a part of the entry (its digest, or issuer and serial) could not
  // be read; empty when all could. A damaged entry names no certificate.
  const std::string& GetDamage() const noexcept { return FDamage; }

  TElXMLDigestAlgAndValue* GetCertDigest() const noexcept { return FCertDigest.get(); }
  TElXMLIssuerSerial* GetIssuerSerial() const noexcept { return FIssuerSerial.get(); }
  const std::string& GetURI() const noexcept { return FURI; }
  // 1.1.1 identifiers have no URI: 726278.
  void SetURI(const std::string& v);

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLDigestAlgAndValue> FCertDigest;
  std::unique_ptr<TElXMLIssuerSerial> FIssuerSerial;
  std::string FURI;
  std::string FDamage;
};

class TElXMLCertIDV2 : public TElXMLAdESElement {
public:
  explicit TElXMLCertIDV2(TSBXAdESVersion version);
  ~TElXMLCertIDV2() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FCertDigest->IsEmpty() && FIssuerSerialV2.empty(); }

  // The digest decides; IssuerSerialV2 is not compared.
  bool MatchesCertificate(const TElX509Certificate* certificate) const;
  bool HasWeakDigest() const { return FCertDigest->IsWeakDigest(); }
  // Why a part of the entry (its digest, or issuer and serial) could not
  // be read; empty when all could. A damaged entry names no certificate.
  const std::string& GetDamage() const noexcept { return FDamage; }

  TElXMLDigestAlgAndValue* GetCertDigest() const noexcept { return FCertDigest.get(); }
  const ByteArray& GetIssuerSerialV2() const noexcept { return FIssuerSerialV2; }
  void SetIssuerSerialV2(ByteSpan v) { FIssuerSerialV2.assign(v.begin(), v.end()); }
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLDigestAlgAndValue> FCertDigest;
  ByteArray FIssuerSerialV2;
  std::string FURI;
  std::string FDamage;
};

class TElXMLCertIDList : public TElXMLAdESList<TElXMLCertID> {
public:
  // The identifier of the certificate under the digest method; -1 for nil.
  int32_t AddCertificate(const TElX509Certificate* certificate, TElXMLDigestMethod digestMethod,
                         bool hexSerialNumber, TSBXAdESVersion version);
  int32_t FindCertificate(const TElX509Certificate* certificate) const;
  int32_t FindCertificateEx(const TElX509Certificate* certificate, bool acceptEmptySerial) const;
};

class TElXMLCertIDListV2 : public TElXMLAdESElement {
public:
  explicit TElXMLCertIDListV2(TSBXAdESVersion version, const std::string& elementName = "SigningCertificateV2",
                              bool useV141Namespace = false);
  ~TElXMLCertIDListV2() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FItems.GetCount() == 0; }

  int32_t Add(std::unique_ptr<TElXMLCertIDV2> item) { return FItems.Add(std::move(item)); }
  int32_t GetCount() const noexcept { return FItems.GetCount(); }
  TElXMLCertIDV2* GetItem(int32_t index) const { return FItems.GetItem(index); }
  template <class F>
  void DeleteWhere(F drop) {
    FItems.DeleteWhere(drop);
  }
  int32_t AddCertificate(const TElX509Certificate* certificate, TElXMLDigestMethod digestMethod,
                         TSBXAdESVersion version);
  int32_t FindCertificate(const TElX509Certificate* certificate) const;
  // What the last load of certificate references passed over: content
  // beside their Cert elements and CertRefs, and in CertRefs beside its Cert.
  const std::vector<std::string>& GetUnread() const noexcept { return FUnread; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLAdESList<TElXMLCertIDV2> FItems;
  std::vector<std::string> FUnread;
};

}  // namespace ovik
