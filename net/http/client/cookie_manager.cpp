#include "net/http/client/cookie_manager.h"

#include <algorithm>
#include <atomic>

#include "net/http/http_common.h"
#include "net/socket/addresses.h"
#include "rtl/exceptions.h"
#include "rtl/globals.h"
#include "rtl/text.h"
#include "rtl/url.h"

namespace ovik {

namespace {

constexpr char kSaveHeader[] = "# ovik cookies 1";

int64_t SystemClock() { return DateTimeToUnix(NowUTC()); }

std::string_view TrimWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasControlChars(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

bool IsIPAddress(const std::string& host) {
  TSockAddr address;
  return StringToAddress(host, address);
}

// An IP host matches only itself.
bool DomainMatch(const std::string& host, bool hostIsIP, const std::string& domain) {
  if (host == domain) return true;
  if (hostIsIP || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatch(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.size() < cookiePath.size() || requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
    return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string DefaultPath(const std::string& uriPath) {
  if (uriPath.empty() || uriPath[0] != '/') return "/";
  size_t slash = uriPath.rfind('/');
  if (slash == 0) return "/";
  return uriPath.substr(0, slash);
}

struct RequestTarget {
  std::string Host, Path;
  bool Secure = false;
};

bool ParseTarget(const std::string& url, RequestTarget& t) {
  try {
    TElURLParts p = ParseURL(url);
    t.Host = LowerCase(p.Host);
    t.Path = p.Path.empty() ? "/" : p.Path;
    t.Secure = LowerCase(p.Protocol) == "https";
  } catch (const std::exception&) {
    return false;
  }
  return !t.Host.empty();
}

// Expires dates come in the HTTP forms and in the old "Wdy, DD-Mon-YYYY" one.
bool ParseExpires(std::string_view text, int64_t& seconds) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '-', ' ');
  try {
    seconds = DateTimeToUnix(TElHTTPUtils::HTTPTimeToDateTime(s));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Digits with an optional "-" (no "+", no blanks).
bool ParseDecimal(std::string_view s, int64_t& v) { return !s.empty() && s[0] != '+' && TryStrToInt64(s, v); }

}  // namespace

void TElCookieManager::PurgeExpiredLocked(int64_t now) {
  FCookies.erase(std::remove_if(FCookies.begin(), FCookies.end(),
                                [now](const TElHTTPCookie& c) { return c.Expires != 0 && c.Expires <= now; }),
                 FCookies.end());
}

void TElCookieManager::EvictLocked(const std::string& domain) {
  auto leastUsed = [this](auto pred) {
    auto victim = FCookies.end();
    for (auto it = FCookies.begin(); it != FCookies.end(); ++it)
      if (pred(*it) && (victim == FCookies.end() || it->LastUse < victim->LastUse)) victim = it;
    if (victim != FCookies.end()) FCookies.erase(victim);
  };
  while (size_t(std::count_if(FCookies.begin(), FCookies.end(),
                              [&](const TElHTTPCookie& c) { return c.Domain == domain; })) > kMaxPerDomain)
    leastUsed([&](const TElHTTPCookie& c) { return c.Domain == domain; });
  while (FCookies.size() > kMaxCookies) leastUsed([](const TElHTTPCookie&) { return true; });
}

void TElCookieManager::StoreCookie(const std::string& URL, const std::string& SetCookie, int32_t Version) {
  RequestTarget target;
  if (!ParseTarget(URL, target)) return;
  if (SetCookie.size() > kMaxCookieSize || HasControlChars(SetCookie)) return;
  std::string_view text = SetCookie;
  size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  std::string_view attrs = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  TElHTTPCookie c;
  c.Name = std::string(TrimWS(pair.substr(0, eq)));
  c.Value = std::string(TrimWS(pair.substr(eq + 1)));
  if (c.Name.empty()) return;
  c.Version = Version == 3 ? 3 : 4;

  const int64_t now = FClock ? FClock() : SystemClock();
  bool haveMaxAge = false, haveExpires = false;
  int64_t maxAge = 0, expires = 0;
  std::string domainAttr, pathAttr;
  while (!attrs.empty()) {
    size_t next = attrs.find(';');
    std::string_view av = attrs.substr(0, next);
    attrs = next == std::string_view::npos ? std::string_view() : attrs.substr(next + 1);
    size_t aeq = av.find('=');
    std::string name = LowerCase(std::string(TrimWS(av.substr(0, aeq))));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : TrimWS(av.substr(aeq + 1));
    if (name == "expires") {
      int64_t t;
      if (ParseExpires(value, t)) {
        haveExpires = true;
        expires = t;
      }
    } else if (name == "max-age") {
      int64_t v;
      if (ParseDecimal(value, v)) {
        haveMaxAge = true;
        maxAge = v;
      }
    } else if (name == "domain") {
      std::string_view d = value;
      if (!d.empty() && d[0] == '.') d.remove_prefix(1);
      if (!d.empty()) domainAttr = LowerCase(std::string(d));
    } else if (name == "path") {
      pathAttr = std::string(value);
    } else if (name == "secure") {
      c.Secure = true;
    } else if (name == "httponly") {
      c.HttpOnly = true;
    }
  }
  // A page reached without TLS may not set a cookie that only TLS may read.
  if (c.Secure && !target.Secure) return;

  if (haveMaxAge) {
    c.Expires = maxAge <= 0 ? 1 : (maxAge > int64_t(1) << 40 ? int64_t(1) << 41 : now + maxAge);
  } else if (haveExpires) {
    c.Expires = expires <= 0 ? 1 : expires;
  }
  if (!domainAttr.empty()) {
    if (!DomainMatch(target.Host, IsIPAddress(target.Host), domainAttr)) return;
    // Without a list of public suffixes, a one-label domain other than the
    // host itself ("com") would reach every site below it.
    if (domainAttr != target.Host && domainAttr.find('.') == std::string::npos) return;
    c.HostOnly = domainAttr == target.Host;
    c.Domain = domainAttr;
  } else {
    c.HostOnly = true;
    c.Domain = target.Host;
  }
  c.Path = !pathAttr.empty() && pathAttr[0] == '/' ? pathAttr : DefaultPath(target.Path);

  std::lock_guard<std::mutex> g(FLock);
  c.Created = now;
  c.LastUse = ++FUseCounter;
  auto same = std::find_if(FCookies.begin(), FCookies.end(), [&](const TElHTTPCookie& o) {
    return o.Name == c.Name && o.Domain == c.Domain && o.Path == c.Path;
  });
  if (same != FCookies.end()) {
    c.Created = same->Created;
    FCookies.erase(same);
  }
  if (c.Expires != 0 && c.Expires <= now) return;  // a deletion
  FCookies.push_back(std::move(c));
  EvictLocked(FCookies.back().Domain);
}

void TElCookieManager::StoreCookies(const std::string& URL, const TStringList& Cookies, TDateTime ResponseDate,
                                    int32_t Version) {
  (void)ResponseDate;
  for (int32_t i = 0; i < Cookies.GetCount(); ++i) StoreCookie(URL, Cookies[i], Version);
}

std::string TElCookieManager::GetCookies(const std::string& URL, bool SecureConnection, int32_t& Format) {
  Format = 4;
  RequestTarget target;
  if (!ParseTarget(URL, target)) return {};
  const bool secure = SecureConnection || target.Secure;
  const int64_t now = FClock ? FClock() : SystemClock();
  std::lock_guard<std::mutex> g(FLock);
  PurgeExpiredLocked(now);
  const bool hostIsIP = IsIPAddress(target.Host);
  std::vector<TElHTTPCookie*> hits;
  for (auto& c : FCookies) {
    bool hostOk = c.HostOnly ? target.Host == c.Domain : DomainMatch(target.Host, hostIsIP, c.Domain);
    if (!hostOk || !PathMatch(target.Path, c.Path) || (c.Secure && !secure)) continue;
    hits.push_back(&c);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const TElHTTPCookie* a, const TElHTTPCookie* b) {
    if (a->Path.size() != b->Path.size()) return a->Path.size() > b->Path.size();
    return a->Created < b->Created;
  });
  std::string r;
  for (auto* c : hits) {
    if (!r.empty()) r += "; ";
    r += c->Name + "=" + c->Value;
    c->LastUse = ++FUseCounter;
    if (c->Version == 3) Format = 3;
  }
  return r;
}

ByteArray TElCookieManager::SaveToBytes() {
  const int64_t now = FClock ? FClock() : SystemClock();
  std::lock_guard<std::mutex> g(FLock);
  PurgeExpiredLocked(now);
  std::string s = kSaveHeader;
  s += '\n';
  for (const auto& c : FCookies) {
    s += c.Domain + '\t' + (c.HostOnly ? "1" : "0") + '\t' + c.Path + '\t' + (c.Secure ? "1" : "0") + '\t' +
         (c.HttpOnly ? "1" : "0") + '\t' + IntToStr(c.Expires) + '\t' + IntToStr(c.Created) + '\t' +
         IntToStr(c.Version) + '\t' + c.Name + '\t' + c.Value + '\n';
  }
  return ByteArray(s.begin(), s.end());
}

void TElCookieManager::LoadFromBytes(ByteSpan Data) {
  std::string text(Data.begin(), Data.end());
  auto bad = [] { throw EConvertError("Malformed cookie list"); };
  std::vector<TElHTTPCookie> loaded;
  if (!text.empty()) {
    if (text.back() != '\n') bad();
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      if (first) {
        if (line != kSaveHeader) bad();
        first = false;
        continue;
      }
      std::vector<std::string> f;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (f.size() != 10) bad();
      TElHTTPCookie c;
      int64_t expires, created, version;
      auto flag = [&](const std::string& v) {
        if (v != "0" && v != "1") bad();
        return v == "1";
      };
      c.Domain = f[0];
      c.HostOnly = flag(f[1]);
      c.Path = f[2];
      c.Secure = flag(f[3]);
      c.HttpOnly = flag(f[4]);
      if (!ParseDecimal(f[5], expires) || expires < 0 || !ParseDecimal(f[6], created) ||
          !ParseDecimal(f[7], version) || (version != 3 && version != 4))
        bad();
      c.Expires = expires;
      c.Created = created;
      c.Version = int32_t(version);
      c.Name = f[8];
      c.Value = f[9];
      if (c.Domain.empty() || LowerCase(c.Domain) != c.Domain || c.Path.empty() || c.Path[0] != '/' ||
          c.Name.empty() || c.Name.find('=') != std::string::npos ||
          c.Name.size() + c.Value.size() > kMaxCookieSize)
        bad();
      for (const std::string& v : f)
        if (HasControlChars(v) || v.find(';') != std::string::npos) bad();
      loaded.push_back(std::move(c));
      if (loaded.size() > kMaxCookies) bad();
    }
    if (first) bad();
  }
  std::lock_guard<std::mutex> g(FLock);
  FCookies = std::move(loaded);
  for (auto& c : FCookies) c.LastUse = ++FUseCounter;
}

void TElCookieManager::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FCookies.clear();
}

int32_t TElCookieManager::GetCount() {
  std::lock_guard<std::mutex> g(FLock);
  return int32_t(FCookies.size());
}

std::vector<TElHTTPCookie> TElCookieManager::GetCookieList() {
  std::lock_guard<std::mutex> g(FLock);
  return FCookies;
}

namespace {
std::atomic<std::shared_ptr<TElCookieManager>*> gGlobalJar{nullptr};
}  // namespace

std::shared_ptr<TElCookieManager> GetGlobalCookieManager() {
  return GetGlobalObject(gGlobalJar, 330,
                         [] { return new std::shared_ptr<TElCookieManager>(std::make_shared<TElCookieManager>()); });
}

}  // namespace ovik
