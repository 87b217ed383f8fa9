// Probe command of the ASiC signing component:
//   asic sign OUT [--in CONTAINER] [--extended] [--type cades|xades|tst] [--level N] [--hash H] [--cert P12:PW]
//             [--tsa URL | --tsa-cmd CMD] [--config K=V]... [--mime NAME=TYPE]... [--trust CA]... FILE...
// drives TsbxASiCSigner as the application does: Extended, Open of CONTAINER
// (or CreateNew), the output stream, IgnoreChainValidationErrors, the new
// signature's type, level (default 13, or 15 with a time-stamp server) and
// hash (default SHA256), the certificate, the Config lines in order, then per
// FILE SourceName/SourceStream (SourceFiles for a mask such as "dir/*.pdf")
// with AddFile for all but the last, Sign and Close. A "virtual://" server answers through CMD (TimeStampReq on stdin,
// reply on stdout); --tsa-cmd sets that server. --mime answers the
// "AddReference" notification of the file named NAME with
// Config("RefMimeType=TYPE"). --trust adds a trusted certificate (the
// authority's certificate must chain to one). Prints "signed".
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/asic/asic_signer_facade.h"
#include "pki/tsp/tsp_client.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp
int RunASiCSign(const Args& A);

namespace {

const char kSignUsage[] =
    "asic sign OUT [--in CONTAINER] [--extended] [--type cades|xades|tst] [--level N] [--hash H] [--cert P12:PW] "
    "[--tsa URL | --tsa-cmd CMD] [--config K=V]... [--mime NAME=TYPE]... [--trust CA]... FILE...";

std::string FileBaseName(const std::string& path) {
  const size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

int RunASiCSign(const Args& A) {
  if (A.size() < 2) return Usage(kSignUsage);
  std::string input, type = "cades", hash = "SHA256", cert, tsa, tsaCommand;
  int32_t level = -1;
  bool extended = false;
  std::vector<std::string> configs, files, trusted;
  std::map<std::string, std::string> mimes;
  for (size_t i = 2; i < A.size(); ++i) {
    const std::string& a = A[i];
    const bool more = i + 1 < A.size();
    if (a == "--extended") {
      extended = true;
    } else if (a.rfind("--", 0) == 0 && !more) {
      return Usage(kSignUsage);
    } else if (a == "--in") {
      input = A[++i];
    } else if (a == "--type") {
      type = A[++i];
      if (type != "cades" && type != "xades" && type != "tst") return Usage(kSignUsage);
    } else if (a == "--level") {
      const std::string& n = A[++i];
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return Usage(kSignUsage);
      level = std::stoi(n);
    } else if (a == "--hash") {
      hash = A[++i];
    } else if (a == "--cert") {
      cert = A[++i];
    } else if (a == "--tsa") {
      tsa = A[++i];
    } else if (a == "--tsa-cmd") {
      tsaCommand = A[++i];
    } else if (a == "--trust") {
      trusted.push_back(A[++i]);
    } else if (a == "--config") {
      configs.push_back(A[++i]);
    } else if (a == "--mime") {
      const std::string& m = A[++i];
      const size_t eq = m.find('=');
      if (eq == std::string::npos || eq == 0) return Usage(kSignUsage);
      mimes[m.substr(0, eq)] = m.substr(eq + 1);
    } else if (a.rfind("--", 0) == 0) {
      return Usage(kSignUsage);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || (!tsa.empty() && !tsaCommand.empty())) return Usage(kSignUsage);
  if (!tsaCommand.empty()) tsa = "virtual://tsa?includecerts=true";
  std::unique_ptr<TElFileTSPClient> command = tsaCommand.empty() ? nullptr : MakeCommandTSPClient(tsaCommand);

  TsbxASiCSigner s;
  s.OnTimestampRequest = [&](TObject*, const std::string&, const std::string& Request, std::string& Response,
                             bool&) {
    if (!command) return;
    TElMemoryStream request(HexToBinary(Request)), reply;
    bool succeeded = false;
    command->OnTimestampNeeded(command.get(), &request, &reply, succeeded);
    if (succeeded) Response = "hex:" + BinaryToHex(reply.Bytes());
  };
  s.OnNotification = [&](TObject*, const std::string& EventID, const std::string& EventParam) {
    if (EventID != "AddReference") return;
    auto it = mimes.find(EventParam);
    if (it != mimes.end()) s.Config("RefMimeType=" + it->second);
  };
  s.SetExtended(extended);
  std::unique_ptr<TElFileStream> in;
  if (!input.empty()) {
    in = std::make_unique<TElFileStream>(input, fmOpenRead);
    s.SetInputStream(in.get());
    s.Open();
  } else {
    s.CreateNew();
  }
  TElFileStream out(A[1], fmCreate);
  s.SetOutputStream(&out);
  s.SetIgnoreChainValidationErrors(true);
  s.GetNewSignature()->SetSignatureType(type == "cades" ? castCAdES : type == "xades" ? castXAdES : castTimestamp);
  s.GetNewSignature()->SetHashAlgorithm(hash);
  if (!cert.empty()) {
    const size_t colon = cert.rfind(':');
    if (colon == std::string::npos) return Usage(kSignUsage);
    TsbxCertificate c(cert.substr(0, colon), cert.substr(colon + 1));
    s.SetSigningCertificate(&c);
  }
  for (const std::string& t : trusted) {
    TsbxCertificate c(t);
    s.GetTrustedCertificates()->Add(&c);
  }
  for (const std::string& c : configs) s.Config(c);
  s.SetTimestampServer(tsa);
  if (type != "tst") s.GetNewSignature()->SetLevel(level >= 0 ? level : tsa.empty() ? aslExtendedBES : aslExtendedT);
  else if (level >= 0) s.GetNewSignature()->SetLevel(level);
  std::vector<std::unique_ptr<TElFileStream>> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].find_first_of("*?") != std::string::npos) {
      s.SetSourceFiles(files[i]);
    } else {
      sources.push_back(std::make_unique<TElFileStream>(files[i], fmOpenRead));
      s.SetSourceName(FileBaseName(files[i]));
      s.SetSourceStream(sources.back().get());
    }
    if (i + 1 < files.size()) s.AddFile();
  }
  s.Sign();
  s.Close(true);
  PrintLine("signed");
  return 0;
}

}  // namespace ovik::probe
