/*
 * Turns stored TLS settings into calls on server objects. ApplyForServer configures the threaded
 * server and ApplyForLowerLevelServer a single engine; both use the same cipher and curve parsers,
 * passing null for the target they don't have. Those lists are read left to right, so a later
 * entry overrides an earlier one. ApplyExtensionSwitches works apart from them on an extension set
 * and acts only on entries with an explicit sign.
 */
#include "components/server/tls_server_settings.h"

#include <algorithm>
#include <vector>

#include "components/core/dav_utils.h"
#include "components/product/net_apply.h"
#include "net/tls/server/simple_ssl_server.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_extension_cert.h"
#include "net/tls/tls_extension_sets.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// "," counts as ";"; empty entries are dropped, entries are not trimmed.
StringArray SettingEntries(const std::string& text) {
  // For example, "a,,b; c" gives "a", "b" and " c"; the last keeps its space and so won't match a
  // name "c".
  return CDavUtils::StringSplit(StringReplaceAll(text, ",", ";"), ';', true);
}

// Removes a leading sign; anything but '-' enables.
bool TakeSign(std::string& entry) {
  // Needs a non-empty entry, which SettingEntries guarantees. The sign is read before the erase
  // below shifts the text: "-x" becomes "x" and returns false, while a bare "x" returns true.
  const bool enable = entry[0] != '-';
  if (entry[0] == '-' || entry[0] == '+') entry.erase(0, 1);
  return enable;
}

}  // namespace

CTLSServerSettings::CTLSServerSettings() { SetSSLOptions(512); }

std::unique_ptr<CDavContainerComponentBase> CTLSServerSettings::CreateInstance() {
  return std::make_unique<CTLSServerSettings>();
}

// Listed suites get falling priorities in list order. With "-all;A;-B;C" every suite goes off,
// then A is enabled at 10000 and C at 9999; B is disabled and uses up no number.
void CTLSServerSettings::ChangeCiphersuites(TElSimpleSSLServer* Server, TElSSLServer* LowerLevelServer,
                                            const std::string& Value) {
  auto enable = [&](int32_t i, bool on) {
    if (Server) Server->SetCipherSuiteEnabled(i, on);
    if (LowerLevelServer) LowerLevelServer->SetCipherSuiteEnabled(i, on);
  };
  int32_t priority = 10000;
  for (std::string entry : SettingEntries(Value)) {
    const bool on = TakeSign(entry);
    if (entry == "all") {
      // Switches every suite but leaves priorities alone, so "all" doesn't disturb the numbering
      // of named suites.
      for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) enable(i, on);
      continue;
    }
    for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) {
      if (!SameText(GetCipherSuiteName(i), entry)) continue;
      enable(i, on);
      if (on) {
        if (Server) Server->SetCipherSuitePriority(i, priority);
        if (LowerLevelServer) LowerLevelServer->SetCipherSuitePriority(i, priority);
        --priority;
      }
      break;
    }
  }
}

void CTLSServerSettings::ChangeECCurves(TElSimpleSSLServer* Server, TElSSLServer* LowerLevelServer,
                                        const std::string& Value) {
  StringArray entries = SettingEntries(Value);
  // An empty setting leaves the target's current groups untouched.
  if (entries.empty()) return;
  // The threaded server keeps a group list (empty: the engine's own groups).
  std::vector<int32_t> groups;
  if (Server) {
    groups = Server->Curves;
    // An empty list stands for the engine's own groups, so it is spelled out first; otherwise
    // removing one group would have nothing to remove from, and adding one would leave only that
    // group.
    if (groups.empty())
      groups = {SB_GROUP_X25519, SB_GROUP_X448, SB_GROUP_SECP256R1, SB_GROUP_SECP384R1, SB_GROUP_SECP521R1};
  }
  auto set = [&](int32_t g, bool on) {
    if (LowerLevelServer) LowerLevelServer->SetCurveEnabled(g, on);
    auto it = std::find(groups.begin(), groups.end(), g);
    // A group already present keeps its position; a new one goes to the end.
    if (on && it == groups.end()) groups.push_back(g);
    if (!on && it != groups.end()) groups.erase(it);
  };
  for (std::string entry : entries) {
    const bool on = TakeSign(entry);
    if (entry == "all") {
      for (int32_t g = 1; g <= CTLSUtils::ECCurveCount; ++g) set(g, on);
      continue;
    }
    // Zero means the name is unknown, and the entry is skipped.
    if (int32_t g = CTLSUtils::GetECCurveByName(entry)) set(g, on);
  }
  // Written back once, after all entries, so the server gets only the final list.
  if (Server) Server->Curves = groups;
}

void CTLSServerSettings::ApplyForLowerLevelServer(TElSSLServer& Server) {
  ChangeCiphersuites(nullptr, &Server, Ciphersuites);
  ChangeECCurves(nullptr, &Server, ECCurves);
  Server.SetVersions(GetVersionsValue());
  Server.SetOptions(GetSSLOptionsValue());
  Server.SetRenegotiationAttackPreventionMode(
      TSBRenegotiationAttackPreventionMode(GetRenegotiationAttackPreventionModeValue()));
}

void CTLSServerSettings::ApplyForServer(TElSimpleSSLServer& Server) {
  ChangeCiphersuites(&Server, nullptr, Ciphersuites);
  ChangeECCurves(&Server, nullptr, ECCurves);
  Server.Versions = GetVersionsValue();
  Server.Options = GetSSLOptionsValue();
  Server.RenegotiationAttackPreventionMode =
      TSBRenegotiationAttackPreventionMode(GetRenegotiationAttackPreventionModeValue());
  // UseTLS is set on the threaded server only; the engine variant above has no counterpart.
  Server.UseTLS = UseTLS();
}

// PeerSentMFL has three states: null skips "mfl" entries, false disables that extension whatever
// the sign, and true lets the sign decide.
void CTLSServerSettings::ApplyExtensionSwitches(TElServerSSLExtensions& x, const std::string& Text,
                                                const bool* PeerSentMFL) {
  for (const std::string& entry : SettingEntries(Text)) {
    const char sign = entry[0];
    // Unlike the cipher and curve lists, an entry without a sign is ignored here.
    if (sign != '+' && sign != '-' && sign != '*') continue;
    std::string rest = entry.substr(1);
    const size_t open = rest.find('(');
    const std::string name = LowerCase(rest.substr(0, open));
    std::string parameter;
    if (open != std::string::npos) {
      parameter = rest.substr(open + 1);
      if (!parameter.empty() && parameter.back() == ')') parameter.pop_back();
    }
    auto onOff = [sign](auto* ext) {
      // '*' leaves the extension as it is.
      if (sign != '*') ext->SetEnabled(sign == '+');
    };
    if (name == "ecpoints") onOff(x.GetECPoints());
    else if (name == "reninfo") onOff(x.GetRenegotiationInfo());
    else if (name == "mfl") {
      if (!PeerSentMFL) continue;
      if (!*PeerSentMFL) x.GetMaxFragmentLength()->SetEnabled(false);
      else onOff(x.GetMaxFragmentLength());
    }
    else if (name == "strictcert") { if (sign != '*') x.SetStrictCertificate(sign == '+'); }
    else if (name == "psk") onOff(x.GetPreSharedKey());
    else if (name == "keyshare") onOff(x.GetKeyShare());
    else if (name == "cas") onOff(x.GetCertificateAuthorities());
    else if (name == "certstatus") {
      auto* status = x.GetCertificateStatus();
      // Here '*' disables too, unlike in the other switches.
      if (sign != '+') {
        status->SetEnabled(false);
        continue;
      }
      if (open == std::string::npos) return;  // nothing to staple: the rest of the list is not applied
      // Responses are separated by ':' because ',' and ';' already split the list.
      // "+certstatus(a:b)" sets the count to 2 and fills slots 0 and 1, and only then is the
      // extension enabled.
      StringArray parts = CDavUtils::StringSplit(parameter, ':', false);
      status->SetOCSPResponseCount(int32_t(parts.size()));
      for (size_t i = 0; i < parts.size(); ++i)
        status->SetOCSPResponses(int32_t(i), CDavUtils::StringToBinary(parts[i]));
      status->SetEnabled(true);
    }
    else if (name == "trunchmac") onOff(x.GetTruncatedHMAC());
    else if (name == "eccurves") onOff(x.GetECCurves());
    else if (name == "stateless") { if (sign != '*') x.SetUseSessionTicket(sign == '+'); }
    else if (name == "hashtypes") onOff(x.GetCertHashTypes());
    else if (name == "heartbeat") onOff(x.GetHeartbeat());
    else if (name == "sigalgs") onOff(x.GetSignatureAlgorithms());
    else if (name == "srp") onOff(x.GetSRP());
    else if (name == "ems") onOff(x.GetExtendedMasterSecret());
    else if (name == "versions") onOff(x.GetSupportedVersions());
    else if (name == "cookie") onOff(x.GetCookie());
    else if (name == "appproto") onOff(x.GetALPN());
    else if (name == "oidfilters") onOff(x.GetOIDFilters());
  }
}

}  // namespace ovik
