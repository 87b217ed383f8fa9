// ovik-probe http-component --config 'Host=127.0.0.1;Port=0;...' [--tls CERT KEY] [--loopback-only] [--echo]
//                           [--access deny|redirect:URL] [--suites LIST] [--versions N] [--external-sign]
//   Drives the HTTP server component through its events: prints
//   "BoundPort=N" once listening and one line per event with its connection
//   ID. --config entries go through Config one by one; --tls serves HTTPS
//   with the PEM or DER certificate and key; --loopback-only refuses every
//   peer but 127.0.0.1 and ::1 in the accept event; --echo answers GET,
//   POST, PUT, DELETE and OPTIONS with the request body read as a stream;
//   --access answers every request in the resource-access event; --suites
//   is the cipher-suite list text of the TLS settings, --versions their
//   version bit set (16 TLS 1.2, 48 TLS 1.2 and 1.3); --external-sign
//   gives the server the certificate of --tls without its key and answers
//   the ExternalSign event with `openssl` and KEY, as a signing service
//   would (logged as "ExternalSign ID OPERATION HASH PARS"). A failed
//   listener (Error -1) is retried every half second. Runs until killed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "components/pki/records/pki_certificate_utils.h"
#include "components/server/http_server_facade.h"
#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik::probe {

bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
void LoadCertificates(const ByteArray& Data, TElMemoryCertStorage& Storage);  // cmd_cms_verify.cpp

namespace {

const char* kHttpComponentUsage =
    "http-component --config 'Host=127.0.0.1;Port=0;...' [--tls CERT KEY] [--loopback-only] [--echo] "
    "[--access deny|redirect:URL] [--suites LIST] [--versions N] [--external-sign]";

// The hex answer of `openssl` with the key file to a signing or decryption
// request of the ExternalSign event; empty when it fails.
std::string OutsideSigner(const std::string& KeyFile, const std::string& Operation, const std::string& Hash,
                          const std::string& Pars, const std::string& DataHex) {
  static std::atomic<int> counter{0};
  const std::string in = "/tmp/ovik_probe_sign_" + IntToStr(int32_t(::getpid())) + "_" + IntToStr(counter++);
  ByteArray data;
  if (!TryHexToBinary(DataHex, data)) return {};
  {
    TElFileStream f(in, fmCreate);
    if (!data.empty()) f.WriteBuffer(data.data(), int64_t(data.size()));
  }
  auto item = [&](const std::string& name) {
    for (const std::string& p : SplitString(Pars, ';'))
      if (p.rfind(name + "=", 0) == 0) return p.substr(name.size() + 1);
    return std::string();
  };
  std::string cmd;
  if (Operation == "decrypt") {
    cmd = "openssl pkeyutl -decrypt -inkey '" + KeyFile + "' -in " + in;
  } else if (item("InputIsHash") == "1") {
    cmd = "openssl pkeyutl -sign -inkey '" + KeyFile + "' -in " + in;
    if (item("Scheme") != "SSL3") cmd += " -pkeyopt digest:" + LowerCase(Hash);
  } else {
    cmd = "openssl dgst -" + LowerCase(Hash) + " -sign '" + KeyFile + "'";
    if (item("Scheme") == "PSS") cmd += " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + item("SaltSize");
    cmd += " " + in;
  }
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(in.c_str());
  return BinaryToHex(ByteSpan(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
}

std::mutex gOut;
void Log(const std::string& line) {
  std::lock_guard<std::mutex> g(gOut);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int HttpComponent(const Args& a) {
  std::string config, certFile, keyFile, access, suites;
  bool loopbackOnly = false, echo = false, externalSign = false;
  int32_t versions = -1;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--config" && more) config = a[++i];
    else if (a[i] == "--tls" && i + 2 < a.size()) {
      certFile = a[++i];
      keyFile = a[++i];
    } else if (a[i] == "--loopback-only") loopbackOnly = true;
    else if (a[i] == "--echo") echo = true;
    else if (a[i] == "--access" && more) access = a[++i];
    else if (a[i] == "--suites" && more) suites = a[++i];
    else if (a[i] == "--external-sign") externalSign = true;
    else if (a[i] == "--versions" && more && TryStrToInt(a[i + 1], versions)) ++i;
    else return Usage(kHttpComponentUsage);
  }
  if (!access.empty() && access != "deny" && access.rfind("redirect:", 0) != 0) return Usage(kHttpComponentUsage);
  if (externalSign && certFile.empty()) return Usage(kHttpComponentUsage);

  TsbxHTTPServer server;
  for (const std::string& entry : SplitString(config, ';'))
    if (!entry.empty()) {
      const std::string r = server.Config(entry);
      if (entry.find('=') == std::string::npos) Log(entry + "=" + r);
    }
  server.GetWorkingObject()->GetTLSSettings()->Ciphersuites = suites;
  if (versions >= 0) server.GetWorkingObject()->GetTLSSettings()->SetVersions(versions);
  TElMemoryCertStorage storage;
  if (!certFile.empty()) {
    if (externalSign) {
      LoadCertificates(ReadFileArg(certFile), storage);
      if (storage.GetCount() == 0) return Usage(kHttpComponentUsage);
      server.GetWorkingObject()->GetExternalCrypto()->SetMode(2);
      server.OnExternalSign = [keyFile](TObject*, int64_t id, const std::string& operation, const std::string& hash,
                                        const std::string& pars, const std::string& data, std::string& answer) {
        Log("ExternalSign " + IntToStr(id) + " " + (operation.empty() ? "sign" : operation) + " " + hash + " " + pars);
        answer = OutsideSigner(keyFile, operation, hash, pars, data);
      };
    } else if (!LoadSigningCertificate(certFile, keyFile, storage)) {
      return 1;
    }
    CPKICertificateUtils::CopyCertificates(&storage, server.GetWorkingObject()->GetServerCertificates(), true, true,
                                           false);
    server.GetWorkingObject()->GetTLSSettings()->SetTLSMode(3);
  }

  std::atomic<bool> listenerFailed{false};
  server.OnAccept = [&](TObject*, const std::string& address, int32_t port, bool& accept) {
    if (loopbackOnly) accept = address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
    Log("Accept " + address + ":" + IntToStr(port) + " " + (accept ? "yes" : "no"));
  };
  server.OnConnect = [](TObject*, int64_t id, const std::string& address, int32_t) {
    Log("Connect " + IntToStr(id) + " " + address);
  };
  server.OnDisconnect = [](TObject*, int64_t id) { Log("Disconnect " + IntToStr(id)); };
  server.OnError = [&](TObject*, int64_t id, int32_t code, const std::string& text) {
    if (id == -1) listenerFailed = true;
    Log("Error " + IntToStr(id) + " " + IntToStr(code) + " " + text);
  };
  server.OnNotification = [](TObject*, const std::string& event, const std::string& param) {
    Log("Notification " + event + " " + param);
  };
  server.OnTLSEstablished = [](TObject*, int64_t id) { Log("TLSEstablished " + IntToStr(id)); };
  server.OnTLSShutdown = [](TObject*, int64_t id) { Log("TLSShutdown " + IntToStr(id)); };
  server.OnTLSHandshake = [](TObject*, int64_t id, const std::string& names, bool&) {
    Log("TLSHandshake " + IntToStr(id) + " " + names);
  };
  server.OnResourceAccess = [&](TObject*, int64_t id, const std::string& method, const std::string& uri, bool& allow,
                                std::string& redirect) {
    Log("ResourceAccess " + IntToStr(id) + " " + method + " " + uri);
    if (access == "deny") allow = false;
    else if (!access.empty()) redirect = access.substr(9);
  };
  auto method = [&](const char* name) {
    return [&server, &echo, name](TObject*, int64_t id, const std::string& uri, bool& handled) {
      Log(std::string(name) + " " + IntToStr(id) + " " + uri);
      if (!echo) return;
      TElMemoryStream body;
      server.GetRequestStream(id, "", body);
      ByteArray bytes(size_t(body.GetSize()));
      body.SetPosition(0);
      if (!bytes.empty()) body.ReadBuffer(bytes.data(), int64_t(bytes.size()));
      server.SetResponseBytes(id, bytes, "application/octet-stream", "");
      handled = true;
    };
  };
  server.OnGetRequest = method("GetRequest");
  server.OnPostRequest = method("PostRequest");
  server.OnPutRequest = method("PutRequest");
  server.OnDeleteRequest = method("DeleteRequest");
  server.OnOptionsRequest = method("OptionsRequest");
  server.OnHeadRequest = method("HeadRequest");
  server.OnTraceRequest = method("TraceRequest");
  server.OnPatchRequest = method("PatchRequest");
  server.OnCustomRequest = [](TObject*, int64_t id, const std::string& uri, const std::string& m, bool&) {
    Log("CustomRequest " + IntToStr(id) + " " + m + " " + uri);
  };

  for (;;) {
    listenerFailed = false;
    try {
      server.Start();
    } catch (const std::exception& e) {
      Log(std::string("start failed: ") + e.what());
      return 1;
    }
    while (server.GetBoundPort() == 0 && !listenerFailed)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.GetBoundPort() != 0) break;
    server.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  Log("BoundPort=" + IntToStr(server.GetBoundPort()));
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

ProbeCommand cmd("http-component", kHttpComponentUsage, HttpComponent);

}  // namespace

}  // namespace ovik::probe
