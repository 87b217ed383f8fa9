// ovik-probe tls hkdf HASH IKMHEX SALTHEX INFOHEX LEN
//   | tls secrets HASH SHAREDHEX HELLOHASHHEX [FINISHEDHASHHEX] [--psk HEX]
//   | tls suites
//   | tls ext client|server HEX
//   | tls prf md5sha1|sha256|sha384 SECRETHEX SEEDHEX LEN
//   | tls keyblock SUITE MASTERHEX CRANDHEX SRANDHEX [--version 1.0|1.1|1.2]
//   | tls decrypt KEYLOG CLIENT.hex SERVER.hex
//   | tls offer [--versions LIST] [--ems] [--groups LIST]
//   | tls serve PORT [--plain] [--sink] [--max N]
//   | tls server-ext HEX
//   | tls get https://HOST:PORT/PATH [--ca FILE] [--versions LIST] [--suite NAME] [--groups LIST]
//       [--cert FILE --key FILE] [--psk ID:HEX] [--resume] [--export LABEL:LEN] [-o FILE]
// HASH is sha1, sha256, sha384 or sha512; an empty hex value is "" or "-".
#include <map>
#include <string>

#include "net/tls/tls_constants.h"
#include "net/tls/tls_engine_base.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

const char* kTlsUsage =
    "tls hkdf HASH IKMHEX SALTHEX INFOHEX LEN | tls secrets HASH SHAREDHEX HELLOHASHHEX [FINISHEDHASHHEX] "
    "[--psk HEX] | tls suites | tls ext client|server HEX | tls prf md5sha1|sha256|sha384 SECRETHEX SEEDHEX LEN | "
    "tls keyblock SUITE MASTERHEX CRANDHEX SRANDHEX [--version 1.0|1.1|1.2] | tls decrypt KEYLOG CLIENT.hex "
    "SERVER.hex | tls offer [--versions LIST] [--ems] [--groups LIST] | tls serve PORT [--plain] [--sink] [--max N] | "
    "tls server-ext HEX | "
    "tls get https://HOST:PORT/PATH [--ca FILE] "
    "[--versions LIST] [--suite NAME] [--groups LIST] [--cert FILE --key FILE] [--psk ID:HEX] [--resume] "
    "[--export LABEL:LEN] [-o FILE]";

int32_t HashByName(const std::string& name) {
  static const std::map<std::string, int32_t> hashes = {
      {"sha1", 0x7101}, {"sha256", 0x7104}, {"sha384", 0x7105}, {"sha512", 0x7106}};
  auto it = hashes.find(name);
  if (it == hashes.end()) throw EArgumentError("unknown hash " + name);
  return it->second;
}

ByteArray HexArg(const std::string& s) { return s == "-" ? ByteArray{} : HexToBinary(s); }

void PrintHex(const char* label, ByteSpan value) { PrintLine(std::string(label) + "=" + BinaryToHexLower(value)); }

int Hkdf(const Args& a) {
  int32_t len = 0;
  if (a.size() != 5 || !TryStrToInt(a[4], len)) return Usage(kTlsUsage);
  const int32_t hash = HashByName(a[0]);
  ByteArray prk = TElSSLClass::HKDFExtract(hash, HexArg(a[2]), HexArg(a[1]));
  PrintHex("PRK", prk);
  PrintHex("OKM", TElSSLClass::HKDFExpand(hash, prk, HexArg(a[3]), len));
  return 0;
}

// The secrets of RFC 8446 section 7.1 from the (EC)DHE secret and the
// transcript hashes after ServerHello and after the server's Finished.
int Secrets(const Args& a) {
  Args pos;
  ByteArray psk;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--psk" && i + 1 < a.size()) psk = HexArg(a[++i]);
    else pos.push_back(a[i]);
  }
  if (pos.size() != 3 && pos.size() != 4) return Usage(kTlsUsage);
  const int32_t hash = HashByName(pos[0]);
  const ByteArray shared = HexArg(pos[1]), hello = HexArg(pos[2]);
  ByteArray early = TElSSLClass::TLS13CalculateSecret(0, hash, psk, shared);
  const int32_t len = int32_t(early.size());
  ByteArray hs = TElSSLClass::TLS13CalculateSecret(1, hash, psk, shared);
  ByteArray master = TElSSLClass::TLS13CalculateSecret(2, hash, psk, shared);
  PrintHex("early", early);
  PrintHex("handshake", hs);
  PrintHex("c_hs_traffic", TElSSLClass::HKDFExpandLabel(hash, hs, "c hs traffic", hello, len));
  PrintHex("s_hs_traffic", TElSSLClass::HKDFExpandLabel(hash, hs, "s hs traffic", hello, len));
  PrintHex("master", master);
  if (pos.size() == 4) {
    const ByteArray finished = HexArg(pos[3]);
    PrintHex("c_ap_traffic", TElSSLClass::HKDFExpandLabel(hash, master, "c ap traffic", finished, len));
    PrintHex("s_ap_traffic", TElSSLClass::HKDFExpandLabel(hash, master, "s ap traffic", finished, len));
    PrintHex("exp_master", TElSSLClass::HKDFExpandLabel(hash, master, "exp master", finished, len));
  }
  return 0;
}

// One line a suite: index, code point (or "-" without one) and name.
int Suites(const Args& a) {
  if (!a.empty()) return Usage(kTlsUsage);
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) {
    const TSSLCipherSuiteRow* row = FindCipherSuiteByIndex(i);
    std::string code = row ? Format("0x%04X", row->Code()) : "-";
    PrintLine(Format("%d %s %s", i, code.c_str(), GetCipherSuiteName(i).c_str()));
  }
  return 0;
}

}  // namespace

int TlsExt(const Args& a);  // cmd_tls_ext.cpp
int TlsPrf(const Args& a);       // cmd_tls_client.cpp
int TlsKeyBlock(const Args& a);  // cmd_tls_client.cpp
int TlsDecrypt(const Args& a);   // cmd_tls_client.cpp
int TlsOffer(const Args& a);     // cmd_tls_client.cpp
int TlsServe(const Args& a);     // cmd_tls_server.cpp
int TlsServerExt(const Args& a);  // cmd_tls_server.cpp
int TlsGet(const Args& a);       // cmd_tls_get.cpp

namespace {

// Subcommands of "tls"; another one is a line here.
const std::map<std::string, Handler>& TlsCommands() {
  static const std::map<std::string, Handler> commands = {
      {"hkdf", Hkdf},
      {"secrets", Secrets},
      {"suites", Suites},
      {"ext", TlsExt},
      {"prf", TlsPrf},
      {"keyblock", TlsKeyBlock},
      {"decrypt", TlsDecrypt},
      {"offer", TlsOffer},
      {"serve", TlsServe},
      {"server-ext", TlsServerExt},
      {"get", TlsGet},
  };
  return commands;
}

int Tls(const Args& a) {
  if (a.empty()) return Usage(kTlsUsage);
  auto it = TlsCommands().find(a[0]);
  if (it == TlsCommands().end()) return Usage(kTlsUsage);
  return it->second(Args(a.begin() + 1, a.end()));
}

const ProbeCommand kTls("tls", kTlsUsage, Tls);

}  // namespace
}  // namespace ovik::probe
