/*
 * Loads, builds, signs and validates a trusted list kept as an XML document. The list object turns
 * the document into scheme information and providers, or writes those back into a new document,
 * and it owns at most one signature object. That signature object points into the list's document,
 * so it has to be released before the document. Signing creates the document if there is none,
 * adds an enveloped signature and then loads the result back, so that a fresh signature and one
 * read from a file are validated along the same path. Once a signature is calculated, signing
 * again is refused.
 */
#include "online/tsl/tsl_document.h"

#include "asn1/oid_tables.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/datetime.h"
#include "rtl/text.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/dsig/xml_xades_hooks.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

namespace {

// Marked noreturn because callers go on to use the checked pointer without another branch.
[[noreturn]] void SecurityError(int32_t code, const char* message) { throw EElTSLSecurityError(code, message); }
[[noreturn]] void ListError(int32_t code, const std::string& message) { throw EElTSLError(code, message); }

bool IsNonFatal(const std::exception& e) { return !IsFatalException(e); }

// The XAdES element models stay registered for the life of the process:
// a list read before them would see its qualifying properties as plain DOM.
void EnsureXAdESModels() {
  // The static initialiser runs once, even with several threads. The comma expression supplies the
  // value true after the startup call.
  static const bool registered = (XAdESStartup(), true);
  (void)registered;
}

// Picks the signature method from the certificate's key type and the chosen digest. For example,
// an EC key with SHA-384 gives xsmECDSA_SHA384; a digest without a case of its own falls back to
// SHA-256.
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
  // DSA has two choices here, so SHA-512 with a DSA key still signs with xsmDSA_SHA256.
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

// Tells whether a signed reference stands for the whole list. An empty URI does, and so does "#"
// followed by the list's Id: with Id "L1", "#L1" is accepted and "#X" is not. When the list has no
// Id, the empty URI is the one accepted form.
bool TSLReferenceCoversList(TElXMLReference& reference, const std::string& listId) {
  const std::string& uri = reference.GetURI();
  if (!uri.empty() && (listId.empty() || uri != "#" + listId)) return false;
  TElXMLTransformChain* chain = reference.GetTransformChain();
  for (int32_t i = 0; chain && i < chain->GetCount(); i++) {
    TElXMLTransform* t = chain->GetTransform(i);
    // Other transforms could select or rewrite part of the content, so that a matching digest
    // would no longer speak for the list as a whole.
    if (!dynamic_cast<TElXMLEnvelopedSignatureTransform*>(t) && !dynamic_cast<TElXMLC14NTransform*>(t)) return false;
  }
  return true;
}

// --- signature -----------------------------------------------------------------------

TElTSLXMLSignature::TElTSLXMLSignature(TElTrustServiceStatusList* tsl)
    : FTSL(tsl), FCertificates(std::make_unique<TElMemoryCertStorage>()) {}

TElTSLXMLSignature::~TElTSLXMLSignature() { Reset(); }

// Returns to the unsigned state. The list pointer and the event handlers stay, so the object can
// be used again.
void TElTSLXMLSignature::Reset() {
  FSignatureElement = nullptr;
  FCalculated = false;
  FCertificates->Clear();
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  FDigestMethod = xdmSHA256;
  // Must come before FVerifier is released, because detaching works through the verifier.
  ReleaseXAdESProcessor();
  FVerifier.reset();
}

void TElTSLXMLSignature::ReleaseXAdESProcessor() {
  // The XML verifier points to its XAdES verifier: detach it first.
  if (FVerifier) FVerifier->SetXAdESProcessor(nullptr);
  // FXAdESProcessor is the pointer in use and FOwnXAdESProcessor the owner of the same object, so
  // they are cleared together.
  FXAdESProcessor = nullptr;
  FOwnXAdESProcessor.reset();
}

void TElTSLXMLSignature::SetDigestMethod(TElXMLDigestMethod v) {
  // The digest is fixed once a signature exists; from then on FDigestMethod tells what that
  // signature uses.
  CheckNotCalculated();
  FDigestMethod = v;
}

void TElTSLXMLSignature::CheckNotCalculated() const {
  if (FCalculated) SecurityError(STSLSignatureCalculatedCode, "Cannot sign (signature already calculated)");
}

// Binds this object to a signature element that is already in the document. The element is not
// owned.
void TElTSLXMLSignature::LoadFromElement(TElTrustServiceStatusList* tsl, TElXMLDOMElement* element) {
  Reset();
  FTSL = tsl;
  FSignatureElement = element;
  // Set before reading, so that if Reload raises, the object still counts as signed and a later
  // Validate tries to read it again.
  FCalculated = true;
  Reload();
}

// Builds a new verifier from FSignatureElement and collects what validation needs: the digest
// method and the certificates in the key info.
void TElTSLXMLSignature::Reload() {
  EnsureXAdESModels();
  ReleaseXAdESProcessor();
  FVerifier = std::make_unique<TElXMLVerifier>();
  auto xades = std::make_unique<xades::TElXAdESVerifier>();
  // The XAdES verifier is attached before Load so that it takes part in reading the signature.
  FVerifier->SetXAdESProcessor(xades.get());
  // The raw pointer is taken before the move on the next line leaves the local one empty.
  FXAdESProcessor = xades.get();
  FOwnXAdESProcessor = std::move(xades);
  FVerifier->SetCryptoProviderManager(FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  FXAdESProcessor->SetCryptoProviderManager(FVerifier->GetCryptoProviderManager());
  try {
    FVerifier->Load(FSignatureElement);
  } catch (...) {
    // No half-read verifier stays behind: validating loads again.
    ReleaseXAdESProcessor();
    FVerifier.reset();
    throw;
  }
  FCertificates->Clear();
  TElXMLReferenceList* refs = FVerifier->GetReferences();
  // The first reference stands for the signature as a whole when its digest method is reported.
  if (refs && refs->GetCount() > 0) FDigestMethod = refs->GetReference(0)->GetDigestMethod();
  TElXMLKeyInfo* ki = FVerifier->GetSignature()->GetKeyInfo();
  // Certificates may sit in an X509 entry singly or in a storage; both are gathered in
  // FCertificates. Key info of other kinds is left for Validate to try.
  for (int32_t i = 0; ki && i < ki->GetCount(); i++) {
    auto* x = dynamic_cast<TElXMLKeyInfoX509Data*>(ki->GetItem(i));
    if (!x) continue;
    if (x->GetCertificate()) FCertificates->Add(x->GetCertificate(), false);
    if (x->GetCertStorage()) x->GetCertStorage()->ExportTo(FCertificates.get());
  }
}

// Makes sure that a verifier is loaded. Validation reports an unreadable signature as a status, so
// ordinary read errors become false here and fatal ones are passed on.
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

bool TElTSLXMLSignature::HasQualifyingProperties() const {
  // After GenerateXAdES the processor is a signer, not a verifier; the cast then gives null and
  // the answer is false.
  auto* verifier = dynamic_cast<xades::TElXAdESVerifier*>(FXAdESProcessor);
  return verifier && verifier->HasQualifyingProperties();
}

// Checks the signature with the key data the caller has already set on the verifier, and then the
// digest of each reference. A wrong key shows up as txvsInvalidSignature, which is what the
// callers use to decide whether to try another key.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::ComputeStatus() {
  if (!FVerifier->ValidateSignature())
    return FVerifier->GetKeyNotFound() ? txvsNoCertificate : txvsInvalidSignature;
  TSBTSLXMLSignatureValidationStatus result = txvsValid;
  // Matching digests are not enough: at least one reference has to cover the list. A signature
  // whose one reference is "#other" gives txvsInvalidReferenceDigest for a list with Id "L1", even
  // if that digest is right.
  bool covered = false;
  std::string id = FTSL ? FTSL->GetId() : std::string();
  TElXMLReferenceList* refs = FVerifier->GetReferences();
  for (int32_t i = 0; refs && i < refs->GetCount(); i++) {
    TElXMLReference* r = refs->GetReference(i);
    if (TSLReferenceCoversList(*r, id)) covered = true;
    // The loop goes on after a mismatch, so each reference is validated; one bad digest settles
    // the result.
    if (!FVerifier->ValidateReference(r)) result = txvsInvalidReferenceDigest;
  }
  return covered ? result : txvsInvalidReferenceDigest;
}

// The key data must be an X509 object, since it is cast without a check. The certificate is
// remembered as the signer for any status but txvsInvalidSignature, so it is also known when the
// signature fits but a digest does not.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::TryCertificate(TElXMLKeyInfoData* keyData,
                                                                      const std::shared_ptr<TElX509Certificate>& c) {
  static_cast<TElXMLKeyInfoX509Data*>(keyData)->SetCertificate(c.get());
  TSBTSLXMLSignatureValidationStatus s = ComputeStatus();
  if (s != txvsInvalidSignature) FSignerCertificate = c;
  return s;
}

// Looks for the signing key in the signature itself. The end certificate of the first chain is
// tried first, as the likeliest signer, then the other certificates, then key info that is not
// X509. The search stops at the first status other than txvsInvalidSignature. If there is nothing
// to try, the result stays txvsNoCertificate.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::Validate() {
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  if (!FCalculated) SecurityError(STSLSignatureNotCalculatedCode, "Cannot validate (signature is not calculated)");
  if (!ReloadForValidation()) return txvsInvalidSignature;
  TSBTSLXMLSignatureValidationStatus result = txvsNoCertificate;
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  // The verifier outlives this local key object, so the key data is set back to null before each
  // normal return below.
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
    // Already tried above: with three certificates and first equal to 2, the loop tries 0 and 1.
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
    // X509 entries are skipped, as Reload has put their certificates into FCertificates.
    if (!d || dynamic_cast<TElXMLKeyInfoX509Data*>(d)) continue;
    FVerifier->SetKeyData(d);
    result = ComputeStatus();
    if (result != txvsInvalidSignature) {
      // Points into the key info of the current verifier, so it is valid until the signature is
      // reloaded or reset.
      FSignerKeyData = d;
      break;
    }
  }
  FVerifier->SetKeyData(nullptr);
  return result;
}

// Validates against one given certificate and ignores those inside the signature.
TSBTSLXMLSignatureValidationStatus TElTSLXMLSignature::Validate(TElX509Certificate* certificate) {
  FSignerCertificate.reset();
  FSignerKeyData = nullptr;
  if (!certificate) SecurityError(STSLNoCertificateCode, "No certificate");
  if (!FCalculated) SecurityError(STSLSignatureNotCalculatedCode, "Cannot validate (signature is not calculated)");
  if (!ReloadForValidation()) return txvsInvalidSignature;
  // The signer certificate may be kept after this call, so a copy is used that does not depend on
  // the caller's object.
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
  // The caller's object is stored without taking ownership; it has to live as long as the signer
  // key data is used.
  if (result != txvsInvalidSignature) FSignerKeyData = keyData;
  return result;
}

void TElTSLXMLSignature::Sign(TElX509Certificate* certificate) {
  CheckNotCalculated();
  if (!certificate) SecurityError(STSLNoCertificateCode, "No certificate");
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  x509.SetCertificate(certificate);
  // The certificate is embedded, which lets Validate() find it later without outside help.
  SignWith(&x509, MethodForCertificate(certificate, FDigestMethod), true);
}

void TElTSLXMLSignature::Sign(TElCustomCertStorage* storage) {
  CheckNotCalculated();
  if (!storage || storage->GetCount() == 0) SecurityError(STSLNoCertificateCode, "No certificate");
  TElXMLKeyInfoX509Data x509(false, FTSL ? FTSL->GetCryptoProviderManager() : nullptr);
  x509.SetCertStorage(storage);
  // The first certificate in the storage decides the signature method, so the signing certificate
  // belongs at index 0.
  SignWith(&x509, MethodForCertificate(storage->GetCertificate(0).get(), FDigestMethod), true);
}

// The caller chooses the method here, so it has to suit the key; nothing is derived from
// FDigestMethod but the reference digest.
void TElTSLXMLSignature::Sign(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embedKeyInSignature) {
  CheckNotCalculated();
  if (!keyData) SecurityError(STSLNoKeyDataCode, "No key data");
  SignWith(keyData, method, embedKeyInSignature);
}

// Prepares the XAdES properties for the next Sign call. It has to come before signing, because
// SignWith picks up the signer left in FXAdESProcessor; without it a plain XML signature is made.
void TElTSLXMLSignature::GenerateXAdES(TSBXAdESForm form, TElX509Certificate* signingCertificate,
                                       TElCustomTSPClient* tspClient) {
  EnsureXAdESModels();
  ReleaseXAdESProcessor();
  auto signer = std::make_unique<xades::TElXAdESSigner>();
  signer->SetXAdESVersion(XAdES_v1_3_2);
  signer->SetIgnoreTimestampFailure(false);
  // The digest method is copied at this point, so SetDigestMethod should be called first if these
  // digests are to follow it.
  signer->SetSigningCertificatesDigestMethod(FDigestMethod);
  signer->SetSignedPropertiesReferenceDigestMethod(FDigestMethod);
  if (signingCertificate) {
    auto storage = std::make_unique<TElMemoryCertStorage>();
    storage->Add(signingCertificate, false);
    // release() gives up the local ownership, so the storage is not destroyed at the end of this
    // block while the signer still uses it.
    signer->TElXAdESProcessor::SetSigningCertificates(storage.release(), true);
  }
  signer->SetSigningTime(NowUTC());
  signer->Generate(form);
  auto format = std::make_unique<TElXMLDataObjectFormat>(XAdES_v1_3_2);
  format->SetMimeType("text/xml");
  // SignWith takes the Id of the signed reference from this value, which ties the format entry to
  // that reference.
  format->SetObjectReference("#idReference");
  signer->GetQualifyingProperties()->GetSignedProperties()->GetSignedDataObjectProperties()->GetDataObjectFormats().Add(
      std::move(format));
  if (tspClient) signer->SetTSPClient(tspClient);
  FXAdESProcessor = signer.get();
  FOwnXAdESProcessor = std::move(signer);
}

// The common end of the Sign overloads. It signs the document root with one reference and then
// reloads the result.
void TElTSLXMLSignature::SignWith(TElXMLKeyInfoData* keyData, TElXMLSignatureMethod method, bool embed) {
  if (!FTSL) ListError(STSLNoListCode, "The signature has no list");
  // A document that is already there, such as a loaded one, is signed as it stands. Changes made
  // to the list object since then do not reach it.
  if (!FTSL->GetXMLDocument()) FTSL->UpdateDocument();
  TElXMLDOMElement* root = FTSL->GetXMLDocument()->GetDocumentElement();
  TElXMLDOMElement* element = nullptr;
  {
    // The XML signer goes before the XAdES signer it borrows.
    TElXMLSigner signer;
    signer.SetCryptoProviderManager(FTSL->GetCryptoProviderManager());
    // Null when nothing was prepared or the processor is a verifier; the signature is then made
    // without XAdES properties.
    auto* xadesSigner = dynamic_cast<xades::TElXAdESSigner*>(FXAdESProcessor);
    std::string referenceId;
    if (xadesSigner) {
      if (!xadesSigner->GetQualifyingProperties()) xadesSigner->Generate();
      signer.SetXAdESProcessor(xadesSigner);
      TElXMLDataObjectFormatList& formats = xadesSigner->GetQualifyingProperties()
                                                ->GetSignedProperties()
                                                ->GetSignedDataObjectProperties()
                                                ->GetDataObjectFormats();
      // Takes the first object reference of the form "#name" and drops the "#", so "#idReference"
      // gives "idReference". A lone "#" is passed over.
      for (int32_t i = 0; i < formats.GetCount() && referenceId.empty(); i++) {
        const std::string& target = formats.GetItem(i)->GetObjectReference();
        if (target.size() > 1 && target[0] == '#') referenceId = target.substr(1);
      }
    }
    signer.SetSignatureType(xstEnveloped);
    signer.SetCanonicalizationMethod(xcmCanon);
    signer.SetSignatureMethodType(xmtSig);
    signer.SetSignatureMethod(method);
    auto ref = std::make_unique<TElXMLReference>();
    if (!referenceId.empty()) ref->SetId(referenceId);
    ref->SetDigestMethod(FDigestMethod);
    // The signature is placed inside the element it signs; this transform leaves it out of the
    // digest, which would otherwise change once the signature is inserted.
    ref->GetTransformChain()->AddEnvelopedSignatureTransform();
    // The empty URI means the whole document and is marked as present so that it is not taken for
    // a missing one. TSLReferenceCoversList accepts this form when the list is validated.
    ref->SetURI("");
    ref->SetURIPresent(true);
    ref->SetDataNode(root);
    signer.GetReferences()->Add(std::move(ref));
    signer.SetIncludeKey(embed);
    signer.SetKeyData(keyData);
    signer.OnFormatElement = FTSL->OnFormatElement;
    signer.OnFormatText = FTSL->OnFormatText;
    // The three handlers run at fixed points: before the signature is generated, after that but
    // before it is saved into the document, and after saving.
    if (OnPrepareSignature) OnPrepareSignature(*this, signer);
    signer.GenerateSignature();
    if (OnBeforeSign) OnBeforeSign(*this, signer);
    element = signer.SaveEnveloped(root);
    if (OnAfterSign) OnAfterSign(*this, signer);
  }
  // Runs after the inner block, since loading frees the XAdES signer that the XML signer was
  // using. It also marks the signature as calculated.
  LoadFromElement(FTSL, element);
}

// --- list ---------------------------------------------------------------------------------

TElTrustServiceStatusList::TElTrustServiceStatusList() : FTSLTag(STSLTagTS119612) {}

TElTrustServiceStatusList::~TElTrustServiceStatusList() {
  // The signature points into the document: it goes first.
  FSignature.reset();
  ReleaseDocument();
}

// A document supplied by the caller is just forgotten; one owned by the list is destroyed.
void TElTrustServiceStatusList::ReleaseDocument() {
  FXMLDocument = nullptr;
  FOwnDocument.reset();
}

// Restores the defaults of an empty version 5 list. Event handlers are not touched.
void TElTrustServiceStatusList::Clear() {
  FSchemeInformation.Clear();
  FTrustServiceProviderList.Clear();
  FVersion = tfvVersion5;
  FTSLTag = STSLTagTS119612;
  FId.clear();
  FNamespacePrefixes = "tsl";
  // Goes before the document, because the signature holds a pointer to an element in it.
  FSignature.reset();
  ReleaseDocument();
  FNamespaceMap.Clear();
}

TElTSLXMLSignature* TElTrustServiceStatusList::NewSignature() {
  // An existing signature is returned as it is. If that one is already calculated, signing with it
  // raises an error, and Clear is the way to a new one.
  if (!FSignature) FSignature = std::make_unique<TElTSLXMLSignature>(this);
  return FSignature.get();
}

// Replaces the content with that of a document. The version is narrowed in steps: first by
// namespace, then by the TSLTag attribute, then by the version number in the scheme information.
// The old content is cleared before any check, so a failed load does not bring it back.
void TElTrustServiceStatusList::LoadFromXML(TElXMLDOMDocument* document, bool copyDocument) {
  Clear();
  if (!document) RaiseTSLXMLError(STSLNoXMLDocumentCode, "No XML document available.");
  if (copyDocument) {
    FOwnDocument = document->CloneDocument();
    FXMLDocument = FOwnDocument.get();
  } else {
    // Without a copy the caller's document is borrowed and has to outlive its use by this list;
    // signing then adds to that same document.
    FXMLDocument = document;
  }
  TElXMLDOMElement* root = FXMLDocument->GetDocumentElement();
  if (!root || root->GetLocalName() != "TrustServiceStatusList")
    RaiseTSLXMLError(STSLInvalidXMLElementCode, "Invalid XML element: expected tsl:TrustServiceStatusList element");
  std::string ns = root->GetNamespaceURI();
  if (ns == STSLNamespaceV2) FVersion = tfvVersion5;
  else if (ns == STSLNamespaceV1) FVersion = tfvVersion1;
  else ListError(STSLInvalidNamespaceCode, "Invalid TSL namespace URI");
  FTSLTag = root->GetAttribute("TSLTag");
  if (FVersion == tfvVersion5) {
    if (FTSLTag == STSLTagTS102231) FVersion = tfvVersion4;
    else if (FTSLTag != STSLTagTS119612) ListError(STSLInvalidTagCode, "Invalid TSLTag value");
    FId = root->GetAttribute("Id");
  }
  // Splits the root's namespace declarations in two. Prefixes bound to the list's own namespace
  // form a space-separated text, with "#default" for a plain xmlns; both xmlns and xmlns:tsl bound
  // to it, in that order, give "#default tsl". Other prefixes go to the namespace map, and
  // UpdateDocument writes both groups again.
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
  if (!si) ListError(STSLElementNotFoundCode, "XML element not found (tsl:SchemeInformation element)");
  TElXMLDOMElement* vi = FindChildElement(si, "TSLVersionIdentifier", TSLNamespaceURI(FVersion));
  if (!vi) ListError(STSLElementNotFoundCode, "XML element not found (tsl:TSLVersionIdentifier element)");
  const std::string versionText = GetElementText(vi);
  // Text that is not a number becomes 0, which none of the branches below accepts.
  int32_t id = StrToIntDef(versionText, 0);
  bool ok = false;
  if (FVersion == tfvVersion1) {
    ok = id == 1;
  } else if (FVersion == tfvVersion5) {
    // ETSI TS 119 612 lists carry version 4, 5 or (from v2.3.1 on) 6.
    if (id == 4) FVersion = tfvVersion4, ok = true;
    else if (id == 6) FVersion = tfvVersion6, ok = true;
    else ok = id == 5;
  } else if (FVersion == tfvVersion4) {
    // The older tag covers the numbers 2 to 5. The cast relies on the numeric order of the
    // enumerators: number 3 becomes enum value 2.
    ok = id >= 2 && id <= 5;
    if (ok) FVersion = TSBTSLFormatVersion(id - 1);
  }
  // The quoted text is cut to 32 characters, so odd input cannot swell the message.
  if (!ok) ListError(STSLInvalidVersionCode, "Invalid TSL version \"" + versionText.substr(0, 32) + "\"");
  // Waits until the version is final, because the child nodes are read according to it.
  FSchemeInformation.LoadFromXMLEx(si, FVersion);
  if (TElXMLDOMElement* pl = FindChildElement(root, "TrustServiceProviderList", ns))
    FTrustServiceProviderList.LoadFromXMLEx(pl, FVersion);
  if (TElXMLDOMElement* sig = FindChildElement(root, "Signature", SXMLDSigNamespace)) {
    auto s = std::make_unique<TElTSLXMLSignature>(this);
    // A signature whose parts do not read leaves the list readable: its
    // validation then finds it invalid.
    try {
      s->LoadFromElement(this, sig);
    } catch (const std::exception& e) {
      if (!IsNonFatal(e)) throw;
    }
    // Stored even when loading failed, so the list still shows that it carries a signature.
    FSignature = std::move(s);
  }
}

// Writes the list into a new document. It refuses when a document is present, whether loaded or
// built earlier, as replacing it would leave a signature pointing into a destroyed tree.
void TElTrustServiceStatusList::UpdateDocument() {
  if (FXMLDocument) ListError(STSLSignaturePresentCode, "The signature should be removed prior updating TSL");
  FOwnDocument = std::make_unique<TElXMLDOMDocument>();
  FXMLDocument = FOwnDocument.get();
  // Stays null when no format handler is set; the calls below are then made with a null formatter.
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
  // Version 1 lists get no Id, in line with loading, which does not read one for them.
  if (FVersion != tfvVersion1 && !FId.empty()) root->SetAttribute("Id", FId);
  root->SetAttribute("TSLTag", FTSLTag);
  auto write = [&](TElTSLNode& node) {
    // The version has to reach the node before it is saved, since some nodes choose their XML form
    // by it.
    node.SetVersion(FVersion);
    TElXMLCustomFormatter::DoEnterElement(formatter.get(), root);
    TElXMLCustomFormatter::DoAppendElement(formatter.get(), root, &node, FXMLDocument);
    TElXMLCustomFormatter::DoLeaveElement(formatter.get());
  };
  write(FSchemeInformation);
  // An empty provider list is left out, which loading accepts; the scheme information is written
  // in any case.
  if (!FTrustServiceProviderList.IsEmpty()) write(FTrustServiceProviderList);
}

}  // namespace ovik
