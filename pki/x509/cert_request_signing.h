#pragma once
// Signing and checking under a signature algorithm identifier, shared by the
// request writer and the certificate generator: one place picks the
// operation object and its settings for RSA, RSA-PSS, DSA, ECDSA and EdDSA.
#include <cstdint>
#include <functional>

#include "rtl/bytes.h"

namespace ovik {

class TElAlgorithmIdentifier;
class TElPublicKeyMaterial;
class TElRemoteSigningParams;

// The named curve for a key of Bits bits whose identifier names none.
ByteArray CurveForBits(int32_t Bits);

// The RFC 8410 AlgorithmIdentifier of an Edwards variant (0 Ed25519,
// 1 Ed448, 2 Ed25519ph, 3 Ed448ph): id-Ed25519 1.3.101.112 onwards, no
// parameters, for keys and signatures alike; peers know no other form.
ByteArray EdDSAIdentifierRFC8410(uint8_t Variant);

// The signature of Data under Signature with Key's private part. Empty when
// no operation object suits the identifier.
ByteArray SignWithIdentifier(const TElAlgorithmIdentifier& Signature, TElPublicKeyMaterial& Key, ByteSpan Data);

// True when Value is a valid signature of Data under Signature with Key.
// Failures of the verification itself read as false.
bool VerifyWithIdentifier(const TElAlgorithmIdentifier& Signature, TElPublicKeyMaterial& Key, ByteSpan Data,
                          ByteSpan Value);

// Asks an outside signer: hands out Data, or its digest under the
// identifier's digest unless the signer hashes itself. Empty when there is
// no signer or it returned nothing; callers refuse to write that.
ByteArray SignRemotely(const TElAlgorithmIdentifier& Signature, const TElRemoteSigningParams& Params,
                       const std::function<void(const ByteArray&, ByteArray&)>& Signer, ByteSpan Data);

}  // namespace ovik
