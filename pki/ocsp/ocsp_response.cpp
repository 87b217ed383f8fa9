// OCSP responses: the strict DER reader, the three save forms, the signer
// search and the signature check.
#include "pki/ocsp/ocsp_response.h"

#include <algorithm>
#include <cstring>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "pki/x509/cert_request_signing.h"
#include "pki/x509/certificate.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

namespace {

// Marked noreturn so the parsers can call it as a bare statement and go on to use what the failed
// test would have filled in.
[[noreturn]] void Invalid() { throw EElOCSPError("Invalid OCSP response"); }
[[noreturn]] void InvalidSingle() { throw EElOCSPError("Invalid single OCSP response"); }

// The four-iterator form of std::equal compares lengths as well: a prefix does not match, and two
// empty spans do.
bool Same(ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// The children of a constructed element, each a well-formed DER element
// filling the content exactly.
bool Children(ByteSpan Content, std::vector<DERElement>& Out) { return keyfile::DERReadChildren(Content, Out); }

// A constructed wrapper holding exactly one element with identifier Tag.
bool Single(const DERElement& Wrapper, uint8_t Tag, DERElement& Inner) {
  return keyfile::DERReadSingle(Wrapper.Content, Tag, Inner);
}

// GeneralizedTime in the one form DER gives a whole-second time:
// "YYYYMMDDhhmmssZ".
bool ReadGeneralizedTime(const DERElement& e, TDateTime& Value) {
  // The length test must come before Content[14] is read. Fractions and zone offsets fail here:
  // "20240131120000.5Z" has 17 characters, "20240131120000+0100" has 19.
  if (e.Tag != 0x18 || e.Content.size() != 15 || e.Content[14] != 'Z') return false;
  if (!std::all_of(e.Content.begin(), e.Content.begin() + 14, [](uint8_t c) { return c >= '0' && c <= '9'; }))
    return false;
  // Reads Len digits from At as a decimal number; the digit test above must already have passed.
  // For "20240229123456Z", field(0, 4) is 2024, field(4, 2) is 2 and field(8, 2) is 12.
  auto field = [&](size_t At, size_t Len) {
    int v = 0;
    for (size_t i = At; i < At + Len; ++i) v = v * 10 + (e.Content[i] - '0');
    return v;
  };
  // The text converter is lenient about out-of-range fields; DER is not.
  const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
  // Bounds each field by itself, so 31 passes for every month. A leap second written as 60 is
  // refused.
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || field(8, 2) > 23 || field(10, 2) > 59 ||
      field(12, 2) > 59)
    return false;
  try {
    Value = GeneralizedTimeToDateTime(std::string(e.Content.begin(), e.Content.end()));
    // Zero stands for "no time" in the fields this fills, such as FNextUpdate, so a text that
    // converts to zero counts as unreadable.
    return Value != 0;
  } catch (...) {
    // A converter exception becomes a plain false, which the callers turn into their own
    // EElOCSPError.
    DefaultExceptionHandler();
    return false;
  }
}

// ENUMERATED in minimal form, small enough for 32 bits.
bool ReadEnumerated(const DERElement& e, int32_t& Value) {
  if (e.Tag != 0x0A || e.Content.empty() || e.Content.size() > 4 || !keyfile::DERIsMinimalInteger(e.Content))
    return false;
  // The first octet is taken as signed and carries the sign of the whole: FF gives -1, 01 00 gives
  // 1 * 256 + 0 = 256. With at most four octets the result fits the cast to int32_t.
  int64_t v = int8_t(e.Content[0]);
  for (size_t i = 1; i < e.Content.size(); ++i) v = v * 256 + e.Content[i];
  Value = int32_t(v);
  return true;
}

// AlgorithmIdentifier: an OID and at most one parameters element.
bool ReadAlgorithm(const DERElement& Alg, ByteArray& OID, ByteArray& Params) {
  if (Alg.Tag != 0x30) return false;
  std::vector<DERElement> c;
  if (!Children(Alg.Content, c) || c.empty() || c.size() > 2 || c[0].Tag != 0x06 || c[0].Content.empty())
    return false;
  // The two outputs differ in form: OID is the content without tag and length, while Params is the
  // whole element. A NULL parameter is therefore kept as 05 00, and an empty Params means none was
  // present.
  OID = ToByteArray(c[0].Content);
  Params = c.size() == 2 ? ToByteArray(c[1].Encoding) : ByteArray();
  return true;
}

// Extensions: SEQUENCE OF Extension { OID, critical BOOLEAN DEFAULT FALSE,
// OCTET STRING }. Each is handed to Found with its identifier and value.
template <class F>
bool ReadExtensions(const DERElement& Wrapper, F&& Found) {
  // False means either a malformed list or that Found refused an entry; a caller that must tell
  // the two apart keeps its own flag, as LoadFromTag does with cutoffBad.
  DERElement list;
  if (!Single(Wrapper, 0x30, list)) return false;
  std::vector<DERElement> items, parts;
  if (!Children(list.Content, items) || items.empty()) return false;
  for (const DERElement& ext : items) {
    if (ext.Tag != 0x30 || !Children(ext.Content, parts)) return false;
    size_t i = 0;
    // Two parts at least are needed here because parts[1] is read next without another size check.
    if (parts.size() < 2 || parts[i].Tag != 0x06 || parts[i].Content.empty()) return false;
    ByteSpan oid = parts[i++].Content;
    // DER leaves a default FALSE out.
    if (parts[i].Tag == 0x01 && !(parts[i].Content.size() == 1 && parts[i++].Content[0] == 0xFF)) return false;
    // i is 1 without a critical flag and 2 after a TRUE one, and the OCTET STRING must be the last
    // part. For an OID followed by TRUE and nothing else, i + 1 is 3 against a size of 2, so the
    // test fails before parts[2] is touched.
    if (i + 1 != parts.size() || parts[i].Tag != 0x04) return false;
    if (!Found(oid, parts[i].Content)) return false;
  }
  return true;
}

ByteArray HashOf(int32_t Algorithm, ByteSpan Data) {
  return TElHashFunction::Hash(Algorithm, Data.data(), int32_t(Data.size()));
}

// Size holds the buffer's capacity on entry and the value's length on return. For a 300-byte
// value, a call with a null buffer and Size 0 returns false and sets Size to 300; a second call
// with that much room copies and returns true. An empty value succeeds even with a null buffer.
bool CopyOut(ByteSpan Value, void* Buffer, int32_t& Size) {
  const int32_t needed = int32_t(Value.size());
  if (Size < needed || (needed && !Buffer)) {
    Size = needed;
    return false;
  }
  if (needed) std::memcpy(Buffer, Value.data(), Value.size());
  Size = needed;
  return true;
}

}  // namespace

// --- responder ID -----------------------------------------------------------------

void TElOCSPResponderID::Clear() {
  // Both forms must go: IsSignerCertificate looks at the key hash first, so a hash left from an
  // earlier reply would override a newly read name.
  FKeyHash.clear();
  FName.Clear();
}

// --- single response ------------------------------------------------------------

void TElOCSPSingleResponse::LoadFromTag(const keyfile::DERElement& Tag) {
  // Reads SingleResponse by position: certID, certStatus, thisUpdate, then the optional nextUpdate
  // [0] and extensions [1]. Fields are written as they are read, so after an exception the object
  // is part-filled; LoadTBS adds it to the list only once this returns.
  std::vector<DERElement> c;
  if (Tag.Tag != 0x30 || !Children(Tag.Content, c) || c.size() < 3 || c.size() > 5 || c[0].Tag != 0x30)
    InvalidSingle();

  std::vector<DERElement> id;
  // CertID has four fixed parts: hash algorithm, issuer name hash, issuer key hash and serial
  // number.
  if (!Children(c[0].Content, id) || id.size() != 4 || id[1].Tag != 0x04 || id[2].Tag != 0x04 || id[3].Tag != 0x02 ||
      !keyfile::DERIsMinimalInteger(id[3].Content))
    InvalidSingle();
  ByteArray oid, params;
  // The parameters are checked for form and then dropped; the digest is chosen by the OID alone.
  if (!ReadAlgorithm(id[0], oid, params)) InvalidSingle();
  FHashAlgorithm = GetHashAlgorithmByOID(oid);
  FIssuerNameHash = ToByteArray(id[1].Content);
  FIssuerKeyHash = ToByteArray(id[2].Content);
  // The content octets are kept as encoded, including a leading zero: serial 128 is held as 00 80.
  // CertMatches leaves the comparison to SerialNumberCorresponds.
  FSerialNumber = ToByteArray(id[3].Content);

  const DERElement& status = c[1];
  // Reset first, since the good and unknown branches do not set them.
  FRevocationTime = 0;
  FRevocationReasons = 0;
  // CertStatus is a CHOICE with implicit tags: good [0] and unknown [2] are NULLs and so primitive
  // and empty, while revoked [1] is a SEQUENCE and so constructed, 0xA1.
  if (status.Tag == 0x80 && status.Content.empty()) {
    FCertStatus = csGood;
  } else if (status.Tag == 0x82 && status.Content.empty()) {
    FCertStatus = csUnknown;
  } else if (status.Tag == 0xA1) {
    // RevokedInfo: revocationTime, then [0] EXPLICIT CRLReason OPTIONAL.
    std::vector<DERElement> info;
    if (!Children(status.Content, info) || info.empty() || info.size() > 2 ||
        !ReadGeneralizedTime(info[0], FRevocationTime))
      InvalidSingle();
    if (info.size() == 2) {
      DERElement reason;
      int32_t r = 0;
      if (info[1].Tag != 0xA0 || !Single(info[1], 0x0A, reason) || !ReadEnumerated(reason, r)) InvalidSingle();
      // The reason is stored as a bit: keyCompromise (1) gives 1u << 1 = 2. A code outside 1 to
      // 10, such as 42 or -1, becomes bit 0, which also keeps the shift count in range. A reply
      // without a reason leaves the set at 0.
      FRevocationReasons = TSBCRLReasonFlags(1u << (r >= 1 && r <= 10 ? r : 0));
    }
    FCertStatus = csRevoked;
  } else {
    InvalidSingle();
  }

  if (!ReadGeneralizedTime(c[2], FThisUpdate)) InvalidSingle();
  // i walks the optional fields. Each is tried once and in order, so an extension block placed
  // before nextUpdate is left over and refused at the end.
  size_t i = 3;
  // Zero records that the responder gave no nextUpdate; OCSPStatusInTime takes another path for
  // it.
  FNextUpdate = 0;
  if (i < c.size() && c[i].Tag == 0xA0) {
    DERElement next;
    if (!Single(c[i], 0x18, next) || !ReadGeneralizedTime(next, FNextUpdate)) InvalidSingle();
    ++i;
  }
  FCertHash.clear();
  FArchiveCutoff = 0;
  if (i < c.size() && c[i].Tag == 0xA1) {
    // Tells a bad archive cutoff from a malformed extension list. Such a cutoff makes
    // ReadExtensions return false too, so the flag has to be tested before ok for the right error
    // to be raised.
    bool cutoffBad = false;
    bool ok = ReadExtensions(c[i], [&](ByteSpan Oid, ByteSpan Value) {
      if (Same(Oid, OCSPCertHashOID)) {
        // The extension value is stored as it stands, without parsing. If the extension occurs
        // twice, the later value replaces the earlier.
        FCertHash = ToByteArray(Value);
      } else if (Same(Oid, OCSPArchiveCutoffOID)) {
        DERElement t;
        if (!keyfile::DERReadSingle(Value, 0x18, t) || !ReadGeneralizedTime(t, FArchiveCutoff)) cutoffBad = true;
      }
      return !cutoffBad;
    });
    if (cutoffBad) Invalid();
    if (!ok) InvalidSingle();
    ++i;
  }
  if (i != c.size()) InvalidSingle();
}

// Recomputes the CertID hashes with the digest the response itself names and compares them with
// the stored ones. Without an Issuer the key hash is not compared, so the match rests on issuer
// name and serial number alone; callers that need to tell same-name CAs apart must pass the
// issuer.
bool TElOCSPSingleResponse::CertMatches(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer) const {
  if (!Certificate) return false;
  try {
    ByteArray nameHash, keyHash;
    CalculateCertIDHashes(Certificate, Issuer, FHashAlgorithm, nameHash, keyHash);
    // The reader accepts an empty name hash in a reply; without the empty test, a digest that
    // yields nothing would match it.
    if (nameHash.empty() || nameHash != FIssuerNameHash) return false;
    if (!SerialNumberCorresponds(*Certificate, FSerialNumber)) return false;
    return !Issuer || keyHash == FIssuerKeyHash;
  } catch (...) {
    // A certificate or digest that cannot be processed counts as no match, so a search over
    // several goes on.
    DefaultExceptionHandler();
    return false;
  }
}

// The name hash comes from the certificate's encoded issuer name when there is a certificate, and
// otherwise from the issuer's subject. The key hash needs the issuer. A hash whose input is
// missing is left empty, which callers can test. The request writer and CertMatches share this, so
// both sides hash the same bytes.
void CalculateCertIDHashes(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer,
                           int32_t HashAlgorithm, ByteArray& NameHash, ByteArray& KeyHash) {
  NameHash.clear();
  KeyHash.clear();
  if (Certificate)
    NameHash = HashOf(HashAlgorithm, Certificate->GetIssuerNameEncoded());
  else if (Issuer)
    NameHash = HashOf(HashAlgorithm, Issuer->GetSubjectRDN().SaveToBuffer());
  if (Issuer) KeyHash = HashOf(HashAlgorithm, Issuer->GetPublicKeyBytes());
}

// --- response -------------------------------------------------------------------

TElOCSPResponse::TElOCSPResponse() : FCertificates(std::make_unique<TElMemoryCertStorage>()) {}

TElOCSPResponse::~TElOCSPResponse() = default;

// Load calls this first, so nothing of an earlier reply survives into a new one, even when the new
// one is refused. The OnCertificateNeeded handler is left in place.
void TElOCSPResponse::Clear() {
  FResponses.clear();
  FCertificates->Clear();
  FSignatureAlgorithm = 0x7FFF;
  FResponderID.Clear();
  FProducedAt = 0;
  FNonce.clear();
  FData.clear();
  FBasicData.clear();
  FSignatureAlgorithmOID.clear();
  FSignatureAlgorithmParams.clear();
  FSignatureAlgorithmEncoding.clear();
  FTBSData.clear();
  FSignature.clear();
}

// Takes either a full OCSPResponse or a bare BasicOCSPResponse and tells them apart by the number
// of children: two for the first, three or four for the second. An error reply holds a status
// alone, so it goes to LoadBasic and is refused; TElOCSPClient::ProcessReply returns before
// calling this for such replies.
void TElOCSPResponse::Load(const void* Buffer, int32_t Size) {
  Clear();
  if (!Buffer || Size <= 0) Invalid();
  ByteSpan input(static_cast<const uint8_t*>(Buffer), size_t(Size));
  // One DER element and nothing after it: the bytes kept are the bytes read.
  DERElement outer;
  if (!keyfile::DERReadSingle(input, 0x30, outer)) Invalid();
  FData = ToByteArray(input);

  std::vector<DERElement> c;
  if (!Children(outer.Content, c)) Invalid();
  if (c.size() == 2) {
    // OCSPResponse: responseStatus, [0] EXPLICIT ResponseBytes. Only a
    // successful response carries bytes.
    int32_t status = -1;
    DERElement rb;
    std::vector<DERElement> parts;
    if (!ReadEnumerated(c[0], status) || status != 0 || c[1].Tag != 0xA0 || !Single(c[1], 0x30, rb) ||
        !Children(rb.Content, parts) || parts.size() != 2 || parts[0].Tag != 0x06 || parts[1].Tag != 0x04 ||
        !Same(parts[0].Content, OCSPBasicResponseOID))
      Invalid();
    DERElement basic;
    if (!keyfile::DERReadSingle(parts[1].Content, 0x30, basic)) Invalid();
    // These bytes lie inside FData and are therefore shorter than it. SaveFullResponse relies on
    // that to know which form was loaded.
    FBasicData = ToByteArray(parts[1].Content);
    LoadBasic(basic);
  } else {
    FBasicData = FData;
    LoadBasic(outer);
  }
}

// Reads tbsResponseData, signatureAlgorithm, signature and the optional certificates [0]. It
// parses but verifies nothing; VerifySignature does that later from the bytes kept here.
void TElOCSPResponse::LoadBasic(const DERElement& Basic) {
  std::vector<DERElement> c;
  if (!Children(Basic.Content, c) || c.size() < 3 || c.size() > 4 || c[0].Tag != 0x30 || c[1].Tag != 0x30 ||
      c[2].Tag != 0x03)
    Invalid();
  // The signature covers the whole element with its tag and length, so the received encoding is
  // kept and not rebuilt from the parsed fields.
  FTBSData = ToByteArray(c[0].Encoding);
  LoadTBS(c[0].Content);

  if (!ReadAlgorithm(c[1], FSignatureAlgorithmOID, FSignatureAlgorithmParams))
    throw EElOCSPError("Unsupported signature algorithm");
  // VerifySignature parses this encoding again to get the parameters along with the OID, and
  // treats an empty one as nothing loaded.
  FSignatureAlgorithmEncoding = ToByteArray(c[1].Encoding);
  FSignatureAlgorithm = GetAlgorithmByOID(FSignatureAlgorithmOID);

  // Signatures are whole octets: no unused bits.
  if (c[2].Content.size() < 2 || c[2].Content[0] != 0) Invalid();
  // The leading unused-bits octet stays in FSignature; VerifySignature skips it.
  FSignature = ToByteArray(c[2].Content);

  if (c.size() == 4) {
    DERElement list;
    std::vector<DERElement> certs;
    if (c[3].Tag != 0xA0 || !Single(c[3], 0x30, list) || !Children(list.Content, certs)) Invalid();
    for (const DERElement& e : certs) {
      try {
        // A new object for each entry, so a failed load leaves nothing behind for the next
        // certificate.
        TElX509Certificate cert;
        cert.LoadFromBuffer(e.Encoding);
        FCertificates->Add(&cert, false);
      } catch (...) {
        // An unreadable certificate is left out; the response stays usable
        // with the others (or with one the application supplies).
        DefaultExceptionHandler();
      }
    }
  }
}

// Reads ResponseData in order: responderID, producedAt, responses, then the optional extensions
// [1]. The cursor i must end at the last child, so an unexpected or misplaced field refuses the
// whole response.
void TElOCSPResponse::LoadTBS(ByteSpan Tbs) {
  std::vector<DERElement> c;
  if (!Children(Tbs, c)) Invalid();
  size_t i = 0;
  // version is v1, which DER leaves out; an explicit one is not DER.
  if (i < c.size() && c[i].Tag == 0xA0) Invalid();

  if (i >= c.size()) Invalid();
  DERElement id;
  // The responder is named either by name [1] or by key hash [2]. The name loader is given the
  // whole SEQUENCE, while the hash is the bare content of its OCTET STRING. The form not used
  // stays empty from Clear.
  if (c[i].Tag == 0xA1 && Single(c[i], 0x30, id)) {
    if (!FResponderID.GetName().LoadFromBuffer(id.Encoding)) Invalid();
  } else if (c[i].Tag == 0xA2 && Single(c[i], 0x04, id)) {
    FResponderID.SetKeyHash(id.Content);
  } else {
    Invalid();
  }
  ++i;

  if (i >= c.size() || !ReadGeneralizedTime(c[i], FProducedAt)) Invalid();
  ++i;

  std::vector<DERElement> list;
  if (i >= c.size() || c[i].Tag != 0x30 || !Children(c[i].Content, list)) Invalid();
  ++i;
  // One malformed single response throws and fails the whole load. The order of the reply is kept,
  // so an index from FindResponse fits GetResponse.
  for (const DERElement& e : list) {
    auto single = std::make_unique<TElOCSPSingleResponse>();
    single->LoadFromTag(e);
    FResponses.push_back(std::move(single));
  }

  if (i < c.size() && c[i].Tag == 0xA1) {
    bool ok = ReadExtensions(c[i], [&](ByteSpan Oid, ByteSpan Value) {
      // The nonce is the raw extension value, with no inner OCTET STRING removed, because the
      // client compares it with the value it sent in the same form. Other extensions are passed
      // over.
      if (Same(Oid, OCSPNonceOID)) FNonce = ToByteArray(Value);
      return true;
    });
    if (!ok) Invalid();
    ++i;
  }
  if (i != c.size()) Invalid();
}

// Copies by parsing the source's bytes again, so all fields are derived afresh. A null Source
// fails the cast and throws like a wrong type. Self-assignment returns early.
void TElOCSPResponse::Assign(const TObject* Source) {
  auto* other = dynamic_cast<const TElOCSPResponse*>(Source);
  if (!other) throw ERozozuRazivuzeError("Invalid object type");
  if (other == this) return;
  ByteArray copy = other->FData;
  Load(copy);
}

bool TElOCSPResponse::SaveToBuffer(void* Buffer, int32_t& Size) const { return CopyOut(FData, Buffer, Size); }

bool TElOCSPResponse::SaveBasicResponseToBuffer(void* Buffer, int32_t& Size) const {
  return CopyOut(FBasicData, Buffer, Size);
}

// A shorter FBasicData means a full response was loaded, and it is returned byte for byte. Equal
// sizes mean a bare basic response, which is wrapped here with status 0 (successful). With nothing
// loaded both are empty, and so is the result.
ByteArray TElOCSPResponse::SaveFullResponse() const {
  if (FBasicData.size() < FData.size()) return FData;
  if (FBasicData.empty()) return {};
  ByteArray bytes = WriteArraySequence({WriteOID(OCSPBasicResponseOID), WritePrimitive(0x04, FBasicData)});
  return WriteArraySequence({WritePrimitive(0x0A, ByteArray{0x00}), WriteConstructedFromArray(0xA0, {bytes})});
}

bool TElOCSPResponse::SaveFullResponseToBuffer(void* Buffer, int32_t& Size) const {
  return CopyOut(SaveFullResponse(), Buffer, Size);
}

// AsBasic changes the format identifier and not the bytes: FData goes in as loaded either way.
ByteArray TElOCSPResponse::CalculateRevocationInfoHash(int32_t HashAlgorithm, bool AsBasic) const {
  // RevocationInfoChoice other [1] IMPLICIT OtherRevocationInfoFormat; the
  // response goes in as it stands.
  ByteArray element = WriteConstructedFromArray(
      0xA1, {WriteOID(AsBasic ? OCSPBasicResponseOID : OCSPRevocationInfoOID), FData});
  return HashOf(HashAlgorithm, element);
}

// Compares with the bytes as loaded, so a full response does not equal the basic response inside
// it.
bool TElOCSPResponse::EqualsToBuffer(ByteSpan Value) const { return Same(FData, Value); }

// The response keeps ownership; the pointer is good until the next Clear or Load.
TElOCSPSingleResponse* TElOCSPResponse::GetResponse(int32_t Index) const {
  if (Index < 0 || Index >= GetResponseCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FResponses[size_t(Index)].get();
}

int32_t TElOCSPResponse::FindResponse(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer) const {
  for (size_t i = 0; i < FResponses.size(); ++i)
    if (FResponses[i]->CertMatches(Certificate, Issuer)) return int32_t(i);
  return -1;
}

// Tells whether the certificate answers to the responder ID. It checks no signature and no
// authority, so a match is a candidate and not yet a signer.
bool TElOCSPResponse::IsSignerCertificate(const TElX509Certificate* Certificate) const {
  if (!Certificate) return false;
  const ByteArray& keyHash = FResponderID.GetKeyHash();
  // A responder named by key is matched by its key alone: byKey is the SHA-1
  // of the key bits, and a hash of any other length names no certificate
  // (falling back to the empty name would accept one with an empty subject).
  if (!keyHash.empty()) {
    if (keyHash.size() != 20) return false;
    return HashOf(SB_ALGORITHM_DGST_SHA1, Certificate->GetPublicKeyBytes()) == keyHash;
  }
  if (FResponderID.GetName().GetCount() == 0) return false;
  return IsSameName(FResponderID.GetName(), Certificate->GetSubjectRDN());
}

// Collects the certificates that answer to the responder ID, from the reply first and then from
// Others, picks among them, and asks the handler when there are none. The result may fail
// verification, so a caller must still check the signature or read Authorised, which is true when
// the choice verifies and speaks for every non-null entry of CAs.
TElCertificateRef TElOCSPResponse::FindSignerCertificate(const std::vector<TElCertificateRef>& Others,
                                                         const std::vector<const TElX509Certificate*>& CAs,
                                                         bool* Authorised) {
  bool unasked = false;
  bool& authorised = Authorised ? *Authorised : unasked;
  authorised = false;
  // Null entries are left out here and in speaksFor, so the two counts can be compared. With no
  // CAs both are 0, and Authorised then reports the signature alone.
  const size_t asked = size_t(std::count_if(CAs.begin(), CAs.end(), [](const TElX509Certificate* CA) { return CA; }));
  // How many of CAs authorised Cert.
  auto speaksFor = [&](TElX509Certificate& Cert) {
    return size_t(std::count_if(CAs.begin(), CAs.end(), [&](const TElX509Certificate* CA) {
      return CA && IsAuthorizedOCSPResponder(Cert, *CA);
    }));
  };
  // Whether the caller asked, the choice verifies, and it speaks for every CA.
  auto report = [&](const TElCertificateRef& Cert) {
    // The signature and CA checks are run here only for a caller that passed Authorised.
    if (Authorised && Cert) authorised = VerifySignature(*Cert) == csvValid && speaksFor(*Cert) == asked;
    return Cert;
  };
  // However many look-alikes the response carries (its certificates come
  // unsigned), the others are still tried: the lookup's budget bounds the
  // verifications, not their number.
  std::vector<TElCertificateRef> named;
  for (int32_t i = 0; i < FCertificates->GetCount(); ++i) {
    TElCertificateRef cert = FCertificates->GetCertificate(i);
    if (cert && IsSignerCertificate(cert.get())) named.push_back(std::move(cert));
  }
  for (const TElCertificateRef& cert : Others)
    if (cert && IsSignerCertificate(cert.get())) named.push_back(cert);
  // A lone candidate is returned even when it does not verify; in that case authorised stays
  // false.
  if (named.size() == 1) return report(named.front());
  // Several certificates answer the responder's name or key: the responder
  // is the one whose key verifies the response, never the first that answers.
  // The same key may be certified more than once, and only some of those
  // certificates speak for the CAs: the one that speaks for the most of them
  // is the responder, and of several alike, one valid when the answer was
  // produced.
  TElCertificateRef best;
  size_t bestCount = 0;
  bool bestInTime = false;
  // The budget starts anew for each lookup, so an earlier search does not use up this one's share.
  FSignerLookup = TElSignerCandidateBudget();
  for (const TElCertificateRef& cert : named) {
    // The budget is charged before the costly signature check; a candidate it refuses is skipped
    // and the loop goes on.
    if (!FSignerLookup.Spend(*cert)) continue;
    if (VerifySignature(*cert) != csvValid) continue;
    const size_t count = speaksFor(*cert);
    const bool inTime = FProducedAt >= cert->GetValidFrom() && FProducedAt <= cert->GetValidTo();
    // A higher CA count wins outright: 2 CAs out of date beats 1 CA in date. On equal counts a
    // candidate replaces the best only if it was valid at producedAt and the best was not.
    // Otherwise the earlier one stays, so the reply's own certificates come before Others.
    if (best && (count < bestCount || (count == bestCount && (bestInTime || !inTime)))) continue;
    best = cert;
    bestCount = count;
    bestInTime = inTime;
  }
  if (best) {
    authorised = bestCount == asked;
    return best;
  }
  // None verified. Returning a named one lets the caller's check report a bad signature instead of
  // a missing signer; the handler is not asked in this case.
  if (!named.empty()) return named.front();
  if (!OnCertificateNeeded) return nullptr;
  TElCertificateLookup lookup;
  lookup.SetOptions(1u << loMatchAll);
  // The criteria follow whichever form of responder ID the reply used, so the handler is not asked
  // to match an empty field.
  TSBLookupCriteria criteria = 0;
  if (!FResponderID.GetKeyHash().empty()) {
    criteria |= 1u << lcPublicKeyHash;
    lookup.SetPublicKeyHash(FResponderID.GetKeyHash());
    lookup.SetPublicKeyHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
  }
  if (FResponderID.GetName().GetCount() > 0) {
    criteria |= 1u << lcSubject;
    lookup.GetSubjectRDN().Assign(&FResponderID.GetName());
  }
  lookup.SetCriteria(criteria);
  TElCertificateRef found;
  OnCertificateNeeded(this, lookup, found);
  // What the handler's lookup found is the responder only by name or key.
  return found && IsSignerCertificate(found.get()) ? report(found) : nullptr;
}

// A certificate that does not answer to the responder ID is set aside, and the signer is searched
// for in the reply and through the handler. The verdict covers the signature alone; whether the
// signer may speak for a CA is the job of IsAuthorizedOCSPResponder.
TSBCMSSignatureValidity TElOCSPResponse::Validate(const TElX509Certificate* Certificate) {
  // Keeps a found certificate alive while signer points at it.
  TElCertificateRef holder;
  const TElX509Certificate* signer = nullptr;
  if (Certificate && IsSignerCertificate(Certificate)) {
    signer = Certificate;
  } else {
    holder = FindSignerCertificate();
    signer = holder.get();
  }
  if (!signer) return csvSignerNotFound;
  return VerifySignature(*signer);
}

TSBCMSSignatureValidity TElOCSPResponse::VerifySignature(const TElX509Certificate& Signer) const {
  // csvGeneralFailure means the check could not be made; csvInvalid means it was made and failed.
  // A usable signature needs the unused-bits octet and at least one octet more.
  if (FSignatureAlgorithmEncoding.empty() || FSignature.size() < 2 || !Signer.GetKeyMaterial())
    return csvGeneralFailure;
  std::unique_ptr<TElAlgorithmIdentifier> algorithm = ReadX509AlgorithmIdentifier(FSignatureAlgorithmEncoding);
  if (!algorithm) return csvGeneralFailure;
  ByteSpan value = ByteSpan(FSignature).subspan(1);
  return VerifyWithIdentifier(*algorithm, *Signer.GetKeyMaterial(), FTBSData, value) ? csvValid : csvInvalid;
}

// Judges a status for the moment At, with Now bounding how far ahead thisUpdate may lie. Take At
// 100, Now 110 and Slack 1: thisUpdate 112 is refused as future; 99.5 is accepted as recent enough
// whatever nextUpdate says; 98 is accepted with nextUpdate 105 and refused with 99.
bool OCSPStatusInTime(TDateTime ThisUpdate, TDateTime NextUpdate, TDateTime At, TDateTime Now, TDateTime Slack) {
  if (ThisUpdate > Now + Slack) return false;
  if (ThisUpdate > At - Slack) return true;
  if (NextUpdate != 0) return ThisUpdate <= At && At <= NextUpdate;
  // Reached when thisUpdate is no later than At - Slack and there is no nextUpdate. What still
  // passes is the exact edge: with At 100 and Slack 1, 99 is accepted and 98 is not.
  return ThisUpdate <= At && At <= ThisUpdate + Slack;
}

bool OCSPResponsesEqual(const TElOCSPResponse* A, const TElOCSPResponse* B) {
  // Two nulls are equal; a null and a response are not.
  if (!A || !B) return A == B;
  return Same(A->GetData(), B->GetData());
}

// Besides the identical certificate, one with the same public key and subject counts as the CA,
// such as a renewed or cross-signed certificate of it. The name alone or the key alone is not
// enough.
bool IsOCSPSignerTheCA(const TElX509Certificate& Signer, const TElX509Certificate& CA) {
  return Signer.IsIdentical(&CA) || (Signer.GetPublicKeyInfoBytes() == CA.GetPublicKeyInfoBytes() &&
                                     IsSameName(Signer.GetSubjectRDN(), CA.GetSubjectRDN()));
}

// A responder is either the CA itself or a certificate that the CA issued directly for OCSP
// signing. A certificate issued further down the chain does not qualify.
bool IsAuthorizedOCSPResponder(TElX509Certificate& Signer, const TElX509Certificate& CA) {
  if (IsOCSPSignerTheCA(Signer, CA)) return true;
  const TElCertificateExtensions& ext = Signer.GetExtensions();
  // The extension must be present and name OCSPSigning; a certificate without an extended key
  // usage is not taken as a responder.
  if (!(ext.Included & (TSBExtensionKinds(1) << xkExtendedKeyUsage)) || !ext.ExtendedKeyUsage.OCSPSigning)
    return false;
  // The name comparison comes first, so the signature check runs just for certificates that claim
  // this CA as issuer.
  return IsSameName(Signer.GetIssuerRDN(), CA.GetSubjectRDN()) && Signer.ValidateWithCA(&CA);
}

}  // namespace ovik
