// ovik-probe tls ext client|server HEX
// Decodes an extension block as the peer of that side receives it and prints
// one line per extension, in block order: the type code, then its values.
#include <string>

#include "net/tls/tls_extension_sets.h"
#include "probe.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

// The separator depends on s being non-empty rather than on an index: 0, 1, 2 passed through
// Decimal give "0,1,2", and an empty list gives "", which TlsExt prints as the bare type code.
template <class List, class Fn>
std::string Join(const List& items, Fn item) {
  std::string s;
  for (const auto& x : items) s += (s.empty() ? "" : ",") + item(x);
  return s;
}

std::string Decimal(int64_t v) { return std::to_string(v); }

std::string KeyShare(const TElSSLKeyShare& k) { return Decimal(k.Group) + ":" + BinaryToHex(k.GetKeyExchange()); }

// Finds the concrete class by trying casts in turn; the first match wins, so a class derived from
// one tested here needs its own test placed earlier. An empty result means there is nothing to
// print after the type code. Where the two hellos share a class but carry different content,
// GetServerSide picks the layout.
std::string Values(TElCustomSSLExtension& e) {
  if (auto* x = dynamic_cast<TElServerNameSSLExtension*>(&e)) {
    std::string s;
    for (int32_t i = 0; i < x->GetCount(); ++i) {
      const TElSSLServerName* n = x->GetServerNames(i);
      // Name type 0 is host_name in the server_name extension; entries of another type are still
      // listed, marked "other=".
      s += (s.empty() ? "" : " ") + std::string(n->NameType == 0 ? "host_name=" : "other=") + n->Name;
    }
    return s;
  }
  if (auto* x = dynamic_cast<TElMaxFragmentLengthSSLExtension*>(&e)) return Decimal(x->GetFragmentLength());
  if (auto* x = dynamic_cast<TElECCurvesSSLExtension*>(&e)) {
    std::string s;
    for (int32_t i = 0; i < x->GetCurveCount(); ++i) s += (i ? "," : "") + Decimal(x->GetCurves(i));
    return s;
  }
  if (auto* x = dynamic_cast<TElECPointsSSLExtension*>(&e))
    return Join(x->GetPointFormats(), [](uint8_t f) { return Decimal(f); });
  if (auto* x = dynamic_cast<TElSignatureAlgorithmsSSLExtension*>(&e)) {
    std::string s;
    // Four padded hex digits keep the leading zero of a scheme, so 0x0403 prints as "0403".
    for (int32_t i = 0; i < x->GetCount(); ++i) s += (i ? "," : "") + Format("%04X", x->GetSignatureScheme(i));
    return s;
  }
  if (auto* x = dynamic_cast<TElAppLayerProtocolNegotiationSSLExtension*>(&e))
    return Join(x->ProtocolNames(), [](const ByteArray& n) { return StringOf(n); });
  if (auto* x = dynamic_cast<TElRenegotiationInfoSSLExtension*>(&e))
    return "data=" + BinaryToHex(x->GetRenegotiatedConnection());
  if (auto* x = dynamic_cast<TElHeartbeatHelloSSLExtension*>(&e)) return "mode=" + Decimal(x->GetMode());
  if (auto* x = dynamic_cast<TElUseSRTPSSLExtension*>(&e))
    return Join(x->GetProfiles(), [](int32_t p) { return Decimal(p); }) + " mki=" + BinaryToHex(x->GetMKI());
  if (auto* x = dynamic_cast<TElCertHashTypesSSLExtension*>(&e)) {
    std::string s;
    // Each type is queried on its own, so the output is in ascending order and doesn't show the
    // order in the block.
    for (int32_t c = 0; c < 5; ++c)
      if (x->GetHashType(c)) s += (s.empty() ? "" : ",") + Decimal(c);
    return s;
  }
  if (auto* x = dynamic_cast<TElCustomUserNameSSLExtension*>(&e)) return "user=" + x->GetUserName();
  if (auto* x = dynamic_cast<TElSupportedVersionsSSLExtension*>(&e)) {
    // A server names the single version it selected, while a client sends a list, which the loop
    // below handles.
    if (e.GetServerSide()) return x->GetVersion() == sbTLS13 ? "0304" : "";
    std::string s;
    // Walks from newest to oldest, so the output order is fixed whatever order the client sent.
    // The minor byte on the wire is one less than the enum value: v = 5 prints "0304".
    for (int v = sbTLS13; v >= sbTLS1; --v)
      if (x->IsVersionSet(uint8_t(v))) s += (s.empty() ? "" : ",") + Format("03%02X", v - 1);
    return s;
  }
  if (auto* x = dynamic_cast<TElCookieSSLExtension*>(&e)) return "cookie=" + BinaryToHex(x->GetCookie());
  if (auto* x = dynamic_cast<TElClientKeyShareSSLExtension*>(&e)) {
    std::string s;
    for (int32_t i = 0; i < x->GetCount(); ++i) s += (i ? " " : "") + KeyShare(*x->GetKeyShares(i));
    return s;
  }
  if (auto* x = dynamic_cast<TElServerKeyShareSSLExtension*>(&e)) return KeyShare(x->KeyShare());
  if (auto* x = dynamic_cast<TElPreSharedKeySSLExtension*>(&e)) {
    // The server's answer is only an index into the client's list, so it has no identities or
    // binders to print.
    if (e.GetServerSide()) return "selected=" + Decimal(x->GetSelectedIdentity());
    std::string s;
    for (int32_t i = 0; i < x->GetIdentityCount(); ++i) {
      const TElSSLPSKIdentity* id = x->GetIdentities(i);
      // One identity prints as identity/age/binder, with the age in decimal and the other two in
      // hex.
      s += (i ? " " : "") + BinaryToHex(id->GetIdentity()) + "/" + Decimal(id->ObfuscatedTicketAge) + "/" +
           BinaryToHex(id->GetBinder());
    }
    return s;
  }
  if (auto* x = dynamic_cast<TElPSKExchangeModesSSLExtension*>(&e)) {
    // Mode 0 is PSK alone and mode 1 is PSK with (EC)DHE. The class keeps them as two flags, so a
    // client offering both prints "0,1" in either order of sending.
    std::string s = x->GetPSKOnly() ? "0" : "";
    if (x->GetPSKWithDHE()) s += s.empty() ? "1" : ",1";
    return s;
  }
  if (auto* x = dynamic_cast<TElCertificateAuthoritiesSSLExtension*>(&e)) {
    std::string s;
    for (int32_t i = 0; i < x->GetAuthorityCount(); ++i) s += (i ? " " : "") + RDNToString(*x->GetAuthorities(i));
    return s;
  }
  if (auto* x = dynamic_cast<TElOIDFiltersSSLExtension*>(&e)) {
    std::string s;
    for (int32_t i = 0; i < x->Filters().GetCount(); ++i)
      s += (i ? " " : "") + BinaryToHex(x->Filters().GetOID(i)) + "=" + BinaryToHex(x->Filters().GetValue(i));
    return s;
  }
  if (auto* x = dynamic_cast<TElCertificateStatusSSLExtension*>(&e)) {
    if (e.GetServerSide()) return "response=" + BinaryToHex(x->GetOCSPResponse());
    // The request count is printed only for a status type the class recognises.
    std::string s = x->GetStatusType() == cstUnknown ? "unknown" : "requests=" + Decimal(x->GetRequestCount());
    return s;
  }
  if (auto* x = dynamic_cast<TElCertificateTypeRequest*>(&e))
    return Join(x->CertificateTypes(), [](uint8_t t) { return Decimal(t); });
  if (auto* x = dynamic_cast<TElCertificateTypeResponse*>(&e)) return Decimal(x->GetCertificateType());
  if (auto* x = dynamic_cast<TElTrustedCAsSSLExtension*>(&e)) return "entries=" + Decimal(x->GetTrustedCACount());
  // These print no values, so their line is the type code alone.
  if (dynamic_cast<TElExtendedMasterSecretSSLExtension*>(&e) || dynamic_cast<TElTruncatedHMACSSLExtension*>(&e) ||
      dynamic_cast<TElClientCertURLsSSLExtension*>(&e))
    return "";
  // 35 is the session_ticket code. The number is tested because no class above has matched by this
  // point.
  if (e.GetExtensionType() == 35) {
    // The engines keep no session_ticket member; a temporary object decodes it.
    TElSessionTicketSSLExtension t;
    t.SetExtensionData(e.ExtensionData());
    return "ticket=" + BinaryToHex(t.GetTicket());
  }
  // Anything unrecognised stays visible as hex. The label is printed even for an empty body, which
  // tells it apart from the flag extensions above.
  return "raw=" + BinaryToHex(e.ExtensionData());
}

}  // namespace

// Called by the tls command for "tls ext client|server HEX".
int TlsExt(const Args& a) {
  if (a.size() != 2 || (a[0] != "client" && a[0] != "server")) return Usage("tls ext client|server HEX");
  const bool server = a[0] == "server";
  TElClientSSLExtensions clientSet;
  TElServerSSLExtensions serverSet;
  // The cast gives both arms the common base type; without it the conditional would mix two
  // unrelated derived types and not compile.
  TElCustomSSLExtensions& set = server ? static_cast<TElCustomSSLExtensions&>(serverSet) : clientSet;
  std::vector<TElCustomSSLExtension*> received;
  // The side argument names the sender: "server" decodes the block as a ServerHello, "client" as a
  // ClientHello. The entries of received are plain pointers that this function doesn't free, and
  // both sets stay alive until the loop below is done.
  set.LoadFromBlock(HexToBinary(a[1]), server, server ? tedServerHello : tedClientHello, &received);
  for (TElCustomSSLExtension* e : received) {
    std::string v = Values(*e);
    // The space is added only when there is a value, so a flag such as extended_master_secret
    // prints just "23".
    PrintLine(Decimal(e->GetExtensionType()) + (v.empty() ? "" : " " + v));
  }
  return 0;
}

}  // namespace ovik::probe
