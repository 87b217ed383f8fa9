// Handshake signatures of the client: the server's (ServerKeyExchange,
// CertificateVerify) checked with the leaf's key, and the client's own
// certificate and CertificateVerify when the server asks for them.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/client/tls_wire.h"
#include "net/tls/tls_rsa_scheme.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "pki/x509/certificate_chain.h"

namespace ovik {
namespace {

constexpr uint8_t kCertificateMessage = 11, kCertificateVerifyMessage = 15;


bool IsRSAEScheme(uint16_t s) { return s >= 0x0804 && s <= 0x0806; }
bool IsRSAPSSScheme(uint16_t s) { return (s >= 0x0809 && s <= 0x080B) || s == 0x0810 || s == 0x0811; }

}  // namespace

// The crypto object that signs or checks Scheme with Key, or null when the
// scheme does not fit a key of the certificate's algorithm. TLS 1.3 ties an
// ECDSA scheme to its curve and allows RSA only with PSS.
std::unique_ptr<TElPublicKeyCrypto> TElSSLClient::CreateSchemeCrypto(uint16_t Scheme, const TElX509Certificate& Cert,
                                                                     bool TLS13) {
  int32_t hash = 0, pk = 0, curve = 0;
  bool pss = false;
  if (!DecodeSignatureScheme(Scheme, hash, pk, pss, curve) || hash == SB_ALGORITHM_DGST_MD5 ||
      hash == SB_ALGORITHM_DGST_MD2)
    return nullptr;
  TElPublicKeyMaterial* key = Cert.GetKeyMaterial();
  const int32_t keyAlg = Cert.GetPublicKeyAlgorithm();
  if (!key) return nullptr;
  if (pk == 0x7401) {
    if (keyAlg != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && !(pss && keyAlg == SB_CERT_ALGORITHM_ID_RSAPSS)) return nullptr;
    if (TLS13 && !pss) return nullptr;
    auto rsa = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    rsa->SetKeyMaterial(key);
    SetUpTLSSchemeRSA(*rsa, hash, pss);
    rsa->SetInputIsHash(false);
    return rsa;
  }
  if (pk == 0x7406) {
    auto* ec = dynamic_cast<TElECKeyMaterial*>(key);
    if (!ec || keyAlg != SB_CERT_ALGORITHM_EC) return nullptr;
    if (TLS13 && ec->GetCurve() != curve) return nullptr;
    auto ecdsa = TElECDSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    ecdsa->SetKeyMaterial(key);
    ecdsa->SetHashAlgorithm(hash);
    ecdsa->SetInputIsHash(false);
    return ecdsa;
  }
  if (pk == 0x740B) {
    if (!IsSignatureSchemeSuitable(Scheme, key, TLS13)) return nullptr;
    auto ed = TElEdDSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
    ed->SetKeyMaterial(key);
    ed->SetInputIsHash(false);
    return ed;
  }
  return nullptr;
}

bool TElSSLClient::VerifyServerSignature(uint16_t Scheme, ByteSpan Signed, ByteSpan Signature) {
  if (FServerChain.empty()) return false;
  if (std::find(FOfferedSchemes.begin(), FOfferedSchemes.end(), Scheme) == FOfferedSchemes.end()) return false;
  try {
    auto crypto = CreateSchemeCrypto(Scheme, *FServerChain.front(), FCurrentVersion == sbTLS13);
    return crypto && crypto->VerifyDetached(Signed.data(), int32_t(Signed.size()), Signature.data(),
                                            int32_t(Signature.size())) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// --- the client's certificate ------------------------------------------------------------

void TElSSLClient::ChooseClientChain() {
  FClientCertificates.clear();
  if (FClientCertStorage && FClientCertStorage->GetCount() > 0) {
    if (FClientCertStorage->GetChainCount() > 0) {
      auto chain = FClientCertStorage->GetCertificateChain(0);
      for (int32_t i = 0; chain && i < chain->GetCount(); ++i) {
        auto copy = std::make_unique<TElX509Certificate>();
        chain->GetCertificate(i)->Clone(copy.get(), true);
        FClientCertificates.push_back(std::move(copy));
      }
    }
  } else if (OnCertificateNeededEx) {
    for (;;) {
      TElX509Certificate* c = nullptr;
      OnCertificateNeededEx(*this, c);
      if (!c || FClientCertificates.size() >= 16) break;
      auto copy = std::make_unique<TElX509Certificate>();
      c->Clone(copy.get(), true);
      FClientCertificates.push_back(std::move(copy));
    }
  }
  // No certificate is offered rather than one that cannot sign.
  if (!FClientCertificates.empty() && !FClientCertificates.front()->GetPrivateKeyExists()) FClientCertificates.clear();
}

// The first scheme of our own list that fits the key and that the server's
// CertificateRequest lists. TLS 1.0 and 1.1 have no schemes: 0 stands for
// their fixed MD5+SHA-1 (RSA) or SHA-1 (ECDSA) signatures.
bool TElSSLClient::SelectClientSignatureScheme(bool TLS13, uint16_t& Scheme) {
  Scheme = 0;
  if (FClientCertificates.empty()) return false;
  const TElX509Certificate& cert = *FClientCertificates.front();
  const int32_t keyAlg = cert.GetPublicKeyAlgorithm();
  if (!TLS13 && FCurrentVersion < sbTLS12)
    return keyAlg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION || keyAlg == SB_CERT_ALGORITHM_EC;
  for (uint16_t s : FOfferedSchemes) {
    if (std::find(FRequestedSchemes.begin(), FRequestedSchemes.end(), s) == FRequestedSchemes.end()) continue;
    // An rsae scheme needs an rsaEncryption key, a pss one an RSA-PSS key.
    if ((IsRSAEScheme(s) && keyAlg != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) ||
        (IsRSAPSSScheme(s) && keyAlg != SB_CERT_ALGORITHM_ID_RSAPSS))
      continue;
    // The curve is the key's in TLS 1.2 too: servers check it.
    int32_t hash = 0, pk = 0, curve = 0;
    bool pss = false;
    if (!DecodeSignatureScheme(s, hash, pk, pss, curve) || hash == SB_ALGORITHM_DGST_SHA1) continue;
    if (pk == 0x7406) {
      auto* ec = dynamic_cast<TElECKeyMaterial*>(cert.GetKeyMaterial());
      if (!ec || ec->GetCurve() != curve) continue;
    }
    if (!CreateSchemeCrypto(s, cert, TLS13)) continue;
    Scheme = s;
    return true;
  }
  return false;
}

void TElSSLClient::SendClientCertificate(bool TLS13) {
  ByteArray body, list;
  if (TLS13) {
    body.push_back(uint8_t(FCertificateRequestContext.size()));
    body.insert(body.end(), FCertificateRequestContext.begin(), FCertificateRequestContext.end());
  }
  for (const auto& c : FClientCertificates) {
    const ByteSpan der = c->GetCertificateBytes();
    tlswire::Put24(list, der.size());
    list.insert(list.end(), der.begin(), der.end());
    if (TLS13) tlswire::Put16(list, 0);
  }
  tlswire::Put24(body, list.size());
  body.insert(body.end(), list.begin(), list.end());
  SendHandshake(kCertificateMessage, body);
}

// Signs the transcript so far: false (after a fatal alert) when the key
// cannot sign.
bool TElSSLClient::SendClientCertificateVerify(bool TLS13, uint16_t Scheme) {
  const TElX509Certificate& cert = *FClientCertificates.front();
  ByteSpan transcript = FHandshakeMessages.Get();
  ByteArray body, sig;
  try {
    if (TLS13) {
      const ByteArray h = TElHashFunction::Hash(SuiteHash(FSuiteParams), transcript.data(), int32_t(transcript.size()));
      const ByteArray content = tlswire::CertificateVerifyContent(false, h);
      sig = CreateSchemeCrypto(Scheme, cert, true)->SignDetachedBytes(content);
    } else if (FCurrentVersion == sbTLS12) {
      sig = CreateSchemeCrypto(Scheme, cert, false)->SignDetachedBytes(transcript);
    } else {
      // TLS 1.0/1.1: RSA over MD5 and SHA-1 without a DigestInfo; ECDSA
      // over the SHA-1 half.
      const ByteArray sha1 =
          TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, transcript.data(), int32_t(transcript.size()));
      if (cert.GetPublicKeyAlgorithm() == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) {
        ByteArray both = TElHashFunction::Hash(SB_ALGORITHM_DGST_MD5, transcript.data(), int32_t(transcript.size()));
        both.insert(both.end(), sha1.begin(), sha1.end());
        auto rsa = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
        rsa->SetKeyMaterial(cert.GetKeyMaterial());
        rsa->SetCryptoType(0);
        rsa->SetUseAlgorithmPrefix(false);
        rsa->SetInputIsHash(true);
        sig = rsa->SignDetachedBytes(both);
      } else {
        auto ecdsa = TElECDSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
        ecdsa->SetKeyMaterial(cert.GetKeyMaterial());
        ecdsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA1);
        ecdsa->SetInputIsHash(true);
        sig = ecdsa->SignDetachedBytes(sha1);
      }
    }
  } catch (const std::exception&) {
    sig.clear();
  }
  if (sig.empty() || sig.size() > 0xFFFF - 4) {
    FailHandshake(SB_ALERT_INTERNAL_ERROR);
    return false;
  }
  if (TLS13 || FCurrentVersion == sbTLS12) tlswire::Put16(body, Scheme);
  tlswire::Put16(body, sig.size());
  body.insert(body.end(), sig.begin(), sig.end());
  SendHandshake(kCertificateVerifyMessage, body);
  return true;
}

}  // namespace ovik
