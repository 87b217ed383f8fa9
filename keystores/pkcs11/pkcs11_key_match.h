#pragma once
// Whether a key object on a token holds the public key of a certificate. A
// subject or ID match alone can name the wrong key (two keys under one
// subject, a stale ID), so a key is bound to a certificate, or destroyed
// with it, only when its public values are the certificate's.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

class TElPKCS11Module;

// The public values of a SubjectPublicKeyInfo, magnitudes without leading zeros.
struct TElPKCS11PublicValues {
  enum Kind : uint8_t { None, RSA, DSA, EC };
  Kind Type = None;
  ByteArray N, E;           // RSA
  ByteArray P, Q, G, Y;     // DSA
  ByteArray Params, Point;  // EC: the parameters element as encoded, the point octets
};

// Type None when the bytes are not a SubjectPublicKeyInfo of RSA, DSA or EC.
TElPKCS11PublicValues ParsePublicKeyInfo(ByteSpan SubjectPublicKeyInfo);

enum TElPKCS11KeyMatch : uint8_t { kmEqual, kmDiffer, kmUnknown };

// Compares what the object shows: kmUnknown when every value it shows is
// equal but one is not shown (the point of an EC private key, y of a DSA
// private key); a failed read counts as not shown. KeyType is the object's
// CKA_KEY_TYPE when the caller has read it already (all ones: read it here).
TElPKCS11KeyMatch PKCS11KeyMatches(const TElPKCS11Module& Module, uint64_t Session, uint64_t Handle,
                                   bool PrivateKey, const TElPKCS11PublicValues& Values,
                                   uint64_t KeyType = ~uint64_t(0));

}  // namespace ovik
