#pragma once
// TElSessionPool: the server's cache of resumable TLS 1.0-1.2 sessions and
// TLS 1.3 tickets, shared by every connection of one server.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/tls/tls_state.h"
#include "rtl/bytes.h"
#include "rtl/free_notification.h"
#include "rtl/object.h"
#include "rtl/threads.h"

namespace ovik {

class TElSSLServer;

// One stored session. A copy handed out by FindSession never owns SessionInfo.
struct TElSessionPoolEntry {
  ByteArray SessionID;
  SecureBytes MasterSecret;
  int32_t Kind = 1;
  uint32_t Created = 0;
  bool ClientAuthenticated = false;
  // Made with the extended master secret: resumed only by a hello that offers it.
  bool ExtendedMasterSecret = false;
  // The host name the client asked for (folded to lower case; empty for
  // none): resumed only under the same name.
  std::string ServerName;
  TObject* SessionInfo = nullptr;
  bool FreeOnRelease = false;
};

class TElSessionPool : public TComponent, public TElFreeNotifier {
public:
  explicit TElSessionPool(TComponent* Owner = nullptr);
  ~TElSessionPool() override;
  TElSessionPool(const TElSessionPool&) = delete;
  TElSessionPool& operator=(const TElSessionPool&) = delete;

  void AddSession(TElSSLServer* Server, int32_t Kind, ByteSpan MasterSecret, ByteSpan SessionID,
                  bool ClientAuthenticated, TObject* SessionInfo, bool FreeOnRelease,
                  bool ExtendedMasterSecret = false, const std::string& ServerName = std::string());
  std::unique_ptr<TElSessionPoolEntry> FindSession(ByteSpan SessionID);
  void AddTicket(TElSSLServer* Server, uint32_t Lifetime, uint32_t AgeAdd, ByteSpan Nonce, ByteSpan Identity,
                 ByteSpan Key, int32_t HashAlgorithm, uint8_t CipherSuite, const std::string& ServerName,
                 bool EarlyDataAllowed, TObject* SessionInfo, bool FreeOnRelease);
  // Empty when the identity is unknown or its ticket has expired.
  SecureBytes FindTicket(ByteSpan Identity, uint32_t ObfuscatedAge, int32_t& HashAlgorithm, bool& EarlyDataAllowed,
                         TObject*& SessionInfo, uint8_t* CipherSuite = nullptr);
  // Takes the early-data permission of a live ticket: true once per ticket,
  // so a replayed hello never has its 0-RTT data taken twice.
  bool ClaimEarlyData(ByteSpan Identity);
  void Purge();

  const SecureBytes& GetTicketKey() const noexcept { return FTicketKey; }
  const SecureBytes& GetTicketMACKey() const noexcept { return FTicketMACKey; }

  int32_t GetLifetime() const noexcept { return FLifetime; }
  void SetLifetime(int32_t Value) noexcept { FLifetime = Value; }
  int32_t GetMaxSessions() const noexcept { return FMaxSessions; }
  void SetMaxSessions(int32_t Value) noexcept { FMaxSessions = Value; }
  int32_t GetPurgeInterval() const noexcept { return FPurgeInterval; }
  void SetPurgeInterval(int32_t Value) noexcept { FPurgeInterval = Value; }
  int32_t GetSessionCount();
  int32_t GetTicketCount();

  // The millisecond tick source; the system tick count unless replaced.
  std::function<uint32_t()> TickSource;

  std::function<void(TElSessionPool* Sender, TElSSLServer* Server, ByteSpan SessionID, TObject*& SessionInfo,
                     bool& FreeOnRelease)>
      OnSessionCreated;
  std::function<void(TElSessionPool* Sender, ByteSpan SessionID, TObject* SessionInfo)> OnSessionReleased;

private:
  struct TicketExtra {
    bool EarlyDataAllowed = false;
    TObject* SessionInfo = nullptr;
    bool FreeOnRelease = false;
  };
  uint32_t Now() const;
  std::unique_ptr<TElSessionPoolEntry> FindSessionAt(ByteSpan SessionID, uint32_t Tick);
  void ReleaseSession(size_t Index);
  void ReleaseTicket(int32_t Index);
  void Release(ByteSpan ID, TObject* SessionInfo, bool FreeOnRelease);

  int32_t FLifetime = 600000;
  int32_t FMaxSessions = 100;
  int32_t FPurgeInterval = 1000;
  uint32_t FLastPurge = 0;
  std::vector<std::unique_ptr<TElSessionPoolEntry>> FSessions;
  TElSSLSessionTicketManager FTickets;
  std::vector<TicketExtra> FTicketExtras;  // parallel to FTickets
  TElSharedResource FLock;
  SecureBytes FTicketKey;
  SecureBytes FTicketMACKey;
};

}  // namespace ovik
