#include "pki/x509/crl_storage.h"

#include <algorithm>

#include "pki/x509/access_extensions.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_scope.h"
#include "rtl/text.h"

namespace ovik {

namespace {

std::string Counted(ByteSpan Bytes) {
  return IntToStr(int32_t(Bytes.size())) + ":" + std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

bool IsCACertificate(const TElX509Certificate& Certificate) {
  const TElCertificateExtensions& ext = Certificate.GetExtensions();
  return (ext.Included & (1u << xkBasicConstraints)) && ext.BasicConstraints.CA;
}

// The names a point is reached by: its own names, or without them the
// names of its CRL issuer.
const TElGeneralNames* PointNames(const TElDistributionPoint& Point) {
  if ((Point.IncludedParts & (1u << partName)) && Point.DistributionPoint && Point.DistributionPoint->GetCount() > 0)
    return Point.DistributionPoint.get();
  return Point.CRLIssuer.get();
}

// Names (an issuing distribution point's) and the point's names share one,
// compared as names are where trust is decided.
bool NamesPoint(const TElGeneralNames& Names, const TElDistributionPoint& Point) {
  const TElGeneralNames* names = PointNames(Point);
  return names && ShareGeneralName(Names, *names);
}

// A CRL whose issuing distribution point restricts it to other kinds of
// certificate says nothing about the certificate: using it would report a
// revoked certificate as good.
bool KindIncluded(const TElIssuingDistributionPointCRLExtension& IDP, const TElX509Certificate& Certificate) {
  if (IDP.OnlyContainsAttributeCerts) return false;
  const bool ca = IsCACertificate(Certificate);
  return !(IDP.OnlyContainsCACerts && !ca) && !(IDP.OnlyContainsUserCerts && ca);
}

// A critical extension not understood here, of the CRL or of one of its
// entries, may narrow what the CRL says.
bool HasUnknownCriticalExtension(const TElAbstractCRL& CRL) {
  if (CRL.GetUnreadCriticalEntryExtension()) return true;
  const TElCRLExtensions& e = CRL.GetExtensions();
  for (int32_t i = 0; i < e.GetOtherCount(); ++i)
    if (e.GetOtherExtension(i) && e.GetOtherExtension(i)->GetCritical()) return true;
  return false;
}

const TElIssuingDistributionPointCRLExtension* IssuingPoint(const TElAbstractCRL& CRL) {
  if (!(CRL.GetExtensions().GetPresent() & crlIssuingDistributionPoint)) return nullptr;
  return &CRL.GetExtensions().GetIssuingDistributionPoint();
}

// Whether the CRL comes from the issuer that publishes CRLs for the
// certificate at Point: the point's CRL issuer when it names one, which
// unless it is the certificate's own issuer speaks only through an indirect
// CRL; otherwise the certificate's issuer.
bool IssuedAtPoint(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate,
                   const TElDistributionPoint& Point) {
  const TElRelativeDistinguishedName& own = Certificate.GetIssuerRDN();
  if (!Point.CRLIssuer || Point.CRLIssuer->GetCount() == 0) return IsSameName(CRL.GetIssuer(), own);
  const int32_t k = Point.CRLIssuer->FindNameByType(gnDirectoryName);
  const TElGeneralName* name = k >= 0 ? Point.CRLIssuer->GetName(k) : nullptr;
  if (!name || !name->DirectoryName || !IsSameName(CRL.GetIssuer(), *name->DirectoryName)) return false;
  const TElIssuingDistributionPointCRLExtension* idp = IssuingPoint(CRL);
  return IsSameName(CRL.GetIssuer(), own) || (idp && idp->IndirectCRL);
}

// The CRL of the issuer at Point whose issuing distribution point, when it
// names points, names this one.
bool ServesPoint(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate, const TElDistributionPoint& Point) {
  const TElIssuingDistributionPointCRLExtension* idp = IssuingPoint(CRL);
  return IssuedAtPoint(CRL, Certificate, Point) &&
         (!idp || idp->DistributionPoint.GetCount() == 0 || NamesPoint(idp->DistributionPoint, Point));
}

[[noreturn]] void IndexError(int32_t Index) { throw EListError("List index out of bounds (" + IntToStr(Index) + ")"); }

}  // namespace

bool CRLSpeaksFor(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate, const TElDistributionPoint* Point) {
  if (HasUnknownCriticalExtension(CRL)) return false;
  const TElIssuingDistributionPointCRLExtension* idp = IssuingPoint(CRL);
  if (idp && (idp->Unread || !KindIncluded(*idp, Certificate))) return false;
  if (Point) return ServesPoint(CRL, Certificate, *Point);
  // The issuer's CRL that names no points speaks for all it issued, at
  // whatever point it was found.
  if ((!idp || idp->DistributionPoint.GetCount() == 0) && IsSameName(CRL.GetIssuer(), Certificate.GetIssuerRDN()))
    return true;
  // A certificate that names no points is published at its issuer's name.
  if (!(Certificate.GetExtensions().Included & (1u << xkCRLDistributionPoints))) {
    TElDistributionPoint implicit;
    ImplicitDistributionPoint(Certificate, implicit);
    return ServesPoint(CRL, Certificate, implicit);
  }
  const TElCRLDistributionPointsExtension& points = Certificate.GetExtensions().CRLDistributionPoints;
  for (int32_t i = 0; i < points.GetCount(); ++i)
    if (const TElDistributionPoint* p = points.GetDistributionPoint(i); p && ServesPoint(CRL, Certificate, *p))
      return true;
  return false;
}

void ImplicitDistributionPoint(const TElX509Certificate& Certificate, TElDistributionPoint& Point) {
  Point.DistributionPoint = std::make_unique<TElGeneralNames>();
  TElGeneralName* issuer = Point.DistributionPoint->GetName(Point.DistributionPoint->Add());
  issuer->NameType = gnDirectoryName;
  issuer->DirectoryName = std::make_unique<TElRelativeDistinguishedName>();
  issuer->DirectoryName->Assign(&Certificate.GetIssuerRDN());
  const TElCertificateExtensions& e = Certificate.GetExtensions();
  if ((e.Included & (1u << xkIssuerAlternativeName)) && e.IssuerAlternativeName.Content) {
    const TElGeneralNames& alt = *e.IssuerAlternativeName.Content;
    for (int32_t i = 0; i < alt.GetCount(); ++i)
      Point.DistributionPoint->GetName(Point.DistributionPoint->Add())->Assign(alt.GetName(i));
  }
}

TSBCRLReasonFlags CRLReasonsCovered(const TElAbstractCRL& CRL, const TElX509Certificate& Certificate) {
  if (!CRLSpeaksFor(CRL, Certificate)) return 0;
  const TElIssuingDistributionPointCRLExtension* idp = IssuingPoint(CRL);
  if (!idp) return AllRevocationReasons;
  if (idp->IndirectCRL) return 0;
  return idp->ReasonsIncluded ? TSBCRLReasonFlags(idp->OnlySomeReasons & AllRevocationReasons) : AllRevocationReasons;
}

std::string CRLIssuerKey(const TElRelativeDistinguishedName& Name) {
  std::vector<std::string> entries;
  entries.reserve(size_t(Name.GetCount()));
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    const std::string text = GetMatchingRDNKey(Name, i);
    entries.push_back(Counted(Name.GetOID(i)) + IntToStr(int32_t(text.size())) + ":" + text);
  }
  std::sort(entries.begin(), entries.end());
  std::string key;
  for (const std::string& e : entries) key += e;
  return key;
}

// --- TElCustomCRLStorage ------------------------------------------------------

std::vector<TElCRLRef> TElCustomCRLStorage::CandidatesOfIssuer(const TElRelativeDistinguishedName&) {
  std::vector<TElCRLRef> all;
  for (int32_t i = 0, n = GetCount(); i < n; ++i) all.push_back(GetCRL(i));
  return all;
}

void TElCustomCRLStorage::FindMatchingCRLs(const TElX509Certificate* Certificate,
                                           const TElDistributionPoint* DistributionPoint,
                                           std::vector<TElCRLRef>& List) {
  if (!Certificate || !GetEnabled()) return;
  const TElRelativeDistinguishedName* issuer = &Certificate->GetIssuerRDN();
  if (DistributionPoint && DistributionPoint->CRLIssuer && DistributionPoint->CRLIssuer->GetCount() > 0) {
    int32_t k = DistributionPoint->CRLIssuer->FindNameByType(gnDirectoryName);
    const TElGeneralName* name = k >= 0 ? DistributionPoint->CRLIssuer->GetName(k) : nullptr;
    if (!name || !name->DirectoryName) return;
    issuer = name->DirectoryName.get();
  }
  TCRLStorageReadLock lock(*this);
  for (TElCRLRef& crl : CandidatesOfIssuer(*issuer))
    if (crl && CRLSpeaksFor(*crl, *Certificate, DistributionPoint)) List.push_back(std::move(crl));
}

void TElCustomCRLStorage::ExportTo(TElCustomCRLStorage* Target) {
  if (!Target) return;
  // Taken under this lock, added outside it: two storages exporting to each
  // other must not each wait for the other's writer.
  std::vector<TElCRLRef> all;
  {
    TCRLStorageReadLock lock(*this);
    for (int32_t i = 0, n = GetCount(); i < n; ++i) all.push_back(GetCRL(i));
  }
  for (const TElCRLRef& crl : all) Target->Add(crl.get());
}

// --- TElMemoryCRLStorage --------------------------------------------------------

std::shared_ptr<TElAbstractCRL> TElMemoryCRLStorage::CloneCRL(const TElAbstractCRL& CRL) {
  // Entry extensions are read on first request, safely for readers sharing
  // the stored copy.
  std::shared_ptr<TElAbstractCRL> copy = CRL.Clone();
  copy->FStoredCopy = true;
  return copy;
}

int32_t TElMemoryCRLStorage::GetCount() {
  TReadLock lock(FLock);
  return int32_t(FCRLs.size());
}

TElCRLRef TElMemoryCRLStorage::GetCRL(int32_t Index) {
  TReadLock lock(FLock);
  if (Index < 0 || Index >= int32_t(FCRLs.size())) IndexError(Index);
  return FCRLs[size_t(Index)];
}

int32_t TElMemoryCRLStorage::Add(const TElAbstractCRL* CRL) {
  if (!CRL) return 0;
  // Another storage's copy never changes: it is shared, not parsed again.
  TElCRLRef copy = CRL->FStoredCopy ? CRL->weak_from_this().lock() : nullptr;
  // Parsed before the lock is taken, so readers wait only for the append.
  if (!copy) copy = CloneCRL(*CRL);
  TWriteLock lock(FLock);
  return Append(std::move(copy));
}

int32_t TElMemoryCRLStorage::Adopt(std::unique_ptr<TElAbstractCRL> CRL) {
  if (!CRL) return 0;
  CRL->FStoredCopy = true;
  TElCRLRef stored(std::move(CRL));
  TWriteLock lock(FLock);
  return Append(std::move(stored));
}

int32_t TElMemoryCRLStorage::Append(TElCRLRef CRL) {
  std::string key = CRLIssuerKey(CRL->GetIssuer());
  std::vector<int32_t>& positions = FByIssuer[key];
  FCRLs.push_back(std::move(CRL));
  try {
    positions.push_back(int32_t(FCRLs.size()) - 1);
  } catch (...) {
    FCRLs.pop_back();
    throw;
  }
  return int32_t(FCRLs.size()) - 1;
}

void TElMemoryCRLStorage::Remove(int32_t Index) {
  TWriteLock lock(FLock);
  if (Index < 0 || Index >= int32_t(FCRLs.size())) IndexError(Index);
  // A holder of the CRL keeps it alive; only the list lets go.
  FCRLs.erase(FCRLs.begin() + Index);
  Reindex();
}

void TElMemoryCRLStorage::Clear() {
  TWriteLock lock(FLock);
  FCRLs.clear();
  FByIssuer.clear();
}

void TElMemoryCRLStorage::Reindex() {
  FByIssuer.clear();
  for (size_t i = 0; i < FCRLs.size(); ++i) FByIssuer[CRLIssuerKey(FCRLs[i]->GetIssuer())].push_back(int32_t(i));
}

const std::vector<int32_t>* TElMemoryCRLStorage::Positions(const TElRelativeDistinguishedName& Issuer) const {
  auto it = FByIssuer.find(CRLIssuerKey(Issuer));
  return it == FByIssuer.end() ? nullptr : &it->second;
}

std::vector<TElCRLRef> TElMemoryCRLStorage::CandidatesOfIssuer(const TElRelativeDistinguishedName& Issuer) {
  TReadLock lock(FLock);
  std::vector<TElCRLRef> out;
  if (const std::vector<int32_t>* positions = Positions(Issuer))
    for (int32_t i : *positions) out.push_back(FCRLs[size_t(i)]);
  return out;
}

int32_t TElMemoryCRLStorage::IndexOf(const TElAbstractCRL* CRL) {
  if (!CRL) return -1;
  TReadLock lock(FLock);
  if (const std::vector<int32_t>* positions = Positions(CRL->GetIssuer()))
    for (int32_t i : *positions)
      if (CRL->SameCRL(FCRLs[size_t(i)].get(), true)) return i;
  return -1;
}

void TElMemoryCRLStorage::RemoveWhere(const std::function<bool(const TElAbstractCRL&)>& Predicate) {
  TWriteLock lock(FLock);
  std::vector<TElCRLRef> kept;
  kept.reserve(FCRLs.size());
  for (const TElCRLRef& crl : FCRLs)
    if (!Predicate(*crl)) kept.push_back(crl);
  if (kept.size() == FCRLs.size()) return;
  FCRLs.swap(kept);
  Reindex();
}

void TElMemoryCRLStorage::RemoveDuplicates() {
  // Byte-equal CRLs have the same size and issuer: only those are compared.
  std::unordered_map<std::string, std::vector<const TElAbstractCRL*>> firsts;
  RemoveWhere([&firsts](const TElAbstractCRL& crl) {
    std::vector<const TElAbstractCRL*>& group = firsts[IntToStr(crl.GetCRLSize()) + CRLIssuerKey(crl.GetIssuer())];
    if (std::any_of(group.begin(), group.end(), [&](const TElAbstractCRL* f) { return f->SameBinary(&crl); }))
      return true;
    group.push_back(&crl);
    return false;
  });
}

// --- TElCRLCacheStorage ---------------------------------------------------------

int32_t TElCRLCacheStorage::Add(const TElAbstractCRL* CRL) {
  if (!GetEnabled() || !CRL) return -1;
  TElCRLRef copy = CloneCRL(*CRL);
  TWriteLock lock(FLock);
  if (const std::vector<int32_t>* positions = Positions(CRL->GetIssuer())) {
    for (int32_t i : *positions) {
      TElCRLRef stored = GetCRL(i);
      if (!CRL->SameCRL(stored.get(), false)) continue;
      if (stored->GetNextUpdate() < CRL->GetNextUpdate()) Replace(i, std::move(copy));
      return i;
    }
  }
  return Append(std::move(copy));
}

void TElCRLCacheStorage::PurgeExpired(TDateTime Now) {
  RemoveWhere([Now](const TElAbstractCRL& crl) { return crl.GetNextUpdate() < Now; });
}

}  // namespace ovik
