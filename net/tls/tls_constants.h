#pragma once
// The constant vocabulary of the TLS engine: suite numbering, names and
// properties, versions, alerts, named groups, the ffdhe primes, signature
// schemes, digests, PRF labels, SRTP profiles and the vector reader.
// Nothing here has state.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSSLError, ERozozuRazivuzeError);
OVIK_DECLARE_EXCEPTION(EElSecureClientError, EElSSLError);
OVIK_DECLARE_EXCEPTION(EElSecureServerError, EElSSLError);
OVIK_DECLARE_EXCEPTION(EElSSLClientError, EElSSLError);

// --- suites ------------------------------------------------------------------
// A suite is an index 0..241; 237..241 are the TLS 1.3 suites, and 5, 6, 8,
// 10 are SSL 2.0 suites without a TLS code point.
constexpr int32_t SB_SUITE_COUNT = 242;
constexpr uint8_t SB_SUITE_LAST = 241;
constexpr uint8_t SB_SUITE_FIRST_TLS13 = 237;

enum TSBVersion : uint8_t { sbSSL2, sbSSL3, sbTLS1, sbTLS11, sbTLS12, sbTLS13 };
using TSBVersions = uint8_t;  // bit n for TSBVersion n
constexpr TSBVersions SB_VERSIONS_TLS12_13 = 48;
constexpr TSBVersions SB_VERSIONS_TLS1_12 = 28;
constexpr TSBVersions SB_VERSIONS_ALL = 63;
constexpr TSBVersions SB_VERSIONS_TLS1_13 = 60;

enum TSBEncryptAlgorithm : uint8_t {
  eaNULL,
  eaRC4,
  eaRC2,
  eaDES,
  ea3DES,
  eaIDEA,
  eaAES128,
  eaAES256,
  eaCamellia128,
  eaCamellia256,
  eaSeed,
  eaAES128GCM,
  eaAES256GCM,
  eaCamellia128GCM,
  eaCamellia256GCM,
  eaChaCha20Poly1305,
  eaAES128CCM,
  eaAES128CCM8
};
enum TSBDigestAlgorithm : uint8_t { daNULL, daMD5, daSHA, daSHA256, daSHA384, daSHA512 };
enum TSBKeyExchangeAlgorithm : uint8_t {
  kaNULL,
  kaRSA,
  kaDH,
  kaDHE,
  kaDHanon,
  kaPSK,
  kaDHEPSK,
  kaRSAPSK,
  kaSRP,
  kaECDH_ECDSA,
  kaECDHE_ECDSA,
  kaECDH_RSA,
  kaECDHE_RSA,
  kaECDH_anon,
  kaECDHE_PSK
};
enum TSBSignatureAlgorithm : uint8_t { saAnonymous, saRSA, saDSA, saECDSA, saNull };
enum TSBCertificateTypeExtension : uint8_t { cteAuto, cteOld, cteNew };

// One row of the suite catalogue.
struct TSSLCipherSuiteRow {
  uint8_t Index;
  uint8_t CodeHi;
  uint8_t CodeLo;
  bool Exportable;
  TSBEncryptAlgorithm Cipher;
  TSBDigestAlgorithm Digest;
  TSBKeyExchangeAlgorithm KeyExchange;
  TSBSignatureAlgorithm Signature;
  int32_t MACLength;
  int32_t KeyLength;
  int32_t IVLength;
  int32_t PRFHash;
  uint16_t Code() const { return uint16_t(CodeHi << 8 | CodeLo); }
};

// The name of a suite index, "Unknown" outside 0..241.
std::string GetCipherSuiteName(int32_t index);
// The 238 rows with a code point, in index order.
std::span<const TSSLCipherSuiteRow> CipherSuiteRows();
// nullptr for the SSL 2.0 indexes and indexes outside 0..241.
const TSSLCipherSuiteRow* FindCipherSuiteByIndex(int32_t index);
const TSSLCipherSuiteRow* FindCipherSuiteByCode(uint8_t hi, uint8_t lo);
bool IsAEADEncryptAlgorithm(TSBEncryptAlgorithm algorithm);

// --- compression -------------------------------------------------------------
constexpr int32_t SB_COMPRESSION_NULL = 0;
constexpr int32_t SB_COMPRESSION_DEFLATE = 1;

// --- alerts ------------------------------------------------------------------
// The engine's own alert numbering.
enum : int32_t {
  SB_ALERT_CLOSE_NOTIFY = 0,
  SB_ALERT_UNEXPECTED_MESSAGE = 1,
  SB_ALERT_BAD_RECORD_MAC = 2,
  SB_ALERT_DECRYPTION_FAILED = 3,
  SB_ALERT_RECORD_OVERFLOW = 4,
  SB_ALERT_DECOMPRESSION_FAILURE = 5,
  SB_ALERT_HANDSHAKE_FAILURE = 6,
  SB_ALERT_NO_CERTIFICATE = 7,
  SB_ALERT_BAD_CERTIFICATE = 8,
  SB_ALERT_UNSUPPORTED_CERTIFICATE = 9,
  SB_ALERT_CERTIFICATE_REVOKED = 10,
  SB_ALERT_CERTIFICATE_EXPIRED = 11,
  SB_ALERT_CERTIFICATE_UNKNOWN = 12,
  SB_ALERT_ILLEGAL_PARAMETER = 13,
  SB_ALERT_UNKNOWN_CA = 14,
  SB_ALERT_ACCESS_DENIED = 15,
  SB_ALERT_DECODE_ERROR = 16,
  SB_ALERT_DECRYPT_ERROR = 17,
  SB_ALERT_EXPORT_RESTRICTION = 18,
  SB_ALERT_PROTOCOL_VERSION = 19,
  SB_ALERT_INSUFFICIENT_SECURITY = 20,
  SB_ALERT_INTERNAL_ERROR = 21,
  SB_ALERT_USER_CANCELED = 22,
  SB_ALERT_NO_RENEGOTIATION = 23,
  SB_ALERT_UNSUPPORTED_EXTENSION = 24,
  SB_ALERT_RESERVED_25 = 25,
  SB_ALERT_INAPPROPRIATE_FALLBACK = 26,
  SB_ALERT_UNKNOWN_PSK_IDENTITY = 27,
  SB_ALERT_CERTIFICATE_UNOBTAINABLE = 28,
  SB_ALERT_UNRECOGNIZED_NAME = 29,
  SB_ALERT_BAD_CERTIFICATE_STATUS_RESPONSE = 30,
  SB_ALERT_BAD_CERTIFICATE_HASH_VALUE = 31
};
constexpr int32_t SB_SSL_ERROR_BASE = 0x12800;
constexpr int32_t SB_SSL_ERROR_UNKNOWN_ALERT = 0x12819;
constexpr int32_t SB_SSL_ERROR_NO_CERTIFICATE_HANDLER = 0x1200C;
constexpr int32_t SB_SSL_ERROR_GROUP_DISABLED = 0x12010;

int32_t AlertToErrorCode(int32_t alert);
int32_t AlertDescriptionToAlert(uint8_t description);
uint8_t AlertToAlertDescription(int32_t alert);
bool IsCertificateErrorCode(int32_t code);
// Reasons are a set of certificate validity reason elements (bit n for
// element n); the result is an alert index.
int32_t ValidationReasonsToAlert(uint32_t reasons);

// --- named groups ------------------------------------------------------------
constexpr int32_t SB_GROUP_SECP256R1 = 23;
constexpr int32_t SB_GROUP_SECP384R1 = 24;
constexpr int32_t SB_GROUP_SECP521R1 = 25;
constexpr int32_t SB_GROUP_X25519 = 29;
constexpr int32_t SB_GROUP_X448 = 30;
constexpr int32_t SB_GROUP_FFDHE2048 = 256;
constexpr int32_t SB_GROUP_FFDHE8192 = 260;
constexpr int32_t SB_CURVE_NONE = 0x6200;

int32_t NamedGroupToCurve(int32_t group);
int32_t CurveToNamedGroup(int32_t curve);
int32_t GetNamedGroupBits(int32_t group);
std::string GetNamedGroupName(int32_t group);  // "UNKNOWN" for others
bool IsFFDHEGroup(int32_t group);
// The RFC 7919 prime of group 256..260 as big-endian bytes (empty for
// any other group) and its hexadecimal text; the generator is always 2.
ByteArray GetFFDHEPrime(int32_t group);
const char* GetFFDHEPrimeHex(int32_t group);
int32_t GetFFDHEBits(int32_t group);
extern const std::array<int32_t, 10> SB_DEFAULT_KEY_SHARE_GROUPS;

// --- signature schemes --------------------------------------------------------
// The TLS 1.3 schemes in the order they are offered.
extern const std::array<uint16_t, 16> SB_TLS13_SIGNATURE_SCHEMES;
// The TLS 1.2 (hash, signature) pairs in the order they are offered.
extern const std::array<std::array<uint8_t, 2>, 14> SB_TLS12_SIGNATURE_ALGORITHMS;
// The RSA-PSS and EdDSA schemes offered after those pairs: TLS 1.2 servers
// whose only key is RSA-PSS or EdDSA can sign with nothing else.
extern const std::array<uint16_t, 8> SB_TLS12_PSS_EDDSA_SIGNATURE_SCHEMES;

// --- digests -----------------------------------------------------------------
int32_t DigestAlgorithmToHashAlgorithm(TSBDigestAlgorithm digest);
TSBDigestAlgorithm HashAlgorithmToDigestAlgorithm(int32_t hash);

// --- PRF labels and SSL 3.0 salts -----------------------------------------------
extern const ByteArray SB_LABEL_MASTER_SECRET;
extern const ByteArray SB_LABEL_EXTENDED_MASTER_SECRET;
extern const ByteArray SB_LABEL_KEY_EXPANSION;
extern const ByteArray SB_LABEL_CLIENT_WRITE_KEY;
extern const ByteArray SB_LABEL_SERVER_WRITE_KEY;
extern const ByteArray SB_LABEL_IV_BLOCK;
extern const ByteArray SB_LABEL_CLIENT_FINISHED;
extern const ByteArray SB_LABEL_SERVER_FINISHED;
extern const ByteArray SB_SSL3_SENDER_CLIENT;  // "CLNT"
extern const ByteArray SB_SSL3_SENDER_SERVER;  // "SRVR"
extern const std::array<ByteArray, 9> SB_SSL3_SALTS;
extern const std::array<ByteArray, 3> SB_SSL3_SALTS_SHORT;

// --- SRTP ----------------------------------------------------------------------
std::string GetSRTPProfileName(uint16_t profile);

// --- vectors ---------------------------------------------------------------------
// Reads a vector with a big-endian length prefix of width 1, 2 or 3. Returns
// the body; consumed gets prefix plus body. Raises EElSSLError and consumes
// nothing when the width is wrong or the buffer is too short.
ByteArray ReadTLSVector(ByteSpan buffer, int32_t width, int32_t& consumed);

}  // namespace ovik
