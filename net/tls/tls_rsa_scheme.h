#pragma once
// RSA under a TLS signature scheme, for the signer and the verifier of
// either side.
#include <cstdint>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"

namespace ovik {

// PSS with a salt as long as the hash and MGF1 over the same hash (RFC 8446
// 4.2.3), or PKCS#1 v1.5 with the DigestInfo prefix.
inline void SetUpTLSSchemeRSA(TElRSAPublicKeyCrypto& Rsa, int32_t Hash, bool PSS) {
  if (PSS) {
    Rsa.SetCryptoType(2);
    Rsa.SetHashAlgorithm(Hash);
    Rsa.SetSaltSize(TElHashFunction::GetDigestSize(Hash) / 8);
    Rsa.SetMGFAlgorithm(GetMGF1AlgorithmByHashAlgorithm(Hash));
  } else {
    Rsa.SetCryptoType(0);
    Rsa.SetUseAlgorithmPrefix(true);
    Rsa.SetHashAlgorithm(Hash);
  }
}

}  // namespace ovik
