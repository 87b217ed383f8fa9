#pragma once
// A cookie session of the server's login form and OAuth2 endpoints.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/object.h"

namespace ovik {

class TElHTTPSession : public TObject {
public:
  ~TElHTTPSession() override;
  // A new random SessionID and Expires := now + Lifetime milliseconds.
  void Start(int64_t Lifetime);
  bool IsExpired() const;
  bool IsTokenExpired() const;
  void ResetOAuth2State();

  std::string SessionID;
  std::string Username;
  TDateTime Expires = 0;
  bool LoggedIn = false;
  bool TokenAuthenticated = false;
  std::string ReturnURL;
  std::string AuthCode;
  std::string AccessToken, RefreshToken;
  TDateTime TokenExpires = 0;
  std::string State;
  uint8_t ResponseType = 0;
  TObject* Data = nullptr;
  bool OwnsData = true;
  std::string ConfirmationID;
  // The client an authorisation or its tokens were issued to.
  std::string ClientID;
  std::string CSRFToken;
  int32_t LoginAttempts = 0;
};

// The store of sessions the engine calls; every operation of this base
// raises "Not implemented". Implementations guard themselves: connections
// call them from their own threads.
class TElHTTPCustomSessionManager : public TObject {
public:
  ~TElHTTPCustomSessionManager() override = default;
  // Takes ownership of the session.
  virtual void AddSession(TElHTTPSession* Session);
  // Gives the session back to the caller; true when it was stored.
  virtual bool RemoveSession(TElHTTPSession* Session);
  virtual TElHTTPSession* FindSession(const std::string& SessionID);
  virtual TElHTTPSession* FindSessionByCode(const std::string& Code);
  virtual TElHTTPSession* FindSessionByAccessToken(const std::string& Token);
  virtual TElHTTPSession* FindSessionByRefreshToken(const std::string& Token);

  // Failed login posts per account and peer address, shared by all
  // sessions so that a fresh session does not reset the count. A window
  // of LoginAttemptWindow ms without failures forgets them.
  int32_t GetFailedLogins(const std::string& Account, const std::string& Peer);
  void NoteLogin(const std::string& Account, const std::string& Peer, bool Succeeded);
  int64_t LoginAttemptWindow = 900000;

private:
  std::mutex FAttemptLock;
  std::map<std::string, std::pair<int32_t, uint64_t>> FAttempts;  // key -> (failures, last tick)
};

// Sessions kept in memory by this process.
class TElHTTPMemorySessionManager : public TElHTTPCustomSessionManager {
public:
  ~TElHTTPMemorySessionManager() override;
  void AddSession(TElHTTPSession* Session) override;
  bool RemoveSession(TElHTTPSession* Session) override;
  TElHTTPSession* FindSession(const std::string& SessionID) override;
  TElHTTPSession* FindSessionByCode(const std::string& Code) override;
  TElHTTPSession* FindSessionByAccessToken(const std::string& Token) override;
  TElHTTPSession* FindSessionByRefreshToken(const std::string& Token) override;
  int32_t GetCount();

private:
  template <class F>
  TElHTTPSession* FindBy(F Match);
  std::mutex FLock;
  std::vector<std::unique_ptr<TElHTTPSession>> FSessions;
};

// Letters and digits from the random generator.
std::string RandomAlphaNumeric(size_t Count);

}  // namespace ovik
