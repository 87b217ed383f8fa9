// Probe commands of the CAdES signature processor:
//   cades check FILE [--content DOC] [--trust CA]... [--known F]... [--crl F]... [--ocsp F]...
//               [--offline] [--no-revocation] [--moment UNIXTIME] [--legacy-order yes|no]
//               [--ignore-chain-errors] [--not-strict] [--log]
// prints the result (0 valid, 1 invalid, 2 undetermined), then one line per
// signer and time-stamp in walk order: "signature KIND value V chain C reasons R"
// or "timestamp imprint yes|no chain C reasons R", followed by " not-loaded: WHY"
// for a token that did not load. Every signature of the message is checked:
// with several, the result is the message's (1 when one is invalid, else 2
// when one is undetermined) and each signature's lines follow a line
// "signature N: RESULT" (N from 0). Exits with 1 unless the result is 0.
// Certificates and CRLs are PEM or DER; OCSP responses DER.
//   cades add-data FILE (--refs [--values] | --values | --message) [options of check]
// writes the message with the validation data to stdout and the collected
// certificates, CRLs and OCSP responses (counts, then subjects) to stderr.
#include <algorithm>
#include <cstdio>
#include <string>

#include "pki/cades/cades_processor.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "pki/x509/crl.h"
#include "probe.h"
#include "rtl/ades_settings.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

int RunCadesProcessor(const Args& A);
// The DER of a PEM file's first block, or the bytes as they are.
ByteArray CadesDerOf(const ByteArray& Data);

namespace {

const char kCheckUsage[] =
    "cades check FILE [--content DOC] [--trust CA]... [--known F]... [--crl F]... [--ocsp F]... [--offline] "
    "[--no-revocation] [--moment UNIXTIME] [--legacy-order yes|no] [--ignore-chain-errors] [--not-strict] [--log]\n"
    "cades add-data FILE (--refs [--values] | --values | --message) [options of check]";

}  // namespace

ByteArray CadesDerOf(const ByteArray& Data) {
  const std::string text(Data.begin(), Data.end());
  size_t begin = text.find("-----BEGIN");
  if (begin == std::string::npos) return Data;
  begin = text.find('\n', begin);
  const size_t end = text.find("-----END", begin);
  if (begin == std::string::npos || end == std::string::npos) return Data;
  return Base64DecodeTolerant(text.substr(begin, end - begin));
}

namespace {

const char* KindName(int32_t Kind) {
  return Kind == cskSignature ? "signer" : Kind == cskCountersignature ? "countersigner" : "tsa";
}

}  // namespace

int RunCadesProcessor(const Args& A) {
  if (A.size() < 2) return Usage(kCheckUsage);
  const bool check = A[0] == "check";
  bool refs = false, values = false, intoMessage = false, log = false;
  std::string content;
  TElMemoryCertStorage trusted;
  TElCAdESSignatureProcessor processor;
  TElCAdESRevocationInfo& known = processor.GetKnownRevocationInfo();
  for (size_t i = 2; i < A.size(); ++i) {
    const std::string& a = A[i];
    const bool hasValue = i + 1 < A.size();
    if (a == "--content" && hasValue) {
      content = A[++i];
    } else if ((a == "--trust" || a == "--known") && hasValue) {
      TElX509Certificate c;
      c.LoadFromBuffer(CadesDerOf(ReadFileArg(A[++i])));
      (a == "--trust" ? trusted : known.GetCertificates()).Add(&c, false);
    } else if (a == "--crl" && hasValue) {
      auto crl = std::make_unique<TElCertificateRevocationList>();
      if (crl->LoadFromBuffer(CadesDerOf(ReadFileArg(A[++i]))) != 0) return Usage(kCheckUsage);
      known.GetCRLs().Adopt(std::move(crl));
    } else if (a == "--ocsp" && hasValue) {
      TElOCSPResponse r;
      r.Load(ReadFileArg(A[++i]));
      known.AddOCSPResponse(&r);
    } else if (a == "--offline") {
      processor.SetOfflineMode(true);
    } else if (a == "--no-revocation") {
      processor.SetCheckRevocation(false);
    } else if (a == "--moment" && hasValue) {
      processor.SetValidationMoment(UnixToDateTime(std::stoll(A[++i])));
    } else if (a == "--legacy-order" && hasValue && (A[i + 1] == "yes" || A[i + 1] == "no")) {
      UseLegacyAdESValidation = A[++i] == "yes";
    } else if (a == "--ignore-chain-errors") {
      processor.SetIgnoreChainValidationErrors(true);
    } else if (a == "--not-strict") {
      processor.SetStrictTimestampCheck(false);
    } else if (a == "--log") {
      log = true;
    } else if (!check && a == "--refs") {
      refs = true;
    } else if (!check && a == "--values") {
      values = true;
    } else if (!check && a == "--message") {
      intoMessage = values = true;
    } else {
      return Usage(kCheckUsage);
    }
  }
  if (!check && (A[0] != "add-data" || (!refs && !values) || (intoMessage && refs))) return Usage(kCheckUsage);

  TElMemoryStream source, data;
  source.Bytes() = ReadFileArg(A[1]);
  if (!content.empty()) data.Bytes() = ReadFileArg(content);
  TElSignedCMSMessage message;
  message.Open(&source, content.empty() ? nullptr : &data);
  if (message.GetSignatureCount() == 0) {
    std::fprintf(stderr, "no signature\n");
    return 1;
  }
  if (trusted.GetCount() > 0) processor.SetTrustedCertificates(&trusted);
  // OCSP answers given without a CRL: the validator takes OCSP first instead
  // of asking both sources (the test signers name no responder).
  if (known.GetOCSPResponseCount() > 0 && known.GetCRLs().GetCount() == 0)
    processor.OnPrepareValidator = [](TObject*, TElX509CertificateValidator*& V, const TElX509Certificate*) {
      V->SetRevocationCheckPreference(rcpPreferOCSP);
    };

  std::string lines;
  processor.OnAfterSignatureProcessing = [&](TObject*, TElCMSSignature* S, int32_t Kind, bool, bool Valid,
                                             TSBCertificateValidity V, TSBCertificateValidityReason R) {
    lines += std::string("signature ") + KindName(Kind) + " value " + (Valid ? "valid" : "not-valid") + " chain " +
             std::to_string(int(V)) + " reasons 0x" + IntToHex(R, 4) + "\n";
    (void)S;
  };
  processor.OnAfterTimestampProcessing = [&](TObject*, TElCMSTimestamp* T, bool, bool Valid,
                                             TSBCertificateValidity V, TSBCertificateValidityReason R) {
    lines += std::string("timestamp imprint ") + (T->GetValidity() == 1 && !Valid ? "no" : "yes") + " signers " +
             (Valid ? "valid" : "not-valid") + " chain " + std::to_string(int(V)) + " reasons 0x" + IntToHex(R, 4) +
             (T->GetLoadError().empty() ? std::string() : " not-loaded: " + T->GetLoadError()) + "\n";
  };
  // check takes every signature in turn; add-data the first.
  const int32_t count = check ? message.GetSignatureCount() : 1;
  std::string blocks;
  int32_t result = 0;
  for (int32_t s = 0; s < count; ++s) {
    processor.SetSignature(message.GetSignature(s));
    lines.clear();
    const std::string head = count > 1 ? "signature " + std::to_string(s) + ": " : std::string();
    int32_t one = 2;
    try {
      one = check ? processor.ProcessValidationData(false, false, false, false)
                  : processor.ProcessValidationData(refs, values, intoMessage, false);
    } catch (const EElCAdESSignatureProcessorError& e) {
      std::printf("error 0x%04X %s\n", unsigned(e.ErrorCode()), e.what());
      std::fputs((blocks + (head.empty() ? "" : head + "error\n") + lines).c_str(), stdout);
      std::fflush(stdout);  // the lines below are written past the buffer
      PrintUnread(message.GetUnreadEntries());
      return 1;
    }
    blocks += (head.empty() ? "" : head + std::to_string(one) + "\n") + lines;
    if (check && log) blocks += processor.GetValidationLog();
    // An invalid signature makes the message invalid, an undetermined one
    // leaves it undetermined.
    result = result == 1 || one == 1 ? 1 : std::max(result, one);
  }
  if (check) {
    std::printf("%d\n", int(result));
    std::fputs(blocks.c_str(), stdout);
    std::fflush(stdout);
    PrintUnread(message.GetUnreadEntries());
    return result == 0 ? 0 : 1;
  }
  TElCAdESRevocationInfo& c = processor.GetCollectedRevocationInfo();
  std::fprintf(stderr, "result %d\ncertificates %d\ncrls %d\nocsp %d\n", int(result), int(c.GetCertificates().GetCount()),
               int(c.GetCRLs().GetCount()), int(c.GetOCSPResponseCount()));
  TElMemoryStream out;
  message.Save(&out);
  out.SetPosition(0);
  WriteStdout(out.ReadBytes());
  return 0;
}

}  // namespace ovik::probe
