/*
 * Models the provider part of a trust list as a tree of nodes that mirrors the XML: a provider
 * list holds providers, a provider holds its information and its services, and a service holds its
 * current information and its history. The composite nodes declare the same operations for
 * loading, saving, clearing, assigning and testing for emptiness, so a call on an outer node can
 * be passed down to its members. Most list classes here only fix two element names, that of the
 * list and that of its items, and inherit the rest from TElTSLNodeList.
 */
#pragma once
// Trust service providers, their services and status history, and the
// digital identities that tie a service or a pointer to certificates.
#include "online/tsl/tsl_address.h"
#include "rtl/datetime.h"

namespace ovik {

class TElX509Certificate;
class TElXMLKeyInfoData;

// One way of naming the holder of a service key: certificate bytes, subject name, key value, SKI
// or some other element. The unique_ptr members rule out plain copying, so Assign is the way to
// duplicate an identity.
class TElTSLDigitalIdentity : public TElTSLNode {
public:
  TElTSLDigitalIdentity();
  // Defined out of line because the two classes held by unique_ptr are only declared here; an
  // inline destructor would need their full definitions in each file that includes this header.
  ~TElTSLDigitalIdentity() override;
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // Copies the key value too: the copy never depends on the source's life.
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  // The parsed certificate (owned by the identity), nil without one; a
  // certificate that does not parse raises, and the next call tries again.
  TElX509Certificate* GetCertificate();
  bool MatchesCertificate(const TElX509Certificate* certificate);
  bool IsIssuerOf(TElX509Certificate* certificate);

  const ByteArray& GetCertificateBytes() const noexcept { return FCertificate; }
  void SetCertificateBytes(ByteSpan v);
  const std::string& GetSubjectName() const noexcept { return FSubjectName; }
  void SetSubjectName(const std::string& v) { FSubjectName = v; }
  const ByteArray& GetSKI() const noexcept { return FSKI; }
  void SetSKI(ByteSpan v) { FSKI.assign(v.begin(), v.end()); }
  // Borrowed pointer, null when no key value is held. It dangles once the key value is replaced or
  // the identity is destroyed, so don't keep it.
  TElXMLKeyInfoData* GetKeyValue() const noexcept { return FKeyValue.get(); }
  // Takes ownership; the caller's pointer is empty afterwards.
  void SetKeyValue(std::unique_ptr<TElXMLKeyInfoData> v);
  // A reference to the member itself, so changes made through it change the identity.
  TElTSLAnyType& GetOther() noexcept { return FOther; }

private:
  ByteArray FCertificate;
  // The object GetCertificate hands out, made from FCertificate. The two describe the same
  // certificate, so code that changes the bytes has to consider this one as well.
  std::unique_ptr<TElX509Certificate> FParsed;
  std::string FSubjectName;
  std::unique_ptr<TElXMLKeyInfoData> FKeyValue;
  ByteArray FSKI;
  TElTSLAnyType FOther{"Other"};
  bool FCertificateChanged = false;
};

// The identities of one service. The element name is a parameter so that the same list can stand
// under another parent element, while its items are named DigitalId in either case.
class TElTSLDigitalIdentityList : public TElTSLNodeList<TElTSLDigitalIdentity> {
public:
  explicit TElTSLDigitalIdentityList(std::string elementName = "ServiceDigitalIdentity")
      : TElTSLNodeList(std::move(elementName), "DigitalId") {}
  bool ContainsCertificate(const TElX509Certificate* certificate) const;
  // Takes a non-const certificate because TElTSLDigitalIdentity::IsIssuerOf, the test for a single
  // identity, does so too.
  bool ContainsIssuerOf(TElX509Certificate* certificate) const;
};

// A list of lists: each ServiceDigitalIdentity item is itself a list of DigitalId elements, so
// reaching one identity takes two indexes.
class TElTSLServiceDigitalIdentityList : public TElTSLNodeList<TElTSLDigitalIdentityList> {
public:
  TElTSLServiceDigitalIdentityList() : TElTSLNodeList("ServiceDigitalIdentities", "ServiceDigitalIdentity") {}
};

// Unlike the other lists here it replaces the inherited saving and assigning, while loading stays
// with the base. A change to what an item carries therefore has to be checked in both overrides.
class TElTSLServiceSupplyPoints : public TElTSLNodeList<TElTSLAttributedURI> {
public:
  TElTSLServiceSupplyPoints() : TElTSLNodeList("ServiceSupplyPoints", "ServiceSupplyPoint") {}
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  int32_t Add(const std::string& uri, const std::string& uriType);
};

// The state of a service from a starting time on. It also serves as the base of the current
// information, which has the same children and a few more; the element name passed to the
// constructor tells the two apart in the XML.
class TElTSLServiceHistoryInstance : public TElTSLNode {
public:
  explicit TElTSLServiceHistoryInstance(std::string elementName = "ServiceHistoryInstance")
      : TElTSLNode(std::move(elementName)) {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  std::string ServiceTypeIdentifier;
  TElTSLInternationalNames ServiceName{"ServiceName"};
  TElTSLDigitalIdentityList ServiceDigitalIdentity;
  std::string ServiceStatus;
  // Zero is the empty date-time, meaning that no time has been given.
  TDateTime StatusStartingTime = 0;
  TElTSLExtensionList ServiceInformationExtensions{"ServiceInformationExtensions"};

protected:
  // The children the current information has beyond a history instance.
  virtual void LoadMore() {}
  // Does nothing for a history instance, which has no further children. A derived class overrides
  // it together with LoadMore, or what it loads would not be written back.
  virtual void SaveMore(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) {}
};

// The current state of a service. It doesn't override LoadFromXMLEx or SaveToXMLEx; its three
// extra members go through LoadMore and SaveMore instead. Clear, Assign and IsEmpty are
// overridden, and a new member has to be added to those as well as to the two hooks.
class TElTSLTSPServiceInformation : public TElTSLServiceHistoryInstance {
public:
  TElTSLTSPServiceInformation() : TElTSLServiceHistoryInstance("ServiceInformation") {}
  void Clear() override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  TElTSLMultiLangURIList SchemeServiceDefinitionURI{"SchemeServiceDefinitionURI"};
  TElTSLServiceSupplyPoints ServiceSupplyPoints;
  TElTSLMultiLangURIList TSPServiceDefinitionURI{"TSPServiceDefinitionURI"};

protected:
  void LoadMore() override;
  void SaveMore(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
};

// Earlier states use the plain history type, so the three members added by
// TElTSLTSPServiceInformation don't exist for them.
class TElTSLServiceHistory : public TElTSLNodeList<TElTSLServiceHistoryInstance> {
public:
  TElTSLServiceHistory() : TElTSLNodeList("ServiceHistory", "ServiceHistoryInstance") {}
};

// Pairs the current state of a service with its earlier ones. The two are separate members, so a
// search through the history alone misses the state that applies now.
class TElTSLTSPService : public TElTSLNode {
public:
  TElTSLTSPService() : TElTSLNode("TSPService") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  // A service with an empty history still counts as filled when its current information is not
  // empty, and the other way round.
  bool IsEmpty() const override { return ServiceInformation.IsEmpty() && ServiceHistory.IsEmpty(); }

  TElTSLTSPServiceInformation ServiceInformation;
  TElTSLServiceHistory ServiceHistory;
};

class TElTSLTSPServices : public TElTSLNodeList<TElTSLTSPService> {
public:
  TElTSLTSPServices() : TElTSLNodeList("TSPServices", "TSPService") {}
};

// Describes the provider itself, apart from its services: names, trade names, address, information
// links and extensions. Each member is built with the name of its own child element.
class TElTSLTSPInformation : public TElTSLNode {
public:
  TElTSLTSPInformation() : TElTSLNode("TSPInformation") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override;

  TElTSLInternationalNames TSPName{"TSPName"};
  TElTSLInternationalNames TSPTradeName{"TSPTradeName"};
  TElTSLAddress TSPAddress{"TSPAddress"};
  TElTSLMultiLangURIList TSPInformationURI{"TSPInformationURI"};
  TElTSLExtensionList TSPInformationExtensions{"TSPInformationExtensions"};
};

// One provider. Its element is named TrustServiceProvider, the item name that
// TElTSLTrustServiceProviderList uses; the two strings have to stay equal.
class TElTSLTSPType : public TElTSLNode {
public:
  TElTSLTSPType() : TElTSLNode("TrustServiceProvider") {}
  void Clear() override;
  void LoadFromXMLEx(TElXMLDOMElement* element, TSBTSLFormatVersion version) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  void Assign(const TElTSLNode* source) override;
  bool IsEmpty() const override { return TSPInformation.IsEmpty() && TSPServices.IsEmpty(); }

  TElTSLTSPInformation TSPInformation;
  TElTSLTSPServices TSPServices;
};

class TElTSLTrustServiceProviderList : public TElTSLNodeList<TElTSLTSPType> {
public:
  TElTSLTrustServiceProviderList() : TElTSLNodeList("TrustServiceProviderList", "TrustServiceProvider") {}
};

// The date-time of an XML text, the empty date-time for an empty text.
TDateTime TSLReadDateTime(const std::string& text);
std::string TSLFormatDateTime(TDateTime value);

}  // namespace ovik
