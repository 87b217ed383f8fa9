// ovik-probe commands of the ASiC signer with a value made elsewhere:
//   asic sign-external IN OUT --cert CERT --sign-cmd CMD [--method 0|1] [--type cades|xades]
//       the ExternalSign event pipes the bytes to sign to CMD (stdin) and
//       reads the value from its stdout, returned as "hex:" text
//   asic sign-async-begin IN OUT STATE --cert CERT [--json] [--type cades|xades]
//       writes OUT with the new signature pending and the state (DC XML, or
//       JSON with --json) to STATE; sign-async-end completes it
// IN is an ASiC container (a ZIP file) that gets a new signature over its
// data files, or any other file, which goes into a new ASiC-E container.
// CERT holds the signing certificate only; its key stays with CMD or the
// signing service. The signature is SHA-256, extended BES.
#include <memory>
#include <string>

#include "components/asic/asic_signer_facade.h"
#include "probe.h"
#include "rtl/bytes.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

std::string RunTSACommand(const std::string& Command, const std::string& RequestHex);  // cmd_ades_xades.cpp
int RunASiCSignExternal(const Args& A);
int RunASiCSignAsyncBegin(const Args& A);

namespace {

const char kExternalUsage[] =
    "asic sign-external IN OUT --cert CERT --sign-cmd CMD [--method 0|1] [--type cades|xades]\n"
    "asic sign-async-begin IN OUT STATE --cert CERT [--json] [--type cades|xades]";

bool IsZipFile(const std::string& Path) {
  TElFileStream in(Path, fmOpenRead);
  uint8_t magic[4] = {};
  return in.Read(magic, 4) == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

std::string BaseNameOf(const std::string& Path) {
  const size_t p = Path.find_last_of('/');
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

struct ExternalOptions {
  std::string Cert, Command, Type = "cades";
  int32_t Method = 0;
  bool JSON = false;
};

// Options from index First on; false on anything unknown.
bool ReadOptions(const Args& A, size_t First, bool External, ExternalOptions& O) {
  for (size_t i = First; i < A.size(); ++i) {
    const bool more = i + 1 < A.size();
    if (A[i] == "--cert" && more) O.Cert = A[++i];
    else if (A[i] == "--type" && more) O.Type = A[++i];
    else if (External && A[i] == "--sign-cmd" && more) O.Command = A[++i];
    else if (External && A[i] == "--method" && more && TryStrToInt(A[i + 1], O.Method)) ++i;
    else if (!External && A[i] == "--json") O.JSON = true;
    else return false;
  }
  return !O.Cert.empty() && (O.Type == "cades" || O.Type == "xades") && (!External || !O.Command.empty());
}

void SetUpSignature(TsbxASiCSigner& S, const ExternalOptions& O, TsbxCertificate& Cert) {
  S.SetExtended(true);
  S.SetIgnoreChainValidationErrors(true);
  S.SetOfflineMode(true);
  S.GetNewSignature()->SetSignatureType(O.Type == "cades" ? castCAdES : castXAdES);
  S.GetNewSignature()->SetHashAlgorithm("SHA256");
  S.GetNewSignature()->SetLevel(aslExtendedBES);
  S.SetSigningCertificate(&Cert);
}

}  // namespace

int RunASiCSignExternal(const Args& A) {
  ExternalOptions o;
  if (A.size() < 3 || !ReadOptions(A, 3, true, o)) return Usage(kExternalUsage);
  TsbxASiCSigner s;
  s.OnExternalSign = [&](TObject*, const std::string&, const std::string&, const std::string&, const std::string& Data,
                         std::string& SignedData) {
    const std::string value = RunTSACommand(o.Command, Data);
    SignedData = value.empty() ? std::string() : "hex:" + value;
  };
  TsbxCertificate cert(o.Cert);
  s.GetExternalCrypto()->SetMethod(o.Method);
  if (IsZipFile(A[1])) {
    SetUpSignature(s, o, cert);
    s.SetInputFile(A[1]);
    s.SetOutputFile(A[2]);
    s.SignExternal();
  } else {
    // A new container in edit mode: the value is made when it is saved.
    s.SetExtended(true);
    s.CreateNew();
    SetUpSignature(s, o, cert);
    TElFileStream source(A[1], fmOpenRead);
    s.SetSourceName(BaseNameOf(A[1]));
    s.SetSourceStream(&source);
    s.SetOutputFile(A[2]);
    s.SignExternal();
    s.Close(true);
  }
  PrintLine("signed");
  return 0;
}

int RunASiCSignAsyncBegin(const Args& A) {
  ExternalOptions o;
  if (A.size() < 4 || !ReadOptions(A, 4, false, o)) return Usage(kExternalUsage);
  TsbxASiCSigner s;
  TsbxCertificate cert(o.Cert);
  SetUpSignature(s, o, cert);
  s.GetExternalCrypto()->SetMode(o.JSON ? 4 : 0);
  std::unique_ptr<TElFileStream> source;
  if (IsZipFile(A[1])) {
    s.SetInputFile(A[1]);
  } else {
    source = std::make_unique<TElFileStream>(A[1], fmOpenRead);
    s.SetSourceName(BaseNameOf(A[1]));
    s.SetSourceStream(source.get());
  }
  s.SetOutputFile(A[2]);
  const std::string state = s.SignAsyncBegin();
  WriteFileBytes(A[3], BytesOf(state));
  PrintLine("pending");
  return 0;
}

}  // namespace ovik::probe
