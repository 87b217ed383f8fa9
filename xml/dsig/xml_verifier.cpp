/*
 * Loads an XML signature, works out which parts of it count as signed, and checks its value and
 * the digests of its references. Load comes first: it clears old state, canonicalises SignedInfo,
 * maps the algorithms, ties references to their target nodes and then settles which qualifying
 * properties are used. ValidateSignature checks the value over the canonical SignedInfo and looks
 * for a key, while ValidateReference recomputes digests; neither calls the other, so a full answer
 * needs both. The key search shares FKeyMaterial, FSelectedCertificate and FSelectedKeyData, which
 * describe the key that was chosen.
 */
#include "xml/dsig/xml_verifier.h"

#include <algorithm>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/dsa/dsa.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/exceptions.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

const char* const kEBICSPrefixText = "urn:org:ebics:";

// One namespace is compared whole and the others by their common start, so urn:org:ebics:H004,
// urn:org:ebics:H005 and any further version written the same way are accepted.
bool IsEBICSNamespace(const std::string& ns) { return ns == SXMLEBICSH3Namespace || ns.starts_with(kEBICSPrefixText); }

// A node counts as being under itself, and a null node is under nothing.
bool IsUnder(const TElXMLDOMNode* node, const TElXMLDOMNode* ancestor) {
  for (; node; node = node->GetParentNode())
    if (node == ancestor) return true;
  return false;
}

// The Type has to equal one of the three XAdES version URIs exactly; an empty or unknown Type
// gives false.
bool IsSignedPropertiesType(const std::string& type) {
  return type == GetSignedPropertiesTypeURI(XAdES_v1_1_1) || type == GetSignedPropertiesTypeURI(XAdES_v1_2_2) ||
         type == GetSignedPropertiesTypeURI(XAdES_v1_3_2);
}

// Types whose target lives inside the signature and says nothing of what
// kind of signature it is.
bool IsSignaturePartType(const std::string& type) {
  const std::string ds = SXMLDSigNamespace;
  return type == ds + "Manifest" || type == ds + "SignatureProperties" ||
         type == "http://www.w3.org/2000/02/xmldsig#SignatureProperty" || IsSignedPropertiesType(type);
}

// r || s of a DSA or ECDSA value as the DER SEQUENCE the crypto checks;
// any other length is handed on as DER.
ByteArray RSValueToDER(const ByteArray& value, int32_t bits) {
  // Rounds up to whole bytes, so a 521-bit field gives (521 + 7) / 8 = 66 bytes for each half and
  // only a 132-byte value is split; a 160-bit q gives 20 and 40.
  size_t n = size_t(bits + 7) / 8;
  if (bits <= 0 || value.size() != 2 * n) return value;
  int32_t size = 0;
  // The call without a buffer only asks for the size. The second call writes the bytes and reports
  // how many it used, which is why the array is trimmed afterwards.
  EncodeSignature(value.data(), int32_t(n), value.data() + n, int32_t(n), nullptr, size);
  ByteArray der(size_t(size), 0);
  if (!EncodeSignature(value.data(), int32_t(n), value.data() + n, int32_t(n), der.data(), size)) return value;
  der.resize(size_t(size));
  return der;
}

// Turns the outcome of a check into yes or no: a result of 0 is the only match, and an ordinary
// exception counts as a mismatch, so a key search can go on to its next candidate.
bool RunVerify(TElPublicKeyCrypto& crypto, const ByteArray& digest, const ByteArray& value) {
  try {
    return crypto.VerifyDetached(digest.data(), int32_t(digest.size()), value.data(), int32_t(value.size())) == 0;
  } catch (const std::exception& e) {
    // Fatal exceptions are no statement about the signature, so they must not be turned into a
    // false verdict.
    if (IsFatalException(e)) throw;
    // A value that does not even open under the key is a wrong value.
    return false;
  }
}

}  // namespace

TElXMLVerifier::TElXMLVerifier(TComponent* owner) : TElXMLSigProcessor(owner) { FXPathWork.Begin(0); }

TElXMLVerifier::~TElXMLVerifier() = default;

// Brings the object back to its state before any Load. The order follows ownership: references may
// belong to the signature model, and key material may belong to the selected certificate, so both
// are let go before their owners are destroyed.
void TElXMLVerifier::Reset() {
  ReleaseReferences();
  SetKeyName("");
  FCanonicalSignedInfo.clear();
  FSignature.reset();
  ClearSignatureMethodParameters();
  ReleaseKeyMaterial();
  FSelectedCertificate.reset();
  FSelectedKeyData = nullptr;
  FSignatureTypes = 0;
  FKeyNotFound = false;
  // Minus one means no verdict yet; ValidateSignature stores 1 or 0.
  FSignatureVerdict = -1;
  FReferenceFailed = false;
  // Starts true because a signature without qualifying properties has none that could be unsigned.
  FQualifyingPropertiesSigned = true;
  FQualifyingPropertiesIgnored.clear();
  FSignedPropertiesUncovered = false;
  FLeftOut.clear();
  // Load begins with this reset, so a custom Id attribute name has to be set after Load.
  // CheckReference then uses it when it looks up targets for references that still have no
  // content.
  FIDAttributeName.clear();
}

// Tries the most specific answer first: the node itself, then a ds:Signature found from the start
// element, and only then an EBICS AuthSignature. A document that holds both kinds therefore yields
// the ds:Signature. Null means that nothing was found, and Load turns that into an exception.
TElXMLDOMElement* TElXMLVerifier::FindSignatureElement(TElXMLDOMNode* node) {
  if (IsDSigElement(node, "Signature")) return static_cast<TElXMLDOMElement*>(node);
  // A document is searched from its root element; a node that is neither element nor document,
  // such as text, gives null.
  TElXMLDOMElement* start = node->GetNodeType() == ELEMENT_NODE ? static_cast<TElXMLDOMElement*>(node)
                            : node->GetNodeType() == DOCUMENT_NODE
                                ? static_cast<TElXMLDOMDocument*>(node)->GetDocumentElement()
                                : nullptr;
  if (!start) return nullptr;
  if (TElXMLDOMElement* e = FindElementByNameNS(start, "Signature", SXMLDSigNamespace)) return e;
  if (start->GetLocalName() == "AuthSignature" && IsEBICSNamespace(start->GetNamespaceURI())) return start;
  for (const char* ns : {SXMLEBICSH3Namespace, "urn:org:ebics:H004", "urn:org:ebics:H005"})
    if (TElXMLDOMElement* e = FindElementByNameNS(start, "AuthSignature", ns)) return e;
  // Covers EBICS versions that the list above does not name: with a root in the EBICS family, the
  // local name alone is enough. The node type is checked before the cast because the lookup
  // returns a plain node.
  if (start->GetNamespaceURI().starts_with(kEBICSPrefixText))
    if (TElXMLDOMNode* e = start->FindChildNode("AuthSignature", true); e && e->GetNodeType() == ELEMENT_NODE)
      return static_cast<TElXMLDOMElement*>(e);
  return nullptr;
}

TElXMLDOMElement* TElXMLVerifier::FindById(TElXMLDOMElement* root, const std::string& id) const {
  // Searched over the whole document: an Id that two elements carry
  // resolves to nothing, wherever the copies sit.
  return FIDAttributeName.empty() ? FindElementByID(root, id)
                                  : FindElementByAttribute(root, id, FIDAttributeName, "");
}

void TElXMLVerifier::Load(TElXMLDOMNode* node) {
  // Clearing comes before the argument checks, so a Load that throws does not leave the previous
  // signature's results behind.
  Reset();
  if (!node) throw EElXMLSecurityError(SXMLNoElementCode, SXMLNoElement);
  TElXMLDOMElement* sigElement = FindSignatureElement(node);
  if (!sigElement) throw EElXMLSecurityError(SXMLInvalidElementCode, SXMLInvalidElement);
  TElXMLSignature* sig = GetSignature();
  sig->LoadFromXML(sigElement);
  TElXMLSignedInfo* si = sig->GetSignedInfo();
  // The method and prefix list go into the fields before SignedInfo is canonicalised below, as
  // that call is not handed them.
  FCanonicalizationMethod = URIToCanonicalizationMethod(si->GetCanonicalizationMethod());
  FInclusiveNamespacesPrefixList = si->GetInclusiveNamespacesPrefixList();
  FSignatureCompliance = sig->GetSignatureCompliance();
  // Without a SignedInfo element the canonical bytes stay empty, and ValidateSignatureValue then
  // answers false.
  if (TElXMLDOMElement* sie = FindDSigChildElement(sigElement, "SignedInfo"))
    CanonicalizeSignedInfo(sie, "TElXMLVerifier", "Load");
  TElXMLSignatureMethodType* sm = si->GetSignatureMethod();
  if (!URIToSigningMethod(sm->GetAlgorithm(), FSignatureMethodType, FSignatureMethod, FMACMethod))
    throw EElXMLSecurityError(SXMLUnsupportedSignatureAlgorithmCode, "Unsupported signature algorithm.");
  // The parameters are cloned because this object owns what it stores, while the originals stay
  // with the signature model.
  if (sm->GetAlgorithmParameters()) SetOwnedSignatureMethodParameters(sm->GetAlgorithmParameters()->Clone());
  SetKeyName(sig->GetKeyInfo()->GetKeyName());
  // The list is borrowed from the signature model, hence FOwnsReferences is false and the
  // references must not outlive FSignature.
  FReferences = si->GetReferences();
  FOwnsReferences = false;
  // The count is begun once per Load and handed to every reference's chain, so XPath work done
  // while binding properties and while checking digests adds up against one limit instead of
  // starting afresh for each reference.
  FXPathWork.Begin(FXPathMaxWork);

  TElXMLDOMDocument* doc = sigElement->GetOwnerDocument();
  TElXMLDOMElement* docElement = doc ? doc->GetDocumentElement() : nullptr;
  bool counted = false;
  for (int32_t i = 0; i < FReferences->GetCount(); i++) {
    TElXMLReference* r = FReferences->GetReference(i);
    HookReference(*r);
    r->GetTransformChain()->SetXPathWork(&FXPathWork);
    std::string id;
    // An empty URI names the whole document, but an absent one names nothing. The latter gets no
    // data node here and is left for OnResolveReference to supply.
    if (r->GetURI().empty() && r->GetURIPresent()) {
      // The whole document: nodes beside the root element are signed too.
      r->SetDataNode(doc);
      counted = true;
      FSignatureTypes |= 1u << xstEnveloped;
    } else if (ParseIDReferenceURI(r->GetURI(), id) && !id.empty()) {
      TElXMLDOMNode* target = r->GetURI() == "#xpointer(/)" ? static_cast<TElXMLDOMNode*>(doc)
                                                              : FindById(docElement, id);
      r->SetDataNode(target);
      // Parts such as a Manifest or SignedProperties sit inside the signature for its own use.
      // Counting them would make nearly any XAdES signature look enveloping.
      if (target && !IsSignaturePartType(r->GetType())) {
        counted = true;
        // A reference "#a" to an Object inside the signature sets the enveloping bit, and "#b" to
        // an element outside it sets the enveloped bit. A signature with both references carries
        // both bits.
        FSignatureTypes |= IsUnder(target, sigElement) ? 1u << xstEnveloping : 1u << xstEnveloped;
      }
    }
  }
  // With the signature as root and no reference reaching content in the document, the signed data
  // must lie elsewhere. If the signature is not the root, the types stay 0.
  if (!counted && sigElement == docElement) FSignatureTypes = 1u << xstDetached;
  // Remembered before the next call, which may drop these properties from the model.
  // CollectLeftOut would otherwise report the same element again as a second QualifyingProperties.
  const TElXMLDOMElement* modelled =
      sig->HasQualifyingProperties() ? sig->GetQualifyingProperties()->GetElement() : nullptr;
  FQualifyingPropertiesSigned = BindSignedQualifyingProperties(*sig);
  CollectLeftOut(*sig, modelled);
  // The XAdES processor is attached last, when the references are bound and the choice of
  // properties is settled.
  if (FXAdESProcessor) FXAdESProcessor->AttachToVerifier(this);
}

// Decides which qualifying properties the signature may use, and changes the model to match. True
// means that the properties are signed, that there are none, or that they were left out as
// qualifying nothing. False means that a reference was meant for signed properties but the model
// cannot use what it covers. Load must have set the data nodes first.
bool TElXMLVerifier::BindSignedQualifyingProperties(TElXMLSignature& signature) {
  if (!signature.HasQualifyingProperties()) return true;
  // Null when the QualifyingProperties holds no SignedProperties; no covered node equals null, so
  // the early returns below cannot fire by accident.
  TElXMLDOMElement* inUse = signature.GetQualifyingProperties()->GetSignedPropertiesElement();
  // Only what a reference's output holds whole is signed, whatever its Type
  // says, and wherever it sits: a reference that names a SignedProperties
  // and only canonicalises it is read as it stands; any other reference
  // whose target holds one runs its transforms to see what is left of it,
  // and only while no reference covers the properties in use.
  auto onlyCanonicalises = [](const TElXMLTransformChain& chain) {
    // An empty chain passes, since it removes nothing. Enveloped-signature followed by
    // canonicalisation fails and puts the reference among those whose transforms have to be run.
    for (int32_t i = 0; i < chain.GetCount(); i++)
      if (!dynamic_cast<TElXMLC14NTransform*>(chain.GetTransform(i))) return false;
    return true;
  };
  auto isSignedProperties = [](const TElXMLDOMNode* n) {
    return n->GetNodeType() == ELEMENT_NODE && n->GetLocalName() == "SignedProperties" &&
           IsXAdESNamespace(n->GetNamespaceURI());
  };
  std::vector<const TElXMLDOMNode*> held;
  std::vector<TElXMLReference*> others;
  for (int32_t i = 0; i < FReferences->GetCount(); i++) {
    TElXMLReference* r = FReferences->GetReference(i);
    TElXMLDOMNode* n = r->GetDataNode();
    // A reference without a target in this document cannot cover any of its elements.
    if (!n) continue;
    if (isSignedProperties(n) && onlyCanonicalises(*r->GetTransformChain())) {
      // The usual case ends here, before any transform chain is run.
      if (n == inUse) return true;
      held.push_back(n);
    } else {
      others.push_back(r);
    }
  }
  std::vector<std::pair<TElXMLReference*, std::vector<const TElXMLDOMNode*>>> toRun;
  for (TElXMLReference* r : others) {
    // The SignedProperties the target holds, at any depth.
    TElXMLDOMNode* n = r->GetDataNode();
    std::vector<const TElXMLDOMNode*> under;
    // Walks the subtree in document order without recursion, so deep nesting costs no stack.
    for (TElXMLDOMNode* c = n; c;) {
      if (isSignedProperties(c)) under.push_back(c);
      TElXMLDOMNode* next = c->GetFirstChild();
      // From a node without children the walk goes to the next sibling, climbing until one exists.
      // Stopping at n keeps it inside the target: for n with children a and b, leaving b climbs
      // back to n, next stays null and the loop ends.
      while (!next && c != n) {
        next = c->GetNextSibling();
        if (!next) c = c->GetParentNode();
      }
      c = next;
    }
    // References whose target holds no SignedProperties are dropped, which saves running their
    // chains for nothing.
    if (!under.empty()) toRun.emplace_back(r, std::move(under));
  }
  for (auto& [r, under] : toRun) {
    try {
      // HeldWhole gets the candidates found in the target and returns those still complete after
      // the transforms, so a SignedProperties that a filter cut into does not count as covered.
      for (const TElXMLDOMNode* c : r->GetTransformChain()->HeldWhole(r->GetDataNode(), under)) {
        if (c == inUse) return true;
        held.push_back(c);
      }
    } catch (const std::exception& e) {
      // A chain that fails covers nothing; its reference fails when checked.
      if (IsFatalException(e)) throw;
    }
  }
  // Two references may cover the same element. Without removing duplicates, held would have two
  // entries for one SignedProperties and the final test for exactly one would fail. The sort
  // serves only to bring equal pointers together.
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  // A reference meant for signed properties that covers none leaves the
  // properties in use unsigned (that reference fails when checked).
  if (held.empty() && inUse)
    for (int32_t i = 0; i < FReferences->GetCount(); i++)
      if (IsSignedPropertiesType(FReferences->GetReference(i)->GetType())) return false;
  if (held.empty()) {
    // Without SignedProperties that a reference covers, the properties
    // qualify nothing: the signature is a plain XML signature whatever
    // SignedProperties or unsigned properties were added to it, and they
    // are left out. SignedProperties in any QualifyingProperties of its
    // Objects, the model's or another, are signed properties not signed.
    bool uncovered = inUse != nullptr;
    // Looks only at direct children, Signature to Object to QualifyingProperties to
    // SignedProperties, and stops at the first hit.
    if (TElXMLDOMElement* sigElement = signature.GetElement())
      for (TElXMLDOMNode* object = sigElement->GetFirstChild(); object && !uncovered; object = object->GetNextSibling()) {
        if (!IsDSigElement(object, "Object")) continue;
        for (TElXMLDOMNode* qp = object->GetFirstChild(); qp && !uncovered; qp = qp->GetNextSibling()) {
          if (qp->GetNodeType() != ELEMENT_NODE || qp->GetLocalName() != "QualifyingProperties" ||
              !IsXAdESNamespace(qp->GetNamespaceURI()))
            continue;
          for (TElXMLDOMNode* c = qp->GetFirstChild(); c && !uncovered; c = c->GetNextSibling())
            uncovered = isSignedProperties(c);
        }
      }
    signature.LeaveOutQualifyingProperties();
    // Separates signed properties that nobody signed from a QualifyingProperties that never had
    // any; the text set next carries the same distinction into the left-out list.
    FSignedPropertiesUncovered = uncovered;
    FQualifyingPropertiesIgnored = uncovered ? "SignedProperties that no reference covers"
                                             : "QualifyingProperties without SignedProperties";
    return true;
  }
  // The covered properties are used only where the model reads them: in a
  // QualifyingProperties that an Object of this signature holds. Covered
  // ones anywhere else, or more than one, leave the signature unsigned.
  return held.size() == 1 &&
         signature.UseQualifyingPropertiesOf(const_cast<TElXMLDOMElement*>(static_cast<const TElXMLDOMElement*>(held[0])));
}

// Lists what the signature contains but the verdict does not rest on, each part with its reason.
// It must run after BindSignedQualifyingProperties, which decides whether properties are kept and
// fills FQualifyingPropertiesIgnored.
void TElXMLVerifier::CollectLeftOut(TElXMLSignature& signature, const TElXMLDOMElement* modelled) {
  if (!FQualifyingPropertiesIgnored.empty())
    FLeftOut.push_back({TElXMLLeftOutPart::lokQualifyingProperties, FQualifyingPropertiesIgnored});
  // The model holds one QualifyingProperties: any other an Object holds is
  // read by nobody, whether the model's were kept or left out.
  const TElXMLDOMElement* read =
      signature.HasQualifyingProperties() ? signature.GetQualifyingProperties()->GetElement() : modelled;
  // Nor are properties kept elsewhere: a reference to them is not followed,
  // so they neither qualify the signature nor raise its form.
  if (TElXMLDOMElement* sigElement = signature.GetElement())
    for (TElXMLDOMNode* object = sigElement->GetFirstChild(); object; object = object->GetNextSibling()) {
      if (!IsDSigElement(object, "Object")) continue;
      for (TElXMLDOMNode* c = object->GetFirstChild(); c; c = c->GetNextSibling()) {
        // Skips the one element already accounted for, so only further XAdES children of an Object
        // are reported.
        if (c == read || c->GetNodeType() != ELEMENT_NODE || !IsXAdESNamespace(c->GetNamespaceURI())) continue;
        if (c->GetLocalName() == "QualifyingProperties")
          FLeftOut.push_back({TElXMLLeftOutPart::lokQualifyingProperties, "a second QualifyingProperties"});
        else if (c->GetLocalName() == "QualifyingPropertiesReference")
          FLeftOut.push_back({TElXMLLeftOutPart::lokQualifyingProperties,
                              "QualifyingPropertiesReference to " +
                                  static_cast<TElXMLDOMElement*>(c)->GetAttribute("URI") + " not followed"});
      }
    }
  // Single properties are listed only while a QualifyingProperties is in use; one left out as a
  // whole already has its own entry.
  if (signature.HasQualifyingProperties()) {
    for (const std::string& reason : signature.GetQualifyingProperties()->GetSignedLeftOut())
      FLeftOut.push_back({TElXMLLeftOutPart::lokSignedProperty, reason});
    for (const std::string& reason : signature.GetQualifyingProperties()->GetLeftOut())
      FLeftOut.push_back({TElXMLLeftOutPart::lokUnsignedProperty, reason});
  }
}

// Checks the signature value with the key in FKeyMaterial, taking the branch that the signature
// method asks for. The key's class must fit that branch: an RSA key offered for an ECDSA signature
// sets FKeyNotFound and returns false, so it is reported as a missing key and not as a wrong
// value. The caller makes sure that FSignature is present.
bool TElXMLVerifier::CheckValueWithKey() {
  TElPublicKeyMaterial* key = FKeyMaterial;
  const ByteArray& value = FSignature->GetSignatureValue()->GetValue();
  TElCustomCryptoProviderManager* manager = GetCryptoProviderManager();
  if (IsDSASignatureMethod(FSignatureMethod)) {
    auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key);
    if (!dsa) return FKeyNotFound = true, false;
    TElXMLDigestMethod dm = FSignatureMethod == xsmDSS ? xdmSHA1 : xdmSHA256;
    ByteArray digest = CalculateDigestEx(FCanonicalSignedInfo.data(), int64_t(FCanonicalSignedInfo.size()), dm,
                                         manager, nullptr);
    auto crypto = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA, manager, nullptr);
    crypto->SetKeyMaterial(dsa);
    // The digest is computed here, so the crypto must not hash its input again.
    crypto->SetInputIsHash(true);
    crypto->SetHashAlgorithm(DigestMethodToHashAlgorithm(dm));
    // Each half of a DSA value is as long as q, not as the much longer p, so the split uses the
    // bits of q.
    return RunVerify(*crypto, digest, RSValueToDER(value, dsa->GetQBits()));
  }
  if (IsECDSASignatureMethod(FSignatureMethod)) {
    auto* ec = dynamic_cast<TElECKeyMaterial*>(key);
    if (!ec) return FKeyNotFound = true, false;
    TElXMLDigestMethod dm = SignatureMethodToDigestMethod(FSignatureMethod);
    ByteArray digest = CalculateDigestEx(FCanonicalSignedInfo.data(), int64_t(FCanonicalSignedInfo.size()), dm,
                                         manager, nullptr);
    auto crypto = TElECDSAPublicKeyCrypto::CreateInManager(manager, nullptr);
    crypto->SetKeyMaterial(ec);
    crypto->SetInputIsHash(true);
    crypto->SetHashAlgorithm(DigestMethodToHashAlgorithm(dm));
    return RunVerify(*crypto, digest, RSValueToDER(value, ec->GetFieldBits()));
  }
  if (FSignatureMethod == xsmGOST1994 || FSignatureMethod == xsmGOST2001) {
    // No GOST key kind exists here: such a signature finds no key.
    return FKeyNotFound = true, false;
  }
  // Methods not handled above are treated as RSA, so a new signature method with another key kind
  // needs its own branch before this line.
  auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(key);
  if (!rsa) return FKeyNotFound = true, false;
  bool pss = IsRSAPSSSignatureMethod(FSignatureMethod);
  // For xsmRSA_PSS the hash is read from the key material, and for other methods it follows from
  // the method itself. The PSS settings must therefore be on the key before this runs, as
  // CheckWithCertificate does with SetRSAPSSOnKey.
  int32_t hashId = FSignatureMethod == xsmRSA_PSS ? rsa->GetHashAlgorithm()
                                                   : DigestMethodToHashAlgorithm(SignatureMethodToDigestMethod(FSignatureMethod));
  TElXMLDigestMethod dm = HashAlgorithmToDigestMethod(hashId);
  ByteArray digest =
      CalculateDigestEx(FCanonicalSignedInfo.data(), int64_t(FCanonicalSignedInfo.size()), dm, manager, nullptr);
  auto crypto = TElRSAPublicKeyCrypto::CreateInManager(manager, nullptr);
  crypto->SetKeyMaterial(rsa);
  crypto->SetInputIsHash(true);
  crypto->SetUseAlgorithmPrefix(true);
  crypto->SetCryptoType(pss ? 2 : 0);
  crypto->SetHashAlgorithm(hashId);
  if (pss) {
    crypto->SetSaltSize(rsa->GetSaltSize());
    crypto->SetTrailerField(rsa->GetTrailerField());
    // MGF1 runs over the signature's own digest.
    crypto->SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(hashId));
  }
  return RunVerify(*crypto, digest, value);
}

// Checks the value with one key: the MAC key for an HMAC, or else whatever SelectKey settles on.
// Trying further candidates is the job of FindKeyAndValidate.
bool TElXMLVerifier::ValidateSignatureValue() {
  // Cleared on each attempt, so that the flag tells a missing key from a wrong value for the
  // latest attempt only.
  FKeyNotFound = false;
  if (!FSignature || FCanonicalSignedInfo.empty() || FSignature->GetSignatureValue()->GetValue().empty()) return false;
  const ByteArray& value = FSignature->GetSignatureValue()->GetValue();
  if (FSignatureMethodType == xmtMAC) {
    if (!FMACKeyData || !FMACKeyData->GetKeyMaterial()) return FKeyNotFound = true, false;
    auto hmac = TElHashFunction::CreateHMACInManager(MACMethodToHMACAlgorithm(FMACMethod),
                                                     FMACKeyData->GetKeyMaterial(), GetCryptoProviderManager(), nullptr);
    hmac->UpdateBytes(FCanonicalSignedInfo);
    ByteArray mac = hmac->Finish();
    int32_t length = FSignature->GetSignedInfo()->GetSignatureMethod()->GetHMACOutputLength();
    // No output length was given, so the whole MAC has to match.
    if (length < 1) return ConstantTimeEqual(value, mac);
    // A truncated MAC keeps at least half its bits and never fewer than 80,
    // in whole bytes: shorter tags are forged by guessing.
    int64_t full = int64_t(mac.size()) * 8;
    // HMAC-SHA256 has 256 bits, so 128 is the shortest length accepted: 120 is under half, and 132
    // is not whole bytes. For HMAC-SHA1 both lower limits meet at 80.
    if (length % 8 != 0 || length > full || length < 80 || length < full / 2) return false;
    size_t n = size_t(length / 8);
    // The sizes must agree before the comparison below, which reads n bytes from each side.
    if (value.size() != n) return false;
    return ConstantTimeEqual(value.data(), mac.data(), n);
  }
  // With no key set by the caller and embedded keys refused, the search ends before SelectKey. Any
  // key left from an earlier attempt is dropped, so it cannot appear as the chosen one.
  if (!GetKeyData() && !FAcceptEmbeddedKeys) {
    ReleaseKeyMaterial();
    FSelectedCertificate.reset();
    FSelectedKeyData = nullptr;
    return FKeyNotFound = true, false;
  }
  SelectKey(false, nullptr);
  if (!FKeyMaterial) return FKeyNotFound = true, false;
  return CheckValueWithKey();
}

// Tries one certificate's key. On success the key and certificate stay selected; on failure both
// are cleared for the next candidate.
bool TElXMLVerifier::CheckWithCertificate(TElX509Certificate* certificate) {
  ReleaseKeyMaterial();
  FSelectedKeyData = nullptr;
  FSelectedCertificate = std::make_unique<TElX509Certificate>();
  // Keeps a copy of its own, because the certificate may come from a store that goes away, such as
  // the local one in FindKeyAndValidate. FKeyMaterial is taken from the copy, so it must be
  // released before the copy is reset.
  certificate->Clone(FSelectedCertificate.get(), false);
  FKeyMaterial = FSelectedCertificate->GetKeyMaterial();
  FKeyNotFound = false;
  if (!FKeyMaterial) {
    FSelectedCertificate.reset();
    return FKeyNotFound = true, false;
  }
  SetRSAPSSOnKey(false);
  if (CheckValueWithKey()) return true;
  ReleaseKeyMaterial();
  FSelectedCertificate.reset();
  return false;
}

// Finds the KeyInfo item a certificate came from, since exporting into one store loses that link.
// Certificates are compared by their binary form, and the first item that holds a match wins.
TElXMLKeyInfoData* TElXMLVerifier::KeyInfoItemOf(const TElX509Certificate* certificate) {
  if (!FSignature->HasKeyInfo()) return nullptr;
  TElXMLKeyInfo* ki = FSignature->GetKeyInfo();
  for (int32_t i = 0; i < ki->GetCount(); i++)
    if (auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(ki->GetItem(i))) {
      if (x->GetCertificate() && x->GetCertificate()->SameBinary(certificate)) return x;
      if (TElCustomCertStorage* s = x->GetCertStorage())
        for (int32_t j = 0; j < s->GetCount(); j++)
          if (s->GetCertificate(j)->SameBinary(certificate)) return x;
    }
  return nullptr;
}

bool TElXMLVerifier::ValidateSignature(TElCustomCertStorage* certificates) {
  const bool ok = FindKeyAndValidate(certificates);
  // Written only when the search returns; if an exception leaves it, the earlier verdict stands.
  FSignatureVerdict = ok ? 1 : 0;
  return ok;
}

// Looks for a key that fits, in a fixed order: the key settled on by ValidateSignatureValue, the
// caller's certificates, certificates embedded in KeyInfo, and finally its other key items. The
// first match ends the search.
bool TElXMLVerifier::FindKeyAndValidate(TElCustomCertStorage* certificates) {
  bool result = ValidateSignatureValue();
  // Key data set by the caller is final, and so is a MAC: after a failure no other key is tried,
  // so a signature cannot pass with a key the caller did not choose.
  if (result || GetKeyData() || FSignatureMethodType == xmtMAC || !FSignature) return result;
  if (certificates)
    for (int32_t i = 0; i < certificates->GetCount(); i++)
      if (TElCertificateRef c = certificates->GetCertificate(i); c && CheckWithCertificate(c.get())) return true;
  if (FAcceptEmbeddedKeys && FSignature->HasKeyInfo()) {
    TElMemoryCertStorage embedded;
    FSignature->GetKeyInfo()->ExportCertificates(&embedded);
    for (int32_t i = 0; i < embedded.GetCount(); i++)
      if (TElCertificateRef c = embedded.GetCertificate(i); c && CheckWithCertificate(c.get())) {
        // Set after the check, because CheckWithCertificate clears this field.
        FSelectedKeyData = KeyInfoItemOf(c.get());
        return true;
      }
    TElXMLKeyInfo* ki = FSignature->GetKeyInfo();
    for (int32_t i = 0; i < ki->GetCount(); i++) {
      auto* d = dynamic_cast<TElXMLKeyInfoData*>(ki->GetItem(i));
      // X509 items were already tried through their exported certificates above.
      if (!d || dynamic_cast<TElXMLKeyInfoX509Data*>(d)) continue;
      // The item is set as key data just for one attempt. Putting null back restores the earlier
      // state, since this point is reached only when no key data was set.
      SetKeyData(d);
      bool ok = ValidateSignatureValue();
      SetKeyData(nullptr);
      if (ok) return true;
    }
  }
  // No candidate fitted, so nothing may remain selected. FKeyNotFound keeps what the last attempt
  // left in it.
  ReleaseKeyMaterial();
  FSelectedCertificate.reset();
  FSelectedKeyData = nullptr;
  return false;
}

// Checks one reference, or all of them when given null. A signature without references fails,
// since it would vouch for no content.
bool TElXMLVerifier::ValidateReference(TElXMLReference* reference) {
  bool ok = true;
  if (reference) {
    ok = CheckReference(reference);
  } else if (!FReferences || FReferences->GetCount() == 0) {
    ok = false;
  } else {
    // Stops at the first failure, so FReferenceFailure describes that reference and those after it
    // stay unchecked.
    for (int32_t i = 0; ok && i < FReferences->GetCount(); i++) ok = CheckReference(FReferences->GetReference(i));
  }
  // Stays set once any reference has failed, even if a later call succeeds; Reset clears it.
  if (!ok) FReferenceFailed = true;
  return ok;
}

// Recomputes the digest of one reference and compares it with the value in the document. A
// mismatch or an ordinary exception gives false with the reason in FReferenceFailure.
bool TElXMLVerifier::CheckReference(TElXMLReference* reference) {
  // Content already present is kept, whether Load or the caller set it; only a reference still
  // without any gets another lookup.
  if (!reference->HasContent() && FSignature) {
    TElXMLDOMElement* sigElement = FSignature->GetElement();
    TElXMLDOMDocument* doc = sigElement ? sigElement->GetOwnerDocument() : nullptr;
    TElXMLDOMElement* docElement = doc ? doc->GetDocumentElement() : nullptr;
    std::string id;
    if (reference->GetURI().empty() && reference->GetURIPresent())
      reference->SetDataNode(doc);
    else if (ParseIDReferenceURI(reference->GetURI(), id) && !id.empty())
      reference->SetDataNode(reference->GetURI() == "#xpointer(/)" ? static_cast<TElXMLDOMNode*>(doc)
                                                                   : FindById(docElement, id));
  }
  // The application is asked last, when the document itself gave no content, for example for an
  // external URI.
  if (OnResolveReference && !reference->HasContent()) OnResolveReference(*this, reference->GetURI(), *reference);
  // Set again because a reference handed in by the caller need not have passed through Load.
  reference->GetTransformChain()->SetXPathWork(&FXPathWork);
  // Calculating writes the new digest over the one read from the document, so the original is
  // saved first as the value to compare with.
  ByteArray stored = reference->GetDigestValue();
  bool ok = false;
  FReferenceFailure.clear();
  try {
    // A same-document reference whose target is missing or not unique
    // never falls back to other content.
    std::string id;
    bool sameDocument = ParseIDReferenceURI(reference->GetURI(), id) && !id.empty();
    if (sameDocument && !reference->GetDataNode()) {
      FReferenceFailure = "no single element has the Id \"" + id + "\"";
    } else {
      reference->CalculateDigestValue(GetCryptoProviderManager());
      ok = reference->GetDigestValue() == stored;
      // The digest covers exactly the canonical form of the named content:
      // no second try with the element renamed, or a signed element could
      // be moved into another namespace. Only a Base64 transform may run
      // the other way.
      if (!ok) {
        reference->RecalculateDigestValue(2, GetCryptoProviderManager());
        ok = reference->GetDigestValue() == stored;
      }
      if (!ok) FReferenceFailure = "the digest does not match";
    }
  } catch (const std::exception& e) {
    if (IsFatalException(e)) {
      // Even on the way out the document's digest is put back, so the reference never keeps a
      // computed value in its place.
      reference->SetDigestValue(stored);
      throw;
    }
    // The reason goes with the verdict: a bound that stopped the work
    // names itself.
    FReferenceFailure = e.what();
    ok = false;
  }
  // Without this, a second check of the same reference would compare the computed digest with
  // itself and succeed whatever the document says.
  reference->SetDigestValue(stored);
  return ok;
}

}  // namespace ovik
