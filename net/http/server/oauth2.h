#pragma once
// Client applications of the server's OAuth2 endpoints, and the helpers the
// engine's session and OAuth2 steps share.
#include <map>
#include <mutex>
#include <string>

#include "rtl/object.h"
#include "rtl/string_list.h"

namespace ovik {

class TElHTTPOAuth2Application {
public:
  std::string ClientID;
  std::string ClientSecret;
  std::string Name;
  // The one redirect URI a grant may return to.
  std::string RedirectURI;
  // name=description lines.
  TStringList& GetScopes() noexcept { return FScopes; }
  const TStringList& GetScopes() const noexcept { return FScopes; }

private:
  TStringList FScopes;
};

// Every operation of this base raises "Not implemented".
class TElHTTPOAuth2CustomApplicationStorage : public TObject {
public:
  virtual const TElHTTPOAuth2Application* FindApplication(const std::string& ClientID);
};

class TElHTTPOAuth2MemoryApplicationStorage : public TElHTTPOAuth2CustomApplicationStorage {
public:
  TElHTTPOAuth2Application& Add(const std::string& ClientID);
  const TElHTTPOAuth2Application* FindApplication(const std::string& ClientID) override;

private:
  std::mutex FLock;
  std::map<std::string, TElHTTPOAuth2Application> FApps;
};

std::string ReplaceAllText(std::string Text, const std::string& From, const std::string& To);
std::string HTMLEscape(const std::string& Text);
// Percent escapes and "+" of a form or query value.
std::string FormDecode(const std::string& Text);
std::string URLEncodeComponent(const std::string& Text);
// The decoded value of the first item named Name; empty when none.
std::string FormValue(const TStringList& Form, const std::string& Name);
bool FormHas(const TStringList& Form, const std::string& Name);
// Equal texts, compared without an early exit.
bool SecretsEqual(const std::string& A, const std::string& B);

}  // namespace ovik
