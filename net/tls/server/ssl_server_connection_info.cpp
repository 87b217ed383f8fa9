/*
 * Fills a server's connection record in layers. Initialize derives authentication, key sizes and
 * forward secrecy from the cipher suite; InitializeWithCurve runs it and adds a named group;
 * InitializeExplicit runs both, then overwrites the derived values with the given ones. Sizes for
 * ephemeral and SRP exchanges come from the owning server's fields, so these must already hold the
 * handshake's choices.
 */
#include "net/tls/server/ssl_server_connection_info.h"

#include "net/tls/server/key_exchange_kinds.h"
#include "net/tls/server/ssl_server.h"

namespace ovik {

// The server hands over its own certificate, key and all: the record keeps
// the certificates only.
TElServerSSLConnectionInfo::TElServerSSLConnectionInfo(TElSSLServer* Owner)
    : TElSSLConnectionInfo(Owner), FServer(Owner) {
  FCopyPrivateKeys = false;
}

// The anonymous kinds give false too, although GetKeyExchangeKeyBits sizes them by their group
// just like the ephemeral ones.
bool TElServerSSLConnectionInfo::IsForwardSecret(TSBKeyExchangeAlgorithm KeyExchange) noexcept {
  return KeyExchange == kaDHE || KeyExchange == kaDHEPSK || KeyExchange == kaECDHE_ECDSA ||
         KeyExchange == kaECDHE_RSA || KeyExchange == kaECDHE_PSK;
}

void TElServerSSLConnectionInfo::Initialize(TSBVersion Version, int32_t Ciphersuite,
                                            TElCustomCertStorage* ServerChain, TElCustomCertStorage* ClientChain,
                                            ByteSpan ConnectionID, bool Resumed) {
  TElSSLConnectionInfo::Initialize(Version, Ciphersuite, ServerChain, ClientChain, ConnectionID, Resumed);
  // Has to run before the rest: the proof test, the key sizes and PFSCipher all read the algorithm
  // fields.
  FillSuiteAlgorithms();
  // RSA key transport proves the certificate's key as a signature does.
  const bool proven = Version == sbTLS13 || KeyExchangeAlgorithm == kaRSA || KeyExchangeAlgorithm == kaRSAPSK ||
                      (SignatureAlgorithm != saAnonymous && SignatureAlgorithm != saNull);
  // A chain alone is not enough: below TLS 1.3, an anonymous or null signature without RSA key
  // transport leaves the server unauthenticated even when a chain is given.
  SetServerAuthenticated(HasServerChain() && proven);
  // Set before the exchange size, which for RSA and static (EC)DH is simply this field.
  PublicKeyBits = GetPublicKeyBits();
  KeyExchangeKeyBits = GetKeyExchangeKeyBits();
  PFSCipher = IsForwardSecret(KeyExchangeAlgorithm);
}

void TElServerSSLConnectionInfo::InitializeWithCurve(TSBVersion Version, int32_t Ciphersuite,
                                                     TElCustomCertStorage* ServerChain,
                                                     TElCustomCertStorage* ClientChain, ByteSpan ConnectionID,
                                                     bool Resumed, int32_t Curve) {
  Initialize(Version, Ciphersuite, ServerChain, ClientChain, ConnectionID, Resumed);
  // RFC 7919 groups are named groups too.
  if (Curve != 0 && (IsECKeyExchangeKind(KeyExchangeAlgorithm) || IsFFDHKeyExchangeKind(KeyExchangeAlgorithm)))
    NamedGroup = Curve;
}

void TElServerSSLConnectionInfo::InitializeExplicit(TSBVersion Version, int32_t Ciphersuite,
                                                    TElCustomCertStorage* ServerChain,
                                                    TElCustomCertStorage* ClientChain, ByteSpan ConnectionID,
                                                    bool Resumed, int32_t Curve, TSBKeyExchangeAlgorithm KeyExchange,
                                                    int32_t KeyExchangeBits, TSBSignatureAlgorithm Signature,
                                                    int32_t PublicBits, int32_t Group) {
  // The derived values come first so that the assignments below win; Group replaces whatever Curve
  // put in NamedGroup, even when it is 0.
  InitializeWithCurve(Version, Ciphersuite, ServerChain, ClientChain, ConnectionID, Resumed, Curve);
  KeyExchangeAlgorithm = KeyExchange;
  KeyExchangeKeyBits = KeyExchangeBits;
  SignatureAlgorithm = Signature;
  PublicKeyBits = PublicBits;
  NamedGroup = Group;
  // The suite said nothing of the exchange; the one given decides.
  PFSCipher = IsForwardSecret(KeyExchange);
}

int32_t TElServerSSLConnectionInfo::GetKeyExchangeKeyBits() const {
  switch (KeyExchangeAlgorithm) {
    case kaRSA:
    case kaRSAPSK:
    case kaDH:
    case kaECDH_ECDSA:
    case kaECDH_RSA: return PublicKeyBits;
    case kaDHE:
    case kaDHanon:
    // 0 means no owner or no group chosen.
    case kaDHEPSK: return FServer && FServer->FDHGroup != 0 ? GetFFDHEBits(FServer->FDHGroup) : 0;
    case kaECDHE_ECDSA:
    case kaECDHE_RSA:
    case kaECDH_anon:
    case kaECDHE_PSK: return FServer && FServer->FGroup != 0 ? GetNamedGroupBits(FServer->FGroup) : 0;
    // Counts whole bytes of the modulus: 256 bytes give 2048 bits.
    case kaSRP: return FServer ? int32_t(FServer->FSRPN.size() * 8) : 0;
    default: return 0;
  }
}

}  // namespace ovik
