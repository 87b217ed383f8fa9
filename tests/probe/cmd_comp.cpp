// Probe commands of the component-layer records:
//   comp cert FILE                  every certificate property as Name=value
//                                   (bytes in upper-case hex)
//   comp crl FILE [--bytes OUT]     the CRL record's properties
//   comp ocsp FILE [--bytes OUT]    the OCSP response record's properties
// Certificates are DER or PEM; CRLs DER or PEM; OCSP responses DER
// (OCSPResponse or BasicOCSPResponse). --bytes writes the record's Bytes.
#include <cstdio>
#include <string>

#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "crypto/keyfile/pem.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCompUsage = "comp cert FILE | comp crl FILE [--bytes OUT] | comp ocsp FILE [--bytes OUT]";

void Put(const char* name, const std::string& value) { probe::PrintLine(std::string(name) + "=" + value); }
void PutBytes(const char* name, const ByteArray& value) { Put(name, BinaryToHex(value)); }
void PutBool(const char* name, bool value) { Put(name, value ? "true" : "false"); }

bool WriteBytes(const std::string& path, const ByteArray& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int CompCert(const std::string& path) {
  ByteArray data = probe::ReadFileArg(path);
  if (StringOf(data).find("-----BEGIN") != std::string::npos) {
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(data, "", der, header) != 0) {
      std::fprintf(stderr, "%s: not a PEM certificate\n", path.c_str());
      return 2;
    }
    data.assign(der.begin(), der.end());
  }
  TElX509Certificate cert;
  cert.LoadFromBuffer(data);
  CCertificate r;
  r.AssignCert(&cert);
  PutBytes("Bytes", r.GetBytes());
  PutBool("CA", r.GetCA());
  PutBytes("CAKeyID", r.GetCAKeyID());
  Put("CRLDistributionPoints", r.GetCRLDistributionPoints());
  PutBytes("Fingerprint", r.GetFingerprint());
  Put("FriendlyName", r.GetFriendlyName());
  Put("Issuer", r.GetIssuer());
  Put("IssuerRDN", r.GetIssuerRDN());
  Put("KeyBits", std::to_string(r.GetKeyBits()));
  PutBytes("KeyFingerprint", r.GetKeyFingerprint());
  PutBool("KeyValid", r.GetKeyValid());
  Put("OCSPLocations", r.GetOCSPLocations());
  PutBool("OCSPNoCheck", r.GetOCSPNoCheck());
  Put("Origin", std::to_string(r.GetOrigin()));
  Put("PolicyIDs", r.GetPolicyIDs());
  PutBool("PrivateKeyExists", r.GetPrivateKeyExists());
  PutBool("PrivateKeyExtractable", r.GetPrivateKeyExtractable());
  PutBytes("PublicKeyBytes", r.GetPublicKeyBytes());
  Put("QualifiedStatements", std::to_string(r.GetQualifiedStatements()));
  PutBytes("RSAModulus", r.GetRSAModulus());
  PutBytes("RSAExponent", r.GetRSAExponent());
  PutBool("SelfSigned", r.GetSelfSigned());
  PutBytes("SerialNumber", r.GetSerialNumber());
  Put("Subject", r.GetSubject());
  Put("SubjectAlternativeName", r.GetSubjectAlternativeName());
  PutBytes("SubjectKeyID", r.GetSubjectKeyID());
  Put("SubjectRDN", r.GetSubjectRDN());
  Put("ValidFrom", r.GetValidFrom());
  Put("ValidTo", r.GetValidTo());
  return 0;
}

int CompCommand(const Args& a) {
  if (a.size() < 2) return probe::Usage(kCompUsage);
  const std::string& kind = a[0];
  if (kind == "cert" && a.size() == 2) return CompCert(a[1]);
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
    Put("EntryCount", std::to_string(r.GetEntryCount()));
    PutBytes("CAKeyID", r.GetCAKeyID());
    PutBytes("TBS", r.GetTBS());
    bytes = r.GetBytes();
  } else if (kind == "ocsp") {
    COCSPResponse r(data, 0, int32_t(data.size()));
    Put("EntryCount", std::to_string(r.GetEntryCount()));
    Put("Issuer", r.GetIssuer());
    Put("IssuerRDN", r.GetIssuerRDN());
    Put("ProducedAt", r.GetProducedAt());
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
