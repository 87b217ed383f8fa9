#pragma once
// The server's record of a completed handshake: the engine record's base
// fields, then the suite's algorithms, key sizes and forward secrecy as
// this server ran them.
#include <cstdint>

#include "net/tls/tls_state.h"

namespace ovik {

class TElSSLServer;

class TElServerSSLConnectionInfo : public TElSSLConnectionInfo {
public:
  explicit TElServerSSLConnectionInfo(TElSSLServer* Owner);

  void Initialize(TSBVersion Version, int32_t Ciphersuite, TElCustomCertStorage* ServerChain,
                  TElCustomCertStorage* ClientChain, ByteSpan ConnectionID, bool Resumed) override;
  // Adds the named group of the exchange for the (EC)DH kinds.
  void InitializeWithCurve(TSBVersion Version, int32_t Ciphersuite, TElCustomCertStorage* ServerChain,
                           TElCustomCertStorage* ClientChain, ByteSpan ConnectionID, bool Resumed, int32_t Curve);
  // For TLS 1.3, whose suites name no key exchange nor signature: the
  // values given replace the suite's.
  void InitializeExplicit(TSBVersion Version, int32_t Ciphersuite, TElCustomCertStorage* ServerChain,
                          TElCustomCertStorage* ClientChain, ByteSpan ConnectionID, bool Resumed, int32_t Curve,
                          TSBKeyExchangeAlgorithm KeyExchange, int32_t KeyExchangeBits,
                          TSBSignatureAlgorithm Signature, int32_t PublicBits, int32_t Group);
  // The size of the key the exchange ran with: the certificate's for RSA
  // and static (EC)DH, the group's for the ephemeral kinds, SRP's modulus.
  int32_t GetKeyExchangeKeyBits() const;

  static bool IsForwardSecret(TSBKeyExchangeAlgorithm KeyExchange) noexcept;

private:
  TElSSLServer* FServer;
};

}  // namespace ovik
