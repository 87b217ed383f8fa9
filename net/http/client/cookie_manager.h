#pragma once
// A cookie jar for the HTTP client (RFC 6265 storage model): it files the
// Set-Cookie (and Set-Cookie2) values of responses and gives back the cookie
// text a request to a URL carries. One jar may serve several clients, so every
// operation takes its lock. The jar is bounded: a cookie longer than 4096
// bytes is dropped, at most 50 cookies per domain and 3000 in all are kept
// (the least recently used go first).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

struct TElHTTPCookie {
  std::string Name, Value;
  std::string Domain;     // lower case, no leading dot
  std::string Path;       // starts with "/"
  int64_t Expires = 0;    // Unix seconds; 0 for a session cookie
  int64_t Created = 0;    // Unix seconds, for ordering
  uint64_t LastUse = 0;   // jar-wide counter, for eviction
  bool HostOnly = true;
  bool Secure = false;
  bool HttpOnly = false;
  int32_t Version = 4;    // 3 for Set-Cookie2, 4 for Set-Cookie
};

class TElCookieManager {
public:
  static constexpr size_t kMaxCookieSize = 4096;
  static constexpr size_t kMaxPerDomain = 50;
  static constexpr size_t kMaxCookies = 3000;

  TElCookieManager() = default;
  TElCookieManager(const TElCookieManager&) = delete;
  TElCookieManager& operator=(const TElCookieManager&) = delete;

  // "name=value; name2=value2" for a request to URL (longer paths first,
  // then older cookies); Secure cookies only over a secure connection.
  // Format is 3 when one of them came from Set-Cookie2, else 4.
  std::string GetCookies(const std::string& URL, bool SecureConnection, int32_t& Format);
  // Files the cookie values of a response from URL. Version 3 marks
  // Set-Cookie2 values. ResponseDate (UTC, 0 when unknown) is not used for
  // expiry: Expires dates are compared with this machine's clock.
  void StoreCookies(const std::string& URL, const TStringList& Cookies, TDateTime ResponseDate, int32_t Version);
  void StoreCookie(const std::string& URL, const std::string& SetCookie, int32_t Version = 4);

  // The persistent form: one line per live cookie. Loading replaces the
  // contents; a malformed text raises EConvertError and changes nothing.
  ByteArray SaveToBytes();
  void LoadFromBytes(ByteSpan Data);

  void Clear();
  int32_t GetCount();
  std::vector<TElHTTPCookie> GetCookieList();

  // Seconds since 1970 used as "now"; tests may replace it.
  void SetClock(int64_t (*Clock)()) noexcept { FClock = Clock; }

private:
  void PurgeExpiredLocked(int64_t now);
  void EvictLocked(const std::string& domain);

  std::mutex FLock;
  std::vector<TElHTTPCookie> FCookies;
  uint64_t FUseCounter = 0;
  int64_t (*FClock)() = nullptr;
};

// The process-wide jar, shared by the clients of components that ask for
// global cookie caching. It lives to process end.
std::shared_ptr<TElCookieManager> GetGlobalCookieManager();

}  // namespace ovik
