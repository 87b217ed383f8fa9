#pragma once
// The record layer of the TLS client around the record ciphers: the
// handshake transcript, fragmentation and protection of outgoing data, and
// framing, unprotection and the content-type gate of incoming bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/tls/tls_record_cipher.h"
#include "net/tls/tls_record_compression.h"
#include "rtl/bytes.h"

namespace ovik {

// The handshake messages of one handshake, kept whole: TLS 1.2 hashes them
// with a PRF hash chosen at the ServerHello, TLS 1.3 hashes prefixes of
// them. The buffer grows as needed up to the cap.
class TElTLSTranscript {
public:
  static constexpr size_t DefaultCap = 1 << 20;

  ~TElTLSTranscript() { Clear(); }
  // False, and nothing added, when the message would pass the cap; the
  // handshake then fails with handshake_failure.
  bool Add(ByteSpan Message);
  void Clear() noexcept;
  ByteSpan Get() const noexcept { return FData; }
  size_t GetLength() const noexcept { return FData.size(); }
  size_t GetCap() const noexcept { return FCap; }
  void SetCap(size_t Value) noexcept { FCap = Value; }

private:
  SecureBytes FData;
  size_t FCap = DefaultCap;
};

// Content that reaches the layer above: the type and the plaintext (a view
// into the layer's buffer, valid during the call).
using TTLSRecordHandler = std::function<void(uint8_t ContentType, ByteSpan Data)>;

class TElTLSRecordLayer {
public:
  TElTLSRecordLayer();

  TElTLSRecordCipher& GetReadCipher() noexcept { return FRead; }
  TElTLSRecordCipher& GetWriteCipher() noexcept { return FWrite; }
  // Deflate of each direction, switched with that direction's keys:
  // records are compressed while the deflate stream is open and inflated
  // while the inflate stream is.
  void SetWriteCompression(bool Value);
  void SetReadCompression(bool Value);

  // Version written in the headers of outgoing records (03 01 for the
  // first ClientHello, the negotiated version after, 03 03 for TLS 1.3).
  void SetRecordVersion(uint8_t Major, uint8_t Minor) noexcept {
    FVersion[0] = Major;
    FVersion[1] = Minor;
  }
  // Largest plaintext per record, sent and taken (max_fragment_length);
  // a longer record taken is record_overflow.
  void SetMaxFragment(size_t Value) noexcept;
  size_t GetMaxFragment() const noexcept { return FMaxFragment; }

  // application_data is taken only on an established connection, or
  // while renegotiating under the keys of the last handshake.
  void SetEstablished(bool Value) noexcept { FEstablished = Value; }
  void SetRenegotiating(bool Value) noexcept { FRenegotiating = Value; }
  // Sent application data goes to the trace only when this is set and the
  // trace runs at the debug level, with HTTP credentials masked.
  void SetDumpPlaintext(bool Value) noexcept { FDumpPlaintext = Value; }

  // Plaintext records, nothing buffered, no failure: a new connection.
  void Reset();

  // Cuts Data into records of the type, protects each in place in one
  // reused buffer and hands each whole record to OnSend.
  void Send(uint8_t ContentType, ByteSpan Data);

  // Takes received bytes; every complete record is unprotected and handed
  // to OnRecord. Returns 0, or the alert that ends the connection: after
  // it nothing more is read and nothing of the failed record goes up.
  int32_t Receive(ByteSpan Data);
  int32_t GetFailure() const noexcept { return FFailure; }

  std::function<void(ByteSpan Record)> OnSend;
  TTLSRecordHandler OnRecord;

private:
  int32_t ProcessRecord(uint8_t* Record, size_t Size);
  void TraceSent(uint8_t ContentType, ByteSpan Data);

  TElTLSRecordCipher FRead, FWrite;
  TElTLSRecordCompression FCompression;
  ByteArray FDeflated, FInflated;
  uint8_t FVersion[2] = {3, 1};
  size_t FMaxFragment = SB_TLS_MAX_PLAINTEXT;
  bool FEstablished = false;
  bool FRenegotiating = false;
  bool FDumpPlaintext = false;
  int32_t FFailure = 0;
  SecureBytes FOut;   // one outgoing record
  SecureBytes FIn;    // received bytes not yet framed
  size_t FInUsed = 0;
};

// The trace text of sent plaintext at the debug level: values of the
// Authorization, Proxy-Authorization and Cookie header lines replaced.
std::string RedactTLSPlaintext(ByteSpan Data);

}  // namespace ovik
