#include "net/http/server/http_session.h"

#include "crypto/random/random.h"
#include "net/http/server/https_server.h"

namespace ovik {

std::string RandomAlphaNumeric(size_t Count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(Count, '0');
  for (char& c : s) c = kAlphabet[RandomInt(62)];
  return s;
}

TElHTTPSession::~TElHTTPSession() {
  if (OwnsData) delete Data;
}

void TElHTTPSession::Start(int64_t Lifetime) {
  SessionID = RandomAlphaNumeric(32);
  Expires = NowUTC() + double(Lifetime) / 86400000.0;
}

bool TElHTTPSession::IsExpired() const { return Expires != 0 && Expires < NowUTC(); }
bool TElHTTPSession::IsTokenExpired() const { return TokenExpires != 0 && TokenExpires < NowUTC(); }

void TElHTTPSession::ResetOAuth2State() {
  AuthCode.clear();
  AccessToken.clear();
  RefreshToken.clear();
  State.clear();
  ReturnURL.clear();
  ConfirmationID.clear();
  ClientID.clear();
  CSRFToken.clear();
  TokenExpires = 0;
  TokenAuthenticated = false;
}

namespace {
[[noreturn]] void SessionNotImplemented() { throw EElHTTPSServerError(0, "Not implemented"); }
}  // namespace

void TElHTTPCustomSessionManager::AddSession(TElHTTPSession*) { SessionNotImplemented(); }
bool TElHTTPCustomSessionManager::RemoveSession(TElHTTPSession*) { SessionNotImplemented(); }
TElHTTPSession* TElHTTPCustomSessionManager::FindSession(const std::string&) { SessionNotImplemented(); }
TElHTTPSession* TElHTTPCustomSessionManager::FindSessionByCode(const std::string&) { SessionNotImplemented(); }
TElHTTPSession* TElHTTPCustomSessionManager::FindSessionByAccessToken(const std::string&) { SessionNotImplemented(); }
TElHTTPSession* TElHTTPCustomSessionManager::FindSessionByRefreshToken(const std::string&) { SessionNotImplemented(); }

int32_t TElHTTPCustomSessionManager::GetFailedLogins(const std::string& Account, const std::string& Peer) {
  std::lock_guard<std::mutex> g(FAttemptLock);
  auto it = FAttempts.find(Account + '\n' + Peer);
  if (it == FAttempts.end()) return 0;
  if (GetTickCount64() - it->second.second > uint64_t(LoginAttemptWindow)) {
    FAttempts.erase(it);
    return 0;
  }
  return it->second.first;
}

void TElHTTPCustomSessionManager::NoteLogin(const std::string& Account, const std::string& Peer, bool Succeeded) {
  std::lock_guard<std::mutex> g(FAttemptLock);
  const std::string key = Account + '\n' + Peer;
  if (Succeeded) {
    FAttempts.erase(key);
    return;
  }
  auto& e = FAttempts[key];
  ++e.first;
  e.second = GetTickCount64();
}

TElHTTPMemorySessionManager::~TElHTTPMemorySessionManager() = default;

void TElHTTPMemorySessionManager::AddSession(TElHTTPSession* Session) {
  std::lock_guard<std::mutex> g(FLock);
  FSessions.emplace_back(Session);
}

bool TElHTTPMemorySessionManager::RemoveSession(TElHTTPSession* Session) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto it = FSessions.begin(); it != FSessions.end(); ++it)
    if (it->get() == Session) {
      it->release();
      FSessions.erase(it);
      return true;
    }
  return false;
}

template <class F>
TElHTTPSession* TElHTTPMemorySessionManager::FindBy(F Match) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& s : FSessions)
    if (Match(*s)) return s.get();
  return nullptr;
}

TElHTTPSession* TElHTTPMemorySessionManager::FindSession(const std::string& SessionID) {
  if (SessionID.empty()) return nullptr;
  return FindBy([&](const TElHTTPSession& s) { return s.SessionID == SessionID; });
}

TElHTTPSession* TElHTTPMemorySessionManager::FindSessionByCode(const std::string& Code) {
  if (Code.empty()) return nullptr;
  return FindBy([&](const TElHTTPSession& s) { return s.AuthCode == Code; });
}

TElHTTPSession* TElHTTPMemorySessionManager::FindSessionByAccessToken(const std::string& Token) {
  if (Token.empty()) return nullptr;
  return FindBy([&](const TElHTTPSession& s) { return s.AccessToken == Token; });
}

TElHTTPSession* TElHTTPMemorySessionManager::FindSessionByRefreshToken(const std::string& Token) {
  if (Token.empty()) return nullptr;
  return FindBy([&](const TElHTTPSession& s) { return s.RefreshToken == Token; });
}

int32_t TElHTTPMemorySessionManager::GetCount() {
  std::lock_guard<std::mutex> g(FLock);
  return int32_t(FSessions.size());
}

}  // namespace ovik
