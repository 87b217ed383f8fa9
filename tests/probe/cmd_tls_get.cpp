// tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME]
//   [--groups LIST] [--cert FILE --key FILE] [--psk ID:HEX] [--resume]
//   [--export LABEL:LEN] [-o FILE]
// Prints "version", "suite", "resumed" and "validity" lines, then the
// answer to a plain GET (or writes it to FILE). With --resume a second
// connection offers the first one's session and prints its own lines.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "crypto/keyfile/pem.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/client/tls_session_cache.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

bool ParseTLSVersionList(const std::string& List, TSBVersions& Versions);  // cmd_tls_client.cpp

namespace {

const char* kGetUsage =
    "tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME] [--groups LIST] "
    "[--cert FILE --key FILE] [--psk ID:HEX] [--resume] [--export LABEL:LEN] [-o FILE]";

int ConnectTo(const std::string& host, const std::string& port) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

std::vector<ByteArray> ReadCertificates(const std::string& path) {
  ByteArray data = ReadFileArg(path);
  std::string text = StringOf(data);
  std::vector<ByteArray> out;
  if (text.find("-----BEGIN") == std::string::npos) {
    out.push_back(data);
    return out;
  }
  for (size_t at = 0; (at = text.find("-----BEGIN", at)) != std::string::npos;) {
    const size_t end = text.find("-----END", at);
    if (end == std::string::npos) break;
    const size_t stop = text.find('\n', end);
    std::string block = text.substr(at, (stop == std::string::npos ? text.size() : stop) - at);
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteArray(block.begin(), block.end()), "", der, header) == 0)
      out.emplace_back(der.begin(), der.end());
    at = end + 8;
  }
  return out;
}

const char* VersionName(TSBVersion v) {
  switch (v) {
    case sbTLS1: return "TLS1.0";
    case sbTLS11: return "TLS1.1";
    case sbTLS12: return "TLS1.2";
    case sbTLS13: return "TLS1.3";
    default: return "unknown";
  }
}

struct TGetRun {
  int Fd = -1;
  ByteArray Answer;
  bool Closed = false;
  bool Failed = false;
  int32_t Error = 0;
  std::string Validity = "none";
};

// One connection: handshake, GET, read to the end. False on failure.
bool RunOnce(TElSSLClient& client, TGetRun& run, const std::string& host, const std::string& port,
             const std::string& path, bool resume) {
  run.Fd = ConnectTo(host, port);
  if (run.Fd < 0) {
    std::fprintf(stderr, "cannot connect to %s:%s\n", host.c_str(), port.c_str());
    return false;
  }
  client.OnSend = [&](TElSSLClass&, const void* b, int32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(b);
    while (n > 0) {
      ssize_t w = ::send(run.Fd, p, size_t(n), MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= int32_t(w);
    }
  };
  client.OnData = [&](TElSSLClass&, const void* b, int32_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(b);
    run.Answer.insert(run.Answer.end(), p, p + n);
  };
  client.OnError = [&](TElSSLClass&, int32_t code, bool fatal, bool remote) {
    std::fprintf(stderr, "error %d%s%s\n", code, fatal ? " fatal" : "", remote ? " remote" : "");
    if (fatal) {
      run.Failed = true;
      run.Error = code;
    }
  };
  client.OnCloseConnection = [&](TElSSLClient&, TSBCloseReason) { run.Closed = true; };
  if (resume) client.ResumeSession();
  else client.Open();
  bool sent = false;
  uint8_t buffer[32768];
  while (!run.Failed && !run.Closed) {
    if (client.GetActive() && !sent) {
      std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
      client.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(req.data()), req.size()));
      sent = true;
    }
    ssize_t n = ::recv(run.Fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    client.ProcessInput(ByteSpan(buffer, size_t(n)));
  }
  close(run.Fd);
  return !run.Failed && sent;
}

}  // namespace

int TlsGet(const Args& a) {
  if (a.empty() || a[0].rfind("https://", 0) != 0) return Usage(kGetUsage);
  std::string rest = a[0].substr(8);
  const size_t slash = rest.find('/');
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::string hostport = rest.substr(0, slash);
  const size_t colon = hostport.rfind(':');
  const std::string host = colon == std::string::npos ? hostport : hostport.substr(0, colon);
  const std::string port = colon == std::string::npos ? "443" : hostport.substr(colon + 1);

  TElSSLClient client;
  client.SetHostName(host);
  TElMemoryCertStorage trusted;
  std::string out, exportSpec;
  bool resume = false, versionsGiven = false, suiteGiven = false, suiteIs13 = false;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    const bool hasValue = i + 1 < a.size();
    if (o == "--ca" && hasValue) {
      for (const ByteArray& der : ReadCertificates(a[++i])) {
        TElX509Certificate c;
        c.LoadFromBuffer(der);
        trusted.Add(&c, false);
      }
    } else if (o == "--versions" && hasValue) {
      TSBVersions v = 0;
      if (!ParseTLSVersionList(a[++i], v)) return Usage(kGetUsage);
      client.SetVersions(v);
      versionsGiven = true;
    } else if (o == "--suite" && hasValue) {
      const std::string name = a[++i];
      bool found = false;
      for (const auto& r : CipherSuiteRows()) {
        const bool match = GetCipherSuiteName(r.Index) == name;
        client.SetCipherSuiteEnabled(r.Index, match);
        found = found || match;
        if (match) suiteIs13 = TElSSLClass::IsTLS13CipherSuite(r.Index);
      }
      if (!found) return Usage(kGetUsage);
      suiteGiven = true;
    } else if (o == "--groups" && hasValue) {
      for (int32_t g = 1; g <= SB_GROUP_FFDHE8192; ++g) client.SetECCurve(g, false);
      for (const std::string& s : SplitString(a[++i], ',')) {
        int32_t g = 0;
        if (!TryStrToInt(s, g)) return Usage(kGetUsage);
        client.SetECCurve(g, true);
      }
    } else if (o == "--resume") {
      resume = true;
    } else if (o == "--export" && hasValue) {
      exportSpec = a[++i];
    } else if (o == "-o" && hasValue) {
      out = a[++i];
    } else {
      return Usage(kGetUsage);
    }
  }

  // One TLS 1.0-1.2 suite alone cannot run TLS 1.3.
  if (suiteGiven && !suiteIs13 && !versionsGiven) client.SetVersions(client.GetVersions() & ~TSBVersions(1 << sbTLS13));
  TGetRun* current = nullptr;
  client.OnCertificateValidate = [&](TElSSLClass&, TElX509Certificate* leaf, TSBCertificateValidity& validity,
                                     TSBCertificateValidityReason& reason) {
    TElX509CertificateValidator validator;
    validator.SetOfflineMode(true);
    validator.SetMandatoryRevocationCheck(false);
    validator.AddTrustedCertificates(&trusted);
    TElMemoryCertStorage sent;
    for (const auto& c : client.GetServerChain()) sent.Add(c.get(), false);
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
    validator.ValidateForSSL(leaf, numeric ? "" : host, numeric ? host : "", 1, &sent, false, 0, validity, reason);
    const char* names[] = {"ok", "selfsigned", "invalid", "storageerror", "chainunvalidated"};
    current->Validity = validity <= cvChainUnvalidated ? names[validity] : "invalid";
  };

  const int passes = resume ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    TGetRun run;
    current = &run;
    // The second pass takes the session back from the process's cache.
    if (pass > 0 && !GetGlobalSessionCache().Lookup("", host, std::stoi(port), client)) {
      PrintLine("failed no cached session");
      return 1;
    }
    if (!RunOnce(client, run, host, port, path, pass > 0)) {
      PrintLine(Format("failed %d", run.Error));
      return 1;
    }
    GetGlobalSessionCache().Store("", host, std::stoi(port), client, 300);
    PrintLine(std::string("version ") + VersionName(client.GetCurrentVersion()));
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(uint8_t(client.GetNegotiatedCipherSuite() >> 8),
                                                          uint8_t(client.GetNegotiatedCipherSuite()));
    PrintLine(std::string("suite ") + (row ? GetCipherSuiteName(row->Index) : "unknown"));
    PrintLine(std::string("resumed ") + (client.GetResumedSession() ? "yes" : "no"));
    PrintLine("validity " + run.Validity);
    if (!exportSpec.empty()) {
      const size_t c = exportSpec.rfind(':');
      int32_t len = 0;
      if (c == std::string::npos || !TryStrToInt(exportSpec.substr(c + 1), len)) return Usage(kGetUsage);
      std::string label = exportSpec.substr(0, c);
      ByteArray km = client.ExportKeyMaterial(ByteSpan(reinterpret_cast<const uint8_t*>(label.data()), label.size()),
                                              {}, len);
      PrintLine("export " + BinaryToHexLower(km));
    }
    if (!out.empty()) {
      std::ofstream f(out, std::ios::binary);
      f.write(reinterpret_cast<const char*>(run.Answer.data()), std::streamsize(run.Answer.size()));
    } else {
      std::fwrite(run.Answer.data(), 1, run.Answer.size(), stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace ovik::probe
