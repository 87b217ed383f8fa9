// Where the validator looks for the certificates that may have issued a
// certificate, a CRL or an OCSP response.
#include <algorithm>

#include "names/rdn.h"
#include "pki/validation/certificate_validator.h"
#include "pki/validation/ctl.h"

namespace ovik {
namespace {

const ByteArray kCAIssuersAccessMethod = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x02};

}  // namespace

std::string GeneralNameLocationText(const TElGeneralName& Name) {
  if (Name.NameType == gnDirectoryName && Name.DirectoryName) {
    TElRDNConverter names;
    names.SetSeparator(",");
    names.SetInsertSeparatorPrefix(false);
    return names.SaveToString(*Name.DirectoryName);
  }
  if (Name.NameType == gnUniformResourceIdentifier) return Name.UniformResourceIdentifier;
  return std::string();
}

void TElX509CertificateValidator::AddCandidates(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                bool Trusted, TElX509CACertificateList& List) {
  if (!Storage) return;
  std::vector<TElCertificateRef> found;
  Storage->FindIssuerCandidates(&X, !FIgnoreCertIssuerKeyID, found);
  for (const TElCertificateRef& c : found) List.Add(c, Trusted, true);
}

bool TElX509CertificateValidator::FindLocalCACertificates(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                          TElX509CACertificateList& List,
                                                          TElX509CertificateValidatorLogger* Log) {
  int32_t total = 0;
  auto location = [&](const std::string& Text, TElCustomCertStorage* S, bool Trusted) {
    int32_t count = S ? S->GetCount() : 0;
    if (Log) Log->Log(Text + std::to_string(count));
    AddCandidates(S, X, Trusted, List);
    total += count;
  };
  location("    - additional certificates (trusted: no): ", Storage, false);
  if (NoCrossGoOn(List) && FCacheValidationResults && !X.GetSelfSigned()) {
    TElCacheCertStorage& cache = GetMainValidationCache();
    TReadLock lock(cache.GetLock());
    for (int32_t i = 0; i < cache.GetCount(); ++i) {
      TElCachedCertificateRef c = cache.GetCachedCertificate(i);
      if (!c || !TElCustomCertStorage::IssuerMatchesSubject(&X, c.get(), !FIgnoreCertIssuerKeyID) ||
          c->SameBinary(&X))
        continue;
      const TElX509CertificateValidationResult* r = c->FindResultInWindow(FMoment, FCacheValidityTime);
      if (r && r->Validity == cvOk && r->Reason == 0) List.Add(c, false, true);
    }
  }
  if (!NoCrossGoOn(List)) return false;
  location("    - identified chain certificates (trusted: no): ", FIdentified.get(), false);
  for (TElCustomCertStorage* s : FTrusted) {
    if (!NoCrossGoOn(List)) return false;
    location("    - explicitly trusted certificates provided by the caller (trusted: yes): ", s, true);
  }
  for (TElCustomCertStorage* s : FKnown) {
    if (!NoCrossGoOn(List)) return false;
    location("    - known certificates provided by the caller (trusted: no): ", s, false);
  }
  if (!NoCrossGoOn(List)) return false;
  location("    - cached CA certificates (trusted: no): ", FCachedCACertificates.get(), false);
  if (!NoCrossGoOn(List)) return false;
  location("    - acquired trusted certificates (trusted: yes): ", FAcquiredTrusted.get(), true);
  if (!NoCrossGoOn(List)) return false;
  if (UseSystemStores()) {
    location(std::string("    - Windows trusted certificates (trusted: ") + (FIgnoreSystemTrust ? "no" : "yes") +
                 "): ",
             SystemTrusted(), !FIgnoreSystemTrust);
    if (!NoCrossGoOn(List)) return false;
    location("    - Windows CA certificates (trusted: no): ", SystemCA(), false);
  }
  if (!NoCrossGoOn(List)) return false;
  if (Log) Log->Log("  Total local certificates processed (duplicates possible): " + std::to_string(total));
  return true;
}

void TElX509CertificateValidator::FindCACertificates(TElCustomCertStorage* Storage, const TElX509Certificate& X,
                                                     TElX509CACertificateList& List) {
  TElX509CertificateValidatorLogger& log = L();
  List.Clear();
  log.Log("Looking for CAs for the certificate (" + CertificateToString(&X, false) + ")");
  log.Log("  Considering the following local certificate locations: ");
  if (!FindLocalCACertificates(Storage, X, List, &log)) return;

  if (List.GetCount() == 0 && HasCertificateExtension(X, xkAuthorityInformationAccess)) {
    log.Log("Failed to find any CA certificates locally, checking for its availability online");
    const TElAuthorityInformationAccessExtension& aia = X.GetExtensions().AuthorityInformationAccess;
    for (int32_t i = 0; i < aia.GetCount(); ++i) {
      const TElAccessDescription* d = aia.GetAccessDescription(i);
      if (!d || d->AccessMethod != kCAIssuersAccessMethod || !d->AccessLocation) continue;
      TSBGeneralName type = d->AccessLocation->NameType;
      std::string text = GeneralNameLocationText(*d->AccessLocation);
      log.Log("Online CA distribution point found: " + text);
      if (std::find(FIgnoredCALocations.begin(), FIgnoredCALocations.end(), text) != FIgnoredCALocations.end()) {
        log.Log("The point is included in the ignored locations list, skipping it");
        text.clear();
      }
      if (text.empty()) continue;
      std::unique_ptr<TElCustomCertificateRetriever> retriever = GetCertificateRetriever(type, text);
      if (OnBeforeCertificateRetrieverUse) OnBeforeCertificateRetrieverUse(this, &X, type, text, retriever);
      TElCertificateRef got;
      if (retriever) {
        log.Log("Retrieving CA certificate from " + text);
        try {
          std::unique_ptr<TElX509Certificate> c = retriever->GetCertificate(&X, type, text);
          if (c) {
            log.Log("CA certificate retrieved successfully");
            if (FCachedCACertificates->IndexOf(c.get()) < 0) FCachedCACertificates->Add(c.get(), false);
            got = TElCertificateRef(std::move(c));
            List.Add(got, false, true);
          } else if (!retriever->GetFailure().empty()) {
            log.Log("Failed to retrieve CA certificate: " + retriever->GetFailure());
          }
        } catch (const std::exception& e) {
          log.Log(std::string("Failed to retrieve CA certificate due to exception: ") + e.what());
          if (IsFatalException(e)) {
            FRetrieverPool.push_back(std::move(retriever));
            throw;
          }
        }
        FRetrieverPool.push_back(std::move(retriever));
      } else {
        log.Log("Could not find a proper retriever for location type, CA certificate can't be retrieved");
      }
      if (got) {
        log.Log("CA certificate (" + CertificateToString(got.get(), false) +
                ") retrieved successfully from the distribution point " + text);
        if (OnCACertificateRetrieved) OnCACertificateRetrieved(this, &X, type, text, got.get());
        return;
      }
    }
  }
  if (List.GetCount() > 0) return;
  // Trust lists come only from the locations the caller configured.
  if (FCTLLocations.empty()) return;
  if (FOfflineMode) return;
  log.Log("Failed to find any CA certificates locally and online, trying the configured trust lists:");
  for (const std::string& l : FCTLLocations) log.Log("- " + l);
  std::vector<TElCertificateRef> found;
  GetCTLManager()->FindCertificates(FCTLLocations, X, found, this,
                                    FUseMicrosoftCTL ? FCTLTrustedCertificates.get() : nullptr);
  for (const TElCertificateRef& c : found) {
    if (!c) continue;
    List.Add(c, true, true);
    if (FAcquiredTrusted->IndexOf(c.get()) < 0) FAcquiredTrusted->Add(c.get(), false);
  }
}

TElCertificateRef TElX509CertificateValidator::FindCACertificate(TElCustomCertStorage* Storage,
                                                                 const TElX509Certificate& X) {
  TElX509CACertificateList list;
  FindCACertificates(Storage, X, list);
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (list.GetItem(i)->Trusted) return list.GetItem(i)->Certificate;
  return list.GetCount() > 0 ? list.GetItem(0)->Certificate : nullptr;
}

void TElX509CertificateValidator::FindCertificatesByLookup(TElCustomCertStorage* Storage,
                                                           TElCertificateLookup& Lookup,
                                                           TElX509CACertificateList& List) {
  const bool noCross = FCrossCertificationValidationStrategy == csvsNoCrossCertification;
  auto search = [&](TElCustomCertStorage* S, bool Trusted, bool FirstOnly) {
    if (!S) return;
    for (int32_t i = Lookup.FindFirst(*S); i >= 0; i = Lookup.FindNext(*S)) {
      if (TElCertificateRef c = S->GetCertificate(i)) List.Add(c, Trusted, true);
      if (FirstOnly) break;
    }
  };
  search(Storage, false, noCross);
  if (!NoCrossGoOn(List)) return;
  if (FCacheValidationResults) {
    TElCacheCertStorage& cache = GetMainValidationCache();
    TReadLock lock(cache.GetLock());
    for (int32_t i = 0; i < cache.GetCount(); ++i) {
      TElCachedCertificateRef c = cache.GetCachedCertificate(i);
      if (!c || !Lookup.Matches(*c)) continue;
      const TElX509CertificateValidationResult* r = c->FindResultInWindow(FMoment, FCacheValidityTime);
      if (!r || r->Validity != cvOk || r->Reason != 0) continue;
      List.Add(c, true, true);
      if (noCross) return;
    }
  }
  if (!NoCrossGoOn(List)) return;
  search(FIdentified.get(), true, false);
  if (!NoCrossGoOn(List)) return;
  search(FCachedCACertificates.get(), false, false);
  for (TElCustomCertStorage* s : FTrusted) {
    if (!NoCrossGoOn(List)) return;
    search(s, true, false);
  }
  if (!NoCrossGoOn(List)) return;
  search(FAcquiredTrusted.get(), true, false);
  if (!NoCrossGoOn(List)) return;
  if (UseSystemStores()) {
    search(SystemTrusted(), !FIgnoreSystemTrust, false);
    if (!NoCrossGoOn(List)) return;
    search(SystemCA(), false, false);
  }
  for (TElCustomCertStorage* s : FKnown) {
    if (!NoCrossGoOn(List)) return;
    search(s, false, false);
  }
}

TElCertificateRef TElX509CertificateValidator::FindCertificateByLookup(TElCustomCertStorage* Storage,
                                                                       TElCertificateLookup& Lookup, bool& Trusted) {
  TElX509CACertificateList list;
  FindCertificatesByLookup(Storage, Lookup, list);
  Trusted = false;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (list.GetItem(i)->Trusted) {
      Trusted = true;
      return list.GetItem(i)->Certificate;
    }
  return list.GetCount() > 0 ? list.GetItem(0)->Certificate : nullptr;
}

void TElX509CertificateValidator::FindCRLSignerCandidates(TElCustomCertStorage* Storage,
                                                          const TElRelativeDistinguishedName& IssuerName,
                                                          ByteSpan KeyIdentifier, TElX509CACertificateList& List) {
  TElCertificateLookup lookup;
  TSBLookupCriteria criteria = 1u << lcSubject;
  TSBLookupOptions options = 1u << loExactMatch;
  lookup.GetSubjectRDN().Assign(&IssuerName);
  if (!KeyIdentifier.empty()) {
    criteria |= 1u << lcSubjectKeyIdentifier;
    options |= 1u << loMatchAll;
    lookup.SetSubjectKeyIdentifier(KeyIdentifier);
  }
  lookup.SetCriteria(criteria);
  lookup.SetOptions(options);
  FindCertificatesByLookup(Storage, lookup, List);
}

std::unique_ptr<TElCustomCertificateRetriever> TElX509CertificateValidator::GetCertificateRetriever(
    TSBGeneralName NameType, const std::string& Location) {
  if (FOfflineMode) return nullptr;
  for (auto it = FRetrieverPool.begin(); it != FRetrieverPool.end(); ++it) {
    if ((*it)->Supports(NameType, Location)) {
      std::unique_ptr<TElCustomCertificateRetriever> r = std::move(*it);
      FRetrieverPool.erase(it);
      return r;
    }
  }
  return FRetrieverManager->FindCertificateRetriever(NameType, Location, this);
}

}  // namespace ovik
