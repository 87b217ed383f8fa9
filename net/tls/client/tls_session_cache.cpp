#include "net/tls/client/tls_session_cache.h"

#include <algorithm>

#include "rtl/text.h"

namespace ovik {
namespace {

constexpr double kSecondsPerDay = 86400.0;

TDateTime After(int32_t Seconds) { return NowUTC() + double(Seconds) / kSecondsPerDay; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

TElSSLSessionCacheEntry::TElSSLSessionCacheEntry(int32_t Lifetime) : Expires(After(Lifetime)) {}

TElSSLSessionCacheEntry::~TElSSLSessionCacheEntry() {
  SecureZero(MasterSecret.data(), MasterSecret.size());
  SecureZero(SessionTicket.data(), SessionTicket.size());
}

void TElSSLSessionCacheEntry::Touch(int32_t Lifetime) {
  const TDateTime t = After(Lifetime);
  if (t > Expires) Expires = t;
}

std::string TElSSLSessionCacheEntry::GetValue(const std::string& Name) const {
  auto it = FValues.find(Name);
  return it == FValues.end() ? std::string() : it->second;
}

void TElSSLSessionCacheEntry::SetValue(const std::string& Name, const std::string& Value) {
  if (Name == "SRPPassword") return;
  FValues[Name] = Value;
}

TElSSLSessionCache::TElSSLSessionCache() : FNextPurge(After(60)) {}

TElSSLSessionCache::~TElSSLSessionCache() { Clear(); }

void TElSSLSessionCache::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FList.clear();
}

std::string TElSSLSessionCache::MakeKey(const std::string& Group, const std::string& Address, int32_t Port,
                                        ByteSpan SessionID) {
  return Lower(Group + "|" + Address + "|" + std::to_string(Port) + "|" + BinaryToHexLower(SessionID));
}

bool TElSSLSessionCache::Lookup(const std::string& Group, const std::string& Address, int32_t Port,
                                TElSSLClient& Client) {
  PurgeIfDue();
  const std::string prefix = MakeKey(Group, Address, Port, {});
  std::lock_guard<std::mutex> g(FLock);
  const TDateTime now = NowUTC();
  for (auto it = FList.lower_bound(prefix); it != FList.end() && it->first.rfind(prefix, 0) == 0; ++it) {
    if (it->second->Expires < now) continue;
    Client.LoadSession(*it->second);
    return true;
  }
  return false;
}

void TElSSLSessionCache::Store(const std::string& Group, const std::string& Address, int32_t Port,
                               TElSSLClient& Client, int32_t Lifetime) {
  PurgeIfDue();
  // A session with nothing to resume by is not kept.
  const ByteArray id = Client.GetSessionID();
  if (id.empty() && Client.GetCurrentVersion() != sbTLS13) return;
  const std::string key = MakeKey(Group, Address, Port, id);
  std::lock_guard<std::mutex> g(FLock);
  auto& slot = FList[key];
  if (!slot) slot = std::make_unique<TElSSLSessionCacheEntry>(Lifetime);
  else slot->Touch(Lifetime);
  Client.SaveSession(*slot);
}

void TElSSLSessionCache::Purge() {
  std::lock_guard<std::mutex> g(FLock);
  const TDateTime now = NowUTC();
  std::erase_if(FList, [&](const auto& e) { return e.second->Expires < now; });
  FNextPurge = After(FPurgeInterval);
}

void TElSSLSessionCache::PurgeIfDue() {
  if (NowUTC() >= FNextPurge) Purge();
}

void TElSSLSessionCache::SetPurgeInterval(int32_t Seconds) {
  if (Seconds <= 0 || Seconds == FPurgeInterval) return;
  FPurgeInterval = Seconds;
  FNextPurge = After(Seconds);
}

int32_t TElSSLSessionCache::GetCount() {
  std::lock_guard<std::mutex> g(FLock);
  return int32_t(FList.size());
}

const TElSSLSessionCacheEntry* TElSSLSessionCache::FindEntry(const std::string& Key) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FList.find(Lower(Key));
  return it == FList.end() ? nullptr : it->second.get();
}

TElSSLSessionCache& GetGlobalSessionCache() {
  static TElSSLSessionCache cache;
  return cache;
}

}  // namespace ovik
