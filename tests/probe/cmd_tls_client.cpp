// tls prf md5sha1|sha256|sha384 SECRETHEX SEEDHEX LEN: the PRF output in hex
//   (the seed holds the label, as openssl kdf TLS1-PRF takes it).
// tls keyblock SUITE MASTERHEX CRANDHEX SRANDHEX [--version 1.0|1.1|1.2]:
//   SUITE is a code (C02F or 0xC02F) or a name of "tls suites"; prints
//   client_mac, server_mac, client_key, server_key, client_iv, server_iv.
// tls decrypt KEYLOG CLIENT.hex SERVER.hex: the raw payload of each
//   direction as tshark -z follow,tcp,raw writes it; one line per record:
//   client|server, content type, plaintext hex. A record that fails prints
//   "client|server bad_record_mac" (another alert: "alert") and exits 1.
#include <fstream>
#include <sstream>

#include "net/tls/client/tls_client.h"
#include "net/tls/tls_keys.h"
#include "probe.h"
#include "rtl/text.h"
#include "tests/support/tls_capture.h"

namespace ovik::probe {

namespace {

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EArgumentError("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ByteArray Hex(const std::string& s) { return s == "-" ? ByteArray{} : HexToBinary(s); }

bool SuiteByArg(const std::string& arg, TSSLSuiteParams& p) {
  std::string code = arg.rfind("0x", 0) == 0 || arg.rfind("0X", 0) == 0 ? arg.substr(2) : arg;
  if (code.size() == 4 && code.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    ByteArray b = HexToBinary(code);
    return FindSuiteParamsByCode(b[0], b[1], p);
  }
  auto rows = CipherSuiteRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (GetCipherSuiteName(rows[i].Index) == arg) return MakeSuiteParams(int32_t(i), p);
  return false;
}

}  // namespace

int TlsPrf(const Args& a) {
  const char* usage = "tls prf md5sha1|sha256|sha384 SECRETHEX SEEDHEX LEN";
  int32_t len = 0;
  if (a.size() != 4 || !TryStrToInt(a[3], len) || len < 0) return Usage(usage);
  TSBVersion version = sbTLS12;
  int32_t hash = 0x7104;
  if (a[0] == "md5sha1") version = sbTLS1;
  else if (a[0] == "sha384") hash = 0x7105;
  else if (a[0] != "sha256") return Usage(usage);
  SecureBytes out = TLS1PRF(version, hash, Hex(a[1]), {}, Hex(a[2]), len);
  PrintLine(BinaryToHexLower(ByteSpan(out.data(), out.size())));
  return 0;
}

int TlsKeyBlock(const Args& a) {
  const char* usage = "tls keyblock SUITE MASTERHEX CRANDHEX SRANDHEX [--version 1.0|1.1|1.2]";
  Args pos;
  TSBVersion version = sbTLS12;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--version" && i + 1 < a.size()) {
      const std::string& v = a[++i];
      if (v == "1.0") version = sbTLS1;
      else if (v == "1.1") version = sbTLS11;
      else if (v == "1.2") version = sbTLS12;
      else return Usage(usage);
    } else {
      pos.push_back(a[i]);
    }
  }
  TSSLSuiteParams suite;
  if (pos.size() != 4) return Usage(usage);
  if (!SuiteByArg(pos[0], suite)) throw EArgumentError("unknown suite " + pos[0]);
  TSSLKeyBlock k = TLS1KeyBlock(version, suite, Hex(pos[1]), Hex(pos[2]), Hex(pos[3]));
  auto line = [](const char* name, const SecureBytes& v) {
    PrintLine(std::string(name) + "=" + BinaryToHexLower(ByteSpan(v.data(), v.size())));
  };
  line("client_mac", k.ClientWriteMACKey);
  line("server_mac", k.ServerWriteMACKey);
  line("client_key", k.ClientWriteKey);
  line("server_key", k.ServerWriteKey);
  line("client_iv", k.ClientWriteIV);
  line("server_iv", k.ServerWriteIV);
  return 0;
}

int TlsDecrypt(const Args& a) {
  if (a.size() != 3) return Usage("tls decrypt KEYLOG CLIENT.hex SERVER.hex");
  test::TCaptureResult r = test::DecryptCapture(ReadTextFile(a[0]), test::ReadHexLines(ReadTextFile(a[1])),
                                                test::ReadHexLines(ReadTextFile(a[2])));
  if (!r.Error.empty()) throw EArgumentError(r.Error);
  for (const auto& rec : r.Records)
    PrintLine(Format("%s %d %s", rec.FromServer ? "server" : "client", int32_t(rec.Type),
                     BinaryToHexLower(rec.Plain).c_str()));
  if (r.Failure) {
    PrintLine(Format("%s %s", r.FailureFromServer ? "server" : "client",
                     r.Failure == SB_ALERT_BAD_RECORD_MAC ? "bad_record_mac" : "alert"));
    return 1;
  }
  return 0;
}

}  // namespace ovik::probe

namespace ovik::probe {

// "1.0,1.2,..." as a version set; false for an unknown entry.
bool ParseTLSVersionList(const std::string& List, TSBVersions& Versions) {
  Versions = 0;
  for (const std::string& s : SplitString(List, ',')) {
    if (s == "1.0") Versions |= 1 << sbTLS1;
    else if (s == "1.1") Versions |= 1 << sbTLS11;
    else if (s == "1.2") Versions |= 1 << sbTLS12;
    else if (s == "1.3") Versions |= 1 << sbTLS13;
    else return false;
  }
  return true;
}

// tls offer [--versions LIST] [--ems] [--groups LIST]: what a new client's
// ClientHello offers: one line per suite (code, name) in offer order with
// the signalling values, then "extensions" and the extension types in
// write order. LIST is comma-separated (versions 1.0,1.1,1.2,1.3; groups
// by number).
int TlsOffer(const Args& a) {
  const char* usage = "tls offer [--versions LIST] [--ems] [--groups LIST]";
  TElSSLClient client;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--ems") {
      client.SetUseExtendedMasterSecret(true);
    } else if (a[i] == "--versions" && i + 1 < a.size()) {
      TSBVersions v = 0;
      if (!ParseTLSVersionList(a[++i], v)) return Usage(usage);
      client.SetVersions(v);
    } else if (a[i] == "--groups" && i + 1 < a.size()) {
      for (int32_t g = 1; g <= SB_GROUP_FFDHE8192; ++g) client.SetECCurve(g, false);
      for (const std::string& s : SplitString(a[++i], ',')) {
        int32_t g = 0;
        if (!TryStrToInt(s, g)) return Usage(usage);
        client.SetECCurve(g, true);
      }
    } else {
      return Usage(usage);
    }
  }
  client.SetHostName("localhost");
  client.BuildOfferedSuites();
  client.PrepareClientHello();
  for (uint16_t code : client.GetHelloCipherSuites()) {
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(uint8_t(code >> 8), uint8_t(code));
    std::string name = code == 0x00FF ? "EMPTY_RENEGOTIATION_INFO_SCSV"
                       : code == 0x5600 ? "FALLBACK_SCSV"
                       : row ? GetCipherSuiteName(row->Index) : "Unknown";
    PrintLine(Format("%04X %s", code, name.c_str()));
  }
  PrintLine("extensions");
  ByteArray block = client.WriteClientExtensions();
  if (!block.empty())
    for (const auto& f : SplitSSLExtensionBlock(block)) PrintLine(Format("%d", int32_t(f.Type)));
  return 0;
}

}  // namespace ovik::probe
