#pragma once
// Key material of a TLS connection: the negotiated suite's parameters, the
// TLS 1.0-1.2 PRFs, master secret (plain and extended), key block and
// export keys, Finished data and the record MAC input; the TLS 1.3 traffic
// keys, PSK binders and the keying-material exporters of both families.
#include <cstdint>
#include <initializer_list>

#include "net/tls/tls_constants.h"
#include "rtl/bytes.h"

namespace ovik {

// The negotiated suite as the record layer and the key schedule read it.
struct TSSLSuiteParams {
  uint8_t SuiteIndex = 0;
  uint8_t CodeByte1 = 0, CodeByte2 = 0;
  uint8_t Export = 0;
  TSBEncryptAlgorithm Cipher = eaNULL;
  TSBDigestAlgorithm MACDigest = daNULL;  // AEAD rows: the PRF's hash
  TSBKeyExchangeAlgorithm KeyExchange = kaNULL;
  TSBSignatureAlgorithm Signature = saAnonymous;
  int32_t PRFHash = 0x7104;
  uint8_t MACKeyLength = 0;
  uint8_t MACLength = 0;  // 10 after truncated_hmac
  uint8_t CipherKeyLength = 0;
  uint8_t IVLength = 0;
  bool AEAD = false;
  // TLS 1.3: the key share's named group, its bit size, and a spare.
  int32_t NamedGroup = 0, GroupBits = 0, Reserved = 0;

  bool IsTLS13() const noexcept { return KeyExchange == kaNULL && Signature == saNull; }
};

// Row 0..237 of CipherSuiteRows(); false outside.
bool MakeSuiteParams(int32_t Row, TSSLSuiteParams& Params);
// The first row with the code; false when none.
bool FindSuiteParamsByCode(uint8_t Byte1, uint8_t Byte2, TSSLSuiteParams& Params);

// --- TLS 1.0-1.2 -----------------------------------------------------------------
// TLS 1.2 runs P_hash with PRFHash (SHA-256, SHA-384 or SHA-512); TLS 1.0 and
// 1.1 XOR P_MD5 and P_SHA1 over the two halves of the secret. Raises
// EElSSLError 73731 for a PRF hash without an HMAC.
SecureBytes TLS1PRF(TSBVersion Version, int32_t PRFHash, ByteSpan Secret, ByteSpan Label, ByteSpan Seed,
                    int32_t Length);
// The session hash of the extended master secret, and the Finished hash.
ByteArray TLS1HandshakeHash(TSBVersion Version, int32_t PRFHash, ByteSpan Messages);
// 48 bytes; SessionMessages empty selects the plain master secret.
SecureBytes TLS1MasterSecret(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan PreMaster,
                             ByteSpan ClientRandom, ByteSpan ServerRandom, bool Extended, ByteSpan SessionMessages);

struct TSSLKeyBlock {
  SecureBytes ClientWriteMACKey, ServerWriteMACKey;
  SecureBytes ClientWriteKey, ServerWriteKey;
  SecureBytes ClientWriteIV, ServerWriteIV;
  void Clear();
};
// The key block cut in its order; export rows get the TLS 1.0 export
// derivation and Suite.CipherKeyLength becomes the expanded length.
TSSLKeyBlock TLS1KeyBlock(TSBVersion Version, TSSLSuiteParams& Suite, ByteSpan MasterSecret,
                          ByteSpan ClientRandom, ByteSpan ServerRandom);
// 12 bytes over the handshake messages so far.
ByteArray TLS1FinishedData(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan MasterSecret, bool Server,
                           ByteSpan HandshakeMessages);
// RFC 5705: an empty context counts as none.
SecureBytes TLS1ExportKeyingMaterial(TSBVersion Version, int32_t PRFHash, ByteSpan MasterSecret,
                                     ByteSpan ClientRandom, ByteSpan ServerRandom, ByteSpan Label,
                                     ByteSpan Context, int32_t Length);
// The 13 bytes that precede the data under the record MAC.
void TLS1MACHeader(uint64_t Sequence, uint8_t ContentType, uint8_t Major, uint8_t Minor, uint16_t Length,
                   uint8_t Out[13]);

// --- TLS 1.3 --------------------------------------------------------------------------
int32_t SuiteHash(const TSSLSuiteParams& Suite);  // hash id of the suite's digest
struct TSSLTrafficKeys {
  SecureBytes Key, IV;
};
TSSLTrafficKeys TLS13TrafficKeys(const TSSLSuiteParams& Suite, ByteSpan Secret);
// "traffic upd": the next traffic secret of a direction.
SecureBytes TLS13NextTrafficSecret(int32_t Hash, ByteSpan Secret);
// The binder over the transcript hash of the truncated ClientHello.
ByteArray TLS13Binder(int32_t Hash, ByteSpan PSK, bool Resumption, ByteSpan TruncatedHelloHash);
// Verify data of a Finished from the traffic secret and the transcript hash.
ByteArray TLS13FinishedData(int32_t Hash, ByteSpan TrafficSecret, ByteSpan TranscriptHash);
// RFC 8446 section 7.5.
SecureBytes TLS13ExportKeyingMaterial(int32_t Hash, ByteSpan ExporterMasterSecret, ByteSpan Label,
                                      ByteSpan Context, int32_t Length);

}  // namespace ovik
