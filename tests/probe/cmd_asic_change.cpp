// ovik-probe asic upgrade | timestamp: one signature of a container changed
// in one pass.
//   asic upgrade IN OUT INDEX LEVEL [--tsa URL] [--tsa-cmd CMD] [--trust CA]...
//   asic timestamp IN OUT INDEX TYPE [--tsa URL] [--tsa-cmd CMD] [--trust CA]...
// LEVEL is a TsbxASiCLevels value, TYPE a time-stamp type (3 signature,
// 4 ESC, 5 content, 6 certificates and CRLs, 7, 8, 9 archive v1 to v3).
// With --tsa-cmd the requests go to "virtual://probe" and are answered by
// the shell command CMD (DER TimeStampReq on stdin, reply on stdout); the
// authority's certificate must chain to a --trust certificate.
//   asic sign-async-end IN OUT REPLY
// completes the pending signature of IN with the service's reply (the file
// REPLY, DC XML form) and writes OUT; nothing is written when the value
// does not verify over the signed data.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "components/asic/asic_signer.h"
#include "components/pki/records/certificate_record.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {

// Answers the virtual time-stamp server with a shell command.
class CommandAnsweredSigner : public CASiCSigner {
public:
  using CASiCSigner::CASiCSigner;
  std::string Command;
  void DoTimestampRequest(const std::string&, const std::string& Request, std::string& Response,
                          bool& SuppressDefault) override {
    const std::string base = "/tmp/ovik_probe_asic_" + std::to_string(::getpid());
    WriteFileBytes(base + ".tsq", HexToBinary(Request));
    const int rc = std::system(("(" + Command + ") < '" + base + ".tsq' > '" + base + ".tsr'").c_str());
    const ByteArray reply = rc == 0 ? ReadFileBytes(base + ".tsr") : ByteArray();
    ::unlink((base + ".tsq").c_str());
    ::unlink((base + ".tsr").c_str());
    Response = BinaryToHex(reply);
    SuppressDefault = true;
  }
};

}  // namespace

extern const char* const kASiCChangeUsage;
const char* const kASiCChangeUsage =
    "asic upgrade IN OUT INDEX LEVEL [--tsa URL] [--tsa-cmd CMD] [--trust CA]...\n"
    "asic timestamp IN OUT INDEX TYPE [--tsa URL] [--tsa-cmd CMD] [--trust CA]...\n"
    "asic sign-async-end IN OUT REPLY";

int RunASiCSignAsyncEnd(const Args& A) {
  if (A.size() != 4) return Usage(kASiCChangeUsage);
  CASiCSigner p(nullptr, nullptr);
  p.SetInputFile(A[1]);
  p.SetOutputFile(A[2]);
  const ByteArray reply = ReadFileBytes(A[3]);
  p.Do_SignAsyncEnd(std::string(reply.begin(), reply.end()));
  PrintLine("completed");
  return 0;
}

int RunASiCChange(const Args& A) {
  if (!A.empty() && A[0] == "sign-async-end") return RunASiCSignAsyncEnd(A);
  int32_t index = 0, value = 0;
  if (A.size() < 5 || !TryStrToInt(A[3], index) || !TryStrToInt(A[4], value)) return Usage(kASiCChangeUsage);
  CommandAnsweredSigner p(nullptr, nullptr);
  p.SetInputFile(A[1]);
  p.SetOutputFile(A[2]);
  CCertificateCollection trusted;
  for (size_t i = 5; i < A.size(); ++i) {
    if (A[i] == "--tsa" && i + 1 < A.size()) {
      p.SetTimestampServer(A[++i]);
    } else if (A[i] == "--tsa-cmd" && i + 1 < A.size()) {
      p.Command = A[++i];
      p.SetTimestampServer("virtual://probe?includecerts=true");
    } else if (A[i] == "--trust" && i + 1 < A.size()) {
      trusted.AddOwnedElement(std::make_unique<CCertificate>(A[++i]));
    } else {
      return Usage(kASiCChangeUsage);
    }
  }
  p.SetTrustedCertificates(&trusted);
  p.SetOfflineMode(true);
  if (A[0] == "upgrade") {
    p.Do_Upgrade(index, value);
  } else {
    p.Do_Timestamp(index, value);
  }
  PrintLine("changed " + std::to_string(index));
  return 0;
}

}  // namespace ovik::probe
