// Probe command of the OCSP response model:
//   ocsp FILE   responderId=name:NAME or key:HEX, producedAt, then
//               one `SERIAL STATUS [REASON] THISUPDATE NEXTUPDATE` line per
//               single response (serial in hex as `openssl ocsp -text`
//               prints it, reason only for a revoked entry that names one,
//               times as GeneralizedTime, "none" for an absent nextUpdate)
// The file is a DER OCSPResponse or BasicOCSPResponse.
#include <string>

#include "asn1/time_texts.h"
#include "pki/ocsp/ocsp_response.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
int OcspClientCommand(const Args& a);  // cmd_ocsp_client.cpp
}

namespace {

using namespace ovik;
using ovik::probe::Args;

const char* const kOcspUsage = "ocsp FILE | ocsp request CERT ISSUER [--nonce] | ocsp check REQ RESP ISSUER | "
    "ocsp get CERT ISSUER [--url URL]";

// The words `openssl ocsp -text` uses, by CRLReason code.
std::string ReasonText(TSBCRLReasonFlags Reasons) {
  static const char* const names[] = {"unspecified",    "keyCompromise",   "cACompromise",  "affiliationChanged",
                                      "superseded",     "cessationOfOperation", "certificateHold", "obsolete",
                                      "removeFromCRL",  "privilegeWithdrawn",   "aACompromise"};
  for (size_t r = 0; r < std::size(names); ++r)
    if (Reasons & (1u << r)) return names[r];
  return "";
}

std::string SerialText(ByteSpan Serial) {
  size_t start = 0;
  while (start + 1 < Serial.size() && Serial[start] == 0) ++start;
  return BinaryToHex(Serial.subspan(start));
}

std::string TimeText(TDateTime Value) { return Value == 0 ? "none" : DateTimeToGeneralizedTime(Value); }

int OcspCommand(const Args& a) {
  if (!a.empty() && (a[0] == "request" || a[0] == "check" || a[0] == "get")) return probe::OcspClientCommand(a);
  if (a.size() != 1) return probe::Usage(kOcspUsage);
  TElOCSPResponse response;
  response.Load(probe::ReadFileArg(a[0]));
  const TElOCSPResponderID& id = response.GetResponderID();
  if (!id.GetKeyHash().empty()) {
    probe::PrintLine("responderId=key:" + BinaryToHex(id.GetKeyHash()));
  } else {
    TElRDNConverter names;
    names.SetSeparator(", ");
    names.SetInsertSeparatorPrefix(false);
    probe::PrintLine("responderId=name:" + names.SaveToString(id.GetName()));
  }
  probe::PrintLine("producedAt=" + TimeText(response.GetProducedAt()));
  static const char* const statuses[] = {"good", "revoked", "unknown"};
  for (int32_t i = 0; i < response.GetResponseCount(); ++i) {
    const TElOCSPSingleResponse* s = response.GetResponse(i);
    std::string line = SerialText(s->GetSerialNumber()) + " " + statuses[s->GetCertStatus()];
    if (s->GetCertStatus() == csRevoked && s->GetRevocationReasons()) line += " " + ReasonText(s->GetRevocationReasons());
    line += " " + TimeText(s->GetThisUpdate()) + " " + TimeText(s->GetNextUpdate());
    probe::PrintLine(line);
  }
  return 0;
}

ovik::probe::ProbeCommand ocspCommand("ocsp", kOcspUsage, OcspCommand);

}  // namespace
