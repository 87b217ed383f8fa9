// Probe commands of the time-stamps of a CMS signature (its first signer):
//   cades timestamp FILE --tsa-cmd CMD [--kind sig|content|esc|refs|archive|archive2|archive3]
//                   [--hash H] [--content DOC] [--v1] [--v3]
// asks the shell command CMD for a time-stamp of the kind (sig when not
// given): CMD reads the DER TimeStampReq on stdin and prints the TSA's
// reply. The message with the new time-stamp goes to stdout; for content
// (a signed attribute, which a signed signature cannot take without being
// signed again) the token itself. --v1/--v3 choose the form of an archive
// v3 hash index; H is the client's digest (sha256 when not given).
//   cades imprint FILE --kind K [--ts N] [--content DOC]
// the SHA-256 imprint in hex a new validation time-stamp of kind K would
// carry; with --ts N, the imprint computed for validation time-stamp N (from
// 0) under its own digest, then "valid" or "invalid".
//   cades hashindex FILE [--ts N]
// the index of archive v3 time-stamp N (the first when not given): "oid",
// "algorithm", then "certificates", "crls" and "attributes", each followed
// by its hashes in hex.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "asn1/oid_tables.h"
#include "pki/cms/signature/cms_ats_hash_index.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_timestamp.h"
#include "pki/tsp/tsp_client.h"
#include "probe.h"
#include "rtl/streams.h"

namespace ovik::probe {

bool ParseHashName(const std::string& Name, int32_t& Id);  // cmd_cms_sign.cpp
// A file TSP client answered by the shell command CMD (request on stdin,
// reply on stdout).
std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command);

namespace {

const std::map<std::string, TSBCMSTimestampType>& Kinds() {
  static const std::map<std::string, TSBCMSTimestampType> kinds = {
      {"sig", cvtGeneric},      {"content", cvtContent},   {"esc", cvtESC},          {"refs", cvtCertsAndCRLs},
      {"archive", cvtArchive}, {"archive2", cvtArchive2}, {"archive3", cvtArchive3}};
  return kinds;
}

// The message of FILE, detached over DOC when given (read from the file as
// it is hashed, never loaded whole).
struct Opened {
  TElMemoryStream Source;
  std::unique_ptr<TElFileStream> Content;
  TElSignedCMSMessage Message;
  Opened(const std::string& File, const std::string& Doc) {
    Source.Bytes() = ReadFileArg(File);
    if (!Doc.empty()) Content = std::make_unique<TElFileStream>(Doc, fmOpenRead);
    Message.Open(&Source, Content.get());
    Message.SetDetached(!Doc.empty());
    if (Message.GetSignatureCount() == 0) throw std::runtime_error("no signature");
  }
  TElCMSSignature* Signature() { return Message.GetSignature(0); }
};

std::string TempName(const char* Name) { return "/tmp/ovik_probe_" + std::to_string(::getpid()) + "_" + Name; }

// The file transport handed to a shell command. The TSA certificate is not
// judged here: the token is checked by the caller's own tools.
class CommandTSPClient : public TElFileTSPClient {
public:
  explicit CommandTSPClient(const std::string& Command) {
    OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*, TSBCertificateValidity& Validity,
                               TSBCertificateValidityReason&, bool&) { Validity = cvOk; };
    OnTimestampNeeded = [Command](TObject*, TElStream* Request, TElStream* Reply, bool& Succeeded) {
      const std::string in = TempName("tsq"), out = TempName("tsr");
      ByteArray req(size_t(Request->GetSize()));
      Request->Read(req.data(), int64_t(req.size()));
      WriteFileBytes(in, req);
      const int rc = std::system(("(" + Command + ") < '" + in + "' > '" + out + "'").c_str());
      const ByteArray reply = rc == 0 ? ReadFileBytes(out) : ByteArray();
      ::unlink(in.c_str());
      ::unlink(out.c_str());
      Reply->Write(reply.data(), int64_t(reply.size()));
      Succeeded = rc == 0 && !reply.empty();
    };
  }
};

}  // namespace

std::unique_ptr<TElFileTSPClient> MakeCommandTSPClient(const std::string& Command) {
  return std::make_unique<CommandTSPClient>(Command);
}

namespace {

const char kTimestampUsage[] =
    "cades timestamp FILE --tsa-cmd CMD [--kind sig|content|esc|refs|archive|archive2|archive3] [--hash H] "
    "[--content DOC] [--v1] [--v3]";
const char kImprintUsage[] = "cades imprint FILE --kind K [--ts N] [--content DOC]";
const char kHashIndexUsage[] = "cades hashindex FILE [--ts N]";

int RunTimestamp(const Args& A) {
  if (A.size() < 2) return Usage(kTimestampUsage);
  std::string command, doc;
  TSBCMSTimestampType kind = cvtGeneric;
  int32_t hash = SB_ALGORITHM_DGST_SHA256;
  TSBCMSSigningOptions add = 0;
  for (size_t i = 2; i < A.size(); ++i) {
    const bool value = i + 1 < A.size();
    if (A[i] == "--tsa-cmd" && value) {
      command = A[++i];
    } else if (A[i] == "--kind" && value && Kinds().count(A[i + 1])) {
      kind = Kinds().at(A[++i]);
    } else if (A[i] == "--hash" && value && ParseHashName(A[i + 1], hash)) {
      ++i;
    } else if (A[i] == "--content" && value) {
      doc = A[++i];
    } else if (A[i] == "--v1" || A[i] == "--v3") {
      add |= 1u << (A[i] == "--v1" ? csoUseATSHashIndexV1 : csoUseATSHashIndexV3);
    } else {
      return Usage(kTimestampUsage);
    }
  }
  if (command.empty()) return Usage(kTimestampUsage);
  Opened opened(A[1], doc);
  TElCMSSignature* sig = opened.Signature();
  sig->SetSigningOptions(sig->GetSigningOptions() | add);
  CommandTSPClient client(command);
  client.SetHashAlgorithm(hash);
  int32_t index = -1;
  if (kind == cvtGeneric)
    index = sig->Timestamp(&client);
  else if (kind == cvtContent)
    index = sig->TimestampContent(&client);
  else
    index = sig->AddValidationTimestamp(&client, kind);
  if (index < 0) {
    std::fprintf(stderr, "empty reply\n");
    return 1;
  }
  if (kind == cvtContent) {
    WriteStdout(sig->GetContentTimestamp(index)->GetEncoded());
    return 0;
  }
  TElMemoryStream out;
  opened.Message.Save(&out);
  WriteStdout(out.Bytes());
  return 0;
}

// What AddValidationTimestamp would ask a SHA-256 client to stamp.
class ImprintRecorder : public TElMessageTimestamper {
public:
  int32_t GetHashAlgorithm() const override { return SB_ALGORITHM_DGST_SHA256; }
  int32_t Timestamp(ByteSpan Digest, ByteArray& Token) override {
    Imprint = ToByteArray(Digest);
    Token.clear();
    return 0;
  }
  ByteArray Imprint;
};

int RunImprint(const Args& A) {
  std::string doc;
  int32_t ts = -1;
  TSBCMSTimestampType kind = cvtGeneric;
  for (size_t i = 2; i < A.size(); ++i) {
    const bool value = i + 1 < A.size();
    if (A[i] == "--kind" && value && Kinds().count(A[i + 1]))
      kind = Kinds().at(A[++i]);
    else if (A[i] == "--ts" && value)
      ts = std::stoi(A[++i]);
    else if (A[i] == "--content" && value)
      doc = A[++i];
    else
      return Usage(kImprintUsage);
  }
  if (A.size() < 2 || kind == cvtGeneric || kind == cvtContent) return Usage(kImprintUsage);
  Opened opened(A[1], doc);
  TElCMSSignature* sig = opened.Signature();
  if (ts < 0) {
    ImprintRecorder recorder;
    sig->AddValidationTimestamp(&recorder, kind);
    PrintLine(BinaryToHex(recorder.Imprint));
    return 0;
  }
  TElCMSTimestamp* stamp = sig->GetValidationTimestamp(ts);
  auto* info = dynamic_cast<TElClientTSPInfo*>(stamp->GetTSPInfo());
  ByteArray index;
  bool v3 = false;
  if (kind == cvtArchive3 && stamp->GetSignatureCount() > 0) {
    const TElPKCS7Attributes& attrs = *stamp->GetSignature(0)->GetSigner()->GetUnauthenticatedAttributes();
    for (int32_t i = 0; i < attrs.GetCount() && index.empty(); ++i)
      if (IsATSHashIndexType(attrs.GetAttributeType(i)) && !attrs.GetValues(i)->empty()) {
        index = attrs.GetValues(i)->front();
        v3 = OIDToStr(attrs.GetAttributeType(i)) == "0.4.0.19122.1.5";
      }
  }
  ByteArray t1, t2;
  const ByteArray imprint = sig->CalculateValidationTimestampHash(
      kind, info ? info->GetHashAlgorithm() : SB_ALGORITHM_DGST_SHA256, ts, false, t1, t2,
      info ? info->GetGenerationTime() : 0, index, v3);
  PrintLine(BinaryToHex(imprint));
  PrintLine(stamp->Validate() ? "valid" : "invalid");
  return 0;
}

std::string HashName(int32_t Algorithm) {
  const ByteArray oid = GetOIDByHashAlgorithm(Algorithm);
  const std::string dotted = oid.empty() ? std::string() : OIDToStr(oid);
  static const std::map<std::string, std::string> names = {{"2.16.840.1.101.3.4.2.1", "sha256"},
                                                           {"2.16.840.1.101.3.4.2.2", "sha384"},
                                                           {"2.16.840.1.101.3.4.2.3", "sha512"},
                                                           {"1.3.14.3.2.26", "sha1"}};
  auto it = names.find(dotted);
  return it != names.end() ? it->second : dotted.empty() ? "unknown" : dotted;
}

int RunHashIndex(const Args& A) {
  int32_t ts = -1;
  if (A.size() == 4 && A[2] == "--ts")
    ts = std::stoi(A[3]);
  else if (A.size() != 2)
    return Usage(kHashIndexUsage);
  Opened opened(A[1], "");
  TElCMSSignature* sig = opened.Signature();
  if (ts < 0)
    for (int32_t i = 0; i < sig->GetValidationTimestampCount() && ts < 0; ++i)
      if (sig->GetValidationTimestamp(i)->GetTimestampType() == cvtArchive3) ts = i;
  if (ts < 0) throw std::runtime_error("no archive v3 time-stamp");
  TElCMSTimestamp* stamp = sig->GetValidationTimestamp(ts);
  if (stamp->GetSignatureCount() == 0) throw std::runtime_error("time-stamp without signer");
  const TElPKCS7Attributes& attrs = *stamp->GetSignature(0)->GetSigner()->GetUnauthenticatedAttributes();
  for (int32_t i = 0; i < attrs.GetCount(); ++i) {
    if (!IsATSHashIndexType(attrs.GetAttributeType(i)) || attrs.GetValues(i)->empty()) continue;
    TElATSHashIndexProcessor index;
    index.Load(attrs.GetValues(i)->front());
    PrintLine("oid " + OIDToStr(attrs.GetAttributeType(i)));
    PrintLine("algorithm " + HashName(index.GetHashAlgorithm()));
    auto list = [](const char* Name, int32_t Count, auto Get) {
      std::string line = Name;
      for (int32_t k = 0; k < Count; ++k) line += " " + BinaryToHex(Get(k));
      PrintLine(line);
    };
    list("certificates", index.GetCertificateHashCount(), [&](int32_t k) { return index.GetCertificateHash(k); });
    list("crls", index.GetCRLHashCount(), [&](int32_t k) { return index.GetCRLHash(k); });
    list("attributes", index.GetUnsignedAttributeHashCount(), [&](int32_t k) { return index.GetUnsignedAttributeHash(k); });
    return 0;
  }
  throw std::runtime_error("no hash index");
}

}  // namespace

int RunCadesTimestamps(const Args& A) {
  if (A[0] == "timestamp") return RunTimestamp(A);
  if (A[0] == "imprint") return RunImprint(A);
  return RunHashIndex(A);
}

}  // namespace ovik::probe
