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
//   tsp get URL DOC [--hash H] [--policy OID]
//                   time-stamps DOC's digest at the TSA at URL (http or
//                   https) with a nonce and certReq; the DER token on
//                   stdout, "status=N" and "result=HEX" (with the result's
//                   name when it fails) on stderr. The token's signature
//                   must verify; whether its TSA is trusted is left to
//                   `openssl ts -verify`.
//   tsp request DOC [--hash H] [--nonce]
//                   the DER TimeStampReq for DOC's digest (H: sha1, sha224,
//                   sha256 (default), sha384, sha512), certReq set, with a
//                   fresh nonce when --nonce is given; on stdout.
//   tsp check REQ REPLY [--ca CAFILE]
//                   runs the client's exchange for the request REQ with REPLY
//                   as the TSA's answer; "granted", or "refused: NAME (HEX)"
//                   and the TSA's status text. The TSA certificate must chain
//                   to CAFILE (PEM or DER certificates).
#include <map>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/keyfile/der_reader.h"
#include "online/tsp/http_tsp_client.h"
#include "pki/tsp/tsp_client.h"
#include "probe.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;
using ovik::probe::PrintLine;

const char* const kTspUsage =
    "tsp info FILE | tsp request DOC [--hash H] [--nonce] | tsp check REQ REPLY [--ca CAFILE] | "
    "tsp get URL DOC [--hash H] [--policy OID]";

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

const std::map<int32_t, std::string>& HashNames() {
  static const std::map<int32_t, std::string> names = {
      {SB_ALGORITHM_DGST_SHA1, "sha1"},     {SB_ALGORITHM_DGST_SHA224, "sha224"},
      {SB_ALGORITHM_DGST_SHA256, "sha256"}, {SB_ALGORITHM_DGST_SHA384, "sha384"},
      {SB_ALGORITHM_DGST_SHA512, "sha512"}, {SB_ALGORITHM_DGST_MD5, "md5"}};
  return names;
}

std::string HashName(int32_t Algorithm) {
  auto it = HashNames().find(Algorithm);
  return it == HashNames().end() ? "unknown" : it->second;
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
  if (a.size() != 2) return probe::Usage(kTspUsage);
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

int TspRequest(const Args& a) {
  if (a.size() < 2) return probe::Usage(kTspUsage);
  int32_t algorithm = SB_ALGORITHM_DGST_SHA256;
  bool nonce = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--nonce") {
      nonce = true;
    } else if (a[i] == "--hash" && i + 1 < a.size()) {
      algorithm = 0;
      for (const auto& [id, name] : HashNames())
        if (name == a[i + 1]) algorithm = id;
      if (algorithm == 0) return probe::Usage(kTspUsage);
      ++i;
    } else {
      return probe::Usage(kTspUsage);
    }
  }
  TElProbeTSPClient client;
  client.SetHashAlgorithm(algorithm);
  if (!nonce) client.GetTSPInfo()->SetNonce({});
  const ByteArray doc = probe::ReadFileArg(a[1]);
  ByteArray request;
  if (client.CreateRequest(TElHashFunction::Hash(algorithm, doc.data(), int32_t(doc.size())), request) != 0) return 1;
  probe::WriteStdout(request);
  return 0;
}

// What the check needs of a TimeStampReq: the imprint's algorithm and
// hash, the nonce and certReq.
struct RequestFields {
  int32_t Algorithm = 0;
  ByteArray Hash, Nonce;
  bool CertReq = false;
};

bool ReadRequest(ByteSpan Der, RequestFields& Out) {
  using keyfile::DERElement;
  DERElement req, imprint, algorithm;
  std::vector<DERElement> c, ic, ac;
  if (!keyfile::DERReadSingle(Der, 0x30, req) || !keyfile::DERReadChildren(req.Content, c) || c.size() < 2 ||
      c[1].Tag != 0x30 || !keyfile::DERReadChildren(c[1].Content, ic) || ic.size() != 2 || ic[0].Tag != 0x30 ||
      ic[1].Tag != 0x04 || !keyfile::DERReadChildren(ic[0].Content, ac) || ac.empty() || ac[0].Tag != 0x06)
    return false;
  Out.Algorithm = GetHashAlgorithmByOID(ac[0].Content);
  Out.Hash = ToByteArray(ic[1].Content);
  for (size_t i = 2; i < c.size(); ++i) {
    // The value without its sign octet: the client keeps 8 nonce bytes.
    if (c[i].Tag == 0x02) Out.Nonce = ToByteArray(c[i].Content.subspan(!c[i].Content.empty() && c[i].Content[0] == 0));
    if (c[i].Tag == 0x01) Out.CertReq = c[i].Content.size() == 1 && c[i].Content[0] != 0;
  }
  return true;
}

// Every certificate of a PEM file, or the one DER certificate.
void LoadTrust(const ByteArray& Data, TElMemoryCertStorage& Storage) {
  const std::string text(Data.begin(), Data.end()), begin = "-----BEGIN CERTIFICATE-----";
  std::vector<ByteArray> ders;
  for (size_t pos = text.find(begin); pos != std::string::npos; pos = text.find(begin, pos + 1)) {
    const size_t stop = text.find("-----END", pos);
    if (stop == std::string::npos) break;
    ders.push_back(Base64DecodeTolerant(text.substr(pos + begin.size(), stop - pos - begin.size())));
  }
  if (text.find(begin) == std::string::npos) ders.push_back(Data);
  for (const ByteArray& der : ders) {
    TElX509Certificate cert;
    cert.LoadFromBuffer(der);
    Storage.Add(&cert, false);
  }
}

std::string ResultName(int32_t Code) {
  static const std::map<int32_t, std::string> names = {
      {TSP_NO_REPLY, "TSP_NO_REPLY"},
      {TSP_NOT_CONFIGURED, "TSP_NOT_CONFIGURED"},
      {TSP_BAD_REPLY, "TSP_BAD_REPLY"},
      {TSP_IMPRINT_MISMATCH, "TSP_IMPRINT_MISMATCH"},
      {TSP_NONCE_MISMATCH, "TSP_NONCE_MISMATCH"},
      {TSP_UNREQUESTED_CERTIFICATES, "TSP_UNREQUESTED_CERTIFICATES"},
      {TSP_NOT_GRANTED, "TSP_NOT_GRANTED"},
      {TSA_CERTIFICATE_REJECTED, "TSA_CERTIFICATE_REJECTED"}};
  auto it = names.find(Code);
  return it == names.end() ? "token error" : it->second;
}

int TspCheck(const Args& a) {
  if ((a.size() != 3 && a.size() != 5) || (a.size() == 5 && a[3] != "--ca")) return probe::Usage(kTspUsage);
  RequestFields req;
  if (!ReadRequest(probe::ReadFileArg(a[1]), req)) {
    PrintLine("refused: not a time-stamp request");
    return 1;
  }
  TElMemoryCertStorage trust;
  if (a.size() == 5) LoadTrust(probe::ReadFileArg(a[4]), trust);
  const ByteArray reply = probe::ReadFileArg(a[2]);

  // The request is made again by the client, with the nonce of REQ, and the
  // reply reaches it through the handler transport.
  TElFileTSPClient client;
  client.SetHashAlgorithm(req.Algorithm);
  client.SetIncludeCertificates(req.CertReq);
  client.GetTSPInfo()->SetNonce(req.Nonce);
  client.SetTrustedCertificates(&trust);
  client.OnTimestampNeeded = [&](TObject*, TElStream*, TElStream* Reply, bool&) {
    Reply->Write(reply.data(), int64_t(reply.size()));
  };
  std::string statusText;
  client.OnTSPError = [&](TObject*, int32_t, TSBPKIStatus, int32_t, const std::string& Text) { statusText = Text; };
  TSBPKIStatus status = psGranted;
  int32_t failure = 0;
  ByteArray token;
  const int32_t result = client.Timestamp(req.Hash, status, failure, token);
  if (result == 0) {
    PrintLine("granted");
    return 0;
  }
  PrintLine("refused: " + ResultName(result) + Format(" (%X)", result));
  if (!statusText.empty()) PrintLine("statusText=" + statusText);
  return 1;
}

int TspGet(const Args& a) {
  if (a.size() < 3) return probe::Usage(kTspUsage);
  int32_t algorithm = SB_ALGORITHM_DGST_SHA256;
  ByteArray policy;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--hash" && i + 1 < a.size()) {
      algorithm = 0;
      for (const auto& [id, name] : HashNames())
        if (name == a[i + 1]) algorithm = id;
      if (algorithm == 0) return probe::Usage(kTspUsage);
      ++i;
    } else if (a[i] == "--policy" && i + 1 < a.size()) {
      if (!TryStrToOID(a[++i], policy)) return probe::Usage(kTspUsage);
    } else {
      return probe::Usage(kTspUsage);
    }
  }
  const ByteArray doc = probe::ReadFileArg(a[2]);
  TElHTTPSClient http;
  http.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& Validity,
                                  TSBCertificateValidityReason&) { Validity = cvOk; };
  TElHTTPTSPClient client;
  client.SetHTTPClient(&http);
  client.SetURL(a[1]);
  client.SetHashAlgorithm(algorithm);
  if (!policy.empty()) client.SetReqPolicy(policy);
  client.OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*,
                                    TSBCertificateValidity& Validity, TSBCertificateValidityReason&,
                                    bool&) { Validity = cvOk; };
  TSBPKIStatus status = psRejection;
  int32_t failure = 0;
  ByteArray token;
  const int32_t result =
      client.Timestamp(TElHashFunction::Hash(algorithm, doc.data(), int32_t(doc.size())), status, failure, token);
  std::fprintf(stderr, "status=%d\n", int(status));
  if (result != 0) {
    std::fprintf(stderr, "result=%X %s\n", unsigned(result), ResultName(result).c_str());
    return 1;
  }
  std::fprintf(stderr, "result=0\n");
  probe::WriteStdout(token);
  return 0;
}

int Tsp(const Args& a) {
  if (!a.empty() && a[0] == "get") return TspGet(a);
  if (!a.empty() && a[0] == "info") return TspInfo(a);
  if (!a.empty() && a[0] == "request") return TspRequest(a);
  if (!a.empty() && a[0] == "check") return TspCheck(a);
  return probe::Usage(kTspUsage);
}

ovik::probe::ProbeCommand cmd("tsp", kTspUsage, Tsp);

}  // namespace
