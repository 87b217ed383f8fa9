#pragma once
// References to validation data: the certificates of the path by digest and
// issuer-serial, and the CRLs and OCSP responses used, each by digest plus
// an identifier; built from the objects and matched against them.
#include <memory>
#include <string>
#include <vector>

#include "rtl/datetime.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/xades/xades_certid.h"

namespace ovik {

class TElAbstractCRL;
class TElOCSPResponse;

class TElXMLCompleteCertificateRefs : public TElXMLAdESIdElement {
public:
  explicit TElXMLCompleteCertificateRefs(TSBXAdESVersion version,
                                         const std::string& elementName = "CompleteCertificateRefs");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override { return FId.empty() && FCertRefs.GetCount() == 0; }

  TElXMLCertIDList& GetCertRefs() noexcept { return FCertRefs; }
  const TElXMLCertIDList& GetCertRefs() const noexcept { return FCertRefs; }
  // What the last load passed over: content beside CertRefs, and in it
  // beside the Cert elements.
  const std::vector<std::string>& GetUnread() const noexcept { return FUnread; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLCertIDList FCertRefs;
  std::vector<std::string> FUnread;
};

class TElXMLCRLIdentifier : public TElXMLAdESElement {
public:
  explicit TElXMLCRLIdentifier(TSBXAdESVersion version);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FIssuer.empty() && FURI.empty() && FIssueTime.empty() && FNumber.empty(); }

  const std::string& GetIssuer() const noexcept { return FIssuer; }
  void SetIssuer(const std::string& v) { FIssuer = v; }
  const std::string& GetIssueTime() const noexcept { return FIssueTime; }
  void SetIssueTime(const std::string& v) { FIssueTime = v; }
  void SetIssueTime(TDateTime v);
  // Whether an issue time is given: one set, or an IssueTime element read,
  // even one holding nothing.
  bool GivesIssueTime() const noexcept { return FIssueTimeGiven || !FIssueTime.empty(); }
  // -1 when absent or beyond 32 bits: CRL numbers run to twenty octets, so
  // the decimal text is what is kept and written.
  int32_t GetNumber() const noexcept;
  void SetNumber(int32_t v);
  const std::string& GetNumberText() const noexcept { return FNumber; }
  // Decimal digits, or empty for no number; anything else leaves it absent.
  void SetNumberText(const std::string& v);
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FIssuer, FIssueTime, FNumber, FURI;
  bool FIssueTimeGiven = false;
};

class TElXMLCRLRef : public TElXMLAdESElement {
public:
  explicit TElXMLCRLRef(TSBXAdESVersion version);
  ~TElXMLCRLRef() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override;

  // The digest under the stored method, then every attribute of Issuer in
  // the CRL's issuer; an unknown method raises.
  bool Matches(const TElAbstractCRL* crl);

  TElXMLDigestAlgAndValue* GetDigestAlgAndValue() const noexcept { return FDigestAlgAndValue.get(); }
  // Made on first use.
  TElXMLCRLIdentifier* GetCRLIdentifier();
  bool HasCRLIdentifier() const noexcept { return bool(FCRLIdentifier); }

  // Why a part of the entry could not be read; empty when all could. A
  // damaged entry identifies nothing.
  const std::string& GetDamage() const noexcept { return FDamage; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLDigestAlgAndValue> FDigestAlgAndValue;
  std::unique_ptr<TElXMLCRLIdentifier> FCRLIdentifier;
  std::string FDamage;
};

enum : uint8_t { xritByName, xritByKey };

class TElXMLOCSPIdentifier : public TElXMLAdESElement {
public:
  explicit TElXMLOCSPIdentifier(TSBXAdESVersion version);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override { return FResponderID.empty() && FProducedAt.empty() && FURI.empty(); }

  const std::string& GetResponderID() const noexcept { return FResponderID; }
  void SetResponderID(const std::string& v) { FResponderID = v; }
  const std::string& GetProducedAt() const noexcept { return FProducedAt; }
  void SetProducedAt(const std::string& v) { FProducedAt = v; }
  void SetProducedAt(TDateTime v);
  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }
  uint8_t GetResponderIDType() const noexcept { return FResponderIDType; }
  // Only 1.3.2 and later write ByName or ByKey: 726279 before.
  void SetResponderIDType(uint8_t v);

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FResponderID, FProducedAt, FURI;
  uint8_t FResponderIDType = xritByName;
};

class TElXMLOCSPRef : public TElXMLAdESElement {
public:
  explicit TElXMLOCSPRef(TSBXAdESVersion version);
  ~TElXMLOCSPRef() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override { RaiseXAdESNotImplemented(); }
  bool IsEmpty() const override;

  // The digest of the response's bytes alone decides.
  bool Matches(const TElOCSPResponse* response);

  // Made on first use.
  TElXMLDigestAlgAndValue* GetDigestAlgAndValue();
  bool HasDigestAlgAndValue() const noexcept { return bool(FDigestAlgAndValue); }
  TElXMLOCSPIdentifier* GetOCSPIdentifier() const noexcept { return FOCSPIdentifier.get(); }

  // Why a part of the entry could not be read; empty when all could. A
  // damaged entry identifies nothing.
  const std::string& GetDamage() const noexcept { return FDamage; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLDigestAlgAndValue> FDigestAlgAndValue;
  std::unique_ptr<TElXMLOCSPIdentifier> FOCSPIdentifier;
  std::string FDamage;
};

class TElXMLOtherRef : public TElXMLAnyType {
public:
  explicit TElXMLOtherRef(TSBXAdESVersion version) : TElXMLAnyType(version, "OtherRef") {}
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override {
    return std::make_unique<TElXMLOtherRef>(version);
  }
};

class TElXMLCRLRefs : public TElXMLAdESList<TElXMLCRLRef> {
public:
  // -1 for nil; a failure leaves the list as it was.
  int32_t AddCRL(const TElAbstractCRL* crl, TElXMLDigestMethod digestMethod, TSBXAdESVersion version);
};

class TElXMLOCSPRefs : public TElXMLAdESList<TElXMLOCSPRef> {
public:
  // The responder by name unless preferKey asks for the key hash and there
  // is one; by key when there is no name.
  int32_t AddOCSPResponse(const TElOCSPResponse* response, bool preferKey, TElXMLDigestMethod digestMethod,
                          TSBXAdESVersion version);
};

class TElXMLCompleteRevocationRefs : public TElXMLAdESIdElement {
public:
  explicit TElXMLCompleteRevocationRefs(TSBXAdESVersion version,
                                        const std::string& elementName = "CompleteRevocationRefs");

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  bool IsEmpty() const override;

  TElXMLCRLRefs& GetCRLRefs() noexcept { return FCRLRefs; }
  TElXMLOCSPRefs& GetOCSPRefs() noexcept { return FOCSPRefs; }
  TElXMLAnyTypeList& GetOtherRefs() noexcept { return FOtherRefs; }
  // Other references left out (LeaveOutOtherEntries): not read, written
  // back as read.
  TElXMLAnyTypeList& GetOtherRefsNotRead() noexcept { return FOtherRefsNotRead; }
  // What the load passed over beside the reference wrappers and, in the
  // CRL and OCSP ones, beside their references, each named.
  const std::vector<std::string>& GetUnread() const noexcept { return FUnread; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  TElXMLCRLRefs FCRLRefs;
  TElXMLOCSPRefs FOCSPRefs;
  TElXMLAnyTypeList FOtherRefs;
  TElXMLAnyTypeList FOtherRefsNotRead;
  std::vector<std::string> FUnread;
};

// Decimal text of a non-negative DER INTEGER's content octets of any
// length; empty for a negative or empty value.
std::string IntegerOctetsToDecimal(ByteSpan octets);

}  // namespace ovik
