// Manifests, time-stamp files and CAdES files of the ASiC container: how
// they are read, built when their entries are written, and validated.
#include "containers/asic/asic_container.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_client.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/ocsp_common.h"
#include "xml/core/xml_dom.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_algorithms.h"

namespace ovik {

// --- manifests -------------------------------------------------------------

void TElASiCContainer::ParseManifest(TElASiCManifest* manifest) {
  std::unique_ptr<TElXMLDOMDocument> doc = LoadServiceXML(manifest->GetContent());
  TElXMLDOMElement* root = doc->GetDocumentElement();
  // The root element, not the file name, decides the format. A document without a root gets an
  // empty name and ends in the exception below.
  const std::string name = root ? root->GetLocalName() : std::string();
  if (name == "ASiCManifest") {
    ParseASiCManifest(manifest, root);
  } else if (name == "manifest") {
    ParseOpenDocumentManifest(manifest, root);
  } else {
    throw EElASiCError(SB_ASIC_ERROR_INVALID_MANIFEST_ROOT, "Invalid ASiC manifest root element");
  }
}

// Walks the direct children of the root and passes over other namespaces. SigReference creates the
// signature record the manifest belongs to, and each DataObjectReference adds one file with its
// expected digest.
void TElASiCContainer::ParseASiCManifest(TElASiCManifest* manifest, TElXMLDOMElement* root) {
  for (TElXMLDOMNode* n = root->GetFirstChild(); n; n = n->GetNextSibling()) {
    if (n->GetNodeType() != ELEMENT_NODE || n->GetNamespaceURI() != kASiCNamespace) continue;
    auto* e = static_cast<TElXMLDOMElement*>(n);
    const std::string local = e->GetLocalName();
    if (local == "SigReference") {
      // A manifest belongs to at most one signature, so a second SigReference rejects it.
      if (manifest->GetSignature()) throw EElASiCError(SB_ASIC_ERROR_TOO_MANY_SIGNATURE_REFERENCES, "Too many signature references in manifest");
      const std::string uri = e->GetAttribute("URI"), mime = e->GetAttribute("MimeType");
      TElZipArchiveDirectoryEntry* entry = URIToEntry(uri);
      if (entry == nullptr || entry->GetIsDirectory()) throw EElASiCError(SB_ASIC_ERROR_INVALID_SIGNATURE_REFERENCE, "Invalid signature reference in manifest");
      std::unique_ptr<TElASiCSignature> record;
      // The declared MIME type alone selects the record class; the content is not looked at yet.
      if (mime == "application/vnd.etsi.timestamp-token") {
        record = std::make_unique<TElASiCTimestamp>();
      } else if (mime == "application/x-pkcs7-signature" || mime == "application/pkcs7-signature") {
        record = std::make_unique<TElASiCCAdESSignature>();
      } else {
        throw EElASiCError(SB_ASIC_ERROR_UNKNOWN_SIGNATURE_MIME_TYPE, "Unknown signature mime type in manifest");
      }
      // The bytes are only stored here, with a size limit on reading. ParseTimestamp and
      // ParseCAdES interpret them later.
      record->SetContent(ReadServiceEntry(entry, kASiCMaxServiceFileSize));
      const std::string& full = entry->Name();
      // Either separator is accepted: META-INF\signature.p7s gives signature.p7s, and a name
      // without a separator is kept whole.
      size_t sep = full.find_last_of("/\\");
      record->SetFileName(sep == std::string::npos ? full : full.substr(sep + 1));
      record->SetEntry(entry);
      // The manifest gets a plain pointer while the container's list takes ownership below. The
      // object itself does not move, so the pointer holds for as long as the list keeps the
      // record.
      manifest->SetSignature(record.get());
      if (record->GetKind() == asicKindTimestamp)
        FTimestamps.emplace_back(static_cast<TElASiCTimestamp*>(record.release()));
      else
        FCAdESSignatures.emplace_back(static_cast<TElASiCCAdESSignature*>(record.release()));
    } else if (local == "DataObjectReference") {
      const std::string uri = e->GetAttribute("URI"), mime = e->GetAttribute("MimeType");
      TElXMLDOMElement* dm = FindDSigChildElement(e, "DigestMethod");
      TElXMLDOMElement* dv = FindDSigChildElement(e, "DigestValue");
      TElZipArchiveDirectoryEntry* entry = URIToEntry(uri);
      // A reference that lacks a digest element or names no entry rejects the whole manifest,
      // rather than being dropped and leaving a file unchecked.
      if (dm == nullptr || dv == nullptr || entry == nullptr) throw EElASiCError(SB_ASIC_ERROR_INVALID_DATA_OBJECT_REFERENCE, "Invalid data object reference");
      auto r = std::make_unique<TElASiCDataObjectReference>();
      r->SetEntry(entry);
      r->SetMimeType(mime);
      r->SetURI(uri);
      // An unsupported algorithm does not fail the parse. RegisterEntryDigest refuses it later,
      // the digest stays empty, and CheckManifestReferences marks the reference invalid.
      r->SetHashAlgorithm(DigestMethodToHashAlgorithm(URIToDigestMethod(dm->GetAttribute("Algorithm"))));
      r->SetDigestValue(Base64TextToBytes(GetElementTextLenient(dv)));
      manifest->AppendReference(std::move(r));
    }
  }
}

void TElASiCContainer::ParseOpenDocumentManifest(TElASiCManifest* manifest, TElXMLDOMElement* root) {
  // Set first, as this flag keeps the manifest out of digest registration and checking.
  manifest->SetOpenDocument(true);
  TElOpenDocumentXMLManifest model;
  model.LoadFromXML(root);
  for (int32_t i = 0; i < model.GetFileEntryCount(); ++i) {
    const std::string& path = model.GetFileEntries(i)->GetFullPath();
    // The path "/" stands for the container itself and maps to the root directory. Paths that
    // match no entry are skipped without an error.
    TElZipArchiveDirectoryEntry* entry = path == "/" ? GetDirectory() : GetDirectory()->FindEntry(path, true);
    if (entry) {
      manifest->AddReference(entry);
      manifest->GetReferences(manifest->GetReferenceCount() - 1)->SetURI(path);
    }
  }
  // Only in ASiC-E is the manifest tied to a signature. The XAdES records must already be in the
  // list at this point for the loop below to find them.
  if (FSignatureForm != asfASiCE) return;
  TElZipArchiveDirectoryEntry* meta = MetaInfDirectory(true);
  // With flat names there may be no separate META-INF directory, and the entries are then searched
  // in the root.
  TElZipArchiveDirectoryEntry* parent = meta ? meta : GetFlatNames() ? GetDirectory() : nullptr;
  if (parent == nullptr) return;
  for (int32_t i = 0; i < parent->GetEntryCount(); ++i)
    for (auto& x : FXAdESSignatures)
      if (x->GetEntry() == parent->GetEntries(i)) manifest->SetSignature(x.get());
}

// A XAdES signature gets an OpenDocument manifest, which lists files and types without digests;
// other cases get an ASiCManifest. The latter takes its digests from GetEntryDigest, so they must
// be registered, and the entries written or extractable, before this runs.
ByteArray TElASiCContainer::BuildManifest(TElASiCManifest* manifest) {
  TElASiCSignature* sig = manifest->GetSignature();
  TElXMLDOMDocument doc;
  if (sig && sig->GetKind() == asicKindXAdES) {
    TElOpenDocumentXMLManifest model;
    model.AddFileEntry("/", kASiCEMimeType);
    for (int32_t i = 0; i < manifest->GetReferenceCount(); ++i) {
      auto* r = manifest->GetReferences(i);
      if (r->GetEntry() == nullptr) continue;
      std::string path = r->GetEntry()->GetFullPath();
      for (char& c : path)
        if (c == '\\') c = '/';
      model.AddFileEntry(path, r->GetMimeType());
    }
    // Raised before the model becomes XML, so changes a handler makes to the list end up in the
    // file.
    if (OnBeforeOpenDocumentManifestSave) OnBeforeOpenDocumentManifestSave(this, &model);
    doc.AppendChild(model.SaveToXML(&doc));
  } else {
    TElXMLDOMElement* root = doc.CreateElementNS(kASiCNamespace, "ASiCManifest");
    root->SetAttribute("xmlns:asic", kASiCNamespace);
    root->SetAttribute("xmlns:ds", SXMLDSigNamespace);
    root->SetAttribute("xmlns:xsi", kXMLSchemaInstanceNamespace);
    doc.AppendChild(root);
    TElXMLDOMElement* ref = doc.CreateElementNS(kASiCNamespace, "SigReference");
    // Only the name of the signature file is needed here. Its content cannot exist yet, since it
    // is computed over the finished manifest.
    ref->SetAttribute("URI", sig && sig->GetEntry() ? EntryToURI(sig->GetEntry()) : std::string());
    ref->SetAttribute("MimeType", sig && sig->GetKind() == asicKindTimestamp ? "application/vnd.etsi.timestamp-token"
                                  : sig && sig->GetKind() == asicKindCAdES   ? "application/x-pkcs7-signature"
                                                                             : "text/xml");
    root->AppendChild(ref);
    for (int32_t i = 0; i < manifest->GetReferenceCount(); ++i) {
      auto* r = manifest->GetReferences(i);
      TElXMLDOMElement* dor = doc.CreateElementNS(kASiCNamespace, "DataObjectReference");
      dor->SetAttribute("URI", r->GetEntry() ? EntryToURI(r->GetEntry()) : r->GetURI());
      if (!r->GetMimeType().empty()) dor->SetAttribute("MimeType", r->GetMimeType());
      TElXMLDOMElement* dm = doc.CreateElementNS(SXMLDSigNamespace, "DigestMethod");
      dm->SetAttribute("Algorithm", DigestMethodToURI(HashAlgorithmToDigestMethod(r->GetHashAlgorithm())));
      dor->AppendChild(dm);
      ByteArray digest = GetEntryDigest(r->GetEntry(), r->GetHashAlgorithm());
      // The record is updated together with the XML, so a later CheckManifestReferences compares
      // against the value that was written.
      r->SetDigestValue(digest);
      TElXMLDOMElement* dv = doc.CreateElementNS(SXMLDSigNamespace, "DigestValue");
      if (!digest.empty()) dv->AppendChild(doc.CreateTextNode(BytesToBase64Text(digest)));
      dor->AppendChild(dv);
      root->AppendChild(dor);
    }
  }
  // The last point at which the document can change: the returned bytes are what the signature or
  // time-stamp will cover.
  if (OnBeforeManifestSave) OnBeforeManifestSave(this, &doc);
  return doc.SaveToBytes();
}

// Recomputes each referenced entry's digest and compares it with the manifest's value. Manifests
// without digests to compare, and a null manifest, count as passed.
bool TElASiCContainer::CheckManifestReferences(TElASiCManifest* manifest) {
  if (manifest == nullptr || manifest->GetOpenDocument()) return true;
  if (manifest->GetSignature() && manifest->GetSignature()->GetKind() == asicKindXAdES) return true;
  bool result = true;
  // There is no early exit, so each reference gets its own valid flag even after one has failed.
  for (int32_t i = 0; i < manifest->GetReferenceCount(); ++i) {
    auto* r = manifest->GetReferences(i);
    ByteArray digest = r->GetEntry() ? GetEntryDigest(r->GetEntry(), r->GetHashAlgorithm()) : ByteArray();
    // The emptiness test matters: without it, a digest that could not be computed would equal an
    // empty DigestValue and pass.
    r->SetValid(!digest.empty() && digest == r->GetDigestValue());
    if (!r->GetValid()) result = false;
  }
  return result;
}

// --- time-stamp files ------------------------------------------------------

void TElASiCContainer::ParseTimestamp(TElASiCTimestamp* ts) {
  auto info = std::make_unique<TElClientTSPInfo>();
  const int32_t rc = info->ParseCMS(ts->GetContent());
  // Read before the next statement moves the object away.
  const int32_t alg = info->GetHashAlgorithm();
  ts->SetTokenInfo(std::move(info));
  // The token information is kept even for a failed parse, but the invalid status makes
  // ValidateTimestamp stop at once.
  if (rc != 0) {
    ts->SetStatus(asicInvalid);
    return;
  }
  ts->SetStatus(asicParsed);
  // Registers what the token should cover: the data object in ASiC-S, otherwise the manifest file
  // plus the files it lists. Without a manifest nothing is registered, and validation reports
  // missing data.
  if (FSignatureForm == asfASiCS) {
    RegisterEntryDigest(GetDataObject(), alg);
  } else if (ts->GetManifest()) {
    RegisterEntryDigest(ts->GetManifest()->GetEntry(), alg);
    RegisterManifestDigests(ts->GetManifest());
  }
}

void TElASiCContainer::ComputeTimestamp(TElASiCTimestamp* ts) {
  TElCustomTSPClient* client = ts->GetTSPClient();
  if (client == nullptr) throw EElASiCError(SB_ASIC_ERROR_NO_TIMESTAMP_CLIENT, "Cannot calculate timestamp : no timestamp client");
  TElZipArchiveDirectoryEntry* covered = CoveredEntry(ts);
  // The digest must use the client's algorithm and must have been registered for it. An empty
  // result stops the process before the time-stamping client is called.
  ByteArray digest = GetEntryDigest(covered, client->GetHashAlgorithm());
  if (digest.empty()) throw EElASiCError(SB_ASIC_ERROR_HASH_NOT_CALCULATED, "Signing failed : hash is not calculated");
  TSBPKIStatus status{};
  int32_t failure = 0;
  ByteArray token;
  // A success code with an empty token is treated as a failure too, so the record's content is
  // replaced only by a real token.
  if (client->Timestamp(digest, status, failure, token) != 0 || token.empty())
    throw EElASiCError(SB_ASIC_ERROR_TIMESTAMPING_FAILED, "Timestamping failed");
  ts->SetContent(std::move(token));
}

uint8_t TElASiCContainer::ValidateTimestamp(TElASiCTimestamp* ts) {
  // A token that could not be parsed stays invalid, whatever the data looks like.
  if (ts->GetStatus() == asicInvalid) return asicInvalid;
  TElClientTSPInfo* info = ts->GetTokenInfo();
  if (info == nullptr || info->GetHashAlgorithm() == 0) return asicDataMissingOrChanged;
  // Stays empty when there is no manifest or when one of its references fails. Both cases then
  // give the same result as a digest that differs from the token's.
  ByteArray digest;
  if (FSignatureForm == asfASiCS) {
    digest = GetEntryDigest(GetDataObject(), info->GetHashAlgorithm());
  } else if (ts->GetManifest() && CheckManifestReferences(ts->GetManifest())) {
    digest = GetEntryDigest(ts->GetManifest()->GetEntry(), info->GetHashAlgorithm());
  }
  return !digest.empty() && digest == info->GetHashedMessage() ? asicValid : asicDataMissingOrChanged;
}

// --- CAdES files -----------------------------------------------------------

void TElASiCContainer::ParseCAdES(TElASiCCAdESSignature* sig) {
  // The message has to be open before its signers can be bound to entries of the record.
  sig->OpenMessage();
  sig->BindSigners();
  TElZipArchiveDirectoryEntry* covered = nullptr;
  if (FSignatureForm == asfASiCS) covered = GetDataObject();
  else if (sig->GetManifest()) covered = sig->GetManifest()->GetEntry();
  // Each signer may use its own algorithm, so one is registered per signer; equal ones share a
  // request. A null covered entry is refused there and registers nothing.
  for (int32_t i = 0; i < sig->GetSignerCount(); ++i)
    RegisterEntryDigest(covered, sig->GetSigners(i)->GetSignature()->GetDigestAlgorithm());
  if (FSignatureForm != asfASiCS) RegisterManifestDigests(sig->GetManifest());
  sig->SetStatus(asicNotValidated);
}

// Signs with each unsigned signer over the digest of the covered entry, then saves the message
// once. The record's content is replaced only at the end, so an exception on the way leaves the
// old bytes in place.
void TElASiCContainer::ComputeCAdES(TElASiCCAdESSignature* sig) {
  TElZipArchiveDirectoryEntry* covered = CoveredEntry(sig);
  TElSignedCMSMessage* message = sig->GetMessage();
  // The covered data stays in its own archive entry instead of being embedded in the signature
  // file.
  message->SetDetached(true);
  TElCMSContent* content = message->GetContent();
  if (content == nullptr) throw EElASiCError(SB_ASIC_ERROR_HASH_NOT_CALCULATED, "Signing failed : hash is not calculated");
  content->SetIsDigest(false);
  for (int32_t i = 0; i < sig->GetSignerCount(); ++i) {
    TElASiCCAdESSignatureEntry* entry = sig->GetSigners(i);
    TElCMSSignature* signer = entry->GetSignature();
    // Signers read from the archive keep their values.
    if (!signer->GetUnsigned()) continue;
    const int32_t alg = signer->GetDigestAlgorithm();
    ByteArray digest = GetEntryDigest(covered, alg);
    if (digest.empty()) throw EElASiCError(SB_ASIC_ERROR_HASH_NOT_CALCULATED, "Signing failed : hash is not calculated");
    // The signer works from this digest instead of the data, so it has to be in the content before
    // signing.
    content->AddContentHash(alg, {}, digest);
    // Set before the event, so a handler can still replace the time, and before signing, so the
    // value is there when the signature is made.
    signer->SetSigningTime(NowUTC());
    if (OnBeforeCAdESSign) OnBeforeCAdESSign(this, signer, entry->GetCertificate(), entry->GetChain());
    // A handler takes over the signing completely; the built-in Sign runs only when none is
    // assigned.
    if (OnCAdESSign) {
      OnCAdESSign(this, signer, entry->GetCertificate(), entry->GetChain());
    } else {
      signer->Sign(entry->GetCertificate(), entry->GetChain());
    }
    if (OnAfterCAdESSign) OnAfterCAdESSign(this, signer, entry->GetCertificate(), entry->GetChain());
    entry->SetStatus(asicValid);
  }
  TElMemoryStream out;
  message->Save(&out);
  sig->SetContent(out.Bytes());
}

// Keeps two results apart: allSigned tells whether the signatures verify, dataOK whether the
// covered data is present and unchanged. If both signers of a file verify but a manifest reference
// fails, each gets asicDataMissingOrChanged, and so does the file.
uint8_t TElASiCContainer::ValidateCAdES(TElASiCCAdESSignature* sig) {
  // A file without signers starts with both flags false and ends as asicInvalid.
  bool dataOK = sig->GetSignerCount() > 0, allSigned = dataOK;
  TElZipArchiveDirectoryEntry* covered = nullptr;
  if (FSignatureForm == asfASiCS) {
    covered = GetDataObject();
  } else if (sig->GetManifest()) {
    covered = sig->GetManifest()->GetEntry();
    // Data changed under the manifest: no signer of it stands as valid.
    if (!CheckManifestReferences(sig->GetManifest())) dataOK = false;
  } else {
    dataOK = false;
  }
  TElCMSContent* content = sig->GetMessage()->GetContent();
  for (int32_t i = 0; i < sig->GetSignerCount(); ++i) {
    TElASiCCAdESSignatureEntry* entry = sig->GetSigners(i);
    TElCMSSignature* signer = entry->GetSignature();
    const int32_t alg = signer->GetDigestAlgorithm();
    ByteArray digest = covered ? GetEntryDigest(covered, alg) : ByteArray();
    // Without a digest the signer cannot be checked at all, so both flags fall and the file as a
    // whole becomes invalid.
    if (digest.empty() || content == nullptr) {
      entry->SetStatus(asicDataMissingOrChanged);
      dataOK = false;
      allSigned = false;
      continue;
    }
    content->SetIsDigest(false);
    // All signers share one content object. Clearing it leaves each signer just the digest made
    // with its own algorithm, not one left by the signer before.
    content->ClearContentHashes();
    content->AddContentHash(alg, {}, digest);
    if (signer->Validate() != csvValid) {
      entry->SetStatus(asicInvalid);
      allSigned = false;
    } else {
      entry->SetStatus(dataOK ? asicValid : asicDataMissingOrChanged);
    }
  }
  // A signature that fails outweighs changed data, so this test comes first.
  if (!allSigned) return asicInvalid;
  return dataOK ? asicValid : asicDataMissingOrChanged;
}

}  // namespace ovik
