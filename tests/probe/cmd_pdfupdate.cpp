// ovik-probe pdf update: the PDF signer's update road from a shell.
//   pdf update IN OUT INDEX [--kind lt|lta|timestamp] [--tsa-cmd CMD] [--crl F.der]... [--ocsp F.der]...
//              [--profile NAME] [--trust CA.pem]...
// lt adds the validation data of signature INDEX (-1: the last) to the
// DSS; lta adds a document time-stamp after it; timestamp only adds a
// signature time-stamp in the signature's window. The time-stamps come from
// "virtual://tsa" answered by the shell command CMD (TimeStampReq on stdin,
// reply on stdout); without --tsa-cmd no server is set. Chain errors are
// ignored, as on the signing road; the validation data is what the chain
// validation used, from the given CRLs and OCSP responses when offline.
// When nothing was added it says "not updated" with the reason, and exits
// with 3 unless the document already held everything; the output is then
// the input unchanged.
#include <memory>
#include <string>

#include "components/pdf/pdf_signer.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pki/tsp/tsp_client.h"
#include "pdf_signer_sink.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp

namespace {

const char* kUpdateUsage =
    "pdf update IN OUT INDEX [--kind lt|lta|timestamp] [--tsa-cmd CMD] [--crl F.der]... [--ocsp F.der]... "
    "[--profile NAME] [--trust CA.pem]...";

}  // namespace

int RunPdfUpdate(const Args& a) {
  if (a.size() < 4) return Usage(kUpdateUsage);
  ProbeSignerSink sink;
  CPDFSigner s(&sink, nullptr);
  s.SetInputFile(a[1]);
  s.SetOutputFile(a[2]);
  s.SetIgnoreChainValidationErrors(true);
  s.SetOfflineMode(true);
  s.GetNewSignature()->SetHashAlgorithm("SHA256");
  CCertificateCollection trusted;
  CCRLCollection crls;
  COCSPResponseCollection ocsps;
  std::string kind = "lt";
  for (size_t i = 4; i < a.size(); ++i) {
    const std::string& k = a[i];
    if (i + 1 >= a.size()) return Usage(kUpdateUsage);
    if (k == "--kind") {
      kind = a[++i];
      if (kind != "lt" && kind != "lta" && kind != "timestamp") return Usage(kUpdateUsage);
    } else if (k == "--tsa-cmd") {
      sink.Command = MakeCommandTSPClient(a[++i]);
    } else if (TakeRevocationFile(a, i, crls, ocsps)) {
    } else if (k == "--trust") {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(a[++i]));
    } else if (k == "--profile") {
      s.SetProfile(a[++i]);
    } else {
      return Usage(kUpdateUsage);
    }
  }
  s.SetTrustedCertificates(&trusted);
  s.SetKnownCRLs(&crls);
  s.SetKnownOCSPs(&ocsps);
  if (kind == "timestamp") s.SetConfigProp("UpdateKind", "TimestampOnly");
  if (kind != "lt" && sink.Command) s.SetTimestampServer("virtual://tsa");
  s.Do_Update(StrToInt(a[3]));
  if (!s.GetUpdateNotDone().empty()) {
    // The output is the input as it was: nothing to call an update.
    PrintLine("not updated: " + s.GetUpdateNotDone());
    return s.GetUpdateNotDone() == CPDFSigner::kUpdateAlreadyComplete ? 0 : 3;
  }
  PrintLine(std::string("updated") + (s.GetTimestamped() ? ", time-stamped" : ""));
  return 0;
}

}  // namespace ovik::probe
