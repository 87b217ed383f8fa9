#include "net/http/server/http_session.h"

#include "crypto/random/random.h"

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
  CSRFToken.clear();
  TokenExpires = 0;
  TokenAuthenticated = false;
}

}  // namespace ovik
