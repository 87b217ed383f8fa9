#pragma once
// Reads an XML signature out of a document and checks it: Load finds and
// models the signature and resolves its references, ValidateSignature
// checks the value, ValidateReference the digests. A true result says
// that a key the document carries (or the caller gave) fits; which one is
// in SelectedCertificate / SelectedKeyData, and trusting it is the caller's
// decision.
#include <cstdint>
#include <string>
#include <vector>
#include "xml/dsig/xml_sig_processor.h"

namespace ovik {

class TElCustomCertStorage;
class TElXMLKeyInfoHMACData;

// A part of a signature that the verifier's Load left out of its model, and
// why: the signature is judged without it.
struct TElXMLLeftOutPart {
  enum TKind {
    // QualifyingProperties left out whole: ones that make no XAdES
    // signature, or a second one beside those the model holds.
    lokQualifyingProperties,
    // An element the signed properties in use do not read.
    lokSignedProperty,
    // A part the qualifying properties in use left out as they loaded (a
    // value that does not decode, an element they do not read).
    lokUnsignedProperty
  };
  TKind Kind;
  std::string Reason;
};

class TElXMLVerifier : public TElXMLSigProcessor {
public:
  explicit TElXMLVerifier(TComponent* owner = nullptr);
  ~TElXMLVerifier() override;
  // Reads the signature at or under node. Callers that know which
  // signature they mean pass that element itself.
  void Load(TElXMLDOMNode* node);
  bool ValidateSignature(TElCustomCertStorage* certificates = nullptr);
  // nil checks every reference; a signature without references is false.
  bool ValidateReference(TElXMLReference* reference);
  bool ValidateSignatureValue();

  TElXAdESVerifier* GetXAdESProcessor() const noexcept { return FXAdESProcessor; }
  void SetXAdESProcessor(TElXAdESVerifier* v) noexcept { FXAdESProcessor = v; }
  TElXMLKeyInfoHMACData* GetMACKeyData() const noexcept { return FMACKeyData; }
  void SetMACKeyData(TElXMLKeyInfoHMACData* v) noexcept { FMACKeyData = v; }
  // Bit n for TElXMLSignatureType n.
  uint32_t GetSignatureTypes() const noexcept { return FSignatureTypes; }
  bool GetKeyNotFound() const noexcept { return FKeyNotFound; }
  // The verdict of the last ValidateSignature since Load: -1 none ran yet,
  // 0 failed, 1 held.
  int32_t GetSignatureVerdict() const noexcept { return FSignatureVerdict; }
  // Whether a reference check since Load failed.
  bool GetReferenceFailed() const noexcept { return FReferenceFailed; }
  // Why the last reference checked failed (a digest that differs, a
  // target not found, or the error that stopped its transforms, such as a
  // work bound); empty after one that held.
  const std::string& GetReferenceFailure() const noexcept { return FReferenceFailure; }
  // Whether the qualifying properties the signature's model holds after
  // Load are the ones a reference covers (true when it holds none):
  // Load binds the model to the SignedProperties element a reference
  // names, wherever in the signature's Objects it is; false when no
  // reference names the one in use and none can take its place.
  bool GetQualifyingPropertiesSigned() const noexcept { return FQualifyingPropertiesSigned; }
  // Why Load left the QualifyingProperties the signature carried out of
  // its model (they hold no SignedProperties and a reference covers none):
  // the signature is then no XAdES signature. Empty when none were.
  const std::string& GetQualifyingPropertiesIgnored() const noexcept { return FQualifyingPropertiesIgnored; }
  // Whether the properties left out held SignedProperties that no
  // reference covers, in the model's QualifyingProperties or another of
  // the signature's Objects: what is signed is an XML signature, but the
  // signature holds signed properties that are not signed.
  bool GetSignedPropertiesUncovered() const noexcept { return FSignedPropertiesUncovered; }
  // Every part Load left out of the signature's model, in one list: the
  // QualifyingProperties left out (the reason above, and each other
  // QualifyingProperties an Object of the signature holds beside the ones
  // the model read), then what the qualifying properties in use left out.
  // Every front end names what it leaves out from this list.
  const std::vector<TElXMLLeftOutPart>& GetLeftOut() const noexcept { return FLeftOut; }
  // Whether keys the document carries (its certificates, key values and
  // PGP keys) are tried. Off, only KeyData, MACKeyData and the storage
  // given to ValidateSignature can verify: a caller that trusts only its
  // own keys turns it off. On by default.
  bool GetAcceptEmbeddedKeys() const noexcept { return FAcceptEmbeddedKeys; }
  void SetAcceptEmbeddedKeys(bool v) noexcept { FAcceptEmbeddedKeys = v; }
  const std::string& GetIDAttributeName() const noexcept { return FIDAttributeName; }
  void SetIDAttributeName(const std::string& v) { FIDAttributeName = v; }
  // Node visits that the XPath evaluations of all references together may
  // make from one Load on (TElXPath::SetWork): a signature with many
  // references costs no more than one with a single reference. 0, the
  // default, follows the size of the largest document they run over.
  uint64_t GetXPathMaxWork() const noexcept { return FXPathMaxWork; }
  void SetXPathMaxWork(uint64_t v) noexcept {
    FXPathMaxWork = v;
    FXPathWork.Begin(v);
  }

private:
  void Reset();
  TElXMLDOMElement* FindSignatureElement(TElXMLDOMNode* node);
  TElXMLDOMElement* FindById(TElXMLDOMElement* root, const std::string& id) const;
  bool CheckValueWithKey();
  bool FindKeyAndValidate(TElCustomCertStorage* certificates);
  bool CheckReference(TElXMLReference* reference);
  bool CheckWithCertificate(TElX509Certificate* certificate);
  bool BindSignedQualifyingProperties(TElXMLSignature& signature);
  // Fills FLeftOut once the properties in use are bound; modelled is the
  // QualifyingProperties element the model read before the binding.
  void CollectLeftOut(TElXMLSignature& signature, const TElXMLDOMElement* modelled);
  TElXMLKeyInfoData* KeyInfoItemOf(const TElX509Certificate* certificate);

  TElXAdESVerifier* FXAdESProcessor = nullptr;
  TElXMLKeyInfoHMACData* FMACKeyData = nullptr;
  uint32_t FSignatureTypes = 0;
  bool FKeyNotFound = false;
  int32_t FSignatureVerdict = -1;
  bool FReferenceFailed = false;
  std::string FReferenceFailure;
  bool FQualifyingPropertiesSigned = true;
  std::string FQualifyingPropertiesIgnored;
  bool FSignedPropertiesUncovered = false;
  std::vector<TElXMLLeftOutPart> FLeftOut;
  bool FAcceptEmbeddedKeys = true;
  std::string FIDAttributeName;
  uint64_t FXPathMaxWork = 0;
  TXPathWork FXPathWork;
};

}  // namespace ovik
