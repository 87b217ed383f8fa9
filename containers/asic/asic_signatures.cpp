/*
 * Keeps the records of an ASiC container's signature files and gathers their validation data. A
 * manifest and its signature point at each other, and SetSignature keeps both ends in step. A
 * signature file holds its saved bytes and its zip entry, and adding a signer or a signature entry
 * drops both through MarkChanged. CAdES signer entries are views into one CMS message, so they are
 * rebuilt after the message is loaded. A XAdES entry owns one processor: a verifier when it was
 * parsed, or a signer made on demand when it is new.
 */
#include "containers/asic/asic_signatures.h"

#include "containers/zip/zip_entry.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/ocsp/ocsp_storage.h"
#include "pki/tsp/tsp_client.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_storage.h"
#include "xml/core/xml_dom.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

// --- TElASiCManifest -------------------------------------------------------

TElASiCReferenceList::~TElASiCReferenceList() = default;

// Returns the index of the reference just added, which is the old count: 0 for the first one, 1
// for the second.
int32_t TElASiCReferenceList::NewReference(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                                           const std::string& mimeType) {
  auto r = std::make_unique<TElASiCDataObjectReference>();
  r->SetEntry(entry);
  r->SetHashAlgorithm(hashAlgorithm);
  r->SetMimeType(mimeType);
  FReferences.push_back(std::move(r));
  return GetReferenceCount() - 1;
}

TElASiCDataObjectReference* TElASiCReferenceList::AppendReference(
    std::unique_ptr<TElASiCDataObjectReference> reference) {
  // The reference is empty after the move, so the pointer to return is taken from the list.
  FReferences.push_back(std::move(reference));
  return FReferences.back().get();
}

TElASiCManifest::~TElASiCManifest() = default;

// Links both ends. The former signature is dereferenced here, so it must still be alive when it is
// replaced; nullptr only detaches it.
TElASiCSignature* TElASiCManifest::SetSignature(TElASiCSignature* signature) {
  // The former signature may have moved on. If manifest A and then B took the same signature, it
  // points at B, and clearing A must not cut that link.
  if (FSignature && FSignature->GetManifest() == this) FSignature->SetManifest(nullptr);
  FSignature = signature;
  if (signature) signature->SetManifest(this);
  return signature;
}

// --- TElASiCSignature ------------------------------------------------------

TElASiCSignature::~TElASiCSignature() = default;

// The base has no validation data to offer; each kind of signature file overrides this.
void TElASiCSignature::CollectValidationData(TElCustomCertStorage*, TElCustomCRLStorage*, TElOCSPResponseStorage*) {}

// The file name, the status and the manifest link stay as they are; only the saved form is
// dropped.
void TElASiCSignature::MarkChanged() {
  FContent.clear();
  if (FEntry) {
    if (auto* parent = FEntry->GetParent()) parent->RemoveChild(FEntry);
    // The pointer is cleared even when the entry had no parent, so a removed entry is not reached
    // through this record again.
    FEntry = nullptr;
  }
}

// --- TElASiCTimestamp ------------------------------------------------------

TElASiCTimestamp::TElASiCTimestamp() : TElASiCSignature(asicKindTimestamp) {}
TElASiCTimestamp::TElASiCTimestamp(TElCustomTSPClient* client)
    : TElASiCSignature(asicKindTimestamp), FTSPClient(client) {}
TElASiCTimestamp::~TElASiCTimestamp() = default;

void TElASiCTimestamp::SetTokenInfo(std::unique_ptr<TElClientTSPInfo> info) { FTokenInfo = std::move(info); }

// Only the certificates of the token are collected, so the CRL and OCSP storages are left
// untouched. Without a parsed token there is nothing to add.
void TElASiCTimestamp::CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage*,
                                             TElOCSPResponseStorage*) {
  if (!FTokenInfo || certificates == nullptr) return;
  if (auto* certs = FTokenInfo->GetCertificates()) certs->ExportTo(certificates);
}

// --- TElASiCCAdESSignature -------------------------------------------------

TElASiCCAdESSignature::TElASiCCAdESSignature()
    : TElASiCSignature(asicKindCAdES), FMessage(std::make_unique<TElSignedCMSMessage>()) {
  FMessage->SetDetached(true);
}

TElASiCCAdESSignature::~TElASiCCAdESSignature() { FSigners.clear(); }

// The certificate and the chain are kept as plain pointers in the entry, so the caller keeps them
// alive. The result is the position in the signer list, while the entry's own index is the
// position in the message.
int32_t TElASiCCAdESSignature::AddSigner(TElX509Certificate* certificate, TElCustomCertStorage* chain) {
  const int32_t index = FMessage->AddSignature();
  TElCMSSignature* sig = FMessage->GetSignature(index);
  auto entry = std::make_unique<TElASiCCAdESSignatureEntry>();
  entry->SetCertificate(certificate);
  entry->SetChain(chain);
  entry->SetSignature(sig);
  entry->SetIndex(index);
  TElCMSCommitmentTypeIndication& cti = sig->GetCommitmentTypeIndication();
  cti.SetProofOfOrigin(true);
  cti.SetProofOfCreation(true);
  cti.SetIncluded(true);
  FSigners.push_back(std::move(entry));
  MarkChanged();
  return GetSignerCount() - 1;
}

// Existing signer entries are not touched here. They still point at signatures from before the
// load, so BindSigners has to follow.
void TElASiCCAdESSignature::OpenMessage() {
  FMessage->SetDetached(true);
  FSource = std::make_unique<TElMemoryStream>(FContent);
  FMessage->Open(FSource.get());
  // Set again after loading, so that the message counts as detached whatever Open left in the
  // flag.
  FMessage->SetDetached(true);
}

void TElASiCCAdESSignature::ClearSigners() {
  // The entries point at signatures inside the message, so they go before the signatures do.
  FSigners.clear();
  FMessage->ClearSignatures();
}

// Rebuilt entries carry only the signature and its index; certificate and chain are nullptr and
// the status is back to not validated.
void TElASiCCAdESSignature::BindSigners() {
  FSigners.clear();
  for (int32_t j = 0; j < FMessage->GetSignatureCount(); ++j) {
    auto entry = std::make_unique<TElASiCCAdESSignatureEntry>();
    entry->SetSignature(FMessage->GetSignature(j));
    entry->SetIndex(j);
    FSigners.push_back(std::move(entry));
  }
}

void TElASiCCAdESSignature::CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                                                  TElOCSPResponseStorage* ocspResponses) {
  // The message delivers the responses as a list of pointers, which are then added to the storage
  // one by one.
  std::vector<TElOCSPResponse*> found;
  FMessage->CollectValidationData(certificates, crls, &found);
  if (ocspResponses)
    for (auto* r : found) ocspResponses->Add(r);
}

// --- TElASiCXAdESSignature -------------------------------------------------

TElASiCXAdESSignatureEntry::TElASiCXAdESSignatureEntry() = default;
TElASiCXAdESSignatureEntry::~TElASiCXAdESSignatureEntry() = default;

// Frees the former verifier at once. A XAdES processor that still reads from it has to be replaced
// first.
void TElASiCXAdESSignatureEntry::SetVerifier(std::unique_ptr<TElXMLVerifier> v) { FVerifier = std::move(v); }

void TElASiCXAdESSignatureEntry::SetXAdESProcessor(std::unique_ptr<TElXAdESProcessor> v) {
  FXAdESProcessor = std::move(v);
}

namespace {

void UseXAdESEntryDigestMethod(xades::TElXAdESSigner& signer, int32_t hashAlgorithm) {
  const TElXMLDigestMethod method = HashAlgorithmToDigestMethod(hashAlgorithm);
  signer.SetSigningCertificatesDigestMethod(method);
  signer.SetSignedPropertiesReferenceDigestMethod(method);
  signer.SetValidationDataRefsDigestMethod(method);
}

}  // namespace

// A second call returns the same signer, so the signing time stays that of the first call. The
// cast gives nullptr when the processor is a verifier.
xades::TElXAdESSigner* TElASiCXAdESSignatureEntry::GetXAdESSigner() {
  if (FXAdESProcessor) return dynamic_cast<xades::TElXAdESSigner*>(FXAdESProcessor.get());
  auto signer = std::make_unique<xades::TElXAdESSigner>();
  signer->SetXAdESVersion(XAdES_v1_3_2);
  signer->SetXAdESForm(XAdES_EPES);
  signer->SetSigningTime(NowUTC());
  signer->SetSigningCertificates(new TElMemoryCertStorage(), true);
  UseXAdESEntryDigestMethod(*signer, FHashAlgorithm);
  // Taken before the move, which leaves the local pointer empty.
  xades::TElXAdESSigner* result = signer.get();
  FXAdESProcessor = std::move(signer);
  return result;
}

// On a parsed entry only the field changes, as there is no signer to update. Passing nullptr after
// a certificate empties the signer's storage; passing it to a fresh entry returns early and makes
// no signer.
void TElASiCXAdESSignatureEntry::SetCertificate(TElX509Certificate* v) {
  if (v == FCertificate) return;
  if (xades::TElXAdESSigner* signer = GetXAdESSigner()) {
    TElCustomCertStorage* storage = signer->GetSigningCertificates();
    storage->Clear();
    if (v) storage->Add(v, false);
  }
  FCertificate = v;
}

void TElASiCXAdESSignatureEntry::SetHashAlgorithm(int32_t v) {
  FHashAlgorithm = v;
  // Looks at the processor directly instead of calling GetXAdESSigner, which would create a
  // signer. One made later reads FHashAlgorithm itself.
  if (auto* signer = dynamic_cast<xades::TElXAdESSigner*>(FXAdESProcessor.get())) UseXAdESEntryDigestMethod(*signer, v);
}

TElASiCXAdESSignature::TElASiCXAdESSignature() : TElASiCSignature(asicKindXAdES) {}
// FDocument is declared after FEntries and would be freed first by default. Clearing here lets the
// entries and their verifiers go before the document.
TElASiCXAdESSignature::~TElASiCXAdESSignature() { FEntries.clear(); }

int32_t TElASiCXAdESSignature::AddSignatureEntry(TElX509Certificate* certificate, TElCustomCertStorage* chain,
                                                 uint8_t signatureMethod, int32_t hashAlgorithm) {
  auto entry = std::make_unique<TElASiCXAdESSignatureEntry>();
  entry->SetHashAlgorithm(hashAlgorithm);
  entry->SetCertificate(certificate);
  entry->SetChain(chain);
  entry->SetSignatureMethod(signatureMethod);
  FEntries.push_back(std::move(entry));
  MarkChanged();
  return GetEntryCount() - 1;
}

// Unlike AddSignatureEntry this does not call MarkChanged, so the saved bytes and the zip entry
// are kept.
TElASiCXAdESSignatureEntry* TElASiCXAdESSignature::AppendEntry(std::unique_ptr<TElASiCXAdESSignatureEntry> entry) {
  FEntries.push_back(std::move(entry));
  return FEntries.back().get();
}

void TElASiCXAdESSignature::SetDocument(std::unique_ptr<TElXMLDOMDocument> document) {
  FDocument = std::move(document);
}

// Takes what the caller gave each entry, then what its processor holds. A null storage skips that
// kind of data, and an entry without a processor yields only its certificate and chain.
void TElASiCXAdESSignature::CollectValidationData(TElCustomCertStorage* certificates, TElCustomCRLStorage* crls,
                                                  TElOCSPResponseStorage* ocspResponses) {
  for (auto& e : FEntries) {
    if (certificates) {
      if (e->GetCertificate()) certificates->Add(e->GetCertificate(), false);
      if (e->GetChain()) e->GetChain()->ExportTo(certificates);
    }
    TElXAdESProcessor* p = e->GetXAdESProcessor();
    if (p == nullptr) continue;
    if (certificates) p->CollectCertificates(certificates);
    if (crls) p->CollectCRLs(crls);
    if (ocspResponses) p->CollectOCSPResponsesToStorage(ocspResponses);
  }
}

}  // namespace ovik
