// Probe commands of the component-layer records:
//   comp cert FILE [--pass P] [--key KEYFILE]
//                                   every certificate property as Name=value
//                                   (bytes in upper-case hex); any format the
//                                   loader detects (DER, PEM, PFX, PKCS#7)
//   comp cert-make KEY OUT --set Name=Value...
//                                   a new record, the properties written in
//                                   order, self-signed with KEY, DER to OUT;
//                                   a write that fails prints Error=Name: text
//                                   and the rest go on (exit 3)
//   comp crl|ocsp|tsinfo FILE [--bytes OUT]
//                                   the record's properties; --bytes writes
//                                   the record's Bytes
//   comp name hash|hmac|pk|sym|certalg|curve|mgf TEXT
//                                   identifier and name read back (mgf:
//                                   TEXT is "NAME HASHNAME")
//   comp uri TEXT                   the URI reader's parts
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/revocation_records.h"
#include "components/pki/records/timestamp_info.h"
#include "components/pki/records/uri_reader.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/keyfile/pem.h"
#include "cert_setters.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCompUsage =
    "comp cert FILE [--pass P] [--key KEYFILE] | comp cert-make KEY OUT --set Name=Value... | "
    "comp crl|ocsp|tsinfo FILE [--bytes OUT] | comp name hash|hmac|pk|sym|certalg|curve|mgf TEXT | comp uri TEXT";

void Put(const char* name, const std::string& value) { probe::PrintLine(std::string(name) + "=" + value); }
void PutBytes(const char* name, const ByteArray& value) { Put(name, BinaryToHex(value)); }
void PutBool(const char* name, bool value) { Put(name, value ? "true" : "false"); }
void PutInt(const char* name, int64_t value) { Put(name, std::to_string(value)); }

bool WriteBytes(const std::string& path, const ByteArray& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

void PrintCertificate(CCertificate& r) {
  PutBytes("Bytes", r.GetBytes());
  PutBool("CA", r.GetCA());
  PutBytes("CAKeyID", r.GetCAKeyID());
  Put("CRLDistributionPoints", r.GetCRLDistributionPoints());
  Put("Curve", r.GetCurve());
  PutBytes("Fingerprint", r.GetFingerprint());
  Put("FriendlyName", r.GetFriendlyName());
  Put("HashAlgorithm", r.GetHashAlgorithm());
  Put("Issuer", r.GetIssuer());
  Put("IssuerRDN", r.GetIssuerRDN());
  Put("KeyAlgorithm", r.GetKeyAlgorithm());
  PutInt("KeyBits", r.GetKeyBits());
  PutBytes("KeyFingerprint", r.GetKeyFingerprint());
  PutInt("KeyUsage", r.GetKeyUsage());
  PutBool("KeyValid", r.GetKeyValid());
  Put("OCSPLocations", r.GetOCSPLocations());
  PutBool("OCSPNoCheck", r.GetOCSPNoCheck());
  PutInt("Origin", r.GetOrigin());
  Put("PolicyIDs", r.GetPolicyIDs());
  PutBytes("PrivateKeyBytes", r.GetPrivateKeyBytes());
  PutBool("PrivateKeyExists", r.GetPrivateKeyExists());
  PutBool("PrivateKeyExtractable", r.GetPrivateKeyExtractable());
  PutBytes("PublicKeyBytes", r.GetPublicKeyBytes());
  PutInt("QualifiedStatements", r.GetQualifiedStatements());
  PutBytes("RSAModulus", r.GetRSAModulus());
  PutBytes("RSAExponent", r.GetRSAExponent());
  PutBool("SelfSigned", r.GetSelfSigned());
  PutBytes("SerialNumber", r.GetSerialNumber());
  Put("SigAlgorithm", r.GetSigAlgorithm());
  Put("Subject", r.GetSubject());
  Put("SubjectAlternativeName", r.GetSubjectAlternativeName());
  PutBytes("SubjectKeyID", r.GetSubjectKeyID());
  Put("SubjectRDN", r.GetSubjectRDN());
  Put("ValidFrom", r.GetValidFrom());
  Put("ValidTo", r.GetValidTo());
}

int CompCert(const Args& a) {
  std::string pass, key;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return probe::Usage(kCompUsage);
    if (a[i] == "--pass") pass = a[i + 1];
    else if (a[i] == "--key") key = a[i + 1];
    else return probe::Usage(kCompUsage);
  }
  CCertificate r(a[1], key, pass);
  PrintCertificate(r);
  return 0;
}

// A private key in DER or PEM, PKCS#8 or the algorithm's own form.
std::unique_ptr<TElPublicKeyMaterial> LoadKeyFile(const std::string& path) {
  ByteArray data = probe::ReadFileArg(path);
  SecureBytes der(data.begin(), data.end());
  std::string header;
  if (StringOf(data).find("-----BEGIN") != std::string::npos && PEMDecodeBytes(data, "", der, header) != 0)
    return nullptr;
  std::unique_ptr<TElPublicKeyMaterial> tries[] = {std::make_unique<TElRSAKeyMaterial>(),
                                                   std::make_unique<TElECKeyMaterial>(),
                                                   std::make_unique<TElEdDSAKeyMaterial>()};
  for (auto& m : tries) {
    try {
      m->LoadSecret(der.data(), int32_t(der.size()));
      if (m->GetIsSecretKey()) return std::move(m);
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

int CompCertMake(const Args& a) {
  if (a.size() < 3) return probe::Usage(kCompUsage);
  CCertificate r;
  int status = 0;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] != "--set" || i + 1 >= a.size()) return probe::Usage(kCompUsage);
    const std::string& item = a[++i];
    size_t eq = item.find('=');
    if (eq == std::string::npos) return probe::Usage(kCompUsage);
    std::string name = item.substr(0, eq);
    try {
      probe::SetCertificateProperty(r, name, item.substr(eq + 1));
    } catch (const std::exception& e) {
      Put("Error", name + ": " + e.what());
      status = 3;
    }
  }
  TElX509CertificateEx& c = *r.GetNativeCertificate();
  std::unique_ptr<TElPublicKeyMaterial> material = LoadKeyFile(a[1]);
  if (!material) {
    std::fprintf(stderr, "%s: not an RSA, EC or Ed25519 private key\n", a[1].c_str());
    return 2;
  }
  c.SetKeyMaterial(material.get());
  int32_t algorithm = SB_CERT_ALGORITHM_SHA256_RSA_ENCRYPTION;
  if (dynamic_cast<TElECKeyMaterial*>(c.GetKeyMaterial())) algorithm = SB_CERT_ALGORITHM_SHA256_ECDSA;
  else if (dynamic_cast<TElEdDSAKeyMaterial*>(c.GetKeyMaterial())) algorithm = SB_CERT_ALGORITHM_ID_ED25519;
  if (c.GetIssuerRDN().GetCount() == 0) c.GetIssuerRDN().Assign(&c.GetSubjectRDN());
  c.SetUseExistingKey(true);
  c.Generate(algorithm, 0);
  if (!WriteBytes(a[2], r.GetBytes())) {
    std::fprintf(stderr, "%s: cannot write\n", a[2].c_str());
    return 2;
  }
  PutBytes("Bytes", r.GetBytes());
  return status;
}

int CompName(const Args& a) {
  if (a.size() != 3) return probe::Usage(kCompUsage);
  const std::string& kind = a[1];
  const std::string& text = a[2];
  int32_t id = 0;
  std::string name;
  if (kind == "hash") name = CPKIUtils::GetHashAlgorithmStr(id = CPKIUtils::GetHashAlgorithm(text));
  else if (kind == "hmac") name = CPKIUtils::GetHMACAlgorithmStr(id = CPKIUtils::GetHMACAlgorithm(text));
  else if (kind == "pk") name = CPKIUtils::GetPublicKeyAlgorithmStr(id = CPKIUtils::GetPublicKeyAlgorithm(text));
  else if (kind == "sym") name = CPKIUtils::GetSymmetricKeyAlgorithmStr(id = CPKIUtils::GetSymmetricKeyAlgorithm(text));
  else if (kind == "certalg")
    name = CPKIUtils::GetCertPublicKeyAlgorithmStr(id = CPKIUtils::GetCertPublicKeyAlgorithm(text));
  else if (kind == "curve") name = CPKIUtils::GetECCurveStr(id = CPKIUtils::GetECCurve(text));
  else if (kind == "mgf") {
    size_t sp = text.find(' ');
    std::string hash = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    id = CPKIUtils::GetMGFAlgorithm(text.substr(0, sp), CPKIUtils::GetHashAlgorithm(hash));
    name = std::to_string(id);
  } else {
    return probe::Usage(kCompUsage);
  }
  Put("Id", std::to_string(id) + " (0x" + BinaryToHex(ByteArray{uint8_t(id >> 8), uint8_t(id)}) + ")");
  Put("Name", name);
  return 0;
}

int CompURI(const Args& a) {
  if (a.size() != 2) return probe::Usage(kCompUsage);
  CURIReader r;
  r.Parse(a[1]);
  Put("Proto", r.GetProto());
  Put("Username", r.GetUsername());
  Put("Password", r.GetPassword());
  Put("Host", r.GetHost());
  PutInt("Port", r.GetPort());
  Put("Path", r.GetPath());
  Put("Pars", r.GetPars());
  Put("Anchor", r.GetAnchor());
  PutInt("ParCount", r.GetParCount());
  for (int32_t i = 0; i < r.GetParCount(); ++i) Put("Par", r.GetParName(i) + "=" + r.GetParValues(i));
  return 0;
}

int CompCommand(const Args& a) {
  if (a.size() < 2) return probe::Usage(kCompUsage);
  const std::string& kind = a[0];
  if (kind == "cert") return CompCert(a);
  if (kind == "cert-make") return CompCertMake(a);
  if (kind == "name") return CompName(a);
  if (kind == "uri") return CompURI(a);
  std::string out;
  if (a.size() == 4 && a[2] == "--bytes") out = a[3];
  else if (a.size() != 2) return probe::Usage(kCompUsage);
  ByteArray data = probe::ReadFileArg(a[1]);
  ByteArray bytes;
  if (kind == "crl") {
    CCRL r(data, 0, int32_t(data.size()));
    Put("Issuer", r.GetIssuer());
    Put("IssuerRDN", r.GetIssuerRDN());
    Put("ThisUpdate", r.GetThisUpdate());
    Put("NextUpdate", r.GetNextUpdate());
    PutInt("EntryCount", r.GetEntryCount());
    PutBytes("CAKeyID", r.GetCAKeyID());
    Put("SigAlgorithm", r.GetSigAlgorithm());
    PutBytes("TBS", r.GetTBS());
    bytes = r.GetBytes();
  } else if (kind == "ocsp") {
    COCSPResponse r(data, 0, int32_t(data.size()));
    PutInt("EntryCount", r.GetEntryCount());
    Put("Issuer", r.GetIssuer());
    Put("IssuerRDN", r.GetIssuerRDN());
    Put("ProducedAt", r.GetProducedAt());
    bytes = r.GetBytes();
  } else if (kind == "tsinfo") {
    TElClientTSPInfo info;
    int32_t res = info.ParseCMSEx(data, false);
    if (res != 0) {
      std::fprintf(stderr, "%s: not a readable time-stamp token (%d)\n", a[1].c_str(), res);
      return 2;
    }
    CTimestampInfo r;
    r.AssignTSPInfo(&info);
    PutInt("Accuracy", r.GetAccuracy());
    Put("HashAlgorithm", r.GetHashAlgorithm());
    PutBytes("SerialNumber", r.GetSerialNumber());
    Put("Time", r.GetTime());
    Put("TSAName", r.GetTSAName());
    Put("SignerIssuerRDN", r.GetSignerIssuerRDN());
    PutBytes("SignerSerialNumber", r.GetSignerSerialNumber());
    PutBytes("SignerSubjectKeyIdentifier", r.GetSignerSubjectKeyIdentifier());
    bytes = r.GetBytes();
  } else {
    return probe::Usage(kCompUsage);
  }
  PutBytes("Bytes", bytes);
  if (!out.empty() && !WriteBytes(out, bytes)) {
    std::fprintf(stderr, "%s: cannot write\n", out.c_str());
    return 2;
  }
  return 0;
}

ovik::probe::ProbeCommand compCommand("comp", kCompUsage, CompCommand);

}  // namespace
