// Probe command of the certificate storage:
//   chain ROOT INT... LEAF   stores the certificates given and prints, one per
//                            line, the subjects of LEAF's chain as the
//                            storage builds it (LEAF first, as
//                            `openssl verify -show_chain` lists them);
//                            certificates of other chains are left out
// Certificates are DER, PEM or Base64.
#include <string>

#include "crypto/keyfile/pem.h"
#include "names/rdn.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kChainUsage = "chain ROOT INT... LEAF";

int ChainCommand(const Args& a) {
  if (a.empty()) return probe::Usage(kChainUsage);
  TElMemoryCertStorage storage;
  TElX509Certificate leaf;
  for (const std::string& path : a) {
    ByteArray data = probe::ReadFileArg(path);
    if (StringOf(data).find("-----BEGIN") != std::string::npos) {
      SecureBytes der;
      std::string header;
      if (PEMDecodeBytes(data, "", der, header) != 0) {
        std::fprintf(stderr, "%s: bad PEM\n", path.c_str());
        return 2;
      }
      data.assign(der.begin(), der.end());
    }
    TElX509Certificate cert;
    try {
      cert.LoadFromBuffer(data);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
      return 2;
    }
    storage.Add(&cert, false);
    if (&path == &a.back()) leaf.LoadFromBuffer(data);
  }
  TElRDNConverter names;
  names.SetSeparator(", ");
  names.SetInsertSeparatorPrefix(false);
  std::unique_ptr<TElX509CertificateChain> chain;
  for (int32_t c = 0; c < storage.GetChainCount() && !chain; ++c) {
    std::unique_ptr<TElX509CertificateChain> candidate = storage.GetCertificateChain(c);
    if (candidate->GetCount() > 0 && candidate->GetCertificate(0)->SameBinary(&leaf)) chain = std::move(candidate);
  }
  // A LEAF that issued another of the certificates ends no chain of the list.
  if (!chain) chain = storage.BuildChain(&leaf);
  for (int32_t i = 0; chain && i < chain->GetCount(); ++i)
    probe::PrintLine(names.SaveToString(chain->GetCertificate(i)->GetSubjectRDN()));
  return 0;
}

ovik::probe::ProbeCommand chainCommand("chain", kChainUsage, ChainCommand);

}  // namespace
