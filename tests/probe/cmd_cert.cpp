// Probe commands of the certificate class:
//   cert FILE                  serial, issuer, subject, validity, SHA-1
//                              fingerprint, key algorithm and size, one per
//                              line in the forms `openssl x509` prints
//   cert verify LEAF ISSUER    valid / invalid: LEAF's signature under
//                              ISSUER's key
// Certificates are DER, PEM or Base64.
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCertUsage = "cert FILE | cert verify LEAF ISSUER";

bool LoadCertificate(const std::string& Path, TElX509Certificate& Cert) {
  ByteArray data = probe::ReadFileArg(Path);
  std::string text = StringOf(data);
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin != std::string::npos) {
    SecureBytes der;
    std::string header;
    size_t end = text.find("-----END CERTIFICATE-----", begin);
    if (end == std::string::npos) return false;
    ByteSpan block(data.data() + begin, end + 25 - begin);
    if (PEMDecodeBytes(block, "", der, header) != 0) return false;
    data.assign(der.begin(), der.end());
  }
  try {
    Cert.LoadFromBuffer(data);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", Path.c_str(), e.what());
    return false;
  }
}

// OpenSSL's short names of name attributes.
std::string AttributeName(ByteSpan OID) {
  static const std::map<std::string, std::string> names = {
      {"2.5.4.3", "CN"}, {"2.5.4.4", "SN"}, {"2.5.4.5", "serialNumber"}, {"2.5.4.6", "C"},
      {"2.5.4.7", "L"}, {"2.5.4.8", "ST"}, {"2.5.4.9", "street"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"}, {"2.5.4.13", "description"}, {"2.5.4.15", "businessCategory"},
      {"2.5.4.17", "postalCode"}, {"2.5.4.41", "name"}, {"2.5.4.42", "GN"}, {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"}, {"2.5.4.46", "dnQualifier"}, {"2.5.4.65", "pseudonym"},
      {"2.5.4.97", "organizationIdentifier"}, {"1.2.840.113549.1.9.1", "emailAddress"},
      {"1.2.840.113549.1.9.2", "unstructuredName"}, {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"}, {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
      {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"}, {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"}};
  std::string dotted = OIDToStr(OID);
  auto it = names.find(dotted);
  return it == names.end() ? dotted : it->second;
}

// The value as code points: UTF8String decoded, BMPString and UniversalString
// big-endian, every other string type one octet per character.
std::u32string CodePoints(ByteSpan Value, uint8_t Tag) {
  std::u32string out;
  if (Tag == 0x0C) {
    for (size_t i = 0; i < Value.size();) {
      uint8_t c = Value[i];
      int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      char32_t cp = n == 0 ? c : c & (0x3F >> n);
      for (int k = 1; k <= n && i + k < Value.size(); ++k) cp = (cp << 6) | (Value[i + k] & 0x3F);
      out.push_back(cp);
      i += size_t(n) + 1;
    }
  } else if (Tag == 0x1E) {
    for (size_t i = 0; i + 1 < Value.size(); i += 2) out.push_back(char32_t(Value[i] << 8 | Value[i + 1]));
  } else if (Tag == 0x1C) {
    for (size_t i = 0; i + 3 < Value.size(); i += 4)
      out.push_back(char32_t(Value[i]) << 24 | Value[i + 1] << 16 | Value[i + 2] << 8 | Value[i + 3]);
  } else {
    for (uint8_t c : Value) out.push_back(c);
  }
  return out;
}

// A value in OpenSSL's RFC 2253 form with quotes (its "oneline" name option):
// octets above 0x7F and control octets as \XX of the UTF-8, a value that
// holds a special character in double quotes.
std::string AttributeValue(const TElRelativeDistinguishedName& Name, int32_t Index) {
  uint8_t tag = Name.GetTag(Index);
  ByteArray value = Name.GetValue(Index);
  static const uint8_t strings[] = {0x0C, 0x12, 0x13, 0x14, 0x16, 0x1A, 0x1C, 0x1E};
  if (tag == 0 || std::find(std::begin(strings), std::end(strings), tag) == std::end(strings)) {
    ByteArray der = tag ? ByteArray{tag} : ByteArray();
    if (tag) {
      ByteArray len = value.size() < 0x80 ? ByteArray{uint8_t(value.size())} : ByteArray{0x81, uint8_t(value.size())};
      der.insert(der.end(), len.begin(), len.end());
    }
    der.insert(der.end(), value.begin(), value.end());
    return "#" + BinaryToHex(der);
  }
  std::u32string cps = CodePoints(value, tag);
  std::string out;
  bool quote = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    std::string utf8 = Utf32ToUtf8(std::u32string(1, cps[i]));
    for (unsigned char c : utf8) {
      if (c > 0x7F || c < 0x20 || c == 0x7F) {
        out += Format("\\%02X", c);
      } else if (std::string_view(",+\"\\<>;").find(char(c)) != std::string_view::npos ||
                 (i == 0 && (c == ' ' || c == '#')) || (i + 1 == cps.size() && c == ' ')) {
        quote = true;
        out.push_back(char(c));
      } else {
        out.push_back(char(c));
      }
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

std::string NameLine(const TElRelativeDistinguishedName& Name) {
  std::string out;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i) out += Name.GetGroup(i) == Name.GetGroup(i - 1) ? " + " : ", ";
    out += AttributeName(Name.GetOID(i)) + " = " + AttributeValue(Name, i);
  }
  return out;
}

std::string DateLine(TDateTime Value) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::time_t(DateTimeToUnix(Value));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return Format("%s %2d %02d:%02d:%02d %d GMT", months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
}

// The serial as OpenSSL prints an INTEGER: the magnitude's octets in hex, a
// minus sign for a negative one.
std::string SerialLine(const TElX509Certificate& Cert) {
  ByteArray s = GetCertificateSerialNumber(Cert);
  bool negative = !s.empty() && (s[0] & 0x80);
  if (negative) {
    for (auto& b : s) b = uint8_t(~b);
    for (size_t i = s.size(); i-- > 0;)
      if (++s[i] != 0) break;
  }
  size_t start = 0;
  while (start + 1 < s.size() && s[start] == 0) ++start;
  return (negative ? "-" : "") + BinaryToHex(ByteSpan(s).subspan(start));
}

std::string KeyAlgorithmName(const TElX509Certificate& Cert) {
  switch (Cert.GetPublicKeyAlgorithm()) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION: return "rsaEncryption";
    case SB_CERT_ALGORITHM_ID_RSAPSS: return "rsassaPss";
    case SB_CERT_ALGORITHM_ID_DSA: return "dsaEncryption";
    case SB_CERT_ALGORITHM_EC: return "id-ecPublicKey";
    case SB_CERT_ALGORITHM_ID_ED25519: return "ED25519";
    case SB_CERT_ALGORITHM_ID_ED448: return "ED448";
    default: return "unknown";
  }
}

int ShowCertificate(const std::string& Path) {
  TElX509Certificate cert;
  if (!LoadCertificate(Path, cert)) return 1;
  std::string fingerprint;
  for (uint8_t b : cert.GetHashSHA1()) fingerprint += (fingerprint.empty() ? "" : ":") + Format("%02X", b);
  probe::PrintLine("serial=" + SerialLine(cert));
  probe::PrintLine("issuer=" + NameLine(cert.GetIssuerRDN()));
  probe::PrintLine("subject=" + NameLine(cert.GetSubjectRDN()));
  probe::PrintLine("notBefore=" + DateLine(cert.GetValidFrom()));
  probe::PrintLine("notAfter=" + DateLine(cert.GetValidTo()));
  probe::PrintLine("sha1 Fingerprint=" + fingerprint);
  probe::PrintLine("Public Key Algorithm: " + KeyAlgorithmName(cert));
  probe::PrintLine("Public-Key: (" + IntToStr(cert.GetPublicKeySize()) + " bit)");
  return 0;
}

int VerifyCertificate(const std::string& Leaf, const std::string& Issuer) {
  TElX509Certificate leaf, issuer;
  if (!LoadCertificate(Leaf, leaf) || !LoadCertificate(Issuer, issuer)) {
    probe::PrintLine("invalid");
    return 1;
  }
  bool ok = leaf.ValidateWithCA(&issuer);
  probe::PrintLine(ok ? "valid" : "invalid");
  return ok ? 0 : 1;
}

int CertCommand(const Args& a) {
  if (a.size() == 1 && a[0] != "verify") return ShowCertificate(a[0]);
  if (a.size() == 3 && a[0] == "verify") return VerifyCertificate(a[1], a[2]);
  return probe::Usage(kCertUsage);
}

const probe::ProbeCommand kCert("cert", kCertUsage, CertCommand);

}  // namespace
