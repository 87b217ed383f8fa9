#pragma once
// The three network settings a connecting component owns: how TLS is
// negotiated, how the socket behaves (time-outs, binding, limits, DNS) and
// which proxy is used. Plain values: setters check a few enumerations and
// store; nothing is checked against the network. CTLSUtils and CHTTPUtils
// copy them onto a client just before it connects.
#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "components/core/sbx_facade.h"
#include "components/core/sbx_types.h"
#include "rtl/string_list.h"

namespace ovik {

class TElStaticDNSManager;

class CTLSSettings : public CDavContainerComponentBase {
public:
  CTLSSettings() = default;
  ~CTLSSettings() override;

  void Assign(CDavContainerComponentBase* source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  // Enumerations and sets as stored.
  uint8_t GetBaseConfigurationValue() const noexcept { return FBaseConfiguration; }
  uint8_t GetVersionsValue() const noexcept { return FVersions; }
  uint16_t GetSSLOptionsValue() const noexcept { return FSSLOptions; }
  uint8_t GetRenegotiationAttackPreventionModeValue() const noexcept { return FRenegotiationAttackPreventionMode; }

  int32_t GetBaseConfiguration() const noexcept { return FBaseConfiguration; }
  void SetBaseConfiguration(int32_t v);
  int32_t GetVersions() const noexcept { return FVersions; }
  void SetVersions(int32_t v) noexcept { FVersions = uint8_t(v & 0x3F); }
  int32_t GetSSLOptions() const noexcept { return FSSLOptions; }
  void SetSSLOptions(int32_t v) noexcept { FSSLOptions = uint16_t(v & 0x7FF); }
  int32_t GetRenegotiationAttackPreventionMode() const noexcept { return FRenegotiationAttackPreventionMode; }
  void SetRenegotiationAttackPreventionMode(int32_t v);
  int32_t GetTLSMode() const noexcept { return FTLSMode; }
  void SetTLSMode(int32_t v);
  bool UseTLS() const noexcept { return FTLSMode >= 2 && FTLSMode <= 4; }
  // Upper-case hexadecimal. Odd-length or non-hexadecimal text raises
  // CoreException 0x100004 "Invalid value" and keeps the old key.
  std::string GetPreSharedKey() const;
  void SetPreSharedKey(const std::string& text);
  const SecureBytes& GetPreSharedKeyBytes() const noexcept { return FPreSharedKey; }
  int32_t GetSessionLifetime() const noexcept { return FSessionLifetime; }
  void SetSessionLifetime(int32_t v);

  std::string Ciphersuites;
  bool UseSessionResumption = false;
  bool ForceResumeIfDestinationChanges = false;
  std::string PreSharedIdentity;
  std::string PreSharedKeyCiphersuite;
  bool UseExtendedMasterSecret = false;
  std::string ECCurves;
  bool AutoValidateCertificates = true;
  int32_t RevocationCheck = 1;
  std::string Extensions;
  bool IsDTLS = false;
  std::string SessionGroup;

private:
  uint8_t FBaseConfiguration = 0;
  uint8_t FVersions = 0x10;
  uint16_t FSSLOptions = 0x10;
  uint8_t FRenegotiationAttackPreventionMode = 2;
  int32_t FTLSMode = 0;
  SecureBytes FPreSharedKey;
  int32_t FSessionLifetime = 300;
};

class CSocketSettings : public CDavContainerComponentBase {
public:
  CSocketSettings() = default;
  ~CSocketSettings() override;

  void Assign(CDavContainerComponentBase* source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  int32_t GetDNSStaticRules() const noexcept { return FDNSStaticRules; }
  // 1 makes an own static host table, any other value frees it.
  void SetDNSStaticRules(int32_t v);
  TElStaticDNSManager* GetDNSLocalStaticRules() const noexcept { return FDNSLocalStaticRules.get(); }

  // Fills servers from DNSServers ("," or ";" separated, trimmed).
  void SetDNSServerList(TStringList& servers) const;
  static void SetDNSServerListExternal(TStringList& servers, int32_t dnsMode, const std::string& dnsServers);
  // The reverse: DNSServers := the items of servers joined with ";".
  void GetDNSServerList(const TStringList& servers);

  int32_t Timeout = 60000;
  std::string LocalAddress;
  int32_t LocalPort = 0;
  int32_t IncomingSpeedLimit = 0;
  int32_t OutgoingSpeedLimit = 0;
  bool UseIPv6 = false;
  int32_t DNSPort = 0;
  std::string DNSServers;
  int32_t DNSQueryTimeout = 0;
  int32_t DNSTotalTimeout = 0;
  int32_t DNSMode = 0;

private:
  int32_t FDNSStaticRules = 0;
  std::unique_ptr<TElStaticDNSManager> FDNSLocalStaticRules;
};

class CProxySettings : public CDavContainerComponentBase {
public:
  CProxySettings() = default;
  ~CProxySettings() override;

  void Assign(CDavContainerComponentBase* source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  int32_t GetAuthentication() const noexcept { return FAuthentication; }
  void SetAuthentication(int32_t v);
  uint8_t AuthenticationValue() const noexcept { return FAuthentication; }
  // Empty while ProxyType is 3 (a tunnel has no body for the owner).
  std::string GetResponseBody() const { return ProxyType == 3 ? std::string() : FResponseBody; }
  void SetResponseBody(std::string v) { FResponseBody = std::move(v); }

  std::string Address;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string RequestHeaders;
  bool UseProxy = false;
  std::string ResponseHeaders;
  int32_t ProxyType = 0;
  bool UseIPv6 = false;

private:
  uint8_t FAuthentication = 0;
  std::string FResponseBody;
};

// --- façades ----------------------------------------------------------------------------


class TsbxTLSSettings : public TsbxRecord<TsbxTLSSettings, CTLSSettings> {
public:
  using TsbxRecord::TsbxRecord;
  bool GetAutoValidateCertificates() const { return FObj->AutoValidateCertificates; }
  void SetAutoValidateCertificates(bool v) { FObj->AutoValidateCertificates = v; }
  TsbxSecureTransportPredefinedConfigurations GetBaseConfiguration() const {
    return TsbxSecureTransportPredefinedConfigurations(FObj->GetBaseConfiguration());
  }
  void SetBaseConfiguration(TsbxSecureTransportPredefinedConfigurations v) { FObj->SetBaseConfiguration(v); }
  std::string GetCiphersuites() const { return FObj->Ciphersuites; }
  void SetCiphersuites(const std::string& v) { FObj->Ciphersuites = v; }
  std::string GetECCurves() const { return FObj->ECCurves; }
  void SetECCurves(const std::string& v) { FObj->ECCurves = v; }
  std::string GetExtensions() const { return FObj->Extensions; }
  void SetExtensions(const std::string& v) { FObj->Extensions = v; }
  bool GetForceResumeIfDestinationChanges() const { return FObj->ForceResumeIfDestinationChanges; }
  void SetForceResumeIfDestinationChanges(bool v) { FObj->ForceResumeIfDestinationChanges = v; }
  std::string GetPreSharedIdentity() const { return FObj->PreSharedIdentity; }
  void SetPreSharedIdentity(const std::string& v) { FObj->PreSharedIdentity = v; }
  std::string GetPreSharedKey() const { return FObj->GetPreSharedKey(); }
  void SetPreSharedKey(const std::string& v) { FObj->SetPreSharedKey(v); }
  std::string GetPreSharedKeyCiphersuite() const { return FObj->PreSharedKeyCiphersuite; }
  void SetPreSharedKeyCiphersuite(const std::string& v) { FObj->PreSharedKeyCiphersuite = v; }
  TsbxRenegotiationAttackPreventionModes GetRenegotiationAttackPreventionMode() const {
    return TsbxRenegotiationAttackPreventionModes(FObj->GetRenegotiationAttackPreventionMode());
  }
  void SetRenegotiationAttackPreventionMode(TsbxRenegotiationAttackPreventionModes v) {
    FObj->SetRenegotiationAttackPreventionMode(v);
  }
  TsbxRevocationCheckKinds GetRevocationCheck() const { return TsbxRevocationCheckKinds(FObj->RevocationCheck); }
  void SetRevocationCheck(TsbxRevocationCheckKinds v) { FObj->RevocationCheck = v; }
  int32_t GetSSLOptions() const { return FObj->GetSSLOptions(); }
  void SetSSLOptions(int32_t v) { FObj->SetSSLOptions(v); }
  TsbxSSLModes GetTLSMode() const { return TsbxSSLModes(FObj->GetTLSMode()); }
  void SetTLSMode(TsbxSSLModes v) { FObj->SetTLSMode(v); }
  bool GetUseExtendedMasterSecret() const { return FObj->UseExtendedMasterSecret; }
  void SetUseExtendedMasterSecret(bool v) { FObj->UseExtendedMasterSecret = v; }
  bool GetUseSessionResumption() const { return FObj->UseSessionResumption; }
  void SetUseSessionResumption(bool v) { FObj->UseSessionResumption = v; }
  int32_t GetVersions() const { return FObj->GetVersions(); }
  void SetVersions(int32_t v) { FObj->SetVersions(v); }
};

class TsbxSocketSettings : public TsbxRecord<TsbxSocketSettings, CSocketSettings> {
public:
  using TsbxRecord::TsbxRecord;
  TsbxDNSResolveModes GetDNSMode() const { return TsbxDNSResolveModes(FObj->DNSMode); }
  void SetDNSMode(TsbxDNSResolveModes v) { FObj->DNSMode = v; }
  int32_t GetDNSPort() const { return FObj->DNSPort; }
  void SetDNSPort(int32_t v) { FObj->DNSPort = v; }
  int32_t GetDNSQueryTimeout() const { return FObj->DNSQueryTimeout; }
  void SetDNSQueryTimeout(int32_t v) { FObj->DNSQueryTimeout = v; }
  std::string GetDNSServers() const { return FObj->DNSServers; }
  void SetDNSServers(const std::string& v) { FObj->DNSServers = v; }
  int32_t GetDNSTotalTimeout() const { return FObj->DNSTotalTimeout; }
  void SetDNSTotalTimeout(int32_t v) { FObj->DNSTotalTimeout = v; }
  int32_t GetIncomingSpeedLimit() const { return FObj->IncomingSpeedLimit; }
  void SetIncomingSpeedLimit(int32_t v) { FObj->IncomingSpeedLimit = v; }
  std::string GetLocalAddress() const { return FObj->LocalAddress; }
  void SetLocalAddress(const std::string& v) { FObj->LocalAddress = v; }
  int32_t GetLocalPort() const { return FObj->LocalPort; }
  void SetLocalPort(int32_t v) { FObj->LocalPort = v; }
  int32_t GetOutgoingSpeedLimit() const { return FObj->OutgoingSpeedLimit; }
  void SetOutgoingSpeedLimit(int32_t v) { FObj->OutgoingSpeedLimit = v; }
  int32_t GetTimeout() const { return FObj->Timeout; }
  void SetTimeout(int32_t v) { FObj->Timeout = v; }
  bool GetUseIPv6() const { return FObj->UseIPv6; }
  void SetUseIPv6(bool v) { FObj->UseIPv6 = v; }
};

class TsbxProxySettings : public TsbxRecord<TsbxProxySettings, CProxySettings> {
public:
  using TsbxRecord::TsbxRecord;
  std::string GetAddress() const { return FObj->Address; }
  void SetAddress(const std::string& v) { FObj->Address = v; }
  TsbxProxyAuthTypes GetAuthentication() const { return TsbxProxyAuthTypes(FObj->GetAuthentication()); }
  void SetAuthentication(TsbxProxyAuthTypes v) { FObj->SetAuthentication(v); }
  std::string GetPassword() const { return FObj->Password; }
  void SetPassword(const std::string& v) { FObj->Password = v; }
  int32_t GetPort() const { return FObj->Port; }
  void SetPort(int32_t v) { FObj->Port = v; }
  TsbxProxyTypes GetProxyType() const { return TsbxProxyTypes(FObj->ProxyType); }
  void SetProxyType(TsbxProxyTypes v) { FObj->ProxyType = v; }
  std::string GetRequestHeaders() const { return FObj->RequestHeaders; }
  void SetRequestHeaders(const std::string& v) { FObj->RequestHeaders = v; }
  std::string GetResponseBody() const { return FObj->GetResponseBody(); }
  void SetResponseBody(const std::string& v) { FObj->SetResponseBody(v); }
  std::string GetResponseHeaders() const { return FObj->ResponseHeaders; }
  void SetResponseHeaders(const std::string& v) { FObj->ResponseHeaders = v; }
  bool GetUseIPv6() const { return FObj->UseIPv6; }
  void SetUseIPv6(bool v) { FObj->UseIPv6 = v; }
  bool GetUseProxy() const { return FObj->UseProxy; }
  void SetUseProxy(bool v) { FObj->UseProxy = v; }
  std::string GetUsername() const { return FObj->Username; }
  void SetUsername(const std::string& v) { FObj->Username = v; }
};

}  // namespace ovik
