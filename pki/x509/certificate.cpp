// Certificate parsing, read accessors, comparisons and copies.
#include "pki/x509/certificate.h"

#include <cstring>
#include <set>

#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "crypto/keyfile/pem.h"
#include "crypto/pubkey/public_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "pki/x509/crl_stream.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

using keyfile::DERElement;
using keyfile::DERReader;

// The parser and both serial helpers read this flag, so it must hold the same value at load time
// and at comparison time. Were it switched off after a load, a 00 the parser had put in front
// would be compared as part of the serial.
bool X509AddSerialLeadingZero = true;

namespace {

// Counted in bytes of DER, after any Base64 has been decoded: 32768 bytes still load, 32769 do
// not.
constexpr int32_t kMaxCertificateSize = 0x8000;

[[noreturn]] void RaiseInvalidData() {
  throw EElCertificateError(SB_X509_ERROR_INVALID_CERTIFICATE_DATA, "Invalid certificate data");
}

// Turns the reader's false into an exception, so the parse code can read its elements in sequence
// and use e without a test after each one.
void Expect(DERReader& r, uint8_t Tag, DERElement& e) {
  if (!r.Expect(Tag, e)) RaiseInvalidData();
}

// A BIT STRING content in DER: an unused-bits count of 0 to 7, none when empty.
void CheckBitString(ByteSpan Content) {
  // A lone 00 is a valid empty string, while a lone 03 claims unused bits in an octet that is not
  // there. Callers read Content[0] straight after this check and rely on it to refuse empty
  // content.
  if (Content.empty() || Content[0] > 7 || (Content.size() == 1 && Content[0] != 0)) RaiseInvalidData();
}

// OBJECT IDENTIFIER content in DER: every sub-identifier minimal (no
// leading 0x80) and the last one terminated.
bool IsValidOID(ByteSpan Content) {
  // A set high bit means that another octet follows, so a last octet carrying it leaves the final
  // sub-identifier cut off.
  if (Content.empty() || (Content.back() & 0x80)) return false;
  bool start = true;
  for (uint8_t b : Content) {
    if (start && b == 0x80) return false;
    // The next octet opens a new sub-identifier when this one has its high bit clear. In 2A 86 48
    // the 86 opens one and the 48 ends it; 2A 80 01 fails, because 80 stands where a
    // sub-identifier starts.
    start = (b & 0x80) == 0;
  }
  return true;
}

// AlgorithmIdentifier ::= SEQUENCE { OID, parameters ANY OPTIONAL }, held
// to DER down to the parameters' innermost element. An identifier no class
// knows reads as unknown; one that is not DER breaks the certificate.
void CheckAlgorithmIdentifier(const DERElement& Algorithm) {
  DERReader r(Algorithm.Content);
  DERElement oid, params;
  Expect(r, 0x06, oid);
  if (!IsValidOID(oid.Content)) RaiseInvalidData();
  // Parameters may be absent, which is why the end is tested first. When present they are checked
  // as a whole encoding, nested elements included, whether or not the algorithm is known.
  if (!r.AtEnd() && (!r.Next(params) || !crl_internal::IsWellFormedDER(params.Encoding))) RaiseInvalidData();
  if (!r.AtEnd()) RaiseInvalidData();
}

// RFC 8410 names each Edwards algorithm by an OID of its own without
// parameters (id-Ed25519 1.3.101.112 to id-Ed448ph 1.3.101.115), where the
// identifier classes know one EdDSA OID carrying the variant as an
// ENUMERATED. Such an element is rewritten into that form; anything else
// comes back empty.
ByteArray EdDSAIdentifierOfRFC8410(ByteSpan Encoding) {
  static const uint8_t prefix[] = {0x30, 0x05, 0x06, 0x03, 0x2B, 0x65};
  // Ed25519, Ed448, Ed25519ph, Ed448ph in the ENUMERATED of the EdDSA OID.
  static const uint8_t variant[] = {1, 3, 2, 4};
  // The size test comes first because the prefix comparison and Encoding[6] both read into the
  // span and need all seven octets.
  if (Encoding.size() != 7 || !std::equal(std::begin(prefix), std::end(prefix), Encoding.begin()) ||
      Encoding[6] < 112 || Encoding[6] > 115)
    return {};
  // The last OID octet picks the variant: 112 is index 0 and gives 1, 113 gives 3, 114 gives 2,
  // 115 gives 4. The outer length grows from 5 to 8 for the three octets of the ENUMERATED, and
  // the OID now ends in 0x64, which is 100.
  return {0x30, 0x08, 0x06, 0x03, 0x2B, 0x65, 0x64, 0x0A, 0x01, variant[Encoding[6] - 112]};
}

// The identifier of an AlgorithmIdentifier element; nil when its OID is not
// known or its parameters do not parse.
std::unique_ptr<TElAlgorithmIdentifier> ReadAlgorithm(ByteSpan Encoding) {
  // Encoding may be pointed at this array on the next line, so the array has to live until
  // CreateFromBuffer has read it.
  ByteArray edwards = EdDSAIdentifierOfRFC8410(Encoding);
  if (!edwards.empty()) Encoding = edwards;
  // Only the identifier classes' own error counts as an unknown algorithm. Any other exception,
  // such as a failed allocation, passes through and ends the load.
  try {
    return TElAlgorithmIdentifier::CreateFromBuffer(Encoding.data(), int32_t(Encoding.size()));
  } catch (const EElAlgorithmIdentifierError&) {
    return nullptr;
  }
}

bool AllDigits(ByteSpan Text) {
  for (uint8_t c : Text)
    if (c < '0' || c > '9') return false;
  return true;
}

// UTCTime "YYMMDDhhmmssZ" or GeneralizedTime "YYYYMMDDhhmmssZ", the only forms DER allows.
TDateTime ReadTime(const DERElement& e) {
  // Any tag other than the two time types gives 0 digits and is refused below. The Z is required
  // as the one octet after the digits, so a UTCTime has exactly 13 octets and fractions or zone
  // offsets do not pass.
  size_t digits = e.Tag == 0x17 ? 12 : e.Tag == 0x18 ? 14 : 0;
  if (!digits || e.Content.size() != digits + 1 || e.Content[digits] != 'Z' ||
      !AllDigits(e.Content.first(digits)))
    RaiseInvalidData();
  std::string text(e.Content.begin(), e.Content.end());
  // Whatever the conversion throws is handed to DefaultExceptionHandler and then replaced by the
  // invalid-data error, so a caller of the parser sees a bad date like any other malformed field.
  try {
    return e.Tag == 0x17 ? UTCTimeToDateTime(text) : GeneralizedTimeToDateTime(text);
  } catch (...) {
    DefaultExceptionHandler();
    RaiseInvalidData();
  }
}

// Copies an attribute's text into the matching TName member. A repeated attribute overwrites the
// earlier one, so of two organization units the last is kept here while the RDN list holds both.
// An OID outside the table changes nothing.
void SetNameText(TName& Name, ByteSpan OID, const std::string& Text) {
  static const struct {
    const char* OID;
    std::string TName::*Member;
  } kMembers[] = {{"2.5.4.6", &TName::Country},           {"2.5.4.8", &TName::StateOrProvince},
                  {"2.5.4.7", &TName::Locality},          {"2.5.4.10", &TName::Organization},
                  {"2.5.4.11", &TName::OrganizationUnit}, {"2.5.4.3", &TName::CommonName},
                  {"1.2.840.113549.1.9.1", &TName::EMailAddress}};
  // Built once, on the first call, and parallel to kMembers: index i in one is index i in the
  // other, which the loop below depends on.
  static const std::vector<ByteArray> oids = [] {
    std::vector<ByteArray> v;
    for (const auto& m : kMembers) v.push_back(StrToOID(m.OID));
    return v;
  }();
  for (size_t i = 0; i < oids.size(); ++i)
    if (std::equal(OID.begin(), OID.end(), oids[i].begin(), oids[i].end())) {
      Name.*kMembers[i].Member = Text;
      return;
    }
}

// Name ::= SEQUENCE OF SET OF AttributeTypeAndValue. A constructed value is
// kept as its whole encoding with tag 0, a primitive one as its content under
// its own tag; every attribute of one SET shares its group number.
void ReadName(ByteSpan Content, TElRelativeDistinguishedName& Name, TName& Texts) {
  Name.Clear();
  Texts = TName();
  DERReader sets(Content);
  // Groups preserve the SET boundaries in the flat attribute list. A name with one SET of two
  // attributes followed by a SET of one gets the groups 0, 0, 1.
  int32_t group = 0;
  while (!sets.AtEnd()) {
    DERElement set;
    Expect(sets, 0x31, set);
    // An empty SET is refused, but a Name with no SETs at all passes and leaves both outputs
    // empty.
    if (set.Content.empty()) RaiseInvalidData();
    DERReader atvs(set.Content);
    while (!atvs.AtEnd()) {
      DERElement atv, oid, value;
      Expect(atvs, 0x30, atv);
      DERReader parts(atv.Content);
      Expect(parts, 0x06, oid);
      if (!IsValidOID(oid.Content) || !parts.Next(value) || !parts.AtEnd()) RaiseInvalidData();
      // Attribute values are universal types (strings, mostly); a context
      // or application tag is no value a reader could interpret.
      if (value.Tag & 0xC0) RaiseInvalidData();
      // Bit 0x20 of a DER tag octet marks a constructed element. Such a value needs its own header
      // to be read again later, hence the whole encoding.
      bool constructed = (value.Tag & 0x20) != 0;
      int32_t index = Name.Add(oid.Content, constructed ? value.Encoding : value.Content,
                               constructed ? 0 : value.Tag);
      Name.SetGroup(index, group);
      // The text is read back from the entry just added, so Add has to run first and its index
      // must still be valid.
      SetNameText(Texts, oid.Content, GetRDNValueAsString(Name, index));
    }
    ++group;
  }
}

// An issuer or subject unique identifier: the BIT STRING content, without its
// first octet when that octet is 0.
ByteArray ReadUniqueID(const DERElement& e) {
  // Has to come before c[0] is read, since it refuses empty content. Content 00 F0 is returned as
  // F0, while 04 F0 keeps its first octet and so its count of unused bits.
  CheckBitString(e.Content);
  ByteSpan c = e.Content;
  if (c[0] == 0) c = c.subspan(1);
  return ByteArray(c.begin(), c.end());
}

}  // namespace

std::unique_ptr<TElAlgorithmIdentifier> ReadX509AlgorithmIdentifier(ByteSpan Encoding) { return ReadAlgorithm(Encoding); }

// This call can return: codes without a message here, 0 among them, fall to the default branch.
// Code after it must be ready to run.
void RaiseX509Error(int32_t Code) {
  const char* message = nullptr;
  switch (Code) {
    case SB_X509_ERROR_INVALID_PVK_FILE: message = "Invalid file format (possibly not a PVK?)"; break;
    case SB_X509_ERROR_INVALID_PASSWORD: message = "Incorrect password"; break;
    case SB_X509_ERROR_NO_PRIVATE_KEY: message = "Private key not found"; break;
    case SB_X509_ERROR_UNSUPPORTED_ALGORITHM: message = "Unknown algorithm"; break;
    case SB_X509_ERROR_INVALID_PRIVATE_KEY: message = "No private key found"; break;
    case SB_X509_ERROR_INTERNAL_ERROR:
      message = "Internal Error. Please contact RozozuRazivuze support for details.";
      break;
    case SB_X509_ERROR_BUFFER_TOO_SMALL: message = "Not enough buffer space"; break;
    case SB_X509_ERROR_PRIVATE_KEY_NOT_EXTRACTABLE: message = "Private key not extractable"; break;
    default: return;
  }
  throw EElX509Error(Code, message);
}

// --- public key info and TBS part --------------------------------------------

TElSubjectPublicKeyInfo::TElSubjectPublicKeyInfo() = default;
TElSubjectPublicKeyInfo::~TElSubjectPublicKeyInfo() = default;

// 0x7FFF also stands for a key whose algorithm was read but not recognised, because ReadAlgorithm
// gives nullptr then.
int32_t TElSubjectPublicKeyInfo::GetAlgorithm() const {
  return FAlgorithmIdentifier ? FAlgorithmIdentifier->GetAlgorithm() : 0x7FFF;
}

// Drops the identifier only. The key bits and the encoded element stay until ClearParsed empties
// them or the next parse overwrites them.
void TElSubjectPublicKeyInfo::Clear() { FAlgorithmIdentifier.reset(); }

TElTBSCertificate::TElTBSCertificate() = default;
TElTBSCertificate::~TElTBSCertificate() = default;

// The validity dates are not touched here; ClearParsed zeroes them itself. Version goes back to 3,
// and the parser sets it to 1 before looking for a version field.
void TElTBSCertificate::Clear() {
  Version = 3;
  SerialNumber.clear();
  SignatureAlgorithm.reset();
  SubjectPublicKeyInfo.Clear();
  IssuerUniqueID.clear();
  SubjectUniqueID.clear();
}

// --- lifecycle ------------------------------------------------------------------

TElX509Certificate::TElX509Certificate() { FCertificateBuffer.reserve(4096); }

TElX509Certificate::~TElX509Certificate() { ReleaseContext(); }

// Gives back the one reference this object holds. Zeroing the handle lets Reset, Clone and the
// destructor each call this without freeing the same reference twice.
void TElX509Certificate::ReleaseContext() {
  if (FCertContext) CertFreeCertificateContext(FCertContext);
  FCertContext = 0;
}

// ClearParsed starts with this call and then clears the remaining parse results. Since it is
// virtual, an override in a derived class also runs at every load, and a second time when the
// parse fails.
void TElX509Certificate::Reset() {
  FIssuerName = TName();
  FSubjectName = TName();
  FCertificateBuffer.clear();
  FIssuerRDN.Clear();
  FSubjectRDN.Clear();
  ReleaseContext();
  FKeyMaterial.reset();
  FSignatureValue.clear();
  FSignatureUnusedBits = 0;
  FPKCS11Label.clear();
  FPKCS11Handle = 0;
}

// Everything a parse fills, so that a rejected certificate leaves nothing
// half-read behind.
void TElX509Certificate::ClearParsed() {
  Reset();
  FExtensions.Clear();
  FTBSCertificate.Clear();
  FTBSCertificate.ValidFrom = FTBSCertificate.ValidTo = 0;
  FTBSCertificate.SubjectPublicKeyInfo.FPublicKey.clear();
  FTBSCertificate.SubjectPublicKeyInfo.FEncoded.clear();
  FSignatureAlgorithm.reset();
  FSerialZeroPrefixed = false;
  FIssuerNameEncoded.clear();
  FTBSAlgorithmEncoding.clear();
  FPublicKeyBytes.clear();
  FTBSOffset = FTBSSize = 0;
}

// --- loading ----------------------------------------------------------------------

ByteSpan DecodeBase64Input(ByteSpan Input, ByteArray& Decoded) {
  // The UTF-16 form is tried before the 8-bit one.
  if (!Input.empty() && IsBase64Unicode(Input.data(), int32_t(Input.size()))) {
    std::string text;
    // Base64 characters are ASCII, so the low octet of each little-endian pair carries the whole
    // character: 4D 00 49 00 becomes "MI".
    for (size_t i = 0; i + 1 < Input.size(); i += 2) text.push_back(char(Input[i]));
    Decoded = Base64DecodeTolerant(text);
    // The returned span points into Decoded, so the caller must keep that array alive and
    // unchanged while using the result. On the last path below it points at the caller's own input
    // instead.
    return Decoded;
  }
  if (!Input.empty() && IsBase64(Input.data(), int32_t(Input.size()))) {
    Decoded = Base64DecodeTolerant(std::string_view(reinterpret_cast<const char*>(Input.data()), Input.size()));
    return Decoded;
  }
  return Input;
}

void TElX509Certificate::LoadFromBuffer(const void* Buffer, int32_t Size) {
  ByteArray decoded;
  // A null Buffer or a Size of 0 or less becomes an empty span. Decoding comes before the length
  // check, so the limit applies to the DER: 40000 Base64 characters decode to about 30000 bytes
  // and are let through.
  ByteSpan input = DecodeBase64Input(
      ByteSpan(static_cast<const uint8_t*>(Buffer), Buffer && Size > 0 ? size_t(Size) : 0), decoded);
  // Runs before the length check, so input that is too long also leaves the object empty and not
  // with its former certificate.
  ClearParsed();
  if (input.size() > size_t(kMaxCertificateSize))
    throw EElX509Error(SB_X509_ERROR_CERTIFICATE_TOO_LONG, "Certificate is too long");
  try {
    FCertificateBuffer.assign(input.begin(), input.end());
    // Parses the object's own copy, not the caller's memory, so the recorded TBS offset is a
    // position in FCertificateBuffer.
    ParseCertificate(FCertificateBuffer);
  } catch (...) {
    ClearParsed();
    throw;
  }
}

void TElX509Certificate::LoadFromStream(TElStream& Stream, int32_t Count) {
  int64_t left = Stream.GetSize() - Stream.GetPosition();
  // With 500 bytes left, a Count of 200 reads 200, while 0 or 900 reads all 500. A position beyond
  // the end counts as nothing left.
  if (Count <= 0 || Count > left) Count = int32_t(std::min<int64_t>(std::max<int64_t>(left, 0), INT32_MAX));
  ByteArray bytes(static_cast<size_t>(Count));
  if (Count) Stream.ReadBuffer(bytes.data(), Count);
  LoadFromBuffer(bytes.data(), Count);
}

void TElX509Certificate::LoadFromContext(TSBCertContextHandle Context) {
  ByteArray der;
  if (!CertGetEncodedCertificate(Context, der))
    throw EElCertificateError(SB_X509_ERROR_FAILED_TO_CLONE_CONTEXT, "Failed to clone certificate context");
  // The load must precede the binding, because clearing the old contents also releases any context
  // held so far.
  LoadFromBuffer(der);
  TSBCertContextHandle copy = CertDuplicateCertificateContext(Context);
  if (!copy)
    throw EElCertificateError(SB_X509_ERROR_FAILED_TO_CLONE_CONTEXT, "Failed to clone certificate context");
  // Hands the duplicated reference to the object. The comparison after it tells whether the object
  // took it; if not, the reference is still owned here and has to be freed.
  SetCertificateContext(copy);
  // Without key material the reference has nowhere to live.
  if (GetCertificateContext() != copy) CertFreeCertificateContext(copy);
}

void TElX509Certificate::ParseCertificate(ByteSpan Data) {
  DERElement cert, tbs, alg, sig;
  if (!keyfile::DERReadSingle(Data, 0x30, cert)) RaiseInvalidData();
  DERReader r(cert.Content);
  Expect(r, 0x30, tbs);
  Expect(r, 0x30, alg);
  Expect(r, 0x03, sig);
  if (!r.AtEnd()) RaiseInvalidData();
  // Must run before the algorithm comparison below, as it fills FTBSAlgorithmEncoding.
  ReadTBSCertificate(tbs.Content, tbs.Encoding.data() - Data.data());
  // The reader's spans point into Data, so subtracting pointers gives the position. With a
  // four-octet outer header (30 82 and two length octets) the TBS part starts at 4. The size
  // counts its tag and length too, because the signature covers them.
  FTBSOffset = int32_t(tbs.Encoding.data() - Data.data());
  FTBSSize = int32_t(tbs.Encoding.size());
  CheckAlgorithmIdentifier(alg);
  FSignatureAlgorithm = ReadAlgorithm(alg.Encoding);
  // The signed copy of the algorithm must be the one the signature claims,
  // or a verifier could be steered to a weaker algorithm.
  ByteArray inner = FTBSAlgorithmEncoding;
  // Compares raw encodings, not parsed identifiers, so the rule also holds for algorithms that are
  // not recognised. Parameters count as well: a NULL in one copy and nothing in the other is
  // refused.
  if (!std::equal(inner.begin(), inner.end(), alg.Encoding.begin(), alg.Encoding.end())) RaiseInvalidData();
  CheckBitString(sig.Content);
  // The first octet is the count of unused bits and the rest is the signature, so content of 257
  // octets yields a signature of 256.
  FSignatureUnusedBits = sig.Content[0];
  FSignatureValue.assign(sig.Content.begin() + 1, sig.Content.end());
  // Comes last, once the key's algorithm and bytes have been stored. An exception from here still
  // makes LoadFromBuffer clear everything.
  BuildKeyMaterial();
}

void TElX509Certificate::ReadTBSCertificate(ByteSpan Tbs, int64_t) {
  TElTBSCertificate& t = FTBSCertificate;
  t.Clear();
  DERReader r(Tbs);
  DERElement e;
  uint8_t tag = 0;
  // The version field is optional and its absence means version 1, so this replaces the 3 that
  // Clear has just set.
  t.Version = 1;
  if (r.PeekTag(tag) && tag == 0xA0) {
    DERElement v;
    r.Next(e);
    int32_t value = 0;
    if (!keyfile::DERReadSingle(e.Content, 0x02, v) || !keyfile::DERReadSmallInteger(v.Content, value) ||
        value > 2)
      RaiseInvalidData();
    // The encoded number is one less than the version: 2 means version 3, the highest accepted.
    t.Version = value + 1;
  }
  Expect(r, 0x02, e);
  if (!keyfile::DERIsMinimalInteger(e.Content)) RaiseInvalidData();
  t.SerialNumber.assign(e.Content.begin(), e.Content.end());
  FSerialZeroPrefixed = false;
  // A first octet of 0x80 or more would make the INTEGER negative. Content 8F 01 is stored as 00
  // 8F 01 with the flag set; content 00 8F 01 is stored unchanged with the flag clear. The flag is
  // what lets the serial helpers tell these two apart.
  if (t.SerialNumber[0] >= 0x80 && X509AddSerialLeadingZero) {
    t.SerialNumber.insert(t.SerialNumber.begin(), 0x00);
    FSerialZeroPrefixed = true;
  }
  Expect(r, 0x30, e);
  CheckAlgorithmIdentifier(e);
  FTBSAlgorithmEncoding.assign(e.Encoding.begin(), e.Encoding.end());
  t.SignatureAlgorithm = ReadAlgorithm(e.Encoding);
  Expect(r, 0x30, e);
  ReadName(e.Content, FIssuerRDN, FIssuerName);
  // Keeps the whole element with its header, exactly as the certificate has it.
  FIssuerNameEncoded.assign(e.Encoding.begin(), e.Encoding.end());
  Expect(r, 0x30, e);
  {
    DERReader v(e.Content);
    DERElement from, to;
    // Exactly two times must be present; each may be in either of the two forms, independently of
    // the other.
    if (!v.Next(from) || !v.Next(to) || !v.AtEnd()) RaiseInvalidData();
    t.ValidFrom = ReadTime(from);
    t.ValidTo = ReadTime(to);
  }
  Expect(r, 0x30, e);
  ReadName(e.Content, FSubjectRDN, FSubjectName);
  Expect(r, 0x30, e);
  ReadSubjectPublicKeyInfo(e.Encoding, e.Content);
  if (r.AtEnd()) return;
  // Whatever follows the public key exists only from version 2 on. FIgnoreVersionChecks lifts this
  // rule and the one for extensions, but not the structural checks.
  if (t.Version == 1 && !FIgnoreVersionChecks) RaiseInvalidData();
  // The optional fields are tested in their fixed order, [1] and then [2]. A [1] found after a [2]
  // is taken by neither test and fails at the Expect for the extensions.
  if (r.PeekTag(tag) && tag == 0x81) {
    r.Next(e);
    t.IssuerUniqueID = ReadUniqueID(e);
  }
  if (r.PeekTag(tag) && tag == 0x82) {
    r.Next(e);
    t.SubjectUniqueID = ReadUniqueID(e);
  }
  if (r.AtEnd()) return;
  if (t.Version < 3 && !FIgnoreVersionChecks) RaiseInvalidData();
  DERElement list;
  // By now the extensions are the only thing that may be left, so any other tag is an error and
  // nothing may follow them.
  Expect(r, 0xA3, e);
  if (!r.AtEnd() || !keyfile::DERReadSingle(e.Content, 0x30, list)) RaiseInvalidData();
  TElExtensionReader reader(&FExtensions, FStrictExtensionReading);
  std::set<ByteArray> seen;
  DERReader items(list.Content);
  while (!items.AtEnd()) {
    DERElement ext, oid, flag, value;
    Expect(items, 0x30, ext);
    DERReader parts(ext.Content);
    Expect(parts, 0x06, oid);
    // An absent flag means not critical. An explicit 00 is accepted with the same meaning.
    bool critical = false;
    if (parts.PeekTag(tag) && tag == 0x01) {
      parts.Next(flag);
      // DER writes TRUE as 0xFF; any other octet is not a BOOLEAN we trust.
      if (flag.Content.size() != 1 || (flag.Content[0] != 0x00 && flag.Content[0] != 0xFF)) RaiseInvalidData();
      critical = flag.Content[0] == 0xFF;
    }
    Expect(parts, 0x04, value);
    if (!parts.AtEnd() || !IsValidOID(oid.Content)) RaiseInvalidData();
    // One instance per extension: two differing copies leave a verifier
    // free to pick either.
    if (!seen.emplace(oid.Content.begin(), oid.Content.end()).second) RaiseInvalidData();
    // Reached only after the extension's outer form and uniqueness have been checked. The reader
    // gets the inside of the OCTET STRING, and stores what it finds in FExtensions.
    reader.ReadExtension(oid.Content, critical, value.Content);
  }
}

void TElX509Certificate::ReadSubjectPublicKeyInfo(ByteSpan Encoding, ByteSpan Content) {
  TElSubjectPublicKeyInfo& info = FTBSCertificate.SubjectPublicKeyInfo;
  DERReader r(Content);
  DERElement alg, key;
  Expect(r, 0x30, alg);
  Expect(r, 0x03, key);
  if (!r.AtEnd()) RaiseInvalidData();
  CheckAlgorithmIdentifier(alg);
  info.FAlgorithmIdentifier = ReadAlgorithm(alg.Encoding);
  info.FEncoded.assign(Encoding.begin(), Encoding.end());
  // A key consists of whole octets, so the count of unused bits must be 0. The test also
  // guarantees the octet that subspan(1) removes below.
  if (key.Content.empty() || key.Content[0] != 0) RaiseInvalidData();
  // This copy keeps the leading 00 octet, while FPublicKeyBytes drops it. GetKeyFingerprint hashes
  // this one for keys that are not RSA.
  info.FPublicKey.assign(key.Content.begin(), key.Content.end());
  ByteSpan bytes = key.Content.subspan(1);
  int32_t id = info.GetAlgorithm();
  bool eddsa = dynamic_cast<TElEdDSAAlgorithmIdentifier*>(info.FAlgorithmIdentifier.get()) != nullptr;
  // Keys of the remaining known algorithms are themselves one DER element, such as the SEQUENCE of
  // an RSA key, and must fill the bit string exactly. EC points and EdDSA keys are raw octets, and
  // for the two excluded numbers no shape is enforced.
  if (id != SB_CERT_ALGORITHM_EC && !eddsa && id != 0x7FFF && id != 0xFFFF) {
    DERReader k(bytes);
    DERElement one;
    if (!k.Next(one) || !k.AtEnd()) RaiseInvalidData();
  }
  FPublicKeyBytes.assign(bytes.begin(), bytes.end());
}

// --- read accessors -------------------------------------------------------------

ByteArray TElX509Certificate::GetEncodedSerialNumber() const {
  ByteSpan s = FTBSCertificate.SerialNumber;
  while (!s.empty() && s[0] == 0) s = s.subspan(1);
  ByteArray content;
  if (s.empty() || (s[0] & 0x80)) content.push_back(0);
  content.insert(content.end(), s.begin(), s.end());
  ByteArray out{0x02};
  if (content.size() < 0x80) {
    out.push_back(uint8_t(content.size()));
  } else {
    ByteArray len;
    // Collects the length octets with the most significant first: 300 gives 01 2C, which is
    // written as 82 01 2C.
    for (size_t n = content.size(); n; n >>= 8) len.insert(len.begin(), uint8_t(n));
    out.push_back(uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

int32_t TElX509Certificate::GetSignatureAlgorithm() const {
  return FSignatureAlgorithm ? FSignatureAlgorithm->GetAlgorithm() : 0x7FFF;
}

int32_t TElX509Certificate::GetPublicKeySize() const { return FKeyMaterial ? FKeyMaterial->GetBits() : 0; }

// Size is set to the needed length on success and failure alike, so a call with a null Buffer asks
// for the size. For a key of 270 bytes, a Size of 100 returns false, copies nothing and leaves 270
// in Size.
bool TElX509Certificate::GetPublicKeyBlob(void* Buffer, int32_t& Size) const {
  int32_t needed = int32_t(FPublicKeyBytes.size());
  bool ok = Buffer && Size >= needed;
  if (ok && needed) std::memcpy(Buffer, FPublicKeyBytes.data(), size_t(needed));
  Size = needed;
  return ok;
}

// Covers the whole certificate as loaded, signature included, and not just the signed part.
ByteArray TElX509Certificate::GetHash(int32_t Algorithm) const {
  return TElHashFunction::Hash(Algorithm, FCertificateBuffer.data(), GetCertificateSize());
}

ByteArray TElX509Certificate::GetHashMD5() const { return GetHash(SB_ALGORITHM_DGST_MD5); }

ByteArray TElX509Certificate::GetHashSHA1() const { return GetHash(SB_ALGORITHM_DGST_SHA1); }

// For RSA this hashes the modulus alone without leading zeros, so the result does not depend on
// sign padding. For other algorithms it hashes the bit string content with its leading 00 octet.
ByteArray TElX509Certificate::GetKeyFingerprint() {
  if (GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) {
    ByteArray modulus;
    if (auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(FKeyMaterial.get())) modulus = rsa->GetPublicModulus();
    ByteSpan m = modulus;
    while (!m.empty() && m[0] == 0) m = m.subspan(1);
    return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, m.data(), int32_t(m.size()));
  }
  const ByteArray& key = FTBSCertificate.SubjectPublicKeyInfo.GetPublicKey();
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, key.data(), int32_t(key.size()));
}

// Hashes the whole key info element, so the algorithm and its parameters count too. The value
// therefore differs from GetKeyFingerprint for the same key.
ByteArray TElX509Certificate::GetPublicKeyInfoHashSHA1() const {
  const ByteArray& info = FTBSCertificate.SubjectPublicKeyInfo.GetEncoded();
  return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, info.data(), int32_t(info.size()));
}

ByteArray TElX509Certificate::GetEncodedSubjectKeyIdentifier() {
  return TElExtensionWriter(&FExtensions, true).WriteSubjectKeyIdentifier();
}

bool TElX509Certificate::GetPrivateKeyExists() const { return FKeyMaterial && FKeyMaterial->GetIsSecretKey(); }

bool TElX509Certificate::GetPrivateKeyExtractable() const { return FKeyMaterial && FKeyMaterial->GetExportable(); }

// Asks for a private key first, so a certificate with only its public key answers false. The order
// also keeps the second call from using a null FKeyMaterial.
bool TElX509Certificate::GetKeyValid() const { return GetPrivateKeyExists() && FKeyMaterial->GetValid(); }

bool TElX509Certificate::GetCanEncrypt() const {
  int32_t a = GetPublicKeyAlgorithm();
  return a == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || a == SB_CERT_ALGORITHM_ID_RSAOAEP;
}

std::string TElX509Certificate::GetFriendlyName() const {
  // While a context is bound, its property is the name and FFriendlyName is ignored; a context
  // without the property gives an empty string.
  TSBCertContextHandle h = GetCertificateContext();
  if (!h) return FFriendlyName;
  ByteArray value;
  if (!CertGetCertificateContextProperty(h, CERT_FRIENDLY_NAME_PROP_ID, value)) return {};
  // UTF-16 text with its terminating zero character.
  if (value.size() >= 2 && value[value.size() - 1] == 0 && value[value.size() - 2] == 0) value.resize(value.size() - 2);
  return Utf16LEToUtf8(value);
}

void TElX509Certificate::SetFriendlyName(const std::string& Name) {
  TSBCertContextHandle h = GetCertificateContext();
  if (!h) {
    FFriendlyName = Name;
    return;
  }
  // Two zero octets form the terminating UTF-16 character that GetFriendlyName strips again, so
  // "A" is stored as 41 00 00 00.
  ByteArray value = Utf8ToUtf16LE(Name);
  value.push_back(0);
  value.push_back(0);
  if (!CertSetCertificateContextProperty(h, CERT_FRIENDLY_NAME_PROP_ID, value))
    throw EElX509Error(SB_X509_ERROR_FAILED_TO_SET_FRIENDLY_NAME, "Failed to set certificate friendly name");
}

// --- comparison and copies -------------------------------------------------------

bool TElX509Certificate::IsIdentical(const TElX509Certificate* Other) const {
  if (!Other) return false;
  // The size and the plain fields come first, so the two hashes are computed only when those
  // agree. Validity dates can be changed through their setters, so two objects with the same DER
  // may still differ here, unlike in SameBinary.
  return GetCertificateSize() == Other->GetCertificateSize() &&
         FTBSCertificate.SerialNumber == Other->FTBSCertificate.SerialNumber &&
         FTBSCertificate.ValidFrom == Other->FTBSCertificate.ValidFrom &&
         FTBSCertificate.ValidTo == Other->FTBSCertificate.ValidTo && GetHashSHA1() == Other->GetHashSHA1() &&
         FIssuerRDN.IsEqual(Other->FIssuerRDN) && FSubjectRDN.IsEqual(Other->FSubjectRDN);
}

bool TElX509Certificate::SameBinary(const TElX509Certificate* Other) const {
  // Two objects without a certificate have equal empty buffers and count as the same.
  return Other && FCertificateBuffer == Other->FCertificateBuffer;
}

// Copies by parsing the DER again in Dest, so dates changed through setters on this object are not
// carried over. With no certificate here, Dest stays as it was. The chain pointer is shared, not
// duplicated.
void TElX509Certificate::Clone(TElX509Certificate* Dest, bool CopyPrivateKey) const {
  if (!Dest || Dest == this || FCertificateBuffer.empty()) return;
  Dest->LoadFromBuffer(FCertificateBuffer);
  Dest->FStorageName = FStorageName;
  Dest->FChain = FChain;
  // Reads through the accessor, so a name kept in the bound context ends up in the copy's own
  // field.
  Dest->FFriendlyName = GetFriendlyName();
  Dest->ReleaseContext();
  // The load has built material from the public key alone; it gives way to a clone of this
  // object's material, which may hold the private key.
  Dest->FKeyMaterial.reset();
  if (FKeyMaterial) {
    std::unique_ptr<TElKeyMaterial> copy = FKeyMaterial->Clone();
    Dest->FKeyMaterial.reset(static_cast<TElPublicKeyMaterial*>(copy.release()));
    // The copy shares the bound context, so it holds a reference of its own.
    if (FCertContext) Dest->FCertContext = CertDuplicateCertificateContext(FCertContext);
    // The clone carries whatever secret the original has, so it is removed here when the caller
    // asked for a copy without the private key.
    if (!CopyPrivateKey) Dest->FKeyMaterial->ClearSecret();
  }
  Dest->FOrigin = CopyPrivateKey ? FOrigin : 0;
}

void TElX509Certificate::CloneWithProvider(TElX509Certificate* Dest, TElCustomCryptoProvider* Provider) const {
  if (!Dest || Dest == this || FCertificateBuffer.empty()) return;
  // Set before the load so that it is in place when the parse builds the key material; clearing
  // the old contents does not touch it. This object's own key material, and with it any private
  // key, is not copied.
  Dest->FCryptoProvider = Provider;
  Dest->LoadFromBuffer(FCertificateBuffer);
  Dest->FStorageName = FStorageName;
  Dest->FFriendlyName = GetFriendlyName();
}

// --- serial helpers ----------------------------------------------------------------

bool SerialNumberCorresponds(const TElX509Certificate& Certificate, ByteSpan Serial) {
  ByteArray stored = Certificate.GetSerialNumber();
  ByteSpan s = stored;
  // Undoes the parser's added 00 before comparing. A certificate whose INTEGER is 8F 01 matches
  // Serial 8F 01 but not 00 8F 01; one encoded as 00 8F 01 matches only that form.
  if (Certificate.GetSerialZeroPrefixed() && X509AddSerialLeadingZero) {
    if (s.empty() || s[0] != 0) return false;
    s = s.subspan(1);
  }
  return std::equal(s.begin(), s.end(), Serial.begin(), Serial.end());
}

bool CertificateIdentifiedBy(const TElX509Certificate& Certificate, const TElPKCS7Issuer& Id) {
  switch (Id.GetIdentifierKind()) {
    case sikIssuerAndSerialNumber:
      return IsSameName(Certificate.GetIssuerRDN(), *Id.GetIssuer()) &&
             SerialNumberCorresponds(Certificate, Id.GetSerialNumber());
    case sikSubjectKeyIdentifier: {
      const TElCertificateExtensions& ext = Certificate.GetExtensions();
      // Included holds one bit per extension kind, so this asks whether the certificate carried
      // the identifier at all before its value is used.
      if (!(ext.Included & (1u << xkSubjectKeyIdentifier))) return false;
      const ByteArray& ski = ext.SubjectKeyIdentifier.KeyIdentifier;
      // An empty identifier is refused, as it would otherwise equal an empty one in Id and match
      // without naming anything.
      return !ski.empty() && ski == Id.GetSubjectKeyIdentifier();
    }
  }
  return false;
}

// Returns the serial octets as the certificate encodes them: a stored 00 8F 01 with the flag set
// comes back as 8F 01, while a 00 that was in the DER stays.
ByteArray GetCertificateSerialNumber(const TElX509Certificate& Certificate) {
  ByteArray s = Certificate.GetSerialNumber();
  if (Certificate.GetSerialZeroPrefixed() && X509AddSerialLeadingZero && !s.empty()) s.erase(s.begin());
  return s;
}

}  // namespace ovik
