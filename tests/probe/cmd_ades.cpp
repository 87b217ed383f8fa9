// Probe commands of the AdES processor base (reached through "comp"):
//   comp ades [--config K=V]... [--get K]... [--list trusted|known|blocked:FILE]...
//                 in the given order: "K=V: OK" or "K=V: error" for a
//                 write, "K=value" or "K: error" for a read, "LIST=count"
//                 after a list assignment (FILE "none" assigns none and
//                 prints "LIST=none"); exit 3 when any step failed
//   comp ades-tsa DOC --server URL [--response-cmd CMD] [--attempts N]
//                 [--client-chain P12:PW] [--trusted FILE]... [--config K=V]...
//                 [--abort handshake|established]
//                 time-stamps the digest of DOC through CreateTimestampClient;
//                 a virtual:// address is answered in the "TimestampRequest"
//                 notification by CMD (hexadecimal request on stdin; its
//                 output, white space removed, becomes TimestampResponse).
//                 Prints the events, then Result=0x..., and for a token the
//                 record (TimestampType, CertificateIndex, TSAName, Token in
//                 hexadecimal) and TLSServerChain; exit 1 on failure.
//                 --trusted certificates are the component's trusted list
//                 (the authority and the TLS server must chain to them).
//   comp dc-begin --json|--xml --method 0|1 --hash NAME --data HEX [--pars TEXT]
//                 [--document ID] [--key-id ID --key-secret S] [--custom TEXT]
//                 the request text
//   comp dc-end --json|--xml --method 0|1 [--document ID] REPLY
//                 the signature of the reply (a file, "-" for stdin) in
//                 upper-case hexadecimal
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "components/core/core_exception.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "crypto/front/hash_function.h"
#include "pki/io/cert_storage_io.h"
#include "probe.h"
#include "tests/components/ades/ades_test_processor.h"

namespace ovik::probe {

void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp

namespace {

std::string ErrorText(const std::exception& e) {
  if (auto* x = dynamic_cast<const Exception*>(&e); x && x->GetCode() != 0)
    return std::string(e.what()) + " [0x" + IntToHex(uint32_t(x->GetCode()), 1) + "]";
  return e.what();
}

void LoadList(const std::string& File, CCertificateCollection& List) {
  TElMemoryCertStorage storage;
  LoadCertificates(ReadFileArg(File), storage);
  CPKICertificateUtils::CopyCertificates(&storage, &List, true);
}

bool SplitKeyValue(const std::string& Text, std::string& Key, std::string& Value) {
  const size_t eq = Text.find('=');
  if (eq == std::string::npos) return false;
  Key = Text.substr(0, eq);
  Value = Text.substr(eq + 1);
  return true;
}

}  // namespace

int CompAdes(const Args& a) {
  const char* const usage = "comp ades [--config K=V]... [--get K]... [--list trusted|known|blocked:FILE]...";
  test::CTestProcessor p;
  bool failed = false;
  for (size_t i = 1; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Usage(usage);
    const std::string& o = a[i];
    const std::string& v = a[i + 1];
    std::string key, value;
    try {
      if (o == "--config") {
        if (!SplitKeyValue(v, key, value)) return Usage(usage);
        p.Do_Config(v);
        PrintLine(v + ": OK");
      } else if (o == "--get") {
        PrintLine(v + "=" + p.Do_Config(v));
      } else if (o == "--list") {
        const size_t colon = v.find(':');
        if (colon == std::string::npos) return Usage(usage);
        const std::string kind = v.substr(0, colon), file = v.substr(colon + 1);
        CCertificateCollection list;
        if (file != "none") LoadList(file, list);
        CCertificateCollection* value = file == "none" ? nullptr : &list;
        CCertificateCollection* result;
        if (kind == "trusted") p.SetTrustedCertificates(value), result = p.GetTrustedCertificates();
        else if (kind == "known") p.SetKnownCertificates(value), result = p.GetKnownCertificates();
        else if (kind == "blocked") p.SetBlockedCertificates(value), result = p.GetBlockedCertificates();
        else return Usage(usage);
        PrintLine(kind + "=" + (result ? std::to_string(result->GetCount()) : std::string("none")));
      } else {
        return Usage(usage);
      }
    } catch (const std::exception& e) {
      failed = true;
      PrintLine(v + ": " + ErrorText(e));
    }
  }
  return failed ? 3 : 0;
}

int CompAdesTSA(const Args& a) {
  const char* const usage =
      "comp ades-tsa DOC --server URL [--response-cmd CMD] [--attempts N] [--client-chain P12:PW] "
      "[--trusted FILE]... [--config K=V]... [--abort handshake|established]";
  if (a.size() < 2) return Usage(usage);
  test::CTestProcessor p;
  test::CRecordingSink sink;
  std::string server, responseCmd;
  bool haveServer = false;
  CCertificateCollection trusted;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return Usage(usage);
    const std::string& o = a[i];
    const std::string& v = a[i + 1];
    if (o == "--server") {
      server = v;
      haveServer = true;
    } else if (o == "--response-cmd") {
      responseCmd = v;
    } else if (o == "--attempts") {
      p.SetConfigProp("TspAttemptCount", v);
    } else if (o == "--client-chain") {
      const size_t colon = v.rfind(':');
      const ByteArray pfx = ReadFileArg(v.substr(0, colon));
      TElMemoryCertStorage storage;
      const int32_t rc = LoadFromBufferPFX(storage, pfx.data(), int32_t(pfx.size()),
                                           colon == std::string::npos ? "" : v.substr(colon + 1));
      if (rc != 0) {
        std::fprintf(stderr, "%s: cannot load (%d)\n", v.c_str(), rc);
        return 2;
      }
      CPKICertificateUtils::CopyCertificates(&storage, p.GetTLSClientChain(), true, true, false);
    } else if (o == "--trusted") {
      CCertificateCollection more;
      LoadList(v, more);
      for (int32_t k = 0; k < more.GetCount(); ++k) trusted.Add(more.GetItem(k));
    } else if (o == "--config") {
      p.Do_Config(v);
    } else if (o == "--abort") {
      if (v == "handshake") sink.AbortHandshake = true;
      else if (v == "established") sink.AbortEstablished = true;
      else return Usage(usage);
    } else {
      return Usage(usage);
    }
  }
  if (!haveServer) return Usage(usage);
  p.SetTrustedCertificates(&trusted);
  p.UpdateNativeStorages();
  p.SetSink(&sink);
  sink.OnNotification = [&](const std::string& Id, const std::string& Param) {
    if (Id != "TimestampRequest" || responseCmd.empty()) return;
    char path[] = "/tmp/ovik_ades_tsq_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    const std::string body = Param + "\n";
    const bool written = write(fd, body.data(), body.size()) == ssize_t(body.size());
    close(fd);
    std::string out;
    if (written)
      if (FILE* f = popen(("(" + responseCmd + ") < " + path).c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        pclose(f);
      }
    unlink(path);
    std::string compact;
    for (char c : out)
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    p.SetConfigProp("TimestampResponse", compact);
  };
  int32_t result = -1;
  ByteArray token;
  std::unique_ptr<CTimestampClientInt> client;
  try {
    client = p.CreateTimestampClient(server);
    const ByteArray doc = ReadFileArg(a[1]);
    const ByteArray digest = TElHashFunction::Hash(client->GetHashAlgorithm(), doc.data(), int32_t(doc.size()));
    TSBPKIStatus status;
    int32_t info = 0;
    result = client->Timestamp(digest, status, info, token);
    if (result == 0) test::RecordToken(p, *client, token, -1);
  } catch (const std::exception& e) {
    for (const std::string& line : sink.Lines) PrintLine(line);
    PrintLine("Error=" + ErrorText(e));
    return 1;
  }
  for (const std::string& line : sink.Lines) PrintLine(line);
  PrintLine("Result=0x" + IntToHex(uint32_t(result), 1));
  PrintLine("Timestamps=" + std::to_string(p.GetTimestamps()->GetCount()));
  for (int32_t i = 0; i < p.GetTLSServerChain()->GetCount(); ++i)
    PrintLine("TLSServerChain[" + std::to_string(i) + "]=" + p.GetTLSServerChain()->GetCertificate(i)->GetSubjectRDN());
  if (result != 0 || p.GetTimestamps()->GetCount() == 0) return 1;
  CTimestampInfo* r = p.GetTimestamps()->GetTimestampInfo(0);
  PrintLine("TimestampType=" + std::to_string(r->GetTimestampType()));
  PrintLine("CertificateIndex=" + std::to_string(r->GetCertificateIndex()));
  PrintLine("TSAName=" + r->GetTSAName());
  PrintLine("Certificates=" + std::to_string(p.GetCertificates()->GetCount()));
  PrintLine("Token=" + BinaryToHex(r->GetBytes()));
  return 0;
}

int CompDC(const Args& a, bool Begin) {
  const char* const usage =
      Begin ? "comp dc-begin --json|--xml --method 0|1 --hash NAME --data HEX [--pars TEXT] [--document ID] "
              "[--key-id ID --key-secret S] [--custom TEXT]"
            : "comp dc-end --json|--xml --method 0|1 [--document ID] REPLY";
  CExternalCrypto x;
  x.SetPublicKeyAlgorithm("rsaEncryption");
  std::string data, pars, reply;
  int form = -1;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--json" || o == "--xml") {
      form = o == "--json";
      x.SetMode(form ? 4 : 3);
      continue;
    }
    if (!Begin && o.rfind("--", 0) != 0 && i + 1 == a.size()) {
      reply = o;
      continue;
    }
    if (i + 1 >= a.size()) return Usage(usage);
    const std::string& v = a[++i];
    if (o == "--method") x.SetMethod(std::atoi(v.c_str()));
    else if (o == "--document") x.SetAsyncDocumentID(v);
    else if (Begin && o == "--hash") x.SetHashAlgorithm(v);
    else if (Begin && o == "--data") data = v;
    else if (Begin && o == "--pars") pars = v;
    else if (Begin && o == "--key-id") x.SetKeyID(v);
    else if (Begin && o == "--key-secret") x.SetKeySecret(v);
    else if (Begin && o == "--custom") x.SetCustomParams(v);
    else return Usage(usage);
  }
  if (form < 0 || (Begin ? data.empty() : reply.empty())) return Usage(usage);
  try {
    if (Begin) {
      PrintLine(CPKIUtils::ExternalDCSignBegin(&x, "", "", pars, data));
    } else {
      const ByteArray text = ReadFileArg(reply);
      PrintLine(CPKIUtils::ExternalDCSignEnd(&x, std::string(text.begin(), text.end())));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", ErrorText(e).c_str());
    return 1;
  }
  return 0;
}

}  // namespace ovik::probe
