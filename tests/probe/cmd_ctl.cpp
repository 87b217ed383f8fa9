// Probe command of the certificate trust lists:
//   ctl FILE [--anchor CERT]...
// FILE is a signed list (DER); CERT any certificate file. With anchors its signer is validated under
// them (offline, no revocation checks) and the list is read only when the
// signer is valid; without, only the signature is checked. Prints
// "SequenceNumber HEX", "ThisUpdate YYYYMMDDhhmmssZ", then one line per
// item: identifier, key identifier and subject-name hash in hexadecimal
// ("-" when absent). A list that does not verify exits 1.
#include <cstdio>
#include <memory>
#include <string>

#include "asn1/time_texts.h"
#include "pki/cms/message/message_verifier.h"
#include "pki/io/cert_formats.h"
#include "pki/validation/certificate_validator.h"
#include "pki/validation/ctl.h"
#include "probe.h"
#include "rtl/exceptions.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kCTLUsage = "ctl FILE [--anchor CERT]...";

std::string HexOrDash(const ByteArray& Data) { return Data.empty() ? "-" : BinaryToHex(Data, true); }

int CTLCommand(const Args& a) {
  if (a.empty() || a[0].rfind("--", 0) == 0) return probe::Usage(kCTLUsage);
  TElMemoryCertStorage anchors;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] != "--anchor" || i + 1 >= a.size()) return probe::Usage(kCTLUsage);
    ByteArray data = probe::ReadFileArg(a[++i]);
    TElX509Certificate c;
    if (LoadFromBufferAuto(c, data.data(), int32_t(data.size()), "") != 0) {
      std::fprintf(stderr, "%s: not a certificate\n", a[i].c_str());
      return 2;
    }
    anchors.Add(&c, false);
  }
  ByteArray data = probe::ReadFileArg(a[0]);
  TElCTL ctl;
  try {
    if (anchors.GetCount() > 0) {
      TElX509CertificateValidator v;
      v.SetOfflineMode(true);
      v.SetCheckCRL(false);
      v.SetCheckOCSP(false);
      v.SetUseSystemStorages(false);
      ctl.LoadFromBuffer(data.data(), 0, int32_t(data.size()), &v, &anchors);
      if (ctl.GetThisUpdate() == 0) {
        std::fprintf(stderr, "signer not valid\n");
        return 1;
      }
    } else {
      TElMessageVerifier verifier;
      verifier.SetVerificationOptions(verifier.GetVerificationOptions() | (1u << voMsCtlMode));
      ByteArray content;
      int32_t r = verifier.Verify(data, content);
      if (r != 0) {
        std::fprintf(stderr, "Failed to load CTL (%d)\n", r);
        return 1;
      }
      if (!ctl.ParseContent(content)) {
        std::fprintf(stderr, "not a trust list\n");
        return 1;
      }
    }
  } catch (const ERozozuRazivuzeError& e) {
    std::fprintf(stderr, "%s (%d)\n", e.what(), e.ErrorCode());
    return 1;
  }
  probe::PrintLine("SequenceNumber " + HexOrDash(ctl.GetSequenceNumber()));
  probe::PrintLine("ThisUpdate " + DateTimeToGeneralizedTime(ctl.GetThisUpdate()));
  for (int32_t i = 0; i < ctl.GetCount(); ++i) {
    const TElCTLItem* item = ctl.GetItem(i);
    probe::PrintLine(HexOrDash(item->GetIdentifier()) + " " + HexOrDash(item->GetKeyIdentifier()) + " " +
                     HexOrDash(item->GetSubjectNameMD5Hash()));
  }
  return 0;
}

ovik::probe::ProbeCommand ctlCommand("ctl", kCTLUsage, CTLCommand);

}  // namespace
