#pragma once
// How a host name becomes an address: loopback names, numeric forms, a static
// table, the hosts file, the own DNS client, then the platform resolver.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/addresses.h"
#include "rtl/string_list.h"
#include "rtl/threads.h"

namespace ovik {

class TElSocket;

enum TSBDNSSecurityStatus : uint8_t { dnsInsecure, dnsIndeterminate, dnsBogus, dnsSecure };
enum TSBDNSOverTLSPolicy : uint8_t { dotDontUse, dotPrefer, dotEnforce };

// The static host table: name=value lines in case-insensitive name order;
// the value is an IPv4 address, an IPv6 address, or both as "v4|v6".
class TElStaticDNSManager {
public:
  explicit TElStaticDNSManager(bool withLocking = true);
  void AddRule(const std::string& name, const std::string& addresses);  // takes no lock
  std::string GetRule(const std::string& name);
  std::string GetIPv4(const std::string& name);
  std::string GetIPv6(const std::string& name);
  std::string Lookup(const std::string& name, bool ipv6);
  void Assign(TElStaticDNSManager* source);
  std::string ExportRules();
  void ImportRules(const std::string& text);
  int32_t GetCount();

private:
  static std::string BuildValue(const std::string& v4, const std::string& v6, const std::string& all);
  std::string FindLocked(const std::string& name);
  void InsertRule(const std::string& name, const std::string& value);
  std::vector<std::pair<std::string, std::string>> FRules;
  std::unique_ptr<TElSharedResource> FLock;
};

TElStaticDNSManager& GetGlobalStaticDNSManager();

// The shared reader of the hosts file, reloaded when its size or time changes.
class TElDNSHostsFileManager {
public:
  explicit TElDNSHostsFileManager(std::string path = "/etc/hosts") : FPath(std::move(path)) {}
  void Lookup(const std::string& host, TStringList* list);

private:
  void ReloadIfChanged();
  std::vector<std::pair<std::string, std::string>> FEntries;  // lower-case name, address
  TElSharedResource FLock;
  std::string FPath;
  int64_t FModTime = 0;
  int64_t FSize = -1;
};

TElDNSHostsFileManager& GetGlobalHostsFileManager();

// Process-wide: whether new resolver settings start with the own resolver
// enabled (true at start).
bool GetUseOwnDNSResolver() noexcept;
void SetUseOwnDNSResolver(bool Value) noexcept;

class TElDNSSettings {
public:
  TElDNSSettings();
  void Assign(const TElDNSSettings& source);

  bool ResolveHostName(const std::string& host, bool ipv6, TSockAddr& address);

  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool v) noexcept { FEnabled = v; }
  TStringList& GetServers() noexcept { return FServers; }
  void SetServers(const TStringList& l) { FServers.Assign(l); }
  uint16_t GetPort() const noexcept { return FPort; }
  void SetPort(uint16_t v) noexcept { FPort = v; }
  int32_t GetQueryTimeout() const noexcept { return FQueryTimeout; }
  void SetQueryTimeout(int32_t v) noexcept { FQueryTimeout = v; }
  int32_t GetTotalTimeout() const noexcept { return FTotalTimeout; }
  void SetTotalTimeout(int32_t v) noexcept { FTotalTimeout = v; }
  bool GetUseSocketTimeout() const noexcept { return FUseSocketTimeout; }
  void SetUseSocketTimeout(bool v) noexcept { FUseSocketTimeout = v; }
  bool GetUseIPv6() const noexcept { return FUseIPv6; }
  void SetUseIPv6(bool v) noexcept { FUseIPv6 = v; }
  bool GetUseSecurity() const noexcept { return FUseSecurity; }
  void SetUseSecurity(bool v) noexcept { FUseSecurity = v; }
  uint8_t GetAllowStatuses() const noexcept { return FAllowStatuses; }
  void SetAllowStatuses(uint8_t v) noexcept { FAllowStatuses = v; }
  TSBDNSOverTLSPolicy GetDNSOverTLSPolicy() const noexcept { return FDNSOverTLSPolicy; }
  void SetDNSOverTLSPolicy(TSBDNSOverTLSPolicy v) noexcept { FDNSOverTLSPolicy = v; }
  TElStaticDNSManager* GetStaticDNSManager() const noexcept { return FStaticDNS; }
  void SetStaticDNSManager(TElStaticDNSManager* m) noexcept { FStaticDNS = m; }
  TElDNSHostsFileManager* GetHostsFileManager() const noexcept { return FHostsFile; }
  // nullptr uses the process's shared reader.
  void SetHostsFileManager(TElDNSHostsFileManager* m) noexcept { FHostsFile = m; }
  int32_t GetSocketTimeout() const noexcept { return FSocketTimeout; }
  void SetSocketTimeout(int32_t v) noexcept { FSocketTimeout = v; }
  int32_t GetLastResolveCode() const noexcept { return FLastCode; }

  // Raised through the owning socket's events.
  std::function<void(const std::string& server, int32_t code, const std::string& message)> OnDNSError;
  std::function<void(const std::string& host, const TStringList& response, int32_t code,
                     TSBDNSSecurityStatus status)>
      OnDNSResolve;

private:
  bool QueryOwn(const std::string& host, bool ipv6, TSockAddr& address);

  bool FEnabled = true;
  TStringList FServers;
  uint16_t FPort = 53;
  int32_t FQueryTimeout = 15000;
  int32_t FTotalTimeout = 30000;
  bool FUseSocketTimeout = true;
  bool FUseIPv6 = false;
  bool FUseSecurity = false;
  uint8_t FAllowStatuses = (1u << dnsInsecure) | (1u << dnsIndeterminate) | (1u << dnsSecure);
  TSBDNSOverTLSPolicy FDNSOverTLSPolicy = dotDontUse;
  TElStaticDNSManager* FStaticDNS = nullptr;
  TElDNSHostsFileManager* FHostsFile = nullptr;
  int32_t FSocketTimeout = 0;
  int32_t FLastCode = 42754;
};

// One DNS question over UDP, again over TCP when the reply is truncated: A (1)
// or AAAA (28). The servers are asked in turn, each again with the same query
// while no reply came, at waits that grow within its query time-out; all
// asked so far are listened to. Only a reply from the queried server and port
// that echoes the question counts, and only addresses owned by the name or
// its CNAME chain. Returns 0 and the answer addresses as numeric text, or a
// resolution code (the time-out one once a bound is reached with no reply).
// A wait on the sockets that fails (not one a signal cut short) ends the
// lookup with EElDNSClientError naming why.
int32_t DNSQuery(const std::vector<std::string>& servers, uint16_t port, const std::string& host,
                 uint16_t qtype, int32_t queryTimeout, int32_t totalTimeout, TStringList& answers,
                 const std::function<void(const std::string&, int32_t, const std::string&)>& onError);

// The name servers of /etc/resolv.conf; false when it cannot be read.
bool SystemDNSServers(bool ipv6, std::vector<std::string>& servers);

}  // namespace ovik
