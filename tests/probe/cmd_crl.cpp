// Probe commands of the CRL classes:
//   crl FILE                    issuer (as `openssl crl -issuer` prints it),
//                               thisUpdate, nextUpdate, CRL number,
//                               entry count, then one `SERIAL REASON` line per
//                               entry (serial in hex as `openssl crl -text`
//                               prints it, reason in its words, "-" for none)
//   crl check CRLFILE CERTFILE  "revoked REASON" or "not revoked"
// CRLs and certificates are DER, PEM or Base64.
#include <string>

#include "asn1/time_texts.h"
#include "crypto/keyfile/pem.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "probe.h"
#include "probe_names.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCrlUsage = "crl FILE | crl check CRLFILE CERTFILE";

bool LoadCRL(const std::string& Path, TElCertificateRevocationList& CRL) {
  ByteArray data = probe::ReadFileArg(Path);
  int32_t rc = CRL.LoadFromBuffer(data);
  if (rc != 0 && StringOf(data).find("-----BEGIN") != std::string::npos)
    rc = CRL.LoadFromBufferPEM(data.data(), int32_t(data.size()), "");
  if (rc != 0) std::fprintf(stderr, "%s: CRL load error %d\n", Path.c_str(), rc);
  return rc == 0;
}

bool LoadCertificate(const std::string& Path, TElX509Certificate& Cert) {
  ByteArray data = probe::ReadFileArg(Path);
  if (StringOf(data).find("-----BEGIN") != std::string::npos) {
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(data, "", der, header) != 0) return false;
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

// The words `openssl crl -text` uses for each reason code.
std::string ReasonText(TElRevocationItem& Item) {
  static const char* const names[] = {"Unspecified",         "Key Compromise",         "CA Compromise",
                                      "Affiliation Changed", "Superseded",             "Cessation Of Operation",
                                      "Certificate Hold",    "Unspecified",            "Remove From CRL",
                                      "Privilege Withdrawn", "AA Compromise"};
  TElCRLEntryExtensions& ext = Item.GetExtensions();
  if (!(ext.GetPresent() & crlReasonCode)) return "-";
  return names[ext.GetReasonCode().Reason];
}

// INTEGER octets in hex without the sign octet OpenSSL leaves out.
std::string SerialText(ByteSpan Serial) {
  size_t start = 0;
  while (start + 1 < Serial.size() && Serial[start] == 0) ++start;
  return BinaryToHex(Serial.subspan(start));
}

std::string TimeText(TDateTime Value) { return Value == 0 ? "none" : DateTimeToGeneralizedTime(Value); }

int ShowCRL(const std::string& Path) {
  TElCertificateRevocationList crl;
  if (!LoadCRL(Path, crl)) return 2;
  probe::PrintLine("issuer=" + probe::OpenSSLNameLine(crl.GetIssuer()));
  probe::PrintLine("thisUpdate=" + TimeText(crl.GetThisUpdate()));
  probe::PrintLine("nextUpdate=" + TimeText(crl.GetNextUpdate()));
  const TElCRLExtensions& ext = crl.GetExtensions();
  probe::PrintLine("crlNumber=" +
                   ((ext.GetPresent() & crlCRLNumber) ? SerialText(ext.GetCRLNumber().Number) : std::string("none")));
  probe::PrintLine("entries=" + IntToStr(crl.GetCount()));
  std::string out;
  for (int32_t i = 0; i < crl.GetCount(); ++i) {
    TElRevocationItem* item = crl.GetItem(i);
    out += SerialText(item->GetSerialNumber()) + " " + ReasonText(*item) + "\n";
  }
  probe::WriteStdout(ByteSpan(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  return 0;
}

int CheckCertificate(const std::string& CrlPath, const std::string& CertPath) {
  TElCertificateRevocationList crl;
  TElX509Certificate cert;
  if (!LoadCRL(CrlPath, crl) || !LoadCertificate(CertPath, cert)) return 2;
  std::unique_ptr<TElRevocationItem> item = crl.GetRevocationItem(cert);
  probe::PrintLine(item ? "revoked " + ReasonText(*item) : "not revoked");
  return 0;
}

int CrlCommand(const Args& a) {
  if (a.size() == 1 && a[0] != "check") return ShowCRL(a[0]);
  if (a.size() == 3 && a[0] == "check") return CheckCertificate(a[1], a[2]);
  return probe::Usage(kCrlUsage);
}

ovik::probe::ProbeCommand crlCommand("crl", kCrlUsage, CrlCommand);

}  // namespace
