/*
 * Splits XML signing into two steps so that the private key operation can run elsewhere.
 * InitiateAsyncSign places the signature in the document and returns a state that carries the
 * digest of the canonical SignedInfo as a request. AnswerAsyncRequest adds a response made by the
 * remote signer, and CompleteAsyncSign writes that result into the document. The last step finds
 * its signature by recomputing digests from the document, not from anything remembered in the
 * signer.
 */
#include "asn1/oid_tables.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

[[noreturn]] void BadState() { throw EElXMLSecurityError(SXMLBadAsyncStateCode, "Bad asynchronous operation state"); }

// Walks depth first, so the list is in document order. It goes on below a Signature, so a nested
// one such as a countersignature is listed after the one around it. The start node itself is not
// tested.
void CollectSignatures(TElXMLDOMNode* node, std::vector<TElXMLDOMElement*>& out) {
  for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    if (c->GetLocalName() == "Signature" && c->GetNamespaceURI() == SXMLDSigNamespace)
      out.push_back(static_cast<TElXMLDOMElement*>(c));
    CollectSignatures(c, out);
  }
}

// True only when SignatureValue exists and holds nothing but blanks. A Signature without that
// element gives false and so is not taken as pending.
bool HasEmptyValue(TElXMLDOMElement* signature) {
  TElXMLDOMElement* sv = FindDSigChildElement(signature, "SignatureValue");
  return sv && GetElementTextLenient(sv).find_first_not_of(" \t\r\n") == std::string::npos;
}

// The answer to the state's digest-signing request; nil when none.
const TElDCOperationResponseMessage* FindResponse(const TElDCAsyncState& state,
                                                  const TElDCOperationRequestMessage*& request) {
  if (!TElDCDefaultRequestFactory().IsValidState(state) || !state.IsSubtype(SB_DC_SUBTYPE_PKCS1)) return nullptr;
  for (int32_t i = 0; i < state.GetMessageCount(); i++) {
    const TElDCMessage* m = state.GetMessage(i);
    if (m->GetKind() != dmkOperationResponse) continue;
    auto* r = static_cast<const TElDCOperationResponseMessage*>(m);
    if (r->GetOperation() != SB_DC_OPERATION_PKCS1_SIGN) continue;
    // A response for which no request is found is passed over; the first that has one wins. On
    // success request is non-null too, so the caller need test only the returned pointer.
    request = state.GetOriginalRequest(*r);
    if (request) return r;
  }
  return nullptr;
}

}  // namespace

void AnswerAsyncRequest(TElDCAsyncState& state, const TElXMLRemoteSigner& signer) {
  // Collected before answering, because the loop below appends responses to the same message list.
  std::vector<const TElDCOperationRequestMessage*> requests;
  for (int32_t i = 0; i < state.GetMessageCount(); i++)
    if (state.GetMessage(i)->GetKind() == dmkOperationRequest)
      requests.push_back(static_cast<const TElDCOperationRequestMessage*>(state.GetMessage(i)));
  for (const TElDCOperationRequestMessage* q : requests) {
    if (q->GetOperation() != SB_DC_OPERATION_PKCS1_SIGN) continue;
    auto response = std::make_unique<TElDCOperationResponseMessage>();
    response->SetID(DCNewOperationID());
    response->SetRequestID(q->GetID());
    response->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
    // The signer sees the whole request, not just the digest. If it throws, responses added for
    // earlier requests stay in the state.
    response->SetResult(signer(*q));
    state.AddMessage(std::move(response));
  }
}

// First step. The node is passed by reference because placing the signature can change it: on
// success the caller gets the changed one, after a failed placement the old one.
std::unique_ptr<TElDCAsyncState> TElXMLSigner::InitiateAsyncSign(const TElDCParameters* pars, TElXMLDOMNode*& node,
                                                                ByteSpan additionalData) {
  if (!FSignature) GenerateSignatureAsync();
  bool rsa = IsRSASignatureMethod(FSignatureMethod), pss = IsRSAPSSSignatureMethod(FSignatureMethod);
  bool dsa = IsDSASignatureMethod(FSignatureMethod), ecdsa = IsECDSASignatureMethod(FSignatureMethod);
  // A MAC has no public key algorithm to name in the request, so it is refused here, before the
  // signature is placed.
  if (FSignatureMethodType == xmtMAC || !(rsa || pss || dsa || ecdsa))
    throw EElXMLSecurityError(SXMLSignatureMethodNotSupportedCode,
                              "Signature method not supported for this type of the certificate.");
  std::unique_ptr<TElXMLFormatter> f = MakeFormatter();
  TElXMLDOMNode* original = node;
  try {
    TElXMLDOMElement* el = PlaceSignature(node, f.get());
    // Done after placement because inclusive canonicalization takes in namespaces declared on
    // ancestors: SignedInfo must already stand where a verifier will later read it.
    CanonicalizeSignedInfo(FindDSigChildElement(el, "SignedInfo"), "TElXMLSigner", "InitiateAsyncSign");
  } catch (...) {
    node = original;
    UndoPlacement();
    throw;
  }
  FinishPlacement();
  TElXMLDigestMethod dm = SigningDigestMethod();
  // Only SignedInfo is hashed here; the signed content is covered through the reference digests
  // inside it. CompleteAsyncSign compares this value to tell pending signatures apart.
  ByteArray digest = CalculateDigestEx(FCanonicalSignedInfo.data(), int64_t(FCanonicalSignedInfo.size()), dm,
                                       GetCryptoProviderManager(), nullptr);
  TElDCX509SignParameters p;
  if (rsa || pss) {
    p.PKAlgorithm = SB_ALGORITHM_PK_RSA;
    p.UsePSS = pss;
    // Parameters stated on the signature method win over those of the key. With neither at hand
    // the defaults of p stay.
    if (pss) {
      p.PSSParamsPresent = true;
      if (auto* params = dynamic_cast<TElXMLRSAPSSParameters*>(FSignatureMethodParameters)) {
        p.SaltSize = params->GetSaltLength();
        p.TrailerField = params->GetTrailerField();
        p.MGFAlgorithm = params->GetMGF();
      } else if (auto* key = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial)) {
        p.SaltSize = key->GetSaltSize();
        p.TrailerField = key->GetTrailerField();
        p.MGFAlgorithm = key->GetMGFAlgorithm();
      }
    }
  } else {
    p.PKAlgorithm = dsa ? SB_ALGORITHM_PK_DSA : SB_ALGORITHM_PK_ECDSA;
  }
  auto state = TElDCDefaultRequestFactory().CreatePKCS1SignRequest("MainOperation", digest, DigestMethodToHashAlgorithm(dm),
                                                                   p, FIncludeKey, additionalData, pars);
  return state;
}

// Second step. The matching signature is found and checked with a separate TElXMLVerifier, and
// only then is this signer reset and loaded from it, so a state that does not fit is refused
// before the signer's own model is dropped.
void TElXMLSigner::CompleteAsyncSign(TElXMLDOMDocument* document, const TElDCAsyncState& state) {
  const TElDCOperationRequestMessage* request = nullptr;
  const TElDCOperationResponseMessage* response = FindResponse(state, request);
  if (!response) BadState();
  int32_t hashAlgorithm = GetHashAlgorithmByOID(request->GetHashAlgorithm());
  if (!document) throw EElXMLSecurityError(SXMLNoDocumentCode, "No XML document available.");
  std::vector<TElXMLDOMElement*> candidates;
  CollectSignatures(document, candidates);
  TElXMLDOMElement* pending = nullptr;
  bool anyPending = false;
  ByteArray value = response->GetResult();
  for (TElXMLDOMElement* c : candidates) {
    // Signatures that already have a value are left alone, so completing a document's single
    // signature twice ends in the not-found error below.
    if (!HasEmptyValue(c)) continue;
    anyPending = true;
    // Only the signature whose SignedInfo the state's digest was made
    // over: a state never completes another or an edited document.
    TElXMLVerifier v;
    v.SetCryptoProviderManager(GetCryptoProviderManager());
    ByteArray digest;
    try {
      v.Load(c);
      digest = CalculateDigestEx(v.GetCanonicalSignedInfo().data(), int64_t(v.GetCanonicalSignedInfo().size()),
                                 HashAlgorithmToDigestMethod(hashAlgorithm), GetCryptoProviderManager(), nullptr);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // An unreadable candidate may be a signature of other origin, so it is skipped instead of
      // ending the search.
      continue;
    }
    if (digest != request->GetSource()) continue;
    // The content must still be what the references digested: a document
    // edited since the first step is not signed.
    TElXMLReferenceList* refs = v.GetReferences();
    for (int32_t i = 0; i < refs->GetCount(); i++)
      if (refs->GetReference(i)->GetDataNode() && !v.ValidateReference(refs->GetReference(i))) BadState();
    // A DER value of a DSA or ECDSA token becomes r || s; then the value
    // must fit the key the signature names, when one is known.
    v.SetKeyData(GetKeyData());
    v.SelectKey(false, nullptr);
    TElXMLSignatureMethod method = v.GetSignatureMethod();
    if (IsDSASignatureMethod(method) || IsECDSASignatureMethod(method)) {
      int32_t bits = 0;
      if (auto* ec = dynamic_cast<TElECKeyMaterial*>(v.GetKeyMaterial())) bits = ec->GetFieldBits();
      if (auto* d = dynamic_cast<TElDSAKeyMaterial*>(v.GetKeyMaterial())) bits = d->GetQBits();
      // No key, or one of another kind: the size comes from the remote signing parameters. It
      // fixes the width of r and s; at 256 bits each takes 32 bytes and the value 64.
      if (bits <= 0)
        bits = IsDSASignatureMethod(method) ? GetRemoteSigningParams()->DSAQBits : GetRemoteSigningParams()->ECDSAFieldBits;
      // A separate buffer, so that a value which is not DER stays as it came.
      ByteArray rs;
      if (DERSignatureToRS(value, bits, rs, "Internal error")) value = rs;
    }
    v.GetSignature()->GetSignatureValue()->SetValue(value);
    // A failed check is tolerated only if no key was found to check with.
    if (!v.ValidateSignatureValue() && !v.GetKeyNotFound()) BadState();
    pending = c;
    break;
  }
  if (!pending) {
    // Pending signatures without a digest match mean that the state belongs to other content;
    // having none pending gets its own error.
    if (anyPending) BadState();
    throw EElXMLSecurityError(SXMLPreSignedNotFoundCode, "Pre-signed Signature element not found");
  }
  // The document may be the one the first step made here for a detached
  // signature: it outlives the model.
  std::unique_ptr<TElXMLDOMDocument> own = std::move(FOwnDocument);
  Reset();
  FOwnDocument = std::move(own);
  TElXMLSignature* sig = GetSignature();
  // The model is rebuilt from the document. The value set during the check belongs to the
  // verifier's model, so it is set again here.
  sig->LoadFromXML(pending);
  sig->GetSignatureValue()->SetValue(value);
  std::unique_ptr<TElXMLFormatter> f = MakeFormatter();
  WriteSignatureValue(f.get());
  // KeyInfo lies outside SignedInfo, so adding it does not change the bytes just signed. One that
  // already has content is kept.
  if (FIncludeKey && GetKeyData() && (!sig->HasKeyInfo() || sig->GetKeyInfo()->IsEmpty())) {
    TElXMLKeyInfo* ki = sig->GetKeyInfo();
    TElXMLDOMElement* oldKeyInfo = ki->GetElement();
    ki->SetKeyData(GetKeyData());
    if (!ki->IsEmpty()) {
      TElXMLCustomFormatter::DoEnterElement(f.get(), nullptr);
      TElXMLCustomFormatter::DoEnterElement(f.get(), pending);
      TElXMLDOMElement* kiElement = ki->SaveToXMLEx(document, f.get());
      TElXMLCustomFormatter::DoReset(f.get());
      if (oldKeyInfo && oldKeyInfo->GetParentNode() == pending) {
        pending->ReplaceChild(kiElement, oldKeyInfo);
      } else {
        // The schema wants KeyInfo after SignatureValue and before any Object, so it goes in front
        // of the next element, past whitespace nodes.
        TElXMLDOMNode* next = sig->GetSignatureValue()->GetElement()->GetNextSibling();
        while (next && next->GetNodeType() != ELEMENT_NODE) next = next->GetNextSibling();
        if (next)
          pending->InsertBefore(kiElement, next);
        else
          pending->AppendChild(kiElement);
      }
    }
  }
  // Comes last, when value and KeyInfo are already in the tree. The processor is pointed at the
  // properties just read from the document, in place of any it held.
  if (FXAdESProcessor) {
    TElXMLQualifyingProperties* qp = sig->GetQualifyingProperties();
    if (qp) {
      FXAdESProcessor->SetQualifyingProperties(qp);
      FXAdESProcessor->SetXAdESVersion(qp->GetXAdESVersion());
    }
    TElXMLDOMElement* docElement = document->GetDocumentElement();
    TElXMLReferenceList* refs = sig->GetSignedInfo()->GetReferences();
    for (int32_t i = 0; i < refs->GetCount(); i++) {
      TElXMLReference* r = refs->GetReference(i);
      HookReference(*r);
      // References without content are linked to the document again: an empty but present URI
      // means the root element, "#abc" the element with that ID. Other URIs stay unlinked.
      if (r->HasContent()) continue;
      std::string id;
      if (r->GetURI().empty() && r->GetURIPresent())
        r->SetDataNode(docElement);
      else if (ParseIDReferenceURI(r->GetURI(), id) && !id.empty())
        r->SetDataNode(FindElementByID(docElement, id));
    }
    CompleteXAdES(f.get());
  }
}

}  // namespace ovik
