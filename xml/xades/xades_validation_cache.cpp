// The validation data a signature carries or refers to, kept in three
// caches; retrieval of referenced items through the caches and the
// application's events; the signing certificate; chain validation that
// hands back what the validator used.
#include <chrono>
#include <thread>

#include "pki/validation/certificate_validator.h"
#include "pki/x509/crl.h"
#include "rtl/exceptions.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_refs.h"
#include "xml/xades/xades_roles.h"
#include "xml/xades/xades_values.h"

namespace ovik {

namespace {

// These masks are built by shifting 1 by an enumerator's position. The full mask serves references
// that carry issuer, serial number and digest; the digest-only mask serves the V2 references and
// the second attempt in GetSigningCertificate.
constexpr TSBLookupCriteria kIssuerSerialHash = (1u << lcIssuer) | (1u << lcSerialNumber) | (1u << lcCertificateHash);
constexpr TSBLookupCriteria kHashOnly = 1u << lcCertificateHash;
constexpr TSBLookupOptions kExactAll = (1u << loExactMatch) | (1u << loMatchAll) | (1u << loCompareRDNAsStrings);

// The digest method is stored as a URI and translated in two steps to the hash algorithm the
// lookup expects. The translation can raise for an unknown algorithm, so CollectCertificates
// screens entries with KnownCertDigest first and GetSigningCertificate calls this inside Tolerant.
void SetCertDigest(TElCertificateLookup& lookup, TElXMLDigestAlgAndValue* digest) {
  lookup.SetCertificateHash(digest->GetDigestValue());
  lookup.SetCertificateHashAlgorithm(DigestMethodToHashAlgorithm(URIToDigestMethod(digest->GetDigestMethod())));
}

void FillCertIDLookup(TElCertificateLookup& lookup, TElXMLCertID* id, TSBLookupCriteria criteria) {
  lookup.SetCriteria(criteria);
  lookup.SetOptions(kExactAll);
  SetCertDigest(lookup, id->GetCertDigest());
  // The issuer bit stands for the serial number too, since the masks used here hold both or
  // neither. When a lookup is filled again with the digest-only mask, the earlier issuer and
  // serial number stay in it but are no longer among its criteria.
  if (criteria & (1u << lcIssuer)) {
    lookup.GetIssuerRDN().Assign(&id->GetIssuerSerial()->GetIssuerName());
    lookup.SetSerialNumber(id->GetIssuerSerial()->GetSerialNumber());
  }
}

TElCertificateRef FirstMatch(TElCertificateLookup& lookup, TElCustomCertStorage& storage) {
  const int32_t i = lookup.FindFirst(storage);
  return i >= 0 ? storage.GetCertificate(i) : nullptr;
}

// Runs f, passing fatal run-time errors on and dropping the others: an
// embedded item that does not decode is left out, as an unreferenced one is.
template <class F>
void Tolerant(F f) {
  // Whatever f changed before it raised stays changed, so callers give their result variables a
  // default first. Exceptions not derived from std::exception pass through as well.
  try {
    f();
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

// Whether an entry's digest is of an algorithm known here: one that is not
// finds nothing, and anyone may add such an entry to the unsigned
// references, so it is left out rather than ending the work.
bool KnownCertDigest(TElXMLDigestAlgAndValue* digest) {
  bool known = false;
  Tolerant([&] {
    static_cast<void>(DigestMethodToHashAlgorithm(URIToDigestMethod(digest->GetDigestMethod())));
    // Reached only when both conversions went through; an exception from either leaves the flag
    // false.
    known = true;
  });
  return known;
}

// What the retrieval event hands out, checked against the reference and
// stored once by store; nil without a handler or an answer.
template <class Given, class Ref, class Event, class Store>
auto FromHandler(TObject* sender, const Event& event, const std::string& uri, Ref* ref, int32_t code,
                 const char* message, Store store) -> decltype(store(static_cast<Given*>(nullptr))) {
  if (!event) return nullptr;
  Given* given = nullptr;
  bool release = false;
  event(sender, uri, ref, given, release);
  // Ownership is taken before the match check, so an object the handler released is freed even
  // when the mismatch error is raised. It is also freed on a normal return, so store must hand
  // back the object kept in the cache and not its argument.
  std::unique_ptr<Given> owned(release ? given : nullptr);
  if (!given) return nullptr;
  if (!ref->Matches(given)) RaiseXAdESError(code, message);
  return store(given);
}

int32_t IndexOfIdentical(const TElOCSPResponseList& list, const TElOCSPResponse* response) {
  for (size_t i = 0; i < list.size(); ++i)
    if (OCSPResponsesEqual(list[i].get(), response)) return int32_t(i);
  return -1;
}

}  // namespace

// Returns the object the storage holds, not the argument, so equal certificates lead to one
// pointer. A nil certificate is ignored, which lets callers pass on the result of a retrieval that
// found nothing without testing it.
TElX509Certificate* TElXAdESProcessor::AddCertificateOnce(TElCustomCertStorage* Storage,
                                                          const TElX509Certificate* Certificate) {
  if (!Storage || !Certificate) return nullptr;
  int32_t i = Storage->IndexOf(Certificate);
  if (i < 0) {
    Storage->Add(Certificate, true);
    i = Storage->IndexOf(Certificate);
  }
  return i >= 0 ? Storage->GetCertificate(i).get() : nullptr;
}

const TElAbstractCRL* TElXAdESProcessor::AddCRLOnce(TElCustomCRLStorage* Storage, const TElAbstractCRL* CRL) {
  if (!Storage || !CRL) return nullptr;
  int32_t i = Storage->IndexOf(CRL);
  if (i < 0) i = Storage->Add(CRL);
  return i >= 0 ? Storage->GetCRL(i).get() : nullptr;
}

// The list owns a copy of the response, so the argument may be freed afterwards. Entries are held
// through unique_ptr, so the returned pointer survives growth of the list, but not its clearing.
TElOCSPResponse* TElXAdESProcessor::AddOCSPResponseOnce(TElOCSPResponseList& List, const TElOCSPResponse* Response) {
  if (!Response) return nullptr;
  int32_t i = IndexOfIdentical(List, Response);
  if (i >= 0) return List[size_t(i)].get();
  auto copy = std::make_unique<TElOCSPResponse>();
  copy->Assign(Response);
  List.push_back(std::move(copy));
  return List.back().get();
}

// Resetting the flag makes the next retrieval collect everything anew. OCSP responses are
// destroyed here, so pointers obtained earlier from RetrieveOCSPResponse must not be used after
// this call.
void TElXAdESProcessor::ClearKnownValidationData() {
  FKnownOCSPResponses.clear();
  FKnownCRLs.Clear();
  FKnownCertificates.Clear();
  FCachedSigningCertificate.reset();
  FKnownDataLoaded = false;
}

void TElXAdESProcessor::PrepareKnownValidationData() {
  if (FKnownDataLoaded) return;
  // The flag has to be set before collecting: the Collect methods resolve references through
  // RetrieveCertificate, RetrieveCRL and RetrieveOCSPResponse, and each of those calls this method
  // again. Setting it afterwards would recurse without end for a signature with references.
  FKnownDataLoaded = true;
  CollectCertificates(&FKnownCertificates);
  CollectCRLs(&FKnownCRLs);
  CollectOCSPResponses(FKnownOCSPResponses);
}

void TElXAdESProcessor::CollectSignerRoleCertificates(TElCustomCertStorage* Storage) {
  if (!FSignerRole || FSignerRole->IsEmpty()) return;
  TElXMLCertifiedRolesList& roles = FSignerRole->GetCertifiedRoles();
  // A role that does not decode ends the step; the ones before it count.
  Tolerant([&] {
    for (int32_t i = 0; i < roles.GetCount(); ++i) AddCertificateOnce(Storage, roles.GetCertificate(i));
  });
}

// Gathers from the key info, the application's signing certificates and the signer role first,
// then from the unsigned properties as far as form and version allow. Storage may be the cache
// itself, when called from PrepareKnownValidationData, or a caller's own storage.
void TElXAdESProcessor::CollectCertificates(TElCustomCertStorage* Storage) {
  if (!Storage) return;
  if (FKeyInfo) FKeyInfo->ExportCertificates(Storage);
  if (FSigningCertificates)
    for (int32_t i = 0; i < FSigningCertificates->GetCount(); ++i)
      AddCertificateOnce(Storage, FSigningCertificates->GetCertificate(i).get());
  CollectSignerRoleCertificates(Storage);
  if (!FQualifyingProperties) return;

  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  auto addValues = [&](TElXMLCertificateValues* values) {
    TElXMLEncapsulatedX509Certificates& certs = values->GetCertificates();
    for (int32_t i = 0; i < certs.GetCount(); ++i)
      Tolerant([&] { AddCertificateOnce(Storage, certs.GetCertificate(i)); });
  };
  // Embedded values are read before references. While the cache is being filled, a reference to an
  // embedded certificate is then answered from the cache, and the application is not asked for it.
  // A signature of form XAdES_X_L passes this test and the XAdES_C one below, so both sources are
  // read.
  if (IsXAdESFormAtLeast(FXAdESForm, XAdES_X_L)) {
    addValues(usp->GetCertificateValues());
    if (FXAdESVersion >= XAdES_v1_3_2) addValues(usp->GetAttrAuthoritiesCertValues());
  }
  if (IsXAdESFormAtLeast(FXAdESForm, XAdES_C)) {
    const bool extended = IsExtendedXAdESForm(FXAdESForm);
    auto addRefs = [&](TElXMLCompleteCertificateRefs* refs) {
      TElXMLCertIDList& ids = refs->GetCertRefs();
      for (int32_t i = 0; i < ids.GetCount(); ++i) {
        if (!KnownCertDigest(ids.GetItem(i)->GetCertDigest())) continue;
        TElX509Certificate* found = nullptr;
        // Retrieval runs outside Tolerant, unlike the decoding of embedded values: a certificate
        // from the application that does not match its reference ends the collection with an
        // error. One that is simply not found leaves nil, which AddCertificateOnce skips.
        RetrieveCertificate(ids.GetItem(i)->GetURI(), ids.GetItem(i), found);
        AddCertificateOnce(Storage, found);
      }
    };
    auto addRefsV2 = [&](TElXMLCertIDListV2* ids) {
      for (int32_t i = 0; i < ids->GetCount(); ++i) {
        if (!KnownCertDigest(ids->GetItem(i)->GetCertDigest())) continue;
        TElX509Certificate* found = nullptr;
        RetrieveCertificateV2(ids->GetItem(i)->GetURI(), ids->GetItem(i), found);
        AddCertificateOnce(Storage, found);
      }
    };
    // The form decides which of the two reference lists is read, never both; the attribute
    // certificate references below follow the same choice.
    if (extended) addRefsV2(usp->GetCompleteCertificateRefsV2());
    else addRefs(usp->GetCompleteCertificateRefs());
    if (FXAdESVersion >= XAdES_v1_2_2) {
      if (extended) addRefsV2(usp->GetAttributeCertificateRefsV2());
      else addRefs(usp->GetAttributeCertificateRefs());
    }
  }
  // This part depends on the version alone, so validation data attached to time-stamps is
  // collected whatever the form is.
  if (FXAdESVersion == XAdES_v1_4_1)
    if (TElXMLTimeStampValidationDataList* list = usp->GetTimeStampValidationDataList())
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->HasCertificateValues()) addValues(list->GetItem(i)->GetCertificateValues());
}

namespace {

// The CRLs and OCSP responses of a RevocationValues, to the sinks given.
void EachRevocationValue(TElXMLRevocationValues* values, const TElXAdESProcessor::TCRLSink& crlSink,
                         const TElXAdESProcessor::TOCSPSink& ocspSink) {
  TElXMLCRLValues& crls = values->GetCRLValues();
  // The sink is tested in the loop condition, so with a nil sink nothing of that kind is decoded.
  // Each item has its own Tolerant call, so one damaged CRL does not hide those after it.
  for (int32_t i = 0; crlSink && i < crls.GetCount(); ++i) Tolerant([&] { crlSink(crls.GetCRL(i)); });
  TElXMLOCSPValues& ocsps = values->GetOCSPValues();
  for (int32_t i = 0; ocspSink && i < ocsps.GetCount(); ++i) Tolerant([&] { ocspSink(ocsps.GetOCSPResponse(i)); });
}

}  // namespace

// Either sink may be nil; CollectCRLs and CollectOCSPResponses each pass one and skip the other
// kind entirely. The callers check FQualifyingProperties beforehand. Embedded values again precede
// references, so that the references can be resolved from what was just cached.
void TElXAdESProcessor::VisitRevocationData(const TCRLSink& CRLSink, const TOCSPSink& OCSPSink) {
  TElXMLUnsignedSignatureProperties* usp = UnsignedSignatureProperties();
  if (IsXAdESFormAtLeast(FXAdESForm, XAdES_X_L)) {
    EachRevocationValue(usp->GetRevocationValues(), CRLSink, OCSPSink);
    if (FXAdESVersion >= XAdES_v1_3_2) EachRevocationValue(usp->GetAttributeRevocationValues(), CRLSink, OCSPSink);
  }
  if (IsXAdESFormAtLeast(FXAdESForm, XAdES_C)) {
    auto addRefs = [&](TElXMLCompleteRevocationRefs* refs) {
      TElXMLCRLRefs& crls = refs->GetCRLRefs();
      for (int32_t i = 0; CRLSink && i < crls.GetCount(); ++i) {
        TElXMLCRLRef* ref = crls.GetItem(i);
        const TElAbstractCRL* found = nullptr;
        // A CRL reference may lack its identifier; the URI is then passed as empty, and a handler
        // has only the reference itself to go by.
        RetrieveCRL(ref->HasCRLIdentifier() ? ref->GetCRLIdentifier()->GetURI() : std::string(), ref, found);
        if (found) CRLSink(found);
      }
      TElXMLOCSPRefs& ocsps = refs->GetOCSPRefs();
      for (int32_t i = 0; OCSPSink && i < ocsps.GetCount(); ++i) {
        TElOCSPResponse* found = nullptr;
        RetrieveOCSPResponse(ocsps.GetItem(i)->GetOCSPIdentifier()->GetURI(), ocsps.GetItem(i), found);
        if (found) OCSPSink(found);
      }
    };
    addRefs(usp->GetCompleteRevocationRefs());
    if (FXAdESVersion >= XAdES_v1_2_2) addRefs(usp->GetAttributeRevocationRefs());
  }
  if (FXAdESVersion == XAdES_v1_4_1)
    if (TElXMLTimeStampValidationDataList* list = usp->GetTimeStampValidationDataList())
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetItem(i)->HasRevocationValues())
          EachRevocationValue(list->GetItem(i)->GetRevocationValues(), CRLSink, OCSPSink);
}

void TElXAdESProcessor::CollectCRLs(TElCustomCRLStorage* Storage) {
  if (!FQualifyingProperties || !Storage) return;
  VisitRevocationData([&](const TElAbstractCRL* crl) { AddCRLOnce(Storage, crl); }, nullptr);
}

void TElXAdESProcessor::CollectOCSPResponses(TElOCSPResponseList& List) {
  if (!FQualifyingProperties) return;
  // When List is the cache itself, a response that RetrieveOCSPResponse found there comes back
  // through this sink and is recognized as identical, so it is not stored twice.
  VisitRevocationData(nullptr, [&](const TElOCSPResponse* response) { AddOCSPResponseOnce(List, response); });
}

void TElXAdESProcessor::CollectOCSPResponsesToStorage(TElOCSPResponseStorage* Storage) {
  if (!Storage) return;
  TElOCSPResponseList list;
  CollectOCSPResponses(list);
  // The temporary list has already dropped duplicates within the signature; this test drops those
  // the storage held before the call.
  for (const auto& response : list)
    if (Storage->IndexOf(response.get()) < 0) Storage->Add(response.get());
}

// --- retrieval -------------------------------------------------------------------

void TElXAdESProcessor::DoCertificateNeeded(TElCertificateLookup* Lookup, TElX509Certificate*& Certificate) {
  Certificate = nullptr;
  PrepareKnownValidationData();
  // The cache is asked before the application, so the event is raised only for certificates not
  // yet known. The pointer handed out is borrowed from the cache and not owned by the caller.
  if (TElCertificateRef found = FirstMatch(*Lookup, FKnownCertificates)) {
    Certificate = found.get();
    return;
  }
  if (!OnCertificateNeeded) return;
  TElX509Certificate* given = nullptr;
  OnCertificateNeeded(this, Lookup, given);
  // The answer goes into the cache and the cache's object is returned, so a later matching lookup
  // needs no event. This event has no release flag, and the handler's object is not freed here.
  Certificate = AddCertificateOnce(&FKnownCertificates, given);
}

// Tries the cache, then the retrieval event with the URI and the reference, and last the general
// certificate event. CertID must not be nil, since its digest, issuer and serial number make up
// the lookup.
void TElXAdESProcessor::RetrieveCertificate(const std::string& URI, TElXMLCertID* CertID,
                                            TElX509Certificate*& Certificate) {
  Certificate = nullptr;
  PrepareKnownValidationData();
  TElCertificateLookup lookup;
  FillCertIDLookup(lookup, CertID, kIssuerSerialHash);
  if (TElCertificateRef found = FirstMatch(lookup, FKnownCertificates)) {
    Certificate = found.get();
    return;
  }
  if (OnRetrieveCertificate) {
    TElX509Certificate* given = nullptr;
    bool release = false;
    OnRetrieveCertificate(this, URI, CertID, given, release);
    // Taking ownership before the comparison frees a released certificate on the mismatch error
    // too.
    std::unique_ptr<TElX509Certificate> owned(release ? given : nullptr);
    if (given) {
      if (!CertID->MatchesCertificate(given))
        RaiseXAdESError(SXAdESCertIDMismatchCode, "Retrieved certificate does not match specified CertID.");
      AddCertificateOnce(&FKnownCertificates, given);
    }
  }
  // Serves two cases: it picks up from the cache a certificate the handler above has just
  // supplied, and without one it raises OnCertificateNeeded with the same lookup.
  DoCertificateNeeded(&lookup, Certificate);
}

// Works like RetrieveCertificate but searches by digest alone and does not go on to
// OnCertificateNeeded: without a handler or an answer the result stays nil.
void TElXAdESProcessor::RetrieveCertificateV2(const std::string& URI, TElXMLCertIDV2* CertID,
                                              TElX509Certificate*& Certificate) {
  Certificate = nullptr;
  PrepareKnownValidationData();
  TElCertificateLookup lookup;
  lookup.SetCriteria(kHashOnly);
  lookup.SetOptions(kExactAll);
  SetCertDigest(lookup, CertID->GetCertDigest());
  if (TElCertificateRef found = FirstMatch(lookup, FKnownCertificates)) {
    Certificate = found.get();
    return;
  }
  if (!OnRetrieveCertificateV2) return;
  TElX509Certificate* given = nullptr;
  bool release = false;
  OnRetrieveCertificateV2(this, URI, CertID, given, release);
  std::unique_ptr<TElX509Certificate> owned(release ? given : nullptr);
  if (!given) return;
  if (!CertID->MatchesCertificate(given))
    RaiseXAdESError(SXAdESCertIDMismatchCode, "Retrieved certificate does not match specified CertID.");
  Certificate = AddCertificateOnce(&FKnownCertificates, given);
}

void TElXAdESProcessor::RetrieveCRL(const std::string& URI, TElXMLCRLRef* CRLRef, const TElAbstractCRL*& CRL) {
  CRL = nullptr;
  PrepareKnownValidationData();
  for (int32_t i = 0; i < FKnownCRLs.GetCount(); ++i) {
    TElCRLRef known = FKnownCRLs.GetCRL(i);
    bool matches = false;
    // A cached CRL whose comparison raises counts as no match, and the search goes on. The
    // handler's answer is compared in FromHandler without this leniency, so a mismatch there
    // reaches the caller as an error.
    Tolerant([&] { matches = CRLRef->Matches(known.get()); });
    if (matches) {
      CRL = known.get();
      return;
    }
  }
  CRL = FromHandler<TElAbstractCRL>(this, OnRetrieveCRL, URI, CRLRef, SXAdESCRLRefMismatchCode,
                                    "Retrieved CRL does not match specified CRLRef.",
                                    [this](TElAbstractCRL* c) { return AddCRLOnce(&FKnownCRLs, c); });
}

void TElXAdESProcessor::RetrieveOCSPResponse(const std::string& URI, TElXMLOCSPRef* OCSPRef,
                                             TElOCSPResponse*& Response) {
  Response = nullptr;
  PrepareKnownValidationData();
  // The loop returns as soon as a response matches, so the cache is extended only after the
  // iteration has ended.
  for (const auto& known : FKnownOCSPResponses) {
    bool matches = false;
    Tolerant([&] { matches = OCSPRef->Matches(known.get()); });
    if (matches) {
      Response = known.get();
      return;
    }
  }
  Response = FromHandler<TElOCSPResponse>(
      this, OnRetrieveOCSPResponse, URI, OCSPRef, SXAdESOCSPRefMismatchCode,
      "Retrieved OCSP response does not match specified OCSPRef.",
      [this](TElOCSPResponse* r) { return AddOCSPResponseOnce(FKnownOCSPResponses, r); });
}

// Answers the validator's request for an issuer: it looks for a certificate whose subject equals
// the issuer name of the given one, through the cache first and then the application's event.
// CACert is left as it was when nothing is found.
void TElXAdESProcessor::HandleCACertificateNeeded(TObject*, const TElX509Certificate* Certificate,
                                                  TElCertificateRef& CACert) {
  if (!Certificate) return;
  TElCertificateLookup lookup;
  TSBLookupCriteria criteria = 1u << lcSubject;
  lookup.GetSubjectRDN().Assign(&Certificate->GetIssuerRDN());
  const TElAuthorityKeyIdentifierExtension& aki = Certificate->GetExtensions().AuthorityKeyIdentifier;
  // The key identifier narrows the search when the certificate names one. Two CA certificates with
  // the same subject but different keys are then told apart, because loMatchAll asks for both
  // criteria.
  if (HasCertificateExtension(*Certificate, xkAuthorityKeyIdentifier) && !aki.KeyIdentifier.empty()) {
    criteria |= 1u << lcSubjectKeyIdentifier;
    lookup.SetSubjectKeyIdentifier(aki.KeyIdentifier);
  }
  lookup.SetCriteria(criteria);
  lookup.SetOptions((1u << loExactMatch) | (1u << loMatchAll));
  TElX509Certificate* found = nullptr;
  DoCertificateNeeded(&lookup, found);
  if (!found) return;
  // DoCertificateNeeded yields a plain pointer, while the validator expects a counted reference,
  // so the certificate is located in the cache once more to obtain one.
  const int32_t i = FKnownCertificates.IndexOf(found);
  if (i >= 0) CACert = FKnownCertificates.GetCertificate(i);
}

// --- the signing certificate ------------------------------------------------------

TElX509Certificate* TElXAdESProcessor::GetSigningCertificate() {
  if (FCachedSigningCertificate) return FCachedSigningCertificate.get();
  // Certificates set by the application take precedence over the references in the signature. The
  // end of the first chain is returned directly and not kept in FCachedSigningCertificate.
  if (FSigningCertificates && FSigningCertificates->GetCount() > 0 && FSigningCertificates->GetChainCount() > 0)
    return FSigningCertificates->GetCertificate(FSigningCertificates->GetChainEndIndex(0)).get();
  if (!FQualifyingProperties) return nullptr;

  PrepareKnownValidationData();
  TElX509Certificate* verifying = GetVerifyingCertificate();
  // The verifying certificate joins the cache so that the lookups below can match it against the
  // references, and so that the final search by hash can find it.
  if (verifying && !FKnownCertificates.IsPresentByHash(verifying)) FKnownCertificates.Add(verifying, true);

  TElXMLSignedSignatureProperties* ssp = FQualifyingProperties->GetSignedProperties()->GetSignedSignatureProperties();
  TElMemoryCertStorage found;
  TElXMLCertIDList& ids = ssp->GetSigningCertificate();
  for (int32_t i = 0; i < ids.GetCount(); ++i)
    Tolerant([&] {
      TElCertificateLookup lookup;
      FillCertIDLookup(lookup, ids.GetItem(i), kIssuerSerialHash);
      TElX509Certificate* c = nullptr;
      DoCertificateNeeded(&lookup, c);
      if (!c) {
        // An issuer name in the signature may be written differently from the one in the
        // certificate, so a miss is retried with the digest alone. If the certificate is unknown,
        // OnCertificateNeeded can therefore be raised twice for one entry.
        FillCertIDLookup(lookup, ids.GetItem(i), kHashOnly);
        DoCertificateNeeded(&lookup, c);
      }
      AddCertificateOnce(&found, c);
    });
  TElXMLCertIDListV2* idsV2 = ssp->GetSigningCertificateV2();
  for (int32_t i = 0; idsV2 && i < idsV2->GetCount(); ++i)
    Tolerant([&] {
      TElCertificateLookup lookup;
      lookup.SetCriteria(kHashOnly);
      lookup.SetOptions(kExactAll);
      SetCertDigest(lookup, idsV2->GetItem(i)->GetCertDigest());
      TElX509Certificate* c = nullptr;
      DoCertificateNeeded(&lookup, c);
      AddCertificateOnce(&found, c);
    });

  // The key info and the verifying certificate stand in only when the signature names no signing
  // certificate at all. If it names one that cannot be found, the result is nil and not some other
  // certificate.
  const bool listsEmpty = ids.GetCount() == 0 && (!idsV2 || idsV2->GetCount() == 0);
  if (listsEmpty && (found.GetCount() == 0 || found.GetChainCount() == 0)) {
    found.Clear();
    AddCertificateOnce(&found, verifying);
    if (FKeyInfo) FKeyInfo->ExportCertificates(&found);
  }
  if (found.GetCount() == 0 || found.GetChainCount() == 0) return nullptr;
  TElCertificateRef end = found.GetCertificate(found.GetChainEndIndex(0));
  // The temporary storage ends with this method, so the certificate is mapped by its hash to the
  // entry in the cache. The counted reference kept from there makes the returned pointer outlast
  // this call.
  const int32_t i = end ? FKnownCertificates.IndexOfHashSHA1(end->GetHashSHA1()) : -1;
  if (i < 0) return nullptr;
  FCachedSigningCertificate = FKnownCertificates.GetCertificate(i);
  return FCachedSigningCertificate.get();
}

// --- chain validation -------------------------------------------------------------

void TElXAdESProcessor::ConfigureOwnValidator(TElX509CertificateValidator& Validator,
                                              TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                              TElOCSPResponseList* OCSPResponses) {
  // System stores are enabled while system trust is ignored; the trust anchors come from
  // FTrustedCertificates, which ValidateCertificateChain adds afterwards.
  Validator.SetUseSystemStorages(true);
  Validator.SetIgnoreSystemTrust(true);
  Validator.SetCheckCRL(true);
  Validator.SetCheckOCSP(true);
  Validator.SetOfflineMode(FOfflineMode);
  // Both flags are needed for the relaxed settings, which let collecting go on past chain
  // problems. With either one off, the validator keeps its own defaults for these options.
  if (FIgnoreChainValidationErrors && FCollecting) {
    Validator.SetMandatoryCRLCheck(false);
    Validator.SetMandatoryOCSPCheck(false);
    Validator.SetMandatoryRevocationCheck(false);
    Validator.SetCheckValidityPeriodForTrusted(false);
    Validator.SetForceCompleteChainValidationForTrusted(false);
    Validator.SetIgnoreCAKeyUsage(true);
    Validator.SetValidateInvalidCertificates(true);
    Validator.SetImplicitlyTrustSelfSignedCertificates(true);
  }
  if (Certificates && Certificates->GetCount() > 0) Validator.AddKnownCertificates(Certificates);
  if (CRLs && CRLs->GetCount() > 0) Validator.AddKnownCRLs(CRLs);
  if (OCSPResponses)
    for (const auto& response : *OCSPResponses) Validator.AddKnownOCSPResponse(response.get());
  // The callback captures the processor by pointer. That holds because a validator configured here
  // is a local of ValidateCertificateChain and goes away before the processor does.
  Validator.OnCACertificateNeeded = [this](TObject* sender, const TElX509Certificate* certificate,
                                           TElCertificateRef& ca) { HandleCACertificateNeeded(sender, certificate, ca); };
}

int32_t TElXAdESProcessor::ValidateCertificateChain(TElX509Certificate* Certificate,
                                                    TElCustomCertStorage* Certificates, TElCustomCRLStorage* CRLs,
                                                    TElOCSPResponseList* OCSPResponses) {
  // Without a certificate the result is 0, as for an invalid chain; only FLastChainValidity tells
  // the two apart, reading cvChainUnvalidated here.
  if (!Certificate) {
    FLastChainValidity = cvChainUnvalidated;
    FLastChainValidityReason = 0;
    return 0;
  }
  PrepareKnownValidationData();
  std::unique_ptr<TElX509CertificateValidator> own;
  // An application's validator is used with its own settings: the three collections passed in are
  // fed only to a validator made here, though in both cases they receive the used items at the
  // end.
  TElX509CertificateValidator* validator = FCertificateValidator;
  if (!validator) {
    own = std::make_unique<TElX509CertificateValidator>();
    validator = own.get();
    ConfigureOwnValidator(*validator, Certificates, CRLs, OCSPResponses);
  }
  validator->AddKnownCertificates(&FKnownCertificates);
  validator->AddKnownCRLs(&FKnownCRLs);
  // The caches are lent for this validation only: an application's
  // validator outlives them.
  struct Lent {
    TElX509CertificateValidator* validator;
    TElXAdESProcessor* processor;
    ~Lent() {
      // Nil for a validator made here, which is destroyed together with its lists. For an
      // application's validator the destructor also runs when validation raises, so the caches are
      // withdrawn on that path too.
      if (!validator) return;
      validator->RemoveKnownCertificates(&processor->GetKnownCertificates());
      validator->RemoveKnownCRLs(&processor->GetKnownCRLs());
    }
  } lent{own ? nullptr : validator, this};
  for (const auto& response : FKnownOCSPResponses) validator->AddKnownOCSPResponse(response.get());
  if (FTrustedCertificates) validator->AddTrustedCertificates(FTrustedCertificates);

  DoBeforeCertificateValidate(Certificate, validator);
  // Set after the event, so it overrides whatever a handler chose for this option.
  validator->SetCacheValidationResults(false);
  const TDateTime moment = TElX509CertificateValidator::ResolveMoment(FValidationMoment);
  TSBCertificateValidity validity = cvChainUnvalidated;
  TSBCertificateValidityReason reason = 0;
  try {
    validator->Validate(Certificate, nullptr, FForceCompleteChainValidation, moment, validity, reason);
  } catch (const std::exception& e) {
    // The closing event is raised before rethrowing, so a handler sees the end of a validation
    // that failed with an error. An ignored error is turned into cvChainUnvalidated instead,
    // giving outcome 1, and the used data is still gathered below.
    if (IsFatalException(e) || !FIgnoreChainValidationErrors) {
      FLastChainValidity = cvInvalid;
      FLastChainValidityReason = 1u << vrBadData;
      DoAfterCertificateValidate(Certificate, validator, FLastChainValidity, FLastChainValidityReason);
      throw;
    }
    validity = cvChainUnvalidated;
    reason = 0;
  }
  DoAfterCertificateValidate(Certificate, validator, validity, reason);
  FLastChainValidity = validity;
  FLastChainValidityReason = reason;
  // Gives 2 for a valid chain, 0 for an invalid one and 1 for everything in between, such as a
  // chain that could not be validated.
  const int32_t outcome = validity == cvOk ? 2 : validity == cvInvalid ? 0 : 1;

  // What the validator used goes both to the caller's collections and to the caches, so later
  // retrievals find it without asking the application. This must happen before the method returns,
  // as a validator made here is destroyed then.
  TElMemoryCertStorage& usedCerts = validator->GetUsedCertificates();
  for (int32_t i = 0; i < usedCerts.GetCount(); ++i) {
    TElCertificateRef c = usedCerts.GetCertificate(i);
    AddCertificateOnce(Certificates, c.get());
    AddCertificateOnce(&FKnownCertificates, c.get());
  }
  TElMemoryCRLStorage& usedCRLs = validator->GetUsedCRLs();
  for (int32_t i = 0; i < usedCRLs.GetCount(); ++i) {
    TElCRLRef crl = usedCRLs.GetCRL(i);
    AddCRLOnce(CRLs, crl.get());
    AddCRLOnce(&FKnownCRLs, crl.get());
  }
  for (int32_t i = 0; i < validator->GetUsedOCSPResponseCount(); ++i) {
    TElOCSPResponse* response = validator->GetUsedOCSPResponse(i);
    // The list is passed on by reference, so it needs a test here; the certificate and CRL helpers
    // accept a nil storage themselves.
    if (OCSPResponses) AddOCSPResponseOnce(*OCSPResponses, response);
    AddOCSPResponseOnce(FKnownOCSPResponses, response);
  }
  return outcome;
}

void TElXAdESProcessor::WaitGracePeriod() {
  // The period is in seconds and blocks the calling thread. It is widened to 64 bits before
  // multiplying: 3,000,000 seconds make 3,000,000,000 milliseconds, more than a signed 32-bit
  // value can hold.
  if (FGracePeriod != 0) std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(FGracePeriod) * 1000));
}

}  // namespace ovik
