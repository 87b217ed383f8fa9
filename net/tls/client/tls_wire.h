#pragma once
// Reading and writing the fields of handshake messages: every read is
// checked against what is left of the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/tls/tls_extension.h"
#include "rtl/bytes.h"

namespace ovik::tlswire {

// A bounds-checked reader over one message body.
class THSReader {
public:
  explicit THSReader(ByteSpan Data) : FData(Data) {}
  bool Need(size_t n) const noexcept { return FPos + n <= FData.size(); }
  size_t Left() const noexcept { return FData.size() - FPos; }
  bool U8(uint32_t& v) {
    if (!Need(1)) return false;
    v = FData[FPos++];
    return true;
  }
  bool U16(uint32_t& v) {
    if (!Need(2)) return false;
    v = uint32_t(FData[FPos]) << 8 | FData[FPos + 1];
    FPos += 2;
    return true;
  }
  bool U24(uint32_t& v) {
    if (!Need(3)) return false;
    v = uint32_t(FData[FPos]) << 16 | uint32_t(FData[FPos + 1]) << 8 | FData[FPos + 2];
    FPos += 3;
    return true;
  }
  bool Bytes(size_t n, ByteSpan& v) {
    if (!Need(n)) return false;
    v = FData.subspan(FPos, n);
    FPos += n;
    return true;
  }
  bool Vec8(ByteSpan& v) {
    uint32_t n;
    return U8(n) && Bytes(n, v);
  }
  bool Vec16(ByteSpan& v) {
    uint32_t n;
    return U16(n) && Bytes(n, v);
  }
  bool Vec24(ByteSpan& v) {
    uint32_t n;
    return U24(n) && Bytes(n, v);
  }
  size_t Pos() const noexcept { return FPos; }

private:
  ByteSpan FData;
  size_t FPos = 0;
};

// The writers of the extension layer under the names the messages use.
inline void Put16(ByteArray& b, size_t v) { AppendBE16(b, uint32_t(v)); }
inline void Put24(ByteArray& b, size_t v) { AppendBE24(b, uint32_t(v)); }
inline void PutBytes(ByteArray& b, ByteSpan v) { AppendBytes(b, v); }

// What a TLS 1.3 CertificateVerify signs (RFC 8446 4.4.3): 64 spaces, the
// side's label, a zero byte and the transcript hash.
inline ByteArray CertificateVerifyContent(bool Server, ByteSpan TranscriptHash) {
  const std::string_view label = Server ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify";
  ByteArray content;
  content.reserve(64 + label.size() + 1 + TranscriptHash.size());
  content.resize(64, 0x20);
  for (char c : label) content.push_back(uint8_t(c));
  content.push_back(0);
  PutBytes(content, TranscriptHash);
  return content;
}

}  // namespace ovik::tlswire
