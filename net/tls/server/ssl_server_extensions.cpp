// The server's side of hello extensions: reading the client's block and
// writing the TLS 1.0-1.2 ServerHello block.
#include "net/tls/server/session_pool.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_legacy.h"
#include "net/tls/tls_extension_tls13.h"
#include "rtl/text.h"

namespace ovik {

namespace {
constexpr int32_t kExtSessionTicket = 35;
constexpr int32_t kExtEarlyData = 42;
constexpr uint16_t kExtServerName = 0, kExtECPointFormats = 11, kExtSignatureAlgorithms = 13, kExtALPN = 16,
                   kExtExtendedMasterSecret = 23, kExtKeyShare = 51;

int32_t FragmentSize(uint8_t Code) {
  switch (Code) {
    case 1: return 512;  // RFC 6066 codes 1..4 are 2^9..2^12
    case 2: return 1024;
    case 3: return 2048;
    case 4: return 4096;
    default: return 12000;
  }
}

int32_t DigestHash(TSBDigestAlgorithm Digest) {
  switch (Digest) {
    case daSHA256: return 0x7104;
    case daSHA384: return 0x7105;
    case daSHA512: return 0x7106;
    case daSHA: return 0x7101;
    default: return 0x7FFF;
  }
}

void AppendExtension(ByteArray& Out, int32_t Type, ByteSpan Body) {
  Out.push_back(uint8_t(Type >> 8));
  Out.push_back(uint8_t(Type));
  Out.push_back(uint8_t(Body.size() >> 8));
  Out.push_back(uint8_t(Body.size()));
  Out.insert(Out.end(), Body.begin(), Body.end());
}
// A switched-on extension of the server's set, written as its side sends it.
void AppendIfEnabled(ByteArray& Out, TElCustomSSLExtension* Extension) {
  if (!Extension || !Extension->GetEnabled()) return;
  Extension->SetServerSide(true);
  AppendExtension(Out, Extension->GetExtensionType(), Extension->GetExtensionData());
}

// The 2-byte total length and the extensions; empty without any.
ByteArray WithBlockLength(const ByteArray& Body) {
  if (Body.empty()) return {};
  ByteArray out{uint8_t(Body.size() >> 8), uint8_t(Body.size())};
  out.insert(out.end(), Body.begin(), Body.end());
  return out;
}
}  // namespace

bool TElSSLServer::ClientExtensionBodiesWellFormed(ByteSpan Extensions) {
  std::vector<TSSLExtensionFrame> frames;
  if (!SplitHelloExtensions(Extensions, frames)) return false;
  // A vector whose length prefix covers the rest of the body exactly.
  auto exactVector16 = [](ByteSpan Body, ByteSpan& List) {
    if (Body.size() < 2 || ReadBE16(Body, 0) != Body.size() - 2) return false;
    List = Body.subspan(2);
    return true;
  };
  // Entries of Head bytes ending in a 2-byte length, each followed by that
  // many (1 or more) bytes, filling the list exactly.
  auto entries = [](ByteSpan List, size_t Head) {
    for (size_t p = 0; p < List.size();) {
      if (List.size() - p < Head) return false;
      const size_t n = ReadBE16(List, p + Head - 2);
      if (n == 0 || n > List.size() - p - Head) return false;
      p += Head + n;
    }
    return true;
  };
  for (const TSSLExtensionFrame& f : frames) {
    ByteSpan list;
    switch (f.Type) {
      case kExtServerName:  // entries of a type and a name of 1 or more bytes, at least one
        if (!exactVector16(f.Body, list) || list.empty() || !entries(list, 3)) return false;
        break;
      case kExtECPointFormats:  // a count byte and 1..255 formats
        if (f.Body.size() < 2 || f.Body[0] != f.Body.size() - 1) return false;
        break;
      case kExtExtendedMasterSecret:  // always empty
        if (!f.Body.empty()) return false;
        break;
      case kExtSignatureAlgorithms:  // two-byte schemes, at least one
        if (!exactVector16(f.Body, list) || list.empty() || list.size() % 2 != 0) return false;
        break;
      case kExtALPN:  // names of 1..255 bytes, at least one
        if (!exactVector16(f.Body, list) || list.empty()) return false;
        for (size_t p = 0; p < list.size(); p += 1 + size_t(list[p]))
          if (list[p] == 0 || size_t(list[p]) > list.size() - p - 1) return false;
        break;
      case kExtKeyShare:  // entries of group, key length and a key of that length
        if (!exactVector16(f.Body, list) || !entries(list, 4)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

bool TElSSLServer::ClientServerNameAcceptable(ByteSpan Extensions) {
  std::vector<TSSLExtensionFrame> frames;
  if (!SplitHelloExtensions(Extensions, frames)) return false;
  for (const TSSLExtensionFrame& f : frames) {
    if (f.Type != kExtServerName) continue;
    bool hostName = false;
    // Entries of a type, a 2-byte length and the name (checked well-formed).
    for (size_t p = 2; p + 3 <= f.Body.size();) {
      const size_t n = ReadBE16(f.Body, p + 1);
      if (f.Body[p] == 0) {
        if (hostName) return false;
        hostName = true;
        // Service names hold underscores and other visible ASCII; no NUL,
        // control character, blank or byte above 127 names a host.
        for (size_t i = p + 3; i < p + 3 + n; ++i)
          if (f.Body[i] <= 0x20 || f.Body[i] >= 0x7F) return false;
      }
      p += 3 + n;
    }
  }
  return true;
}

std::string TElSSLServer::RequestedServerName() const {
  const TElServerNameSSLExtension* sni = FPeerExtensions.GetServerName();
  if (!sni->GetEnabled()) return {};
  for (int32_t i = 0; i < sni->GetCount(); ++i) {
    const TElSSLServerName* n = sni->GetServerNames(i);
    if (n->NameType != 0) continue;
    return LowerCase(n->Name);
  }
  return {};
}

void TElSSLServer::ParseClientExtensions(ByteSpan Block, TSBSSLExtensionDisposition Disposition) {
  if (Disposition == tedClientHello) FAgreedFragment = 0;
  if (Block.empty()) return;  // a hello without extensions
  FPeerExtensions.LoadFromBlock(Block, false, Disposition);
  for (int32_t i = 0; i < FPeerExtensions.GetOtherCount(); ++i) {
    TElCustomSSLExtension* e = FPeerExtensions.GetOtherExtensions(i);
    if (e->GetExtensionType() == kExtSessionTicket) {
      FPeerExtensions.SetUseSessionTicket(true);
      FReceivedTicket = e->GetExtensionData();
    } else if (e->GetExtensionType() == kExtEarlyData) {
      FPeerExtensions.SetEarlyData(true);
    }
  }
  if (OnExtensionsReceived) OnExtensionsReceived(*this, uint8_t(Disposition));
  if (Disposition == tedClientHello) {
    if (FPeerExtensions.GetTruncatedHMAC()->GetEnabled() && FExtensions.GetTruncatedHMAC()->GetEnabled() &&
        FCipherSuite.MACKeyLength > 0)
      FCipherSuite.MACLength = 10;
    auto* peerMFL = FPeerExtensions.GetMaxFragmentLength();
    auto* ownMFL = FExtensions.GetMaxFragmentLength();
    if (peerMFL->GetEnabled() && ownMFL->GetEnabled()) {
      // Stored codes count from 0 (= 512 bytes); the wire codes from 1.
      FMaxFragment = std::min(FragmentSize(uint8_t(peerMFL->GetFragmentLength() + 1)),
                              FragmentSize(uint8_t(ownMFL->GetFragmentLength() + 1)));
      ownMFL->SetFragmentLength(peerMFL->GetFragmentLength());
      // The length echoed is the client's: both sides' records keep to it.
      if (peerMFL->GetFragmentLength() < 4) FAgreedFragment = FragmentSize(uint8_t(peerMFL->GetFragmentLength() + 1));
    }
    auto* peerHB = FPeerExtensions.GetHeartbeat();
    auto* ownHB = FExtensions.GetHeartbeat();
    const bool both = peerHB->GetEnabled() && ownHB->GetEnabled();
    FPeerMaySendHeartbeatRequests = both && ownHB->GetMode() == 1;
    FPeerAcceptsHeartbeatRequests = both && peerHB->GetMode() == 1;
  }
  auto* psk = FPeerExtensions.GetPreSharedKey();
  FOfferedTickets.clear();
  if (!IsVersionEnabled(sbTLS13) || Disposition != tedClientHello || !psk->GetEnabled()) return;
  FOfferedTickets.resize(size_t(psk->GetIdentityCount()));
  for (int32_t i = 0; i < psk->GetIdentityCount(); ++i) {
    TElSSLPSKIdentity* id = psk->GetIdentities(i);
    if (id->ObfuscatedTicketAge != 0 && FSessionPool) {
      int32_t hash = 0x7FFF;
      bool early = false;
      TObject* info = nullptr;
      uint8_t suite = 0;
      SecureBytes key = FSessionPool->FindTicket(id->GetIdentity(), id->ObfuscatedTicketAge, hash, early, info, &suite);
      if (!key.empty()) {
        id->SetKey(key);
        id->Resumption = true;
        id->HashAlgorithm = hash;
        FOfferedTickets[size_t(i)] = TOfferedTicket{info, early, suite};
        continue;
      }
    }
    ByteArray key;
    int32_t suite = -1;
    if (OnKeyNeeded) OnKeyNeeded(*this, id->GetIdentity(), key, suite);
    if (key.empty()) continue;
    id->SetKey(key);
    id->Resumption = false;
    const TSSLCipherSuiteRow* row = FindCipherSuiteByIndex(suite);
    id->HashAlgorithm = row ? DigestHash(row->Digest)
                            : key.size() == 48 ? 0x7105 : key.size() == 32 ? 0x7104 : 0x7FFF;
    SecureZero(key.data(), key.size());
  }
}

ByteArray TElSSLServer::TLS1BuildServerExtensions() {
  ByteArray body;
  auto put = [&](TElCustomSSLExtension* e) { AppendIfEnabled(body, e); };
  TElServerSSLExtensions& x = FExtensions;
  put(x.GetServerName());
  put(x.GetMaxFragmentLength());
  put(x.GetTrustedCAs());
  put(x.GetTruncatedHMAC());
  if (FCertURLsAgreed) AppendExtension(body, 2, {});
  // Answered only when a CertificateStatus follows.
  if (FStapleExtension != 0) AppendExtension(body, FStapleExtension, {});
  put(x.GetUserName());
  // The certificate types answer only what the client asked.
  if (FAnswerServerCertType) AppendExtension(body, 20, ByteArray{FServerCertType});
  if (FAnswerClientCertType) AppendExtension(body, 19, ByteArray{FClientCertType});
  put(x.GetECCurves());
  put(x.GetECPoints());
  if (x.GetUseSessionTicket() && FPeerExtensions.GetUseSessionTicket() && FSessionPool)
    AppendExtension(body, kExtSessionTicket, {});
  put(x.GetRenegotiationInfo());
  put(x.GetHeartbeat());
  put(x.GetExtendedMasterSecret());
  put(x.GetALPN());
  put(x.GetSRTP());
  for (int32_t i = 0; i < x.GetOtherCount(); ++i) put(x.GetOtherExtensions(i));
  return WithBlockLength(body);
}

ByteArray TElSSLServer::TLS13BuildExtensions(TSBSSLExtensionDisposition Disposition) {
  ByteArray body;
  auto put = [&](TElCustomSSLExtension* e) { AppendIfEnabled(body, e); };
  TElServerSSLExtensions& x = FExtensions;
  switch (Disposition) {
    case tedServerHello:
      put(x.GetSupportedVersions());
      put(x.GetKeyShare());
      put(x.GetPreSharedKey());
      break;
    case tedEncryptedExtensions:
      if (x.GetEarlyData()) AppendExtension(body, kExtEarlyData, {});
      put(x.GetALPN());
      break;
    case tedCertificateRequest:
      put(x.GetCertificateStatus());
      put(x.GetSignatureAlgorithms());
      put(x.GetOIDFilters());
      put(x.GetCertificateAuthorities());
      break;
    default: break;
  }
  for (int32_t i = 0; i < x.GetOtherCount(); ++i)
    if (x.GetOtherExtensions(i)->GetDisposition() == Disposition) put(x.GetOtherExtensions(i));
  return WithBlockLength(body);
}

}  // namespace ovik
