/*
 * Builds, reads and checks document identifiers, and uses them to describe certificates. The Make
 * functions hash the data and put a fixed prefix before the digest; ParseDId goes the other way,
 * bringing each text form back to DER and decoding it strictly. CheckDId joins both directions by
 * hashing a stream with the algorithm the identifier names. Functions that take a stream move its
 * position, so callers share that position with them. IsASiCStream stands apart and recognises
 * signature containers by their leading bytes or their directory.
 */
#include "app/did.h"

#include <cstring>
#include <memory>

#include "asn1/oid_tables.h"
#include "components/pki/records/certificate_facade.h"
#include "containers/zip/zip_reader.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/tsp/tsp_info.h"
#include "crypto/front/hash_function.h"
#include "crypto/hash/sha2.h"
#include "pki/x509/certificate.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

const uint8_t kDIdPrefixSHA256[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kDIdPrefixSHA512[19] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

namespace {

constexpr int64_t kDIdBlock = 65536;

// One DER element: tag, content and where the next element starts.
struct TDerItem {
  uint8_t Tag = 0;
  ByteSpan Content;
};

// Definite, minimal lengths only; false for anything else.
bool ReadDerItem(ByteSpan in, size_t& pos, TDerItem& item) {
  // Needs pos <= in.size(), since the subtraction is unsigned. On failure pos and item keep their
  // values; they change only once the whole element is known to fit.
  if (in.size() - pos < 2) return false;
  uint8_t tag = in[pos];
  if ((tag & 0x1F) == 0x1F) return false;
  size_t p = pos + 1;
  uint8_t first = in[p++];
  size_t len = 0;
  if (first < 0x80) {
    len = first;
  } else {
    size_t n = first & 0x7F;
    // No length bytes would mean the indefinite form, and a leading zero byte a longer form than
    // needed. The bytes 82 01 00 give 256, while 81 50 is refused below because 80 fits the short
    // form.
    if (n == 0 || n > 4 || in.size() - p < n || in[p] == 0) return false;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | in[p++];
    if (len < 0x80) return false;
  }
  if (in.size() - p < len) return false;
  item.Tag = tag;
  item.Content = in.subspan(p, len);
  pos = p + len;
  return true;
}

bool ValidOIDContent(ByteSpan oid) {
  if (oid.empty() || (oid.back() & 0x80)) return false;
  bool start = true;
  for (uint8_t b : oid) {
    // A sub-identifier ends at the byte whose top bit is clear; start marks the byte after it,
    // where 0x80 would be mere padding.
    if (start && b == 0x80) return false;  // non-minimal sub-identifier
    start = (b & 0x80) == 0;
  }
  return true;
}

bool IsWeakDigest(int32_t alg) {
  return alg == SB_ALGORITHM_DGST_MD2 || alg == SB_ALGORITHM_DGST_MD4 || alg == SB_ALGORITHM_DGST_MD5 ||
         alg == SB_ALGORITHM_DGST_SHA1;
}

// Decodes a DigestInfo; the shape errors keep their fixed texts.
ByteArray DecodeDigestInfo(ByteSpan der, int32_t& alg) {
  size_t pos = 0;
  TDerItem top;
  // Bytes that are not one complete sequence give an empty result, as does a broken element inside
  // it. Exceptions are kept for well-formed DER with the wrong fields.
  if (!ReadDerItem(der, pos, top) || pos != der.size() || top.Tag != 0x30 || top.Content.empty()) return {};
  TDerItem fields[3];
  size_t count = 0, p = 0;
  while (p < top.Content.size()) {
    TDerItem it;
    if (!ReadDerItem(top.Content, p, it)) return {};
    // Further elements are counted but not stored, so the array cannot overflow and the count
    // check still refuses them.
    if (count < 3) fields[count] = it;
    ++count;
  }
  if (count != 2) throw Exception("Error DId Hash <> 2 field ");
  if (fields[0].Tag != 0x30 || fields[1].Tag != 0x04)
    throw Exception("Error DId Hash SEQUENCE <> seq algo and oct hash");
  ByteSpan algSeq = fields[0].Content;
  size_t q = 0;
  TDerItem oid, params;
  bool ok = ReadDerItem(algSeq, q, oid) && oid.Tag == 0x06 && ValidOIDContent(oid.Content);
  // The parameters may be left out or be an empty NULL. Anything after them leaves q short of the
  // end and is refused.
  if (ok && q < algSeq.size())
    ok = ReadDerItem(algSeq, q, params) && params.Tag == 0x05 && params.Content.empty();
  if (!ok || q != algSeq.size()) throw Exception("Error DId Hash Algorithm Identifier ");
  alg = GetHashAlgorithmByOID(oid.Content);
  if (alg == SB_ALGORITHM_UNKNOWN) throw Exception("Failed to get hash algorithm (unsupported).");
  // The digest's length is not compared with the algorithm here; CheckDId does that against the
  // computed hash.
  return ByteArray(fields[1].Content.begin(), fields[1].Content.end());
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}
bool IsBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '=';
}

// The caller must pair prefix and digest, as the lengths are not checked: SHA-256 gives 19 + 32 =
// 51 bytes, SHA-512 gives 19 + 64 = 83.
ByteArray WithPrefix(const uint8_t (&prefix)[19], const uint8_t* digest, size_t n) {
  ByteArray out(prefix, prefix + 19);
  out.insert(out.end(), digest, digest + n);
  return out;
}

}  // namespace

ByteArray MakeDIdSHA256(ByteSpan Data) {
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  // Update takes 32-bit counts.
  for (size_t off = 0; off < Data.size();) {
    // Pieces of at most 1 GiB keep the count within 32 bits; 2.5 GiB takes three rounds.
    uint32_t n = uint32_t(std::min<size_t>(Data.size() - off, size_t(1) << 30));
    SHA256Update(ctx, Data.data() + off, n);
    off += n;
  }
  TMessageDigest256 d = SHA256Finalize(ctx);
  return WithPrefix(kDIdPrefixSHA256, reinterpret_cast<const uint8_t*>(&d), sizeof(d));
}

ByteArray MakeFileDId(const std::string& FileName, TElStream* Stream) {
  std::unique_ptr<TElFileStream> own;
  if (Stream == nullptr) {
    own = std::make_unique<TElFileStream>(FileName, fmOpenRead);
    Stream = own.get();
  }
  // The stream is read from its start but not rewound afterwards, so a caller that goes on reading
  // must seek first.
  Stream->Seek(0, soBeginning);
  int64_t left = Stream->GetSize();
  TSHA512Context ctx;
  SHA512Initialize(ctx);
  ByteArray buf(static_cast<size_t>(kDIdBlock));
  while (left > 0) {
    int64_t got = Stream->Read(buf.data(), std::min(left, kDIdBlock));
    if (got <= 0) break;
    SHA512Update(ctx, buf.data(), uint32_t(got));
    left -= got;
  }
  TMessageDigest512 d = SHA512Finalize(ctx);
  return WithPrefix(kDIdPrefixSHA512, reinterpret_cast<const uint8_t*>(&d), sizeof(d));
}

std::string FileDIdBase64Url(const std::string& FileName, TElStream* Stream) {
  return Base64UrlEncode(MakeFileDId(FileName, Stream), false);
}

ByteArray HexToBytes(std::string_view Text) {
  auto digit = [](char c) -> uint8_t {
    int v = HexDigitValue(c);
    return v < 0 ? 0 : uint8_t(v);
  };
  ByteArray out;
  size_t i = 0;
  for (;;) {
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\r' || Text[i] == '\n' ||
                               Text[i] == '-' || Text[i] == ':'))
      ++i;
    // Separators are skipped only between bytes, not inside one: "3 0" gives the single byte 0x30,
    // the blank counting as 0 and the last digit being left over.
    if (Text.size() - i < 2) break;
    out.push_back(uint8_t(digit(Text[i]) << 4 | digit(Text[i + 1])));
    i += 2;
  }
  return out;
}

std::string Base64UrlToBase64(std::string_view Text) {
  std::string s(Text);
  // Restores the padding: 111 characters leave 3 over and get one "=". One character over carries
  // only 6 bits, less than a byte, so no encoding has that length.
  switch (s.size() % 4) {
    case 2: s += "=="; break;
    case 3: s += "="; break;
    case 1: throw Exception("Illegal Base64url string");
    default: break;
  }
  for (char& c : s) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  return s;
}

ByteArray ParseDId(ByteSpan DIdText, int32_t& HashAlgorithm) {
  HashAlgorithm = SB_ALGORITHM_UNKNOWN;
  if (DIdText.size() < 19) return {};
  std::string_view text(reinterpret_cast<const char*>(DIdText.data()), DIdText.size());
  ByteArray der;
  // Each form shows the leading DER byte 0x30 in its own way: "3" starts its hexadecimal text, "M"
  // is the Base64 letter for its upper six bits (12), and the character "0" is the byte itself.
  switch (text[0]) {
    case '3': der = HexToBytes(text); break;
    case 'M': {
      bool b64 = true, url = true;
      for (char c : text) {
        b64 = b64 && IsBase64Char(c);
        url = url && IsBase64UrlChar(c);
        // Text mixing "+" or "/" with "-" or "_" fits neither alphabet and names no digest.
        if (!b64 && !url) return {};
      }
      // Unpadded text of the common alphabet is Base64url.
      if (!(b64 && Base64DecodeStrict(text, der))) {
        der.clear();
        // A length that no Base64url text can have raises in the conversion instead of returning
        // empty.
        if (!url || !Base64DecodeStrict(Base64UrlToBase64(text), der)) return {};
      }
      break;
    }
    case '0': der.assign(DIdText.begin(), DIdText.end()); break;
    default: return {};
  }
  if (der.empty()) return {};
  int32_t alg = SB_ALGORITHM_UNKNOWN;
  ByteArray digest = DecodeDigestInfo(der, alg);
  // The algorithm is reported only together with a digest, so callers never get one without the
  // other.
  if (!digest.empty()) HashAlgorithm = alg;
  return digest;
}

bool CheckDId(ByteSpan DIdText, TElStream* Stream) {
  // An empty stream never matches, even if the identifier names the digest of no bytes.
  if (DIdText.size() < 19 || Stream == nullptr || Stream->GetSize() == 0) return false;
  int32_t alg = SB_ALGORITHM_UNKNOWN;
  ByteArray want = ParseDId(DIdText, alg);
  if (IsWeakDigest(alg)) return false;
  TElHashFunction hash(alg);
  Stream->Seek(0, soBeginning);
  hash.UpdateStream(*Stream, Stream->GetSize());
  ByteArray got = hash.Finish();
  // Rewound so that the caller can read the document from its start after the check.
  Stream->Seek(0, soBeginning);
  // Comparing sizes first refuses a shortened digest, even if its bytes agree as far as they go.
  return got.size() == want.size() && ConstantTimeEqual(got, want);
}

std::string CertDIdText(ByteSpan CertDER) {
  ByteArray did = MakeDIdSHA256(CertDER);
  return BinaryToHex(ByteSpan(did.data(), 19), true) + " " + BinaryToHex(ByteSpan(did.data() + 19, 32), true);
}

bool IsASiCStream(TElStream& Stream, bool& IsASiCS) {
  IsASiCS = false;
  static const char kS[] = "application/vnd.etsi.asic-s+zip";
  static const char kE[] = "application/vnd.etsi.asic-e+zip";
  // A ZIP local header has 30 bytes and the name "mimetype" 8, so the content of a stored first
  // entry without extra field starts at 38. The media type's 31 characters end at 69.
  if (Stream.GetSize() > 69) {
    char buf[31];
    Stream.Seek(38, soBeginning);
    int64_t got = Stream.Read(buf, 31);
    Stream.Seek(0, soBeginning);
    if (got == 31 && std::memcmp(buf, kS, 31) == 0) {
      IsASiCS = true;
      return true;
    }
    if (got == 31 && std::memcmp(buf, kE, 31) == 0) return true;
  }
  // Without a leading media type the directory decides: at least one file in the root, and a .p7s
  // or .tst file directly in META-INF.
  Stream.Seek(0, soBeginning);
  TElZipReader zip;
  zip.OpenStream(&Stream);
  TElZipArchiveDirectoryEntry* root = zip.GetDirectory();
  bool hasFile = false, hasSig = false;
  for (int32_t i = 0; i < root->GetEntryCount(); ++i) {
    TElZipArchiveDirectoryEntry* e = root->GetEntries(i);
    if (!e->GetIsDirectory()) {
      hasFile = true;
      continue;
    }
    if (e->GetName() != "META-INF") continue;
    for (int32_t j = 0; j < e->GetEntryCount(); ++j) {
      TElZipArchiveDirectoryEntry* f = e->GetEntries(j);
      if (f->GetIsDirectory()) continue;
      std::string name = UpperCase(f->GetName());
      size_t dot = name.rfind('.');
      std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
      if (ext == ".P7S" || ext == ".TST") hasSig = true;
    }
  }
  bool asic = hasFile && hasSig;
  // With a file and META-INF both present, two root entries mean exactly one document. A third
  // entry leaves IsASiCS false.
  if (asic) IsASiCS = root->GetEntryCount() == 2;
  zip.Close();
  Stream.Seek(0, soBeginning);
  return asic;
}

std::string CertificateSummary(const TsbxCertificate* Cert) {
  if (Cert == nullptr) return "";
  const ByteArray der = Cert->GetBytes();
  TElX509Certificate x;
  x.LoadFromBuffer(der);
  std::string r;
  // Certificate times are UTC.
  const TDateTime now = NowUTC();
  if (now < x.GetValidFrom()) r = "Not Valid ";
  // Put in front of the text so far, so that a warning always comes before the level label.
  if (x.GetValidTo() < now) r = "Expired !!! " + r;

  const TElCertificateExtensions& e = x.GetExtensions();
  // The statements are read only when their bit is set in Included; otherwise the certificate gets
  // the plain "ES " label.
  const bool qc = (e.Included >> xkQualifiedStatements) & 1u;
  const bool compliance = qc && e.QualifiedStatements.Compliance;
  const bool sscd = qc && e.QualifiedStatements.SSCD;
  const std::string type = qc && !e.QualifiedStatements.Types.empty() ? e.QualifiedStatements.Types.front() : "";
  // Only the first listed type counts. A seal type with compliance and SSCD gives "QESeal ", with
  // compliance alone "AdESeal-QC ", and without compliance "ESeal " whatever SSCD says. Other
  // types, or none, take the last branch.
  if (type == "0.4.0.1862.1.6.3")
    r += "Web ";
  else if (type == "0.4.0.1862.1.6.2")
    r += compliance ? (sscd ? "QESeal " : "AdESeal-QC ") : "ESeal ";
  else
    r += compliance ? (sscd ? "ZEV " : "AdES-QC ") : "ES ";
  // The label names only a certificate that may sign time-stamps.
  if (IsTimeStampingCertificate(x)) r += "TimeStamp ";

  r += "S(" + Cert->GetSubject() + ") I(" + Cert->GetIssuer() + ") <" + Cert->GetValidFrom() + ", " +
       Cert->GetValidTo() + "> Alg.(" + Cert->GetSigAlgorithm() + " " + IntToStr(Cert->GetKeyBits()) +
       "Bits) DId: " + CertDIdText(der);
  return r;
}

}  // namespace ovik
