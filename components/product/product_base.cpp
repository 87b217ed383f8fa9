#include "components/product/product_base.h"

#include <atomic>

#include "asn1/tag_tree.h"
#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/keyfile/password_kdf.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/http/client/cookie_manager.h"
#include "net/http/client/https_client.h"
#include "net/socket/dns_settings.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_state.h"
#include "pki/ocsp/ocsp_client.h"
#include "pki/validation/certificate_validator.h"
#include "rtl/ades_settings.h"
#include "rtl/globals.h"
#include "rtl/provider_switches.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

const char* const kRozozuRazivuzeProductVersion = "22.0.8795.0";

namespace {

[[noreturn]] void InvalidValue() { throw CoreException(SB_ERROR_INVALID_VALUE, "Invalid value"); }

const char* const kDestinationWords[] = {"file", "console", "systemlog", "debugger"};
const char* const kDetailWords[] = {"time",     "level",    "package",     "module",  "class",
                                    "method",   "threadid", "objectid",    "contenttype", "content"};
const char* const kLevelWords[] = {"none", "fatal", "error", "warning", "info", "debug", "trace"};
const char* const kRotationWords[] = {"none", "deleteolder", "keepolder"};
const char* const kFlushWords[] = {"immediate", "maxcount", "none"};
const char* const kHardwareWords[] = {"auto", "enable", "disable"};

template <size_t N>
int32_t FindWord(const char* const (&words)[N], std::string_view w) {
  for (size_t i = 0; i < N; ++i)
    if (w == words[i]) return int32_t(i);
  return -1;
}

template <size_t N>
std::string JoinBits(const char* const (&words)[N], uint32_t mask) {
  std::string r;
  for (size_t i = 0; i < N; ++i)
    if (mask >> i & 1) r += (r.empty() ? "" : ",") + std::string(words[i]);
  return r;
}

// The list syntax of the three list keys: ";" is a ",", the text is trimmed
// and lower-cased, items are trimmed and empty ones dropped. Empty and (when
// noneWord) "none" give no items.
StringArray ListItems(const std::string& value, bool noneWord) {
  std::string t = CDavUtils::StringToLower(CDavUtils::StringTrim(StringReplaceAll(value, ";", ",")));
  StringArray items;
  if (t.empty() || (noneWord && t == "none")) return items;
  for (const std::string& piece : CDavUtils::StringSplit(t, ',', true)) {
    std::string item = CDavUtils::StringTrim(piece);
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// A word of "LogLevel", "LogRotationMode", "LogFlushMode": trimmed, ASCII
// case ignored.
std::string ModeWord(const std::string& value) { return CDavUtils::StringToLower(CDavUtils::StringTrim(value)); }

// Failures of the list keys reach the caller as "[CoreException] ..." with
// the inner code.
template <class F>
void RunListKey(F&& apply) {
  try {
    apply();
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e);
    throw;
  }
}

std::atomic<CRozozuRazivuzeOptions*> gOptions{nullptr};

}  // namespace

CRozozuRazivuzePrimaryComponentBase::CRozozuRazivuzePrimaryComponentBase(TObject* owner, TObject* syncObj)
    : CDavPrimaryComponentBase(owner, syncObj) {}

std::string CRozozuRazivuzePrimaryComponentBase::GetConfigProp(const std::string& name) {
  auto is = [&](const char* key) { return SameText(name, key); };
  TElTrace& trace = GlobalTrace();
  if (is("UseSharedSystemStorages")) return EncodeConfigProp(GetUseSharedSystemStorages());
  if (is("IgnoreExpiredMSCTLSigningCert")) return EncodeConfigProp(GetIgnoreExpiredMSCTLSigningCert());
  if (is("UseLegacyAdESValidation")) return EncodeConfigProp(UseLegacyAdESValidation.load());
  if (is("CheckKeyIntegrityBeforeUse")) return EncodeConfigProp(GetCheckKeyIntegrityBeforeUse());
  if (is("UseSystemRandom")) return EncodeConfigProp(GetRandomSettings().UseSystemEngine);
  if (is("UseInternalRandom")) return EncodeConfigProp(GetRandomSettings().UseInternalEngine);
  if (is("DefDeriveKeyIterations")) return EncodeConfigProp(GetDefDeriveKeyIterations());
  if (is("EnableClientSideSSLFFDHE")) return EncodeConfigProp(GetSSLEnvironment().GetUseFFDHEGroups());
  if (is("MaxASN1BufferLength")) return EncodeConfigProp(MaxASN1BufferLength);
  if (is("MaxASN1TreeDepth")) return EncodeConfigProp(MaxASN1TreeDepth);
  if (is("ASN1UseGlobalTagCache")) return EncodeConfigProp(ASN1UseGlobalTagCache);
  if (is("ListDelimiter")) return FListDelimiter;
  if (is("ServerSSLDHKeyLength")) return EncodeConfigProp(GetServerDHKeyLength());
  if (is("UseSystemOAEPAndPSS")) return EncodeConfigProp(UseSystemOAEPAndPSS.load());
  if (is("UseSystemNativeSizeCalculation")) return EncodeConfigProp(UseSystemNativeSizeCalculation.load());
  if (is("AssignSystemSmartCardPins")) return EncodeConfigProp(AssignSystemSmartCardPins.load());
  if (is("HardwareCryptoUsePolicy")) {
    uint8_t mode = GetBuiltInExtendedCryptoProvider()->GetBuiltInOptions().GetAccelerationMode();
    return mode < 3 ? kHardwareWords[mode] : "";
  }
  if (is("HttpUserAgent")) return GetDefaultUserAgent();
  if (is("HttpVersion")) return GetDefaultHTTPVersion() == hvHTTP10 ? "1.0" : "1.1";
  if (is("CookieCaching")) {
    static const char* const words[] = {"off", "local", "global"};
    return FCookieCaching >= 0 && FCookieCaching < 3 ? words[FCookieCaching] : "";
  }
  if (is("GlobalCookies")) {
    ByteArray saved = GetGlobalCookieManager()->SaveToBytes();
    return std::string(saved.begin(), saved.end());
  }
  if (is("LogFile")) return trace.GetFileName();
  if (is("LogDestination")) return JoinBits(kDestinationWords, trace.GetDestinations());
  if (is("LogDetails")) return JoinBits(kDetailWords, trace.GetDetails());
  if (is("LogLevel")) {
    uint8_t l = trace.GetLevel();
    return l <= llTrace ? kLevelWords[l] : "none";
  }
  if (is("LogRotationMode")) {
    uint8_t m = trace.GetRotationMode();
    return m < 3 ? kRotationWords[m] : "";
  }
  if (is("LogFlushMode")) {
    uint8_t m = trace.GetFlushMode();
    return m < 3 ? kFlushWords[m] : "";
  }
  if (is("LogMaxEventCount")) return EncodeConfigProp(trace.GetMaxEventCount());
  if (is("LogFilters")) {
    std::string r;
    for (const std::string& w : trace.GetFilters()) r += (r.empty() ? "" : ",") + w;
    return r;
  }
  if (is("OCSPHashAlgorithm")) return CPKIUtils::GetHashAlgorithmStr(GetDefaultOCSPHashAlgorithm());
  if (is("UseOwnDNSResolver")) return EncodeConfigProp(GetUseOwnDNSResolver());
  if (is("ProductVersion")) return kRozozuRazivuzeProductVersion;
  return CDavPrimaryComponentBase::GetConfigProp(name);
}

void CRozozuRazivuzePrimaryComponentBase::SetConfigProp(const std::string& name, const std::string& value) {
  auto is = [&](const char* key) { return SameText(name, key); };
  TElTrace& trace = GlobalTrace();
  if (is("UseSharedSystemStorages")) return SetUseSharedSystemStorages(DecodeBoolConfigProp(value));
  if (is("IgnoreExpiredMSCTLSigningCert")) return SetIgnoreExpiredMSCTLSigningCert(DecodeBoolConfigProp(value));
  if (is("UseLegacyAdESValidation")) return UseLegacyAdESValidation.store(DecodeBoolConfigProp(value));
  if (is("CheckKeyIntegrityBeforeUse")) return SetCheckKeyIntegrityBeforeUse(DecodeBoolConfigProp(value));
  if (is("UseSystemRandom") || is("UseInternalRandom")) {
    bool v = DecodeBoolConfigProp(value);
    TElRandomSettings s = GetRandomSettings();
    (is("UseSystemRandom") ? s.UseSystemEngine : s.UseInternalEngine) = v;
    return SetRandomSettings(s);
  }
  if (is("DefDeriveKeyIterations")) {
    int32_t v = DecodeIntConfigProp(value);
    if (v < 1 || v > MaxPBEIterationCount) InvalidValue();
    return SetDefDeriveKeyIterations(v);
  }
  if (is("EnableClientSideSSLFFDHE")) return GetSSLEnvironment().SetUseFFDHEGroups(DecodeBoolConfigProp(value));
  if (is("MaxASN1BufferLength")) {
    MaxASN1BufferLength = DecodeIntConfigProp(value);
    return;
  }
  if (is("MaxASN1TreeDepth")) {
    MaxASN1TreeDepth = DecodeIntConfigProp(value);
    return;
  }
  if (is("ASN1UseGlobalTagCache")) {
    ASN1UseGlobalTagCache = DecodeBoolConfigProp(value);
    return;
  }
  if (is("ListDelimiter")) {
    FListDelimiter = value;
    return;
  }
  if (is("ServerSSLDHKeyLength")) return SetServerDHKeyLength(DecodeIntConfigProp(value));
  if (is("UseSystemOAEPAndPSS")) return UseSystemOAEPAndPSS.store(DecodeBoolConfigProp(value));
  if (is("UseSystemNativeSizeCalculation")) return UseSystemNativeSizeCalculation.store(DecodeBoolConfigProp(value));
  if (is("AssignSystemSmartCardPins")) return AssignSystemSmartCardPins.store(DecodeBoolConfigProp(value));
  if (is("HardwareCryptoUsePolicy")) {
    std::string w = LowerCase(value);
    int32_t mode = FindWord(kHardwareWords, w);
    if (mode >= 0) GetBuiltInExtendedCryptoProvider()->GetBuiltInOptions().SetAccelerationMode(uint8_t(mode));
    return;
  }
  if (is("HttpUserAgent")) return SetDefaultUserAgent(value);
  if (is("HttpVersion")) {
    if (SameText(value, "1.0")) return SetDefaultHTTPVersion(hvHTTP10);
    if (SameText(value, "1.1")) return SetDefaultHTTPVersion(hvHTTP11);
    InvalidValue();
  }
  if (is("CookieCaching")) return SetCookieCaching(value);
  if (is("GlobalCookies")) {
    try {
      ByteArray bytes;
      bytes.reserve(value.size());
      for (char c : value) bytes.push_back(uint8_t(c));
      GetGlobalCookieManager()->LoadFromBytes(bytes);
    } catch (const std::exception& e) {
      CBaseUtils::RaiseException(&e);
      throw;
    }
    return;
  }
  if (is("LogFile")) return trace.SetFileName(value);
  if (is("LogDestination") || is("LogDetails")) {
    const bool destinations = is("LogDestination");
    RunListKey([&] {
      StringArray items = ListItems(value, true);
      uint32_t mask = 0;
      auto store = [&] { destinations ? trace.SetDestinations(mask) : trace.SetDetails(mask); };
      store();
      for (const std::string& item : items) {
        int32_t bit = destinations ? FindWord(kDestinationWords, item) : FindWord(kDetailWords, item);
        if (!destinations && item == "all") {
          mask = kAllLogDetails;
        } else if (bit < 0) {
          InvalidValue();
        } else {
          mask |= 1u << bit;
        }
        store();
      }
    });
    return;
  }
  if (is("LogFilters")) {
    RunListKey([&] { trace.SetFilters(ListItems(value, false)); });
    return;
  }
  if (is("LogLevel")) {
    std::string w = ModeWord(value);
    int32_t l = w.empty() ? 0 : FindWord(kLevelWords, w);
    if (l < 0) InvalidValue();
    return trace.SetLevel(TLogLevel(l));
  }
  if (is("LogRotationMode")) {
    int32_t m = FindWord(kRotationWords, ModeWord(value));
    if (m < 0) InvalidValue();
    return trace.SetRotationMode(TLogRotationMode(m));
  }
  if (is("LogFlushMode")) {
    std::string w = ModeWord(value);
    int32_t m = w.empty() ? lfmNone : FindWord(kFlushWords, w);
    if (m < 0) InvalidValue();
    return trace.SetFlushMode(TLogFlushMode(m));
  }
  if (is("LogMaxEventCount")) return trace.SetMaxEventCount(DecodeIntConfigProp(value));
  if (is("OCSPHashAlgorithm")) return SetDefaultOCSPHashAlgorithm(CPKIUtils::GetHashAlgorithm(value));
  if (is("UseOwnDNSResolver")) return SetUseOwnDNSResolver(DecodeBoolConfigProp(value));
  // "ProductVersion" is read only: a write fails as an unknown key below.
  CDavPrimaryComponentBase::SetConfigProp(name, value);
}

void CRozozuRazivuzePrimaryComponentBase::SetCookieCaching(const std::string& value) {
  if (SameText(value, "off")) {
    FCookieCaching = rccOff;
  } else if (SameText(value, "global")) {
    FCookieCaching = rccGlobal;
  } else {
    InvalidValue();
  }
}

void CRozozuRazivuzePrimaryComponentBase::ApplyCookieCaching(TElHTTPSClient* client) {
  if (!client) return;
  client->SetCookieManager(FCookieCaching == rccGlobal ? GetGlobalCookieManager() : nullptr);
}

std::string CRozozuRazivuzePrimaryComponentBase::ExecuteAction(const std::string&, CStringNameValuePairCollection&) {
  throw CoreException(SB_ERROR_INVALID_PARAMETER, "Unsupported action");
}

std::string CRozozuRazivuzePrimaryComponentBase::Do_DoAction(const std::string& actionId,
                                                             const std::string& actionParams) {
  CStringNameValuePairCollection pairs;
  try {
    if (!actionParams.empty()) {
      for (const std::string& item : CDavUtils::StringSplit(actionParams, ';', true)) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
          pairs.AddPair("", item);
        } else {
          pairs.AddPair(CDavUtils::StringTrim(item.substr(0, eq)), item.substr(eq + 1));
        }
      }
    }
    return ExecuteAction(CDavUtils::StringTrim(actionId), pairs);
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    CBaseUtils::RaiseException(&e, "Operation failed");
  }
}

void CRozozuRazivuzePrimaryComponentBase::GetExceptionDetails(const std::exception& e, int32_t& code,
                                                              std::string& message) {
  if (auto* r = dynamic_cast<const ERozozuRazivuzeError*>(&e)) {
    code = r->ErrorCode();
    message = r->what();
    return;
  }
  CDavPrimaryComponentBase::GetExceptionDetails(e, code, message);
}

CRozozuRazivuzeOptions& CRozozuRazivuzeOptions::Options() {
  return GetGlobalObject(gOptions, 400, [] { return new CRozozuRazivuzeOptions(); });
}

}  // namespace ovik
