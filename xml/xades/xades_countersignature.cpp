// Counter-signing: a new CounterSignature in the unsigned signature
// properties receives an enveloped XML signature made by another signer,
// whose references to this signature's parts resolve inside it.
#include "pki/dc/dc_async_state.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "xml/dsig/xml_signer.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_properties.h"

namespace ovik {

namespace {

// A non-empty canonicalization method in the signed info is taken as the sign that the signature
// structure has already been generated.
bool IsGenerated(TElXMLSigner& signer) {
  TElXMLSignedInfo* si = signer.GetSignature()->GetSignedInfo();
  return si && !si->GetCanonicalizationMethod().empty();
}

}  // namespace

// Fills in the signer's open reference digests, inserts the CounterSignature element and has the
// signer save its signature into it. The result is null after a synchronous call; an asynchronous
// one returns the state from InitiateAsyncSign.
std::unique_ptr<TElDCAsyncState> TElXAdESProcessor::InternalAddCounterSignature(TElXMLSigProcessor* Signer,
                                                                                TElXMLCustomFormatter* Formatter,
                                                                                bool Async,
                                                                                const TElDCParameters* AsyncParams) {
  auto* signer = dynamic_cast<TElXMLSigner*>(Signer);
  if (!signer) RaiseXAdESError(SXAdESSignerProcessorExpectedCode, "Signer processor expected");
  // XAdES_X_L itself still passes; XAdES_A, which ranks above it, is refused.
  if (IsXAdESFormHigher(FXAdESForm, XAdES_X_L))
    RaiseXAdESError(SXAdESLowerFormCode,
                    "Failed to add unsigned signature property from a lower XAdES form to existent signature with a "
                    "higher XAdES form.");
  EnsureUnsignedSignatureProperties(Formatter);
  if (signer->GetXAdESProcessor() && dynamic_cast<TElXAdESProcessor*>(signer->GetXAdESProcessor()) == this)
    RaiseXAdESError(SXAdESInvalidSignerProcessorCode, "Invalid signer processor argument");

  // The parent of the SignatureValue element is the subtree in which the references are looked up;
  // without it the loop does nothing.
  TElXMLDOMNode* scope = FSignatureValueElement ? FSignatureValueElement->GetParentNode() : nullptr;
  TElXMLReferenceList* references = signer->GetReferences();
  for (int32_t i = 0; references && scope && scope->GetNodeType() == ELEMENT_NODE && i < references->GetCount();
       ++i) {
    TElXMLReference* ref = references->GetReference(i);
    std::string id;
    // A reference that already has content or a digest was prepared by the caller and is left
    // alone.
    if (ref->HasContent() || !ref->GetDigestValue().empty()) continue;
    if (!ParseIDReferenceURI(ref->GetURI(), id) || id.empty()) continue;
    TElXMLDOMElement* target = FindElementByID(static_cast<TElXMLDOMElement*>(scope), id);
    if (!target) continue;
    // The digest is calculated over the data node, so the node has to be set first.
    ref->SetDataNode(target);
    ref->CalculateDigestValue(FCryptoProviderManager);
  }

  auto counter = std::make_unique<TElXMLCounterSignature>(FXAdESVersion);
  static const std::vector<std::string> kSkip{"CounterSignature", "SignaturePolicyStore", "TimeStampValidationData"};
  if (TElXMLDOMElement* before = InsertionPoint(kSkip))
    InsertUnsignedProperty(counter.get(), before, Formatter);
  else
    AppendUnsignedProperty(counter.get(), Formatter);
  TElXMLDOMElement* element = counter->GetElement();

  std::unique_ptr<TElDCAsyncState> state;
  try {
    signer->SetSignatureType(xstEnveloped);
    // Generating is skipped when the caller has already done it, which keeps the caller's prepared
    // structure.
    if (!IsGenerated(*signer)) {
      if (Async) signer->GenerateSignatureAsync();
      else signer->GenerateSignature();
    }
    TElXMLDOMNode* node = element;
    if (Async) state = signer->InitiateAsyncSign(AsyncParams, node);
    else signer->Save(node);
  } catch (...) {
    // A failed signing must not leave an unsigned CounterSignature in the document, so the element
    // is taken out before the exception goes on.
    if (TElXMLDOMNode* parent = element ? element->GetParentNode() : nullptr) parent->RemoveChild(element);
    throw;
  }
  counter.reset();
  // The form and version are worked out again only after signing has gone through, since the
  // unsigned properties have changed.
  UpdateFormAndVersion();
  return state;
}

}  // namespace ovik
