// tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME]
//   [--groups LIST] [--cert FILE --key FILE] [--psk ID:HEX] [--resume]
//   [--export LABEL:LEN] [-o FILE]
// Prints "version", "suite", "resumed" and "validity" lines, then the
// answer to a plain GET (or writes it to FILE). With --resume a second
// connection offers the first one's session and prints its own lines.
#include <cstdio>
#include <fstream>

#include "crypto/keyfile/pem.h"
#include "net/tls/client/simple_ssl_client.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {

// The protocol name the TLS probes print.
const char* VersionName(TSBVersion v) {
  switch (v) {
    case sbTLS1: return "TLS1.0";
    case sbTLS11: return "TLS1.1";
    case sbTLS12: return "TLS1.2";
    case sbTLS13: return "TLS1.3";
    default: return "unknown";
  }
}

bool ParseTLSVersionList(const std::string& List, TSBVersions& Versions);  // cmd_tls_client.cpp

namespace {

const char* kGetUsage =
    "tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME] [--groups LIST] "
    "[--cert FILE --key FILE] [--psk ID:HEX] [--resume] [--export LABEL:LEN] [-o FILE]";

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

  TElSimpleSSLClient blocking;
  blocking.SetAddress(host);
  int32_t portNumber = 0;
  if (!TryStrToInt(port, portNumber)) return Usage(kGetUsage);
  blocking.SetPort(portNumber);
  TElSSLClient& client = blocking.GetClient();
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
      blocking.SetUseSSLSessionResumption(true);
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
  std::string validityText = "none";
  blocking.OnCertificateValidate = [&](TElSimpleSSLClient&, TElX509Certificate* leaf,
                                       TSBCertificateValidity& validity, TSBCertificateValidityReason& reason) {
    TElX509CertificateValidator validator;
    validator.SetOfflineMode(true);
    validator.SetMandatoryRevocationCheck(false);
    validator.AddTrustedCertificates(&trusted);
    TElMemoryCertStorage sent;
    for (const auto& c : client.GetServerChain()) sent.Add(c.get(), false);
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
    validator.ValidateForSSL(leaf, numeric ? "" : host, numeric ? host : "", 1, &sent, false, 0, validity, reason);
    const char* names[] = {"ok", "selfsigned", "invalid", "storageerror", "chainunvalidated"};
    validityText = validity <= cvChainUnvalidated ? names[validity] : "invalid";
  };

  const int passes = resume ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    ByteArray answer;
    try {
      validityText = "none";
      blocking.Open();
      const std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
      blocking.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(req.data()), req.size()));
      uint8_t buffer[65536];
      for (int32_t n; (n = blocking.ReceiveData(buffer, int32_t(sizeof(buffer)))) > 0;)
        answer.insert(answer.end(), buffer, buffer + n);
      blocking.Close(false);
    } catch (const EElSimpleSSLClientError& e) {
      PrintLine(Format("failed %d", e.GetCode()));
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    PrintLine(std::string("version ") + VersionName(client.GetCurrentVersion()));
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(uint8_t(client.GetNegotiatedCipherSuite() >> 8),
                                                          uint8_t(client.GetNegotiatedCipherSuite()));
    PrintLine(std::string("suite ") + (row ? GetCipherSuiteName(row->Index) : "unknown"));
    PrintLine(std::string("resumed ") + (client.GetResumedSession() ? "yes" : "no"));
    PrintLine("validity " + validityText);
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
      f.write(reinterpret_cast<const char*>(answer.data()), std::streamsize(answer.size()));
    } else {
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace ovik::probe
