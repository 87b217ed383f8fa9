#pragma once
// What the pdf signer and pdf update subcommands share: the event sink and
// the revocation files given on the command line.
#include <memory>
#include <string>

#include "components/pdf/pdf_signer.h"
#include "components/pki/records/revocation_records.h"
#include "pki/tsp/tsp_client.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik::probe {

// Prints the notifications; answers a time-stamp request through the
// command client's own hook.
class ProbeSignerSink : public TObject, public IPdfsignerEvents {
public:
  std::unique_ptr<TElFileTSPClient> Command;
  void FireNotification(const std::string& EventID, const std::string&) override { PrintLine("note: " + EventID); }
  void FireTimestampRequest(const std::string&, const std::string& Request, std::string& Response,
                            bool&) override {
    if (!Command) return;
    TElMemoryStream request(HexToBinary(Request)), reply;
    bool succeeded = false;
    Command->OnTimestampNeeded(Command.get(), &request, &reply, succeeded);
    if (succeeded) Response = "hex:" + BinaryToHex(reply.Bytes());
  }
};

// "--crl F.der" or "--ocsp F.der" at a[i]: the file goes to its list and i
// moves past it. False for any other option.
inline bool TakeRevocationFile(const Args& a, size_t& i, CCRLCollection& CRLs, COCSPResponseCollection& OCSPs) {
  if (i + 1 >= a.size() || (a[i] != "--crl" && a[i] != "--ocsp")) return false;
  const ByteArray b = ReadFileArg(a[i + 1]);
  if (a[i] == "--crl") CRLs.AddOwnedElement(std::make_unique<CCRL>(b, 0, int32_t(b.size())));
  else OCSPs.AddOwnedElement(std::make_unique<COCSPResponse>(b, 0, int32_t(b.size())));
  ++i;
  return true;
}

}  // namespace ovik::probe
