/*
 * Reads a trust service status list from XML, builds such a document from the list's data, and
 * signs or validates its enveloped signature. The list holds either its own document or a pointer
 * to the caller's, and the signature object points into that document, so it has to be released
 * first. Signing builds the document if there is none, then reloads the new element, so a fresh
 * signature and a loaded one share the same state. Once a signature is calculated it can be
 * validated but not signed again.
 */
#include "pki/tsl/tsl_document.h"

#include "asn1/oid_tables.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/dsig/xml_xades_hooks.h"

namespace ovik {

namespace {

[[noreturn]] void SecurityError(int32_t code, const char* message) { throw EElTSLSecurityError(code, message); }
[[noreturn]] void ListError(const std::string& message) { throw EElTSLError(message); }

bool IsNonFatal(const std::exception& e) { return !IsFatalException(e); }

// Pairs the certificate's key type with the digest, and any digest without its own case gets
// SHA-256. DSA has only two choices: with xdmSHA512 the method is xsmDSA_SHA256, while the
// reference digest in SignWith stays SHA-512.
TElXMLSignatureMethod MethodForCertificate(const TElX509Certificate* certificate, TElXMLDigestMethod digest) {
  int32_t alg = certificate->GetPublicKeyAlgorithm();
  if (alg == SB_CERT_ALGORITHM_EC) {
    switch (digest) {
      case xdmSHA1: return xsmECDSA_SHA1;
      case xdmSHA224: return xsmECDSA_SHA224;
      case xdmSHA384: return xsmECDSA_SHA384;
      case xdmSHA512: return xsmECDSA_SHA512;
      default: return xsmECDSA_SHA256;
    }
  }
  if (alg == SB_CERT_ALGORITHM_ID_DSA) return digest == xdmSHA1 ? xsmDSS : xsmDSA_SHA256;
  switch (digest) {
    case xdmSHA1: return xsmRSA_SHA1;
    case xdmSHA224: return xsmRSA_SHA224;
    case xdmSHA384: return xsmRSA_SHA384;
    case xdmSHA512: return xsmRSA_SHA512;
    default: return xsmRSA_SHA256;
  }
}

}  // namespace

// Tells whether a reference takes in the whole list. The URI must be empty or name the list's own
// Id: for Id "L1", both "" and "#L1" pass and "#L2" does not. With no Id only the empty URI
// passes.
bool TSLReferenceCoversList(TElXMLReference& reference, const std::string& listId) {
  const std::string& uri = reference.GetURI();
  if (!uri.empty() && (listId.empty() || uri != "#" + listId)) return false;
  TElXMLTransformChain* chain = reference.GetTransformChain();
  for (int32_t i = 0; chain && i < chain->GetCount(); i++) {
    TElXMLTransform* t = chain->GetTransform(i);
    // Other transforms could cut the input down to a part of the list, so one of them is enough to
    // refuse the reference. A missing chain is accepted.
    if (!dynamic_cast<TElXMLEnvelopedSignatureTransform*>(t) && !dynamic_cast<TElXMLC14NTransform*>(t)) return false;
  }
  return true;
}

// --- signature -----------------------------------------------------------------------

TElTSLXMLSignature::TElTSLXMLSignature(TElTrustServiceStatusList* tsl)
    : FTSL(tsl), FCertificates(std::make_unique<TElMemoryCertStorage>()) {}

TElTSLXMLSignature::~TElTSLXMLSignature() { Reset(); }

// Returns to the unsigned state with SHA-256 as digest. FTSL is kept, so the object can still sign
// for the same list.
void TElTSLXMLSignature::Reset() {
  FSignatureElement = nullptr;
  FCalculated = false;
  FCertificates->Clear();
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  FDigestMethod = xdmSHA256;
  FVerifier.reset();
}

void TElTSLXMLSignature::SetDigestMethod(TElXMLDigestMethod v) {
  CheckNotCalculated();
  FDigestMethod = v;
}

// Guards the digest setting and each Sign overload: after signing or loading, only Reset makes
// them usable again.
void TElTSLXMLSignature::CheckNotCalculated() const {
  if (FCalculated) SecurityError(STSLSignatureCalculatedCode, "Cannot sign (signature already calculated)");
}

// The element is not owned. It belongs to the document, which must outlive this object or its next
// Reset.
void TElTSLXMLSignature::LoadFromElement(TElTrustServiceStatusList* tsl, TElXMLDOMElement* element) {
  Reset();
  FTSL = tsl;
  FSignatureElement = element;
  FCalculated = true;
  Reload();
}

void TElTSLXMLSignature::Reload() {
  FVerifier = std::make_unique<TElXMLVerifier>();
  FVerifier->SetCryptoProviderManager(FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  FVerifier->Load(FSignatureElement);
  FCertificates->Clear();
  TElXMLReferenceList* refs = FVerifier->GetReferences();
  // The digest setting follows the first reference, so it reports what the loaded signature really
  // uses.
  if (refs && refs->GetCount() > 0) FDigestMethod = refs->GetReference(0)->GetDigestMethod();
  TElXMLKeyInfo* ki = FVerifier->GetSignature()->GetKeyInfo();
  for (int32_t i = 0; ki && i < ki->GetCount(); i++) {
    auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(ki->GetItem(i));
    if (!x) continue;
    // An X509Data item may carry a single certificate, a storage or both, and all of them become
    // candidates for Validate.
    if (x->GetCertificate()) FCertificates->Add(x->GetCertificate(), false);
    if (x->GetCertStorage()) x->GetCertStorage()->ExportTo(FCertificates.get());
  }
}

// Reuses a verifier that is already loaded. Otherwise a non-fatal parsing error becomes false,
// which the Validate overloads report as txvsInvalidSignature instead of raising.
bool TElTSLXMLSignature::ReloadForValidation() {
  if (FVerifier && FSignatureElement) return true;
  if (!FSignatureElement) return false;
  try {
    Reload();
    return true;
  } catch (const std::exception& e) {
    if (!IsNonFatal(e)) throw;
    return false;
  }
}

// Looks at two levels only, Object elements directly under the signature and their direct
// children. Both name and namespace must match, so an element of the same name from another
// vocabulary does not count.
bool TElTSLXMLSignature::HasQualifyingProperties() const {
  if (!FSignatureElement) return false;
  for (TElXMLDOMNode* o = FSignatureElement->GetFirstChild(); o; o = o->GetNextSibling()) {
    if (o->GetNodeType() != ELEMENT_NODE || o->GetLocalName() != "Object" ||
        o->GetNamespaceURI() != SXMLDSigNamespace)
      continue;
    for (TElXMLDOMNode* q = o->GetFirstChild(); q; q = q->GetNextSibling())
      if (q->GetNodeType() == ELEMENT_NODE && q->GetLocalName() == "QualifyingProperties" &&
          IsXAdESNamespace(q->GetNamespaceURI()))
        return true;
  }
  return false;
}

// Checks the signature value under the verifier's current key data first, then every reference.
// The caller must have set the key data beforehand.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::ComputeStatus() {
  if (!FVerifier->ValidateSignature())
    return FVerifier->GetKeyNotFound() ? txvsNoCertificate : txvsInvalidSignature;
  TSBTSLXMLSignatureValidationStatus result = txvsValid;
  bool covered = false;
  std::string id = FTSL ? FTSL->GetId() : std::string();
  TElXMLReferenceList* refs = FVerifier->GetReferences();
  for (int32_t i = 0; refs && i < refs->GetCount(); i++) {
    TElXMLReference* r = refs->GetReference(i);
    if (TSLReferenceCoversList(*r, id)) covered = true;
    if (!FVerifier->ValidateReference(r)) result = txvsInvalidReferenceDigest;
  }
  // Matching digests are not enough: at least one reference must cover the list. A signature whose
  // only reference is "#other" gives txvsInvalidReferenceDigest even if that digest is right.
  return covered ? result : txvsInvalidReferenceDigest;
}

TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::TryCertificate(TElXMLKeyInfoData* keyData,
                                                                      const std::shared_ptr<TElX509Certificate>& c) {
  // The cast is unchecked, so callers must pass a TElXMLKeyInfoX509Data, as both do with their
  // local x509.
  static_cast<TElXMLKeyInfoX509Data*>(keyData)->SetCertificate(c.get());
  TSBTSLXMLSignatureValidationStatus s = ComputeStatus();
  // A wrong reference digest still records the signer, because the signature value did match this
  // certificate's key.
  if (s != txvsInvalidSignature) FSignerCertificate = c;
  return s;
}

// Searches the signature's own KeyInfo for the key that fits: first the end certificate of the
// first chain, then the other certificates, then key data of other kinds. The search stops at the
// first status other than txvsInvalidSignature. With no candidate at all the result is
// txvsNoCertificate.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::Validate() {
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  if (!FCalculated) SecurityError(STSLSignatureNotCalculatedCode, "Cannot validate (signature is not calculated)");
  if (!ReloadForValidation()) return txvsInvalidSignature;
  TSBTSLXMLSignatureValidationStatus result = txvsNoCertificate;
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  // x509 lives on this stack frame, so each way out below first detaches it from the verifier,
  // which would otherwise keep a dangling pointer.
  FVerifier->SetKeyData(&x509);
  int32_t first = -1;
  if (FCertificates->GetChainCount() > 0) {
    first = FCertificates->GetChainEndIndex(0);
    if (first >= 0) {
      result = TryCertificate(&x509, FCertificates->GetCertificate(first));
      if (result != txvsInvalidSignature) {
        FVerifier->SetKeyData(nullptr);
        return result;
      }
    }
  }
  for (int32_t i = 0; i < FCertificates->GetCount(); i++) {
    // This one was already tried above as the chain end.
    if (i == first) continue;
    result = TryCertificate(&x509, FCertificates->GetCertificate(i));
    if (result != txvsInvalidSignature) {
      FVerifier->SetKeyData(nullptr);
      return result;
    }
  }
  FVerifier->SetKeyData(nullptr);
  TElXMLKeyInfo* ki = FVerifier->GetSignature()->GetKeyInfo();
  for (int32_t i = 0; ki && i < ki->GetCount(); i++) {
    auto* d = dynamic_cast<TElXMLKeyInfoData*>(ki->GetItem(i));
    // X.509 items are skipped, as Reload moved their certificates into FCertificates and the loops
    // above have tried them.
    if (!d || dynamic_cast<TElXMLKeyInfoX509Data*>(d)) continue;
    FVerifier->SetKeyData(d);
    result = ComputeStatus();
    if (result != txvsInvalidSignature) {
      FSignerKeyData = d;
      break;
    }
  }
  FVerifier->SetKeyData(nullptr);
  return result;
}

TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::Validate(TElX509Certificate* certificate) {
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  if (!certificate) SecurityError(STSLNoCertificateCode, "No certificate");
  if (!FCalculated) SecurityError(STSLSignatureNotCalculatedCode, "Cannot validate (signature is not calculated)");
  if (!ReloadForValidation()) return txvsInvalidSignature;
  // The signer is held through a shared pointer, which a bare caller pointer cannot supply. The
  // clone lets FSignerCertificate outlive the caller's object.
  auto copy = std::make_shared<TElX509Certificate>();
  certificate->Clone(copy.get(), false);
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  FVerifier->SetKeyData(&x509);
  TSBTSLXMLSignatureValidationStatus result = TryCertificate(&x509, copy);
  FVerifier->SetKeyData(nullptr);
  return result;
}

TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::Validate(TElXMLKeyInfoData* keyData) {
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  if (!keyData) SecurityError(STSLNoKeyDataCode, "No key data");
  if (!FCalculated) SecurityError(STSLSignatureNotCalculatedCode, "Cannot validate (signature is not calculated)");
  if (!ReloadForValidation()) return txvsInvalidSignature;
  FVerifier->SetKeyData(keyData);
  TSBTSLXMLSignatureValidationStatus result = ComputeStatus();
  FVerifier->SetKeyData(nullptr);
  // Only the pointer is kept, so the caller's key data must live as long as the signer key is read
  // from here.
  if (result != txvsInvalidSignature) FSignerKeyData = keyData;
  return result;
}

void TElTSLXMLSignature::Sign(TElX509Certificate* certificate) {
  CheckNotCalculated();
  if (!certificate) SecurityError(STSLNoCertificateCode, "No certificate");
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  x509.SetCertificate(certificate);
  SignWith(&x509, MethodForCertificate(certificate, FDigestMethod), true);
}

void TElTSLXMLSignature::Sign(TElCustomCertStorage* storage) {
  CheckNotCalculated();
  if (!storage || storage->GetCount() == 0) SecurityError(STSLNoCertificateCode, "No certificate");
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  x509.SetCertStorage(storage);
  // The signature method is derived from the certificate at index 0 alone, whatever other
  // certificates the storage holds.
  SignWith(&x509, MethodForCertificate(storage->GetCertificate(0).get(), FDigestMethod), true);
}

// Here the caller chooses the signature method, and FDigestMethod governs only the reference
// digest.
void TElTSLXMLSignature::Sign(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embedKeyInSignature) {
  CheckNotCalculated();
  if (!keyData) SecurityError(STSLNoKeyDataCode, "No key data");
  SignWith(keyData, method, embedKeyInSignature);
}

// Common end of the Sign overloads: one enveloped reference over the whole document, hashed with
// FDigestMethod.
void TElTSLXMLSignature::SignWith(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embed) {
  if (!FTSL) ListError("The signature has no list");
  // An existing document, such as a loaded one, is signed as it stands. Later changes to the
  // list's fields do not reach it.
  if (!FTSL->GetXMLDocument()) FTSL->UpdateDocument();
  TElXMLDOMElement* root = FTSL->GetXMLDocument()->GetDocumentElement();
  TElXMLSigner signer;
  signer.SetCryptoProviderManager(FTSL->GetCryptoProviderManager());
  signer.SetSignatureType(xstEnveloped);
  signer.SetCanonicalizationMethod(xcmCanon);
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(method);
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetDigestMethod(FDigestMethod);
  ref->GetTransformChain()->AddEnvelopedSignatureTransform();
  ref->SetURI("");
  // An empty URI means the whole document, whereas an absent one leaves the target open, so the
  // attribute is marked present explicitly.
  ref->SetURIPresent(true);
  ref->SetDataNode(root);
  signer.GetReferences()->Add(std::move(ref));
  signer.SetIncludeKey(embed);
  signer.SetKeyData(keyData);
  signer.OnFormatElement = FTSL->OnFormatElement;
  signer.OnFormatText = FTSL->OnFormatText;
  // Last point at which a handler can change the signer's settings before digests and signature
  // are computed. OnBeforeSign comes after that, but before the element enters the document.
  if (OnPrepareSignature) OnPrepareSignature(*this, signer);
  signer.GenerateSignature();
  if (OnBeforeSign) OnBeforeSign(*this, signer);
  TElXMLDOMElement* element = signer.SaveEnveloped(root);
  if (OnAfterSign) OnAfterSign(*this, signer);
  // Reads the new element back in, which marks the signature as calculated and fills certificates
  // and verifier as for a loaded list.
  LoadFromElement(FTSL, element);
}

// --- list ---------------------------------------------------------------------------------

TElTrustServiceStatusList::TElTrustServiceStatusList() : FTSLTag(STSLTagTS119612) {}

TElTrustServiceStatusList::~TElTrustServiceStatusList() {
  // The signature points into the document: it goes first.
  FSignature.reset();
  ReleaseDocument();
}

// FXMLDocument may be the owned document or the caller's. Only the owned one is destroyed.
void TElTrustServiceStatusList::ReleaseDocument() {
  FXMLDocument = nullptr;
  FOwnDocument.reset();
}

void TElTrustServiceStatusList::Clear() {
  FSchemeInformation.Clear();
  FTrustServiceProviderList.Clear();
  FVersion = tfvVersion5;
  FTSLTag = STSLTagTS119612;
  FId.clear();
  FNamespacePrefixes = "tsl";
  // Released before the document, as it holds a pointer to an element in it.
  FSignature.reset();
  ReleaseDocument();
  FNamespaceMap.Clear();
}

// Returns the existing signature if there is one, even a calculated one. The list keeps ownership.
TElTSLXMLSignature* TElTrustServiceStatusList::NewSignature() {
  if (!FSignature) FSignature = std::make_unique<TElTSLXMLSignature>(this);
  return FSignature.get();
}

// Clears the list before checking anything, so a failed load loses the former content and may
// leave the list partly filled. Without copyDocument the caller's document must outlive its use
// here.
void TElTrustServiceStatusList::LoadFromXML(TElXMLDOMDocument* document, bool copyDocument) {
  Clear();
  if (!document) RaiseTSLXMLError(STSLNoXMLDocumentCode, "No XML document available.");
  if (copyDocument) {
    FOwnDocument = document->CloneDocument();
    FXMLDocument = FOwnDocument.get();
  } else {
    FXMLDocument = document;
  }
  TElXMLDOMElement* root = FXMLDocument->GetDocumentElement();
  if (!root || root->GetLocalName() != "TrustServiceStatusList")
    RaiseTSLXMLError(STSLInvalidXMLElementCode, "Invalid XML element: expected tsl:TrustServiceStatusList element");
  std::string ns = root->GetNamespaceURI();
  // The version is settled in three steps: the namespace gives a first guess, TSLTag refines it,
  // and the version identifier below confirms or corrects it.
  if (ns == STSLNamespaceV2) FVersion = tfvVersion5;
  else if (ns == STSLNamespaceV1) FVersion = tfvVersion1;
  else ListError("Invalid TSL namespace URI");
  FTSLTag = root->GetAttribute("TSLTag");
  if (FVersion == tfvVersion5) {
    if (FTSLTag == STSLTagTS102231) FVersion = tfvVersion4;
    else if (FTSLTag != STSLTagTS119612) ListError("Invalid TSLTag value");
    FId = root->GetAttribute("Id");
  }
  // Rebuilds the prefix list from the root's declarations. With both xmlns and xmlns:tsl bound to
  // the list namespace, in that order, it becomes "#default tsl". Prefixes of other namespaces go
  // to the map, so UpdateDocument can declare them again.
  FNamespacePrefixes.clear();
  for (int32_t i = 0; root->GetAttributes() && i < root->GetAttributes()->GetLength(); i++) {
    TElXMLDOMNode* a = root->GetAttributes()->GetItem(i);
    std::string prefix;
    if (a->GetNodeName() == "xmlns") prefix = "";
    else if (a->GetPrefix() == "xmlns") prefix = a->GetLocalName();
    else continue;
    if (a->GetNodeValue() == ns) {
      if (!FNamespacePrefixes.empty()) FNamespacePrefixes += ' ';
      FNamespacePrefixes += prefix.empty() ? std::string("#default") : prefix;
    } else if (!prefix.empty()) {
      FNamespaceMap.AddNamespace(prefix, a->GetNodeValue());
    }
  }
  TElXMLDOMElement* si = FindChildElement(root, "SchemeInformation", ns);
  if (!si) ListError("XML element not found (tsl:SchemeInformation element)");
  TElXMLDOMElement* vi = FindChildElement(si, "TSLVersionIdentifier", TSLNamespaceURI(FVersion));
  if (!vi) ListError("XML element not found (tsl:TSLVersionIdentifier element)");
  // Missing or non-numeric text counts as 0, which none of the branches below accepts.
  int32_t id = StrToIntDef(GetElementText(vi), 0);
  bool ok = false;
  if (FVersion == tfvVersion1) {
    ok = id == 1;
  } else if (FVersion == tfvVersion5) {
    // Identifier 4 under the version 5 tag is accepted and lowers the version to 4.
    if (id == 4) FVersion = tfvVersion4, ok = true;
    else ok = id == 5;
  } else if (FVersion == tfvVersion4) {
    ok = id >= 2 && id <= 5;
    // The cast relies on each enumerator's value being one below its identifier: identifier 3
    // gives value 2.
    if (ok) FVersion = TSBTSLFormatVersion(id - 1);
  }
  if (!ok) ListError("Invalid TSL version");
  // Called only after the version is final, because the nested readers are told which version to
  // expect.
  FSchemeInformation.LoadFromXMLEx(si, FVersion);
  if (TElXMLDOMElement* pl = FindChildElement(root, "TrustServiceProviderList", ns))
    FTrustServiceProviderList.LoadFromXMLEx(pl, FVersion);
  if (TElXMLDOMElement* sig = FindChildElement(root, "Signature", SXMLDSigNamespace)) {
    auto s = std::make_unique<TElTSLXMLSignature>(this);
    // Loaded before it is stored, so if this raises, the list has no signature rather than a
    // half-read one.
    s->LoadFromElement(this, sig);
    FSignature = std::move(s);
  }
}

// Builds a new document from the list's fields. It refuses to replace an existing one, since a
// signature may point into it.
void TElTrustServiceStatusList::UpdateDocument() {
  if (FXMLDocument) ListError("The signature should be removed prior updating TSL");
  FOwnDocument = std::make_unique<TElXMLDOMDocument>();
  FXMLDocument = FOwnDocument.get();
  // Stays null when no format handler is set, and the formatter calls below are passed that null.
  std::unique_ptr<TElXMLFormatter> formatter;
  if (OnFormatElement || OnFormatText) {
    formatter = std::make_unique<TElXMLFormatter>();
    formatter->OnFormatElement = OnFormatElement;
    formatter->OnFormatText = OnFormatText;
  }
  std::string ns = TSLNamespaceURI(FVersion);
  TElXMLDOMElement* root = FXMLDocument->CreateElementNS(ns, "TrustServiceStatusList");
  DeclarePrefixListNamespaces(root, FNamespacePrefixes, ns);
  for (int32_t i = 0; i < FNamespaceMap.GetCount(); i++)
    root->SetAttributeNS("", "xmlns:" + FNamespaceMap.GetPrefix(i), FNamespaceMap.GetURI(i));
  FXMLDocument->AppendChild(root);
  // Version 1 has no Id, just as LoadFromXML reads none for it. For later versions it is the Id
  // that a "#" reference URI must name.
  if (FVersion != tfvVersion1 && !FId.empty()) root->SetAttribute("Id", FId);
  root->SetAttribute("TSLTag", FTSLTag);
  // The final version is pushed into the node before it is written, as it may have been set for
  // another one.
  auto write = [&](TElTSLNode& node) {
    node.SetVersion(FVersion);
    TElXMLCustomFormatter::DoEnterElement(formatter.get(), root);
    TElXMLCustomFormatter::DoAppendElement(formatter.get(), root, &node, FXMLDocument);
    TElXMLCustomFormatter::DoLeaveElement(formatter.get());
  };
  write(FSchemeInformation);
  // An empty provider list gets no element, which LoadFromXML accepts as optional.
  if (!FTrustServiceProviderList.IsEmpty()) write(FTrustServiceProviderList);
}

}  // namespace ovik
