#pragma once
// The process-wide cache of established client sessions: one entry per
// session, keyed by group, destination and session id, each with an
// absolute expiry. An entry holds what a client needs to resume, never a
// password: SRP credentials stay with the client that owns them.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/tls/client/tls_client.h"
#include "rtl/datetime.h"

namespace ovik {

class TElSSLSessionCacheEntry {
public:
  explicit TElSSLSessionCacheEntry(int32_t Lifetime);
  ~TElSSLSessionCacheEntry();
  TElSSLSessionCacheEntry(const TElSSLSessionCacheEntry&) = delete;
  TElSSLSessionCacheEntry& operator=(const TElSSLSessionCacheEntry&) = delete;

  // Moves the expiry forward only.
  void Touch(int32_t Lifetime);
  std::string GetValue(const std::string& Name) const;
  // "SRPPassword" is refused: secrets of the user never enter the cache.
  void SetValue(const std::string& Name, const std::string& Value);
  const std::map<std::string, std::string>& GetValues() const noexcept { return FValues; }

  TDateTime Expires = 0;
  TElSSLClass::TSuiteSet CipherSuites;
  SecureBytes MasterSecret;
  int32_t MaxRecordPayload = 0;
  ByteArray SessionID;
  ByteArray SessionTicket;
  TSSLSuiteParams SuiteParams;
  uint8_t RecordVersion[2] = {0, 0};
  bool UseSessionTicket = false;
  std::unique_ptr<TElSSLSessionTicketManager> SessionTickets;
  TSBVersion Version = sbTLS12;
  TSBVersions Versions = 0;

private:
  std::map<std::string, std::string> FValues;
};

class TElSSLSessionCache {
public:
  TElSSLSessionCache();
  ~TElSSLSessionCache();

  void Clear();
  // Loads a live session of the destination into Client; false when none.
  bool Lookup(const std::string& Group, const std::string& Address, int32_t Port, TElSSLClient& Client);
  // Saves Client's current session for Lifetime seconds.
  void Store(const std::string& Group, const std::string& Address, int32_t Port, TElSSLClient& Client,
             int32_t Lifetime);
  void Purge();
  int32_t GetPurgeInterval() const noexcept { return FPurgeInterval; }
  void SetPurgeInterval(int32_t Seconds);
  int32_t GetCount();
  // The entry stored under the key, for inspection; nullptr when none.
  const TElSSLSessionCacheEntry* FindEntry(const std::string& Key);

  static std::string MakeKey(const std::string& Group, const std::string& Address, int32_t Port,
                             ByteSpan SessionID);

private:
  void PurgeIfDue();

  std::map<std::string, std::unique_ptr<TElSSLSessionCacheEntry>> FList;
  std::mutex FLock;
  TDateTime FNextPurge = 0;
  int32_t FPurgeInterval = 60;
};

TElSSLSessionCache& GetGlobalSessionCache();

}  // namespace ovik
