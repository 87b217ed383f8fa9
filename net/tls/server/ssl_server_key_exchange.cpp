// The server's side of the TLS 1.0-1.2 key exchanges: what ServerKeyExchange
// carries for each kind (PSK identity hint, fresh (EC)DH values, the
// signature) and the premaster secret from the client's ClientKeyExchange.
#include <algorithm>

#include "crypto/pubkey/dh_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/tls/server/key_exchange_kinds.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_handshake_reader.h"
#include "net/tls/tls_srp.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {
constexpr uint8_t kxServerKeyExchange = 12;
constexpr uint8_t kxUnexpected = 10, kxIllegalParameter = 47, kxDecodeError = 50, kxInternalError = 80,
                  kxUnknownPSKIdentity = 115;

ByteSpan WithoutLeadingZeros(ByteSpan v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return v.subspan(i);
}

// uint16 length and bytes, as the PSK premaster is built.
void PutVector16(SecureBytes& Out, ByteSpan Value) {
  Out.push_back(uint8_t(Value.size() >> 8));
  Out.push_back(uint8_t(Value.size()));
  Out.insert(Out.end(), Value.begin(), Value.end());
}

// The agreement of a static Diffie-Hellman key (a certificate's) with PeerY.
SecureBytes StaticDHSecret(TElDHKeyMaterial& Own, ByteSpan PeerY) {
  TElDHKeyMaterial key;
  key.SetP(Own.GetP());
  key.SetG(Own.GetG());
  SecureBytes x = Own.GetX();
  key.LoadSecret(x.data(), int32_t(x.size()));
  SecureZero(x.data(), x.size());
  key.SetPeerY(PeerY);
  TElDHPublicKeyCrypto agreement;
  agreement.SetKeyMaterial(&key);
  return agreement.DecryptBytes({});
}
}  // namespace

void TElSSLServer::ChooseDHGroup() {
  auto* groups = FPeerExtensions.GetECCurves();
  if (groups->GetEnabled())
    for (int32_t i = 0; i < groups->GetCurveCount(); ++i) {
      const int32_t g = groups->GetCurves(i);
      if (IsFFDHEGroup(g) && GetFFDHEBits(g) >= FMinDHKeyBits) {
        FDHGroup = g;
        return;
      }
    }
  FDHGroup = GetSSLServerEnvironment().AcquireGroup(FMinDHKeyBits);
}

bool TElSSLServer::TLS1NeedsServerKeyExchange() const {
  const TSBKeyExchangeAlgorithm kx = FCipherSuite.KeyExchange;
  // A plain PSK suite without a hint has nothing to say.
  if (kx == kaPSK) return !FExtensions.GetPreSharedIdentityHint().empty();
  return kx == kaRSAPSK || kx == kaSRP || IsFFDHKeyExchangeKind(kx) || kx == kaECDHE_ECDSA ||
         kx == kaECDHE_RSA || kx == kaECDH_anon || kx == kaECDHE_PSK;
}

void TElSSLServer::TLS1SendServerKeyExchange() {
  const TSBKeyExchangeAlgorithm kx = FCipherSuite.KeyExchange;
  ByteArray params;
  if (IsPSKKeyExchangeKind(kx)) {
    const std::string& hint = FExtensions.GetPreSharedIdentityHint();
    HSPut16(params, std::min<size_t>(hint.size(), 0xFFFF));
    params.insert(params.end(), hint.begin(), hint.begin() + ptrdiff_t(std::min<size_t>(hint.size(), 0xFFFF)));
  }
  const bool ffdh = IsFFDHKeyExchangeKind(kx);
  if (kx == kaSRP) {
    // N, g, s and B = k v + g^b for the user the client named.
    const TElSRPCredentialStore::TEntry user = FSRPCredentialStore->Lookup(FPeerExtensions.GetSRP()->GetUserName());
    FSRPSecret.assign(32, 0);
    RandomGenerate(FSRPSecret.data(), FSRPSecret.size());
    try {
      FSRPB = SRPServerValue(user.N, user.G, user.Verifier, FSRPSecret);
    } catch (const std::exception&) {
      FSRPB.clear();
    }
    if (FSRPB.empty() || user.Salt.size() > 255) {
      FatalError(kxInternalError);
      return;
    }
    FSRPN = user.N;
    FSRPVerifier = user.Verifier;
    HSPut16(params, user.N.size());
    HSPutBytes(params, user.N);
    HSPut16(params, user.G.size());
    HSPutBytes(params, user.G);
    params.push_back(uint8_t(user.Salt.size()));
    HSPutBytes(params, user.Salt);
    HSPut16(params, FSRPB.size());
    HSPutBytes(params, FSRPB);
  } else if (ffdh || IsECKeyExchangeKind(kx)) {
    // A fresh key pair for every handshake, never the certificate's key.
    try {
      FECDHEShare = GetSSLEnvironment().GetKeyShareProvider().TakeKeyShare(ffdh ? FDHGroup : FGroup);
    } catch (const std::exception&) {
      FECDHEShare.reset();
    }
    if (!FECDHEShare || FECDHEShare->IsEmpty()) {
      FatalError(kxInternalError);
      return;
    }
    FECDHEShare->MarkSent();
    if (ffdh) {
      // dh_p, dh_g and dh_Ys of an RFC 7919 group (a safe prime, g = 2).
      const ByteArray p = GetFFDHEPrime(FDHGroup);
      HSPut16(params, p.size());
      HSPutBytes(params, p);
      HSPut16(params, 1);
      params.push_back(2);
      HSPut16(params, FECDHEShare->PublicKey.size());
      HSPutBytes(params, FECDHEShare->PublicKey);
    } else {
      params.push_back(3);
      HSPut16(params, size_t(FGroup));
      params.push_back(uint8_t(FECDHEShare->PublicKey.size()));
      HSPutBytes(params, FECDHEShare->PublicKey);
    }
  }
  ByteArray b = params;
  if (IsSignedKeyExchangeKind(kx) || (kx == kaSRP && FCertIndex >= 0)) {
    ByteArray data(FClientRandom.begin(), FClientRandom.end());
    HSPutBytes(data, FServerRandom);
    HSPutBytes(data, params);
    ByteArray sig = SignWithCertificate(FSignScheme, data);
    if (sig.empty() || sig.size() > 65024) {
      // Never a message without its signature.
      FatalError(kxInternalError);
      return;
    }
    if (FVersion == sbTLS12) HSPut16(b, FSignScheme);
    HSPut16(b, sig.size());
    HSPutBytes(b, sig);
  }
  FLastServerKeyExchange = b;
  SendHandshake(kxServerKeyExchange, b);
}

void TElSSLServer::TLS1ParseClientKeyExchange(ByteSpan Body) {
  const TSBKeyExchangeAlgorithm kx = FCipherSuite.KeyExchange;
  THSReader r(Body);
  // The PSK family starts with the identity; its key comes from the owner.
  SecureBytes psk;
  if (IsPSKKeyExchangeKind(kx)) {
    ByteSpan identity;
    if (!r.Vec16(identity) || identity.empty()) {
      FatalError(kxDecodeError);
      return;
    }
    ByteArray key;
    int32_t suite = -1;
    if (OnKeyNeeded) OnKeyNeeded(*this, identity, key, suite);
    psk.assign(key.begin(), key.end());
    SecureZero(key.data(), key.size());
    if (psk.empty() || psk.size() > 0xFFFF) {
      FatalError(kxUnknownPSKIdentity);
      return;
    }
  }
  if (IsStaticECDHKind(kx) && !FECDHEShare) {
    // The certificate's own key answers the client's fresh one.
    try {
      auto* ec = dynamic_cast<TElECKeyMaterial*>(FCertStorage->GetCertificate(FCertIndex)->GetKeyMaterial());
      if (ec) {
        FECDHEShare = std::make_unique<TElSSLKeyShareInfo>();
        FECDHEShare->Group = FGroup;
        FECDHEShare->PrivateKey = ec->GetD();
        FECDHEShare->PublicKey.assign(1 + 2 * size_t((GetNamedGroupBits(FGroup) + 7) / 8), 4);
        FECDHEShare->MarkSent();  // never pooled
      }
    } catch (const std::exception&) {
      FECDHEShare.reset();
    }
    if (!FECDHEShare || FECDHEShare->PrivateKey.empty()) {
      FatalError(kxInternalError);
      return;
    }
  }
  // The secret of the exchange itself (other_secret of the PSK kinds).
  SecureBytes secret;
  if (kx == kaRSA || kx == kaRSAPSK) {
    ByteSpan encrypted;
    if (!r.Vec16(encrypted) || r.Left() != 0 || encrypted.empty()) {
      FatalError(kxDecodeError);
      return;
    }
    // A premaster of the wrong form or size is replaced by a random one, so
    // that the failure shows only at Finished (RFC 5246 7.4.7.1).
    SecureBytes fallback(48);
    fallback[0] = FClientVersion[0];
    fallback[1] = FClientVersion[1];
    RandomGenerate(fallback.data() + 2, 46);
    SecureBytes decrypted;
    try {
      TElCertificateRef cert = FCertStorage->GetCertificate(FCertIndex);
      auto rsa = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
      rsa->SetKeyMaterial(cert->GetKeyMaterial());
      rsa->SetCryptoType(0);
      if (IsRemoteKey(FCertIndex)) {
        // The answer passes the same checks as a local result.
        ByteArray answer;
        if (OnRemoteDecrypt) OnRemoteDecrypt(*this, cert->GetKeyMaterial(), rsa.get(), encrypted, answer);
        decrypted.assign(answer.begin(), answer.end());
        SecureZero(answer.data(), answer.size());
      } else {
        decrypted = rsa->DecryptBytes(encrypted);
      }
    } catch (const std::exception&) {
      decrypted.clear();
    }
    uint8_t good = decrypted.size() == 48 ? 1 : 0;
    if (good) good = uint8_t(((decrypted[0] ^ FClientVersion[0]) | (decrypted[1] ^ FClientVersion[1])) == 0);
    secret = good ? decrypted : fallback;
  } else if ((IsFFDHKeyExchangeKind(kx) && FECDHEShare) || kx == kaDH) {
    ByteSpan yc;
    if (!r.Vec16(yc) || r.Left() != 0 || yc.empty()) {
      FatalError(kxDecodeError);
      return;
    }
    // The server's half: the ephemeral share, or the certificate's own key.
    auto* own = kx == kaDH
                    ? dynamic_cast<TElDHKeyMaterial*>(FCertStorage->GetCertificate(FCertIndex)->GetKeyMaterial())
                    : nullptr;
    const ByteArray p = kx != kaDH ? GetFFDHEPrime(FDHGroup) : own ? own->GetP() : ByteArray();
    // Yc may come without its leading zeros; it must lie in 2 .. p-2.
    const ByteSpan bare = WithoutLeadingZeros(yc);
    ByteArray padded(p.size() - std::min(p.size(), bare.size()), 0);
    padded.insert(padded.end(), bare.begin(), bare.end());
    if (p.empty() || !IsValidDHPublicValue(padded, p)) {
      FatalError(kxIllegalParameter);
      return;
    }
    SecureBytes z;
    try {
      z = own ? StaticDHSecret(*own, padded) : CalculateDHKeyShareSecret(*FECDHEShare, padded);
    } catch (const std::exception&) {
      z.clear();
    }
    if (FECDHEShare) GetSSLEnvironment().GetKeyShareProvider().ReturnKeyShare(std::move(FECDHEShare));
    // RFC 5246 8.1.2: leading zero bytes of Z are stripped.
    const ByteSpan zs = WithoutLeadingZeros(z);
    secret.assign(zs.begin(), zs.end());
    SecureZero(z.data(), z.size());
    if (secret.empty()) {
      FatalError(own ? kxInternalError : kxIllegalParameter);
      return;
    }
  } else if (IsECKeyExchangeKind(kx) && FECDHEShare) {
    ByteSpan point;
    if (!r.Vec8(point) || r.Left() != 0 || point.empty()) {
      FatalError(kxDecodeError);
      return;
    }
    // The client's value has exactly the form of ours: 32 or 56 bytes for
    // X25519 and X448, an uncompressed point of the same curve otherwise.
    const ByteArray& own = FECDHEShare->PublicKey;
    const bool montgomery = FGroup == SB_GROUP_X25519 || FGroup == SB_GROUP_X448;
    if (point.size() != own.size() || (!montgomery && point[0] != 4)) {
      FatalError(kxIllegalParameter);
      return;
    }
    try {
      secret = CalculateECKeyShareSecret(*FECDHEShare, point);
    } catch (const std::exception&) {
      secret.clear();
    }
    GetSSLEnvironment().GetKeyShareProvider().ReturnKeyShare(std::move(FECDHEShare));
    uint8_t any = 0;
    for (uint8_t b : secret) any |= b;
    if (secret.empty() || any == 0) {  // an invalid point or a small-order value
      FatalError(kxIllegalParameter);
      return;
    }
  } else if (kx == kaSRP && !FSRPB.empty()) {
    ByteSpan a;
    if (!r.Vec16(a) || r.Left() != 0 || a.empty()) {
      FatalError(kxDecodeError);
      return;
    }
    bool ok = false;
    try {
      ok = SRPServerPremaster(FSRPN, FSRPVerifier, a, FSRPB, FSRPSecret, secret);
    } catch (const std::exception&) {
      ok = false;
    }
    SecureZero(FSRPSecret.data(), FSRPSecret.size());
    FSRPSecret.clear();
    // RFC 5054 2.5.4: A mod N = 0 is refused.
    if (!ok) {
      FatalError(kxIllegalParameter);
      return;
    }
  } else if (kx == kaPSK) {
    if (r.Left() != 0) {
      FatalError(kxDecodeError);
      return;
    }
    secret.assign(psk.size(), 0);
  } else {
    FatalError(kxUnexpected);
    return;
  }
  SecureBytes premaster;
  if (IsPSKKeyExchangeKind(kx)) {
    // RFC 4279 2: other_secret and the key, each with a 2-byte length.
    PutVector16(premaster, secret);
    PutVector16(premaster, psk);
    SecureZero(psk.data(), psk.size());
  } else {
    premaster = std::move(secret);
  }
  SecureZero(secret.data(), secret.size());
  TLS1CalculateMasterSecret(premaster, FUseEMS, FTranscript);
  SecureZero(premaster.data(), premaster.size());
  TLS1CalculateKeys();
  if (FErrorFlag) return;
  FExpect = FClientChain.empty() ? ceChangeCipherSpec : ceCertificateVerify;
}

}  // namespace ovik
