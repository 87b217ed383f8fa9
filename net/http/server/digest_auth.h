#pragma once
// Digest credentials (RFC 7616 with MD5 and qop "auth") and the registry
// that makes the server's nonces unforgeable and their counts single-use.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElDigestAuth {
public:
  ~TElDigestAuth();
  void ParseParameters(const std::string& Text);
  // Upper-case hexadecimal MD5 of UserName ":" Realm ":" Password.
  static std::string CalculateHA1(const std::string& UserName, const std::string& Realm, const std::string& Password);
  // Lower-case hexadecimal response; an empty HA1 is computed from Password.
  std::string CalculateResponse(const std::string& HA1) const;

  std::string UserName, Password, Response, Nonce, Opaque, CNonce, NC, Realm, Method, URI, QOP;
};

// Nonces carry their issue time and an HMAC under a key of this registry;
// the nonce counts a client used are remembered until the nonce expires.
class TElDigestNonceRegistry {
public:
  TElDigestNonceRegistry();
  ~TElDigestNonceRegistry();
  std::string NewNonce();
  enum TCheck : uint8_t { ncValid, ncStale, ncForged };
  // ncForged for a nonce this registry did not make; ncStale for one older
  // than Lifetime seconds (0 or less: never).
  TCheck CheckNonce(const std::string& Nonce, int32_t Lifetime) const;
  // True when Count is above every count seen before for Nonce; records it.
  bool UseCount(const std::string& Nonce, uint32_t Count);
  // Entries kept at most; the oldest nonce is forgotten first.
  size_t MaxNonces = 65536;
  // The UTC clock of issue and expiry (replaceable for checks).
  std::function<TDateTime()> Clock = [] { return NowUTC(); };

private:
  std::string Mac(const std::string& Prefix) const;
  SecureBytes FKey;
  std::mutex FLock;
  std::map<std::string, std::pair<uint64_t, uint32_t>> FCounts;  // nonce -> (order, last count)
  uint64_t FOrder = 0;
};

}  // namespace ovik
