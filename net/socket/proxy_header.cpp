/*
 * Turns the first bytes of a connection into header fields, from either the text or the binary
 * form, without consuming input. Parse clears the old result, picks the form by its leading bytes
 * and hands the same span to ParseV1 or ParseV2, which fill the shared fields. These may be partly
 * filled when the result is 0 or -1, so callers go by a positive length.
 */
#include "net/socket/proxy_header.h"

#include <cstring>

namespace ovik {
namespace {

const uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// A version 1 line is at most 107 bytes with its CR LF.
constexpr size_t kMaxV1Line = 107;

bool StartsWith(ByteSpan d, const char* s) {
  size_t n = std::strlen(s);
  return d.size() >= n && std::memcmp(d.data(), s, n) == 0;
}

// Decimal port up to 65535; -1 when empty, not digits or too large.
int32_t ParsePort(ByteSpan d) {
  // Five digits at most keep v below 100000, so it cannot overflow; 65536 passes the loop and is
  // refused at the end.
  if (d.empty() || d.size() > 5) return -1;
  int32_t v = 0;
  for (uint8_t c : d) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= 65535 ? v : -1;
}

}  // namespace

void TElHAPROXYHeaderInfo::Reset() {
  FSourcePort = FDestPort = 0;
  FSourceAddress.clear();
  FDestAddress.clear();
  FTLVData.clear();
  FRawHeader.clear();
  FFamily = FCommand = FTransport = FVersion = 0;
}

int32_t TElHAPROXYHeaderInfo::Parse(ByteSpan data) {
  Reset();
  // The shortest text form, PROXY UNKNOWN with CR LF, is 15 bytes. The check also covers the
  // 12-byte compare and the reads of bytes 12 and 13 in ParseV2.
  if (data.size() < 15) return 0;
  if (StartsWith(data, "PROXY ")) return ParseV1(data);
  if (std::memcmp(data.data(), kV2Signature, 12) == 0) return ParseV2(data);
  return -1;
}

int32_t TElHAPROXYHeaderInfo::ParseV1(ByteSpan data) {
  FVersion = 1;
  size_t cr = 0;
  bool found = false;
  for (size_t i = 6; i + 1 < data.size() && i < kMaxV1Line; ++i)
    if (data[i] == '\r' && data[i + 1] == '\n') {
      cr = i;
      found = true;
      break;
    }
  if (!found) return data.size() >= kMaxV1Line ? -1 : 0;
  ByteSpan line = data.subspan(6, cr - 6);
  if (StartsWith(line, "UNKNOWN")) {
    FFamily = 0;
    FTransport = 0;
  } else {
    if (StartsWith(line, "TCP4 ")) FFamily = 1;
    else if (StartsWith(line, "TCP6 ")) FFamily = 2;
    else return -1;
    FTransport = 1;
    // Four fields after the protocol, separated by single spaces.
    ByteSpan rest = line.subspan(5);
    ByteSpan fields[4];
    // Two spaces in a row make an empty field and end in -1; the fourth field must use up the
    // line.
    for (int f = 0; f < 4; ++f) {
      size_t sp = 0;
      while (sp < rest.size() && rest[sp] != ' ') ++sp;
      if (sp == 0) return -1;
      fields[f] = rest.first(sp);
      if (f < 3) {
        if (sp >= rest.size()) return -1;
        rest = rest.subspan(sp + 1);
      } else if (sp != rest.size()) {
        return -1;
      }
    }
    int32_t sport = ParsePort(fields[2]), dport = ParsePort(fields[3]);
    if (sport < 0 || dport < 0) return -1;
    // Addresses are kept as text here, while ParseV2 stores the raw network bytes.
    FSourceAddress.assign(fields[0].begin(), fields[0].end());
    FDestAddress.assign(fields[1].begin(), fields[1].end());
    FSourcePort = sport;
    FDestPort = dport;
  }
  FRawHeader.assign(data.begin(), data.begin() + cr + 2);
  return int32_t(cr + 2);
}

int32_t TElHAPROXYHeaderInfo::ParseV2(ByteSpan data) {
  if ((data[12] >> 4) != 2) return -1;
  FVersion = 2;
  FCommand = data[12] & 0x0F;
  FFamily = data[13] >> 4;
  FTransport = data[13] & 0x0F;
  if (FCommand > 1 || FFamily > 3 || FTransport > 2) return -1;
  if (data.size() < 16) return 0;
  size_t len = LoadBE16(&data[14]);
  if (data.size() < 16 + len) return 0;
  // Starts at the end, so a LOCAL header or a short address block yields no TLV data. For IPv4
  // with len 20, tlv becomes 28 of 36 and 8 bytes remain.
  size_t tlv = 16 + len;
  if (FCommand == 1) {
    if (FFamily == 1 && len >= 12) {
      FSourceAddress.assign(&data[16], &data[20]);
      FDestAddress.assign(&data[20], &data[24]);
      FSourcePort = LoadBE16(&data[24]);
      FDestPort = LoadBE16(&data[26]);
      tlv = 28;
    } else if (FFamily == 2 && len >= 36) {
      FSourceAddress.assign(&data[16], &data[32]);
      FDestAddress.assign(&data[32], &data[48]);
      FSourcePort = LoadBE16(&data[48]);
      FDestPort = LoadBE16(&data[50]);
      tlv = 52;
    } else if (FFamily == 3 && len >= 216) {
      FSourceAddress.assign(&data[16], &data[124]);
      FDestAddress.assign(&data[124], &data[232]);
      tlv = 232;
    }
  }
  FTLVData.assign(data.begin() + tlv, data.begin() + 16 + len);
  FRawHeader.assign(data.begin(), data.begin() + 16 + len);
  return int32_t(16 + len);
}

}  // namespace ovik
