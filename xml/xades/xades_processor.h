#pragma once
// The base of the XAdES signer and verifier: the settings they share, the
// signature parts time-stamps cover, and writing new unsigned properties
// into the signature's DOM. The DOM is the state: after each write the
// unsigned signature properties are read again and form and version
// recomputed from them.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "rtl/datetime.h"
#include "rtl/object.h"
#include "xml/xades/xades_qualifying.h"

namespace ovik {

class TElCustomCryptoProviderManager;
class TElXMLKeyInfo;
class TElXMLObjectList;
class TElXMLReferenceList;

constexpr int32_t SXAdESNoXMLElementCode = 725006;
constexpr int32_t SXAdESLowerFormCode = 726291;
constexpr int32_t SXAdESQualifyingPropertiesNotFoundCode = 726285;

// (Sender, Element): before a new unsigned property is written.
using TSBXAdESBeforeSaveUnsignedPropertyEvent = std::function<void(TObject* Sender, TElXMLAdESElement* Element)>;

class TElXAdESProcessor : public TComponent {
public:
  explicit TElXAdESProcessor(TComponent* Owner = nullptr);
  ~TElXAdESProcessor() override;

  // The worse of two validities: invalid, storage error, unvalidated,
  // self-signed, then ok.
  static TSBCertificateValidity CombineCertificateValidity(TSBCertificateValidity a, TSBCertificateValidity b);
  // One TSP info per readable token of every time-stamp of the list, in order.
  static void CollectTSPInfos(std::vector<std::unique_ptr<TElClientTSPInfo>>& List,
                              TElXMLCustomTimestampList& Timestamps);

  // Reads the unsigned signature properties again from their DOM element
  // and sets form and version from what they hold.
  virtual void UpdateFormAndVersion();

  // Writes the empty containers the unsigned signature properties need into
  // the QualifyingProperties element (726285 without one).
  void EnsureUnsignedSignatureProperties(TElXMLCustomFormatter* Formatter);
  void AppendUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter);
  void InsertUnsignedProperty(TElXMLAdESElement* Element, TElXMLDOMNode* RefNode, TElXMLCustomFormatter* Formatter);
  // Replaces the element's DOM element in place (725006 without one).
  void UpdateUnsignedProperty(TElXMLAdESElement* Element, TElXMLCustomFormatter* Formatter);
  // Nil without qualifying properties.
  TElXMLTimeStampValidationDataList* GetTimeStampValidationDataList();

  // The nodes a time-stamp of Kind covers, in the order they are hashed;
  // with Limit, only the unsigned properties that precede it in the
  // document. The set does not own its nodes.
  std::unique_ptr<TElXMLNodeSet> GetTimestampedNodes(TElXMLUnsignedSignatureProperties* Properties,
                                                     TElXMLCustomTimestamp* Limit, int32_t Kind);

  TElXMLCanonicalizationMethod GetTimestampCanonicalizationMethod() const noexcept {
    return FTimestampCanonicalizationMethod;
  }
  void SetTimestampCanonicalizationMethod(TElXMLCanonicalizationMethod v) noexcept {
    FTimestampCanonicalizationMethod = v;
  }
  TSBXAdESVersion GetXAdESVersion() const noexcept { return FXAdESVersion; }
  void SetXAdESVersion(TSBXAdESVersion v) noexcept { FXAdESVersion = v; }
  TSBXAdESForm GetXAdESForm() const noexcept { return FXAdESForm; }
  void SetXAdESForm(TSBXAdESForm v) noexcept { FXAdESForm = v; }
  xades::TElXMLQualifyingProperties* GetQualifyingProperties() const noexcept { return FQualifyingProperties; }
  void SetQualifyingProperties(xades::TElXMLQualifyingProperties* v, bool Owns);
  TElXMLDOMElement* GetSignedInfoElement() const noexcept { return FSignedInfoElement; }
  void SetSignedInfoElement(TElXMLDOMElement* v) noexcept { FSignedInfoElement = v; }
  TElXMLDOMElement* GetSignatureValueElement() const noexcept { return FSignatureValueElement; }
  void SetSignatureValueElement(TElXMLDOMElement* v) noexcept { FSignatureValueElement = v; }
  // Time-stamps the signature with a time-stamp of Kind (1, 2, 3, 7, 64 or
  // 65) and writes it into the unsigned signature properties; the client's
  // result code, 0 on success. Ids are given to unsigned nodes only: a
  // signed node without one raises rather than change signed bytes.
  int32_t InternalAddTimestamp(TElCustomTSPClient* Client, int32_t Kind, TElXMLCustomFormatter* Formatter);

  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }
  // Parts of the signature's model; not owned.
  TElXMLKeyInfo* GetKeyInfo() const noexcept { return FKeyInfo; }
  void SetKeyInfo(TElXMLKeyInfo* v) noexcept { FKeyInfo = v; }
  TElXMLReferenceList* GetReferences() const noexcept { return FReferences; }
  void SetReferences(TElXMLReferenceList* v) noexcept { FReferences = v; }
  TElXMLObjectList* GetObjects() const noexcept { return FObjects; }
  void SetObjects(TElXMLObjectList* v) noexcept { FObjects = v; }

  TSBXAdESBeforeSaveUnsignedPropertyEvent OnBeforeSaveUnsignedProperty;

protected:
  void DoBeforeSaveUnsignedProperty(TElXMLAdESElement* Element);
  // Tells the formatter the path from the signature down to Container.
  void PrepareFormatter(TElXMLDOMElement* Container, TElXMLCustomFormatter* Formatter);

private:
  TElXMLUnsignedSignatureProperties* UnsignedSignatureProperties();
  // Saves Model into Container, before a trailing white-space text node.
  void PlaceInContainer(TElXMLDOMElement* Container, TElXMLAdESElement* Model, TElXMLCustomFormatter* Formatter);

  TElXMLCanonicalizationMethod FTimestampCanonicalizationMethod = xcmCanon;
  TSBXAdESVersion FXAdESVersion = XAdES_v1_1_1;
  TSBXAdESForm FXAdESForm = XAdES;
  xades::TElXMLQualifyingProperties* FQualifyingProperties = nullptr;
  bool FOwnsQualifyingProperties = false;
  TElXMLDOMElement* FSignedInfoElement = nullptr;
  TElXMLDOMElement* FSignatureValueElement = nullptr;
  bool IsSignedNode(TElXMLDOMNode* Node) const;
  // The node's Id, after giving it a fresh one when it has none.
  std::string NodeId(TElXMLDOMNode* Node);

  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElXMLKeyInfo* FKeyInfo = nullptr;
  TElXMLReferenceList* FReferences = nullptr;
  TElXMLObjectList* FObjects = nullptr;
};

}  // namespace ovik
