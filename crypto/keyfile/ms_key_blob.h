#pragma once
// CryptoAPI key blobs and DER keys: RSA public ("RSA1") and private
// ("RSA2") blobs, DSS private ("DSS2") and public ("DSS1") blobs. Numbers in
// a blob are little-endian. Works on byte buffers only, with no Windows.
//
// The GOST key-transfer blob is not built: its key wrap rests on a
// key-encryption key fixed in the code, and a key protected by a built-in
// secret is never written; such blobs are refused when read.
#include <cstdint>

#include "crypto/keyfile/keyfile_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElAlgorithmIdentifier;

enum TSBKeyBlobKind : uint8_t { kbkRSA = 1, kbkDSA = 2 };

constexpr uint32_t CALG_RSA_KEYX = 0x0000A400;
constexpr uint32_t CALG_RSA_SIGN = 0x00002400;
constexpr uint32_t CALG_DSS_SIGN = 0x00002200;

// Writers: true with Size set when written; false with the needed Size when
// Size is too small; false with Size 0 when the key cannot be converted.
bool WritePrivateKeyBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize, TSBKeyBlobKind Kind);
bool RSAPublicKeyToBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize, TSBKeyBlobKind Kind);
bool DSSPublicKeyToBlob(ByteSpan P, ByteSpan Q, ByteSpan G, ByteSpan Y, void* Blob, int32_t& BlobSize);
// RSA and DSA identifiers write the private blob; any other gives false
// with Size 0.
bool KeyToBlob(const void* KeyDER, int32_t KeySize, void* Blob, int32_t& BlobSize,
               const TElAlgorithmIdentifier* Algorithm);

// The DER key a blob holds: a PKCS#1 RSAPrivateKey for "RSA2", an
// RSAPublicKey for "RSA1", SEQUENCE { 0, p, q, g, y, x } for "DSS2"; the
// bytes after the header for SIMPLEBLOB (1) and PLAINTEXTKEYBLOB (8).
// 0, or 0x2101..0x2104 (0x2104 with the needed Size).
int32_t BlobToKey(const void* Blob, int32_t BlobSize, void* Key, int32_t& KeySize, int32_t& BlobType);
int32_t BlobToKeyBytes(ByteSpan Blob, SecureBytes& Key, int32_t& BlobType);

}  // namespace ovik
