// CRL loading, lookup, comparison and saving.
#include "pki/x509/crl.h"

#include <algorithm>

#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl_scope.h"
#include "pki/x509/crl_stream.h"
#include "rtl/streams.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

bool ReadTime(const DERElement& e, TDateTime& Value) { return crl_internal::ReadTime(e.Tag, e.Content, Value); }

// The four-iterator form compares lengths too, so 01 does not match 01 02 as a mere prefix would.
bool Same(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The next entry of a revokedCertificates list: its serial number, its
// revocation date and its extension list (empty without one); false when
// the entry is malformed.
bool ReadEntry(DERReader& List, ByteSpan& Serial, TDateTime& Date, ByteSpan& Extensions) {
  DERElement entry, serial, date, ext;
  if (!List.Expect(0x30, entry)) return false;
  DERReader p(entry.Content);
  // Only a minimally encoded INTEGER passes: 05 is taken, 00 05 is refused. One serial number thus
  // has one byte form, which lets the lookups compare serials octet by octet.
  if (!p.Expect(0x02, serial) || !keyfile::DERIsMinimalInteger(serial.Content) || !p.Next(date) ||
      !ReadTime(date, Date))
    return false;
  Serial = serial.Content;
  // Cleared before the end test, so an empty span reliably tells the caller that the entry has no
  // extension list.
  Extensions = ByteSpan();
  if (p.AtEnd()) return true;
  if (!p.Expect(0x30, ext) || !p.AtEnd()) return false;
  // The whole element with its tag and length is handed out, because the readers of the list
  // expect the outer SEQUENCE and not just its content.
  Extensions = ext.Encoding;
  return true;
}

// FNV-1a over the serial's octets, with the multiplication wrapping modulo 2^64. Different serials
// can share a hash, so FindSerial confirms each hit by comparing the octets.
uint64_t SerialHash(ByteSpan Serial) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : Serial) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

}  // namespace

// --- entries --------------------------------------------------------------------

TElRevocationItem::~TElRevocationItem() { delete FExtensions.load(std::memory_order_acquire); }

// Makes this entry independent of Source's bytes: the extensions are copied as a finished set,
// while FCRL stays as it was. A null Source changes nothing. References obtained earlier from this
// entry's GetExtensions end here, since the old set is deleted.
void TElRevocationItem::Assign(const TElRevocationItem* Source) {
  if (!Source) return;
  FSerialNumber = Source->FSerialNumber;
  FRevocationDate = Source->FRevocationDate;
  auto copy = std::make_unique<TElCRLEntryExtensions>();
  // GetExtensions may have to build the source's deferred set, which is why the const is cast
  // away. The copy is complete before the old set is deleted, so assigning an entry to itself
  // works.
  copy->Assign(&const_cast<TElRevocationItem*>(Source)->GetExtensions());
  // The source's offsets count within the bytes of its own CRL, which need not be this entry's
  // FCRL, so they are not taken over.
  FExtensionsOffset = 0;
  FExtensionsSize = 0;
  delete FExtensions.exchange(copy.release(), std::memory_order_acq_rel);
}

TElCRLEntryExtensions& TElRevocationItem::GetExtensions() {
  // The acquire load pairs with the exchange below: a thread that sees the pointer also sees the
  // set fully read.
  if (TElCRLEntryExtensions* made = FExtensions.load(std::memory_order_acquire)) return *made;
  auto set = std::make_unique<TElCRLEntryExtensions>();
  // An entry without an owner or without a located list falls through to an empty set. The sum is
  // made in size_t, so two large int32_t values cannot overflow it.
  if (FCRL && FExtensionsSize > 0 && FExtensionsOffset >= 0 &&
      size_t(FExtensionsOffset) + size_t(FExtensionsSize) <= FCRL->FData.size()) {
    ByteSpan element(FCRL->FData.data() + FExtensionsOffset, size_t(FExtensionsSize));
    // The list was checked when the CRL was read.
    set->LoadFromBuffer(element);
  }
  TElCRLEntryExtensions* expected = nullptr;
  // Of several threads that built a set at once, one stores its own. The others get the winner's
  // pointer in expected, and their own set is freed on return.
  if (FExtensions.compare_exchange_strong(expected, set.get(), std::memory_order_acq_rel)) return *set.release();
  return *expected;
}

// FExtensions is never left null, here or in ResetHeader, because GetExtensions dereferences it
// without a test.
TElAbstractCRL::TElAbstractCRL() : FExtensions(std::make_unique<TElCRLExtensions>()) {}
// Defined here because the header only forward-declares TElAlgorithmIdentifier, and the unique_ptr
// needs the full type to delete it.
TElAbstractCRL::~TElAbstractCRL() = default;

// Brings the object back to holding no CRL before each load. The parser choice and the deferral
// flag are settings, not content, and survive.
void TElAbstractCRL::ResetHeader() {
  FData.clear();
  FTBSOffset = FTBSSize = 0;
  FEntriesOffset = FEntriesSize = 0;
  FVersion = 0;
  FIssuer.Clear();
  FSignatureAlgorithm.reset();
  FSignatureAlgorithmEncoding.clear();
  FThisUpdate = FNextUpdate = 0;
  FSignature.clear();
  // A fresh set keeps extensions of the previous CRL from showing through when the next one has
  // none. References taken from GetExtensions before a load are dead afterwards.
  FExtensions = std::make_unique<TElCRLExtensions>();
  FEntryIssuers.clear();
  FUnreadEntryExtension = false;
  {
    // These digests belong to the bytes just dropped; kept, they would be given out for the next
    // CRL's signed part.
    std::lock_guard<std::mutex> hold(FSignedPartDigestsLock);
    FSignedPartDigests.clear();
  }
  FDigestsMade = 0;
  // Entries hold offsets into FData, so they have to go together with it.
  ClearEntries();
}

// Resets the object, turns the input into DER in FData and runs the class's ParseData over it.
// Buffer must not point into this object's own FData, which is cleared before the input is read.
int32_t TElAbstractCRL::LoadFromBuffer(const void* Buffer, int32_t Size) {
  ByteSpan input(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0);
  ResetHeader();
  if (!input.empty() && IsBase64Unicode(input.data(), int32_t(input.size()))) {
    std::string text;
    // Keeps the low octet of each UTF-16LE unit: 4D 00 49 00 becomes "MI". An odd last octet is
    // dropped.
    for (size_t i = 0; i + 1 < input.size(); i += 2) text.push_back(char(input[i]));
    FData = Base64DecodeTolerant(text);
  } else if (!input.empty() && IsBase64(input.data(), int32_t(input.size()))) {
    FData = Base64DecodeTolerant(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  } else {
    FData.assign(input.begin(), input.end());
  }
  int32_t rc;
  // Whatever the parser throws is reported as a format error, so callers have just the return code
  // to check.
  try {
    rc = ParseData();
  } catch (...) {
    DefaultExceptionHandler();
    rc = SB_CRL_ERROR_INVALID_FORMAT;
  }
  // Empty FData is the mark of an object without a CRL, which SaveToBuffer, GetTBSBinary and
  // Validate test. Entries added before the parser failed are dropped with it.
  if (rc != 0) {
    FData.clear();
    ClearEntries();
  }
  return rc;
}

int32_t TElAbstractCRL::LoadFromBufferPEM(const void* Buffer, int32_t Size, const std::string& Passphrase) {
  ByteSpan input(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0);
  SecureBytes decoded;
  std::string header;
  int32_t rc = PEMDecodeBytes(input, Passphrase, decoded, header);
  // A failed decode returns before LoadFromBuffer, so the CRL held so far stays in place.
  if (rc != 0) return rc;
  ByteArray der(decoded.begin(), decoded.end());
  return LoadFromBuffer(der.data(), int32_t(der.size()));
}

int32_t TElAbstractCRL::LoadFromStream(TElStream& Stream, int32_t Count) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  // Count is cut to what the stream has left: with 10 octets left, a Count of 100 reads 10. A
  // negative Count ends in the format error below, before the present CRL is touched.
  int64_t n = Count == 0 ? left : std::min<int64_t>(Count, left);
  if (n <= 0 || n > INT32_MAX) return SB_CRL_ERROR_INVALID_FORMAT;
  ByteArray bytes(static_cast<size_t>(n));
  int64_t got = Stream.Read(bytes.data(), n);
  // Only the octets really read are passed on; a negative result counts as none.
  return LoadFromBuffer(bytes.data(), int32_t(std::max<int64_t>(got, 0)));
}

int32_t TElAbstractCRL::LoadFromStreamPEM(TElStream& Stream, const std::string& Passphrase, int32_t Count) {
  // Unlike LoadFromStream, Count is not cut to the rest of the stream; ReadBuffer has to deliver
  // all of it.
  int64_t n = Count == 0 ? Stream.GetSize() - Stream.GetPosition() : Count;
  if (n <= 0 || n > INT32_MAX) return SB_CRL_ERROR_INVALID_FORMAT;
  ByteArray text(static_cast<size_t>(n));
  Stream.ReadBuffer(text.data(), n);
  return LoadFromBufferPEM(text.data(), int32_t(n), Passphrase);
}

void TElAbstractCRL::Assign(const TElAbstractCRL* Source) {
  if (!Source) throw EConvertError("Invalid CRL");
  FDeferEntryExtensions = Source->FDeferEntryExtensions;
  FUseTreeParser = Source->FUseTreeParser;
  LoadCopyOf(*Source);
}

// The entries and every header field are rebuilt from the source's bytes.
void TElAbstractCRL::LoadCopyOf(const TElAbstractCRL& Source) {
  // Copied first because the load clears FData before reading, which would empty the source when
  // an object is assigned to itself. When the reload fails, this object has already lost its
  // former content.
  ByteArray bytes = Source.FData;
  if (LoadFromBuffer(bytes.data(), int32_t(bytes.size())) != 0) throw EElCRLError(0, "Invalid CRL");
}

// Reached by a class that does not override it, as the base cannot make an object of the derived
// type.
std::unique_ptr<TElAbstractCRL> TElAbstractCRL::Clone() const {
  throw EElCRLError(SB_CRL_ERROR_CANNOT_CLONE, "Cannot clone abstract CRL object");
}

int32_t TElAbstractCRL::Validate(const TElX509Certificate* Certificate) {
  if (!Certificate) return SB_CRL_ERROR_INVALID_CERTIFICATE;
  // An object that holds no CRL has no issuer to compare.
  if (!FData.empty() && !IssuerMatches(Certificate->GetSubjectRDN())) return SB_CRL_ERROR_INVALID_ISSUER;
  if (!FSignatureAlgorithm || !Certificate->GetKeyMaterial()) return SB_CRL_ERROR_UNSUPPORTED_ALGORITHM;
  // Offset and size are checked against the present bytes, so a range left from a load that failed
  // is not used once FData is empty.
  if (FTBSSize <= 0 || size_t(FTBSOffset) + size_t(FTBSSize) > FData.size()) return SB_CRL_ERROR_TBS_NOT_FOUND;
  int32_t rc;
  try {
    // Lets the verifier take the digest of the signed part from the cache, so validating again
    // under the same algorithm need not hash the list again. The lambda holds this and is used
    // only during the call.
    const TSignedDigestSource digest = [this](int32_t Algorithm) { return GetSignedPartDigest(Algorithm); };
    rc = VerifyX509Signature(FSignatureAlgorithm.get(), Certificate->GetPublicKeyAlgorithm(),
                             Certificate->GetKeyMaterial(), Certificate->GetPublicKeyAlgorithmIdentifier(), false,
                             Certificate->GetCryptoProviderManager(), Certificate->GetCryptoProvider(),
                             ByteSpan(FData).subspan(size_t(FTBSOffset), size_t(FTBSSize)), FSignature, &digest);
  } catch (...) {
    DefaultExceptionHandler();
    return SB_CRL_ERROR_INTERNAL_ERROR;
  }
  // The verifier's negative results mean it could not check, positive ones that the signature did
  // not hold, and 0 that it did.
  return rc < 0 ? SB_CRL_ERROR_UNSUPPORTED_ALGORITHM : rc ? SB_CRL_ERROR_INVALID_SIGNATURE : 0;
}

int32_t TElAbstractCRL::SaveToBuffer(void* Buffer, int32_t& Size) const {
  if (FData.empty()) return SB_CRL_ERROR_NOTHING_TO_SAVE;
  // A caller can ask for the size with a null Buffer. For a CRL of 500 octets and a Size of 100,
  // Size becomes 500 and nothing is written.
  if (!Buffer || Size < GetCRLSize()) {
    Size = GetCRLSize();
    return SB_CRL_ERROR_BUFFER_TOO_SMALL;
  }
  Size = GetCRLSize();
  std::copy(FData.begin(), FData.end(), static_cast<uint8_t*>(Buffer));
  return 0;
}

// The CertificateList must be the whole input: octets after it would be
// carried along unsigned.
int32_t TElAbstractCRL::Parse(bool WithEntries) {
  // The elements are views into FData, which must not change until parsing ends; the offsets below
  // are pointer differences against it.
  DERElement list, tbs, alg, sig;
  if (!keyfile::DERReadSingle(FData, 0x30, list)) return SB_CRL_ERROR_INVALID_FORMAT;
  DERReader r(list.Content);
  if (!r.Expect(0x30, tbs)) return SB_CRL_ERROR_INVALID_FORMAT;
  int32_t rc = ReadTBS(tbs.Content, WithEntries);
  if (rc != 0) return rc;
  // The signature covers the tag and length of tbsCertList as well, so the range is taken from
  // Encoding. The outer header comes before it, so the offset is never 0: after a header of 4
  // octets it is 4.
  FTBSOffset = int32_t(tbs.Encoding.data() - FData.data());
  FTBSSize = int32_t(tbs.Encoding.size());
  // Identifier 0 is the end-of-contents marker, never an element of DER, and
  // a BIT STRING has at least its unused-bits octet.
  if (!r.Next(alg) || alg.Tag == 0x00 || (alg.Tag == 0x03 && alg.Content.empty()))
    return SB_CRL_ERROR_INVALID_FORMAT;
  // The signed copy of the algorithm must be the one the signature claims.
  if (alg.Tag != 0x30 || !Same(alg.Encoding, FSignatureAlgorithmEncoding)) return SB_CRL_ERROR_INVALID_SIGNATURE;
  // The first content octet of a BIT STRING counts the unused bits at its end, which can be 0 to
  // 7.
  if (!r.Expect(0x03, sig) || !r.AtEnd() || sig.Content.empty() || sig.Content[0] > 7)
    return SB_CRL_ERROR_INVALID_FORMAT;
  ByteSpan bits = sig.Content;
  // 00 AB CD is kept as AB CD. With a count other than 0 the count octet stays in front of the
  // bits.
  if (bits[0] == 0) bits = bits.subspan(1);
  FSignature.assign(bits.begin(), bits.end());
  return 0;
}

int32_t TElAbstractCRL::ReadTBS(ByteSpan Tbs, bool WithEntries) {
  DERReader r(Tbs);
  DERElement e;
  uint8_t tag = 0;
  // The version is optional. Without it FVersion stays 0, and CRL extensions are then refused
  // below; an encoded 1 or 2 is stored as 2.
  if (r.PeekTag(tag) && tag == 0x02) {
    if (!r.Next(e) || e.Content.size() != 1 || (e.Content[0] != 1 && e.Content[0] != 2))
      return SB_CRL_ERROR_INVALID_FORMAT;
    FVersion = 2;
  }
  if (!r.Expect(0x30, e)) return SB_CRL_ERROR_INVALID_FORMAT;
  // The encoding is remembered here so that Parse can compare it with the unsigned algorithm field
  // after the signed part.
  if (!ReadSignatureAlgorithm(e.Encoding)) return SB_CRL_ERROR_BAD_SIGNATURE_ALGORITHM;
  if (!r.Expect(0x30, e) || !crl_internal::IsWellFormedDER(e.Encoding) || !FIssuer.LoadFromBuffer(e.Encoding))
    return SB_CRL_ERROR_INVALID_FORMAT;
  if (!r.Next(e) || !ReadTime(e, FThisUpdate)) return SB_CRL_ERROR_INVALID_FORMAT;
  // Tags 0x17 and 0x18 are UTCTime and GeneralizedTime. Without a nextUpdate the tag belongs to a
  // later field, and FNextUpdate stays 0.
  if (r.PeekTag(tag) && (tag == 0x17 || tag == 0x18)) {
    if (!r.Next(e) || !ReadTime(e, FNextUpdate)) return SB_CRL_ERROR_INVALID_FORMAT;
  }
  if (r.PeekTag(tag) && tag == 0x30) {
    r.Next(e);
    // The range covers the content alone, so a later walk begins directly at the first entry. It
    // is noted even when the entries are not read now.
    FEntriesOffset = int32_t(e.Content.data() - FData.data());
    FEntriesSize = int32_t(e.Content.size());
    int32_t rc = WithEntries ? ReadEntries(e.Content) : 0;
    if (rc != 0) return rc;
  }
  if (r.PeekTag(tag) && tag == 0xA0) {
    r.Next(e);
    if (FVersion != 2) return SB_CRL_ERROR_UNSUPPORTED_VERSION;
    if (!crl_internal::IsWellFormedDER(e.Encoding) || FExtensions->LoadFromBuffer(e.Content) != 0)
      return SB_CRL_ERROR_INVALID_FORMAT;
  }
  // Anything else (an element where nextUpdate may stand, a second list)
  // is no CRL: its entries would otherwise be silently lost.
  return r.AtEnd() ? 0 : SB_CRL_ERROR_INVALID_FORMAT;
}

int32_t TElAbstractCRL::ReadEntries(ByteSpan List) {
  DERReader r(List);
  // The index counts every entry, with or without extensions. It equals the position in the parsed
  // class's FItems, and EntryIssuedBy relies on that agreement.
  for (int32_t index = 0; !r.AtEnd(); ++index) {
    ByteSpan serial, extensions;
    TDateTime date = 0;
    if (!ReadEntry(r, serial, date, extensions) ||
        (!extensions.empty() && !NoteEntryExtensions(index, extensions)))
      return SB_CRL_ERROR_INVALID_FORMAT;
    std::unique_ptr<TElRevocationItem> item = NewItem(serial, date, extensions);
    // An item the class does not take stays in the local pointer and is freed at the end of this
    // round.
    AddItem(item);
  }
  return 0;
}

std::unique_ptr<TElRevocationItem> TElAbstractCRL::NewItem(ByteSpan Serial, TDateTime Date,
                                                           ByteSpan Extensions) const {
  // The item keeps a plain pointer to this CRL and may read its bytes later, so the CRL has to
  // outlive it.
  auto item = std::make_unique<TElRevocationItem>(this);
  item->FSerialNumber.assign(Serial.begin(), Serial.end());
  item->FRevocationDate = Date;
  if (!Extensions.empty()) {
    // Read on first request; most entries are never asked for.
    item->FExtensionsOffset = int32_t(Extensions.data() - FData.data());
    item->FExtensionsSize = int32_t(Extensions.size());
  }
  return item;
}

bool TElAbstractCRL::ReadSignatureAlgorithm(ByteSpan Encoding) {
  // Stored before any check, as Parse needs the exact octets for its comparison.
  FSignatureAlgorithmEncoding.assign(Encoding.begin(), Encoding.end());
  FSignatureAlgorithm.reset();
  // The identifier reader forgives some BER; the list is held to DER.
  if (!crl_internal::IsWellFormedDER(Encoding)) return false;
  // An identifier whose reader throws counts as unknown, the same as one that yields nothing.
  try {
    FSignatureAlgorithm = ReadX509AlgorithmIdentifier(Encoding);
  } catch (...) {
    DefaultExceptionHandler();
    FSignatureAlgorithm.reset();
  }
  return FSignatureAlgorithm != nullptr;
}

bool TElAbstractCRL::NoteEntryExtensions(int32_t Index, ByteSpan Element) {
  bool unknownCritical = false, hasIssuer = false;
  ByteSpan issuer;
  if (!crl_internal::IsWellFormedDER(Element) ||
      !TElCRLEntryExtensions::IsValidList(Element, unknownCritical, hasIssuer, issuer))
    return false;
  // Once set, the flag stays for the rest of the load: one such entry marks the whole CRL.
  FUnreadEntryExtension = FUnreadEntryExtension || unknownCritical;
  if (!hasIssuer) return true;
  // The issuer named here holds for this entry and those after it, until
  // another certificateIssuer extension.
  TElCertificateIssuerCRLExtension read;
  read.SetValue(issuer);
  TEntryIssuer change;
  change.From = Index;
  for (int32_t i = 0; i < read.IssuerNames.GetCount(); ++i) {
    const TElGeneralName* name = read.IssuerNames.GetName(i);
    // Other kinds of names are passed over, because EntryIssuedBy compares directory names only.
    if (!name || name->NameType != gnDirectoryName || !name->DirectoryName) continue;
    auto copy = std::make_unique<TElRelativeDistinguishedName>();
    // The name is copied because the extension object that owns it ends with this call.
    copy->Assign(name->DirectoryName.get());
    change.Names.push_back(std::move(copy));
  }
  // An issuer given only by other names (RFC 5280 5.3.3 allows the names of
  // its issuer alternative name) is none that a certificate's issuer field
  // is compared with: whose entries follow cannot be told.
  if (change.Names.empty()) FUnreadEntryExtension = true;
  // Recorded even without names, so that the following entries match nobody instead of falling
  // back to the issuer before. Entries are noted in list order, which keeps FEntryIssuers sorted
  // by From for the binary search.
  FEntryIssuers.push_back(std::move(change));
  return true;
}

bool TElAbstractCRL::EntryIssuedBy(int32_t Index, const TElRelativeDistinguishedName& Issuer) const {
  // Finds the first change after Index; the one before it is in force. With changes at 3 and 7,
  // entry 5 uses the one from 3, entry 7 its own, and entry 2 has none and belongs to the CRL
  // issuer.
  auto after = std::upper_bound(FEntryIssuers.begin(), FEntryIssuers.end(), Index,
                                [](int32_t I, const TEntryIssuer& E) { return I < E.From; });
  if (after == FEntryIssuers.begin()) return IsSameName(FIssuer, Issuer);
  const TEntryIssuer& named = *std::prev(after);
  return std::any_of(named.Names.begin(), named.Names.end(),
                     [&](const std::unique_ptr<TElRelativeDistinguishedName>& N) { return IsSameName(*N, Issuer); });
}

// By default entries are not kept; the item stays with the caller.
bool TElAbstractCRL::AddItem(std::unique_ptr<TElRevocationItem>&) { return false; }

ByteArray TElAbstractCRL::GetTBSBinary() const {
  if (FTBSOffset <= 0 || FTBSSize <= 0 || FData.empty() || size_t(FTBSOffset) + size_t(FTBSSize) > FData.size())
    return {};
  return ByteArray(FData.begin() + FTBSOffset, FData.begin() + FTBSOffset + FTBSSize);
}

ByteArray TElAbstractCRL::GetHash(int32_t Algorithm) const {
  // Each call hashes the whole CRL again and is counted; only the signed part's digests are kept.
  ++FDigestsMade;
  return TElHashFunction::Hash(Algorithm, FData.data(), GetCRLSize());
}

ByteArray TElAbstractCRL::GetSignedPartDigest(int32_t HashAlgorithm) const {
  // An unsupported algorithm is turned away before the lock and the counter, so it leaves no empty
  // digest in the cache.
  if (FTBSSize <= 0 || size_t(FTBSOffset) + size_t(FTBSSize) > FData.size() ||
      !TElHashFunction::IsAlgorithmSupported(HashAlgorithm))
    return {};
  // Held while hashing: a second thread that wants the same digest waits
  // for it rather than making it again.
  std::lock_guard<std::mutex> hold(FSignedPartDigestsLock);
  for (const auto& [algorithm, digest] : FSignedPartDigests)
    if (algorithm == HashAlgorithm) return digest;
  ++FDigestsMade;
  ByteArray digest = TElHashFunction::Hash(HashAlgorithm, FData.data() + FTBSOffset, FTBSSize);
  FSignedPartDigests.emplace_back(HashAlgorithm, digest);
  return digest;
}

int32_t TElAbstractCRL::GetSignatureAlgorithm() const {
  // The constant is returned when no algorithm identifier has been read.
  return FSignatureAlgorithm ? FSignatureAlgorithm->GetAlgorithm() : 0x7FFF;
}

// Compares the decoded bytes, so a CRL loaded from Base64 equals the same one loaded from DER. Two
// objects without bytes are equal as well.
bool TElAbstractCRL::SameBinary(const TElAbstractCRL* Other) const { return Other && Other->FData == FData; }

const ByteArray& CRLSignerKeyIdentifier(const TElAbstractCRL& CRL) {
  // Stands for an absent key identifier, so that two CRLs without one compare equal. Otherwise the
  // reference points into the CRL and ends with its next load.
  static const ByteArray none;
  const TElCRLExtensions& e = CRL.GetExtensions();
  return (e.GetPresent() & crlAuthorityKeyIdentifier) ? e.GetAuthorityKeyIdentifier().KeyIdentifier : none;
}

bool CRLSameScope(const TElAbstractCRL& A, const TElAbstractCRL& B) {
  if (!IsSameName(A.GetIssuer(), B.GetIssuer())) return false;
  // Two keys of one name publish two lists: neither stands in for the other.
  if (CRLSignerKeyIdentifier(A) != CRLSignerKeyIdentifier(B)) return false;
  // Presence is compared first: a CRL limited by an issuing distribution point never shares a
  // scope with one that has none. The points themselves are compared only when both exist.
  bool mine = A.GetExtensions().GetPresent() & crlIssuingDistributionPoint;
  bool theirs = B.GetExtensions().GetPresent() & crlIssuingDistributionPoint;
  if (mine != theirs) return false;
  return !mine || A.GetExtensions().GetIssuingDistributionPoint().IsEqual(B.GetExtensions().GetIssuingDistributionPoint());
}

bool IsDeltaCRL(const TElAbstractCRL& CRL) { return CRL.GetExtensions().GetPresent() & crlDeltaCRLIndicator; }

bool TElAbstractCRL::SameCRL(const TElAbstractCRL* Other, bool CompareTimes) const {
  // A delta CRL never stands in for the complete CRL of its scope.
  if (!Other || !CRLSameScope(*this, *Other) || IsDeltaCRL(*this) != IsDeltaCRL(*Other)) return false;
  // Without CompareTimes a newer issue of the same list counts as the same CRL, which suits
  // finding the one to replace.
  return !CompareTimes || (FThisUpdate == Other->FThisUpdate && FNextUpdate == Other->FNextUpdate);
}

bool TElAbstractCRL::IssuerMatches(const TElRelativeDistinguishedName& Name) const {
  return IsSameName(FIssuer, Name);
}

// The base keeps no entries to search, so it reports no certificate as revoked.
bool TElAbstractCRL::IsCertificateRevoked(const TElX509Certificate&) { return false; }
std::unique_ptr<TElRevocationItem> TElAbstractCRL::GetRevocationItem(const TElX509Certificate&) { return nullptr; }

// --- the raw CRL --------------------------------------------------------------------

std::unique_ptr<TElRevocationItem> TElRawCRL::GetRevocationItem(const TElX509Certificate& Certificate) {
  if (FData.empty() || FEntriesSize <= 0) return nullptr;
  const ByteArray wanted = GetCertificateSerialNumber(Certificate);
  // A second walk over the entries, which the load found well formed and
  // whose issuers it noted.
  DERReader r(ByteSpan(FData).subspan(size_t(FEntriesOffset), size_t(FEntriesSize)));
  // The index has to advance over entries that do not match too, since the issuer of an entry
  // depends on its place in the list.
  for (int32_t index = 0; !r.AtEnd(); ++index) {
    ByteSpan serial, extensions;
    TDateTime date = 0;
    if (!ReadEntry(r, serial, date, extensions)) return nullptr;
    // A serial number is unique only within one issuer, so the same serial under another issuer is
    // passed over and the walk goes on.
    if (Same(serial, wanted) && EntryIssuedBy(index, Certificate.GetIssuerRDN()))
      return NewItem(serial, date, extensions);
  }
  return nullptr;
}

void TElRawCRL::Assign(const TElAbstractCRL* Source) {
  // A null Source fails the cast too and ends in the same exception.
  if (!dynamic_cast<const TElRawCRL*>(Source)) throw EConvertError("Invalid CRL");
  TElAbstractCRL::Assign(Source);
}

std::unique_ptr<TElAbstractCRL> TElRawCRL::Clone() const {
  auto copy = std::make_unique<TElRawCRL>();
  copy->Assign(this);
  return copy;
}

bool TElRawCRL::IsCertificateRevoked(const TElX509Certificate& Certificate) {
  return GetRevocationItem(Certificate) != nullptr;
}

// --- the parsed CRL ---------------------------------------------------------------

bool TElCertificateRevocationList::AddItem(std::unique_ptr<TElRevocationItem>& Item) {
  // Every entry is kept in the order read, so its place in FItems is its list index.
  FItems.push_back(std::move(Item));
  return true;
}

void TElCertificateRevocationList::ClearEntries() {
  FItems.clear();
  FSerialIndex.clear();
}

void TElCertificateRevocationList::Clear() {
  ClearEntries();
  FData.clear();
  // With no signed range left, GetTBSBinary and GetSignedPartDigest return empty results.
  FTBSOffset = FTBSSize = 0;
}

int32_t TElCertificateRevocationList::LoadFromBuffer(const void* Buffer, int32_t Size) {
  int32_t rc = TElAbstractCRL::LoadFromBuffer(Buffer, Size);
  // The index is built only from a complete list. After a failed load it stays empty, as
  // ClearEntries emptied it.
  if (rc == 0) EntriesLoaded();
  return rc;
}

int32_t TElCertificateRevocationList::ParseData() { return FUseTreeParser ? Parse(true) : WalkStreamed(); }

int32_t TElCertificateRevocationList::ParseStreamed(const void* Buffer, int32_t Size) {
  // Puts the caller's parser choice back on every way out, including an exception from the load.
  struct Restore {
    bool& Flag;
    bool Saved;
    ~Restore() { Flag = Saved; }
  } restore{FUseTreeParser, FUseTreeParser};
  FUseTreeParser = false;
  return LoadFromBuffer(Buffer, Size);
}

// One 64-bit key per entry: the serial's hash in the high bits, the entry's
// position in the low ones. Sorted, equal hashes stay in list order, so the
// first match is the first entry; the sort bounds the work whatever the
// serials are.
void TElCertificateRevocationList::EntriesLoaded() {
  // Without deferral every extension set is built now, so later calls of GetExtensions find it
  // ready.
  if (!FDeferEntryExtensions)
    for (auto& item : FItems) item->GetExtensions();
  FSerialIndex.clear();
  // Finds how many low bits hold every position. For 5 entries it tries 2 and 4, which are too
  // few, and stops at 3 bits, since 8 is enough; low is then 7.
  FIndexBits = 1;
  while (FIndexBits < 63 && (uint64_t(1) << FIndexBits) < FItems.size()) ++FIndexBits;
  const uint64_t low = (uint64_t(1) << FIndexBits) - 1;
  FSerialIndex.reserve(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i)
    FSerialIndex.push_back((SerialHash(FItems[i]->GetSerialNumber()) & ~low) | uint64_t(i));
  std::sort(FSerialIndex.begin(), FSerialIndex.end());
}

// The entries are rebuilt from the bytes with this object's own flags.
void TElCertificateRevocationList::Assign(const TElAbstractCRL* Source) {
  if (!dynamic_cast<const TElCertificateRevocationList*>(Source)) throw EConvertError("Invalid CRL");
  // Goes around the base Assign, which would take over the source's parser and deferral flags.
  LoadCopyOf(*Source);
}

std::unique_ptr<TElAbstractCRL> TElCertificateRevocationList::Clone() const {
  // The copy therefore has the constructor's settings, not those of this object.
  auto copy = std::make_unique<TElCertificateRevocationList>();
  copy->Assign(this);
  return copy;
}

TElRevocationItem* TElCertificateRevocationList::GetItem(int32_t Index) const {
  // The list still owns the entry; the pointer ends with the next load or Clear.
  return Index >= 0 && Index < GetCount() ? FItems[size_t(Index)].get() : nullptr;
}

int32_t TElCertificateRevocationList::FindSerial(ByteSpan Serial, const TElRelativeDistinguishedName& Issuer) const {
  // Must use the same FIndexBits as the index was built with, or the hash parts would not line up.
  const uint64_t low = (uint64_t(1) << FIndexBits) - 1, h = SerialHash(Serial) & ~low;
  // With its position bits at zero, h sorts at or before every key of the same hash, so the search
  // starts at the first of them. With 3 position bits, a key ending in binary 101 names entry 5.
  for (auto it = std::lower_bound(FSerialIndex.begin(), FSerialIndex.end(), h);
       it != FSerialIndex.end() && (*it & ~low) == h; ++it) {
    const int32_t i = int32_t(*it & low);
    // Rules out a different serial with an equal hash, and an equal serial that belongs to another
    // issuer; the loop then tries the next key.
    if (Same(FItems[size_t(i)]->GetSerialNumber(), Serial) && EntryIssuedBy(i, Issuer)) return i;
  }
  return -1;
}

int32_t TElCertificateRevocationList::IndexOf(const TElX509Certificate& Certificate) const {
  if (FItems.empty()) return -1;
  return FindSerial(GetCertificateSerialNumber(Certificate), Certificate.GetIssuerRDN());
}

std::unique_ptr<TElRevocationItem> TElCertificateRevocationList::GetRevocationItem(
    const TElX509Certificate& Certificate) {
  int32_t i = IndexOf(Certificate);
  if (i < 0) return nullptr;
  auto item = std::make_unique<TElRevocationItem>(this);
  // Assign builds the stored entry's extensions if they were still deferred and gives the new item
  // its own copy, so the caller can change it without touching the list.
  item->Assign(FItems[size_t(i)].get());
  return item;
}

int32_t TElCertificateRevocationList::DetectCRLFileFormat(TElStream& Stream) {
  int32_t result = 0;
  try {
    int64_t start = Stream.GetPosition();
    int64_t n = Stream.GetSize() - start;
    if (n > 0 && n <= INT32_MAX) {
      ByteArray bytes(static_cast<size_t>(n));
      int64_t got = Stream.Read(bytes.data(), n);
      // The position is put back before the octets are examined, so the outcome of the detection
      // has no effect on it.
      Stream.Seek(start, soBeginning);
      result = DetectCRLFileFormat(bytes.data(), int32_t(std::max<int64_t>(got, 0)));
    }
  } catch (...) {
    DefaultExceptionHandler();
  }
  return result;
}

int32_t TElCertificateRevocationList::DetectCRLFileFormat(const void* Buffer, int32_t Size) {
  try {
    TElCertificateRevocationList probe;
    // Tried before PEM, because a successful load already covers DER and bare Base64 in both text
    // widths.
    if (probe.LoadFromBuffer(Buffer, Size) == 0) return 1;
    ByteSpan input(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0);
    SecureBytes decoded;
    std::string header;
    int32_t rc = PEMDecodeBytes(input, "", decoded, header);
    // A PEM block that wants a password is still a PEM file.
    if (rc == 7426) return 2;
    // Text that decodes as PEM counts only if its content loads as a CRL, so a PEM certificate
    // gives 0.
    if (rc == 0 && probe.LoadFromBuffer(decoded.data(), int32_t(decoded.size())) == 0) return 2;
  } catch (...) {
    DefaultExceptionHandler();
  }
  return 0;
}

}  // namespace ovik
