// Probe commands of the product component base and the network settings:
//   component config [--via N] KEY[=VALUE]...
//       each argument read ("KEY=value") or set ("KEY: ok") through processor
//       N (0-3) of four; a failure prints "KEY: error CODE MESSAGE".
//   component action ID PARAMS
//       the pairs ExecuteAction receives, one "name=value" line each.
//   netset apply [--tls K=V]... [--socket K=V]... [--proxy K=V]... [--show] [--get URL]
//       the settings applied to an HTTP client; --show prints the client and
//       engine state, --get the status, version, suite and ALPN of a GET
//       (with --tls AutoValidateCertificates=false the server certificate is
//       taken as it is: a test driver).
#include <cstdio>
#include <memory>
#include <string>

#include "components/product/net_apply.h"
#include "components/product/net_settings.h"
#include "components/product/product_base.h"
#include "net/http/client/https_client.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
const char* VersionName(TSBVersion v);  // cmd_tls_get.cpp
}

namespace {

using namespace ovik;
using ovik::probe::Args;
using ovik::probe::PrintLine;

const char* const kComponentUsage = "component config [--via N] KEY[=VALUE]... | component action ID PARAMS";
const char* const kNetsetUsage =
    "netset apply [--tls K=V]... [--socket K=V]... [--proxy K=V]... [--show] [--get URL]";

class ProbeProcessor : public CRozozuRazivuzePrimaryComponentBase {
public:
  ProbeProcessor() : CRozozuRazivuzePrimaryComponentBase(nullptr, nullptr) {}
  std::string ExecuteAction(const std::string& name, CStringNameValuePairCollection& params) override {
    PrintLine("action " + name);
    for (int32_t i = 0; i < params.GetCount(); ++i)
      PrintLine(params.GetPair(i)->GetName() + "=" + params.GetPair(i)->GetValue());
    return "";
  }
};

int ComponentConfig(const Args& a) {
  size_t i = 1;
  int via = 0;
  if (a.size() > 2 && a[1] == "--via") {
    via = std::atoi(a[2].c_str());
    if (via < 0 || via > 3) return probe::Usage(kComponentUsage);
    i = 3;
  }
  ProbeProcessor processors[4];
  ProbeProcessor& p = processors[via];
  for (; i < a.size(); ++i) {
    const std::string& arg = a[i];
    size_t eq = arg.find('=');
    std::string key = arg.substr(0, eq);
    try {
      if (eq == std::string::npos) {
        PrintLine(key + "=" + p.GetConfigProp(key));
      } else {
        p.SetConfigProp(key, arg.substr(eq + 1));
        PrintLine(key + ": ok");
      }
    } catch (const std::exception& e) {
      int32_t code = 0;
      std::string text;
      p.GetExceptionDetails(e, code, text);
      PrintLine(key + ": error " + std::to_string(code) + " " + text);
    }
  }
  return 0;
}

int ComponentCommand(const Args& a) {
  if (a.empty()) return probe::Usage(kComponentUsage);
  if (a[0] == "config") return ComponentConfig(a);
  if (a[0] == "action" && a.size() == 3) {
    ProbeProcessor p;
    p.Do_DoAction(a[1], a[2]);
    return 0;
  }
  return probe::Usage(kComponentUsage);
}

bool Bool(const std::string& v) { return SameText(v, "true") || v == "1"; }
int32_t Int(const std::string& v) { return int32_t(std::stol(v)); }

void SetTLS(CTLSSettings& t, const std::string& k, const std::string& v) {
  if (SameText(k, "BaseConfiguration")) t.SetBaseConfiguration(Int(v));
  else if (SameText(k, "Versions")) t.SetVersions(Int(v));
  else if (SameText(k, "Ciphersuites")) t.Ciphersuites = v;
  else if (SameText(k, "ECCurves")) t.ECCurves = v;
  else if (SameText(k, "Extensions")) t.Extensions = v;
  else if (SameText(k, "SSLOptions")) t.SetSSLOptions(Int(v));
  else if (SameText(k, "RenegotiationAttackPreventionMode")) t.SetRenegotiationAttackPreventionMode(Int(v));
  else if (SameText(k, "TLSMode")) t.SetTLSMode(Int(v));
  else if (SameText(k, "UseExtendedMasterSecret")) t.UseExtendedMasterSecret = Bool(v);
  else if (SameText(k, "UseSessionResumption")) t.UseSessionResumption = Bool(v);
  else if (SameText(k, "AutoValidateCertificates")) t.AutoValidateCertificates = Bool(v);
  else if (SameText(k, "SessionGroup")) t.SessionGroup = v;
  else if (SameText(k, "SessionLifetime")) t.SetSessionLifetime(Int(v));
  else if (SameText(k, "PreSharedIdentity")) t.PreSharedIdentity = v;
  else if (SameText(k, "PreSharedKey")) t.SetPreSharedKey(v);
  else throw EArgumentError("unknown TLS setting " + k);
}

void SetSocket(CSocketSettings& s, const std::string& k, const std::string& v) {
  if (SameText(k, "Timeout")) s.Timeout = Int(v);
  else if (SameText(k, "LocalAddress")) s.LocalAddress = v;
  else if (SameText(k, "LocalPort")) s.LocalPort = Int(v);
  else if (SameText(k, "IncomingSpeedLimit")) s.IncomingSpeedLimit = Int(v);
  else if (SameText(k, "OutgoingSpeedLimit")) s.OutgoingSpeedLimit = Int(v);
  else if (SameText(k, "UseIPv6")) s.UseIPv6 = Bool(v);
  else if (SameText(k, "DNSPort")) s.DNSPort = Int(v);
  else if (SameText(k, "DNSServers")) s.DNSServers = v;
  else if (SameText(k, "DNSQueryTimeout")) s.DNSQueryTimeout = Int(v);
  else if (SameText(k, "DNSTotalTimeout")) s.DNSTotalTimeout = Int(v);
  else if (SameText(k, "DNSMode")) s.DNSMode = Int(v);
  else if (SameText(k, "DNSStaticRules")) s.SetDNSStaticRules(Int(v));
  else throw EArgumentError("unknown socket setting " + k);
}

void SetProxy(CProxySettings& p, const std::string& k, const std::string& v) {
  if (SameText(k, "Address")) p.Address = v;
  else if (SameText(k, "Port")) p.Port = Int(v);
  else if (SameText(k, "Username")) p.Username = v;
  else if (SameText(k, "Password")) p.Password = v;
  else if (SameText(k, "Authentication")) p.SetAuthentication(Int(v));
  else if (SameText(k, "RequestHeaders")) p.RequestHeaders = v;
  else if (SameText(k, "UseProxy")) p.UseProxy = Bool(v);
  else if (SameText(k, "ProxyType")) p.ProxyType = Int(v);
  else if (SameText(k, "UseIPv6")) p.UseIPv6 = Bool(v);
  else throw EArgumentError("unknown proxy setting " + k);
}

void Show(TElHTTPSClient& c) {
  TElSSLClient& e = c.GetClient();
  PrintLine("versions " + std::to_string(e.GetVersions()));
  // Enabled suites, highest priority first, table order within a priority.
  std::vector<std::pair<int32_t, int32_t>> suites;
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i)
    if (e.GetCipherSuiteEnabled(i)) suites.emplace_back(-e.GetCipherSuitePriority(i), i);
  std::stable_sort(suites.begin(), suites.end());
  for (auto& [p, i] : suites) PrintLine("suite " + GetCipherSuiteName(i) + " " + std::to_string(-p));
  std::string groups;
  for (int32_t g = 1; g <= 30; ++g)
    if (e.GetECCurve(g)) groups += (groups.empty() ? "" : ",") + GetNamedGroupName(g);
  PrintLine("groups " + groups);
  PrintLine("options " + std::to_string(e.GetOptions()));
  PrintLine(std::string("ems ") + (e.GetUseExtendedMasterSecret() ? "on" : "off"));
  auto& x = *e.GetExtensions();
  PrintLine(std::string("mfl ") + (x.GetMaxFragmentLength()->GetEnabled() ? "on " : "off ") +
            std::to_string(x.GetMaxFragmentLength()->GetFragmentLength()));
  std::string names;
  for (int32_t i = 0; i < x.GetServerName()->GetCount(); ++i)
    names += (names.empty() ? "" : ",") + x.GetServerName()->GetServerNames(i)->Name;
  PrintLine(std::string("srvname ") + (x.GetServerName()->GetEnabled() ? "on " : "off ") + names);
  std::string alpn;
  for (const auto& n : x.GetALPN()->ProtocolNames()) alpn += (alpn.empty() ? "" : ":") + std::string(n.begin(), n.end());
  PrintLine(std::string("appproto ") + (x.GetALPN()->GetEnabled() ? "on " : "off ") + alpn);
  PrintLine(std::string("certstatus ") + (x.GetCertificateStatus()->GetEnabled() ? "on" : "off"));
  PrintLine(std::string("stateless ") + (x.GetUseSessionTicket() ? "on" : "off"));
  PrintLine(std::string("socks ") + (c.GetUseSocks() ? c.SocksServer + ":" + std::to_string(c.SocksPort) : "off"));
  PrintLine(std::string("tunnel ") +
            (c.GetUseWebTunneling() ? c.WebTunnelAddress + ":" + std::to_string(c.WebTunnelPort) : "off"));
  PrintLine(std::string("httpproxy ") +
            (c.UseHTTPProxy ? c.HTTPProxyHost + ":" + std::to_string(c.GetHTTPProxyPort()) : "off"));
  std::string servers;
  for (int32_t i = 0; i < c.GetDNS().GetServers().GetCount(); ++i)
    servers += (servers.empty() ? "" : ",") + c.GetDNS().GetServers()[i];
  PrintLine(std::string("resolver ") + (c.GetDNS().GetEnabled() ? "own " : "platform ") + servers + " port " +
            std::to_string(c.GetDNS().GetPort()));
}

int NetsetCommand(const Args& a) {
  if (a.empty() || a[0] != "apply") return probe::Usage(kNetsetUsage);
  CTLSSettings tls;
  CSocketSettings socket;
  CProxySettings proxy;
  bool show = false, haveTLS = false;
  std::string url;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& o = a[i];
    const bool hasValue = i + 1 < a.size();
    if ((o == "--tls" || o == "--socket" || o == "--proxy") && hasValue) {
      const std::string& kv = a[++i];
      size_t eq = kv.find('=');
      if (eq == std::string::npos) return probe::Usage(kNetsetUsage);
      std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (o == "--tls") {
        SetTLS(tls, k, v);
        haveTLS = true;
      } else if (o == "--socket") {
        SetSocket(socket, k, v);
      } else {
        SetProxy(proxy, k, v);
      }
    } else if (o == "--show") {
      show = true;
    } else if (o == "--get" && hasValue) {
      url = a[++i];
    } else {
      return probe::Usage(kNetsetUsage);
    }
  }
  TElHTTPSClient client;
  try {
    CHTTPUtils::ApplySettings(client, &socket, &proxy, haveTLS ? &tls : nullptr);
  } catch (const CoreException& e) {
    PrintLine("error " + std::to_string(e.GetCode()) + " " + e.what());
    return 1;
  }
  if (show) Show(client);
  if (!url.empty()) {
    client.OnCertificateValidate = [](TElSimpleSSLClient&, TElX509Certificate*, TSBCertificateValidity& v,
                                      TSBCertificateValidityReason& r) {
      v = cvOk;
      r = 0;
    };
    int32_t status = client.Get(url);
    PrintLine("status " + std::to_string(status));
    TElSSLClient& e = client.GetClient();
    if (client.GetEnabled()) {
      PrintLine(std::string("version ") + probe::VersionName(e.GetCurrentVersion()));
      const TSSLCipherSuiteRow* row =
          FindCipherSuiteByCode(uint8_t(e.GetNegotiatedCipherSuite() >> 8), uint8_t(e.GetNegotiatedCipherSuite()));
      PrintLine(std::string("suite ") + (row ? GetCipherSuiteName(row->Index) : "unknown"));
      auto* alpn = e.GetPeerExtensions()->GetALPN();
      std::string chosen;
      if (alpn->GetEnabled() && !alpn->ProtocolNames().empty())
        chosen.assign(alpn->ProtocolNames()[0].begin(), alpn->ProtocolNames()[0].end());
      PrintLine("alpn " + (chosen.empty() ? std::string("none") : chosen));
    }
    client.Close(true);
  }
  return 0;
}

ovik::probe::ProbeCommand componentCommand("component", kComponentUsage, ComponentCommand);
ovik::probe::ProbeCommand netsetCommand("netset", kNetsetUsage, NetsetCommand);

}  // namespace
