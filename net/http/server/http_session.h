#pragma once
// A cookie session of the server's login form and OAuth2 endpoints.
#include <cstdint>
#include <memory>
#include <string>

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
  std::string CSRFToken;
  int32_t LoginAttempts = 0;
};

// Letters and digits from the random generator.
std::string RandomAlphaNumeric(size_t Count);

}  // namespace ovik
