// The server's ephemeral key exchange of TLS 1.0-1.2: finite-field or
// elliptic-curve parameters, checked before use, and the signature over
// both randoms and the parameters.
#include <algorithm>
#include <mutex>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/math/lint.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/tls_srp.h"
#include "net/tls/client/tls_wire.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

ByteSpan StripZeros(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

// a < b for big-endian numbers without leading zeros.
bool NumberLess(ByteSpan a, ByteSpan b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Whether P and (P - 1) / 2 are both prime. The RFC 7919 groups and the
// 2048-bit SRP group are known to be; another group is tested once and
// remembered, as servers keep theirs for a long time.
bool IsSafePrime(ByteSpan P) {
  for (int32_t group = SB_GROUP_FFDHE2048; group <= SB_GROUP_FFDHE8192 + 1; ++group) {
    const ByteArray known = group <= SB_GROUP_FFDHE8192 ? GetFFDHEPrime(group) : SRPGroup2048Prime();
    if (std::equal(P.begin(), P.end(), known.begin(), known.end())) return true;
  }
  static std::mutex lock;
  static ByteArray lastSafe;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (std::equal(P.begin(), P.end(), lastSafe.begin(), lastSafe.end())) return true;
  }
  PLInt p = nullptr, q = nullptr;
  LIntCreate(p);
  LIntCreate(q);
  LIntFromBytes(p, P.data(), P.size());
  LIntShrTo(p, q, 1);
  const bool safe = LIntIsPrime(q) && LIntIsPrime(p);
  LIntDestroy(p);
  LIntDestroy(q);
  if (safe) {
    std::lock_guard<std::mutex> guard(lock);
    lastSafe.assign(P.begin(), P.end());
  }
  return safe;
}

// 0 when p, g and Ys are usable: p a safe prime of 1024 to 8192 bits, and
// 1 < g, Ys < p - 1; otherwise the alert to send.
int32_t CheckDHParameters(ByteSpan P, ByteSpan G, ByteSpan Y) {
  P = StripZeros(P);
  G = StripZeros(G);
  Y = StripZeros(Y);
  if (P.size() < 128 || P.size() > 1024) return SB_ALERT_HANDSHAKE_FAILURE;
  if ((P.back() & 1) == 0) return SB_ALERT_ILLEGAL_PARAMETER;
  ByteArray pMinusOne(P.begin(), P.end());
  pMinusOne.back() -= 1;  // odd: no borrow
  for (ByteSpan v : {G, Y}) {
    const bool aboveOne = v.size() > 1 || (v.size() == 1 && v[0] > 1);
    if (!aboveOne || !NumberLess(v, pMinusOne)) return SB_ALERT_ILLEGAL_PARAMETER;
  }
  // Small subgroups of another prime would leak bits of our exponent.
  if (!IsSafePrime(P)) return SB_ALERT_INSUFFICIENT_SECURITY;
  return 0;
}

}  // namespace

// TLS 1.0 and 1.1 sign MD5 and SHA-1 of the input (RSA, without a
// DigestInfo) or SHA-1 alone (ECDSA).
bool TElSSLClient::VerifyLegacyServerSignature(bool RSA, ByteSpan Signed, ByteSpan Signature) {
  if (FServerChain.empty()) return false;
  TElX509Certificate* leaf = FServerChain.front().get();
  const ByteArray sha1 = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, Signed.data(), int32_t(Signed.size()));
  try {
    std::unique_ptr<TElPublicKeyCrypto> crypto;
    ByteArray digest;
    if (RSA) {
      if (leaf->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) return false;
      digest = TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, Signed.data(), int32_t(Signed.size()));
      digest.insert(digest.end(), sha1.begin(), sha1.end());
      auto rsa = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
      rsa->SetKeyMaterial(leaf->GetKeyMaterial());
      rsa->SetCryptoType(0);
      rsa->SetUseAlgorithmPrefix(false);
      crypto = std::move(rsa);
    } else {
      if (leaf->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_EC) return false;
      digest = sha1;
      auto ecdsa = TElECDSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
      ecdsa->SetKeyMaterial(leaf->GetKeyMaterial());
      ecdsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
      crypto = std::move(ecdsa);
    }
    crypto->SetInputIsHash(true);
    return crypto->VerifyDetached(digest.data(), int32_t(digest.size()), Signature.data(),
                                  int32_t(Signature.size())) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// DSA over the given hash of the input (SHA-1 before TLS 1.2), DER-encoded.
bool TElSSLClient::VerifyDSAServerSignature(int32_t Hash, ByteSpan Signed, ByteSpan Signature) {
  if (FServerChain.empty()) return false;
  TElX509Certificate* leaf = FServerChain.front().get();
  if (leaf->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_ID_DSA) return false;
  try {
    const ByteArray digest = TElHashFunction::Hash(Hash, Signed.data(), int32_t(Signed.size()));
    auto dsa = TElDSAPublicKeyCrypto::CreateFromAlgorithmInManager(SB_CERT_ALGORITHM_ID_DSA, FCryptoProviderManager,
                                                                   nullptr);
    dsa->SetKeyMaterial(leaf->GetKeyMaterial());
    dsa->SetHashAlgorithm(Hash);
    dsa->SetInputIsHash(true);
    return dsa->VerifyDetached(digest.data(), int32_t(digest.size()), Signature.data(), int32_t(Signature.size())) ==
           0;
  } catch (const std::exception&) {
    return false;
  }
}

bool TElSSLClient::ParseServerKeyExchange(ByteSpan Body) {
  auto fail = [&](int32_t alert) {
    FailHandshake(alert);
    return false;
  };
  const TSBKeyExchangeAlgorithm kx = FSuiteParams.KeyExchange;
  const bool dhe = kx == kaDHE || kx == kaDHanon || kx == kaDHEPSK;
  const bool ecdhe = kx == kaECDHE_ECDSA || kx == kaECDHE_RSA || kx == kaECDH_anon || kx == kaECDHE_PSK;
  const bool psk = kx == kaDHEPSK || kx == kaECDHE_PSK;
  const bool srp = kx == kaSRP;
  const bool signedParams = kx == kaDHE || kx == kaECDHE_ECDSA || kx == kaECDHE_RSA ||
                            (srp && (FSuiteParams.Signature == saRSA || FSuiteParams.Signature == saDSA));
  // Other exchanges send no ServerKeyExchange.
  if (!dhe && !ecdhe && !srp) return fail(SB_ALERT_HANDSHAKE_FAILURE);
  tlswire::THSReader r(Body);
  ByteSpan hint, p, g, ys, point, salt;
  uint32_t curveType = 0, group = 0;
  if (psk && !r.Vec16(hint)) return fail(SB_ALERT_DECODE_ERROR);
  const size_t paramsStart = r.Pos();
  if (srp) {
    // N, g, s, B: checked as a finite-field group and value below.
    if (!r.Vec16(p) || !r.Vec16(g) || !r.Vec8(salt) || !r.Vec16(ys)) return fail(SB_ALERT_DECODE_ERROR);
  } else if (dhe) {
    if (!r.Vec16(p) || !r.Vec16(g) || !r.Vec16(ys)) return fail(SB_ALERT_DECODE_ERROR);
  } else if (!r.U8(curveType) || curveType != 3 || !r.U16(group) || !r.Vec8(point) || point.empty()) {
    return fail(SB_ALERT_DECODE_ERROR);
  }
  const size_t paramsSize = r.Pos() - paramsStart;
  uint32_t scheme = 0;
  ByteSpan sig;
  const bool tls12 = FCurrentVersion == sbTLS12;
  if (signedParams && ((tls12 && !r.U16(scheme)) || !r.Vec16(sig))) return fail(SB_ALERT_DECODE_ERROR);
  if (r.Left() != 0) return fail(SB_ALERT_DECODE_ERROR);
  // The values are checked before anything is done with them.
  if (srp && StripZeros(p).size() < 128) {
    return fail(SB_ALERT_INSUFFICIENT_SECURITY);
  } else if (dhe || srp) {
    if (const int32_t alert = CheckDHParameters(p, g, ys)) return fail(alert);
  } else if (!GetECCurve(int32_t(group)) || !FExtensions->GetECCurves()->GetEnabled()) {
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  }
  const bool rsaSuite = kx == kaECDHE_RSA || ((kx == kaDHE || srp) && FSuiteParams.Signature == saRSA);
  const bool dsaSuite = (kx == kaDHE || srp) && FSuiteParams.Signature == saDSA;
  ByteArray signed_;
  tlswire::PutBytes(signed_, GetClientRandom());
  tlswire::PutBytes(signed_, FServerRandom);
  tlswire::PutBytes(signed_, Body.subspan(paramsStart, paramsSize));
  if (!signedParams) {
    // Anonymous and PSK parameters carry no signature.
  } else if (dsaSuite) {
    // (hash, dsa) pairs: only ones offered, never MD5.
    const uint8_t hashCode = uint8_t(scheme >> 8);
    const int32_t hash = hashCode == 2   ? SB_ALGORITHM_DGST_SHA1
                         : hashCode == 3 ? SB_ALGORITHM_DGST_SHA224
                         : hashCode == 4 ? SB_ALGORITHM_DGST_SHA256
                         : hashCode == 5 ? SB_ALGORITHM_DGST_SHA384
                         : hashCode == 6 ? SB_ALGORITHM_DGST_SHA512
                                         : 0;
    if (tls12 && (hash == 0 || uint8_t(scheme) != 2 ||
                  std::find(FOfferedSchemes.begin(), FOfferedSchemes.end(), uint16_t(scheme)) == FOfferedSchemes.end()))
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    if (!VerifyDSAServerSignature(tls12 ? hash : SB_ALGORITHM_DGST_SHA1, signed_, sig))
      return fail(SB_ALERT_DECRYPT_ERROR);
  } else if (tls12) {
    // Only an offered scheme, of the suite's signature family.
    int32_t hash = 0, pk = 0, curve = 0;
    bool pss = false;
    if (!DecodeSignatureScheme(uint16_t(scheme), hash, pk, pss, curve) ||
        std::find(FOfferedSchemes.begin(), FOfferedSchemes.end(), uint16_t(scheme)) == FOfferedSchemes.end() ||
        (rsaSuite && pk != 0x7401) || (!rsaSuite && pk != 0x7406 && pk != 0x740B))
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    if (!VerifyServerSignature(uint16_t(scheme), signed_, sig)) return fail(SB_ALERT_DECRYPT_ERROR);
  } else if (!VerifyLegacyServerSignature(rsaSuite, signed_, sig)) {
    return fail(SB_ALERT_DECRYPT_ERROR);
  }
  if (psk) FPSKIdentityHint.assign(hint.begin(), hint.end());
  FPreMaster.clear();
  if (srp) {
    // A 256-bit secret exponent, as RFC 5054 2.5.4 asks at the least.
    SecureBytes a(32);
    RandomGenerate(a.data(), a.size());
    ByteArray clientValue;
    bool ok = false;
    try {
      ok = SRPClientPremaster(StripZeros(p), StripZeros(g), salt, StripZeros(ys), FSRPUsername, FSRPPassword, a,
                              clientValue, FPreMaster);
    } catch (const std::exception&) {
      ok = false;
    }
    SecureZero(a.data(), a.size());
    if (!ok) return fail(SB_ALERT_ILLEGAL_PARAMETER);
    FDHClientPublic = std::move(clientValue);
  } else if (dhe) {
    if (!AgreeFiniteField(p, g, ys)) return fail(SB_ALERT_INTERNAL_ERROR);
  } else {
    auto& provider = GetSSLEnvironment().GetKeyShareProvider();
    FECDHEShare = provider.TakeKeyShare(int32_t(group));
    if (!FECDHEShare || FECDHEShare->IsEmpty()) return fail(SB_ALERT_INTERNAL_ERROR);
    FECDHEShare->MarkSent();
    // The server's value has exactly the form of ours.
    const bool montgomery = group == uint32_t(SB_GROUP_X25519) || group == uint32_t(SB_GROUP_X448);
    if (point.size() != FECDHEShare->PublicKey.size() || (!montgomery && point[0] != 4))
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    try {
      FPreMaster = CalculateECKeyShareSecret(*FECDHEShare, point);
    } catch (const std::exception&) {
      FPreMaster.clear();
    }
    // An invalid point, or a small-order one giving an all-zero secret.
    uint8_t any = 0;
    for (uint8_t b : FPreMaster) any |= b;
    if (FPreMaster.empty() || any == 0) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  }
  FServerKeyExchangeSeen = true;
  FExpect = exAfterKeyExchange12;
  return true;
}

// A fresh key in the group of P and G, our half in FDHClientPublic and the
// secret agreed with Y in FPreMaster; the values are checked by the caller.
bool TElSSLClient::AgreeFiniteField(ByteSpan P, ByteSpan G, ByteSpan Y) {
  FPreMaster.clear();
  FDHClientPublic.clear();
  try {
    TElDHKeyMaterial key;
    const ByteSpan prime = StripZeros(P);
    key.SetP(prime);
    key.SetG(StripZeros(G));
    key.SetPreserveGroup(true);
    key.GenerateKey(int32_t(prime.size() * 8));
    const ByteArray y = key.GetY();
    const ByteSpan own = StripZeros(y);
    FDHClientPublic.assign(own.begin(), own.end());
    key.SetPeerY(StripZeros(Y));
    TElDHPublicKeyCrypto crypto;
    crypto.SetKeyMaterial(&key);
    // RFC 5246 8.1.2: leading zero bytes of Z are stripped.
    SecureBytes z = crypto.DecryptBytes({});
    const ByteSpan zs = StripZeros(z);
    FPreMaster.assign(zs.begin(), zs.end());
    SecureZero(z.data(), z.size());
  } catch (const std::exception&) {
    FPreMaster.clear();
  }
  return !FPreMaster.empty() && !FDHClientPublic.empty();
}

// Static DH: the certificate's DH key is the server's half, held to the
// same group checks as an ephemeral one.
bool TElSSLClient::AgreeWithCertificateDHKey() {
  TElX509Certificate* leaf = FServerChain.empty() ? nullptr : FServerChain.front().get();
  auto* dh = leaf ? dynamic_cast<TElDHKeyMaterial*>(leaf->GetKeyMaterial()) : nullptr;
  if (!dh) {
    FailHandshake(SB_ALERT_UNSUPPORTED_CERTIFICATE);
    return false;
  }
  const ByteArray p = dh->GetP(), g = dh->GetG(), y = dh->GetY();
  if (const int32_t alert = CheckDHParameters(p, g, y)) {
    FailHandshake(alert);
    return false;
  }
  if (!AgreeFiniteField(p, g, y)) {
    FailHandshake(SB_ALERT_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Static ECDH: the server's certificate holds its half; ours is a fresh
// key on the same curve, which must be one this client offered.
bool TElSSLClient::AgreeWithCertificateKey() {
  TElX509Certificate* leaf = FServerChain.empty() ? nullptr : FServerChain.front().get();
  auto* ec = leaf ? dynamic_cast<TElECKeyMaterial*>(leaf->GetKeyMaterial()) : nullptr;
  const int32_t group = ec ? CurveToNamedGroup(ec->GetCurve()) : 0;
  if (!ec || leaf->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_EC || group == 0 || !GetECCurve(group) ||
      group == SB_GROUP_X25519 || group == SB_GROUP_X448) {
    FailHandshake(SB_ALERT_UNSUPPORTED_CERTIFICATE);
    return false;
  }
  try {
    FECDHEShare = GetSSLEnvironment().GetKeyShareProvider().TakeKeyShare(group);
  } catch (const std::exception&) {
    FECDHEShare.reset();
  }
  if (!FECDHEShare || FECDHEShare->IsEmpty()) {
    FailHandshake(SB_ALERT_INTERNAL_ERROR);
    return false;
  }
  FECDHEShare->MarkSent();
  // The certificate's point, uncompressed, coordinates at the field size.
  const size_t size = (FECDHEShare->PublicKey.size() - 1) / 2;
  ByteArray point{4};
  for (const ByteArray& c : {ec->GetQX(), ec->GetQY()}) {
    const ByteSpan v = StripZeros(c);
    if (v.size() > size) {
      FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
      return false;
    }
    point.insert(point.end(), size - v.size(), 0);
    point.insert(point.end(), v.begin(), v.end());
  }
  try {
    FPreMaster = CalculateECKeyShareSecret(*FECDHEShare, point);
  } catch (const std::exception&) {
    FPreMaster.clear();
  }
  if (FPreMaster.empty()) {
    FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace ovik
