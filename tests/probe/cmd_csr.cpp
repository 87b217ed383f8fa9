// Probe commands of certificate requests and certificate generation:
//   csr make ALG SUBJECT KEYOUT CSROUT   a new request (DER) and its key (PEM)
//   csr verify FILE                      valid / invalid: the self-signature
//   gen selfsigned ALG SUBJECT CERTOUT KEYOUT
//                                        a self-signed CA certificate (PEM)
//   gen tls ALG SUBJECT CERTOUT KEYOUT   a self-signed TLS server certificate
//                                        (RSA) whose SAN is the subject's CN:
//                                        an IP address as iPAddress, a host
//                                        name as dNSName; anything else fails
//   gen sign CSRFILE CACERT CAKEY OUT    a certificate for the request,
//                                        signed by the CA (PEM)
// ALG: rsa (2048 bits), rsa:BITS, ec (P-256), ec:BITS. SUBJECT: "CN=..,O=..,C=..".
#include <cctype>
#include <cstdio>
#include <string>

#include "asn1/oid_tables.h"
#include "asn1/time_texts.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/random/random.h"
#include "names/general_names.h"
#include "pki/x509/cert_request.h"
#include "pki/x509/certificate_ex.h"
#include "probe.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCsrUsage = "csr make ALG SUBJECT KEYOUT CSROUT | csr verify FILE";
const char* const kGenUsage =
    "gen selfsigned|tls ALG SUBJECT CERTOUT KEYOUT | gen sign CSRFILE CACERT CAKEY OUT";

struct KeyChoice {
  bool EC = false;
  int32_t Bits = 0;
};

bool ParseAlgorithm(const std::string& Text, KeyChoice& Out) {
  std::string name = Text.substr(0, Text.find(':'));
  Out.EC = name == "ec";
  if (!Out.EC && name != "rsa") return false;
  Out.Bits = Out.EC ? 256 : 2048;
  if (Text.find(':') != std::string::npos) Out.Bits = std::stoi(Text.substr(Text.find(':') + 1));
  return Out.Bits > 0;
}

void ParseSubject(const std::string& Text, TElRelativeDistinguishedName& Name) {
  TElRDNConverter converter;
  converter.SetSeparator(",");
  converter.SetInsertSeparatorPrefix(false);
  converter.LoadFromString(Name, Text, false);
}

bool WriteOut(const std::string& Path, ByteSpan Data) {
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(Data.data(), 1, Data.size(), f) == Data.size();
  return std::fclose(f) == 0 && ok;
}

ByteArray CertificatePEM(TElX509Certificate& Cert) {
  int32_t size = 0;
  Cert.SaveToBufferPEM(nullptr, size, "");
  ByteArray out(size_t(std::max(size, 0)));
  if (!Cert.SaveToBufferPEM(out.data(), size, "")) return {};
  out.resize(size_t(size));
  return out;
}

ByteArray KeyPEM(TElX509Certificate& Cert) {
  int32_t size = 0;
  Cert.SaveKeyToBufferPEM(nullptr, size, "");
  ByteArray out(size_t(std::max(size, 0)));
  if (size <= 0 || !Cert.SaveKeyToBufferPEM(out.data(), size, "")) return {};
  out.resize(size_t(size));
  return out;
}

int WriteCertificateAndKey(TElX509Certificate& Cert, const std::string& CertOut, const std::string& KeyOut) {
  ByteArray cert = CertificatePEM(Cert), key = KeyPEM(Cert);
  if (cert.empty() || key.empty() || !WriteOut(CertOut, cert) || !WriteOut(KeyOut, key)) {
    std::fprintf(stderr, "cannot write the certificate or key\n");
    return 2;
  }
  return 0;
}

int CsrMake(const Args& a) {
  KeyChoice alg;
  if (a.size() != 5 || !ParseAlgorithm(a[1], alg)) return probe::Usage(kCsrUsage);
  TElCertificateRequest request;
  ParseSubject(a[2], request.GetSubject());
  std::unique_ptr<TElAlgorithmIdentifier> key, sig;
  if (alg.EC) {
    key = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_EC);
    sig = TElAlgorithmIdentifier::CreateByAlgorithm(
        TElX509CertificateEx::SignatureAlgorithmByKeyAndHash(SB_CERT_ALGORITHM_EC, SB_ALGORITHM_DGST_SHA256));
  } else {
    key = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
    sig = TElAlgorithmIdentifier::CreateByAlgorithm(SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION);
  }
  request.Generate(key.get(), alg.Bits, sig.get());
  if (!WriteOut(a[3], request.SaveKeyToBytesPEM("")) || !WriteOut(a[4], request.SaveToBytes())) {
    std::fprintf(stderr, "cannot write the key or request\n");
    return 2;
  }
  return 0;
}

int CsrVerify(const Args& a) {
  if (a.size() != 2) return probe::Usage(kCsrUsage);
  ByteArray data = probe::ReadFileArg(a[1]);
  TElCertificateRequest request;
  std::string text(data.begin(), data.end());
  if (text.find("-----BEGIN") != std::string::npos)
    request.LoadFromBufferPEM(data.data(), int32_t(data.size()));
  else
    request.LoadFromBuffer(data);
  probe::PrintLine(request.ValidateSignature() ? "valid" : "invalid");
  return 0;
}

int RunCsr(const Args& a) {
  if (a.empty()) return probe::Usage(kCsrUsage);
  if (a[0] == "make") return CsrMake(a);
  if (a[0] == "verify") return CsrVerify(a);
  return probe::Usage(kCsrUsage);
}

void SetOneYear(TElX509CertificateEx& Cert) {
  const TDateTime now = UTCNow();
  Cert.SetValidFrom(now);
  Cert.SetValidTo(DateTimeAddYears(now, 1));
  ByteArray serial = RandomGenerate(16);
  serial[0] &= 0x7F;
  Cert.SetSerialNumber(serial);
}

int GenSelfSigned(const Args& a) {
  KeyChoice alg;
  if (a.size() != 5 || !ParseAlgorithm(a[1], alg)) return probe::Usage(kGenUsage);
  TElX509CertificateEx cert;
  ParseSubject(a[2], cert.GetSubjectRDN());
  cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
  SetOneYear(cert);
  TElCertificateExtensions& ext = cert.GetExtensions();
  ext.BasicConstraints.CA = true;
  ext.BasicConstraints.PathLenConstraint = -1;
  ext.KeyUsage.DigitalSignature = ext.KeyUsage.KeyCertSign = ext.KeyUsage.CRLSign = true;
  ext.Included = (1u << xkBasicConstraints) | (1u << xkKeyUsage) | (1u << xkSubjectKeyIdentifier);
  cert.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  if (alg.EC)
    cert.Generate(SB_CERT_ALGORITHM_EC, alg.Bits / 32 + (alg.Bits % 32 ? 1 : 0));
  else
    cert.Generate(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, alg.Bits / 32);
  return WriteCertificateAndKey(cert, a[3], a[4]);
}

// A DNS host name: dot-separated labels of letters, digits and inner
// hyphens, 1 to 63 octets each, 253 at most in all.
bool IsHostName(const std::string& Host) {
  if (Host.empty() || Host.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = Host.find('.', start);
    std::string label = Host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(uint8_t(c)) && c != '-') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

int GenTLS(const Args& a) {
  KeyChoice alg;
  if (a.size() != 5 || !ParseAlgorithm(a[1], alg) || alg.EC) return probe::Usage(kGenUsage);
  TElX509CertificateEx cert;
  ParseSubject(a[2], cert.GetSubjectRDN());
  const std::string host = cert.GetSubjectRDN().GetStringByOID(StrToOID("2.5.4.3"));
  auto san = std::make_unique<TElGeneralNames>();
  TElGeneralName* name = san->GetName(san->Add());
  if (ByteArray ip = StringToIPAddress(host); !ip.empty()) {
    name->NameType = gnIPAddress;
    name->IpAddress = host;
    name->IpAddressBytes = ip;
  } else if (IsHostName(host)) {
    name->NameType = gnDNSName;
    name->DNSName = host;
  } else {
    std::fprintf(stderr, "the subject's CN is neither an IP address nor a host name: '%s'\n", host.c_str());
    return 2;
  }
  cert.GetIssuerRDN().Assign(&cert.GetSubjectRDN());
  SetOneYear(cert);
  TElCertificateExtensions& ext = cert.GetExtensions();
  ext.BasicConstraints.CA = false;
  ext.KeyUsage.DigitalSignature = ext.KeyUsage.KeyEncipherment = true;
  ext.ExtendedKeyUsage.ServerAuth = true;
  ext.SubjectAlternativeName.Content = std::move(san);
  ext.Included = (1u << xkBasicConstraints) | (1u << xkKeyUsage) | (1u << xkExtendedKeyUsage) |
                 (1u << xkSubjectKeyIdentifier) | (1u << xkSubjectAlternativeName);
  cert.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  cert.Generate(SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION, alg.Bits / 32);
  return WriteCertificateAndKey(cert, a[3], a[4]);
}

int GenSign(const Args& a) {
  if (a.size() != 5) return probe::Usage(kGenUsage);
  ByteArray csr = probe::ReadFileArg(a[1]);
  TElCertificateRequest request;
  if (std::string(csr.begin(), csr.end()).find("-----BEGIN") != std::string::npos)
    request.LoadFromBufferPEM(csr.data(), int32_t(csr.size()));
  else
    request.LoadFromBuffer(csr);

  TElX509CertificateEx ca;
  ByteArray caData = probe::ReadFileArg(a[2]);
  std::string caText(caData.begin(), caData.end());
  if (caText.find("-----BEGIN") != std::string::npos) {
    size_t begin = caText.find('\n', caText.find("-----BEGIN CERTIFICATE-----"));
    size_t end = caText.find("-----END CERTIFICATE-----");
    if (begin == std::string::npos || end == std::string::npos) return 2;
    caData = Base64DecodeTolerant(caText.substr(begin, end - begin));
  }
  ca.LoadFromBuffer(caData);
  ByteArray key = probe::ReadFileArg(a[3]);
  if (ca.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), "") != 0) {
    std::fprintf(stderr, "cannot read the CA key\n");
    return 2;
  }
  ca.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  TElX509CertificateEx leaf;
  SetOneYear(leaf);
  TElCertificateExtensions& ext = leaf.GetExtensions();
  ext.BasicConstraints.CA = false;
  ext.KeyUsage.DigitalSignature = ext.KeyUsage.KeyEncipherment = true;
  ext.Included = (1u << xkBasicConstraints) | (1u << xkKeyUsage) | (1u << xkSubjectKeyIdentifier) |
                 (1u << xkAuthorityKeyIdentifier);
  ca.SignRequest(&request, &leaf, true);
  ByteArray pem = CertificatePEM(leaf);
  if (pem.empty() || !WriteOut(a[4], pem)) {
    std::fprintf(stderr, "cannot write the certificate\n");
    return 2;
  }
  return 0;
}

int RunGen(const Args& a) {
  if (a.empty()) return probe::Usage(kGenUsage);
  if (a[0] == "selfsigned") return GenSelfSigned(a);
  if (a[0] == "tls") return GenTLS(a);
  if (a[0] == "sign") return GenSign(a);
  return probe::Usage(kGenUsage);
}

probe::ProbeCommand csrCommand("csr", kCsrUsage, RunCsr);
probe::ProbeCommand genCommand("gen", kGenUsage, RunGen);

}  // namespace
