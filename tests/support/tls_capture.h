#pragma once
// Decrypts the two directions of a recorded TLS connection with the
// secrets of an NSS key log (what openssl -keylogfile writes), through the
// client's record ciphers and key derivation. Used by the record-layer
// tests and "ovik-probe tls decrypt".
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/tls/tls_keys.h"
#include "net/tls/tls_record_cipher.h"
#include "rtl/text.h"

namespace ovik::test {

// Hex lines, one per chunk; lines that are not hex (tshark's headers) are
// skipped, and leading white space (tshark's server side) is ignored.
inline ByteArray ReadHexLines(const std::string& text) {
  ByteArray out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string h;
    for (char ch : line)
      if (ch != ' ' && ch != '\t' && ch != '\r') h += ch;
    if (h.empty() || h.size() % 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    ByteArray b = HexToBinary(h);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// label -> client random (hex, lower case) -> secret
using TKeyLog = std::map<std::string, std::map<std::string, ByteArray>>;

inline TKeyLog ReadKeyLog(const std::string& text) {
  TKeyLog log;
  std::istringstream in(text);
  std::string label, random, secret;
  while (in >> label) {
    if (label[0] == '#') {
      std::getline(in, label);
      continue;
    }
    if (!(in >> random >> secret)) break;
    log[label][LowerCase(random)] = HexToBinary(secret);
  }
  return log;
}

struct TCaptureRecord {
  bool FromServer = false;
  uint8_t Type = 0;
  ByteArray Plain;
};

struct TCaptureResult {
  std::vector<TCaptureRecord> Records;
  int32_t Failure = 0;  // alert of the first record that failed
  bool FailureFromServer = false;
  std::string Error;    // a capture that cannot be read
  TSBVersion Version = sbTLS12;
  TSSLSuiteParams Suite;
  ByteArray ClientRandom, ServerRandom;
  ByteArray MasterSecret, ExporterSecret;  // by version
};

namespace capture_detail {

inline std::vector<ByteArray> Records(ByteSpan s, std::string& error) {
  std::vector<ByteArray> out;
  size_t at = 0;
  while (at + SB_TLS_RECORD_HEADER <= s.size()) {
    size_t n = SB_TLS_RECORD_HEADER + LoadBE16(s.data() + at + 3);
    if (at + n > s.size()) break;
    out.emplace_back(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(at + n));
    at += n;
  }
  if (at != s.size()) error = "truncated record";
  return out;
}

inline bool HasFinished(ByteSpan c) {
  for (size_t at = 0; at + 4 <= c.size(); at += 4 + (size_t(c[at + 1]) << 16 | size_t(c[at + 2]) << 8 | c[at + 3]))
    if (c[at] == 20) return true;
  return false;
}

// Reads version, random and suite of a ServerHello body.
inline bool ParseServerHello(ByteSpan c, TCaptureResult& r) {
  if (c.size() < 4 + 2 + 32 + 1 || c[0] != 2) return false;
  r.ServerRandom.assign(c.begin() + 6, c.begin() + 38);
  size_t at = 38;
  at += 1 + c[at];
  if (at + 3 > c.size()) return false;
  if (!FindSuiteParamsByCode(c[at], c[at + 1], r.Suite)) return false;
  at += 3;
  uint16_t version = LoadBE16(c.data() + 4);
  if (at + 2 <= c.size()) {
    size_t end = std::min(c.size(), at + 2 + LoadBE16(c.data() + at));
    for (at += 2; at + 4 <= end; at += 4 + LoadBE16(c.data() + at + 2))
      if (LoadBE16(c.data() + at) == 43 && LoadBE16(c.data() + at + 2) == 2) version = LoadBE16(c.data() + at + 4);
  }
  switch (version) {
    case 0x0301: r.Version = sbTLS1; break;
    case 0x0302: r.Version = sbTLS11; break;
    case 0x0303: r.Version = sbTLS12; break;
    case 0x0304: r.Version = sbTLS13; break;
    default: return false;
  }
  return true;
}

}  // namespace capture_detail

inline TCaptureResult DecryptCapture(const std::string& keyLogText, ByteSpan client, ByteSpan server) {
  using namespace capture_detail;
  TCaptureResult r;
  TKeyLog log = ReadKeyLog(keyLogText);
  std::vector<ByteArray> recs[2] = {Records(client, r.Error), Records(server, r.Error)};
  if (!r.Error.empty()) return r;
  if (recs[0].empty() || recs[1].empty() || recs[0][0].size() < 5 + 38 || recs[0][0][5] != 1 ||
      recs[1][0].size() < 9) {
    r.Error = "no hello";
    return r;
  }
  r.ClientRandom.assign(recs[0][0].begin() + 11, recs[0][0].begin() + 43);
  if (!ParseServerHello(ByteSpan(recs[1][0]).subspan(5), r)) {
    r.Error = "unreadable ServerHello";
    return r;
  }
  const std::string cr = BinaryToHexLower(r.ClientRandom);
  auto secret = [&](const char* label) -> ByteArray {
    auto it = log.find(label);
    if (it == log.end() || !it->second.count(cr)) return {};
    return it->second.at(cr);
  };
  TSSLKeyBlock block;
  if (r.Version == sbTLS13) {
    r.ExporterSecret = secret("EXPORTER_SECRET");
  } else {
    r.MasterSecret = secret("CLIENT_RANDOM");
    if (r.MasterSecret.size() != 48) {
      r.Error = "no master secret in the key log";
      return r;
    }
    block = TLS1KeyBlock(r.Version, r.Suite, r.MasterSecret, r.ClientRandom, r.ServerRandom);
  }
  for (int dir = 0; dir < 2; ++dir) {
    const bool fromServer = dir == 1;
    TElTLSRecordCipher cipher;
    int stage = 0;  // 0 plaintext, 1 handshake keys (TLS 1.3), 2 application keys
    auto keyTLS13 = [&](const char* label) {
      ByteArray s = secret(label);
      if (s.empty()) return false;
      TSSLTrafficKeys k = TLS13TrafficKeys(r.Suite, s);
      cipher.SetTLS13Keys(r.Suite, k.Key, k.IV, false);
      return true;
    };
    for (ByteArray& rec : recs[dir]) {
      const uint8_t outer = rec[0];
      if (r.Version == sbTLS13 && outer == SB_CONTENT_CHANGE_CIPHER_SPEC) {
        r.Records.push_back({fromServer, outer, ByteArray(rec.begin() + 5, rec.end())});
        continue;
      }
      if (r.Version == sbTLS13 && stage == 0 && outer == SB_CONTENT_APPLICATION_DATA) {
        if (!keyTLS13(fromServer ? "SERVER_HANDSHAKE_TRAFFIC_SECRET" : "CLIENT_HANDSHAKE_TRAFFIC_SECRET")) {
          r.Error = "no handshake traffic secret in the key log";
          return r;
        }
        stage = 1;
      }
      uint8_t type = 0;
      size_t off = 0, size = 0;
      int32_t alert = cipher.Unprotect(rec.data(), rec.size(), type, off, size);
      if (alert) {
        r.Failure = alert;
        r.FailureFromServer = fromServer;
        return r;
      }
      ByteArray plain(rec.begin() + ptrdiff_t(off), rec.begin() + ptrdiff_t(off + size));
      r.Records.push_back({fromServer, type, plain});
      if (r.Version != sbTLS13 && type == SB_CONTENT_CHANGE_CIPHER_SPEC) {
        if (fromServer)
          cipher.SetTLS1Keys(r.Version, r.Suite, block.ServerWriteMACKey, block.ServerWriteKey, block.ServerWriteIV,
                             false);
        else
          cipher.SetTLS1Keys(r.Version, r.Suite, block.ClientWriteMACKey, block.ClientWriteKey, block.ClientWriteIV,
                             false);
      }
      if (r.Version == sbTLS13 && stage == 1 && type == SB_CONTENT_HANDSHAKE && HasFinished(plain)) {
        if (!keyTLS13(fromServer ? "SERVER_TRAFFIC_SECRET_0" : "CLIENT_TRAFFIC_SECRET_0")) {
          r.Error = "no application traffic secret in the key log";
          return r;
        }
        stage = 2;
      }
    }
  }
  return r;
}

}  // namespace ovik::test
