#pragma once
// The two built-in certificate-type handlers: X.509 certificates (type 0) and
// raw public keys (type 2, RFC 7250). An engine registers them when it offers
// or accepts the type.
#include <memory>
#include <vector>

#include "net/tls/tls_engine_base.h"

namespace ovik {

class TElX509Certificate;

class TElSSLX509CertificateTypeHandler : public TElSSLCertificateTypeHandler {
public:
  TElSSLX509CertificateTypeHandler();
  ~TElSSLX509CertificateTypeHandler() override;

  int32_t FindEntry(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature) override;
  uint8_t GetCertificateType() override { return 0; }
  int32_t GetEntryCount() override { return int32_t(FEntries.size()); }
  // The certificate's DER.
  ByteArray GetCertificateData(int32_t Index) override;
  TElPublicKeyMaterial* GetEntryKey(int32_t Index) override;
  int32_t GetEntryKeyAlgorithm(int32_t Index) override;
  // One DER certificate, nothing after it.
  bool LoadPeerData(ByteSpan Data) override;
  TElPublicKeyMaterial* GetPeerKey() override;

  // Adds a copy of the certificate with its private key; returns its index.
  int32_t AddCertificate(const TElX509Certificate& Certificate);
  TElX509Certificate* GetPeerCertificate() const noexcept { return FPeer.get(); }

private:
  std::vector<std::unique_ptr<TElX509Certificate>> FEntries;
  std::unique_ptr<TElX509Certificate> FPeer;
};

class TElSSLRawKeyCertificateTypeHandler : public TElSSLCertificateTypeHandler {
public:
  TElSSLRawKeyCertificateTypeHandler();
  ~TElSSLRawKeyCertificateTypeHandler() override;

  int32_t FindEntry(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature) override;
  uint8_t GetCertificateType() override { return 2; }
  int32_t GetEntryCount() override { return int32_t(FEntries.size()); }
  // The key's SubjectPublicKeyInfo.
  ByteArray GetCertificateData(int32_t Index) override;
  TElPublicKeyMaterial* GetEntryKey(int32_t Index) override;
  int32_t GetEntryKeyAlgorithm(int32_t Index) override;
  // A SubjectPublicKeyInfo in its canonical DER, holding a public key only.
  bool LoadPeerData(ByteSpan Data) override;
  TElPublicKeyMaterial* GetPeerKey() override { return FPeer.get(); }

  // Adds a key (with its secret part, to sign with); the caller keeps it.
  int32_t AddKey(TElPublicKeyMaterial* Key);

private:
  std::vector<TElPublicKeyMaterial*> FEntries;
  std::unique_ptr<TElPublicKeyMaterial> FPeer;
};

}  // namespace ovik
