#pragma once
// Reading and writing the fields of handshake messages: every read is
// checked against what is left of the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/tls/tls_extension.h"
#include "net/tls/tls_handshake_reader.h"
#include "rtl/bytes.h"

namespace ovik::tlswire {

// The bounds-checked reader the server side uses as well.
using ::ovik::THSReader;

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
