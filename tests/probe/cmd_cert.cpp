// Probe commands of the certificate class:
//   cert FILE                  serial, issuer, subject, validity, SHA-1
//                              fingerprint, key algorithm and size (for
//                              Edwards keys "ED25519 Public-Key:"), one per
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
#include "probe_names.h"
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
  probe::PrintLine("issuer=" + probe::OpenSSLNameLine(cert.GetIssuerRDN()));
  probe::PrintLine("subject=" + probe::OpenSSLNameLine(cert.GetSubjectRDN()));
  probe::PrintLine("notBefore=" + DateLine(cert.GetValidFrom()));
  probe::PrintLine("notAfter=" + DateLine(cert.GetValidTo()));
  probe::PrintLine("sha1 Fingerprint=" + fingerprint);
  probe::PrintLine("Public Key Algorithm: " + KeyAlgorithmName(cert));
  // OpenSSL gives Edwards keys no size, only the heading of the key.
  const int32_t alg = cert.GetPublicKeyAlgorithm();
  if (alg == SB_CERT_ALGORITHM_ID_ED25519 || alg == SB_CERT_ALGORITHM_ID_ED448)
    probe::PrintLine(KeyAlgorithmName(cert) + " Public-Key:");
  else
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
