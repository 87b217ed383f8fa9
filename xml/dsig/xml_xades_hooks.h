#pragma once
// What the signature model and the verifier need of XAdES. The XAdES
// library sits above this one: it derives its element models from these
// bases and registers a factory at start-up. Without a factory the XAdES
// elements of a signature stay plain DOM items.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "xml/core/xml_nsmap.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

class TElXMLVerifier;
class TElXMLKeyInfo;
class TElXMLObjectList;
class TElXMLReferenceList;

enum TSBXAdESVersion : uint8_t { XAdES_v1_1_1, XAdES_v1_2_2, XAdES_v1_3_2, XAdES_v1_4_1 };

extern const char* const SXAdES111Namespace;
extern const char* const SXAdES122Namespace;
extern const char* const SXAdES132Namespace;
extern const char* const SXAdES141Namespace;

// Any text that is none of the four namespaces gives v1.1.1.
TSBXAdESVersion GetXAdESVersionByNamespace(const std::string& namespaceURI);
bool IsXAdESNamespace(const std::string& namespaceURI);
std::string GetSignedPropertiesTypeURI(TSBXAdESVersion version);

class TElXMLQualifyingProperties : public TElXMLCustomElement {
public:
  explicit TElXMLQualifyingProperties(TSBXAdESVersion version) : FXAdESVersion(version) {}
  TSBXAdESVersion GetXAdESVersion() const noexcept { return FXAdESVersion; }
  const std::string& GetTarget() const noexcept { return FTarget; }
  void SetTarget(const std::string& v) { FTarget = v; }
  // True when nothing would be written.
  virtual bool IsEmpty() const = 0;
  virtual bool HasSignedProperties() const = 0;
  // The Id of SignedProperties (created on first use).
  virtual std::string GetSignedPropertiesId() = 0;
  virtual void SetSignedPropertiesId(const std::string& id) = 0;
  // The element SignedProperties is bound to after a load or save; nil before.
  virtual TElXMLDOMElement* GetSignedPropertiesElement() const = 0;
  // The written UnsignedProperties and UnsignedSignatureProperties; nil when none.
  virtual TElXMLDOMElement* GetUnsignedPropertiesElement() const { return nullptr; }
  virtual TElXMLDOMElement* GetUnsignedSignaturePropertiesElement() const { return nullptr; }
  // The Ids of the two halves of SignedProperties; the setters are not
  // called while the half is empty.
  virtual bool HasSignedSignatureProperties() const { return false; }
  virtual std::string GetSignedSignaturePropertiesId() const { return {}; }
  virtual void SetSignedSignaturePropertiesId(const std::string&) {}
  virtual bool HasSignedDataObjectProperties() const { return false; }
  virtual std::string GetSignedDataObjectPropertiesId() const { return {}; }
  virtual void SetSignedDataObjectPropertiesId(const std::string&) {}
  // What the last load left out of the model, each part named with its
  // reason: the signature is judged without them.
  virtual std::vector<std::string> GetLeftOut() const { return {}; }
  // The same for the signed properties: elements they do not read.
  virtual std::vector<std::string> GetSignedLeftOut() const { return {}; }

protected:
  TSBXAdESVersion FXAdESVersion;
  std::string FTarget;
};

class TElXMLQualifyingPropertiesReference : public TElXMLCustomElement {
public:
  explicit TElXMLQualifyingPropertiesReference(TSBXAdESVersion version) : FXAdESVersion(version) {}
  TSBXAdESVersion GetXAdESVersion() const noexcept { return FXAdESVersion; }
  // The QualifyingProperties element the reference points to; nil until resolved.
  virtual TElXMLDOMElement* GetQualifyingPropertiesElement() const = 0;
  // A copy of the same class (the list's Assign copies through it).
  virtual std::unique_ptr<TElXMLQualifyingPropertiesReference> Clone() const = 0;

protected:
  TSBXAdESVersion FXAdESVersion;
};

class TElXMLQualifyingPropertiesReferenceList {
public:
  int32_t Add(std::unique_ptr<TElXMLQualifyingPropertiesReference> item);
  void Clear() { FItems.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElXMLQualifyingPropertiesReference* GetItem(int32_t index) const;
  // 724995 for an index out of range.
  void Delete(int32_t index);
  // Clones of the source's items replace this list's.
  void Assign(const TElXMLQualifyingPropertiesReferenceList& source);

private:
  std::vector<std::unique_ptr<TElXMLQualifyingPropertiesReference>> FItems;
};

// The XAdES verifier as the XML verifier sees it: attached on every Load.
class TElXAdESVerifier {
public:
  virtual ~TElXAdESVerifier() = default;
  virtual void AttachToVerifier(TElXMLVerifier* verifier) = 0;
};

// The XAdES signer as the XML signer sees it. The codes the two steps
// return are 0 on success; the XML signer reports any other as a failed
// time-stamp.
class TElXAdESSigner {
public:
  virtual ~TElXAdESSigner() = default;
  // Handed to the signature, not owned by it.
  virtual TElXMLQualifyingProperties* GetQualifyingProperties() = 0;
  virtual TElXMLQualifyingPropertiesReferenceList* GetQualifyingPropertiesReferences() = 0;
  virtual void SetQualifyingProperties(TElXMLQualifyingProperties* properties) = 0;
  virtual void SetXAdESVersion(TSBXAdESVersion version) = 0;
  virtual TElXMLDigestMethod GetSignedPropertiesReferenceDigestMethod() const = 0;
  virtual int32_t GetSignedPropertiesReferenceIndex() const = 0;
  // A signer that time-stamps needs an Id on SignatureValue.
  virtual bool HasTSPClient() const = 0;
  // Runs after the data references are digested and before the
  // SignedProperties reference is: time-stamps over all data objects.
  virtual int32_t AddPendingAllDataObjectsTimestamps(TElXMLReferenceList* references,
                                                     TElXMLCustomFormatter* formatter) = 0;
  // Runs once the signature value is written.
  virtual int32_t CompleteUnsignedProperties(TElXMLDOMElement* signedInfo, TElXMLDOMElement* signatureValue,
                                             TElXMLKeyInfo* keyInfo, TElXMLReferenceList* references,
                                             TElXMLObjectList* objects, TElXMLCustomFormatter* formatter) = 0;
};

struct TElXAdESModelFactory {
  std::function<std::unique_ptr<TElXMLQualifyingProperties>(TSBXAdESVersion)> CreateQualifyingProperties;
  std::function<std::unique_ptr<TElXMLQualifyingPropertiesReference>(TSBXAdESVersion)>
      CreateQualifyingPropertiesReference;
};

// Set once at start-up by the XAdES library (a test may set and reset it);
// an empty factory turns the XAdES models off.
void RegisterXAdESModelFactory(TElXAdESModelFactory factory);
const TElXAdESModelFactory& GetXAdESModelFactory();

}  // namespace ovik
