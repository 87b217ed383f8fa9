// Probe commands of the CAdES levels:
//   cades sign DOC CERT KEY --level L [--detached] [--hash H] [--chain F]... [--tsa-cmd CMD]
//              [--archive-tsa-cmd CMD] [--crl F]... [--ocsp F]... [--known F]... [--trust CA]...
//              [--online] [--grace N] [--no-values] [--policy OID:HASHHEX] [--policy-hash H]
//              [--policy-uri U] [--notice ORG:N,N:TEXT] [--ignore-chain-errors]
// creates a signature at level L (bes epes t c x1 x2 xl1 xl2 b bt lt lta, the
// extended e-bes e-epes e-t e-c e-x1 e-x2 e-xl1 e-xl2 ea) and writes the DER
// message to stdout. CMD reads a TimeStampReq on stdin and prints the reply;
// the archive client is CMD unless --archive-tsa-cmd is given. Validation data
// comes from the --crl/--ocsp/--known files (offline unless --online). The
// policy hash algorithm is H, or unset (which writes SHA-1) without
// --policy-hash. C levels include values unless --no-values.
//   cades upgrade FILE --to t|c|x1|x2|xl1|xl2|lt|lta|ea [--content DOC] [TSA and source options of sign]
// raises the first signature to the level and writes the message to stdout.
//   cades levels FILE [--check] [--content DOC] [--crl F]... [--ocsp F]... [--known F]... [--trust CA]...
// one line per level test: "NAME yes|no 0xFLAGS", then "level NAME", the
// most demanding level that holds (lt is only named with --check: without
// it a T signature passes the structural test too).
// Failures of the processor print "error 0xCODE MESSAGE" on stderr, exit 1.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "pki/cades/cades_processor.h"
#include "pki/tsp/tsp_client.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

bool ParseHashName(const std::string& Name, int32_t& Id);  // cmd_cms_sign.cpp
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp
std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);  // cmd_cades_timestamp.cpp
ByteArray CadesDerOf(const ByteArray& Data);                                         // cmd_cades_processor.cpp
int RunCadesLevelSign(const Args& A);
int RunCadesUpgrade(const Args& A);
int RunCadesLevels(const Args& A);

namespace {

const char kLevelSignUsage[] =
    "cades sign DOC CERT KEY --level L [--detached] [--hash H] [--chain F]... [--tsa-cmd CMD] "
    "[--archive-tsa-cmd CMD] [--crl F]... [--ocsp F]... [--known F]... [--trust CA]... [--online] [--grace N] "
    "[--no-values] [--policy OID:HASHHEX] [--policy-hash H] [--policy-uri U] [--notice ORG:N,N:TEXT] "
    "[--ignore-chain-errors]";
const char kUpgradeUsage[] =
    "cades upgrade FILE --to t|c|x1|x2|xl1|xl2|lt|lta|ea [--content DOC] [--tsa-cmd CMD] [--archive-tsa-cmd CMD] "
    "[--crl F]... [--ocsp F]... [--known F]... [--trust CA]... [--online] [--grace N] [--no-values] "
    "[--ignore-chain-errors]";
const char kLevelsUsage[] =
    "cades levels FILE [--check] [--content DOC] [--crl F]... [--ocsp F]... [--known F]... [--trust CA]...";

// What sign, upgrade and levels share: sources of validation data, trust,
// the TSA commands.
struct Options {
  std::string Level, Content, TSACommand, ArchiveTSACommand;
  std::vector<std::string> ChainFiles;
  TElMemoryCertStorage Trusted;
  bool Detached = false, Online = false, NoValues = false, Check = false, IgnoreChainErrors = false;
  int32_t Hash = 0, Grace = 0, PolicyHash = SB_ALGORITHM_UNKNOWN;
  ByteArray PolicyID, PolicyValue;
  std::string PolicyURI, NoticeOrganization, NoticeText;
  std::vector<int32_t> NoticeNumbers;
  bool HasPolicy = false;
};

bool ParsePolicy(const std::string& Spec, Options& O) {
  const size_t colon = Spec.find(':');
  if (colon == std::string::npos || !TryStrToOID(Spec.substr(0, colon), O.PolicyID)) return false;
  O.PolicyValue = HexToBinary(Spec.substr(colon + 1));
  return O.HasPolicy = !O.PolicyValue.empty();
}

// ORG:N,N:TEXT; the numbers may be empty.
bool ParseNotice(const std::string& Spec, Options& O) {
  const size_t a = Spec.find(':');
  const size_t b = a == std::string::npos ? a : Spec.find(':', a + 1);
  if (b == std::string::npos) return false;
  O.NoticeOrganization = Spec.substr(0, a);
  O.NoticeText = Spec.substr(b + 1);
  const std::string numbers = Spec.substr(a + 1, b - a - 1);
  size_t p = 0;
  while (p < numbers.size()) {
    size_t q = numbers.find(',', p);
    if (q == std::string::npos) q = numbers.size();
    const std::string n = numbers.substr(p, q - p);
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 9) return false;
    O.NoticeNumbers.push_back(std::stoi(n));
    p = q + 1;
  }
  return true;
}

// Parses the options from A[First]; false on anything unknown.
bool ParseOptions(const Args& A, size_t First, bool Signing, TElCAdESSignatureProcessor& P, Options& O) {
  TElCAdESRevocationInfo& known = P.GetKnownRevocationInfo();
  for (size_t i = First; i < A.size(); ++i) {
    const std::string& a = A[i];
    const bool value = i + 1 < A.size();
    if ((a == "--level" || a == "--to") && value) {
      O.Level = A[++i];
    } else if (a == "--content" && value && !Signing) {
      O.Content = A[++i];
    } else if (a == "--tsa-cmd" && value) {
      O.TSACommand = A[++i];
    } else if (a == "--archive-tsa-cmd" && value) {
      O.ArchiveTSACommand = A[++i];
    } else if ((a == "--trust" || a == "--known") && value) {
      TElMemoryCertStorage certs;
      LoadCertificates(ReadFileArg(A[++i]), certs);
      for (int32_t k = 0; k < certs.GetCount(); ++k)
        (a == "--trust" ? O.Trusted : known.GetCertificates()).Add(certs.GetCertificate(k).get(), false);
    } else if (a == "--crl" && value) {
      TElCertificateRevocationList crl;
      if (crl.LoadFromBuffer(CadesDerOf(ReadFileArg(A[++i]))) != 0) return false;
      known.GetCRLs().Add(&crl);
    } else if (a == "--ocsp" && value) {
      TElOCSPResponse r;
      r.Load(ReadFileArg(A[++i]));
      known.AddOCSPResponse(&r);
    } else if (a == "--check" && !Signing) {
      O.Check = true;
    } else if (a == "--online") {
      O.Online = true;
    } else if (a == "--grace" && value && A[i + 1].find_first_not_of("0123456789") == std::string::npos &&
               A[i + 1].size() <= 9) {
      O.Grace = std::stoi(A[++i]);
    } else if (a == "--no-values") {
      O.NoValues = true;
    } else if (a == "--ignore-chain-errors") {
      O.IgnoreChainErrors = true;
    } else if (Signing && a == "--detached") {
      O.Detached = true;
    } else if (Signing && a == "--hash" && value && ParseHashName(A[i + 1], O.Hash)) {
      ++i;
    } else if (Signing && a == "--chain" && value) {
      O.ChainFiles.push_back(A[++i]);
    } else if (Signing && a == "--policy" && value && ParsePolicy(A[i + 1], O)) {
      ++i;
    } else if (Signing && a == "--policy-hash" && value && ParseHashName(A[i + 1], O.PolicyHash)) {
      ++i;
    } else if (Signing && a == "--policy-uri" && value) {
      O.PolicyURI = A[++i];
    } else if (Signing && a == "--notice" && value && ParseNotice(A[i + 1], O)) {
      ++i;
    } else {
      return false;
    }
  }
  P.SetOfflineMode(!O.Online);
  P.SetGracePeriod(O.Grace);
  P.SetIgnoreChainValidationErrors(O.IgnoreChainErrors);
  return true;
}

struct Clients {
  std::unique_ptr<TElFileTSPClient> Signature, Archive;
  explicit Clients(const Options& O) {
    if (!O.TSACommand.empty()) Signature = MakeCommandTSPClient(O.TSACommand);
    const std::string& a = O.ArchiveTSACommand.empty() ? O.TSACommand : O.ArchiveTSACommand;
    if (!a.empty()) Archive = MakeCommandTSPClient(a);
  }
};

int CAdESFailure(const EElCAdESSignatureProcessorError& e) {
  std::fprintf(stderr, "error 0x%04X %s\n", unsigned(e.ErrorCode()), e.what());
  return 1;
}

void SaveMessage(TElSignedCMSMessage& Message) {
  TElMemoryStream out;
  Message.Save(&out);
  WriteStdout(out.Bytes());
}

bool Sign(TElCAdESSignatureProcessor& P, const Options& O, const TElX509Certificate* Cert,
          TElCustomCertStorage* Chain, Clients& C) {
  const std::string& l = O.Level;
  const std::string base = l.rfind("e-", 0) == 0 ? l.substr(2) : l;
  TElCustomTSPClient* tsa = C.Signature.get();
  TElCustomTSPClient* archive = C.Archive.get();
  if (base == "bes" || l == "b") {
    P.SignBES(Cert, Chain);
  } else if (base == "epes") {
    P.SignEPES(Cert, Chain, {}, O.PolicyID, O.PolicyHash, O.PolicyValue, O.PolicyURI, O.NoticeOrganization,
               O.NoticeNumbers, O.NoticeText);
  } else if (base == "t" || l == "bt") {
    P.SignT(Cert, Chain, {}, tsa);
  } else if (base == "c") {
    P.SignC(Cert, Chain, {}, tsa, !O.NoValues);
  } else if (base == "x1") {
    P.SignXType1(Cert, Chain, {}, tsa, archive);
  } else if (base == "x2") {
    P.SignXType2(Cert, Chain, {}, tsa, archive);
  } else if (base == "xl1") {
    P.SignXLType1(Cert, Chain, {}, tsa, archive);
  } else if (base == "xl2") {
    P.SignXLType2(Cert, Chain, {}, tsa, archive);
  } else if (l == "lt") {
    P.SignBaselineLT(Cert, Chain, {}, tsa);
  } else if (l == "lta") {
    P.SignBaselineLTA(Cert, Chain, tsa, archive);
  } else if (l == "ea") {
    P.SignExtendedA(Cert, Chain, tsa, archive);
  } else {
    return false;
  }
  return true;
}

bool Upgrade(TElCAdESSignatureProcessor& P, const Options& O, Clients& C) {
  const std::string& l = O.Level;
  TElCustomTSPClient* tsa = C.Signature.get();
  TElCustomTSPClient* archive = C.Archive.get();
  // An existing signature time-stamp is not asked for again.
  TElCustomTSPClient* tsaUnlessT = P.IsT() ? nullptr : tsa;
  if (l == "t") P.UpgradeToT(tsa);
  else if (l == "c") P.UpgradeToC(tsa, !O.NoValues);
  else if (l == "x1") P.UpgradeToXType1(tsa, archive);
  else if (l == "x2") P.UpgradeToXType2(tsa, archive);
  else if (l == "xl1") P.UpgradeToXLType1(tsa, archive);
  else if (l == "xl2") P.UpgradeToXLType2(tsa, archive);
  else if (l == "lt") P.UpgradeToBaselineLT(tsaUnlessT);
  else if (l == "lta") P.UpgradeToBaselineLTA(tsaUnlessT, archive);
  else if (l == "ea") P.UpgradeToExtendedA(tsaUnlessT, archive);
  else return false;
  return true;
}

// The first signature of FILE, detached over DOC when given.
struct OpenedMessage {
  TElMemoryStream Source;
  std::unique_ptr<TElFileStream> Content;
  TElSignedCMSMessage Message;
  // Binds P to the first signature with the trust of O.
  bool Open(const std::string& File, const std::string& Doc, TElCAdESSignatureProcessor& P, Options& O) {
    Source.Bytes() = ReadFileArg(File);
    if (!Doc.empty()) Content = std::make_unique<TElFileStream>(Doc, fmOpenRead);
    Message.Open(&Source, Content.get());
    Message.SetDetached(!Doc.empty());
    if (Message.GetSignatureCount() == 0) {
      std::fprintf(stderr, "no signature\n");
      return false;
    }
    P.SetSignature(Message.GetSignature(0));
    if (O.Trusted.GetCount() > 0) P.SetTrustedCertificates(&O.Trusted);
    return true;
  }
};

}  // namespace

int RunCadesLevelSign(const Args& A) {
  if (A.size() < 4) return Usage(kLevelSignUsage);
  TElMemoryCertStorage storage;
  if (!LoadSigningCertificate(A[2], A[3], storage)) return 1;
  TElCertificateRef cert = storage.GetCertificate(0);
  TElCAdESSignatureProcessor processor;
  Options o;
  if (!ParseOptions(A, 4, true, processor, o) || o.Level.empty() || (o.Level.find("epes") != std::string::npos && !o.HasPolicy))
    return Usage(kLevelSignUsage);
  TElMemoryCertStorage chain;
  for (const std::string& f : o.ChainFiles) LoadCertificates(ReadFileArg(f), chain);

  TElFileStream doc(A[1], fmOpenRead);
  TElSignedCMSMessage message;
  message.CreateNew(&doc, 0, doc.GetSize());
  message.SetDetached(o.Detached);
  TElCMSSignature* sig = message.GetSignature(message.AddSignature());
  if (o.Hash) sig->SetDigestAlgorithm(o.Hash);
  sig->SetUsePSS(cert->GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSAPSS);
  processor.SetSignature(sig);
  if (o.Trusted.GetCount() > 0) processor.SetTrustedCertificates(&o.Trusted);
  Clients clients(o);
  try {
    if (!Sign(processor, o, cert.get(), chain.GetCount() > 0 ? &chain : nullptr, clients))
      return Usage(kLevelSignUsage);
  } catch (const EElCAdESSignatureProcessorError& e) {
    return CAdESFailure(e);
  }
  SaveMessage(message);
  return 0;
}

int RunCadesUpgrade(const Args& A) {
  if (A.size() < 2) return Usage(kUpgradeUsage);
  TElCAdESSignatureProcessor processor;
  Options o;
  if (!ParseOptions(A, 2, false, processor, o) || o.Level.empty()) return Usage(kUpgradeUsage);
  OpenedMessage opened;
  if (!opened.Open(A[1], o.Content, processor, o)) return 1;
  Clients clients(o);
  try {
    if (!Upgrade(processor, o, clients)) return Usage(kUpgradeUsage);
  } catch (const EElCAdESSignatureProcessorError& e) {
    return CAdESFailure(e);
  }
  SaveMessage(opened.Message);
  return 0;
}

int RunCadesLevels(const Args& A) {
  if (A.size() < 2) return Usage(kLevelsUsage);
  TElCAdESSignatureProcessor processor;
  Options o;
  if (!ParseOptions(A, 2, false, processor, o) || !o.Level.empty()) return Usage(kLevelsUsage);
  OpenedMessage opened;
  if (!opened.Open(A[1], o.Content, processor, o)) return 1;
  TElCAdESSignatureProcessor& p = processor;
  const bool c = o.Check;
  // From the most demanding level down; the first that holds is named.
  const std::vector<std::pair<const char*, std::function<bool()>>> tests = {
      {"lta", [&] { return p.IsBaselineLTA(c); }}, {"a", [&] { return p.IsA(c); }},
      {"xl1", [&] { return p.IsXLType1(c); }},     {"xl2", [&] { return p.IsXLType2(c); }},
      {"xl", [&] { return p.IsXL(c); }},           {"xlong", [&] { return p.IsXLong(c); }},
      {"x1", [&] { return p.IsXType1(c); }},       {"x2", [&] { return p.IsXType2(c); }},
      {"x", [&] { return p.IsX(c); }},             {"c", [&] { return p.IsC(c); }},
      {"lt", [&] { return p.IsBaselineLT(c); }},   {"bt", [&] { return p.IsBaselineT(); }},
      {"t", [&] { return p.IsT(); }},              {"epes", [&] { return p.IsEPES(); }},
      {"b", [&] { return p.IsBaselineB(); }},      {"bes", [&] { return p.IsBES(); }}};
  std::string level = "none";
  for (const auto& [name, test] : tests) {
    const bool holds = test();
    PrintLine(std::string(name) + (holds ? " yes 0x" : " no 0x") + IntToHex(p.GetLevelFlags(), 4));
    const std::string n = name;
    const bool nameable = n != "xl" && n != "x" && n != "xlong" && n != "bt" && n != "b" && (n != "lt" || c);
    if (holds && level == "none" && nameable) level = n;
  }
  PrintLine("level " + level);
  return 0;
}

}  // namespace ovik::probe
