#pragma once
// Copies a component's network settings onto a core client just before it
// connects: socket and resolver, proxy, then TLS (profile first, then the
// switches, the suite and curve lists and the extension directives).
#include <cstdint>
#include <string>

namespace ovik {

class CTLSSettings;
class CSocketSettings;
class CProxySettings;
class TElBaseSocketClient;
class TElSimpleSSLClient;
class TElSSLClient;
class TElSocket;
class TElHTTPSClient;

class CTLSUtils {
public:
  CTLSUtils() = delete;

  // Any of the three may be null; a null one is skipped.
  static void ApplySettings(TElSimpleSSLClient& client, CSocketSettings* socket, CProxySettings* proxy,
                            CTLSSettings* tls);
  // A bare engine: no session settings.
  static void ApplySettings(TElSSLClient& engine, CTLSSettings* tls);
  static void ApplySocketSettings(TElBaseSocketClient& client, CSocketSettings* socket, CProxySettings* proxy);
  static void ApplySocketSettings(TElSocket& socket, CSocketSettings* settings);
  static void ApplyTLSExtensions(TElSSLClient& engine, const std::string& extensions);
  static void ApplyCiphersuiteList(TElSSLClient& engine, const std::string& list);
  static void ApplyECCurveList(TElSSLClient& engine, const std::string& list);

  // The suite index of a name (case ignored); 0 when none matches.
  static int32_t GetCiphersuiteByName(const std::string& name);
  // Empty outside 0..241.
  static std::string GetCiphersuiteByID(int32_t id);
  // The group number (1..30) of a curve name (case ignored); 0 when none matches.
  static int32_t GetECCurveByName(const std::string& name);
  static constexpr int32_t ECCurveCount = 30;
};

class CHTTPUtils {
public:
  CHTTPUtils() = delete;
  // CTLSUtils::ApplySettings, then the HTTP proxy (ProxyType 4), which is
  // cleared in every other case.
  static void ApplySettings(TElHTTPSClient& client, CSocketSettings* socket, CProxySettings* proxy,
                            CTLSSettings* tls);
};

}  // namespace ovik
