#pragma once
// Protection of one direction of TLS records, in place: MAC-then-encrypt
// with CBC (chained IV in TLS 1.0, explicit IV after), stream and NULL
// suites, the AEADs of TLS 1.2 (GCM and CCM with explicit nonce,
// ChaCha20-Poly1305 with the sequence mixed into the IV) and TLS 1.3
// records with their inner content type. No allocation per record.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/tls/tls_keys.h"
#include "net/tls/tls_hmac.h"
#include "rtl/bytes.h"

namespace ovik {

class TElBuiltInSymmetricCrypto;
class TElBuiltInSymmetricCryptoKey;

constexpr size_t SB_TLS_RECORD_HEADER = 5;
constexpr size_t SB_TLS_MAX_PLAINTEXT = 16384;
constexpr uint8_t SB_CONTENT_CHANGE_CIPHER_SPEC = 20;
constexpr uint8_t SB_CONTENT_ALERT = 21;
constexpr uint8_t SB_CONTENT_HANDSHAKE = 22;
constexpr uint8_t SB_CONTENT_APPLICATION_DATA = 23;
constexpr uint8_t SB_CONTENT_HEARTBEAT = 24;

class TElTLSRecordCipher {
public:
  TElTLSRecordCipher();
  ~TElTLSRecordCipher();
  TElTLSRecordCipher(const TElTLSRecordCipher&) = delete;
  TElTLSRecordCipher& operator=(const TElTLSRecordCipher&) = delete;

  // Plaintext records again (the state before the first ChangeCipherSpec).
  void Clear();
  // TLS 1.0-1.2 keys of one direction. Raises EElSSLError with the code of
  // illegal_parameter when no cipher serves the suite.
  void SetTLS1Keys(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan MACKey, ByteSpan Key, ByteSpan IV,
                   bool Encrypting);
  // TLS 1.3 traffic keys; the sequence restarts at 0.
  void SetTLS13Keys(const TSSLSuiteParams& Suite, ByteSpan Key, ByteSpan IV, bool Encrypting);

  bool IsProtected() const noexcept { return FKind != kNone; }
  // Deflated records carry up to 2^14 + 1024 bytes under the protection.
  void SetCompressed(bool Value) noexcept { FMaxPlain = Value ? SB_TLS_MAX_PLAINTEXT + 1024 : SB_TLS_MAX_PLAINTEXT; }
  bool IsTLS13() const noexcept { return FKind == kTLS13; }
  // The longest record body this direction takes, to be refused with
  // record_overflow at the header: 2^14 octets in plain, 2^14 + 256 under
  // TLS 1.3 protection, 2^14 + 2048 under the older protections.
  size_t GetMaxRecordBody() const noexcept;
  uint64_t GetSequence() const noexcept { return FSequence; }
  void SetSequence(uint64_t Value) noexcept { FSequence = Value; }

  // Bytes written ahead of the plaintext (explicit IV or nonce) and the
  // most written after it (MAC, padding, tag, inner type).
  size_t GetPrefixSize() const noexcept;
  size_t GetMaxSuffixSize() const noexcept;

  // Record: header (5 bytes, type and version filled, length written
  // here), then GetPrefixSize() free bytes, then PlainSize bytes of
  // plaintext, with room for GetMaxSuffixSize() more. Returns the length
  // of the whole record. Raises EElSSLError for a too-long plaintext.
  size_t Protect(uint8_t* Record, size_t PlainSize);

  // Record: a complete record of Size bytes (header included). On success
  // the plaintext lies at Record + PlainOffset, PlainSize bytes, and
  // ContentType holds its type (TLS 1.3: the inner type). Returns 0 or
  // the alert: bad_record_mac for every failed check of a protected
  // record (a TLS 1.3 record of only padding too), record_overflow past
  // the protocol's limits, unexpected_message for a TLS 1.3 record whose
  // outer type is not application_data. The sequence advances only on
  // success.
  int32_t Unprotect(uint8_t* Record, size_t Size, uint8_t& ContentType, size_t& PlainOffset, size_t& PlainSize);

private:
  enum TKind : uint8_t { kNone, kNull, kStream, kCBC, kAEADExplicit, kAEADXorIV, kTLS13 };
  void MakeCipher(const TSSLSuiteParams& Suite, ByteSpan Key, ByteSpan IV, bool Encrypting);
  void Nonce(uint8_t* Out) const noexcept;
  // The record MAC over sequence, type, version, length and the data.
  void ComputeMAC(uint8_t Type, const uint8_t* Version, const uint8_t* Data, size_t Size, uint8_t* Out);
  void AppendMAC(uint8_t Type, const uint8_t* Version, uint8_t* Data, size_t Size);
  void Seal(uint8_t* Nonce, const uint8_t* AAD, size_t AADSize, uint8_t* Data, size_t Count, uint8_t* Tag);
  bool Open(uint8_t* Nonce, const uint8_t* AAD, size_t AADSize, uint8_t* Data, size_t Count, const uint8_t* Tag);
  int32_t UnprotectCBC(uint8_t* Body, size_t BodySize, uint8_t Type, const uint8_t* Version, size_t& Offset,
                       size_t& PlainSize);

  TKind FKind = kNone;
  TSBVersion FVersion = sbTLS12;
  TSBEncryptAlgorithm FCipherAlg = eaNULL;
  bool FEncrypting = false;
  uint64_t FSequence = 0;
  size_t FMACSize = 0;
  size_t FBlockSize = 0;
  size_t FTagSize = 0;
  size_t FIVSize = 0;
  size_t FMaxPlain = SB_TLS_MAX_PLAINTEXT;
  uint8_t FIV[16] = {};  // CBC chaining value, fixed nonce part or TLS 1.3 IV
  uint8_t FChaChaKey[32] = {};
  // Explicit CBC IVs drawn from the generator in batches (one draw costs
  // about a tenth of a 16 KiB record); FIVPoolLeft octets at the end unused.
  uint8_t FIVPool[512] = {};
  size_t FIVPoolLeft = 0;
  TElTLSHMAC FMAC;
  std::unique_ptr<TElBuiltInSymmetricCryptoKey> FKey;
  std::unique_ptr<TElBuiltInSymmetricCrypto> FCipher;
};

}  // namespace ovik
