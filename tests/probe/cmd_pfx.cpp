// Probe command of the PFX reader:
//   pfx FILE --pass P   one line per certificate, "subject: <name> key: yes|no",
//                       then "mac: <digest OID> iterations: <n>", or
//                       "mac: none (integrity not checked)" for a file without MacData.
// A load error prints "error: <code> <message>" on stderr and exits with 1.
#include <cstdio>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/certificate.h"
#include "probe.h"

namespace {

using namespace ovik;

const char* const kPfxUsage = "pfx FILE --pass P";

// "CN=Leaf, O=Org" with dotted OIDs for the less common attributes.
std::string SubjectText(const TElRelativeDistinguishedName& Name) {
  std::string out;
  for (int32_t i = 0; i < Name.GetCount(); ++i) {
    if (i) out += ", ";
    const std::string oid = OIDToStr(Name.GetOID(i));
    const char* shortName = oid == "2.5.4.3" ? "CN" : oid == "2.5.4.10" ? "O" : oid == "2.5.4.6" ? "C" : nullptr;
    out += (shortName ? shortName : oid) + "=" + StringOf(Name.GetValue(i));
  }
  return out;
}

int RunPfx(const probe::Args& args) {
  if (args.size() != 3 || args[1] != "--pass") return probe::Usage(kPfxUsage);
  ByteArray data = probe::ReadFileArg(args[0]);
  TElPKCS12Message msg;
  msg.SetPassword(args[2]);
  int32_t r = msg.LoadFromBuffer(data);
  if (r != 0) {
    try {
      RaisePKCS12Error(r);
    } catch (const EElPKCS12Error& e) {
      std::fprintf(stderr, "error: %d %s\n", r, e.what());
    }
    return 1;
  }
  for (int32_t i = 0; i < msg.GetCertificates()->GetCount(); ++i) {
    TElCertificateRef cert = msg.GetCertificates()->GetCertificate(i);
    probe::PrintLine("subject: " + SubjectText(cert->GetSubjectRDN()) +
                     " key: " + (cert->GetPrivateKeyExists() ? "yes" : "no"));
  }
  if (msg.GetIntegrityChecked())
    probe::PrintLine("mac: " + OIDToStr(msg.GetMACAlgorithm()) + " iterations: " + std::to_string(msg.GetIterations()));
  else
    probe::PrintLine("mac: none (integrity not checked)");
  return 0;
}

probe::ProbeCommand pfxCommand("pfx", kPfxUsage, RunPfx);

}  // namespace
