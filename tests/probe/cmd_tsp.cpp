// Probe command of the time-stamp token reader:
//   tsp info FILE   for a TimeStampResp: status=N and statusText= (when
//                   given); result=HEX (the reply reader's code); then for the
//                   token, in the order `openssl ts -reply -text` prints them:
//                   parseResult=HEX (the signature check: 2002 when the token
//                   carries no certificate of its signer), policy=OID,
//                   hashAlgorithm=NAME, imprint=HEX, serial=HEX,
//                   genTime=YYYYMMDDhhmmss[.fff]Z, accuracy=S seconds, M millis,
//                   U micros, nonce=HEX, tsa=NAME ("none" for what the token
//                   lacks).
// FILE is a DER reply or token, or its Base64 text.
#include <map>
#include <string>

#include "asn1/oid_tables.h"
#include "pki/tsp/tsp_client.h"
#include "probe.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;
using ovik::probe::PrintLine;

const char* const kTspUsage = "tsp info FILE";

// The reply reader of the client, without a transport.
class TElProbeTSPClient : public TElCustomTSPClient {
public:
  int32_t Timestamp(ByteSpan, TSBPKIStatus&, int32_t&, ByteArray&) override { return TSP_NOT_CONFIGURED; }
};

// An INTEGER's value in hex without the sign octet, "none" when empty.
std::string IntegerText(ByteSpan Content) {
  size_t start = 0;
  while (start + 1 < Content.size() && Content[start] == 0) ++start;
  return Content.empty() ? "none" : BinaryToHex(Content.subspan(start));
}

std::string TimeText(TDateTime Value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  std::string text = Format("%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s);
  if (ms) {
    std::string frac = Format("%03d", ms);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + "Z";
}

std::string HashName(int32_t Algorithm) {
  static const std::map<int32_t, std::string> names = {
      {SB_ALGORITHM_DGST_SHA1, "sha1"},     {SB_ALGORITHM_DGST_SHA224, "sha224"},
      {SB_ALGORITHM_DGST_SHA256, "sha256"}, {SB_ALGORITHM_DGST_SHA384, "sha384"},
      {SB_ALGORITHM_DGST_SHA512, "sha512"}, {SB_ALGORITHM_DGST_MD5, "md5"}};
  auto it = names.find(Algorithm);
  return it == names.end() ? "unknown" : it->second;
}

std::string NameText(const TElGeneralName& Name) {
  switch (Name.NameType) {
    case gnDirectoryName: return "DirName:" + RDNToString(*Name.DirectoryName);
    case gnDNSName: return "DNS:" + Name.DNSName;
    case gnRFC822Name: return "email:" + Name.RFC822Name;
    case gnUniformResourceIdentifier: return "URI:" + Name.UniformResourceIdentifier;
    default: return "other";
  }
}

int TspInfo(const Args& a) {
  if (a.size() != 2 || a[0] != "info") return probe::Usage(kTspUsage);
  TElProbeTSPClient client;
  // Certificates are not expected: a token without them is read too, and
  // parseResult tells that its signer could not be checked.
  client.SetIncludeCertificates(false);
  TSBPKIStatus status;
  int32_t failure;
  ByteArray token;
  std::string text;
  const int32_t result = client.ProcessReply(probe::ReadFileArg(a[1]), status, failure, token, text);
  const ByteArray& reply = client.GetLastReply();
  // A TimeStampResp, not a bare token.
  if (result != TSP_BAD_REPLY && token != reply) {
    PrintLine("status=" + IntToStr(status));
    if (!text.empty()) PrintLine("statusText=" + text);
  }
  PrintLine(Format("result=%X", result));
  if (token.empty()) return result == 0 ? 0 : 1;
  const TElClientTSPInfo& info = *client.GetTSPInfo();
  PrintLine(Format("parseResult=%X", info.GetParseResult()));
  PrintLine("policy=" + OIDToStr(info.GetPolicy()));
  PrintLine("hashAlgorithm=" + HashName(info.GetHashAlgorithm()));
  PrintLine("imprint=" + BinaryToHex(info.GetHashedMessage()));
  PrintLine("serial=" + IntegerText(info.GetSerialNumber()));
  PrintLine("genTime=" + TimeText(info.GetTime()));
  PrintLine(info.GetAccuracySet() ? Format("accuracy=%d seconds, %d millis, %d micros", info.GetAccuracySec(),
                                           info.GetAccuracyMilli(), info.GetAccuracyMicro())
                                  : std::string("accuracy=none"));
  PrintLine("nonce=" + IntegerText(info.GetReplyNonce()));
  PrintLine("tsa=" + (info.GetTSANameSet() ? NameText(*info.GetTSAName()) : std::string("none")));
  return result == 0 ? 0 : 1;
}

ovik::probe::ProbeCommand cmd("tsp", kTspUsage, TspInfo);

}  // namespace
