/*
 * Stores certificates and answers searches, chain requests and validity checks over them. The base
 * class builds these on GetCount, GetCertificate and three candidate lookups that by default
 * return every position; the memory storage overrides them with hash maps. A lookup may return too
 * many positions but must not miss one, since the searches test each candidate again. Public
 * methods call one another while holding FLock, so the lock has to let its holder enter again.
 * Additions and removals mark the chain list stale, and the next chain request rebuilds it. The
 * closing functions price signature checks and cap what one signer lookup spends.
 */
#include "pki/x509/cert_storage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/certificate_chain.h"
#include "pki/x509/crl.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// The length is passed along, so zero octets inside the bytes stay part of the key.
std::string KeyOf(ByteSpan Bytes) { return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()); }

bool Has(const TElX509Certificate& Cert, TSBExtensionKind Kind) {
  return (Cert.GetExtensions().Included & (1u << Kind)) != 0;
}

// An issuer signs certificates only as a CA; a key usage extension, when
// present, must allow certificate signing.
bool MaySignCertificates(const TElX509Certificate& Issuer) {
  const TElCertificateExtensions& ext = Issuer.GetExtensions();
  // A certificate without Basic Constraints is refused as an issuer, whereas a missing key usage
  // extension restricts nothing.
  if (!Has(Issuer, xkBasicConstraints) || !ext.BasicConstraints.CA) return false;
  return !Has(Issuer, xkKeyUsage) || ext.KeyUsage.KeyCertSign;
}

}  // namespace

// --- TElCustomCertStorage ---------------------------------------------------

TElCustomCertStorage::TElCustomCertStorage() = default;
TElCustomCertStorage::~TElCustomCertStorage() = default;

int32_t TElCustomCertStorage::GetCount() { return 0; }
TElCertificateRef TElCustomCertStorage::GetCertificate(int32_t) { return nullptr; }

void TElCustomCertStorage::Clear() {
  // Removing from the end shifts no other certificate. The count is read again each round, so the
  // loop relies on Remove really shrinking the storage. Each removal locks separately; a caller
  // whose readers must not see a half-emptied storage brackets the call with BeginWrite and
  // EndWrite.
  for (int32_t n = GetCount(); n > 0; n = GetCount()) Remove(n - 1);
  MarkChainsStale();
}

// Ascending order matters: the searches return their first hit as the lowest matching position.
std::vector<int32_t> TElCustomCertStorage::AllPositions() {
  std::vector<int32_t> all(size_t(std::max(GetCount(), 0)));
  for (size_t i = 0; i < all.size(); ++i) all[i] = int32_t(i);
  return all;
}

std::vector<int32_t> TElCustomCertStorage::SubjectCandidates(const TElRelativeDistinguishedName&) {
  return AllPositions();
}
std::vector<int32_t> TElCustomCertStorage::HashCandidates(ByteSpan) { return AllPositions(); }
std::vector<int32_t> TElCustomCertStorage::SerialCandidates(ByteSpan) { return AllPositions(); }

int32_t TElCustomCertStorage::IndexOf(const TElX509Certificate* Certificate) {
  if (!Certificate) return -1;
  TReadLock lock(FLock);
  ByteSpan der = Certificate->GetCertificateBytes();
  for (int32_t i : HashCandidates(Certificate->GetHashSHA1())) {
    // The hash only narrows the search and the encoded bytes decide. Sizes are compared first
    // because this form of std::equal reads as many bytes from the second range as the first one
    // has.
    TElCertificateRef c = GetCertificate(i);
    if (c && c->GetCertificateBytes().size() == der.size() && std::equal(der.begin(), der.end(),
                                                                         c->GetCertificateBytes().begin()))
      return i;
  }
  return -1;
}

int32_t TElCustomCertStorage::IndexOfHashSHA1(ByteSpan Hash) {
  if (Hash.size() < 20) return -1;
  // Only the first 20 octets count, so a longer buffer is accepted, while a shorter one finds
  // nothing.
  ByteSpan want = Hash.first(20);
  TReadLock lock(FLock);
  for (int32_t i : HashCandidates(want)) {
    TElCertificateRef c = GetCertificate(i);
    if (!c) continue;
    ByteArray h = c->GetHashSHA1();
    if (std::equal(want.begin(), want.end(), h.begin(), h.end())) return i;
  }
  return -1;
}

bool TElCustomCertStorage::IsPresentByHash(const TElX509Certificate* Certificate) {
  if (!Certificate) return false;
  TReadLock lock(FLock);
  // The read lock taken above keeps the position valid until GetCertificate uses it; without it a
  // removal in between could shift another certificate there.
  int32_t i = IndexOfHashSHA1(Certificate->GetHashSHA1());
  if (i < 0) return false;
  TElCertificateRef c = GetCertificate(i);
  return c && c->IsIdentical(Certificate);
}

int32_t TElCustomCertStorage::IndexOfSerial(ByteSpan Serial, int32_t Start) {
  TReadLock lock(FLock);
  for (int32_t i : SerialCandidates(Serial)) {
    // To find the next match, a caller passes the previous result plus one.
    if (i < Start) continue;
    TElCertificateRef c = GetCertificate(i);
    // The octets are compared as they stand: 00 8F and 8F are different serial numbers here.
    if (c && c->GetTBSCertificate().SerialNumber == ToByteArray(Serial)) return i;
  }
  return -1;
}

int32_t TElCustomCertStorage::IndexOfSubject(const TElRelativeDistinguishedName& Name, int32_t Start) {
  TReadLock lock(FLock);
  for (int32_t i : SubjectCandidates(Name)) {
    if (i < Start) continue;
    TElCertificateRef c = GetCertificate(i);
    if (c && IsSameName(c->GetSubjectRDN(), Name)) return i;
  }
  return -1;
}

void TElCustomCertStorage::RemoveDuplicates() {
  TWriteLock lock(FLock);
  // The copy at the lowest position survives. The inner loop runs downwards so that a removal
  // shifts only positions already examined: with A B A A, positions 3 and then 2 go, leaving A B.
  // The write lock spans the whole pass, and first keeps its certificate alive throughout.
  for (int32_t i = 0; i < GetCount(); ++i) {
    TElCertificateRef first = GetCertificate(i);
    for (int32_t j = GetCount() - 1; j > i; --j)
      if (GetCertificate(j)->SameBinary(first.get())) Remove(j);
  }
}

std::vector<TElCertificateRef> TElCustomCertStorage::Snapshot() {
  TReadLock lock(FLock);
  std::vector<TElCertificateRef> all;
  for (int32_t i = 0, n = GetCount(); i < n; ++i)
    if (TElCertificateRef c = GetCertificate(i)) all.push_back(std::move(c));
  return all;
}

// Adds from a snapshot: no lock is held while the target takes its own, and
// a storage copied into itself stops after one round.
void TElCustomCertStorage::ExportTo(TElCustomCertStorage* Storage) {
  if (!Storage) return;
  for (const TElCertificateRef& c : Snapshot()) Storage->Add(c.get(), true);
}

void TElCustomCertStorage::AssignTo(TElBaseCertStorage* Dest) {
  auto* storage = dynamic_cast<TElCustomCertStorage*>(Dest);
  // A null Dest ends here as well, since the cast then yields null.
  if (!storage) throw EConvertError("Cannot assign a certificate storage to this object");
  ExportTo(storage);
}

std::shared_ptr<TElAbstractCRL> TElCustomCertStorage::GetCRL() const {
  // Turning the weak pointer into a shared one under the mutex keeps SetCRL from replacing it
  // midway, and the caller's result keeps the CRL alive while in use.
  std::lock_guard<std::mutex> g(FCRLLock);
  return FCRL.lock();
}

void TElCustomCertStorage::SetCRL(const std::shared_ptr<TElAbstractCRL>& Value) {
  std::lock_guard<std::mutex> g(FCRLLock);
  FCRL = Value;
}

void TElCustomCertStorage::ImportChainEx(const TElX509CertificateChain* Chain, bool IncludeEndEntity) {
  if (!Chain) return;
  // Position 0 is the end entity, so leaving it out means starting at 1. Certificates already
  // stored are skipped.
  for (int32_t i = IncludeEndEntity ? 0 : 1; i < Chain->GetCount(); ++i)
    if (!IsPresentByHash(Chain->GetCertificate(i))) Add(Chain->GetCertificate(i), true);
}

bool TElCustomCertStorage::IssuerMatchesSubject(const TElX509Certificate* Certificate,
                                                const TElX509Certificate* Candidate, bool Strict) {
  if (!Certificate || !Candidate) return false;
  if (!IsSameName(Certificate->GetIssuerRDN(), Candidate->GetSubjectRDN())) return false;
  // Key identifiers decide only when both certificates carry one. If either lacks it, the matching
  // names are enough even in strict mode.
  if (Strict && Has(*Candidate, xkSubjectKeyIdentifier) && Has(*Certificate, xkAuthorityKeyIdentifier))
    return Candidate->GetExtensions().SubjectKeyIdentifier.KeyIdentifier ==
           Certificate->GetExtensions().AuthorityKeyIdentifier.KeyIdentifier;
  return true;
}

int32_t TElCustomCertStorage::GetIssuerCertificate(const TElX509Certificate* Certificate) {
  // A self-signed certificate is its own issuer and is reported as having none; RebuildChains
  // relies on this to leave roots unmarked by themselves.
  if (!Certificate || Certificate->GetSelfSigned()) return -1;
  TReadLock lock(FLock);
  for (int32_t i : SubjectCandidates(Certificate->GetIssuerRDN())) {
    TElCertificateRef c = GetCertificate(i);
    if (c && IssuerMatchesSubject(Certificate, c.get(), Strict()) && !c->SameBinary(Certificate)) return i;
  }
  return -1;
}

void TElCustomCertStorage::GetIssuerCertificates(const TElX509Certificate* Certificate,
                                                 std::vector<TElCertificateRef>* List, bool SkipListed) {
  if (!List) throw EElCertStorageError(0, "Invalid parameter");
  if (!Certificate || Certificate->GetSelfSigned()) return;
  TReadLock lock(FLock);
  for (int32_t i : SubjectCandidates(Certificate->GetIssuerRDN())) {
    TElCertificateRef c = GetCertificate(i);
    if (!c || !IssuerMatchesSubject(Certificate, c.get(), Strict()) || c->SameBinary(Certificate)) continue;
    // The comparison covers what the caller had put in List as well as what this call has added,
    // so the same encoding is not listed twice.
    if (SkipListed && std::any_of(List->begin(), List->end(),
                                  [&](const TElCertificateRef& l) { return l && l->SameBinary(c.get()); }))
      continue;
    List->push_back(c);
  }
}

void TElCustomCertStorage::FindIssuerCandidates(const TElX509Certificate* Certificate, bool StrictKeyID,
                                                std::vector<TElCertificateRef>& List) {
  if (!Certificate || Certificate->GetSelfSigned()) return;
  TReadLock lock(FLock);
  for (int32_t i : SubjectCandidates(Certificate->GetIssuerRDN())) {
    TElCertificateRef c = GetCertificate(i);
    if (c && IssuerMatchesSubject(Certificate, c.get(), StrictKeyID) && !c->SameBinary(Certificate)) List.push_back(c);
  }
}

// Called under the read lock and the chain-list lock.
void TElCustomCertStorage::RebuildChains() {
  if (!FChainsStale) return;
  // A chain end is a certificate that was not found as the issuer of another stored one. With root
  // 0, CA 1 and leaf 2, the leaf marks 1 and the CA marks 0, which leaves 2 as the only end. A
  // lone root is an end itself.
  std::vector<bool> issued(size_t(std::max(GetCount(), 0)), false);
  for (int32_t i = 0; i < int32_t(issued.size()); ++i) {
    int32_t p = GetIssuerCertificate(GetCertificate(i).get());
    if (p >= 0) issued[size_t(p)] = true;
  }
  FChains.clear();
  for (size_t i = 0; i < issued.size(); ++i)
    if (!issued[i]) FChains.push_back(int32_t(i));
  FChainsStale = false;
}

int32_t TElCustomCertStorage::GetChainCount() {
  TReadLock lock(FLock);
  // The storage lock comes first and the chain-list lock second; taking them in the other order
  // elsewhere could deadlock. This mutex is not recursive, so code holding it must not call
  // GetChainCount or GetChainEndIndex.
  std::lock_guard<std::mutex> chains(FChainsLock);
  RebuildChains();
  return int32_t(FChains.size());
}

int32_t TElCustomCertStorage::GetChainEndIndex(int32_t Index) {
  TReadLock lock(FLock);
  std::lock_guard<std::mutex> chains(FChainsLock);
  RebuildChains();
  return Index >= 0 && Index < int32_t(FChains.size()) ? FChains[size_t(Index)] : -1;
}

std::unique_ptr<TElX509CertificateChain> TElCustomCertStorage::BuildChain(const TElX509Certificate* Certificate) {
  auto chain = std::make_unique<TElX509CertificateChain>();
  if (!Certificate) return chain;
  TReadLock lock(FLock);
  // Visited objects are compared by identity, so a stored copy of the
  // starting certificate still joins the chain once.
  std::vector<const TElX509Certificate*> visited{Certificate};
  // Keeps the issuers found so far alive, so that current and the raw pointers in visited stay
  // valid to the end.
  std::vector<TElCertificateRef> held;
  chain->AddEx(Certificate, true);
  const TElX509Certificate* current = Certificate;
  for (;;) {
    int32_t i = IndexOfSubject(current->GetIssuerRDN());
    if (i < 0) break;
    TElCertificateRef next = GetCertificate(i);
    // A stored root names itself as issuer, so the search finds it again and this test ends the
    // loop. It also stops two certificates that name each other.
    if (std::find(visited.begin(), visited.end(), next.get()) != visited.end()) break;
    chain->AddEx(next.get(), true);
    visited.push_back(next.get());
    held.push_back(next);
    current = next.get();
  }
  return chain;
}

std::unique_ptr<TElX509CertificateChain> TElCustomCertStorage::GetCertificateChain(int32_t Index) {
  TReadLock lock(FLock);
  // An index past the end gives null, while a negative one gives an empty chain. The outer read
  // lock keeps count, end index and position consistent across the three calls.
  if (Index >= GetChainCount()) return nullptr;
  if (Index < 0) return std::make_unique<TElX509CertificateChain>();
  return BuildChain(GetCertificate(GetChainEndIndex(Index)).get());
}

TSBCertificateValidity TElCustomCertStorage::Validate(TElX509Certificate* Certificate,
                                                      TSBCertificateValidityReason& Reason,
                                                      TDateTime ValidityMoment) {
  return ValidateEx(Certificate, Reason, false, ValidityMoment);
}

TSBCertificateValidity TElCustomCertStorage::ValidateEx(TElX509Certificate* Certificate,
                                                        TSBCertificateValidityReason& Reason, bool CheckCACertDates,
                                                        TDateTime ValidityMoment) {
  constexpr uint32_t unknownCA = 1u << vrUnknownCA, badSignature = 1u << vrInvalidSignature;
  TSBCertificateValidity result = cvOk;
  // The issuer counts as unknown until one is found; later steps clear this bit. A null
  // certificate is therefore reported invalid with this reason.
  Reason = unknownCA;
  try {
    if (!Certificate) return cvInvalid;
    // A moment of 0 stands for the current time.
    const TDateTime moment = ValidityMoment != 0 ? ValidityMoment : NowUTC();
    auto checkDates = [&](const TElX509Certificate& c) {
      // Both bounds are inclusive: a certificate is still accepted at exactly its ValidFrom or
      // ValidTo. The comma ties the result to the reason, so neither is set alone.
      if (c.GetValidFrom() > moment) Reason |= 1u << vrNotYetValid, result = cvInvalid;
      if (c.GetValidTo() < moment) Reason |= 1u << vrExpired, result = cvInvalid;
    };
    checkDates(*Certificate);
    if (Certificate->GetSelfSigned()) {
      // A date failure found above outranks the self-signed result.
      if (result != cvInvalid) result = cvSelfSigned;
      Reason &= ~unknownCA;
      if (Certificate->Validate()) {
        // A self-signed certificate is a trust anchor only when this storage
        // holds it; anyone can make one.
        if (IndexOf(Certificate) >= 0) return result;
        Reason |= unknownCA;
        return cvInvalid;
      }
      Reason |= badSignature;
      result = cvInvalid;
    }
    // A revoked certificate still goes through the issuer search, so Reason can name issuer
    // problems too.
    if (std::shared_ptr<TElAbstractCRL> crl = GetCRL(); crl && crl->IsCertificateRevoked(*Certificate))
      Reason |= 1u << vrRevoked, result = cvInvalid;
    TReadLock lock(FLock);
    for (int32_t i = 0; i < GetCount(); ++i) {
      TElCertificateRef c = GetCertificate(i);
      if (!c) continue;
      if (CheckCACertDates) checkDates(*c);
      if (IssuerMatchesSubject(Certificate, c.get(), Strict()) && MaySignCertificates(*c)) {
        if (Certificate->ValidateWithCA(c.get())) {
          Reason &= ~(badSignature | unknownCA);
          return result;
        }
        // An issuer was found by name, so the reason changes from unknown CA to a bad signature,
        // and the scan goes on to other candidates.
        Reason = (Reason | badSignature) & ~unknownCA;
        result = cvInvalid;
      } else if (c->SameBinary(Certificate)) {
        // Holding the certificate itself counts as knowing it, even when its issuer is not stored.
        Reason &= ~(badSignature | unknownCA);
        return result;
      }
    }
    // Neither an issuer nor a stored copy turned up, so the bit set at the start still stands.
    if (Reason & unknownCA) result = cvInvalid;
    return result;
  } catch (...) {
    DefaultExceptionHandler();
    return cvStorageError;
  }
}

// --- TElMemoryCertStorage ---------------------------------------------------

TElMemoryCertStorage::TElMemoryCertStorage() = default;

TElMemoryCertStorage::~TElMemoryCertStorage() {
  // Waits for readers still inside the storage; certificates they hold outlive the list.
  TWriteLock lock(FLock);
  FList.clear();
}

int32_t TElMemoryCertStorage::GetCount() {
  TReadLock lock(FLock);
  return int32_t(FList.size());
}

TElCertificateRef TElMemoryCertStorage::GetCertificate(int32_t Index) {
  TReadLock lock(FLock);
  if (Index < 0 || Index >= int32_t(FList.size())) return nullptr;
  return FList[size_t(Index)].Cert;
}

void TElMemoryCertStorage::Add(const TElX509Certificate* Certificate, bool CopyPrivateKey) {
  if (!Certificate) return;
  auto copy = std::make_shared<TElX509Certificate>();
  // The storage keeps its own object, so later changes to the caller's certificate object do not
  // touch the entry.
  Certificate->Clone(copy.get(), CopyPrivateKey);
  AddOwned(std::move(copy));
}

void TElMemoryCertStorage::AddOwned(std::shared_ptr<TElX509Certificate> Certificate) {
  if (!Certificate) return;
  if (FCryptoProviderManager) Certificate->SetCryptoProviderManager(FCryptoProviderManager);
  // Taken before the lock, so that readers need not wait for it, and before Certificate is moved
  // into the list.
  ByteArray sha1 = Certificate->GetHashSHA1();
  TWriteLock lock(FLock);
  MarkChainsStale();
  FList.push_back({std::move(Certificate), KeyOf(sha1)});
  // The new position is the highest, so appending it keeps every index list ascending.
  IndexEntry(int32_t(FList.size()) - 1);
}

void TElMemoryCertStorage::Remove(int32_t Index) {
  // A negative index throws, while one past the end is silently ignored.
  if (Index < 0) throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  TWriteLock lock(FLock);
  if (Index >= int32_t(FList.size())) return;
  // Readers holding the certificate keep it alive; only the list lets go.
  FList.erase(FList.begin() + Index);
  MarkChainsStale();
  // Erasing moves every later certificate down by one, which makes the positions in all three maps
  // wrong, so they are rebuilt in full. A removal thus costs work in proportion to the
  // certificates left.
  Reindex();
}

// An entry's OID and matching key: names that IsSameName finds equal, in
// whatever string type, letter case or spacing, share it.
std::string TElMemoryCertStorage::SubjectKey(const TElRelativeDistinguishedName& Name, int32_t Entry) {
  ByteArray oid = Name.GetOID(Entry);
  // The length in front marks where the OID ends; without it, two different splits of the same
  // bytes into OID and value would share a key.
  std::string key = IntToStr(int32_t(oid.size())) + ":" + KeyOf(oid);
  return key + GetMatchingRDNKey(Name, Entry);
}

void TElMemoryCertStorage::IndexEntry(int32_t Index) {
  const Entry& e = FList[size_t(Index)];
  const TElRelativeDistinguishedName& subject = e.Cert->GetSubjectRDN();
  // A subject without entries goes under the empty key, which cannot clash with a real one, since
  // those start with a length.
  if (subject.GetCount() == 0) FBySubject[std::string()].push_back(Index);
  for (int32_t k = 0; k < subject.GetCount(); ++k) {
    std::vector<int32_t>& list = FBySubject[SubjectKey(subject, k)];
    // A subject may repeat an entry. Index is the highest position so far, so looking at the last
    // element is enough to avoid listing it twice.
    if (list.empty() || list.back() != Index) list.push_back(Index);
  }
  FBySha1[e.Sha1].push_back(Index);
  FBySerial[KeyOf(e.Cert->GetTBSCertificate().SerialNumber)].push_back(Index);
}

void TElMemoryCertStorage::Reindex() {
  FBySubject.clear();
  FBySha1.clear();
  FBySerial.clear();
  for (int32_t i = 0; i < int32_t(FList.size()); ++i) IndexEntry(i);
}

std::vector<int32_t> TElMemoryCertStorage::Lookup(const std::unordered_map<std::string, std::vector<int32_t>>& Map,
                                                  const std::string& Key) {
  // The list is returned as a copy, so a caller can go through it after this lock is released.
  TReadLock lock(FLock);
  auto it = Map.find(Key);
  return it == Map.end() ? std::vector<int32_t>() : it->second;
}

// Any subject IsSameName matches holds an entry with the issuer's first
// entry's OID and matching key, so the positions indexed under that key are
// a superset of the matches.
std::vector<int32_t> TElMemoryCertStorage::SubjectCandidates(const TElRelativeDistinguishedName& Issuer) {
  return Lookup(FBySubject, Issuer.GetCount() == 0 ? std::string() : SubjectKey(Issuer, 0));
}

std::vector<int32_t> TElMemoryCertStorage::HashCandidates(ByteSpan Sha1) { return Lookup(FBySha1, KeyOf(Sha1)); }

std::vector<int32_t> TElMemoryCertStorage::SerialCandidates(ByteSpan Serial) {
  return Lookup(FBySerial, KeyOf(Serial));
}

namespace {
// Shared by the whole process. Each budget object reads it once, when constructed, so a change
// affects only lookups started afterwards.
std::atomic<int64_t> SignerCandidateBudget{8192};

// Leading zero octets do not count: 01 00 01 gives 2 * 8 + 1 = 17 bits, and so does 00 01 00 01.
int64_t BitLength(const ByteArray& Value) {
  size_t i = 0;
  while (i < Value.size() && Value[i] == 0) ++i;
  if (i == Value.size()) return 0;
  return int64_t(Value.size() - i - 1) * 8 + std::bit_width(unsigned(Value[i]));
}

// Rounds up, so that no check with a key is free, and caps the value first, because converting a
// double too large for int64_t is undefined.
int64_t AtLeastOne(double Units) { return Units < 1 ? 1 : Units > 1e15 ? int64_t(1e15) : int64_t(std::ceil(Units)); }
}  // namespace

int64_t GetSignerCandidateBudget() noexcept { return SignerCandidateBudget.load(); }
void SetSignerCandidateBudget(int64_t Value) noexcept { SignerCandidateBudget.store(Value); }

int64_t SignatureCheckCost(const TElX509Certificate& Certificate) {
  TElPublicKeyMaterial* key = Certificate.GetKeyMaterial();
  if (!key) return 0;
  // A key reporting zero or negative bits is priced as one bit wide.
  const double bits = double(std::max(key->GetBits(), 1));
  if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(key)) {
    const double exponent = double(std::max<int64_t>(BitLength(rsa->GetPublicExponent()), 1));
    // At 2,048 bits and a 17-bit exponent this is 1 * 18 / 18 = 1 unit; at 4,096 bits it is 4.
    return AtLeastOne((bits / 2048) * (bits / 2048) * (exponent + 1) / 18);
  }
  if (auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(key))
    return AtLeastOne((bits / 2048) * (bits / 2048) * 2 * double(std::max(dsa->GetQBits(), 1)) / 18);
  // Every other key kind is priced as a curve: 256 bits cost 4 units, and 384 bits cost 13.5,
  // rounded up to 14.
  return AtLeastOne(4 * (bits / 256) * (bits / 256) * (bits / 256));
}

bool TElSignerCandidateBudget::Spend(const TElX509Certificate& Candidate) {
  const int64_t cost = SignatureCheckCost(Candidate);
  // Spending exactly up to the limit is allowed. A refused candidate is not charged: with a limit
  // of 8192 and 8190 spent, a cost of 4 is refused, yet a following cost of 1 passes. FReached
  // stays set from then on.
  if (FLimit > 0 && FSpent + cost > FLimit) {
    FReached = true;
    return false;
  }
  FSpent += cost;
  ++FTried;
  return true;
}

std::vector<TElCertificateRef> CertificatesIdentifiedBy(TElCustomCertStorage* Storage, const TElPKCS7Issuer& Id) {
  std::vector<TElCertificateRef> found;
  // A certificate the set holds twice is one candidate.
  std::unordered_set<std::string_view> seen;
  // A null Storage skips the loop. No lock spans the rounds, so a certificate removed meanwhile
  // can come back null, which the next test covers.
  for (int32_t i = 0; Storage && i < Storage->GetCount(); ++i) {
    TElCertificateRef c = Storage->GetCertificate(i);
    if (!c || !CertificateIdentifiedBy(*c, Id)) continue;
    // The set holds views into the certificates' own bytes, not copies. They stay valid because
    // each certificate whose view is kept is also held in found, and moving the shared pointer
    // there does not move the certificate.
    if (!seen.insert(std::string_view(reinterpret_cast<const char*>(c->GetCertificateBinary()),
                                      size_t(c->GetCertificateSize())))
             .second)
      continue;
    found.push_back(std::move(c));
  }
  return found;
}

}  // namespace ovik
