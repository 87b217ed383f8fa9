// tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST]
//   [--suite NAME|HEX] [--groups LIST] [--cert FILE --key FILE] [--psk ID:HEX]
//   [--srp USER:PASSWORD] [--resume] [--export LABEL:LEN] [-o FILE]
// Prints "version", "suite", "resumed" and "validity" lines, then the
// answer to a plain GET (or writes it to FILE). The suite is named as the
// probes print it or by its 4-digit hex code. With --resume a second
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

// The certificates of a PEM file (every block) or of a DER file.
std::vector<ByteArray> ReadCertificates(const std::string& path) {
  ByteArray data = ReadFileArg(path);
  std::string text = StringOf(data);
  std::vector<ByteArray> out;
  // With no PEM marker the whole file is taken as one DER certificate; nothing is checked here,
  // and decoding is left to the caller.
  if (text.find("-----BEGIN") == std::string::npos) {
    out.push_back(data);
    return out;
  }
  for (size_t at = 0; (at = text.find("-----BEGIN", at)) != std::string::npos;) {
    const size_t end = text.find("-----END", at);
    // An unfinished block ends the scan but keeps the certificates found so far.
    if (end == std::string::npos) break;
    // The block must include the complete END line, so it is cut at the newline after that marker,
    // or at the end of the text when the last line has none.
    const size_t stop = text.find('\n', end);
    std::string block = text.substr(at, (stop == std::string::npos ? text.size() : stop) - at);
    SecureBytes der;
    std::string header;
    // A block that fails to decode is skipped. The label in header is not examined, so the file
    // should hold certificates only.
    if (PEMDecodeBytes(ByteArray(block.begin(), block.end()), "", der, header) == 0)
      out.emplace_back(der.begin(), der.end());
    // 8 is the length of "-----END"; moving past it makes the next search find the following
    // block.
    at = end + 8;
  }
  return out;
}

namespace {

const char* kGetUsage =
    "tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME|HEX] [--groups LIST] "
    "[--cert FILE --key FILE] [--psk ID:HEX] [--srp USER:PASSWORD] [--resume] [--export LABEL:LEN] [-o FILE]";

}  // namespace

// Turns the URL and options into client settings, installs the key and certificate callbacks, then
// runs one or two connections on the same client object. The callbacks capture locals by
// reference, so they may run only while this function is active. Returns 0 on success and 1 when
// the key can't be loaded or a connection fails.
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
  // The probe's own handler below validates against --ca.
  client.SetAutoValidateCertificates(false);
  TElMemoryCertStorage trusted, own;
  std::string out, exportSpec, certFile, keyFile, pskSpec;
  bool resume = false, versionsGiven = false, suiteGiven = false, suiteIs13 = false;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // message.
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
      ByteArray code;
      // Four characters that parse as hex are a code, so "1301" becomes the bytes 0x13 and 0x01;
      // anything else is compared as a name. The code bytes are read only when this parse
      // succeeded.
      const bool byCode = name.size() == 4 && TryHexToBinary(name, code);
      bool found = false;
      for (const auto& r : CipherSuiteRows()) {
        const bool match =
            byCode ? r.CodeHi == code[0] && r.CodeLo == code[1] : GetCipherSuiteName(r.Index) == name;
        // Each row is set to the result of its comparison, which switches off all other suites,
        // and a later --suite replaces an earlier one.
        client.SetCipherSuiteEnabled(r.Index, match);
        found = found || match;
        // Remembered for the version choice after option parsing, where a suite from before TLS
        // 1.3 rules that version out.
        if (match) suiteIs13 = TElSSLClass::IsTLS13CipherSuite(r.Index);
      }
      if (!found) return Usage(kGetUsage);
      suiteGiven = true;
    } else if (o == "--groups" && hasValue) {
      // Clears the groups up to the last FFDHE one first, so only the listed ones stay on. The
      // list holds the library's numeric group ids, not names.
      for (int32_t g = 1; g <= SB_GROUP_FFDHE8192; ++g) client.SetECCurve(g, false);
      for (const std::string& s : SplitString(a[++i], ',')) {
        int32_t g = 0;
        if (!TryStrToInt(s, g)) return Usage(kGetUsage);
        client.SetECCurve(g, true);
      }
    } else if (o == "--cert" && hasValue) {
      certFile = a[++i];
    } else if (o == "--key" && hasValue) {
      keyFile = a[++i];
    } else if (o == "--psk" && hasValue) {
      pskSpec = a[++i];
    } else if (o == "--srp" && hasValue) {
      // USER:PASSWORD for the SRP suites (offered only with a user).
      const std::string spec = a[++i];
      // The first colon splits, so a password may contain colons: "bob:a:b" is user "bob" with
      // password "a:b". An empty user is refused, an empty password is not.
      const size_t c = spec.find(':');
      if (c == std::string::npos || c == 0) return Usage(kGetUsage);
      client.SetSRPUsername(spec.substr(0, c));
      client.SetSRPPassword(spec.substr(c + 1));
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

  // The client's chain: FILE holds the leaf first, KEY its private key
  // (PKCS#8 or the traditional PEM form).
  if (certFile.empty() != keyFile.empty()) return Usage(kGetUsage);
  // By here the certificate and key files are either both given or both absent.
  if (!certFile.empty()) {
    const std::vector<ByteArray> chain = ReadCertificates(certFile);
    if (chain.empty()) return Usage(kGetUsage);
    const ByteArray key = ReadFileArg(keyFile);
    for (size_t k = 0; k < chain.size(); ++k) {
      TElX509Certificate c;
      c.LoadFromBuffer(chain[k]);
      // Only the leaf at index 0 gets the private key. PKCS#8 is tried first and the PEM form only
      // if that returns non-zero, so the error appears when both fail.
      if (k == 0 && c.LoadKeyFromBufferPKCS8(key.data(), int32_t(key.size()), "") != 0 &&
          c.LoadKeyFromBufferPEM(key.data(), int32_t(key.size()), "") != 0) {
        std::fprintf(stderr, "cannot load the key %s\n", keyFile.c_str());
        return 1;
      }
      own.Add(&c, true);
    }
    client.SetClientCertStorage(&own);
  }

  // --psk ID:HEX: an external key for TLS 1.3 (under the --suite given, or
  // AES128_GCM_SHA256) and for the plain PSK suites of TLS 1.0-1.2.
  ByteArray pskIdentity, pskKey;
  // Stays -1 when no TLS 1.3 suite is picked below, as when --suite names an older one.
  int32_t pskSuite = -1;
  bool pskAnswered = false;
  if (!pskSpec.empty()) {
    // Here the last colon splits, because the hex key can't contain one: "a:b:0011" is identity
    // "a:b" with the key bytes 00 11.
    const size_t c = pskSpec.rfind(':');
    if (c == std::string::npos || c == 0 || !TryHexToBinary(pskSpec.substr(c + 1), pskKey) || pskKey.empty())
      return Usage(kGetUsage);
    pskIdentity.assign(pskSpec.begin(), pskSpec.begin() + ptrdiff_t(c));
    for (const auto& r : CipherSuiteRows()) {
      const bool is13 = TElSSLClass::IsTLS13CipherSuite(r.Index);
      // With --suite at most one row is still enabled, so the key is tied to that suite if it is a
      // TLS 1.3 one. The plain PSK suites are switched on only without --suite, which keeps an
      // explicit choice the only one on offer.
      if (suiteGiven && is13 && client.GetCipherSuiteEnabled(r.Index)) pskSuite = r.Index;
      if (!suiteGiven && is13 && GetCipherSuiteName(r.Index) == std::string("AES128_GCM_SHA256")) pskSuite = r.Index;
      if (!suiteGiven && r.KeyExchange == kaPSK) client.SetCipherSuiteEnabled(r.Index, true);
    }
    // Asked once per hello (an empty identity ends the list), and once
    // more for a TLS 1.2 ClientKeyExchange.
    client.OnKeyNeeded = [&](TElSSLClient&, const std::string&, ByteArray& identity, ByteArray& key, int32_t& suite) {
      // Flips on each call: the first call answers, the second returns with the identity untouched
      // to end the list, and a third, for ClientKeyExchange, answers again.
      pskAnswered = !pskAnswered;
      if (!pskAnswered) return;
      identity = pskIdentity;
      key = pskKey;
      suite = pskSuite;
    };
  }

  // One TLS 1.0-1.2 suite alone cannot run TLS 1.3.
  if (suiteGiven && !suiteIs13 && !versionsGiven) client.SetVersions(client.GetVersions() & ~TSBVersions(1 << sbTLS13));
  // Remains "none" when the handler below isn't called during a connection.
  std::string validityText = "none";
  blocking.OnCertificateValidate = [&](TElSimpleSSLClient&, TElX509Certificate* leaf,
                                       TSBCertificateValidity& validity, TSBCertificateValidityReason& reason) {
    // The verdict goes back to the client through validity and reason, and its name is kept for
    // the "validity" line. Offline mode and optional revocation checks make it rest on the --ca
    // certificates and the chain the server sent.
    TElX509CertificateValidator validator;
    validator.SetOfflineMode(true);
    validator.SetMandatoryRevocationCheck(false);
    validator.AddTrustedCertificates(&trusted);
    TElMemoryCertStorage sent;
    // The server's certificates are passed along for building the chain, separately from the
    // trusted ones, so sending a root doesn't make it trusted.
    for (const auto& c : client.GetServerChain()) sent.Add(c.get(), false);
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
    validator.ValidateForSSL(leaf, numeric ? "" : host, numeric ? host : "", 1, &sent, false, 0, validity, reason);
    const char* names[] = {"ok", "selfsigned", "invalid", "storageerror", "chainunvalidated"};
    // The table is indexed by the enum value, so its order must follow the enum; the bound keeps
    // larger values from reading past the end.
    validityText = validity <= cvChainUnvalidated ? names[validity] : "invalid";
  };

  // The second pass reuses the same client object, which is how the first connection's session is
  // available to offer.
  const int passes = resume ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    ByteArray answer;
    // A file gets the answer as it arrives (a large download is not held).
    std::ofstream file;
    // Truncated on each pass, so with --resume the file ends up with the second answer only.
    if (!out.empty()) file.open(out, std::ios::binary | std::ios::trunc);
    try {
      // Reset so that a second pass can't report the first one's result.
      validityText = "none";
      blocking.Open();
      const std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
      blocking.SendData(ByteSpan(reinterpret_cast<const uint8_t*>(req.data()), req.size()));
      uint8_t buffer[65536];
      // The request is HTTP/1.0 without keep-alive, so the answer is read until ReceiveData
      // returns zero or less, with no look at its headers.
      for (int32_t n; (n = blocking.ReceiveData(buffer, int32_t(sizeof(buffer)))) > 0;) {
        if (file.is_open()) file.write(reinterpret_cast<const char*>(buffer), n);
        else answer.insert(answer.end(), buffer, buffer + n);
      }
      blocking.Close(false);
    } catch (const EElSimpleSSLClientError& e) {
      // A failure prints its code on standard output and the text on standard error, and ends the
      // command, so a failed first pass means no second one. An answer held in memory is dropped,
      // while bytes already written to FILE stay.
      PrintLine(Format("failed %d", e.GetCode()));
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    PrintLine(std::string("version ") + VersionName(client.GetCurrentVersion()));
    // The 16-bit code is split into its two bytes for the lookup: 0x1301 gives 0x13 and 0x01. A
    // code missing from the table prints as "unknown".
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(uint8_t(client.GetNegotiatedCipherSuite() >> 8),
                                                          uint8_t(client.GetNegotiatedCipherSuite()));
    PrintLine(std::string("suite ") + (row ? GetCipherSuiteName(row->Index) : "unknown"));
    PrintLine(std::string("resumed ") + (client.GetResumedSession() ? "yes" : "no"));
    PrintLine("validity " + validityText);
    if (!exportSpec.empty()) {
      // The last colon separates the length, so "a:b:32" exports 32 bytes under the label "a:b".
      // The context is empty, and each pass exports from its own connection.
      const size_t c = exportSpec.rfind(':');
      int32_t len = 0;
      if (c == std::string::npos || !TryStrToInt(exportSpec.substr(c + 1), len)) return Usage(kGetUsage);
      std::string label = exportSpec.substr(0, c);
      ByteArray km = client.ExportKeyMaterial(ByteSpan(reinterpret_cast<const uint8_t*>(label.data()), label.size()),
                                              {}, len);
      PrintLine("export " + BinaryToHexLower(km));
    }
    if (!file.is_open()) {
      // Written with an explicit length, so zero bytes in the answer don't cut it short.
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace ovik::probe
