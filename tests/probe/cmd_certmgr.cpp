// ovik-probe certmgr sample|import|update: the certificate manager
// component's samples, imports and re-signing.
#include <cstdio>
#include <string>

#include "components/pki/certificate_manager.h"
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

const char* const kCertMgrUsage =
    "certmgr sample PURPOSE SUBJECT OUT.p12 PASS | certmgr import FILE [--password P] | "
    "certmgr update CERT.p12 [--ca CA.p12] [--password P] OUT.pem";

int RunCertMgr(const Args& a) {
  if (a.empty()) return Usage(kCertMgrUsage);
  std::string password;
  TsbxCertificateManager m;
  m.OnPasswordNeeded = [&](TObject*, std::string& Password, bool&) {
    std::fprintf(stderr, "password needed\n");
    Password = password;
  };
  if (a[0] == "sample") {
    if (a.size() != 5) return Usage(kCertMgrUsage);
    m.GetSampleCert(a[1], a[2]);
    WriteFileBytes(a[3], m.ExportCert(a[4], 3, true));
    return 0;
  }
  if (a[0] == "import") {
    if (a.size() != 2 && !(a.size() == 4 && a[2] == "--password")) return Usage(kCertMgrUsage);
    if (a.size() == 4) password = a[3];
    m.ImportFromFile(a[1], password);
    if (TsbxCertificate* c = m.GetCertificate())
      PrintLine("certificate\t" + BinaryToHex(c->GetFingerprint()) + "\t" + c->GetSubjectRDN() + "\tkey: " +
                (c->GetPrivateKeyExists() ? "yes" : "no"));
    else if (TsbxCertificateRequest* r = m.GetCertificateRequest())
      PrintLine("request\t" + r->GetSubjectRDN() + "\t" + (r->GetValid() ? "valid" : "invalid"));
    return 0;
  }
  if (a[0] == "update") {
    std::string ca, out;
    std::string cert = a.size() > 1 ? a[1] : std::string();
    for (size_t i = 2; i < a.size(); ++i) {
      if (a[i] == "--ca" && i + 1 < a.size()) ca = a[++i];
      else if (a[i] == "--password" && i + 1 < a.size()) password = a[++i];
      else if (out.empty()) out = a[i];
      else return Usage(kCertMgrUsage);
    }
    if (cert.empty() || out.empty()) return Usage(kCertMgrUsage);
    if (!ca.empty()) {
      TsbxCertificateManager c;
      c.OnPasswordNeeded = m.OnPasswordNeeded;
      c.ImportFromFile(ca, password);
      m.SetCACertificate(c.GetCertificate());
    }
    m.ImportFromFile(cert, password);
    m.Update();
    WriteFileBytes(out, m.ExportCert("", 2, false));
    return 0;
  }
  return Usage(kCertMgrUsage);
}

}  // namespace

static ProbeCommand certMgrCommand("certmgr", kCertMgrUsage, RunCertMgr);

}  // namespace ovik::probe
