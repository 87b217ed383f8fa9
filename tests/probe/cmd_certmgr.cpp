// ovik-probe certmgr sample|import|update: the certificate manager
// component's samples, imports and re-signing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "components/pki/certificate_manager.h"
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

const char* const kCertMgrUsage =
    "certmgr sample PURPOSE SUBJECT OUT.p12 PASS | certmgr import FILE [--password P] | "
    "certmgr update CERT [--ca CA] [--password P] [--external-sign CMD] OUT.pem | "
    "certmgr issue CSR --ca CA [--key KEY] [--password P] [--external-sign CMD] OUT.pem";

// The issuer's key is outside: CMD reads the digest on its standard input
// and writes the signature to its standard output (openssl pkeyutl -sign).
void SignThrough(TsbxCertificateManager& M, const std::string& Cmd) {
  M.GetExternalCrypto()->SetMode(2);
  M.OnExternalSign = [Cmd](TObject*, const std::string&, const std::string& HashAlgorithm, const std::string& Pars,
                           const std::string& Data, std::string& SignedData) {
    std::fprintf(stderr, "external sign %s %s\n", HashAlgorithm.c_str(), Pars.c_str());
    char dir[] = "/tmp/ovik-extsign-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    WriteFileBytes(in, HexToBinary(Data));
    const std::string line = Cmd + " < " + in + " > " + out;
    if (std::system(line.c_str()) == 0) SignedData = BinaryToHex(ReadFileBytes(out));
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
  };
}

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
  if (a[0] == "update" || a[0] == "issue") {
    std::string ca, key, cmd, out;
    std::string in = a.size() > 1 ? a[1] : std::string();
    for (size_t i = 2; i < a.size(); ++i) {
      if (a[i] == "--ca" && i + 1 < a.size()) ca = a[++i];
      else if (a[i] == "--password" && i + 1 < a.size()) password = a[++i];
      else if (a[i] == "--external-sign" && i + 1 < a.size()) cmd = a[++i];
      else if (a[i] == "--key" && i + 1 < a.size() && a[0] == "issue") key = a[++i];
      else if (out.empty()) out = a[i];
      else return Usage(kCertMgrUsage);
    }
    if (in.empty() || out.empty() || (a[0] == "issue" && ca.empty())) return Usage(kCertMgrUsage);
    if (!ca.empty()) {
      TsbxCertificateManager c;
      c.OnPasswordNeeded = m.OnPasswordNeeded;
      c.ImportFromFile(ca, password);
      m.SetCACertificate(c.GetCertificate());
    }
    if (!cmd.empty()) SignThrough(m, cmd);
    if (a[0] == "issue") {
      m.GenerateExternal(ReadFileBytes(in), key.empty() ? ByteArray() : ReadFileBytes(key), password);
    } else {
      m.ImportFromFile(in, password);
      m.Update();
    }
    WriteFileBytes(out, m.ExportCert("", 2, false));
    return 0;
  }
  return Usage(kCertMgrUsage);
}

}  // namespace

static ProbeCommand certMgrCommand("certmgr", kCertMgrUsage, RunCertMgr);

}  // namespace ovik::probe
