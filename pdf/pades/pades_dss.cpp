// The PAdES handler's validation data: what a chain validation of the
// signing (and time-stamping) certificates used, written to the document
// security store with an optional per-signature VRI entry, and read back.
#include <algorithm>

#include "crypto/front/hash_function.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/document_records.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/pades/pades_der.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using PAdESError = EElPDFAdvancedPublicKeySecurityHandlerError;

// Makes a new PDF object already marked changed. Callers therefore mark only the existing
// container that receives it, such as the catalog when a new DSS goes in.
template <class T>
T* Fresh(TElPDFFile* file) {
  auto* object = new T(file);
  object->SetChanged(true);
  return object;
}

// Adds an empty CRL slot, then loads the DER into it in place. A non-zero result or a non-fatal
// exception removes the slot again, so a CRL that cannot be re-encoded or parsed is skipped
// without stopping the caller's loop. A fatal exception passes straight through.
void AddCRLCopy(TElPDFPublicKeyRevocationInfo& info, const TElAbstractCRL* crl) {
  const int32_t k = info.AddCRL();
  bool keep = false;
  try {
    keep = info.GetCRL(k)->LoadFromBuffer(pades::CRLDer(crl)) == 0;
  } catch (const std::exception& e) {
    if (IsFatal(e)) throw;
  }
  if (!keep) info.RemoveCRL(k);
}

bool HasCertificate(TElPDFPublicKeyRevocationInfo& info, const TElX509Certificate* cert) {
  return info.GetCertificates().IsPresent(cert);
}

}  // namespace

// Null without a document. CollectChainRevocationInfo skips the null record, and
// ComputeDSSAdditions puts an empty one in its place.
TElPDFPublicKeyRevocationInfo* TElPDFAdvancedPublicKeySecurityHandler::GetDocumentDSSInfo() {
  return GetDocument() ? &GetDocument()->GetDSSRevocationInfo() : nullptr;
}

// AppendRevocationInfoToDSS stores under this key and ReadVRI looks it up, both from
// GetSignatureValue(). Changing the hash or the hex form would make entries in existing documents
// unfindable.
std::string TElPDFAdvancedPublicKeySecurityHandler::GetVRIKey(ByteSpan contents) {
  const ByteArray digest = TElHashFunction::Hash(0x7101, contents.data(), int32_t(contents.size()));
  return BinaryToHex(digest, true);
}

// Seeds a validator with the certificates, CRLs and OCSP responses at hand, validates the chain,
// then copies what the validator reports as used. The message, the extras and the target may be
// null; a null target means FCollectedRevocationInfo. Results are added to what the target already
// holds and duplicates are skipped, so calls for several certificates can build up one set.
void TElPDFAdvancedPublicKeySecurityHandler::CollectChainRevocationInfo(
    TElSignedCMSMessage* message, TElX509Certificate* certificate, TElCustomCertStorage* extraCertificates,
    TElCustomCRLStorage* extraCRLs, const std::vector<ByteArray>* extraOCSPResponses,
    TElPDFPublicKeyRevocationInfo* target) {
  auto own = std::make_unique<TElX509CertificateValidator>();
  TElX509CertificateValidator* v = own.get();
  v->SetUseSystemStorages(true);
  v->SetIgnoreSystemTrust(true);
  v->SetCheckCRL(true);
  v->SetCheckOCSP(true);
  v->SetOfflineMode(FOfflineMode);
  // These storages stay in scope through validation and the copying below. The one named crls
  // gathers from both the message and the records before it is handed over once.
  TElMemoryCertStorage messageCerts, recordCerts;
  TElMemoryCRLStorage messageCRLs, crls;
  // A response that does not parse is left out, so one bad record does not end the collection.
  auto addOCSP = [&](ByteSpan data) {
    try {
      TElOCSPResponse r;
      r.Load(data);
      v->AddKnownOCSPResponse(&r);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
  };
  if (message) {
    TElMemoryCertStorage* certs = message->GetCertificates();
    for (int32_t i = 0; i < certs->GetCount(); ++i) messageCerts.Add(certs->GetCertificate(i).get(), false);
    v->AddKnownCertificates(&messageCerts);
    for (const auto& crl : *message->GetCRLs())
      if (crl) messageCRLs.Add(crl.get());
    v->AddKnownCRLs(&messageCRLs);
    // Only the first signature's revocation values are read. Its OCSP responses are already parsed
    // objects and go to the validator directly, while the records below hold bytes that addOCSP
    // must parse.
    if (message->GetSignatureCount() > 0) {
      TElCMSRevocationValues& values = message->GetSignature(0)->GetRevocationValues();
      for (int32_t i = 0; i < values.GetCRLCount(); ++i) crls.Add(values.GetCRL(i));
      for (int32_t i = 0; i < values.GetOCSPResponseCount(); ++i) v->AddKnownOCSPResponse(values.GetOCSPResponse(i));
    }
  }
  for (TElPDFPublicKeyRevocationInfo* record :
       {&GetRevocationInfo(), GetDocumentDSSInfo(), FVRIRevocationInfo.get()}) {
    if (!record) continue;
    for (int32_t i = 0; i < record->GetCertificates().GetCount(); ++i)
      recordCerts.Add(record->GetCertificates().GetCertificate(i).get(), false);
    for (int32_t i = 0; i < record->GetCRLCount(); ++i) crls.Add(record->GetCRL(i));
    for (int32_t i = 0; i < record->GetOCSPResponseCount(); ++i) addOCSP(record->GetOCSPResponse(i));
  }
  v->AddKnownCertificates(&recordCerts);
  v->AddKnownCRLs(&crls);
  if (GetCertStorage()) v->AddKnownCertificates(GetCertStorage());
  if (extraCertificates) v->AddKnownCertificates(extraCertificates);
  if (extraCRLs) v->AddKnownCRLs(extraCRLs);
  if (extraOCSPResponses)
    for (const ByteArray& r : *extraOCSPResponses) addOCSP(r);
  v->SetPromoteLongOCSPResponses(true);
  // The event comes after all seeding, so its handler sees a fully prepared validator. It may put
  // another in its place, which stays the handler's property and gets none of the settings and
  // known data from above. Setting the pointer to null keeps the validator made here.
  if (OnCertValidatorPrepared) {
    TElX509CertificateValidator* given = v;
    OnCertValidatorPrepared(this, given, certificate);
    if (given && given != v) {
      own.reset();
      v = given;
    }
  }
  // Set after the event, so it also applies to a validator the handler supplied.
  v->SetCacheValidationResults(false);
  TSBCertificateValidity validity = cvChainUnvalidated;
  TSBCertificateValidityReason reason = 0;
  // With FIgnoreChainValidationErrors a non-fatal exception is dropped, and whatever the validator
  // had used by then is still copied below.
  try {
    v->Validate(certificate, nullptr, FForceCompleteChainValidation, FValidationMoment, validity, reason);
  } catch (const std::exception& e) {
    if (IsFatal(e) || !FIgnoreChainValidationErrors) throw;
  }
  // Thrown before any copying, so a chain that fails in strict mode adds nothing to the target and
  // OnCertValidatorFinished is not called.
  if (!FIgnoreChainValidationErrors && validity != cvOk) throw PAdESError(0xB0209, "Chain validation failed");
  TElPDFPublicKeyRevocationInfo& to = target ? *target : *FCollectedRevocationInfo;
  TElMemoryCertStorage& used = v->GetUsedCertificates();
  for (int32_t i = 0; i < used.GetCount(); ++i)
    if (!HasCertificate(to, used.GetCertificate(i).get())) to.GetCertificates().Add(used.GetCertificate(i).get(), false);
  TElMemoryCRLStorage& usedCRLs = v->GetUsedCRLs();
  for (int32_t i = 0; i < usedCRLs.GetCount(); ++i) {
    TElCRLRef crl = usedCRLs.GetCRL(i);
    if (crl && !to.ContainsCRL(crl.get())) AddCRLCopy(to, crl.get());
  }
  // Duplicates are found by comparing the full encoded response, the same bytes that are then
  // stored.
  for (int32_t i = 0; i < v->GetUsedOCSPResponseCount(); ++i) {
    const ByteArray bytes = v->GetUsedOCSPResponse(i)->SaveFullResponse();
    if (!to.ContainsOCSPResponse(bytes)) to.SetOCSPResponse(to.AddOCSPResponse(), bytes);
  }
  if (OnCertValidatorFinished) OnCertValidatorFinished(this, v, certificate, validity, reason);
}

// Validates a chain for the given signing certificate, the first signature's signer, its
// time-stamp signers and countersigners, and the VRI time-stamp's signer. The old collection is
// cleared before the early return, so without a signature it ends up empty. Unless chain errors
// are ignored, the first failing chain throws and the remaining ones are not visited.
void TElPDFAdvancedPublicKeySecurityHandler::CollectSignatureRevocationInfo(TElX509Certificate* signingCertificate) {
  FCollectedRevocationInfo->Clear();
  if (!FCMSMessage || FCMSMessage->GetSignatureCount() == 0) return;
  TElSignedCMSMessage* cms = FCMSMessage.get();
  if (signingCertificate) CollectChainRevocationInfo(cms, signingCertificate, nullptr, nullptr, nullptr, nullptr);
  TElCMSSignature* first = cms->GetSignature(0);
  // When this finds the same certificate as the argument, the chain is validated twice, but the
  // duplicate checks keep the collected data single.
  if (!first->GetUnsigned())
    if (TElX509Certificate* signer = FindSignerCertificate(first, cms->GetCertificates()))
      CollectChainRevocationInfo(cms, signer, nullptr, nullptr, nullptr, nullptr);
  // A time-stamp's signer is looked up among the token's own certificates, a countersigner among
  // those of the outer message.
  for (int32_t i = 0; i < first->GetTimestampCount(); ++i) {
    TElCMSTimestamp* ts = first->GetTimestamp(i);
    if (ts->GetSignatureCount() == 0) continue;
    if (TElX509Certificate* tsa = FindSignerCertificate(ts->GetSignature(0), &ts->GetCertificates()))
      CollectChainRevocationInfo(cms, tsa, nullptr, nullptr, nullptr, nullptr);
  }
  for (int32_t i = 0; i < first->GetCountersignatureCount(); ++i)
    if (TElX509Certificate* c =
            FindSignerCertificate(first->GetCountersignature(i), cms->GetCertificates()))
      CollectChainRevocationInfo(cms, c, nullptr, nullptr, nullptr, nullptr);
  // Present only after ReadVRI has parsed a TS entry, which is why UpdateSignature reads the VRI
  // before collecting.
  if (FVRITimestampInfo)
    if (TElCertificateRef tsa = FVRITimestampInfo->GetSignerCertificate())
      CollectChainRevocationInfo(cms, tsa.get(), nullptr, nullptr, nullptr, nullptr);
}

// Works out what the DSS still needs from the collected and known data. The target is cleared
// first, so it must be neither of those two objects. Example: A, B and C are collected, A is in
// the CMS, B is in the DSS, and A and B are also known. By default the collected pass adds C and
// the known pass adds A, since known certificates are not checked against the CMS. With
// poIncludeAllRevInfoToDSS the first pass adds all three and the second adds nothing.
void TElPDFAdvancedPublicKeySecurityHandler::ComputeDSSAdditions(TElPDFPublicKeyRevocationInfo& target) {
  target.Clear();
  // Takes the place of a missing DSS, so every lookup below finds nothing instead of needing a
  // null check.
  TElPDFPublicKeyRevocationInfo empty;
  TElPDFPublicKeyRevocationInfo& d = GetDocumentDSSInfo() ? *GetDocumentDSSInfo() : empty;
  const bool onlyNew = !HasOption(poIncludeAllRevInfoToDSS);
  TElPDFPublicKeyRevocationInfo& collected = *FCollectedRevocationInfo;
  TElPDFPublicKeyRevocationInfo& known = *FKnownRevocationInfo;
  TElMemoryCertStorage* inCMS = FCMSMessage ? FCMSMessage->GetCertificates() : nullptr;
  for (int32_t i = 0; i < collected.GetCertificates().GetCount(); ++i) {
    TElCertificateRef c = collected.GetCertificates().GetCertificate(i);
    if (!onlyNew || !((inCMS && inCMS->IsPresent(c.get())) || HasCertificate(d, c.get())))
      target.GetCertificates().Add(c.get(), false);
  }
  for (int32_t i = 0; i < known.GetCertificates().GetCount(); ++i) {
    TElCertificateRef c = known.GetCertificates().GetCertificate(i);
    if (!HasCertificate(d, c.get()) && !HasCertificate(target, c.get())) target.GetCertificates().Add(c.get(), false);
  }
  // Unlike certificates, OCSP responses and CRLs are not compared with the CMS, so those embedded
  // in the signature can still be written to the DSS.
  for (int32_t i = 0; i < collected.GetOCSPResponseCount(); ++i)
    if (!onlyNew || !d.ContainsOCSPResponse(collected.GetOCSPResponse(i)))
      target.SetOCSPResponse(target.AddOCSPResponse(), collected.GetOCSPResponse(i));
  for (int32_t i = 0; i < known.GetOCSPResponseCount(); ++i)
    if (!d.ContainsOCSPResponse(known.GetOCSPResponse(i)) && !target.ContainsOCSPResponse(known.GetOCSPResponse(i)))
      target.SetOCSPResponse(target.AddOCSPResponse(), known.GetOCSPResponse(i));
  for (int32_t i = 0; i < collected.GetCRLCount(); ++i)
    if (!onlyNew || !d.ContainsCRL(collected.GetCRL(i))) AddCRLCopy(target, collected.GetCRL(i));
  for (int32_t i = 0; i < known.GetCRLCount(); ++i)
    if (!d.ContainsCRL(known.GetCRL(i)) && !target.ContainsCRL(known.GetCRL(i))) AddCRLCopy(target, known.GetCRL(i));
}

// Writes each addition as a stream listed in the DSS and, when signatureInfo also holds it, in
// this signature's VRI entry. Without additions it returns false before touching the document, so
// no empty DSS or VRI entry is made. Otherwise a document with a catalog is required.
bool TElPDFAdvancedPublicKeySecurityHandler::AppendRevocationInfoToDSS(TElPDFPublicKeyRevocationInfo& additions,
                                                                        TElPDFPublicKeyRevocationInfo& signatureInfo) {
  if (additions.GetCertificates().GetCount() == 0 && additions.GetCRLCount() == 0 &&
      additions.GetOCSPResponseCount() == 0)
    return false;
  TElPDFDictionary* catalog = GetCatalog();
  if (!catalog) throw EElPDFDocumentError(PDF_ERROR_BAD_CATALOG, "Bad document catalog");
  TElPDFFile* file = GetDocument()->GetPDFFile();
  int32_t number = 0, generation = 0;
  // The number and generation are shared with writeStream and overwritten by each new indirect
  // object, so the reference has to be made at once.
  auto reference = [&](TElPDFObject* object) {
    AddIndirectObject(object, number, generation);
    return GetIndirectReference(number, generation);
  };
  TElPDFDictionary* dss = GetDictDictionary(catalog, "DSS", false);
  if (!dss) {
    dss = Fresh<TElPDFDictionary>(file);
    PutDictObject(catalog, "DSS", reference(dss), true);
    GetDocument()->MarkObjectChanged(catalog);
  }
  TElPDFDictionary* entry = nullptr;
  // Off by default: the initial option mask is 1 << 5 = 32, and bit 2 of it is 0. The entry then
  // stays null and only the DSS lists are written.
  if (HasOption(poCreateVRIDictionaries)) {
    TElPDFDictionary* vri = GetDictDictionary(dss, "VRI", false);
    if (!vri) {
      vri = Fresh<TElPDFDictionary>(file);
      PutDictObject(dss, "VRI", reference(vri), true);
      GetDocument()->MarkObjectChanged(dss);
    }
    const std::string key = GetVRIKey(GetSignatureValue());
    entry = GetDictDictionary(vri, key, false);
    // The entry is stored directly inside the VRI dictionary, not as an indirect object, so it is
    // the VRI that gets marked changed.
    if (!entry) {
      entry = Fresh<TElPDFDictionary>(file);
      vri->AddEntry(key, entry);
      GetDocument()->MarkObjectChanged(vri);
    }
  }
  // The array under key, made when missing.
  auto arrayOf = [&](TElPDFDictionary* dict, const char* key) {
    TElPDFArray* a = GetDictArray(dict, key, false);
    if (!a) {
      a = Fresh<TElPDFArray>(file);
      PutDictObject(dict, key, a, true);
      GetDocument()->MarkObjectChanged(dict);
    }
    return a;
  };
  // Returns the pair by value, so the caller keeps its numbers when the shared variables change.
  auto writeStream = [&](ByteSpan data) {
    TElPDFStream* s = CreatePDFStream(file);
    s->SetData(data);
    if (HasOption(poCompressDSS)) s->Compress(false);
    AddIndirectObject(s, number, generation);
    return std::pair{number, generation};
  };
  // Each item is written once and referenced from both lists. With three certificates of which two
  // belong to the signature, the DSS array gains three references and the VRI array two, pointing
  // to the same streams.
  auto put = [&](const char* dssKey, const char* vriKey, size_t count, auto&& bytesOf, auto&& belongs) {
    if (count == 0) return;
    TElPDFArray* list = arrayOf(dss, dssKey);
    TElPDFArray* vriList = nullptr;
    for (size_t i = 0; i < count; ++i) {
      const auto [n, g] = writeStream(bytesOf(i));
      list->Add(GetIndirectReference(n, g));
      if (entry && belongs(i)) {
        // Made at the first item that belongs, so an entry gets no empty array.
        if (!vriList) vriList = arrayOf(entry, vriKey);
        vriList->Add(GetIndirectReference(n, g));
      }
    }
    // arrayOf marks only the parent of a new array, so an existing array that has grown must be
    // marked here.
    GetDocument()->MarkObjectChanged(list);
    if (vriList) GetDocument()->MarkObjectChanged(vriList);
  };
  TElMemoryCertStorage& certs = additions.GetCertificates();
  put("Certs", "Cert", size_t(certs.GetCount()),
      [&](size_t i) { return ToByteArray(certs.GetCertificate(int32_t(i))->GetCertificateBytes()); },
      [&](size_t i) { return signatureInfo.GetCertificates().IsPresent(certs.GetCertificate(int32_t(i)).get()); });
  // The stream holds the normalized form, but membership is tested with the bytes as collected,
  // because signatureInfo keeps them in that form.
  put("OCSPs", "OCSP", size_t(additions.GetOCSPResponseCount()),
      [&](size_t i) { return NormalizeOCSPResponse(additions.GetOCSPResponse(int32_t(i))); },
      [&](size_t i) { return signatureInfo.ContainsOCSPResponse(additions.GetOCSPResponse(int32_t(i))); });
  put("CRLs", "CRL", size_t(additions.GetCRLCount()), [&](size_t i) { return pades::CRLDer(additions.GetCRL(int32_t(i))); },
      [&](size_t i) { return signatureInfo.ContainsCRL(additions.GetCRL(int32_t(i))); });
  return true;
}

// Reads this signature's VRI entry. Earlier results are dropped before any early return, so a
// reused handler cannot show another signature's data. A missing DSS, VRI or entry ends quietly; a
// TS stream that does not parse throws.
void TElPDFAdvancedPublicKeySecurityHandler::ReadVRI() {
  FVRITime = 0;
  FVRITimestampInfo.reset();
  if (FVRIRevocationInfo) FVRIRevocationInfo->Clear();
  if (!GetDocument() || !GetDocument()->GetPDFFile()->GetTrailer()) return;
  TElPDFDictionary* catalog = GetCatalog();
  TElPDFDictionary* dss = catalog ? GetDictDictionary(catalog, "DSS", false) : nullptr;
  TElPDFDictionary* vri = dss ? GetDictDictionary(dss, "VRI", false) : nullptr;
  TElPDFDictionary* entry = vri ? GetDictDictionary(vri, GetVRIKey(GetSignatureValue()), false) : nullptr;
  if (!entry) return;
  if (!FVRIRevocationInfo) FVRIRevocationInfo = std::make_unique<TElPDFPublicKeyRevocationInfo>();
  TElPDFPublicKeyRevocationInfo& info = *FVRIRevocationInfo;
  // A missing array gives no items, and elements that are not references to streams are passed
  // over.
  auto streams = [&](const char* key, auto&& take) {
    TElPDFArray* list = GetDictArray(entry, key, false);
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
      auto* ref = dynamic_cast<TElPDFRef*>(list->GetItem(i));
      if (auto* s = ref ? dynamic_cast<TElPDFStream*>(ResolvePDFObject(ref)) : nullptr) take(s->GetDecodedData());
    }
  };
  streams("Cert", [&](const ByteArray& der) {
    try {
      TElX509Certificate c;
      c.LoadFromBuffer(der);
      info.GetCertificates().Add(&c, false);
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
  });
  // Stored unparsed; a malformed response is dropped later, when CollectChainRevocationInfo tries
  // to load it.
  streams("OCSP", [&](const ByteArray& data) { info.SetOCSPResponse(info.AddOCSPResponse(), data); });
  streams("CRL", [&](const ByteArray& data) {
    const int32_t k = info.AddCRL();
    bool keep = false;
    try {
      keep = info.GetCRL(k)->LoadFromBuffer(data) == 0;
    } catch (const std::exception& e) {
      if (IsFatal(e)) throw;
    }
    if (!keep) info.RemoveCRL(k);
  });
  if (auto* ts = dynamic_cast<TElPDFStream*>(ResolvePDFObject(entry->GetValue("TS")))) {
    FVRITimestampInfo = std::make_unique<TElClientTSPInfo>();
    // Stays -1 when ParseCMS throws a non-fatal exception, so that case joins the error path
    // below. The half-parsed token is released before each throw.
    int32_t r = -1;
    try {
      r = FVRITimestampInfo->ParseCMS(ts->GetDecodedData());
    } catch (const std::exception& e) {
      if (IsFatal(e)) {
        FVRITimestampInfo.reset();
        throw;
      }
    }
    if (r != 0) {
      FVRITimestampInfo.reset();
      throw PAdESError(r, "Invalid TSP data");
    }
    // A time-stamp takes precedence: TU is not read and FVRITime stays 0.
    return;
  }
  // TU is a plain date with no token behind it. It is available through GetVRITime, while
  // GetValidatedVRITime takes no account of it.
  const ByteArray tu = GetDictString(entry, "TU", false);
  if (!tu.empty()) FVRITime = PDFDateToDateTime(std::string(tu.begin(), tu.end()));
}

// Hashes the signature value with the token's own algorithm and compares the result with the
// token's imprint. It does not verify the token's signature; GetValidatedVRITime covers that. A
// missing value or an unsupported algorithm counts as not covered.
bool TElPDFAdvancedPublicKeySecurityHandler::VRITimestampCoversSignature() {
  if (!FVRITimestampInfo || !FCMSMessage || FCMSMessage->GetSignatureCount() == 0) return false;
  const ByteArray value = FCMSMessage->GetSignature(0)->GetSignatureValue();
  if (value.empty()) return false;
  const int32_t alg = FVRITimestampInfo->GetHashAlgorithm();
  if (!TElHashFunction::IsAlgorithmSupported(alg)) return false;
  return TElHashFunction::Hash(alg, value.data(), int32_t(value.size())) == FVRITimestampInfo->GetHashedMessage();
}

// Verifies the token's bytes again in a separate object, so the time returned comes from the parse
// that was verified and FVRITimestampInfo is left as it was.
TDateTime TElPDFAdvancedPublicKeySecurityHandler::GetValidatedVRITime() {
  if (!FVRITimestampInfo) return 0;
  if (!FCMSMessage || FCMSMessage->GetSignatureCount() == 0) return 0;
  const ByteArray token = FVRITimestampInfo->GetCMS();
  TElClientTSPInfo check;
  if (!PAdESTokenVerifies(check, token, FCMSMessage->GetSignature(0)->GetSignatureValue())) return 0;
  return check.GetTime();
}

// Adds validation data to the document after signing. The signature contents are never rewritten,
// so contentsChanged stays false and only documentChanged can become true.
void TElPDFAdvancedPublicKeySecurityHandler::UpdateSignature(ByteArray& contents, bool& contentsChanged,
                                                             bool& documentChanged) {
  contents.clear();
  contentsChanged = false;
  documentChanged = false;
  if (!FSignatureLoaded) LoadSignatureCMS({});
  // The DSS and VRI must be read before collecting: both feed the chain validation, and
  // ComputeDSSAdditions needs the current DSS to avoid writing the same items again.
  GetDocument()->ReadDocumentDSS();
  ReadVRI();
  // With automatic collection off, FCollectedRevocationInfo keeps its present content, which the
  // two steps below still use.
  if (FAutoCollectRevocationInfo) CollectSignatureRevocationInfo(nullptr);
  TElPDFPublicKeyRevocationInfo additions;
  ComputeDSSAdditions(additions);
  documentChanged = AppendRevocationInfoToDSS(additions, *FCollectedRevocationInfo);
}

}  // namespace ovik
