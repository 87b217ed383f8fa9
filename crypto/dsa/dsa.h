#pragma once
// The Digital Signature Algorithm (FIPS 186) over big-endian byte strings:
// domain and key generation, signing, verification, key validation, the
// DER private-key layouts and the DER signature SEQUENCE { r, s } shared
// with ECDSA.
//
// Buffers follow the size protocol: a capacity below the need stores the
// needed sizes and gives false. Fixed-width outputs: P, G and Y take
// PBits / 8 bytes, Q and X ceil(QBits / 8), r and s Q's length.
#include <cstdint>
#include <functional>

#include "crypto/math/lint.h"
#include "rtl/bytes.h"

namespace ovik {

// Refuses (false) QBits outside 160..512 or not a multiple of 8, PBits not
// a multiple of 32, and PBits below QBits + 64 (no prime P could be found).
bool GenerateDSAKey(int32_t PBits, int32_t QBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G,
                    int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize,
                    const LIntProgressCallback& Callback = nullptr, void* Data = nullptr);
// A 160-bit Q and the plain private-key blob.
bool GenerateDSAKeyAndBlob(int32_t PBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G, int32_t& GSize,
                           void* Y, int32_t& YSize, void* X, int32_t& XSize, void* Blob, int32_t& BlobSize,
                           const LIntProgressCallback& Callback = nullptr, void* Data = nullptr);
// Draws a new nonce whenever r or s comes out 0.
bool SignDSA(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
             const void* G, int32_t GSize, const void* X, int32_t XSize, void* R, int32_t& RSize, void* S,
             int32_t& SSize);
// False (never an exception) unless 0 < r < q and 0 < s < q and the
// signature holds.
bool VerifyDSA(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
               const void* G, int32_t GSize, const void* Y, int32_t YSize, const void* R, int32_t RSize,
               const void* S, int32_t SSize);
bool ValidateDSAKey(const void* P, int32_t PSize, const void* Q, int32_t QSize, const void* G, int32_t GSize,
                    const void* Y, int32_t YSize, const void* X, int32_t XSize, bool HasPrivateKey, bool Strict);

bool DSAEncodePrivateKey(const void* P, int32_t PSize, const void* Q, int32_t QSize, const void* G, int32_t GSize,
                         const void* Y, int32_t YSize, const void* X, int32_t XSize, void* Blob, int32_t& BlobSize);
// Plain layout first, then PKCS#8; false with all sizes 0 when neither parses.
bool DSADecodePrivateKey(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                         void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize);
// Raise ERozozuRazivuzeError 515 (does not parse) or 516 (wrong shape).
bool DSADecodePrivateKeyPlain(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                              void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize);
bool DSADecodePrivateKeyPKCS8(const void* Blob, int32_t BlobSize, void* P, int32_t& PSize, void* Q, int32_t& QSize,
                              void* G, int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize);

// SEQUENCE { INTEGER r, INTEGER s } in DER (minimal INTEGERs).
bool EncodeSignature(const void* R, int32_t RSize, const void* S, int32_t SSize, void* Blob, int32_t& BlobSize);
// Strict DER: exactly one SEQUENCE of two non-negative, minimally encoded
// INTEGERs with definite, shortest lengths and nothing after it. r and s
// come back as stored (a 0x00 sign byte kept).
bool DecodeSignature(const void* Blob, int32_t BlobSize, void* R, int32_t& RSize, void* S, int32_t& SSize);

bool IsExternalDSAGenerationAvailable() noexcept;
bool ExternalGenerateDSAKey(int32_t PBits, int32_t QBits, void* P, int32_t& PSize, void* Q, int32_t& QSize, void* G,
                            int32_t& GSize, void* Y, int32_t& YSize, void* X, int32_t& XSize);

// The nonce source of SignDSA: K receives a value in [1, Q - 1]. Tests
// replace it to drive the redraw paths.
using TDSANonceSource = std::function<void(PLInt K, PLInt Q)>;
bool SignDSAEx(const void* Hash, int32_t HashSize, const void* P, int32_t PSize, const void* Q, int32_t QSize,
               const void* G, int32_t GSize, const void* X, int32_t XSize, void* R, int32_t& RSize, void* S,
               int32_t& SSize, const TDSANonceSource& Nonces);

}  // namespace ovik
