#pragma once
// Families of the TLS 1.0-1.2 key exchanges, as the server's suite choice,
// flight and ClientKeyExchange reader group them.
#include "net/tls/tls_constants.h"

namespace ovik {

// Elliptic-curve exchanges: they need a group both sides can use.
inline bool IsECKeyExchangeKind(TSBKeyExchangeAlgorithm k) { return k >= kaECDH_ECDSA && k <= kaECDHE_PSK; }
// Ephemeral finite-field Diffie-Hellman.
inline bool IsFFDHKeyExchangeKind(TSBKeyExchangeAlgorithm k) { return k == kaDHE || k == kaDHanon || k == kaDHEPSK; }
inline bool IsPSKKeyExchangeKind(TSBKeyExchangeAlgorithm k) {
  return k == kaPSK || k == kaDHEPSK || k == kaRSAPSK || k == kaECDHE_PSK;
}
// Exchanges where the server sends no certificate.
inline bool IsCertificatelessKind(TSBKeyExchangeAlgorithm k) {
  return k == kaDHanon || k == kaECDH_anon || k == kaPSK || k == kaDHEPSK || k == kaECDHE_PSK;
}
// Exchanges whose ServerKeyExchange carries a signature.
inline bool IsSignedKeyExchangeKind(TSBKeyExchangeAlgorithm k) {
  return k == kaDHE || k == kaECDHE_RSA || k == kaECDHE_ECDSA;
}
// Static ECDH: the certificate's key is the server's half.
inline bool IsStaticECDHKind(TSBKeyExchangeAlgorithm k) { return k == kaECDH_ECDSA || k == kaECDH_RSA; }
// What this server runs.
inline bool IsServedKeyExchangeKind(TSBKeyExchangeAlgorithm k) {
  return k == kaRSA || k == kaDH || k == kaDHE || k == kaDHanon || k == kaPSK || k == kaDHEPSK || k == kaRSAPSK || k == kaSRP ||
         IsECKeyExchangeKind(k);
}

}  // namespace ovik
