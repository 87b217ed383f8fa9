// Probe commands of the XAdES processor base (reached through "comp"), run
// through the thin test processor:
//   comp xades-sign IN OUT --p12 F:PW [--detached FILE] [--profile NAME]
//                 [--config K=V]... [--tsa URL | --tsa-cmd CMD] [--trusted F]...
//                 signs IN enveloped; with --detached, OUT is a new document
//                 whose signature covers FILE (IN is not read). CMD gets the
//                 DER request on stdin and writes the DER reply; --trusted
//                 certificates are what the time-stamp authority must chain
//                 to. Keys of --config go to the component (NewSignature.K
//                 for the new signature's record).
//   comp xades-verify IN [--trusted F]... [--known F]... [--offline] [--detached FILE]
//                 the record, the time-stamp records, the verdict and the
//                 chain results, one "Name=value" a line, and a line for each
//                 part the signature's model left out; exit 1 when not valid
//   comp xades-upgrade IN OUT --form N [--tsa-cmd CMD] [--crl F]... [--ocsp F]...
//                 [--trusted F]... [--known F]... [--config K=V]...
//   comp xades-add IN OUT --timestamp 7|12|13|14|16 | --refs | --values
//                 [--tsa-cmd CMD] [--crl F]... [--ocsp F]... [--trusted F]... [--known F]...
//                 [--config K=V]...
//                 with --crl or --ocsp the validation data comes from the
//                 given lists (IncludeKnownRevocationInfoToSignature),
//                 otherwise from a chain validation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "components/core/dav_utils.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/revocation_records.h"
#include "pki/tsp/tsp_info.h"
#include "probe.h"
#include "tests/components/ades/xades_test_processor.h"

namespace ovik::probe {

namespace {

using test::CXAdESTestProcessor;

const char* kXAdESCompUsage =
    "comp xades-sign IN OUT --p12 F:PW [--detached FILE] [--profile NAME] [--config K=V]... "
    "[--tsa URL | --tsa-cmd CMD] [--trusted F]... | "
    "comp xades-verify IN [--trusted F]... [--known F]... [--offline] [--detached FILE] | "
    "comp xades-upgrade IN OUT --form N [--tsa-cmd CMD] [--crl F]... [--ocsp F]... [--trusted F]... [--known F]... | "
    "comp xades-add IN OUT --timestamp 7|12|13|14|16 | --refs | --values [--tsa-cmd CMD] [--crl F]... [--ocsp F]...";

}  // namespace

// Runs CMD with the request on stdin; its output is the reply (hexadecimal,
// empty when CMD fails). The PDF signer's external-sign probe uses it too.
std::string RunTSACommand(const std::string& Command, const std::string& RequestHex) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string in = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovik_probe_xtsq_" + std::to_string(getpid());
  const ByteArray req = HexToBinary(RequestHex);
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) throw Exception("cannot write " + in);
  std::fwrite(req.data(), 1, req.size(), f);
  std::fclose(f);
  FILE* p = popen(("(" + Command + ") < '" + in + "'").c_str(), "r");
  if (!p) throw Exception("cannot run " + Command);
  ByteArray out;
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  const bool ok = pclose(p) == 0;
  std::remove(in.c_str());
  return ok ? BinaryToHex(out) : std::string();
}

namespace {

struct TOptions {
  std::string P12, Detached, Profile, Tsa, TsaCmd;
  std::vector<std::string> Configs, Trusted, Known, CRLs, OCSPs;
  bool Offline = false;
  int32_t Form = 0;
  std::string Add;  // "7".."16", "refs" or "values"
};

bool Parse(const Args& a, size_t From, TOptions& O) {
  for (size_t i = From; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--offline") {
      O.Offline = true;
      continue;
    }
    if (o == "--refs" || o == "--values") {
      O.Add = o.substr(2);
      continue;
    }
    if (i + 1 >= a.size()) return false;
    const std::string& v = a[++i];
    if (o == "--p12") O.P12 = v;
    else if (o == "--detached") O.Detached = v;
    else if (o == "--profile") O.Profile = v;
    else if (o == "--tsa") O.Tsa = v;
    else if (o == "--tsa-cmd") O.TsaCmd = v;
    else if (o == "--config") O.Configs.push_back(v);
    else if (o == "--trusted") O.Trusted.push_back(v);
    else if (o == "--known") O.Known.push_back(v);
    else if (o == "--crl") O.CRLs.push_back(v);
    else if (o == "--ocsp") O.OCSPs.push_back(v);
    else if (o == "--form") O.Form = std::stoi(v);
    else if (o == "--timestamp") O.Add = v;
    else return false;
  }
  return true;
}

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Lists the processor keeps for the whole command.
struct TLists {
  CCertificateCollection Trusted, Known;
  CCRLCollection CRLs;
  COCSPResponseCollection OCSPs;
};

void Apply(CXAdESTestProcessor& P, const TOptions& O, TLists& L) {
  for (const std::string& f : O.Trusted) L.Trusted.Add(std::make_unique<CCertificate>(f).get());
  for (const std::string& f : O.Known) L.Known.Add(std::make_unique<CCertificate>(f).get());
  for (const std::string& f : O.CRLs) L.CRLs.Add(std::make_unique<CCRL>(f).get());
  for (const std::string& f : O.OCSPs) L.OCSPs.Add(std::make_unique<COCSPResponse>(f).get());
  P.SetTrustedCertificates(&L.Trusted);
  P.SetKnownCertificates(&L.Known);
  P.SetKnownCRLs(&L.CRLs);
  P.SetKnownOCSPs(&L.OCSPs);
  if (O.Offline) P.SetOfflineMode(true);
  if (!O.Profile.empty()) P.SetProfile(O.Profile);
  if (!O.Tsa.empty()) P.SetTimestampServer(O.Tsa);
  if (!O.TsaCmd.empty()) {
    P.SetTimestampServer("virtual://tsa");
    const std::string cmd = O.TsaCmd;
    P.OnTimestampRequest = [cmd](const std::string& Request) { return RunTSACommand(cmd, Request); };
  }
  for (const std::string& c : O.Configs) {
    const size_t eq = c.find('=');
    if (eq == std::string::npos) throw Exception("--config needs K=V: " + c);
    P.SetConfigProp(c.substr(0, eq), c.substr(eq + 1));
  }
  P.UpdateNativeStorages();
}

void WriteOut(const std::string& Path, const ByteArray& Data) {
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) throw Exception("cannot write " + Path);
  std::fwrite(Data.data(), 1, Data.size(), f);
  std::fclose(f);
}

int Sign(const Args& a) {
  TOptions o;
  if (a.size() < 3 || !Parse(a, 3, o) || o.P12.empty()) return Usage(kXAdESCompUsage);
  CXAdESTestProcessor p;
  TLists lists;
  const size_t colon = o.P12.rfind(':');
  CCertificate signer(o.P12.substr(0, colon), colon == std::string::npos ? "" : o.P12.substr(colon + 1));
  p.SetSigningCertificate(&signer);
  Apply(p, o, lists);
  const ByteArray out = o.Detached.empty() ? p.Sign(ReadFileArg(a[1]))
                                           : p.Sign(ByteArray(), BaseName(o.Detached), ReadFileArg(o.Detached));
  WriteOut(a[2], out);
  return 0;
}

void PrintRecord(CXAdESTestProcessor& P, CXAdESSignatureBase* R) {
  for (const char* k : {"SignatureID", "SignedInfoID", "SignatureValueID", "KeyInfoID", "QualifyingPropertiesID",
                        "SignedPropertiesID", "SignedSignaturePropertiesID", "QualifyingPropertiesObjectID",
                        "ClaimedRoleText", "ClaimedRolesXML", "SigPolicyID", "SigPolicyDescription", "SigPolicyHash",
                        "SigPolicyHashAlgorithm", "SigPolicyURI", "ProductionPlace"})
    PrintLine(std::string(k) + "=" + R->GetConfigProp(k));
  PrintLine("XAdES=" + std::string(R->GetXAdES() ? "True" : "False"));
  PrintLine("XAdESVersion=" + std::to_string(R->GetXAdESVersion()));
  PrintLine("XAdESForm=" + std::to_string(R->GetXAdESForm()));
  PrintLine("CanonicalizationMethod=" + std::to_string(R->GetCanonicalizationMethod()));
  PrintLine("HashAlgorithm=" + R->GetHashAlgorithm());
  PrintLine("ClaimedSigningTime=" + R->GetClaimedSigningTime());
  PrintLine("Timestamped=" + std::string(R->GetTimestamped() ? "True" : "False"));
  CTimestampInfoCollection* ts = P.GetTimestamps();
  for (int32_t i = 0; i < ts->GetCount(); ++i) {
    CTimestampInfo* t = ts->GetTimestampInfo(i);
    PrintLine("Timestamp[" + std::to_string(i) + "]=type " + std::to_string(t->GetTimestampType()) + " time " +
              t->GetTime() + " validation " + std::to_string(t->GetValidationResult()) + " chain " +
              std::to_string(t->GetChainValidationResult()));
  }
}

int Verify(const Args& a) {
  TOptions o;
  if (a.size() < 2 || !Parse(a, 2, o)) return Usage(kXAdESCompUsage);
  CXAdESTestProcessor p;
  TLists lists;
  Apply(p, o, lists);
  CXAdESSignatureBase* rec =
      p.Load(ReadFileArg(a[1]), o.Detached.empty() ? ByteArray() : ReadFileArg(o.Detached));
  // A signature holding SignedProperties that no reference covers is
  // judged as XAdES, and never valid; a plain one has no XAdES validation,
  // and its record still names what its model left out.
  const bool judged = p.HasXAdESVerdict(p.Verifier());
  const bool valid = p.SignatureValueValid && (judged ? p.Validate(rec) : true);
  if (!judged) {
    rec->ClearValidationResult();
    p.NameLeftOutParts(p.Verifier(), rec);
  }
  PrintRecord(p, rec);
  PrintLine("SignatureValue=" + std::string(p.SignatureValueValid ? "valid" : "invalid"));
  PrintLine("ChainValidationResult=" + std::to_string(rec->GetChainValidationResult()));
  PrintLine("ChainValidationDetails=" + std::to_string(rec->GetChainValidationDetails()));
  PrintLine("ValidatedSigningTime=" + rec->GetValidatedSigningTime());
  // The record's log, a line each: it names the parts the signature's model
  // left out, which are named from the model too.
  for (const std::string& line : LogLines(rec->GetValidationLog())) PrintLine("ValidationLog " + line);
  for (const std::string& line : LeftOutOfSignature(*p.XMLVerifier())) PrintLine(line);
  PrintLine(std::string("Verdict=") + (valid ? "valid" : "invalid"));
  return valid ? 0 : 1;
}

int Change(const Args& a, bool Upgrade) {
  TOptions o;
  if (a.size() < 3 || !Parse(a, 3, o)) return Usage(kXAdESCompUsage);
  if (Upgrade ? o.Form == 0 : o.Add.empty()) return Usage(kXAdESCompUsage);
  CXAdESTestProcessor p;
  TLists lists;
  if (!o.CRLs.empty() || !o.OCSPs.empty()) o.Configs.insert(o.Configs.begin(), "IncludeKnownRevocationInfoToSignature=true");
  Apply(p, o, lists);
  CXAdESSignatureBase* rec = p.Load(ReadFileArg(a[1]));
  p.SetCurrentSignature(rec);
  p.ApplyXAdESProcessorSettings(p.Verifier());
  if (Upgrade) p.UpgradeXAdESSignature(p.Verifier(), rec, o.Form);
  else if (o.Add == "refs") p.AddValidationDataRefs(p.Verifier(), rec);
  else if (o.Add == "values") p.AddValidationDataValues(p.Verifier(), rec);
  else p.AddXAdESTimestamp(p.Verifier(), rec, std::stoi(o.Add));
  WriteOut(a[2], p.Saved());
  PrintLine("ChainValidationResult=" + std::to_string(rec->GetChainValidationResult()));
  return 0;
}

}  // namespace

int CompXAdES(const Args& a) {
  if (a.empty()) return Usage(kXAdESCompUsage);
  if (a[0] == "xades-sign") return Sign(a);
  if (a[0] == "xades-verify") return Verify(a);
  if (a[0] == "xades-upgrade") return Change(a, true);
  if (a[0] == "xades-add") return Change(a, false);
  return Usage(kXAdESCompUsage);
}

}  // namespace ovik::probe
