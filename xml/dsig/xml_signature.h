/*
 * Models one ds:Signature as a tree of objects that LoadFromXML fills from a DOM element and
 * SaveToXMLEx turns into a new element. TElXMLSignature is the root and owns SignedInfo,
 * SignatureValue, KeyInfo and the Object list, while the reference list and the XAdES objects are
 * raw pointers with an ownership flag, because they may belong to the caller instead. The signer
 * fills the model, has it written, and then moves between model and DOM through GetElement, which
 * leads from a model object to the node written for it. An Object can hold another whole
 * signature, so the types are recursive.
 */
#pragma once
// The ds:Signature element model: SignedInfo with its methods and
// references, SignatureValue, KeyInfo, Object items (SignatureProperties,
// Manifest, nested signatures, plain nodes) and the XAdES carrier.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/dsig_params.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_properties.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_xades_hooks.h"

namespace ovik {

constexpr int32_t SXMLTooManyQualifyingPropertiesCode = 725787;
constexpr int32_t SXMLSignedPropertiesInManyCode = 725788;
constexpr int32_t SXMLSignedPropertiesMissingCode = 725789;

extern const char* const SXMLEBICSH3Namespace;

// Local name and either the XML-DSig namespace or the prefix "ds".
bool IsDSigElement(const TElXMLDOMNode* node, const std::string& localName);

// Carries the algorithm URI with the two things that can qualify it: an HMAC output length and an
// owned parameter object. The signer sets these before the model is written, and its MAC step
// reads the length back from here to decide how much of the MAC to keep.
class TElXMLSignatureMethodType : public TElXMLCustomElement {
public:
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // Parameters alone do not count: without a URI and with a length of 0 or less this is true even
  // when FAlgorithmParameters is set.
  bool IsEmpty() const noexcept { return FAlgorithm.empty() && FHMACOutputLength <= 0; }
  const std::string& GetAlgorithm() const noexcept { return FAlgorithm; }
  void SetAlgorithm(const std::string& v) { FAlgorithm = v; }
  int32_t GetHMACOutputLength() const noexcept { return FHMACOutputLength; }
  void SetHMACOutputLength(int32_t v) noexcept { FHMACOutputLength = v; }
  // The pointer stays owned by this object and is dead once SetAlgorithmParameters puts another in
  // its place.
  TElXMLAlgorithmParameters* GetAlgorithmParameters() const noexcept { return FAlgorithmParameters.get(); }
  void SetAlgorithmParameters(std::unique_ptr<TElXMLAlgorithmParameters> v) { FAlgorithmParameters = std::move(v); }

private:
  std::string FAlgorithm;
  // Counted in bits. With 0 the signer keeps the whole MAC.
  int32_t FHMACOutputLength = 0;
  std::unique_ptr<TElXMLAlgorithmParameters> FAlgorithmParameters;
};

// The part that is canonicalized and signed, so nothing in its written element may change once the
// signature value has been computed. The references can live in a list lent by the caller.
class TElXMLSignedInfo : public TElXMLCustomElement {
public:
  TElXMLSignedInfo() = default;
  ~TElXMLSignedInfo() override;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  TElXMLSignatureMethodType* GetSignatureMethod();
  bool HasSignatureMethod() const noexcept { return FSignatureMethod != nullptr; }
  TElXMLReferenceList* GetReferences();
  // The list stays the caller's.
  void SetReferences(TElXMLReferenceList* list);
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetCanonicalizationMethod() const noexcept { return FCanonicalizationMethod; }
  void SetCanonicalizationMethod(const std::string& v) { FCanonicalizationMethod = v; }
  const std::string& GetInclusiveNamespacesPrefixList() const noexcept { return FInclusiveNamespacesPrefixList; }
  void SetInclusiveNamespacesPrefixList(const std::string& v) { FInclusiveNamespacesPrefixList = v; }
  const std::string& GetInclusiveNamespacesPrefix() const noexcept { return FInclusiveNamespacesPrefix; }
  void SetInclusiveNamespacesPrefix(const std::string& v) { FInclusiveNamespacesPrefix = v; }
  // Held apart from FReferences, so code that walks the list does not meet it; the signer digests
  // it in a step of its own, after the others.
  TElXMLReference* GetSignedPropertiesReference() const noexcept { return FSignedPropertiesReference.get(); }
  void SetSignedPropertiesReference(std::unique_ptr<TElXMLReference> v) { FSignedPropertiesReference = std::move(v); }
  int32_t GetSignedPropertiesReferenceIndex() const noexcept { return FSignedPropertiesReferenceIndex; }
  // Place of the SignedProperties reference among the others. The signer reads a negative index,
  // such as the default -1, or one above the count as "after the last": with 2 references, -1
  // becomes 2.
  void SetSignedPropertiesReferenceIndex(int32_t v) noexcept { FSignedPropertiesReferenceIndex = v; }

private:
  void ReleaseReferences();
  std::string FId;
  std::string FCanonicalizationMethod;
  std::string FInclusiveNamespacesPrefixList;
  std::string FInclusiveNamespacesPrefix = "ec";
  std::unique_ptr<TElXMLSignatureMethodType> FSignatureMethod;
  TElXMLReferenceList* FReferences = nullptr;
  // Goes with FReferences and tells whether that list is this object's to delete; a list given
  // through SetReferences is not.
  bool FOwnsReferences = false;
  std::unique_ptr<TElXMLReference> FSignedPropertiesReference;
  int32_t FSignedPropertiesReferenceIndex = -1;
};

// Is itself a reference list and not a TElXMLCustomElement, so loading and saving are not
// overrides here and it keeps its own element pointer.
class TElXMLManifest : public TElXMLReferenceList {
public:
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element);
  TElXMLDOMElement* SaveToXML(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter);
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  TElXMLDOMElement* GetElement() const noexcept { return FElement; }

private:
  std::string FId;
  TElXMLDOMElement* FElement = nullptr;
};

class TElXMLSignature;

class TElXMLObject : public TElXMLCustomElement {
public:
  // An item: one of the three models, or a deep copy of a plain node.
  using Item = std::variant<std::unique_ptr<TElXMLSignatureProperties>, std::unique_ptr<TElXMLManifest>,
                            std::unique_ptr<TElXMLSignature>, std::unique_ptr<TElXMLDOMNode>>;
  TElXMLObject();
  // Only declared here: destroying FItems needs the complete TElXMLSignature, which at this point
  // is just a forward declaration. An inline or defaulted body would not compile.
  ~TElXMLObject() override;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  // One attribute without any item is enough to make the Object count as filled.
  bool IsEmpty() const noexcept { return FId.empty() && FMimeType.empty() && FEncoding.empty() && FItems.empty(); }
  // Hands out the vector itself for editing. The signer appends the copy of an enveloped node this
  // way, and the variant then owns it.
  std::vector<Item>& GetItems() noexcept { return FItems; }
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetMimeType() const noexcept { return FMimeType; }
  void SetMimeType(const std::string& v) { FMimeType = v; }
  const std::string& GetEncoding() const noexcept { return FEncoding; }
  void SetEncoding(const std::string& v) { FEncoding = v; }

private:
  std::string FId, FMimeType, FEncoding;
  std::vector<Item> FItems;
};

// Owns its objects, so pointers from GetItem end with the entry they came from.
class TElXMLObjectList {
public:
  // Takes ownership and returns the index, which the signer hands on to GetItem and Remove.
  int32_t Add(std::unique_ptr<TElXMLObject> object);
  // Drops the model object only. An element already written for it stays in the DOM, which lets
  // the signer remove an enveloping Object from the model right after saving.
  void Remove(int32_t index);
  int32_t GetCount() const noexcept { return int32_t(FList.size()); }
  TElXMLObject* GetItem(int32_t index) const;
  void Clear() { FList.clear(); }

private:
  std::vector<std::unique_ptr<TElXMLObject>> FList;
};

// Is written twice by the signer: first along with the whole signature, when the value is not
// known yet, and again once SignedInfo has been signed, to replace that first element.
class TElXMLSignatureValue : public TElXMLCustomElement {
public:
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const ByteArray& GetValue() const noexcept { return FValue; }
  // Copies the bytes, so the caller's buffer may go afterwards.
  void SetValue(ByteSpan v) { FValue.assign(v.begin(), v.end()); }

private:
  std::string FId;
  ByteArray FValue;
};

// Ties the parts together and carries the settings used when they are written. Ids set here or in
// the parts must be final before SaveToXMLEx, because URIs and targets elsewhere refer to them.
class TElXMLSignature : public TElXMLCustomElement {
public:
  TElXMLSignature();
  ~TElXMLSignature() override;
  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  TElXMLSignedInfo* GetSignedInfo() const noexcept { return FSignedInfo.get(); }
  TElXMLSignatureValue* GetSignatureValue() const noexcept { return FSignatureValue.get(); }
  TElXMLKeyInfo* GetKeyInfo();
  bool HasKeyInfo() const noexcept { return FKeyInfo != nullptr; }
  TElXMLObjectList* GetObjects();
  // Needs the XAdES factory; nil without one.
  TElXMLQualifyingProperties* GetQualifyingProperties();
  // A plain pointer test; the signer asks this before it calls GetQualifyingProperties.
  bool HasQualifyingProperties() const noexcept { return FQualifyingProperties != nullptr; }
  // The object stays the caller's.
  void SetQualifyingProperties(TElXMLQualifyingProperties* qp);
  // The model holds no qualifying properties any more, nor the Id of the
  // Object they came from.
  void LeaveOutQualifyingProperties();
  TElXMLQualifyingPropertiesReferenceList* GetQualifyingPropertiesReferences() const noexcept {
    return FQualifyingPropertiesReferences;
  }
  void SetQualifyingPropertiesReferences(TElXMLQualifyingPropertiesReferenceList* list);
  // Loading takes the QualifyingProperties of the first Object that holds
  // one; a verifier makes the model those whose SignedProperties element
  // is signedProperties instead, when an Object of this signature holds
  // them (a copy placed before the signed one would otherwise be used).
  // True when the model is then bound to signedProperties.
  bool UseQualifyingPropertiesOf(TElXMLDOMElement* signedProperties);
  // Called by the signer after the qualifying properties have been set.
  // GetSignedPropertiesReference can still be null afterwards and has to be tested.
  void SetUpSignedPropertiesReference();
  const std::string& GetId() const noexcept { return FId; }
  void SetId(const std::string& v) { FId = v; }
  const std::string& GetNamespacePrefixes() const noexcept { return FNamespacePrefixes; }
  void SetNamespacePrefixes(const std::string& v) { FNamespacePrefixes = v; }
  TElXMLSignatureCompliance GetSignatureCompliance() const noexcept { return FSignatureCompliance; }
  void SetSignatureCompliance(TElXMLSignatureCompliance v) noexcept { FSignatureCompliance = v; }
  const std::string& GetQualifyingPropertiesObjectId() const noexcept { return FQualifyingPropertiesObjectId; }
  void SetQualifyingPropertiesObjectId(const std::string& v) { FQualifyingPropertiesObjectId = v; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  // Stored as a bare pointer without an ownership flag, so the manager must outlive its use here.
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* v) noexcept { FCryptoProviderManager = v; }

private:
  void ReleaseQualifyingProperties();
  void ReleaseQualifyingPropertiesReferences();
  // Takes the XAdES elements of a loaded Object into the XAdES models;
  // true when it took any.
  bool TakeXAdESItems(TElXMLObject& object);
  std::string FId;
  std::unique_ptr<TElXMLSignedInfo> FSignedInfo;
  std::unique_ptr<TElXMLSignatureValue> FSignatureValue;
  std::unique_ptr<TElXMLKeyInfo> FKeyInfo;
  std::unique_ptr<TElXMLObjectList> FObjects;
  std::string FNamespacePrefixes = "ds";
  TElXMLSignatureCompliance FSignatureCompliance = xscDSIG;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TElXMLQualifyingProperties* FQualifyingProperties = nullptr;
  // True only while the qualifying properties belong to the model; the references list below has a
  // flag of its own because the two are set separately.
  bool FOwnsQualifyingProperties = false;
  TElXMLQualifyingPropertiesReferenceList* FQualifyingPropertiesReferences = nullptr;
  bool FOwnsQualifyingPropertiesReferences = false;
  std::string FQualifyingPropertiesObjectId;
};

}  // namespace ovik
