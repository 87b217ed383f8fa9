#include "net/tls/tls_extension_handlers.h"

#include <algorithm>

#include "asn1/oid_tables.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/public_key_material.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {

// Whether a key of that public-key algorithm can serve a suite: key transport
// and static (EC)DH need their own key kind, the others the signature kind.
bool KeyFits(int32_t Algorithm, TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature) {
  const bool ec = Algorithm == SB_ALGORITHM_PK_EC || Algorithm == SB_ALGORITHM_PK_ECDSA;
  switch (KeyExchange) {
    case kaRSA:
    case kaRSAPSK: return Algorithm == SB_ALGORITHM_PK_RSA;
    case kaDH: return Algorithm == SB_ALGORITHM_PK_DH;
    case kaECDH_ECDSA:
    case kaECDH_RSA: return ec;
    default: break;
  }
  switch (Signature) {
    case saRSA: return Algorithm == SB_ALGORITHM_PK_RSA;
    case saDSA: return Algorithm == SB_ALGORITHM_PK_DSA;
    case saECDSA: return ec || Algorithm == SB_ALGORITHM_PK_EDDSA;
    default: return Algorithm != SB_ALGORITHM_UNKNOWN;
  }
}

int32_t AlgorithmOf(TElPublicKeyMaterial* Key) { return Key ? Key->GetAlgorithm() : SB_ALGORITHM_UNKNOWN; }

template <class List>
bool ValidIndex(const List& Entries, int32_t Index) {
  return Index >= 0 && size_t(Index) < Entries.size();
}

}  // namespace

// --- X.509 -----------------------------------------------------------------

TElSSLX509CertificateTypeHandler::TElSSLX509CertificateTypeHandler() = default;
TElSSLX509CertificateTypeHandler::~TElSSLX509CertificateTypeHandler() = default;

int32_t TElSSLX509CertificateTypeHandler::AddCertificate(const TElX509Certificate& Certificate) {
  auto copy = std::make_unique<TElX509Certificate>();
  Certificate.Clone(copy.get(), true);
  FEntries.push_back(std::move(copy));
  return int32_t(FEntries.size() - 1);
}

int32_t TElSSLX509CertificateTypeHandler::FindEntry(TSBKeyExchangeAlgorithm KeyExchange,
                                                    TSBSignatureAlgorithm Signature) {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i]->GetPrivateKeyExists() &&
        KeyFits(AlgorithmOf(FEntries[i]->GetKeyMaterial()), KeyExchange, Signature))
      return int32_t(i);
  return -1;
}

ByteArray TElSSLX509CertificateTypeHandler::GetCertificateData(int32_t Index) {
  if (!ValidIndex(FEntries, Index)) return {};
  return ToByteArray(FEntries[size_t(Index)]->GetCertificateBytes());
}

TElPublicKeyMaterial* TElSSLX509CertificateTypeHandler::GetEntryKey(int32_t Index) {
  return ValidIndex(FEntries, Index) ? FEntries[size_t(Index)]->GetKeyMaterial() : nullptr;
}

int32_t TElSSLX509CertificateTypeHandler::GetEntryKeyAlgorithm(int32_t Index) {
  return AlgorithmOf(GetEntryKey(Index));
}

bool TElSSLX509CertificateTypeHandler::LoadPeerData(ByteSpan Data) {
  FPeer.reset();
  // The loader also takes Base64 text; the wire carries DER only.
  if (Data.empty() || Data[0] != 0x30) return false;
  auto cert = std::make_unique<TElX509Certificate>();
  try {
    cert->LoadFromBuffer(Data);
  } catch (const Exception&) {
    return false;
  }
  ByteSpan loaded = cert->GetCertificateBytes();
  if (!std::equal(loaded.begin(), loaded.end(), Data.begin(), Data.end()) || !cert->GetKeyMaterial()) return false;
  FPeer = std::move(cert);
  return true;
}

TElPublicKeyMaterial* TElSSLX509CertificateTypeHandler::GetPeerKey() {
  return FPeer ? FPeer->GetKeyMaterial() : nullptr;
}

// --- raw public keys ---------------------------------------------------------

TElSSLRawKeyCertificateTypeHandler::TElSSLRawKeyCertificateTypeHandler() = default;
TElSSLRawKeyCertificateTypeHandler::~TElSSLRawKeyCertificateTypeHandler() = default;

int32_t TElSSLRawKeyCertificateTypeHandler::AddKey(TElPublicKeyMaterial* Key) {
  FEntries.push_back(Key);
  return int32_t(FEntries.size() - 1);
}

int32_t TElSSLRawKeyCertificateTypeHandler::FindEntry(TSBKeyExchangeAlgorithm KeyExchange,
                                                      TSBSignatureAlgorithm Signature) {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i] && FEntries[i]->GetIsSecretKey() && KeyFits(AlgorithmOf(FEntries[i]), KeyExchange, Signature))
      return int32_t(i);
  return -1;
}

ByteArray TElSSLRawKeyCertificateTypeHandler::GetCertificateData(int32_t Index) {
  TElPublicKeyMaterial* key = GetEntryKey(Index);
  return key ? TElSSLClass::EncodeRawPublicKey(key) : ByteArray();
}

TElPublicKeyMaterial* TElSSLRawKeyCertificateTypeHandler::GetEntryKey(int32_t Index) {
  return ValidIndex(FEntries, Index) ? FEntries[size_t(Index)] : nullptr;
}

int32_t TElSSLRawKeyCertificateTypeHandler::GetEntryKeyAlgorithm(int32_t Index) {
  return AlgorithmOf(GetEntryKey(Index));
}

bool TElSSLRawKeyCertificateTypeHandler::LoadPeerData(ByteSpan Data) {
  FPeer.reset();
  if (Data.empty() || Data[0] != 0x30) return false;
  std::unique_ptr<TElPublicKeyMaterial> key;
  try {
    TElPublicKeyCryptoFactory factory;
    key = factory.LoadKeyMaterial(Data.data(), int32_t(Data.size()), "");
    // Only a public key in the one encoding this side would send is taken:
    // no secret parts, no other forms of the same key.
    if (!key || key->GetIsSecretKey() || TElSSLClass::EncodeRawPublicKey(key.get()) != ToByteArray(Data)) return false;
  } catch (const Exception&) {
    return false;
  }
  FPeer = std::move(key);
  return true;
}

}  // namespace ovik
