// Certificate types of a TLS 1.0-1.2 server connection (RFC 7250): which
// types the hello agrees, the raw keys the server proves itself with and the
// raw key a client may present.
#include <algorithm>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/front/key_material.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "net/tls/server/key_exchange_kinds.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_handlers.h"
#include "net/tls/tls_handshake_reader.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {
constexpr uint16_t kExtClientCertificateType = 19, kExtServerCertificateType = 20;
constexpr uint8_t ctX509 = 0, ctRawPublicKey = 2;
constexpr uint8_t ctAlertBadCertificate = 42, ctAlertUnsupportedCertificate = 43, ctAlertDecodeError = 50,
                  ctAlertIllegalParameter = 47, ctAlertInternalError = 80, ctAlertCertificateUnobtainable = 111,
                  ctAlertBadCertificateHash = 114;

// The type list of a client_/server_certificate_type body: a 1-byte length
// that covers the rest exactly, at least one type.
bool ReadTypeList(ByteSpan Body, ByteSpan& Types) {
  THSReader r(Body);
  return r.Vec8(Types) && r.Left() == 0 && !Types.empty();
}
}  // namespace

TElPublicKeyMaterial* TElSSLServer::GetClientRawKey() const {
  return FClientRawKey ? FClientRawKey->GetPeerKey() : nullptr;
}

TElPublicKeyMaterial* TElSSLServer::ServerKey() const {
  if (FServerCertType == ctRawPublicKey) return dynamic_cast<TElPublicKeyMaterial*>(FRawKey.get());
  if (!FCertStorage || FCertIndex < 0) return nullptr;
  TElCertificateRef cert = FCertStorage->GetCertificate(FCertIndex);
  return cert ? cert->GetKeyMaterial() : nullptr;
}

TElPublicKeyMaterial* TElSSLServer::ClientKey() const {
  if (FClientCertType == ctRawPublicKey) return GetClientRawKey();
  return FClientChain.empty() ? nullptr : FClientChain.front()->GetKeyMaterial();
}

bool TElSSLServer::ChooseCertificateTypes(ByteSpan Extensions) {
  FServerCertType = FClientCertType = ctX509;
  FAnswerServerCertType = FAnswerClientCertType = false;
  FRawKey.reset();
  FClientRawKey.reset();
  std::vector<TSSLExtensionFrame> frames;
  if (!SplitHelloExtensions(Extensions, frames)) {
    FatalError(ctAlertDecodeError);
    return false;
  }
  // Raw keys are offered only with keys to offer, and taken from a client
  // only with someone to judge them.
  const bool rawKeys = FKeyStorage && FKeyStorage->GetCount() > 0;
  const bool judgeRawKeys = static_cast<bool>(OnRawPublicKeyValidate);
  for (const TSSLExtensionFrame& f : frames) {
    const bool server = f.Type == kExtServerCertificateType;
    if (!server && f.Type != kExtClientCertificateType) continue;
    // The server answers for the client's type only when it asks for a certificate.
    if (!server && !GetClientAuthentication()) continue;
    ByteSpan types;
    if (!ReadTypeList(f.Body, types)) {
      FatalError(ctAlertDecodeError);
      return false;
    }
    const bool rawUsable = server ? rawKeys : judgeRawKeys;
    auto chosen = std::find_if(types.begin(), types.end(),
                               [&](uint8_t t) { return t == ctX509 || (t == ctRawPublicKey && rawUsable); });
    if (chosen == types.end()) {
      // Nothing this side can do: no OpenPGP, no raw key without keys.
      FatalError(ctAlertUnsupportedCertificate);
      return false;
    }
    (server ? FServerCertType : FClientCertType) = *chosen;
    (server ? FAnswerServerCertType : FAnswerClientCertType) = true;
  }
  return true;
}

bool TElSSLServer::SelectRawKey(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature,
                                int32_t& Index, uint16_t& Scheme) {
  Index = -1;
  Scheme = 0;
  if (!FKeyStorage) return false;
  for (int32_t i = 0; i < FKeyStorage->GetCount(); ++i) {
    std::shared_ptr<TElKeyMaterial> entry = FKeyStorage->GetKeyMaterial(i);
    auto* key = dynamic_cast<TElPublicKeyMaterial*>(entry.get());
    if (!key || !key->GetIsSecretKey()) continue;
    // A raw key has no issuer's signature, so no static (EC)DH suite: those
    // name how the certificate was signed.
    if (!SigningKeyServes(key, KeyExchange, Signature, Scheme)) continue;
    Index = i;
    return true;
  }
  return false;
}

void TElSSLServer::TLS1SendServerRawKey() {
  ByteArray spki;
  if (auto* key = dynamic_cast<TElPublicKeyMaterial*>(FRawKey.get())) {
    try {
      spki = EncodeRawPublicKey(key);
    } catch (const std::exception&) {
      spki.clear();
    }
  }
  if (spki.empty()) {
    FatalError(ctAlertInternalError);
    return;
  }
  // The key alone, not a list of one (RFC 7250 3): peers parse it so.
  ByteArray b;
  HSPut24(b, spki.size());
  HSPutBytes(b, spki);
  SendHandshake(11, b);
}

bool TElSSLServer::TLS1ParseClientRawKey(ByteSpan Data) {
  // One SubjectPublicKeyInfo in the one DER form, holding a public key only.
  // It comes alone (RFC 7250) or, from some peers, as a list of one; the
  // SEQUENCE tag tells the two apart.
  ByteSpan spki = Data;
  THSReader l(Data);
  if (!Data.empty() && Data[0] != 0x30 && (!l.Vec24(spki) || l.Left() != 0 || spki.empty())) {
    FatalError(ctAlertDecodeError);
    return false;
  }
  auto handler = std::make_unique<TElSSLRawKeyCertificateTypeHandler>();
  TElPublicKeyMaterial* key = handler->LoadPeerData(spki) ? handler->GetPeerKey() : nullptr;
  // Keys this server can check a CertificateVerify with, and asks for.
  if (!key || (!dynamic_cast<TElRSAKeyMaterial*>(key) && !dynamic_cast<TElECKeyMaterial*>(key))) {
    FatalError(ctAlertBadCertificate);
    return false;
  }
  bool valid = false;
  OnRawPublicKeyValidate(*this, key, valid);
  if (!valid) {
    FatalError(ctAlertBadCertificate);
    return false;
  }
  FClientRawKey = std::move(handler);
  return true;
}

void TElSSLServer::TLS1ParseCertificateURL(ByteSpan Body) {
  // CertChainType, then url, padding 1 and the SHA-1 hash of each (RFC 6066 5).
  THSReader r(Body);
  uint32_t chainType = 0;
  ByteSpan list;
  if (!r.U8(chainType) || chainType > 1 || !r.Vec16(list) || r.Left() != 0 || list.empty()) {
    FatalError(ctAlertDecodeError);
    return;
  }
  TElClientCertURLsSSLExtension urls;
  urls.ChainType = uint8_t(chainType);
  THSReader l(list);
  while (l.Left() > 0) {
    ByteSpan url, hash;
    uint32_t padding = 0;
    if (!l.Vec16(url) || url.empty() || !l.U8(padding) || padding != 1 || !l.Bytes(20, hash)) {
      FatalError(ctAlertDecodeError);
      return;
    }
    TElSSLCertURL* entry = urls.GetURLs(urls.AddURL());
    entry->URL.assign(url.begin(), url.end());
    entry->SetHash(hash);
  }
  // A PkiPath is one object behind one URL.
  if (chainType == 1 && urls.GetURLCount() != 1) {
    FatalError(ctAlertIllegalParameter);
    return;
  }
  TElMemoryCertStorage fetched;
  OnCertificateURLs(*this, urls, fetched);
  std::vector<ByteArray> ders;
  for (int32_t i = 0; i < fetched.GetCount(); ++i) {
    TElCertificateRef cert = fetched.GetCertificate(i);
    if (cert) ders.emplace_back(cert->GetCertificateBytes().begin(), cert->GetCertificateBytes().end());
  }
  if (ders.empty() || (chainType == 0 && ders.size() != size_t(urls.GetURLCount()))) {
    FatalError(ctAlertCertificateUnobtainable);
    return;
  }
  // What was fetched must be what the client named.
  auto sha1 = [](const ByteArray& Data) {
    return TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, Data.data(), int32_t(Data.size()));
  };
  bool match = true;
  if (chainType == 0) {
    for (size_t i = 0; i < ders.size(); ++i) match = match && sha1(ders[i]) == urls.GetURLs(int32_t(i))->GetHash();
  } else {
    match = sha1(WriteArraySequence(ders)) == urls.GetURLs(0)->GetHash();
    std::reverse(ders.begin(), ders.end());  // leaf first, as a Certificate lists them
  }
  if (!match) {
    FatalError(ctAlertBadCertificateHash);
    return;
  }
  ByteArray certs;
  for (const ByteArray& der : ders) {
    HSPut24(certs, der.size());
    HSPutBytes(certs, der);
  }
  ByteArray body;
  HSPut24(body, certs.size());
  HSPutBytes(body, certs);
  TLS1ParseClientCertificate(body);
}

}  // namespace ovik
