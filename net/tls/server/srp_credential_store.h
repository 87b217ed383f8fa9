#pragma once
// SRP verifiers a TLS server checks its users against: per user name the
// group (N, g), the salt and the verifier v = g^x mod N.
#include <mutex>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/free_notification.h"

namespace ovik {

class TElSRPCredentialStore : public TElFreeNotifier {
public:
  struct TEntry {
    std::string UserName;
    ByteArray N, G, Salt, Verifier;
  };

  TElSRPCredentialStore();
  ~TElSRPCredentialStore() override;
  // Replaces an entry of the same user name.
  void Add(TEntry Entry);
  // An entry for a password: a fresh 16-byte salt and its verifier, in the
  // given group (the 2048-bit group of RFC 5054 when N is empty).
  void AddUser(const std::string& UserName, const std::string& Password, ByteSpan N = {}, ByteSpan G = {});
  bool Remove(const std::string& UserName);
  int32_t GetCount() const;
  // The user's entry; for an unknown user one that looks the same (salt and
  // verifier derived from a secret of this store, so that asking twice
  // gives the same answer) and that no password matches.
  TEntry Lookup(const std::string& UserName) const;

private:
  // The 2048-bit group of RFC 5054.
  static void SetDefaultGroup(TEntry& Entry);

  mutable std::mutex FLock;
  std::vector<TEntry> FEntries;
  SecureBytes FFakeUserKey;
};

}  // namespace ovik
