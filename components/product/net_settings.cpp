#include "components/product/net_settings.h"

#include "components/core/dav_utils.h"
#include "net/socket/dns_settings.h"
#include "rtl/text.h"

namespace ovik {

namespace {

template <class T>
T* SameClass(CDavContainerComponentBase* source) {
  auto* s = dynamic_cast<T*>(source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  return s;
}

}  // namespace

// --- TLS ------------------------------------------------------------------------------------

CTLSSettings::~CTLSSettings() = default;

std::unique_ptr<CDavContainerComponentBase> CTLSSettings::CreateInstance() { return std::make_unique<CTLSSettings>(); }

void CTLSSettings::Assign(CDavContainerComponentBase* source) {
  auto* s = SameClass<CTLSSettings>(source);
  CDavContainerComponentBase::Assign(source);
  if (s == this) return;
  FBaseConfiguration = s->FBaseConfiguration;
  FVersions = s->FVersions;
  Ciphersuites = s->Ciphersuites;
  UseSessionResumption = s->UseSessionResumption;
  ForceResumeIfDestinationChanges = s->ForceResumeIfDestinationChanges;
  PreSharedIdentity = s->PreSharedIdentity;
  FPreSharedKey = SecureBytes(s->FPreSharedKey.begin(), s->FPreSharedKey.end());
  PreSharedKeyCiphersuite = s->PreSharedKeyCiphersuite;
  UseExtendedMasterSecret = s->UseExtendedMasterSecret;
  ECCurves = s->ECCurves;
  FSSLOptions = s->FSSLOptions;
  FRenegotiationAttackPreventionMode = s->FRenegotiationAttackPreventionMode;
  FTLSMode = s->FTLSMode;
  AutoValidateCertificates = s->AutoValidateCertificates;
  RevocationCheck = s->RevocationCheck;
  // A copied component keeps its extension directives too.
  Extensions = s->Extensions;
  SessionGroup = s->SessionGroup;
  FSessionLifetime = s->FSessionLifetime;
}

void CTLSSettings::SetBaseConfiguration(int32_t v) {
  if (v < 0 || v > 3) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported base TLS configuration");
  FBaseConfiguration = uint8_t(v);
}

void CTLSSettings::SetRenegotiationAttackPreventionMode(int32_t v) {
  if (v < 0 || v > 2)
    CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported renegotiation attack prevention mode");
  FRenegotiationAttackPreventionMode = uint8_t(v);
}

void CTLSSettings::SetTLSMode(int32_t v) {
  if (v < 0 || v > 4 || (v == 4 && !IsDTLS)) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported TLS mode");
  FTLSMode = v;
}

std::string CTLSSettings::GetPreSharedKey() const {
  return CDavUtils::BinaryToString(ByteSpan(FPreSharedKey.data(), FPreSharedKey.size()), 0,
                                   int32_t(FPreSharedKey.size()));
}

void CTLSSettings::SetPreSharedKey(const std::string& text) {
  ByteArray key;
  try {
    key = CDavUtils::StringToBinary(text);
  } catch (const std::exception&) {
    throw CoreException(SB_ERROR_INVALID_VALUE, "Invalid value");
  }
  SecureBytes fresh(key.begin(), key.end());
  SecureZero(key.data(), key.size());
  FPreSharedKey = std::move(fresh);  // the old bytes are wiped as they go
}

void CTLSSettings::SetSessionLifetime(int32_t v) {
  if (v <= 0) throw CoreException(SB_ERROR_INVALID_VALUE, "Invalid value");
  FSessionLifetime = v;
}

// --- socket ---------------------------------------------------------------------------------

CSocketSettings::~CSocketSettings() = default;

std::unique_ptr<CDavContainerComponentBase> CSocketSettings::CreateInstance() {
  return std::make_unique<CSocketSettings>();
}

void CSocketSettings::Assign(CDavContainerComponentBase* source) {
  auto* s = SameClass<CSocketSettings>(source);
  CDavContainerComponentBase::Assign(source);
  if (s == this) return;
  Timeout = s->Timeout;
  LocalAddress = s->LocalAddress;
  LocalPort = s->LocalPort;
  IncomingSpeedLimit = s->IncomingSpeedLimit;
  OutgoingSpeedLimit = s->OutgoingSpeedLimit;
  UseIPv6 = s->UseIPv6;
  DNSPort = s->DNSPort;
  DNSServers = s->DNSServers;
  DNSQueryTimeout = s->DNSQueryTimeout;
  DNSTotalTimeout = s->DNSTotalTimeout;
  DNSMode = s->DNSMode;
  SetDNSStaticRules(s->FDNSStaticRules);
  if (FDNSStaticRules == 1 && s->FDNSLocalStaticRules) FDNSLocalStaticRules->Assign(s->FDNSLocalStaticRules.get());
}

void CSocketSettings::SetDNSStaticRules(int32_t v) {
  if (v == FDNSStaticRules) return;
  if (v == 1) {
    FDNSLocalStaticRules = std::make_unique<TElStaticDNSManager>();
  } else {
    FDNSLocalStaticRules.reset();
  }
  FDNSStaticRules = v;
}

void CSocketSettings::SetDNSServerList(TStringList& servers) const { SetDNSServerListExternal(servers, DNSMode, DNSServers); }

void CSocketSettings::SetDNSServerListExternal(TStringList& servers, int32_t, const std::string& dnsServers) {
  servers.Clear();
  std::string t = CDavUtils::StringTrim(StringReplaceAll(dnsServers, ",", ";"));
  for (const std::string& piece : CDavUtils::StringSplit(t, ';', true)) servers.Add(CDavUtils::StringTrim(piece));
}

void CSocketSettings::GetDNSServerList(const TStringList& servers) {
  std::string r;
  for (int32_t i = 0; i < servers.GetCount(); ++i) r += (i ? ";" : "") + servers[i];
  DNSServers = r;
}

// --- proxy ----------------------------------------------------------------------------------

CProxySettings::~CProxySettings() = default;

std::unique_ptr<CDavContainerComponentBase> CProxySettings::CreateInstance() {
  return std::make_unique<CProxySettings>();
}

void CProxySettings::Assign(CDavContainerComponentBase* source) {
  auto* s = SameClass<CProxySettings>(source);
  CDavContainerComponentBase::Assign(source);
  if (s == this) return;
  Address = s->Address;
  Port = s->Port;
  Username = s->Username;
  Password = s->Password;
  FAuthentication = s->FAuthentication;
  RequestHeaders = s->RequestHeaders;
  UseProxy = s->UseProxy;
  ResponseHeaders = s->ResponseHeaders;
  ProxyType = s->ProxyType;
  UseIPv6 = s->UseIPv6;
  FResponseBody = s->FResponseBody;
}

void CProxySettings::SetAuthentication(int32_t v) {
  if (v < 0 || v > 3) CDavUtils::RaiseException(SB_ERROR_INVALID_VALUE, "Unsupported authentication type");
  FAuthentication = uint8_t(v);
}

}  // namespace ovik
