// Time-stamp token model and reader: the strict TSTInfo decoder, the
// signer lookup and the message-imprint comparison.
#include "pki/tsp/tsp_info.h"

#include <algorithm>
#include <vector>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/random/random.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/cms/pkcs7/pkcs7_tags.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/cert_lookup.h"
#include "rtl/exceptions.h"

namespace ovik {

using keyfile::DERElement;

namespace {

constexpr int32_t kNonceSize = 8;

bool ValidOID(const DERElement& e) { return e.Tag == 0x06 && !e.Content.empty() && !OIDToStr(e.Content).empty(); }

// id-ct-TSTInfo, 1.2.840.113549.1.9.16.1.4
constexpr uint8_t kTSTInfoOID[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

// The eContentType of a DER ContentInfo holding a SignedData
// (RFC 5652 5.1: version, digestAlgorithms, encapContentInfo, ...); false
// when the encoding does not read that far, which the verifier then reports.
bool ReadEContentType(ByteSpan Token, ByteSpan& Type) {
  DERElement ci, sd;
  std::vector<DERElement> c, s, e;
  if (!keyfile::DERReadSingle(Token, 0x30, ci) || !keyfile::DERReadChildren(ci.Content, c) || c.size() != 2 ||
      c[1].Tag != 0xA0 || !keyfile::DERReadSingle(c[1].Content, 0x30, sd) ||
      !keyfile::DERReadChildren(sd.Content, s) || s.size() < 3 || s[2].Tag != 0x30 ||
      !keyfile::DERReadChildren(s[2].Content, e) || e.empty() || e[0].Tag != 0x06)
    return false;
  Type = e[0].Content;
  return true;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// GeneralizedTime in its DER form: YYYYMMDDhhmmss, an optional fraction
// after '.' without trailing zeros, then Z. The fraction is kept to the
// millisecond.
bool ReadGenTime(const DERElement& e, TDateTime& Value) {
  const ByteSpan t = e.Content;
  if (e.Tag != 0x18 || t.size() < 15 || t.back() != 'Z') return false;
  if (!std::all_of(t.begin(), t.begin() + 14, IsDigit)) return false;
  int32_t ms = 0;
  if (t.size() > 15) {
    const ByteSpan frac = t.subspan(15, t.size() - 16);
    if (t[14] != '.' || frac.empty() || frac.back() == '0' || !std::all_of(frac.begin(), frac.end(), IsDigit))
      return false;
    for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  } else if (t[14] != 'Z') {
    return false;
  }
  auto field = [&](size_t At, size_t Len) {
    int v = 0;
    for (size_t i = At; i < At + Len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  TDateTime date, time;
  if (field(0, 4) == 0 || !TryEncodeDate(field(0, 4), field(4, 2), field(6, 2), date) ||
      !TryEncodeTime(field(8, 2), field(10, 2), field(12, 2), ms, time))
    return false;
  Value = date + time;
  return true;
}

// A non-negative INTEGER in minimal form, primitive context tag allowed.
bool ReadSmall(const DERElement& e, uint8_t Tag, int32_t& Value) {
  return e.Tag == Tag && keyfile::DERReadSmallInteger(e.Content, Value);
}

// Accuracy ::= SEQUENCE { seconds INTEGER OPTIONAL, millis [0] INTEGER
// (1..999) OPTIONAL, micros [1] INTEGER (1..999) OPTIONAL }
bool ReadAccuracy(ByteSpan Content, int32_t& Sec, int32_t& Milli, int32_t& Micro) {
  std::vector<DERElement> c;
  if (!keyfile::DERReadChildren(Content, c)) return false;
  size_t i = 0;
  if (i < c.size() && c[i].Tag == 0x02 && !ReadSmall(c[i++], 0x02, Sec)) return false;
  if (i < c.size() && c[i].Tag == 0x80 && (!ReadSmall(c[i++], 0x80, Milli) || Milli < 1 || Milli > 999)) return false;
  if (i < c.size() && c[i].Tag == 0x81 && (!ReadSmall(c[i++], 0x81, Micro) || Micro < 1 || Micro > 999)) return false;
  return i == c.size();
}

// Extensions ::= SEQUENCE OF Extension { extnID, critical BOOLEAN DEFAULT
// FALSE, extnValue OCTET STRING }, here under [1] IMPLICIT.
bool ValidExtensions(ByteSpan Content) {
  std::vector<DERElement> items, parts;
  if (!keyfile::DERReadChildren(Content, items) || items.empty()) return false;
  for (const DERElement& ext : items) {
    if (ext.Tag != 0x30 || !keyfile::DERReadChildren(ext.Content, parts) || parts.size() < 2 || parts.size() > 3) return false;
    if (!ValidOID(parts[0]) || parts.back().Tag != 0x04) return false;
    if (parts.size() == 3 && (parts[1].Tag != 0x01 || parts[1].Content.size() != 1 || parts[1].Content[0] != 0xFF))
      return false;
  }
  return true;
}

// The single GeneralName inside the tsa [0] wrapper.
bool ReadGeneralName(ByteSpan Encoding, TElGeneralName& Name) {
  TElASN1ConstrainedTag tree;
  if (tree.LoadFromBufferSingle(Encoding.data(), int64_t(Encoding.size())) != int64_t(Encoding.size()) ||
      tree.GetCount() != 1 || !pkcs7::IsDER(tree.GetField(0)))
    return false;
  return Name.LoadFromTag(tree.GetField(0));
}

// AlgorithmIdentifier: an OID and at most one parameters element.
bool ReadAlgorithm(const DERElement& e, DERElement& OID) {
  std::vector<DERElement> c;
  if (e.Tag != 0x30 || !keyfile::DERReadChildren(e.Content, c) || c.empty() || c.size() > 2 || !ValidOID(c[0])) return false;
  OID = c[0];
  return true;
}

// MessageImprint ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier,
// hashedMessage OCTET STRING }, exactly one element with nothing after it.
bool ReadImprint(ByteSpan Encoding, DERElement& OID, DERElement& Hash) {
  DERElement seq;
  std::vector<DERElement> c;
  if (!keyfile::DERReadSingle(Encoding, 0x30, seq) || !keyfile::DERReadChildren(seq.Content, c) || c.size() != 2) return false;
  if (!ReadAlgorithm(c[0], OID) || c[1].Tag != 0x04) return false;
  Hash = c[1];
  return true;
}

// Signature time-stamps of CMS messages are read by this reader.
const bool kTimestampReaderRegistered = [] {
  SetMessageTimestampFactory([] { return std::make_unique<TElClientTSPInfo>(); });
  return true;
}();

}  // namespace

// --- TElTSPInfo ---------------------------------------------------------------------------

TElTSPInfo::TElTSPInfo() : FTSAName(std::make_unique<TElGeneralName>()) {
  FNonce = RandomGenerate(kNonceSize);
  FNonce[0] = uint8_t((FNonce[0] | 0x01) & 0x7F);
}

TElTSPInfo::~TElTSPInfo() = default;

void TElTSPInfo::Assign(const TElTSPInfo* Source) {
  if (!Source) throw EConvertError("Invalid object type");
  if (Source == this) return;
  FNonce = Source->FNonce;
  FSerialNumber = Source->FSerialNumber;
  FTime = Source->FTime;
  FAccuracySet = Source->FAccuracySet;
  FAccuracySec = Source->FAccuracySec;
  FAccuracyMilli = Source->FAccuracyMilli;
  FAccuracyMicro = Source->FAccuracyMicro;
  FTSAName->Assign(Source->FTSAName.get());
  FTSANameSet = Source->FTSANameSet;
}

void TElTSPInfo::SetNonce(ByteSpan Value) { FNonce = ToByteArray(Value); }

void TElTSPInfo::Reset() {
  FNonce.clear();
  FSerialNumber.clear();
  FTime = 0;
  FAccuracySet = false;
  FAccuracySec = FAccuracyMilli = FAccuracyMicro = 0;
  FTSAName->NameType = gnUnknown;
  FTSANameSet = false;
}

// --- TElClientTSPInfo -----------------------------------------------------------------------

TElClientTSPInfo::TElClientTSPInfo(TElCustomTSPClient* Owner)
    : FOwner(Owner), FVerifier(std::make_unique<TElMessageVerifier>()), FHashAlgorithm(SB_ALGORITHM_UNKNOWN) {}

TElClientTSPInfo::~TElClientTSPInfo() = default;

void TElClientTSPInfo::Assign(const TElTSPInfo* Source) {
  const auto* src = dynamic_cast<const TElClientTSPInfo*>(Source);
  if (!src) throw EConvertError("Invalid object type");
  TElTSPInfo::Assign(Source);
  if (src == this) return;
  FMessageImprint = src->FMessageImprint;
  FReplyNonce = src->FReplyNonce;
  FCMS = src->FCMS;
  FIgnoreBadSignature = src->FIgnoreBadSignature;
  FParseResult = src->FParseResult;
  FHashAlgorithm = src->FHashAlgorithm;
  FHashedMessage = src->FHashedMessage;
  FPolicy = src->FPolicy;
}

void TElClientTSPInfo::Reset() {
  TElTSPInfo::Reset();
  FMessageImprint.clear();
  FReplyNonce.clear();
  FCMS.clear();
  FHashedMessage.clear();
  FPolicy.clear();
  FIgnoreBadSignature = false;
  FParseResult = 0;
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
}

int32_t TElClientTSPInfo::ParseCMSEx(ByteSpan Data, bool isTSTInfo) {
  FCMS = ToByteArray(Data);
  FParseResult = TSP_TOKEN_NOT_PARSED;
  ByteArray content;
  int32_t verified = 0;
  if (!isTSTInfo) {
    // RFC 3161 2.4.2: the signed content of a token is a TSTInfo; data of
    // another type that happens to decode as one is not time-stamped.
    ByteSpan type;
    if (ReadEContentType(Data, type) && !std::ranges::equal(type, ByteSpan(kTSTInfoOID))) {
      FParseResult = TSP_TOKEN_NOT_TSTINFO;
      return TSP_TOKEN_NOT_TSTINFO;
    }
    bool extracted = false;
    try {
      verified = VerifyToken(Data, content, extracted);
    } catch (const std::exception&) {
      DefaultExceptionHandler();
      return -1;
    }
    FParseResult = verified;
    if (!extracted) return verified;
    // A token whose TSA certificate was not asked for is read even though
    // its signer cannot be found.
    const bool unrequested =
        verified == SB_MESSAGE_ERROR_NO_CERTIFICATE && (!FOwner || !FOwner->GetIncludeCertificates());
    if (verified != 0 && !FIgnoreBadSignature && !unrequested) return verified;
  }
  try {
    if (!ReadTSTInfo(isTSTInfo ? Data : ByteSpan(content))) return -1;
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return -1;
  }
  // A token read despite a failed check keeps the verifier's code, so that
  // nobody takes it for a verified one.
  FParseResult = verified;
  return 0;
}

// The verifier's size query, then the verification into a buffer of that
// size. Extracted: the verifier got as far as handing out the content.
int32_t TElClientTSPInfo::VerifyToken(ByteSpan Token, ByteArray& TSTInfo, bool& Extracted) {
  Extracted = false;
  int32_t size = 0;
  int32_t result = FVerifier->Verify(Token, nullptr, size);
  if (result != SB_MESSAGE_ERROR_BUFFER_TOO_SMALL) return result;
  TSTInfo.assign(size_t(size), 0);
  result = FVerifier->Verify(Token, TSTInfo.data(), size);
  TSTInfo.resize(size_t(std::clamp<int32_t>(size, 0, int32_t(TSTInfo.size()))));
  Extracted = true;
  return result;
}

bool TElClientTSPInfo::ReadTSTInfo(ByteSpan Data) {
  DERElement tst;
  std::vector<DERElement> c;
  if (!keyfile::DERReadSingle(Data, 0x30, tst) || !keyfile::DERReadChildren(tst.Content, c) || c.size() < 5) return false;
  // version INTEGER { v1(1) }
  if (c[0].Tag != 0x02 || c[0].Content.size() != 1 || c[0].Content[0] != 1) return false;
  if (!ValidOID(c[1])) return false;
  FPolicy = ToByteArray(c[1].Content);
  if (c[2].Tag != 0x30) return false;
  FMessageImprint = ToByteArray(c[2].Encoding);
  if (!ParseMessageImprint(c[2].Encoding)) return false;
  if (c[3].Tag != 0x02 || !keyfile::DERIsMinimalInteger(c[3].Content)) return false;
  FSerialNumber = ToByteArray(c[3].Content);
  if (!ReadGenTime(c[4], FTime)) return false;

  FReplyNonce.clear();
  FAccuracySet = false;
  FAccuracySec = FAccuracyMilli = FAccuracyMicro = 0;
  FTSANameSet = false;
  // accuracy, ordering, nonce, tsa, extensions: each optional, in this order.
  size_t i = 5;
  if (i < c.size() && c[i].Tag == 0x30) {
    FAccuracySet = true;
    if (!ReadAccuracy(c[i++].Content, FAccuracySec, FAccuracyMilli, FAccuracyMicro)) return false;
  }
  // Some TSAs write the default FALSE; either DER boolean value is taken.
  if (i < c.size() && c[i].Tag == 0x01) {
    if (c[i].Content.size() != 1 || (c[i].Content[0] != 0x00 && c[i].Content[0] != 0xFF)) return false;
    ++i;
  }
  if (i < c.size() && c[i].Tag == 0x02) {
    if (!keyfile::DERIsMinimalInteger(c[i].Content)) return false;
    FReplyNonce = ToByteArray(c[i++].Content);
  }
  if (i < c.size() && c[i].Tag == 0xA0) {
    std::vector<DERElement> names;
    if (!keyfile::DERReadChildren(c[i].Content, names) || names.size() != 1) return false;
    FTSAName = std::make_unique<TElGeneralName>();
    if (!ReadGeneralName(names[0].Encoding, *FTSAName)) return false;
    FTSANameSet = true;
    ++i;
  }
  if (i < c.size() && c[i].Tag == 0xA1) {
    if (!ValidExtensions(c[i].Content)) return false;
    ++i;
  }
  return i == c.size();
}

bool TElClientTSPInfo::ParseMessageImprint(ByteSpan Imprint) {
  FHashAlgorithm = SB_ALGORITHM_UNKNOWN;
  FHashedMessage.clear();
  return ReadMessageImprint(Imprint, FHashAlgorithm, FHashedMessage);
}

bool TElClientTSPInfo::ReadMessageImprint(ByteSpan Imprint, int32_t& HashAlgorithm, ByteArray& HashedMessage) {
  DERElement oid, hash;
  if (!ReadImprint(Imprint, oid, hash)) return false;
  HashAlgorithm = GetHashAlgorithmByOID(oid.Content);
  HashedMessage = ToByteArray(hash.Content);
  return true;
}

TElCertificateRef TElClientTSPInfo::GetSignerCertificate() const { return GetSignerCertificateFrom(GetCertificates()); }

TElCertificateRef TElClientTSPInfo::GetSignerCertificateFrom(TElCustomCertStorage* Storage) const {
  const TElPKCS7Issuer* id = GetSignerID();
  if (!Storage || !id) return nullptr;
  std::vector<TElCertificateRef> found = CertificatesIdentifiedBy(Storage, *id);
  if (found.size() <= 1) return found.empty() ? nullptr : found.front();
  // Several certificates answer the identifier: the signer is the one whose
  // key verifies the token, never the first that answers. The token is read
  // and its candidates tried once, whatever their number.
  auto sameAs = [&](const TElCertificateRef& Chosen) -> TElCertificateRef {
    for (const TElCertificateRef& c : found)
      if (Chosen && (c == Chosen || std::ranges::equal(c->GetCertificateBytes(), Chosen->GetCertificateBytes())))
        return c;
    return nullptr;
  };
  if (TElCertificateRef c = sameAs(FVerifier->GetSignerCertificate(0))) return c;
  TElMemoryCertStorage named;
  for (const TElCertificateRef& c : found) named.Add(c.get(), false);
  TElMessageVerifier check;
  check.SetCertStorage(&named);
  check.SetVerificationOptions((1u << voUseLocalCerts) | (1u << voVerifyMessageDigests));
  ByteArray content;
  if (check.Verify(FCMS, content) != 0) return nullptr;
  return sameAs(check.GetSignerCertificate(0));
}

TElPKCS7Issuer* TElClientTSPInfo::GetSignerID() const {
  return FVerifier->GetSignerIssuerCount() > 0 ? FVerifier->GetSignerIssuer(0) : nullptr;
}

TElMemoryCertStorage* TElClientTSPInfo::GetCertificates() const { return FVerifier->GetCertificates(); }

std::string TElClientTSPInfo::GetSignerIssuerRDN() const {
  const TElPKCS7Issuer* id = GetSignerID();
  return id ? RDNToString(*id->GetIssuer()) : std::string();
}

ByteArray TElClientTSPInfo::GetSignerSerialNumber() const {
  const TElPKCS7Issuer* id = GetSignerID();
  return id ? id->GetSerialNumber() : ByteArray();
}

ByteArray TElClientTSPInfo::GetSignerSubjectKeyIdentifier() const {
  const TElPKCS7Issuer* id = GetSignerID();
  return id ? id->GetSubjectKeyIdentifier() : ByteArray();
}

// --- TElTSPClass ------------------------------------------------------------------------------

bool IsTimeStampingCertificate(const TElX509Certificate& Certificate) {
  const TElCertificateExtensions& ext = Certificate.GetExtensions();
  const TElExtendedKeyUsageExtension& eku = ext.ExtendedKeyUsage;
  return (ext.Included & (TSBExtensionKinds(1) << xkExtendedKeyUsage)) && eku.GetCritical() && eku.TimeStamping &&
         eku.GetTotalUsageCount() == 1;
}

std::string TimeStampTokenDamage(ByteSpan Token) {
  TElClientTSPInfo info;
  // Read whatever its signature says: only whether it decodes is asked.
  info.SetIgnoreBadSignature(true);
  const int32_t result = info.ParseCMSEx(Token, false);
  if (result == 0) {
    // A token is one element, in either length form, and nothing after it.
    TElASN1ConstrainedTag tree;
    if (tree.LoadFromBufferSingle(Token.data(), int64_t(Token.size())) != int64_t(Token.size()))
      return "bytes follow it";
    return {};
  }
  if (result == TSP_TOKEN_NOT_TSTINFO) return "its signed content is not a TSTInfo";
  // The verifier's code tells whether a SignedData was read at all.
  const int32_t verified = info.GetParseResult();
  if (verified == SB_MESSAGE_ERROR_INVALID_FORMAT || verified == SB_MESSAGE_ERROR_UNSUPPORTED_CONTENT)
    return "it is no CMS SignedData";
  return "its TSTInfo does not read";
}

bool TElTSPClass::CheckMessageImprint(int32_t HashAlgorithm, ByteSpan Hash, ByteSpan Imprint) {
  try {
    DERElement oid, hash;
    if (!ReadImprint(Imprint, oid, hash)) return false;
    const ByteArray expected = GetOIDByHashAlgorithm(HashAlgorithm);
    return !expected.empty() && std::equal(expected.begin(), expected.end(), oid.Content.begin(), oid.Content.end()) &&
           std::equal(Hash.begin(), Hash.end(), hash.Content.begin(), hash.Content.end());
  } catch (const std::exception&) {
    DefaultExceptionHandler();
    return false;
  }
}

}  // namespace ovik
