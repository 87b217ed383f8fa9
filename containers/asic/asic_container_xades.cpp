// XAdES signature files of the ASiC container: reading with the XML
// verifier, validation against the archive entries, and new signatures
// made with the XML signer.
#include "containers/asic/asic_container.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_helpers.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

namespace {

bool IsSameDocumentURI(const std::string& uri) { return uri.empty() || uri[0] == '#'; }

// A plain XML signature has nothing more to check. With qualifying
// properties, the signing certificate they name must be the one whose key
// verified the signature, and SignedProperties that no reference covers
// never hold; chains and time-stamps need trust settings the container
// does not have, and are left to its caller.
bool QualifyingPropertiesHold(TElASiCXAdESSignatureEntry* entry) {
  auto* xv = dynamic_cast<xades::TElXAdESVerifier*>(entry->GetXAdESProcessor());
  if (xv == nullptr || !xv->ClaimsQualifyingProperties()) return true;
  uint32_t reasons = 0;
  return xv->Validate(nullptr, false, false, reasons) != 0;
}

}  // namespace

void TElASiCContainer::HookArchiveReference(TElXMLReference& reference) {
  reference.OnContentNeeded = [this](TElXMLReference& ref, TElHashFunction& hash, TElXMLCanonicalizationMethod,
                                     bool& handled) {
    handled = false;
    if (IsSameDocumentURI(ref.GetURI())) return;
    if (!ref.GetTransformChain() || ref.GetTransformChain()->GetCount() == 0) {
      ResolveReferenceData(ref, hash, handled);
      return;
    }
    // Transformed archive data: the reference transforms the bytes itself.
    TElZipArchiveDirectoryEntry* entry = URIToEntry(ref.GetURI());
    if (entry && !entry->GetIsDirectory() && entry->InArchive) ref.SetData(ExtractToBuffer(entry));
  };
}

void TElASiCContainer::ParseXAdES(TElASiCXAdESSignature* sig) {
  std::unique_ptr<TElXMLDOMDocument> doc = LoadServiceXML(sig->GetContent());
  TElXMLDOMElement* root = doc->GetDocumentElement();
  if (root == nullptr || root->GetLocalName() != "XAdESSignatures") throw EElASiCError(SB_ASIC_ERROR_INVALID_SIGNATURE_ROOT, "Invalid signature root element");
  for (TElXMLDOMNode* n = root->GetFirstChild(); n; n = n->GetNextSibling()) {
    if (n->GetNodeType() != ELEMENT_NODE || n->GetLocalName() != "Signature" ||
        n->GetNamespaceURI() != SXMLDSigNamespace)
      continue;
    TElASiCXAdESSignatureEntry* entry = sig->AppendEntry(std::make_unique<TElASiCXAdESSignatureEntry>());
    auto verifier = std::make_unique<TElXMLVerifier>();
    auto xadesVerifier = std::make_unique<xades::TElXAdESVerifier>();
    verifier->SetXAdESProcessor(xadesVerifier.get());
    try {
      verifier->Load(n);
      if (verifier->GetSignatureMethodType() != xmtSig) throw EElASiCError(SB_ASIC_ERROR_INVALID_XADES_METHOD, "Invalid XAdES signature method");
      entry->SetHashAlgorithm(
          DigestMethodToHashAlgorithm(SignatureMethodToDigestMethod(verifier->GetSignatureMethod())));
      TElXMLReferenceList* refs = verifier->GetReferences();
      for (int32_t i = 0; refs && i < refs->GetCount(); ++i) {
        TElXMLReference* ref = refs->GetReference(i);
        HookArchiveReference(*ref);
        auto r = std::make_unique<TElASiCDataObjectReference>();
        r->SetHashAlgorithm(DigestMethodToHashAlgorithm(ref->GetDigestMethod()));
        r->SetDigestValue(ref->GetDigestValue());
        r->SetURI(ref->GetURI());
        r->SetEntry(IsSameDocumentURI(ref->GetURI()) ? nullptr : URIToEntry(ref->GetURI()));
        if (r->GetEntry() == nullptr) {
          // Only references into this document are checked here; anything
          // outside the container is never fetched and never valid.
          r->SetValid(IsSameDocumentURI(ref->GetURI()) && verifier->ValidateReference(ref));
        }
        TElASiCDataObjectReference* kept = entry->AppendReference(std::move(r));
        if (kept->GetEntry())
          RegisterEntryDigest(kept->GetEntry(), kept->GetHashAlgorithm(), ref->GetTransformChain());
      }
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      entry->SetStatus(asicInvalid);
      entry->ClearReferences();
      continue;
    }
    entry->SetVerifier(std::move(verifier));
    entry->SetXAdESProcessor(std::move(xadesVerifier));
  }
  sig->SetDocument(std::move(doc));
}

uint8_t TElASiCContainer::ValidateXAdES(TElASiCXAdESSignature* sig) {
  bool dataOK = sig->GetEntryCount() > 0, allSigned = dataOK;
  if (sig->GetStatus() == asicInvalid) {
    allSigned = false;
  } else {
    for (int32_t i = 0; i < sig->GetEntryCount(); ++i) {
      TElASiCXAdESSignatureEntry* entry = sig->GetEntries(i);
      TElXMLVerifier* v = entry->GetVerifier();
      if (v == nullptr) {
        allSigned = false;
        continue;
      }
      if (!v->ValidateSignature() || !QualifyingPropertiesHold(entry)) {
        entry->SetStatus(asicInvalid);
        allSigned = false;
        continue;
      }
      TElXMLReferenceList* refs = v->GetReferences();
      for (int32_t j = 0; j < entry->GetReferenceCount(); ++j) {
        TElASiCDataObjectReference* r = entry->GetReferences(j);
        if (r->GetEntry()) {
          const TElXMLTransformChain* chain =
              refs && j < refs->GetCount() ? refs->GetReference(j)->GetTransformChain() : nullptr;
          ByteArray digest = GetEntryDigest(r->GetEntry(), r->GetHashAlgorithm(), chain);
          r->SetValid(!digest.empty() && digest == r->GetDigestValue());
        }
        if (!r->GetValid()) dataOK = false;
      }
      entry->SetStatus(dataOK ? asicValid : asicDataMissingOrChanged);
    }
  }
  if (!allSigned) return asicInvalid;
  return dataOK ? asicValid : asicDataMissingOrChanged;
}

TElASiCXAdESSignature* TElASiCContainer::AddXAdESSignature(TElX509Certificate* certificate,
                                                           TElCustomCertStorage* chain, uint8_t signatureMethod,
                                                           int32_t hashAlgorithm) {
  std::string name;
  if (FSignatureForm == asfASiCS) {
    name = "signatures.xml";
    CheckASiCSAdd(FXAdESSignatures.empty(), SB_ASIC_ERROR_ONE_XADES, "Only one XAdES signature is allowed in ASiC-S",
                  "signatures.xml", SB_ASIC_ERROR_XADES_PATH_TAKEN,
                  "Archive already contains entry with ASiC-S XAdES signature path");
  } else {
    name = GenerateUniqueName("signatures", "xml");
  }
  auto sig = std::make_unique<TElASiCXAdESSignature>();
  sig->SetFileName(name);
  TElASiCXAdESSignatureEntry* e =
      sig->GetEntries(sig->AddSignatureEntry(certificate, chain, signatureMethod, hashAlgorithm));
  if (FSignatureForm == asfASiCS) e->AddReference(GetDataObject());
  FXAdESSignatures.push_back(std::move(sig));
  return FXAdESSignatures.back().get();
}

void TElASiCContainer::ComputeXAdES(TElASiCXAdESSignature* sig) {
  if (sig->GetDocument() == nullptr) {
    auto doc = std::make_unique<TElXMLDOMDocument>();
    TElXMLDOMElement* root = doc->CreateElementNS(kASiCNamespace, "XAdESSignatures");
    root->SetAttribute("xmlns:asic", kASiCNamespace);
    root->SetAttribute("xmlns:ds", SXMLDSigNamespace);
    root->SetAttribute("xmlns:xsi", kXMLSchemaInstanceNamespace);
    root->SetAttribute("xmlns:xades", kXAdES132Namespace);
    doc->AppendChild(root);
    sig->SetDocument(std::move(doc));
  }
  TElXMLDOMDocument* doc = sig->GetDocument();
  for (int32_t i = 0; i < sig->GetEntryCount(); ++i) {
    TElASiCXAdESSignatureEntry* entry = sig->GetEntries(i);
    if (entry->GetVerifier()) continue;
    TElMemoryCertStorage storage;
    if (entry->GetCertificate()) storage.Add(entry->GetCertificate(), true);
    if (entry->GetChain())
      for (int32_t c = 0; c < entry->GetChain()->GetCount(); ++c)
        storage.Add(entry->GetChain()->GetCertificate(c).get(), true);
    TElXMLKeyInfoX509Data keyData(false);
    keyData.SetCertificate(entry->GetCertificate());
    keyData.SetCertStorage(&storage);
    TElXMLSigner signer;
    signer.SetCanonicalizationMethod(xcmCanon);
    signer.SetSignatureMethodType(xmtSig);
    signer.SetSignatureMethod(TElXMLSignatureMethod(entry->GetSignatureMethod()));
    signer.SetKeyData(&keyData);
    signer.SetIncludeKey(true);
    TElXMLReferenceList refs;
    for (int32_t j = 0; j < entry->GetReferenceCount(); ++j) {
      TElASiCDataObjectReference* r = entry->GetReferences(j);
      ByteArray digest = GetEntryDigest(r->GetEntry(), r->GetHashAlgorithm());
      if (digest.empty()) throw EElASiCError(SB_ASIC_ERROR_HASH_NOT_CALCULATED, "Signing failed : hash is not calculated");
      r->SetDigestValue(digest);
      std::string uri = r->GetEntry()->GetFullPath();
      for (char& ch : uri)
        if (ch == '\\') ch = '/';
      if (HasOption(aoEncodeIRI)) uri = EncodeURIPath(PercentEncodeNonASCII(uri));
      auto ref = std::make_unique<TElXMLReference>();
      ref->SetURI(uri);
      // Transforms of signatures read from the archive are never carried
      // over: a new signature says itself what it signs.
      ref->SetDigestMethod(HashAlgorithmToDigestMethod(r->GetHashAlgorithm()));
      ref->SetDigestValue(digest);
      HookArchiveReference(*ref);
      refs.Add(std::move(ref));
    }
    signer.SetReferences(&refs);
    xades::TElXAdESSigner* xadesSigner = entry->GetXAdESSigner();
    if (xadesSigner == nullptr) throw EElASiCError(SB_ASIC_ERROR_INVALID_XADES_ENTRY, "Invalid XAdES signature entry");
    signer.SetXAdESProcessor(xadesSigner);
    if (xadesSigner->GetQualifyingProperties() == nullptr) xadesSigner->Generate();
    if (OnBeforeXAdESSign) OnBeforeXAdESSign(this, &signer, xadesSigner);
    if (!OnXAdESSign) signer.GenerateSignature();
    if (OnBeforeXAdESSave) OnBeforeXAdESSave(this, &signer, xadesSigner);
    if (OnXAdESSign) {
      OnXAdESSign(this, &signer, xadesSigner, doc->GetDocumentElement());
    } else {
      signer.SaveEnveloped(doc->GetDocumentElement());
    }
    if (OnAfterXAdESSave) OnAfterXAdESSave(this, &signer, xadesSigner);
  }
  sig->SetContent(doc->SaveToBytes());
}

}  // namespace ovik
