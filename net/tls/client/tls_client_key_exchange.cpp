// The server's ephemeral key exchange of TLS 1.0-1.2: finite-field or
// elliptic-curve parameters, checked before use, and the signature over
// both randoms and the parameters.
#include <algorithm>

#include "crypto/front/hash_function.h"
#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "net/tls/client/tls_client.h"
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

// 0 when p, g and Ys are usable: p odd and of 1024 to 8192 bits, and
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

bool TElSSLClient::ParseServerKeyExchange(ByteSpan Body) {
  auto fail = [&](int32_t alert) {
    FailHandshake(alert);
    return false;
  };
  const TSBKeyExchangeAlgorithm kx = FSuiteParams.KeyExchange;
  const bool dhe = kx == kaDHE;
  // Other exchanges are never offered by this client.
  if (!dhe && kx != kaECDHE_ECDSA && kx != kaECDHE_RSA) return fail(SB_ALERT_HANDSHAKE_FAILURE);
  tlswire::THSReader r(Body);
  ByteSpan p, g, ys, point;
  uint32_t curveType = 0, group = 0;
  if (dhe) {
    if (!r.Vec16(p) || !r.Vec16(g) || !r.Vec16(ys)) return fail(SB_ALERT_DECODE_ERROR);
  } else if (!r.U8(curveType) || curveType != 3 || !r.U16(group) || !r.Vec8(point) || point.empty()) {
    return fail(SB_ALERT_DECODE_ERROR);
  }
  const size_t paramsSize = r.Pos();
  uint32_t scheme = 0;
  ByteSpan sig;
  const bool tls12 = FCurrentVersion == sbTLS12;
  if ((tls12 && !r.U16(scheme)) || !r.Vec16(sig) || r.Left() != 0) return fail(SB_ALERT_DECODE_ERROR);
  // The values are checked before anything is done with them.
  if (dhe) {
    if (const int32_t alert = CheckDHParameters(p, g, ys)) return fail(alert);
  } else if (!GetECCurve(int32_t(group)) || !FExtensions->GetECCurves()->GetEnabled()) {
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  }
  const bool rsaSuite = kx == kaECDHE_RSA || kx == kaDHE;
  ByteArray signed_;
  tlswire::PutBytes(signed_, GetClientRandom());
  tlswire::PutBytes(signed_, FServerRandom);
  tlswire::PutBytes(signed_, Body.first(paramsSize));
  if (tls12) {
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
  FPreMaster.clear();
  if (dhe) {
    try {
      TElDHKeyMaterial key;
      const ByteSpan prime = StripZeros(p);
      key.SetP(prime);
      key.SetG(StripZeros(g));
      key.SetPreserveGroup(true);
      key.GenerateKey(int32_t(prime.size() * 8));
      const ByteArray y = key.GetY();
      const ByteSpan own = StripZeros(y);
      FDHClientPublic.assign(own.begin(), own.end());
      key.SetPeerY(StripZeros(ys));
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
    if (FPreMaster.empty() || FDHClientPublic.empty()) return fail(SB_ALERT_INTERNAL_ERROR);
  } else {
    auto& provider = GetSSLEnvironment().GetKeyShareProvider();
    FECDHEShare = provider.TakeKeyShare(int32_t(group));
    if (!FECDHEShare || FECDHEShare->IsEmpty()) return fail(SB_ALERT_INTERNAL_ERROR);
    FECDHEShare->MarkSent();
    try {
      FPreMaster = CalculateECKeyShareSecret(*FECDHEShare, point);
    } catch (const std::exception&) {
      FPreMaster.clear();
    }
    if (FPreMaster.empty()) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  }
  FServerKeyExchangeSeen = true;
  FExpect = exAfterKeyExchange12;
  return true;
}

}  // namespace ovik
