/*
 * Carries TLS, socket and proxy settings over to the engine, client or socket that will use them,
 * and reads the small text lists for cipher suites, curves and TLS extensions. The HTTP entry
 * point calls the one for the simple TLS client, which applies socket and proxy settings before
 * TLS; the engine overload does the TLS part alone. List entries take effect from left to right,
 * so a later one can undo an earlier one. A null settings object leaves its part of the target
 * unchanged, except that a null proxy still clears the HTTP proxy.
 */
#include "components/product/net_apply.h"

#include "components/core/dav_utils.h"
#include "components/product/net_settings.h"
#include "net/http/client/https_client.h"
#include "net/socket/dns_settings.h"
#include "net/socket/socket.h"
#include "net/socket/socket_client.h"
#include "net/tls/client/simple_ssl_client.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kCurveCount = 30;
// The position plus one is the curve number given to SetECCurve, so the order carries meaning:
// "SECT163K1" is 1, "SECP256R1" is 23 and "X448" is 30. Inserting or moving a name renumbers the
// ones after it.
const char* const kCurveNames[kCurveCount] = {
    "SECT163K1", "SECT163R1", "SECT163R2", "SECT193R1", "SECT193R2", "SECT233K1",
    "SECT233R1", "SECT239K1", "SECT283K1", "SECT283R1", "SECT409K1", "SECT409R1",
    "SECT571K1", "SECT571R1", "SECP160K1", "SECP160R1", "SECP160R2", "SECP192K1",
    "SECP192R1", "SECP224K1", "SECP224R1", "SECP256K1", "SECP256R1", "SECP384R1",
    "SECP521R1", "BRAINPOOLP256R1", "BRAINPOOLP384R1", "BRAINPOOLP512R1", "X25519", "X448"};

// "," is a ";"; empty pieces go; pieces are not trimmed.
StringArray ListPieces(const std::string& text) {
  // Dropping empty pieces is what lets the callers read piece[0] without a check.
  return CDavUtils::StringSplit(StringReplaceAll(text, ",", ";"), ';', true);
}

// With a host, "+" adds the name unless it is listed, "-" removes it and "*" makes it the only
// one; the autoAdd option is switched off in each case. Without a host the list is emptied, and
// the option is cleared for "-" and set for the other signs.
void ApplyServerNameDirective(TElSSLClient& engine, char sign, const std::string& host) {
  auto* ext = engine.GetExtensions()->GetServerName();
  TSBSSLOptions options = engine.GetOptions();
  const TSBSSLOptions autoAdd = TSBSSLOptions(1u << 4);
  if (host.empty()) {
    while (ext->GetCount() > 0) ext->DeleteServerName(0);
    engine.SetOptions(sign == '-' ? TSBSSLOptions(options & ~autoAdd) : TSBSSLOptions(options | autoAdd));
    return;
  }
  engine.SetOptions(TSBSSLOptions(options & ~autoAdd));
  ext->SetEnabled(true);
  // Clearing before the search means no match is found, so the new name is then added by the same
  // branch that serves "+".
  if (sign == '*')
    while (ext->GetCount() > 0) ext->DeleteServerName(0);
  int32_t found = -1;
  for (int32_t i = 0; i < ext->GetCount(); ++i)
    if (SameText(ext->GetServerNames(i)->Name, host)) found = i;
  if (sign == '-') {
    if (found >= 0) ext->DeleteServerName(found);
  } else if (found < 0) {
    int32_t i = ext->AddServerName();
    ext->GetServerNames(i)->NameType = 0;
    ext->GetServerNames(i)->Name = host;
  }
}

// False when the remaining directives are to be ignored.
bool ApplySRTPDirective(TElSSLClient& engine, const std::string& parameter) {
  // The last part is the MKI and those before it are profiles, so at least two parts are needed.
  // "1:2:abcd" adds profiles 1 and 2 and takes the MKI from "abcd".
  StringArray parts = CDavUtils::StringSplit(parameter, ':', false);
  if (parts.size() < 2) return false;
  auto* ext = engine.GetExtensions()->GetSRTP();
  ext->ClearProfiles();
  static const struct {
    const char* Name;
    int32_t Code;
  } kProfiles[] = {{"SRTP_AES128_CM_HMAC_SHA1_80", 1},
                   {"SRTP_AES128_CM_HMAC_SHA1_32", 2},
                   {"SRTP_NULL_HMAC_SHA1_80", 5},
                   {"SRTP_NULL_HMAC_SHA1_32", 6}};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int32_t code = -1;
    for (const auto& p : kProfiles)
      if (SameText(parts[i], p.Name)) code = p.Code;
    int64_t number = 0;
    // A profile that is not a known name may be given as a number from 0 to 65535; anything else
    // is passed over without an error.
    if (code < 0 && TryStrToInt64(parts[i], number) && number >= 0 && number <= 0xFFFF) code = int32_t(number);
    if (code >= 0) ext->AddProfile(code);
  }
  ByteArray mki = CDavUtils::StringToBinary(parts.back());
  ext->SetMKI(mki);
  ext->SetEnabled(true);
  return true;
}

void ApplyTLSSettingsToEngine(TElSSLClient& engine, CTLSSettings& tls) {
  // The base configuration goes first so that the individual settings below have the last word
  // over it. The extension list must stay at the end: its "ems" and "srvname" directives change
  // the extended master secret flag and the options that are set in between.
  engine.ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration(tls.GetBaseConfigurationValue()));
  engine.SetVersions(tls.GetVersionsValue());
  engine.SetUseExtendedMasterSecret(tls.UseExtendedMasterSecret);
  engine.SetOptions(tls.GetSSLOptionsValue());
  engine.SetRenegotiationAttackPreventionMode(
      TSBRenegotiationAttackPreventionMode(tls.GetRenegotiationAttackPreventionModeValue()));
  engine.SetAutoValidateCertificates(tls.AutoValidateCertificates);
  CTLSUtils::ApplyCiphersuiteList(engine, tls.Ciphersuites);
  CTLSUtils::ApplyECCurveList(engine, tls.ECCurves);
  if (!tls.Extensions.empty()) CTLSUtils::ApplyTLSExtensions(engine, tls.Extensions);
}

}  // namespace

int32_t CTLSUtils::GetCiphersuiteByName(const std::string& name) {
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i)
    if (SameText(GetCipherSuiteName(i), name)) return i;
  return 0;
}

int32_t CTLSUtils::GetECCurveByName(const std::string& name) {
  // Curve numbers start at 1, which leaves 0 free to mean that the name is unknown.
  for (int32_t g = 1; g <= kCurveCount; ++g)
    if (SameText(kCurveNames[g - 1], name)) return g;
  return 0;
}

std::string CTLSUtils::GetCiphersuiteByID(int32_t id) {
  // An id outside the suite table gives an empty name.
  if (id < 0 || id >= SB_SUITE_COUNT) return {};
  return GetCipherSuiteName(id);
}

void CTLSUtils::ApplyCiphersuiteList(TElSSLClient& engine, const std::string& list) {
  // Each suite enabled by name takes the next lower number: the first gets 10000, the second 9999.
  // Disabled suites and "all" use up no number.
  int32_t priority = 10000;
  for (std::string piece : ListPieces(list)) {
    const bool enable = piece[0] != '-';
    if (piece[0] == '-' || piece[0] == '+') piece.erase(0, 1);
    // "-all;+X" first disables every suite and then enables X, while the reverse order would leave
    // X disabled as well. "all" must be in lower case, though suite names match in any case. It
    // does not touch priorities.
    if (piece == "all") {
      for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) engine.SetCipherSuiteEnabled(i, enable);
      continue;
    }
    for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) {
      if (!SameText(GetCipherSuiteName(i), piece)) continue;
      engine.SetCipherSuiteEnabled(i, enable);
      if (enable) engine.SetCipherSuitePriority(i, priority--);
      break;
    }
  }
}

void CTLSUtils::ApplyECCurveList(TElSSLClient& engine, const std::string& list) {
  for (std::string piece : ListPieces(list)) {
    const bool enable = piece[0] != '-';
    if (piece[0] == '-' || piece[0] == '+') piece.erase(0, 1);
    if (piece == "all") {
      for (int32_t g = 1; g <= kCurveCount; ++g) engine.SetECCurve(g, enable);
      continue;
    }
    // An unknown curve name yields 0 and is skipped.
    if (int32_t g = GetECCurveByName(piece)) engine.SetECCurve(g, enable);
  }
}

void CTLSUtils::ApplyTLSExtensions(TElSSLClient& engine, const std::string& extensions) {
  TElClientSSLExtensions& x = *engine.GetExtensions();
  for (const std::string& piece : ListPieces(extensions)) {
    const char sign = piece[0];
    // Unlike in the two lists above, a piece without a sign is ignored. For "mfl", "stateless",
    // "ems" and "certstatus", "*" leaves the on/off state as it is.
    if (sign != '+' && sign != '-' && sign != '*') continue;
    std::string rest = piece.substr(1);
    // "+appproto(h2:http/1.1)" gives the keyword "appproto" and the parameter "h2:http/1.1". The
    // list was already split at commas and semicolons, so values inside the brackets are separated
    // by colons. Without a bracket the whole rest is the keyword.
    size_t open = rest.find('(');
    std::string keyword = LowerCase(rest.substr(0, open));
    std::string parameter;
    if (open != std::string::npos) {
      parameter = rest.substr(open + 1);
      if (!parameter.empty() && parameter.back() == ')') parameter.pop_back();
    }
    if (keyword == "mfl") {
      static const char* const lengths[] = {"512", "1024", "2048", "4096"};
      // The index of the matching text is the value handed over, so "1024" sets 1. An unlisted
      // length keeps the previous one, but the sign still applies.
      for (uint8_t i = 0; i < 4; ++i)
        if (parameter == lengths[i]) x.GetMaxFragmentLength()->SetFragmentLength(i);
      if (sign != '*') x.GetMaxFragmentLength()->SetEnabled(sign == '+');
    } else if (keyword == "srvname") {
      ApplyServerNameDirective(engine, sign, parameter);
    } else if (keyword == "stateless") {
      if (sign != '*') x.SetUseSessionTicket(sign == '+');
    } else if (keyword == "ems") {
      if (sign != '*') engine.SetUseExtendedMasterSecret(sign == '+');
    } else if (keyword == "pskmodes") {
      auto* modes = x.GetPSKExchangeModes();
      if (sign == '-') {
        modes->SetEnabled(false);
      } else {
        modes->SetEnabled(true);
        // A parameter decides both modes together: "pskonly" alone turns the DHE mode off. With no
        // parameter, the modes keep their values and only the extension is enabled.
        if (!parameter.empty()) {
          modes->SetPSKOnly(parameter.find("pskonly") != std::string::npos);
          modes->SetPSKWithDHE(parameter.find("pskwithdhe") != std::string::npos);
        }
      }
    } else if (keyword == "srtp") {
      if (sign == '+') {
        // An SRTP directive with fewer than two parts ends the whole list. Directives before it
        // stay applied and those after it are not read.
        if (!ApplySRTPDirective(engine, parameter)) return;
      } else {
        // "*" arrives here too and disables the extension just as "-" does; the same holds for
        // "appproto".
        x.GetSRTP()->SetEnabled(false);
      }
    } else if (keyword == "appproto") {
      auto* alpn = x.GetALPN();
      if (sign == '+') {
        // The new names replace the earlier list; they are not added to it.
        alpn->ProtocolNames().clear();
        for (const std::string& name : CDavUtils::StringSplit(parameter, ':', false))
          alpn->ProtocolNames().emplace_back(name.begin(), name.end());
        alpn->SetEnabled(true);
      } else {
        alpn->SetEnabled(false);
      }
    } else if (keyword == "certstatus") {
      if (sign != '*') x.GetCertificateStatus()->SetEnabled(sign == '+');
    }
  }
}

// Session resumption, session group and session lifetime are properties of the client, not of the
// engine, so this overload does not apply them.
void CTLSUtils::ApplySettings(TElSSLClient& engine, CTLSSettings* tls) {
  if (!tls) return;
  ApplyTLSSettingsToEngine(engine, *tls);
}

void CTLSUtils::ApplySettings(TElSimpleSSLClient& client, CSocketSettings* socket, CProxySettings* proxy,
                              CTLSSettings* tls) {
  ApplySocketSettings(client, socket, proxy);
  if (!tls) return;
  client.SetUseSSLSessionResumption(tls->UseSessionResumption);
  ApplyTLSSettingsToEngine(client.GetClient(), *tls);
  client.SetTLSSessionGroup(tls->SessionGroup);
  client.SetTLSSessionLifetime(tls->GetSessionLifetime());
}

namespace {

void ApplyResolver(TElDNSSettings& dns, CSocketSettings& s) {
  s.SetDNSServerList(dns.GetServers());
  // 0, or a value no port can be, names no port: the servers are asked on the
  // standard DNS port, never on port 0 (nor on the value cut to 16 bits),
  // where no server listens and at best a rate-limited refusal answers.
  dns.SetPort(s.DNSPort <= 0 || s.DNSPort > 65535 ? uint16_t(53) : uint16_t(s.DNSPort));
  dns.SetQueryTimeout(s.DNSQueryTimeout);
  dns.SetTotalTimeout(s.DNSTotalTimeout);
  // Mode 1 turns the resolver off, and modes 2 and 3 turn it on, with 3 accepting nothing but
  // secure answers. Any other mode keeps the current state, including the static rules, which are
  // looked at for modes 2 and 3 only.
  if (s.DNSMode == 1) {
    dns.SetEnabled(false);
  } else if (s.DNSMode == 2 || s.DNSMode == 3) {
    dns.SetEnabled(true);
    if (s.DNSMode == 2) {
      // The argument is a mask with one bit per status, hence the shifts.
      dns.SetAllowStatuses(uint8_t((1u << dnsInsecure) | (1u << dnsIndeterminate) | (1u << dnsSecure)));
      dns.SetUseSecurity(false);
    } else {
      dns.SetAllowStatuses(uint8_t(1u << dnsSecure));
      dns.SetUseSecurity(true);
    }
    switch (s.GetDNSStaticRules()) {
      case 0: dns.SetStaticDNSManager(nullptr); break;
      case 1: dns.SetStaticDNSManager(s.GetDNSLocalStaticRules()); break;
      case 2: dns.SetStaticDNSManager(&GetGlobalStaticDNSManager()); break;
      // Any other rule value keeps the static manager that is already set.
      default: break;
    }
  }
}

}  // namespace

void CTLSUtils::ApplySocketSettings(TElBaseSocketClient& client, CSocketSettings* socket, CProxySettings* proxy) {
  if (socket) {
    ApplyResolver(client.GetDNS(), *socket);
    client.SetSocketTimeout(socket->Timeout);
    client.SetLocalAddress(socket->LocalAddress);
    client.SetLocalPort(socket->LocalPort);
    client.SetIncomingSpeedLimit(socket->IncomingSpeedLimit);
    client.SetOutgoingSpeedLimit(socket->OutgoingSpeedLimit);
    client.SetUseIPv6(socket->UseIPv6);
  }
  if (!proxy) return;
  // SOCKS and tunnel settings are both wiped before either is set, so a reused client keeps no
  // server or credentials from an earlier proxy, and the two are not left on together.
  client.SetUseSocks(false);
  client.SocksUserCode.clear();
  client.SocksPassword.clear();
  client.SocksServer.clear();
  client.SocksPort = 0;
  client.SocksAuthentication = saNoAuthentication;
  client.SocksUseIPv6 = false;
  client.SetUseWebTunneling(false);
  client.WebTunnelUserId.clear();
  client.WebTunnelPassword.clear();
  client.WebTunnelAddress.clear();
  client.WebTunnelPort = 0;
  client.GetWebTunnelRequestHeaders().Clear();
  client.ClearWebTunnelResponse();
  client.WebTunnelAuthentication = wtaNoAuthentication;
  // Returning here leaves the client with neither SOCKS nor a tunnel. Types 1 and 2 are SOCKS4 and
  // SOCKS5, and 3 is a web tunnel. Type 4 matches no branch below; CHTTPUtils::ApplySettings
  // handles it.
  if (!proxy->UseProxy || proxy->ProxyType == 0) return;
  if (proxy->ProxyType == 1 || proxy->ProxyType == 2) {
    // Checked before anything is set: a half-made SOCKS set-up never stays
    // on the client.
    if (proxy->GetAuthentication() >= 2)
      throw CoreException("The specified authentication type is not supported by SOCKS");
    client.SetUseSocks(true);
    client.SocksUserCode = proxy->Username;
    client.SocksPassword = proxy->Password;
    client.SocksResolveAddress = false;
    client.SocksServer = proxy->Address;
    client.SocksPort = proxy->Port;
    client.SocksUseIPv6 = proxy->UseIPv6;
    // Only 0 and 1 get this far, as higher values have thrown above.
    client.SocksAuthentication = proxy->GetAuthentication() == 1 ? saUsercode : saNoAuthentication;
    client.SocksVersion = proxy->ProxyType == 1 ? elSocks4 : elSocks5;
  } else if (proxy->ProxyType == 3) {
    client.SetUseWebTunneling(true);
    client.WebTunnelAddress = proxy->Address;
    client.WebTunnelPassword = proxy->Password;
    client.WebTunnelPort = proxy->Port;
    client.WebTunnelUserId = proxy->Username;
    client.GetWebTunnelRequestHeaders().SetText(proxy->RequestHeaders);
    client.WebTunnelAuthentication = TElWebTunnelAuthentication(proxy->AuthenticationValue());
  }
}

void CTLSUtils::ApplySocketSettings(TElSocket& socket, CSocketSettings* settings) {
  if (!settings) return;
  ApplyResolver(socket.GetDNS(), *settings);
  // On a bare socket the local address and port belong to the outgoing binding, and there is no
  // proxy to set up.
  socket.GetOutgoingLocalBinding().LocalIntfAddress = settings->LocalAddress;
  socket.GetOutgoingLocalBinding().Port = settings->LocalPort;
  socket.SetIncomingSpeedLimit(settings->IncomingSpeedLimit);
  socket.SetOutgoingSpeedLimit(settings->OutgoingSpeedLimit);
  socket.SetUseIPv6(settings->UseIPv6);
}

void CHTTPUtils::ApplySettings(TElHTTPSClient& client, CSocketSettings* socket, CProxySettings* proxy,
                               CTLSSettings* tls) {
  // This call has to come first: it clears any SOCKS or tunnel set-up, so that type 4 leaves the
  // HTTP proxy as the only one. If it throws over SOCKS authentication, neither the TLS nor the
  // HTTP proxy settings are applied.
  CTLSUtils::ApplySettings(client, socket, proxy, tls);
  if (proxy && proxy->UseProxy && proxy->ProxyType == 4) {
    client.UseHTTPProxy = true;
    client.HTTPProxyUsername = proxy->Username;
    client.HTTPProxyPassword = proxy->Password;
    client.HTTPProxyHost = proxy->Address;
    client.SetHTTPProxyPort(proxy->Port);
    client.GetHTTPProxyRequestHeaders().SetText(proxy->RequestHeaders);
    client.HTTPProxyAuthentication = TElWebTunnelAuthentication(proxy->AuthenticationValue());
  } else {
    // This also runs when proxy is null or names another type, so an HTTP proxy from an earlier
    // call does not stay in use.
    client.UseHTTPProxy = false;
    client.HTTPProxyUsername.clear();
    client.HTTPProxyPassword.clear();
    client.HTTPProxyHost.clear();
    client.GetHTTPProxyRequestHeaders().Clear();
    client.HTTPProxyAuthentication = wtaNoAuthentication;
  }
}

}  // namespace ovik
