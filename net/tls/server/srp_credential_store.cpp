// Users that do not exist get the group of the first stored entry, a salt
// and a verifier of the right sizes, so that a server's answer does not tell
// them from real ones.
#include "net/tls/server/srp_credential_store.h"

#include <algorithm>

#include "crypto/random/random.h"
#include "net/tls/tls_hmac.h"
#include "net/tls/tls_srp.h"

namespace ovik {

void TElSRPCredentialStore::SetDefaultGroup(TEntry& Entry) {
  Entry.N = SRPGroup2048Prime();
  Entry.G = {2};
}

TElSRPCredentialStore::TElSRPCredentialStore() : FFakeUserKey(32) {
  RandomGenerate(FFakeUserKey.data(), FFakeUserKey.size());
}

TElSRPCredentialStore::~TElSRPCredentialStore() {
  for (TEntry& e : FEntries) SecureZero(e.Verifier.data(), e.Verifier.size());
}

void TElSRPCredentialStore::Add(TEntry Entry) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = std::find_if(FEntries.begin(), FEntries.end(),
                         [&](const TEntry& e) { return e.UserName == Entry.UserName; });
  if (it != FEntries.end()) *it = std::move(Entry);
  else FEntries.push_back(std::move(Entry));
}

void TElSRPCredentialStore::AddUser(const std::string& UserName, const std::string& Password, ByteSpan N,
                                    ByteSpan G) {
  TEntry e;
  e.UserName = UserName;
  if (N.empty()) {
    SetDefaultGroup(e);
  } else {
    e.N.assign(N.begin(), N.end());
    e.G.assign(G.begin(), G.end());
  }
  e.Salt.resize(16);
  RandomGenerate(e.Salt.data(), e.Salt.size());
  e.Verifier = SRPVerifier(e.N, e.G, e.Salt, UserName, Password);
  Add(std::move(e));
}

bool TElSRPCredentialStore::Remove(const std::string& UserName) {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.UserName == UserName; });
  if (it == FEntries.end()) return false;
  FEntries.erase(it);
  return true;
}

int32_t TElSRPCredentialStore::GetCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return int32_t(FEntries.size());
}

TElSRPCredentialStore::TEntry TElSRPCredentialStore::Lookup(const std::string& UserName) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TEntry& e : FEntries)
    if (e.UserName == UserName) return e;
  TEntry fake;
  fake.UserName = UserName;
  if (FEntries.empty()) {
    SetDefaultGroup(fake);
  } else {
    fake.N = FEntries.front().N;
    fake.G = FEntries.front().G;
  }
  // HMAC-SHA-256 in counter mode over the name: 16 bytes of salt, then
  // the verifier (reduced below N by clearing its top byte).
  const ByteSpan name(reinterpret_cast<const uint8_t*>(UserName.data()), UserName.size());
  ByteArray stream;
  for (uint8_t counter = 0; stream.size() < 16 + fake.N.size(); ++counter) {
    uint8_t block[32];
    const uint8_t c[1] = {counter};
    TElTLSHMAC::Compute(daSHA256, FFakeUserKey, {ByteSpan(c, 1), name}, block);
    stream.insert(stream.end(), block, block + 32);
  }
  fake.Salt.assign(stream.begin(), stream.begin() + 16);
  fake.Verifier.assign(stream.begin() + 16, stream.begin() + 16 + ptrdiff_t(fake.N.size()));
  fake.Verifier[0] = 0;
  return fake;
}

}  // namespace ovik
