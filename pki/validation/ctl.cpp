/*
 * Loads signed lists of root certificates and finds in them the possible issuers of a given
 * certificate. A search enters at the manager, which keeps one entry per location. The entry
 * downloads and loads its list on the first search, compares the listed key identifiers and name
 * digests, and fetches a certificate file only for a match. Loading runs in a fixed order: verify
 * the signature, find the signer's certificate, validate it, and only then parse the content into
 * items. Downloads go through one process-wide downloader, and without one the lists stay empty.
 * An entry's lock is held for a whole search, while the manager's lock covers only its table of
 * entries.
 */
#include "pki/validation/ctl.h"

#include <algorithm>
#include <atomic>

#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/hash/md.h"
#include "crypto/keyfile/der_reader.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/io/cert_formats.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/exceptions.h"
#include "rtl/globals.h"
#include "rtl/streams.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReadChildren;
using keyfile::DERReadSingle;

namespace {

// Not owned, so whoever installs a downloader must keep it alive while a download may still be
// running. Users read the pointer once into a local, so a change between their null check and the
// call cannot hand them null.
std::atomic<TElCTLDownloader*> gCTLDownloader{nullptr};

// 1.3.6.1.4.1.311.10.3.9: a list of trusted roots.
const ByteArray kRootListUsage = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x03, 0x09};
// 1.3.6.1.4.1.311.10.11.20 and .29: key identifier, MD5 of the subject name.
const ByteArray kKeyIdentifierAttribute = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x0B, 0x14};
// Both attribute arrays hold the content octets of an OBJECT IDENTIFIER, without tag and length,
// because they are compared with DERElement content. Arcs of 128 and more take several octets:
// 0x82 0x37 is 2 * 128 + 55 = 311.
const ByteArray kSubjectNameMD5Attribute = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x0B, 0x1D};

// Every load failure gives the same code and text, so a caller cannot tell a bad signature from an
// oversized stream.
[[noreturn]] void LoadFailed() { throw ERozozuRazivuzeError(SB_CTL_ERROR_LOAD_FAILED, "Failed to load CTL"); }

// True for an empty view as well, so callers check the length first.
bool AllDigits(std::string_view S) {
  return std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// DER times: UTC "YYMMDDhhmmssZ", generalized "YYYYMMDDhhmmss[.f]Z" without
// trailing zeros in the fraction.
bool ReadDERTime(const DERElement& E, TDateTime& Value) {
  std::string_view t(reinterpret_cast<const char*>(E.Content.data()), E.Content.size());
  try {
    if (E.Tag == 0x17) {
      if (t.size() != 13 || t.back() != 'Z' || !AllDigits(t.substr(0, 12))) return false;
      Value = UTCTimeToDateTime(t);
    } else {
      if (t.size() < 15 || t.back() != 'Z' || !AllDigits(t.substr(0, 14))) return false;
      if (t.size() > 15) {
        // The text between the 14 digits and the Z. "20240101120000.5Z" has 17 characters and
        // gives ".5", which passes; "." alone and ".50" are refused.
        std::string_view f = t.substr(14, t.size() - 15);
        if (f.size() < 2 || f[0] != '.' || !AllDigits(f.substr(1)) || f.back() == '0') return false;
      }
      Value = GeneralizedTimeToDateTime(t);
    }
  } catch (const EConvertError&) {
    return false;
  }
  return Value != 0;
}

bool SameSpan(ByteSpan A, ByteSpan B) { return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin()); }

// The certificate that verified a signer's signature; a signer named by a
// key identifier of four octets or fewer is not taken.
TElCertificateRef FindSigner(const TElMessageVerifier& V) {
  for (int32_t s = 0; s < V.GetSignerIssuerCount(); ++s) {
    const TElPKCS7Issuer* id = V.GetSignerIssuer(s);
    if (!id || (id->GetIdentifierKind() == sikSubjectKeyIdentifier && id->GetSubjectKeyIdentifier().size() <= 4))
      continue;
    if (TElCertificateRef c = V.GetSignerCertificate(s)) return c;
  }
  return nullptr;
}

// One listed subject: SEQUENCE { OCTET STRING identifier, SET OF attribute }.
std::unique_ptr<TElCTLItem> ReadItem(ByteSpan Content, ByteArray& Identifier,
                                     std::vector<TElCTLAttribute>& Attributes) {
  std::vector<DERElement> f;
  if (!DERReadChildren(Content, f) || f.size() != 2 || f[0].Tag != 0x04 || f[1].Tag != 0x31) return nullptr;
  std::vector<DERElement> attrs;
  if (!DERReadChildren(f[1].Content, attrs)) return nullptr;
  Identifier = ToByteArray(f[0].Content);
  for (const DERElement& a : attrs) {
    if (a.Tag != 0x30) continue;
    std::vector<DERElement> pair;
    if (!DERReadChildren(a.Content, pair)) return nullptr;
    if (pair.size() != 2 || pair[0].Tag != 0x06 || pair[1].Tag != 0x31) continue;
    std::vector<DERElement> values;
    if (!DERReadChildren(pair[1].Content, values)) return nullptr;
    TElCTLAttribute attr;
    attr.OID = ToByteArray(pair[0].Content);
    // An attribute with several values, or one of another type, is still recorded, with an empty
    // Value.
    if (values.size() == 1 && values[0].Tag == 0x04) attr.Value = ToByteArray(values[0].Content);
    Attributes.push_back(std::move(attr));
  }
  return std::make_unique<TElCTLItem>();
}

}  // namespace

void SetCTLDownloader(TElCTLDownloader* Downloader) { gCTLDownloader.store(Downloader); }
TElCTLDownloader* GetCTLDownloader() { return gCTLDownloader.load(); }

// --- items -------------------------------------------------------------------

const TElCTLAttribute& TElCTLItem::GetAttribute(int32_t Index) const {
  if (Index < 0 || Index >= GetAttributeCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FAttributes[size_t(Index)];
}

bool TElCTLItem::SetCertificate(const TElX509Certificate& Certificate) {
  // The list vouches for one certificate only: a file served under its
  // name with other bytes is someone else's.
  if (Certificate.GetHashSHA1() != FIdentifier) return false;
  // The item keeps its own copy, since the caller's object may be a local, as it is in
  // FetchItemCertificate. A new object replaces the old reference, so references already given out
  // in search results stay unchanged.
  auto copy = std::make_shared<TElX509Certificate>();
  Certificate.Clone(copy.get(), false);
  FCertificate = std::move(copy);
  return true;
}

// --- the list ----------------------------------------------------------------

TElCTL::TElCTL() : FAllowExpiredSigner(GetIgnoreExpiredMSCTLSigningCert()) {}

// FAllowExpiredSigner is a setting, not list data, and survives.
void TElCTL::Clear() {
  FSequenceNumber.clear();
  FThisUpdate = 0;
  FSubjectAlgorithm = 0x7FFF;
  FItems.clear();
}

TElCTLItem* TElCTL::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return FItems[size_t(Index)].get();
}

void TElCTL::LoadFromStream(TElStream& Stream, TElX509CertificateValidator* Validator,
                            TElCustomCertStorage* SignerAnchors) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  // A position beyond the end makes the remainder negative. The upper limit also keeps the cast to
  // int32_t below lossless.
  if (left < 0 || left > kMaxCTLSize) LoadFailed();
  ByteArray bytes(static_cast<size_t>(left));
  if (left > 0) Stream.ReadBuffer(bytes.data(), left);
  LoadFromBuffer(bytes.data(), 0, int32_t(bytes.size()), Validator, SignerAnchors);
}

void TElCTL::LoadFromBuffer(const void* Buffer, int32_t Offset, int32_t Size, TElX509CertificateValidator* Validator,
                            TElCustomCertStorage* SignerAnchors) {
  // Clearing comes first, so a load that fails leaves an empty list and not the previous one.
  Clear();
  if (!Buffer || Offset < 0 || Size <= 0) LoadFailed();
  ByteSpan in(static_cast<const uint8_t*>(Buffer) + Offset, size_t(Size));
  TElMessageVerifier verifier;
  verifier.SetVerificationOptions(verifier.GetVerificationOptions() | (1u << voMsCtlMode));
  ByteArray content;
  if (verifier.Verify(in, content) != 0) LoadFailed();
  TElCertificateRef signer = FindSigner(verifier);
  if (!signer) LoadFailed();
  // Without a validator nobody can say the signer is trusted.
  if (!Validator) return;

  // The anchors are withdrawn by a destructor so that they also leave the validator when
  // validation throws. The scope exists before the anchors are added, which covers an exception
  // during the adding as well.
  struct AnchorScope {
    TElX509CertificateValidator* V;
    TElCustomCertStorage* S;
    ~AnchorScope() {
      if (S) V->RemoveTrustedCertificates(S);
    }
  } scope{Validator, SignerAnchors};
  if (SignerAnchors) Validator->AddTrustedCertificates(SignerAnchors);
  // The starting values count as a refusal: cvInvalid with no reason bits does not pass the test
  // below.
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  Validator->InternalValidate(signer.get(), verifier.GetCertificates(), true, verifier.GetSigningTime(), true,
                              validity, reason);
  // Expiry is forgiven only when it is the sole reason. The comparison is for equality, so expired
  // together with any other reason bit still fails.
  bool good = validity == cvOk ||
              (validity == cvInvalid && reason == ReasonBit(vrExpired) && FAllowExpiredSigner);
  // The result is not passed on: signed content of another shape leaves the list empty without an
  // error.
  if (good) ParseContent(content);
}

// Everything that can refuse the content is checked before Clear, which is how a false result
// leaves the old list intact. After that point nothing is refused as a whole: an unusable subject
// is skipped and the others are kept.
bool TElCTL::ParseContent(ByteSpan Bytes) {
  DERElement top;
  std::vector<DERElement> f;
  if (!DERReadSingle(Bytes, 0x30, top) || !DERReadChildren(top.Content, f) || f.size() != 5) return false;
  if (f[0].Tag != 0x30 || f[1].Tag != 0x02 || (f[2].Tag != 0x17 && f[2].Tag != 0x18) || f[3].Tag != 0x30 ||
      f[4].Tag != 0x30)
    return false;
  std::vector<DERElement> usage, algorithm, subjects;
  if (!DERReadChildren(f[0].Content, usage) || usage.empty() || usage[0].Tag != 0x06 ||
      !SameSpan(usage[0].Content, kRootListUsage))
    return false;
  // The number must be in shortest DER form: 00 80 passes, 00 01 does not.
  if (f[1].Content.empty() || !keyfile::DERIsMinimalInteger(f[1].Content)) return false;
  TDateTime thisUpdate = 0;
  if (!ReadDERTime(f[2], thisUpdate)) return false;
  if (!DERReadChildren(f[3].Content, algorithm) || !DERReadChildren(f[4].Content, subjects)) return false;

  Clear();
  FSequenceNumber = ToByteArray(f[1].Content);
  FThisUpdate = thisUpdate;
  FSubjectAlgorithm = !algorithm.empty() && algorithm[0].Tag == 0x06
                          ? GetHashAlgorithmByOID(algorithm[0].Content)
                          : 0x7FFF;
  for (const DERElement& s : subjects) {
    if (s.Tag != 0x30) continue;
    ByteArray identifier;
    std::vector<TElCTLAttribute> attributes;
    std::unique_ptr<TElCTLItem> item = ReadItem(s.Content, identifier, attributes);
    if (!item) continue;
    item->FIdentifier = std::move(identifier);
    item->FAttributes = std::move(attributes);
    // When an attribute occurs twice, the later one wins. An item without these attributes keeps
    // both fields empty.
    for (const TElCTLAttribute& a : item->FAttributes) {
      if (a.OID == kKeyIdentifierAttribute) item->FKeyIdentifier = a.Value;
      else if (a.OID == kSubjectNameMD5Attribute) item->FSubjectNameMD5Hash = a.Value;
    }
    FItems.push_back(std::move(item));
  }
  return true;
}

// --- manager entries ---------------------------------------------------------

bool TElCTLManagerEntry::FindCertificates(const TElX509Certificate& Certificate,
                                          std::vector<TElCertificateRef>& OutList,
                                          TElX509CertificateValidator* Validator,
                                          TElCustomCertStorage* SignerAnchors) {
  // Exclusive even for a search, because searching may load the list and store fetched
  // certificates in its items. Other searches of the same location wait, downloads included.
  TWriteLock lock(FLock);
  if (!FCTL) Load(Validator, SignerAnchors);
  ByteArray keyId;
  if (HasCertificateExtension(Certificate, xkAuthorityKeyIdentifier))
    keyId = Certificate.GetExtensions().AuthorityKeyIdentifier.KeyIdentifier;
  TMessageDigest128 md5 = HashMD5Bytes(Certificate.GetIssuerNameEncoded());
  ByteArray nameHash(md5.begin(), md5.end());
  size_t before = OutList.size();
  for (int32_t i = 0; i < FCTL->GetCount(); ++i) {
    TElCTLItem& item = *FCTL->GetItem(i);
    // The emptiness test matters: a certificate without an authority key identifier would
    // otherwise match every item that lacks a key identifier. The name digest needs no such test,
    // as its 16 octets never equal an empty field.
    bool match = (!keyId.empty() && keyId == item.GetKeyIdentifier()) || item.GetSubjectNameMD5Hash() == nameHash;
    if (!match) continue;
    // A failed fetch is not remembered, so the next search that matches this item tries again.
    if (!item.GetCertificate()) FetchItemCertificate(Validator, item);
    if (item.GetCertificate()) OutList.push_back(item.GetCertificate());
  }
  return OutList.size() > before;
}

void TElCTLManagerEntry::Load(TElX509CertificateValidator* Validator, TElCustomCertStorage* SignerAnchors) {
  // Set before anything can fail, so a failed load leaves an empty list, FindCertificates can rely
  // on a non-null FCTL, and later searches do not download the list again.
  FCTL = std::make_unique<TElCTL>();
  TElCTLDownloader* downloader = GetCTLDownloader();
  if (!downloader) return;
  try {
    ByteArray body;
    // The file name is appended without a separator, so the location has to end with its own
    // slash.
    int32_t status = downloader->Download(FLocation + "authroot.stl", Validator, kMaxCTLSize, body);
    if (status >= 200 && status <= 299 && !body.empty())
      FCTL->LoadFromBuffer(body.data(), 0, int32_t(body.size()), Validator, SignerAnchors);
  } catch (const std::exception& e) {
    // Other errors, a list that does not verify among them, end here and leave the list empty, so
    // the search can go on to the next location.
    if (IsFatalException(e)) throw;
  }
}

void TElCTLManagerEntry::FetchItemCertificate(TElX509CertificateValidator* Validator, TElCTLItem& Item) {
  TElCTLDownloader* downloader = GetCTLDownloader();
  if (!downloader) return;
  try {
    ByteArray body;
    std::string url = FLocation + BinaryToHex(Item.GetIdentifier(), true) + ".crt";
    int32_t status = downloader->Download(url, Validator, kMaxCTLCertificateSize, body);
    // The limit itself is already too long: 8191 octets is the largest file accepted.
    if (status < 200 || status > 299 || body.empty() || int64_t(body.size()) >= kMaxCTLCertificateSize) return;
    TElX509Certificate c;
    if (LoadFromBufferAuto(c, body.data(), int32_t(body.size()), "") != 0) return;
    // A certificate with another fingerprint is turned down here, and the item stays without one.
    Item.SetCertificate(c);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

// --- the manager -------------------------------------------------------------

std::shared_ptr<TElCTLManagerEntry> TElCTLManager::Entry(const std::string& Location, bool Create) {
  std::lock_guard<std::mutex> g(FLock);
  for (const auto& e : FEntries)
    if (e->GetLocation() == Location) return e;
  if (!Create) return nullptr;
  FEntries.push_back(std::make_shared<TElCTLManagerEntry>(this, Location));
  return FEntries.back();
}

void TElCTLManager::FindCertificates(const std::vector<std::string>& Locations, const TElX509Certificate& Certificate,
                                     std::vector<TElCertificateRef>& OutList, TElX509CertificateValidator* Validator,
                                     TElCustomCertStorage* SignerAnchors) {
  for (const std::string& l : Locations)
    if (Entry(l, true)->FindCertificates(Certificate, OutList, Validator, SignerAnchors)) return;
}

void TElCTLManager::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FEntries.clear();
}

TElCTLManager* GetCTLManager() {
  static std::atomic<TElCTLManager*> slot{nullptr};
  return &GetGlobalObject(slot, 200, [] { return new TElCTLManager(); });
}

}  // namespace ovik
