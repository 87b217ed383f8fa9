/*
 * Holds one client connection's settings, decides what its ClientHello offers and installs the
 * record keys of TLS 1.0 to 1.3. BuildOfferedSuites and PrepareClientHello settle suites, version
 * and extensions; WriteClientExtensions serialises them, and TLS13ComputeBinders patches the
 * finished hello. After a suite is selected, FSuiteParams, the two randoms and the stored
 * transcript feed the key steps: TLS1CalculateKeys then TLS1SetInputKeys, or
 * TLS13CalculateKeyShareSecret then TLS13DeriveTrafficSecrets for stage 1 and stage 2. When a
 * record-key step fails, it reports through DoError and then closes through DoCloseConnection, so
 * by the time a caller sees false the connection is already down.
 */
#include "net/tls/client/tls_client.h"

#include <algorithm>
#include <cstring>

#include "crypto/engines/sym_engine.h"
#include "crypto/engines/sym_key.h"
#include "crypto/front/hash_function.h"
#include "crypto/random/random.h"
#include "rtl/datetime.h"

namespace ovik {
namespace {

constexpr int32_t kErrorNoCipher13 = 75789;
constexpr int32_t kErrorBinderMalformed = 75797;

// A range test, so it relies on the elliptic-curve members of the enum being contiguous from
// kaECDH_ECDSA to kaECDHE_PSK; a new member placed between them counts as EC.
bool IsECKeyExchange(TSBKeyExchangeAlgorithm k) { return k >= kaECDH_ECDSA && k <= kaECDHE_PSK; }

// Whether the built-in engines serve a suite's bulk cipher.
bool CipherServed(TSBEncryptAlgorithm c, const TElBuiltInSymmetricCryptoFactory& f) {
  switch (c) {
    // The null cipher and ChaCha20-Poly1305 are accepted without asking the factory. For AES the
    // question is per key size, so the CBC, GCM and CCM forms of AES-128 stand or fall together.
    case eaNULL:
    case eaChaCha20Poly1305: return true;
    case eaRC4: return f.IsAlgorithmSupported(0x7001);
    case eaRC2: return f.IsAlgorithmSupported(0x7004);
    case eaDES: return f.IsAlgorithmSupported(0x7002);
    case ea3DES: return f.IsAlgorithmSupported(0x7003);
    case eaIDEA: return f.IsAlgorithmSupported(0x7014);
    case eaAES128:
    case eaAES128GCM:
    case eaAES128CCM:
    case eaAES128CCM8: return f.IsAlgorithmSupported(0x7005);
    case eaAES256:
    case eaAES256GCM: return f.IsAlgorithmSupported(0x7007);
    case eaCamellia128:
    case eaCamellia256:
    case eaCamellia128GCM:
    case eaCamellia256GCM: return f.IsAlgorithmSupported(0x7012);
    case eaSeed: return f.IsAlgorithmSupported(0x7020);
  }
  // A cipher missing from the switch counts as not served, and BuildOfferedSuites then leaves its
  // suites out of the hello. A new bulk cipher needs a case here before it can be offered.
  return false;
}

// Zeroes the bytes before the swap with an empty temporary frees the buffer; a plain clear would
// leave the old contents in memory. The vector ends with size 0, which TLS1SetInputKeys relies on
// to notice a spent MAC key.
void Wipe(SecureBytes& b) {
  SecureZero(b.data(), b.size());
  SecureBytes().swap(b);
}

// Copies a derived secret into wiping storage and then releases the source, so the argument must
// not be used afterwards.
SecureBytes ToSecure(ByteArray&& a) {
  SecureBytes r(a.begin(), a.end());
  ReleaseSSLByteArray(a);
  return r;
}

// Appends a raw extension: 2-byte type, 2-byte length, both big-endian, then the body. Type 35
// with a 3-byte body gives 00 23 00 03 and the three bytes. The length field keeps the low 16
// bits, so the body must not exceed 65535 bytes.
void WriteRaw(ByteArray& block, uint16_t type, ByteSpan body) {
  block.push_back(uint8_t(type >> 8));
  block.push_back(uint8_t(type));
  block.push_back(uint8_t(body.size() >> 8));
  block.push_back(uint8_t(body.size()));
  block.insert(block.end(), body.begin(), body.end());
}

}  // namespace

TElSSLClient::TElSSLClient() {
  FUsedCertTypeExt = cteAuto;
  FECCurve = SB_CURVE_NONE;
  FEnabled = true;
  // Must exist before EnableDefaultGroups runs below, because SetECCurve and SetECPointFormat
  // dereference FExtensions.
  FExtensions = std::make_unique<TElClientSSLExtensions>();
  FPeerExtensions = std::make_unique<TElServerSSLExtensions>();
  FSessionTickets = std::make_unique<TElSSLSessionTicketManager>();
  FMaxRecordPayload = 8192;
  ClearCiphers();
  FServerSignatureHash = FClientSignatureHash = 0x7FFF;
  EnableDefaultGroups();
  FRapm = rapmAuto;
  FOptions |= TSBSSLOptions(1u << ssloAutoAddServerNameExtension);
  FVersions = SB_VERSIONS_TLS1_13;
  FUseExtendedMasterSecret = false;
  FCreationTicks = GetTickCount64();
  FAutoValidateCertificates = true;
}

TElSSLClient::~TElSSLClient() {
  // The SRP password lives only here, never in a stored session.
  SecureZero(FSRPPassword.data(), FSRPPassword.size());
  ReleaseSecrets();
  ClearCiphers();
  ClearKeyShares();
}

void TElSSLClient::EnableDefaultGroups() {
  // Goes through the public setters, so the two extensions are switched on along with their
  // entries. Finite-field groups are added only when the environment asks for them.
  for (int32_t g = 1; g <= 30; ++g) SetECCurve(g, true);
  // "EnableClientSideSSLFFDHE" of the environment.
  if (GetSSLEnvironment().GetUseFFDHEGroups())
    for (int32_t g = SB_GROUP_FFDHE2048; g <= SB_GROUP_FFDHE8192; ++g) SetECCurve(g, true);
  for (uint8_t f = 0; f <= 2; ++f) SetECPointFormat(f, true);
}

std::unique_ptr<TElSSLConnectionInfo> TElSSLClient::CreateConnectionInfo() {
  auto info = std::make_unique<TElSSLConnectionInfo>(this);
  info->ClientFlag = true;
  return info;
}

void TElSSLClient::ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration) {
  EnableDefaultGroups();
  // PrepareClientHello switches both extensions off when no enabled suite needs curves. They are
  // turned on again here because the configuration about to be applied may enable such suites.
  FExtensions->GetECCurves()->SetEnabled(true);
  FExtensions->GetECPoints()->SetEnabled(true);
  // The base class runs last, so whatever it sets wins over the defaults restored above.
  TElSSLClass::ApplyPredefinedConfiguration(Configuration);
}

ByteArray TElSSLClient::GetSessionID() const {
  return FCurrentVersion >= sbTLS1 ? FSessionID : ByteArray{};
}

void TElSSLClient::SetECCurve(int32_t Group, bool Enable) {
  auto* e = FExtensions->GetECCurves();
  e->SetCurveEnabled(Group, Enable);
  // The extension is switched on even when a group is being disabled, so disabling one group keeps
  // the rest on offer.
  e->SetEnabled(true);
}

void TElSSLClient::SetECPointFormat(uint8_t Format, bool Enable) {
  auto* e = FExtensions->GetECPoints();
  e->SetPointFormatEnabled(Format, Enable);
  e->SetEnabled(true);
}

bool TElSSLClient::GetECCurve(int32_t Group) const {
  auto* e = FExtensions->GetECCurves();
  // False while the extension itself is off, even if the group is still marked as enabled inside
  // it.
  return e->GetEnabled() && e->GetCurveEnabled(Group);
}

void TElSSLClient::ClearCiphers() {
  FRecordLayer.GetReadCipher().Clear();
  FRecordLayer.GetWriteCipher().Clear();
}

// --- ClientHello ----------------------------------------------------------------------------

void TElSSLClient::BuildOfferedSuites() {
  TElBuiltInSymmetricCryptoFactory factory;
  struct TCandidate {
    int32_t Priority;
    size_t Row;
    uint16_t Code;
  };
  // Suites that are disabled or whose cipher has no engine drop out here, so the server cannot be
  // invited to choose something this client is unable to run.
  std::vector<TCandidate> kept;
  auto rows = CipherSuiteRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const TSSLCipherSuiteRow& r = rows[i];
    if (!GetCipherSuiteEnabled(r.Index) || !CipherServed(r.Cipher, factory)) continue;
    kept.push_back({GetCipherSuitePriority(r.Index), i, r.Code()});
  }
  // The sort must be stable: equal priorities keep table order. Rows 0, 1, 2 with priorities 5, 9,
  // 5 are offered as 1, 0, 2.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TCandidate& a, const TCandidate& b) { return a.Priority > b.Priority; });
  FOfferedCipherSuites.clear();
  for (const auto& c : kept) FOfferedCipherSuites.push_back(c.Code);
}

// Must run before WriteClientExtensions and GetHelloCipherSuites, which read the extension states
// and the FSendRenegotiationSCSV flag set here. It can run again for a later hello on the same
// object.
void TElSSLClient::PrepareClientHello() {
  // A renegotiation offers the version of the connection, in its records.
  if (!FRenegotiating) {
    // Ends on the highest enabled version, since later matches overwrite earlier ones; gaps in the
    // enabled set do not matter. With none of the four enabled it stays at TLS 1.0.
    FCurrentVersion = sbTLS1;
    for (TSBVersion v : {sbTLS1, sbTLS11, sbTLS12, sbTLS13})
      if (IsVersionEnabled(v)) FCurrentVersion = v;
  }
  const bool tls13 = FCurrentVersion == sbTLS13;
  FRecordVersion[0] = 3;
  // The minor version byte counts up from TLS 1.0, which gives 03 01.
  FRecordVersion[1] = uint8_t(FCurrentVersion - sbTLS1 + 1);
  FHelloVersion[0] = 3;
  // TLS 1.3 keeps 03 03 in the hello's legacy version field; the real offer travels in the
  // supported_versions extension.
  FHelloVersion[1] = tls13 ? 3 : FRecordVersion[1];
  // The first flight goes out under 03 01, the common choice that middle
  // boxes pass; 03 04 never appears in a record header.
  if (!FRenegotiating) FRecordLayer.SetRecordVersion(3, 1);

  RandomGenerate(FClientRandom.data(), FClientRandom.size());
  // Without TLS 1.3 the first four random bytes become the Unix time, big-endian, leaving 28
  // random bytes. With TLS 1.3 enabled the full 32 bytes stay random.
  if (!IsVersionEnabled(sbTLS13)) StoreBE32(FClientRandom.data(), uint32_t(CurrentUnixTime()));
  // An old session id is sent only to resume a session below TLS 1.3; TLS 1.3 resumes through PSK
  // identities instead.
  if (!FResumingSession || tls13) FSessionID.clear();

  TElClientSSLExtensions& x = *FExtensions;
  // renegotiation_info, or its signalling suite value.
  auto* reneg = x.GetRenegotiationInfo();
  FSendRenegotiationSCSV = false;
  reneg->SetEnabled(FRapm == rapmStrict || FRapm == rapmAuto);
  if (reneg->GetEnabled()) {
    if (FRenegotiating) {
      // A renegotiation must prove it continues the same connection, so it carries the client's
      // previous Finished data. A first hello carries an empty value or, in the SCSV form, just
      // the signalling suite.
      reneg->SetRenegotiatedConnection(FClientVerifyData);
    } else {
      reneg->SetRenegotiatedConnection({});
      if (reneg->GetUseSCSV()) {
        FSendRenegotiationSCSV = true;
        // Temporary: WriteClientExtensions skips the disabled extension and then enables it again,
        // so the owner's setting survives this hello.
        reneg->SetEnabled(false);
      }
    }
  }
  const bool sigVersions = IsVersionEnabled(sbTLS11) || IsVersionEnabled(sbTLS12) || IsVersionEnabled(sbTLS13);
  if (sigVersions && !(FOptions >> ssloDisableSignatureAlgorithmsExtension & 1)) {
    x.GetSignatureAlgorithms()->SetDefaults(IsVersionEnabled(sbTLS13));
    x.GetSignatureAlgorithms()->SetEnabled(true);
  }
  x.GetSRP()->SetEnabled(!FSRPUsername.empty());
  if (!FSRPUsername.empty()) x.GetSRP()->SetUserName(FSRPUsername);
  // Curves matter to TLS 1.3 whatever the suites, because its key shares use them. Below that, one
  // enabled suite with an EC key exchange is enough to keep both EC extensions.
  bool ec = IsVersionEnabled(sbTLS13);
  for (const auto& r : CipherSuiteRows())
    if (GetCipherSuiteEnabled(r.Index) && IsECKeyExchange(r.KeyExchange)) ec = true;
  if (!ec) {
    x.GetECCurves()->SetEnabled(false);
    x.GetECPoints()->SetEnabled(false);
  }
  if (IsVersionEnabled(sbTLS13)) {
    x.GetSupportedVersions()->SetVersions(FVersions & SB_VERSIONS_TLS1_13);
    x.GetSupportedVersions()->SetEnabled(true);
  }
  if (FUseExtendedMasterSecret) x.GetExtendedMasterSecret()->SetEnabled(true);
  // A server name is added only if the owner gave none, which also stops a second hello from
  // adding it twice. Host names made solely of digits and dots, or containing a colon, are taken
  // as IP literals, which server_name may not carry.
  if ((FOptions >> ssloAutoAddServerNameExtension & 1) && !FHostName.empty() &&
      x.GetServerName()->GetCount() == 0 && FHostName.find_first_not_of("0123456789.") != std::string::npos &&
      FHostName.find(':') == std::string::npos) {
    auto* sni = x.GetServerName();
    sni->GetServerNames(sni->AddServerName())->Name = FHostName;
    sni->SetEnabled(true);
  }
  PrepareClientExtensions();
}

// Can also run on its own, without the version and random choices of PrepareClientHello. For TLS
// 1.3 it replaces the key shares and rebuilds the PSK identities, so nothing from an earlier hello
// is offered again by accident.
void TElSSLClient::PrepareClientExtensions() {
  TElClientSSLExtensions& x = *FExtensions;
  const bool tls13 = FCurrentVersion == sbTLS13;
  TElCustomSSLExtension* filtered[] = {
      x.GetCertificateStatus(), x.GetClientCertURLs(),   x.GetMaxFragmentLength(), x.GetServerName(),
      x.GetTrustedCAs(),        x.GetECCurves(),         x.GetHeartbeat(),         x.GetSignatureAlgorithms(),
      x.GetExtendedMasterSecret(), x.GetTruncatedHMAC(), x.GetUserName(),          x.GetECPoints(),
      x.GetCertHashTypes(),     x.GetRenegotiationInfo(), x.GetSRP(),              x.GetSupportedVersions(),
      x.GetCookie(),            x.GetKeyShare(),         x.GetPreSharedKey()};
  for (TElCustomSSLExtension* e : filtered) FilterSSLExtensionByVersion(*e, tls13);
  x.SetEarlyData(false);
  if (tls13) {
    // Fresh shares from the pool for each offered group, in group order.
    auto& provider = GetSSLEnvironment().GetKeyShareProvider();
    // Shares of an earlier hello go back to the provider before the list is emptied, because
    // FKeyShares owns them and the loop below takes new ones.
    for (auto& s : FKeyShares) provider.ReturnKeyShare(std::move(s));
    FKeyShares.clear();
    auto* ks = x.GetKeyShare();
    ks->ClearKeyShares();
    // Finite-field groups are offered but get a share only when no curve
    // is enabled: a server that wants one asks for it with a retry, and no
    // hello pays for 2048- to 8192-bit key pairs it rarely uses.
    bool curveShared = false;
    for (int32_t g : SB_DEFAULT_KEY_SHARE_GROUPS) {
      // The finite-field skip sees only curves met earlier in the list, so the order of
      // SB_DEFAULT_KEY_SHARE_GROUPS matters.
      if (!x.GetECCurves()->GetCurveEnabled(g) || (curveShared && IsFFDHEGroup(g))) continue;
      auto share = provider.TakeKeyShare(g);
      if (!share || share->IsEmpty()) continue;
      // Set only after a curve share was really obtained. If the provider yields none, a
      // finite-field group further on can still supply a share.
      if (!IsFFDHEGroup(g)) curveShared = true;
      ks->AddKeyShare(share->Group, share->PublicKey);
      // Marked before the hello is written, so that the share is later wiped rather than pooled;
      // reusing a key pair would link connections and weaken forward secrecy.
      share->MarkSent();
      FKeyShares.push_back(std::move(share));
    }
    ks->SetEnabled(!FKeyShares.empty());
    auto* modes = x.GetPSKExchangeModes();
    if (modes->GetPSKOnly() || modes->GetPSKWithDHE()) modes->SetEnabled(true);
    PreparePSKs();
  }
  // Comes last, when the version filter, key shares and PSK identities are settled.
  DoExtensionsPrepared(tedClientHello);
}

// Puts the owner's external keys first and at most one session ticket after them. The order
// matters because the server answers with the index of the identity it accepted.
void TElSSLClient::PreparePSKs() {
  auto* psk = FExtensions->GetPreSharedKey();
  psk->ClearIdentities();
  FPSKKinds.clear();
  if (OnKeyNeeded) {
    // A handler that never answers with an empty identity still ends.
    for (int32_t n = 0; n < 16; ++n) {
      ByteArray identity, key;
      int32_t suite = -1;
      OnKeyNeeded(*this, std::string(), identity, key, suite);
      // An empty identity ends the list, and so does a suite that is out of range or disabled;
      // identities added before that stay on offer. The key buffer is released on this path too.
      if (identity.empty() || suite < 0 || suite > SB_SUITE_LAST || !GetCipherSuiteEnabled(suite)) {
        ReleaseSSLByteArray(key);
        break;
      }
      // The hash the identity is bound to; it stays at this default when the suite has no row or
      // no digest of its own.
      int32_t hash = 0x7104;
      if (const TSSLCipherSuiteRow* r = FindCipherSuiteByIndex(suite))
        if (r->Digest != daNULL) hash = DigestAlgorithmToHashAlgorithm(r->Digest);
      psk->AddIdentity(identity, key, {}, 0, hash, uint8_t(suite), false);
      ReleaseSSLByteArray(key);
      psk->SetEnabled(true);
    }
  }
  // The newest live ticket, offered once.
  int32_t best = -1;
  uint32_t bestAge = 0;
  // Runs from the top down so that deleting an entry does not shift those still to be visited.
  for (int32_t i = FSessionTickets->GetCount() - 1; i >= 0; --i) {
    TElSSLSessionTicketInfo* t = FSessionTickets->GetTickets(i);
    if (t->IsExpired()) {
      FSessionTickets->Delete(i);
      // The deletion moves later entries down by one. With best at 4 and entry 2 expired, the
      // chosen ticket now sits at 3.
      if (best > i) --best;
      continue;
    }
    if (best < 0 || t->GetAge() < bestAge) {
      best = i;
      bestAge = t->GetAge();
    }
  }
  if (best >= 0) {
    TElSSLSessionTicketInfo* t = FSessionTickets->GetTickets(best);
    psk->AddIdentity(t->Ticket, t->PSK, {}, t->GetObfuscatedAge(), t->HashAlgorithm, t->CipherSuite, true);
    psk->SetEnabled(true);
    // Deleted once its data is in the identity, so a later hello cannot offer the same ticket
    // again; reuse would let observers link the connections.
    FSessionTickets->Delete(best);
  }
}

// Writes the enabled extensions in a fixed order. A block longer than MaxSize, its length prefix
// included, raises EElSSLError; renegotiation_info is re-enabled before that check, so the setting
// is restored even when it throws.
ByteArray TElSSLClient::WriteClientExtensions(size_t MaxSize) {
  TElClientSSLExtensions& x = *FExtensions;
  const bool tls13 = FCurrentVersion == sbTLS13;
  ByteArray block;
  BeginSSLExtensionBlock(block);
  auto put = [&](TElCustomSSLExtension* e) {
    if (e->GetEnabled()) WriteSSLExtension(block, *e, false);
  };
  if (x.GetServerName()->GetEnabled() && x.GetServerName()->GetCount() > 0) put(x.GetServerName());
  put(x.GetMaxFragmentLength());
  put(x.GetTrustedCAs());
  put(x.GetTruncatedHMAC());
  put(x.GetClientCertURLs());
  auto* status = x.GetCertificateStatus();
  // Two or more status requests need the list form, status_request_v2 (17); a single one uses the
  // older status_request (5).
  status->SetExtensionType(status->GetRequestCount() >= 2 ? 17 : 5);
  put(status);
  put(x.GetUserName());
  put(x.GetCertHashTypes());
  put(x.GetECCurves());
  put(x.GetECPoints());
  // Certificate-type requests: nothing to say when only X.509 is listed.
  for (bool client : {true, false}) {
    TElCertificateTypeRequest* req = client ? x.GetClientCertificateTypes() : x.GetServerCertificateTypes();
    if (req->GetCount() == 0 || (req->GetCount() == 1 && req->HasCertificateType(0))) {
      req->SetEnabled(false);
      req->ClearCertificateTypes();
      continue;
    }
    int32_t type = client ? 20 : 19;
    if (FUsedCertTypeExt == cteOld || (FUsedCertTypeExt == cteAuto && !req->HasCertificateType(2))) type = 9;
    req->SetExtensionType(type);
    put(req);
  }
  // With no stored ticket the body is empty, which tells the server that this client accepts
  // tickets.
  if (x.GetUseSessionTicket()) WriteRaw(block, 35, FSessionTicket);
  put(x.GetRenegotiationInfo());
  put(x.GetHeartbeat());
  put(x.GetSignatureAlgorithms());
  put(x.GetSRP());
  put(x.GetExtendedMasterSecret());
  put(x.GetALPN());
  put(x.GetSRTP());
  if (tls13) {
    put(x.GetSupportedVersions());
    put(x.GetCookie());
    put(x.GetKeyShare());
    put(x.GetPSKExchangeModes());
    if (x.GetEarlyData()) WriteRaw(block, 42, {});
    put(x.GetCertificateAuthorities());
  }
  for (int32_t i = 0; i < x.GetOtherCount(); ++i) put(x.GetOtherExtensions(i));
  // Must stay last: TLS 1.3 requires it, and TLS13ComputeBinders finds the binders by counting
  // back from the end of the hello.
  put(x.GetPreSharedKey());
  FinishSSLExtensionBlock(block);
  // The SCSV form leaves the extension out of this hello only.
  if (FSendRenegotiationSCSV) x.GetRenegotiationInfo()->SetEnabled(true);
  // A cut block would be malformed on the wire: refuse it instead.
  if (block.size() > MaxSize)
    throw EElSSLError(AlertToErrorCode(SB_ALERT_INTERNAL_ERROR), "ClientHello extensions too long");
  return block;
}

std::vector<uint16_t> TElSSLClient::GetHelloCipherSuites() const {
  std::vector<uint16_t> r = FOfferedCipherSuites;
  // Signalling values are added to a copy, so FOfferedCipherSuites keeps real suites only. 0x00FF
  // stands in for an empty renegotiation_info, and 0x5600 marks a fallback retry at a lower
  // version.
  if (FSendRenegotiationSCSV) r.push_back(0x00FF);
  if (FExtensions->GetFallbackSCSV()) r.push_back(0x5600);
  return r;
}

ByteArray TElSSLClient::GetHelloCompressionMethods() const {
  // TLS 1.3 allows nothing but the null method. Otherwise deflate (1) is offered first when null
  // is not enabled, with null still listed because the protocol demands it.
  if (FCompressionAlgorithms[0] || FCurrentVersion == sbTLS13) return {0};
  return {1, 0};
}

void TElSSLClient::SetClientRandom(ByteSpan Value) {
  // A value that is not exactly 32 bytes is ignored silently and the old random stays in place.
  if (Value.size() == FClientRandom.size()) std::copy(Value.begin(), Value.end(), FClientRandom.begin());
}

void TElSSLClient::SetServerRandom(ByteSpan Value) {
  if (Value.size() == FServerRandom.size()) std::copy(Value.begin(), Value.end(), FServerRandom.begin());
}

// --- TLS 1.0-1.2 keys ----------------------------------------------------------------------------

void TElSSLClient::DoError(int32_t Code, bool Fatal, bool Remote) {
  if (OnError) OnError(*this, Code, Fatal, Remote);
}

void TElSSLClient::DoCloseConnection(TSBCloseReason Reason) {
  // Read before FActive is cleared, so a handler that closes again cannot cause a second
  // OnCloseSession. OnCloseConnection has no such guard and fires on each call.
  const bool wasActive = FActive;
  FActive = false;
  ClearCiphers();
  if (OnCloseConnection) OnCloseConnection(*this, Reason);
  // Once per session that was opened, whatever ended it.
  if (wasActive && OnCloseSession) OnCloseSession(*this, FEnabled);
}

bool TElSSLClient::SetCipherSuiteParams(int32_t Row) {
  if (!MakeSuiteParams(Row, FSuiteParams)) {
    DoError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), true, false);
    DoCloseConnection(crError);
    return false;
  }
  return true;
}

bool TElSSLClient::SelectCipherSuiteByCode(uint8_t Byte1, uint8_t Byte2) {
  auto rows = CipherSuiteRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].CodeHi == Byte1 && rows[i].CodeLo == Byte2) return SetCipherSuiteParams(int32_t(i));
  // An unknown code takes the same failing path as a bad row, so the error and the close are
  // reported in one place.
  return SetCipherSuiteParams(-1);
}

SecureBytes TElSSLClient::TLS1PRF(ByteSpan Secret, ByteSpan Label, ByteSpan Seed, int32_t Length) {
  try {
    return ovik::TLS1PRF(FCurrentVersion, FSuiteParams.PRFHash, Secret, Label, Seed, Length);
  } catch (const EElSSLError& e) {
    DoError(e.ErrorCode(), true, false);
    DoCloseConnection(crError);
    // Empty means failure, and the connection has already been closed by then.
    return {};
  }
}

// The suite, both randoms and, for a resumed session, the master secret must be set beforehand.
// Only the write direction gets its keys here; the read side waits for TLS1SetInputKeys.
bool TElSSLClient::TLS1CalculateKeys(SecureBytes& PreMaster, bool ServerOfferedEMS) {
  try {
    if (!FResumingSession) {
      // Used only when both sides agree. The master secret then depends on the snapshot from
      // TakeSessionHashSnapshot, which must therefore be taken first.
      const bool ems = FUseExtendedMasterSecret && ServerOfferedEMS;
      FMasterSecret = TLS1MasterSecret(FCurrentVersion, FSuiteParams, PreMaster, FClientRandom, FServerRandom, ems,
                                       FSessionHashMessages.Get());
    }
    // The master secret replaces the premaster from here on; the handler below wipes it as well,
    // for a failure before this point.
    Wipe(PreMaster);
    FKeys.Clear();
    FKeys = TLS1KeyBlock(FCurrentVersion, FSuiteParams, FMasterSecret, FClientRandom, FServerRandom);
    FRecordLayer.GetWriteCipher().SetTLS1Keys(FCurrentVersion, FSuiteParams, FKeys.ClientWriteMACKey,
                                              FKeys.ClientWriteKey, FKeys.ClientWriteIV, true);
    // A fresh deflate stream starts with the keys.
    FRecordLayer.SetWriteCompression(FCompressionMethod == 1);
    FPendingServerWriteMACKey = FKeys.ServerWriteMACKey;
    // Saved with the pending MAC key, so the later switch of the read side uses the suite these
    // keys were made for, even if FSuiteParams changes in between.
    FReadSuiteParams = FSuiteParams;
    return true;
  } catch (const EElSSLError& e) {
    Wipe(PreMaster);
    const int32_t code = e.ErrorCode();
    // Two codes reach the owner unchanged; other failures are reported as illegal_parameter.
    DoError(code == 73731 || code == 73733 ? code : AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), true, false);
    DoCloseConnection(crError);
    return false;
  }
}

// Switches the read direction apart from the write direction, because the server's records keep
// their old protection until its ChangeCipherSpec.
void TElSSLClient::TLS1SetInputKeys() {
  // Without the pending MAC key no received MAC may match.
  if (FPendingServerWriteMACKey.size() < FReadSuiteParams.MACKeyLength) {
    FPendingServerWriteMACKey.resize(FReadSuiteParams.MACKeyLength);
    RandomGenerate(FPendingServerWriteMACKey.data(), FPendingServerWriteMACKey.size());
  }
  try {
    FRecordLayer.GetReadCipher().SetTLS1Keys(FCurrentVersion, FReadSuiteParams, FPendingServerWriteMACKey,
                                             FKeys.ServerWriteKey, FKeys.ServerWriteIV, false);
    FRecordLayer.SetReadCompression(FCompressionMethod == 1);
  } catch (const EElSSLError&) {
    DoError(AlertToErrorCode(SB_ALERT_ILLEGAL_PARAMETER), true, false);
    DoCloseConnection(crError);
  }
  Wipe(FPendingServerWriteMACKey);
}

ByteArray TElSSLClient::TLS1CalculateFinishedDigest(bool Server) {
  try {
    return TLS1FinishedData(FCurrentVersion, FSuiteParams, FMasterSecret, Server, FHandshakeMessages.Get());
  } catch (const std::exception&) {
    // An empty digest signals failure; unlike TLS1PRF, nothing is reported and the connection
    // stays open.
    return {};
  }
}

// TLS 1.3 exports from the exporter secret, which exists once stage 2 has run; TLS 1.0 to 1.2 use
// the master secret and both randoms. Earlier versions give an empty result.
ByteArray TElSSLClient::ExportKeyMaterial(ByteSpan Label, ByteSpan Context, int32_t Length) {
  SecureBytes r;
  if (FCurrentVersion == sbTLS13)
    r = TLS13ExportKeyingMaterial(SuiteHash(FSuiteParams), FExporterMasterSecret, Label, Context, Length);
  else if (FCurrentVersion >= sbTLS1)
    r = TLS1ExportKeyingMaterial(FCurrentVersion, FSuiteParams.PRFHash, FMasterSecret, FClientRandom, FServerRandom,
                                 Label, Context, Length);
  return ByteArray(r.begin(), r.end());
}

// --- TLS 1.3 -------------------------------------------------------------------------------------

SecureBytes TElSSLClient::TLS13CalculateKeyShareSecret(int32_t ServerGroup, ByteSpan ServerKeyExchange) {
  // An empty result means there is no shared secret to continue with. The call uses up the shares,
  // so it works once per hello.
  if (!FExtensions->GetKeyShare()->GetEnabled()) return {};
  auto& provider = GetSSLEnvironment().GetKeyShareProvider();
  std::unique_ptr<TElSSLKeyShareInfo> kept;
  for (auto& s : FKeyShares) {
    if (!kept && s && s->Group == ServerGroup) kept = std::move(s);
    else if (s) provider.ReturnKeyShare(std::move(s));  // sent shares are wiped, not pooled
  }
  FKeyShares.clear();
  // The server chose a group for which this hello carried no share.
  if (!kept) return {};
  SecureBytes secret;
  // Read before KeyExchange is overwritten below, since the new value depends on whether the suite
  // began as a PSK one.
  const bool psk = FSuiteParams.KeyExchange == kaPSK;
  if (ServerGroup >= 1 && ServerGroup <= 30) {
    secret = CalculateECKeyShareSecret(*kept, ServerKeyExchange);
    FSuiteParams.NamedGroup = ServerGroup;
    FSuiteParams.KeyExchange = psk ? kaECDHE_PSK : kaECDHE_ECDSA;
  } else if (IsFFDHEGroup(ServerGroup)) {
    secret = CalculateDHKeyShareSecret(*kept, ServerKeyExchange);
    FSuiteParams.NamedGroup = ServerGroup;
    FSuiteParams.KeyExchange = psk ? kaDHEPSK : kaDHE;
  } else {
    FSuiteParams.NamedGroup = 0;
  }
  FSuiteParams.GroupBits = GetNamedGroupBits(ServerGroup);
  provider.ReturnKeyShare(std::move(kept));
  return secret;
}

// The transcript lengths must be set before the call. Stage 2 wipes its inputs, so request both
// sides in a single call; another would derive from empty inputs. It also replaces the handshake
// traffic secrets, so the client's Finished has to be made and sent before it.
bool TElSSLClient::TLS13DeriveTrafficSecrets(int32_t Stage, bool Client, bool Server) {
  const int32_t hash = SuiteHash(FSuiteParams);
  ByteSpan all = FHandshakeMessages.Get();
  ByteArray stage = TElSSLClass::TLS13CalculateSecret(Stage, hash, FPreSharedKey, FKeyShareSecret);
  bool ok = true;
  if (Stage == 1) {
    // The handshake secrets cover ClientHello to ServerHello, while the transcript may already
    // hold more messages. The min keeps the slice inside the transcript.
    ByteSpan m = all.first(std::min(FServerHelloTranscriptLength, all.size()));
    if (Client) {
      FClientTrafficSecret = ToSecure(DeriveSecret(hash, stage, "c hs traffic", m));
      // The call stands before ok, so the keys are tried regardless of the earlier result.
      ok = TLS13SetWriteKeys(FClientTrafficSecret) && ok;
    }
    if (Server) {
      FServerTrafficSecret = ToSecure(DeriveSecret(hash, stage, "s hs traffic", m));
      ok = TLS13SetReadKeys(FServerTrafficSecret) && ok;
    }
  } else if (Stage == 2) {
    // The application and exporter secrets cover the messages up to the server's Finished; the
    // resumption secret below uses its own, longer cut that takes in the client's Finished.
    ByteSpan m = all.first(std::min(FFinishedTranscriptLength, all.size()));
    if (Client) {
      FClientTrafficSecret = ToSecure(DeriveSecret(hash, stage, "c ap traffic", m));
      ok = TLS13SetWriteKeys(FClientTrafficSecret) && ok;
    }
    if (Server) {
      FServerTrafficSecret = ToSecure(DeriveSecret(hash, stage, "s ap traffic", m));
      ok = TLS13SetReadKeys(FServerTrafficSecret) && ok;
    }
    FResumptionMasterSecret = ToSecure(
        DeriveSecret(hash, stage, "res master", all.first(std::min(FTranscriptSnapshotLength, all.size()))));
    FExporterMasterSecret = ToSecure(DeriveSecret(hash, stage, "exp master", m));
    // The handshake inputs are spent once the application secrets exist.
    Wipe(FKeyShareSecret);
    Wipe(FPreSharedKey);
  }
  ReleaseSSLByteArray(stage);
  return ok;
}

// Derives key and IV from a traffic secret and installs them in one direction. On failure the
// error and close have already been reported.
bool TElSSLClient::TLS13SetKeys(ByteSpan Secret, bool Write) {
  try {
    TSSLTrafficKeys k = TLS13TrafficKeys(FSuiteParams, Secret);
    (Write ? FRecordLayer.GetWriteCipher() : FRecordLayer.GetReadCipher()).SetTLS13Keys(FSuiteParams, k.Key, k.IV, Write);
    return true;
  } catch (const EElSSLError&) {
    DoError(kErrorNoCipher13, true, false);
    DoCloseConnection(crError);
    return false;
  }
}

void TElSSLClient::TLS13UpdateClientTrafficSecret() {
  // Overwrites the old secret, from which past keys could be recomputed. The client's KeyUpdate
  // still travels under the old keys, so it must be sent before this call.
  FClientTrafficSecret = TLS13NextTrafficSecret(SuiteHash(FSuiteParams), FClientTrafficSecret);
  TLS13SetWriteKeys(FClientTrafficSecret);
}

void TElSSLClient::TLS13UpdateServerTrafficSecret() {
  // The server's KeyUpdate announces this change, and records after it need the new keys.
  FServerTrafficSecret = TLS13NextTrafficSecret(SuiteHash(FSuiteParams), FServerTrafficSecret);
  TLS13SetReadKeys(FServerTrafficSecret);
}

void TElSSLClient::TLS13ComputeBinders(ByteArray& Hello, ByteSpan Prefix) {
  auto* psk = FExtensions->GetPreSharedKey();
  if (!psk->GetEnabled() || psk->GetIdentityCount() == 0) return;
  // Sizes the binder list at the tail: 2 bytes of list length, then 1 length byte and a digest per
  // identity. Digest sizes come in bits. One SHA-256 identity gives 2 + 1 + 32 = 35, so the hash
  // covers the hello without its last 35 bytes.
  size_t bindersLength = 2;
  for (int32_t i = 0; i < psk->GetIdentityCount(); ++i) {
    int32_t bits = TElHashFunction::GetDigestSize(psk->GetIdentities(i)->HashAlgorithm);
    if (bits <= 0) throw EElSSLClientError(kErrorBinderMalformed, "PSK binder malformed");
    bindersLength += size_t(bits / 8) + 1;
  }
  if (Hello.size() < 4 + bindersLength) throw EElSSLClientError(kErrorBinderMalformed, "PSK binder malformed");
  const size_t truncated = Hello.size() - bindersLength;
  size_t at = truncated + 2;
  for (int32_t i = 0; i < psk->GetIdentityCount(); ++i) {
    TElSSLPSKIdentity* id = psk->GetIdentities(i);
    const int32_t hash = id->HashAlgorithm;
    const size_t len = size_t(TElHashFunction::GetDigestSize(hash) / 8);
    // The place about to be overwritten must hold exactly this identity's placeholder. A mismatch
    // means the PSK extension is not at the end or its layout differs, and writing there would
    // corrupt the hello.
    if (at + 1 + len > Hello.size() || Hello[at] != len || id->GetBinder().size() != len ||
        !std::equal(id->GetBinder().begin(), id->GetBinder().end(), Hello.begin() + ptrdiff_t(at + 1)))
      throw EElSSLClientError(kErrorBinderMalformed, "PSK binder malformed");
    // After a retry the binder also covers the messages before this hello.
    ByteArray input(Prefix.begin(), Prefix.end());
    input.insert(input.end(), Hello.begin(), Hello.begin() + ptrdiff_t(truncated));
    // Every binder covers the same truncated hello, without the binder list, so binders already
    // written do not affect later ones. The hash is redone because identities may use different
    // algorithms.
    ByteArray h = TElHashFunction::Hash(hash, input.data(), int32_t(input.size()));
    ByteArray binder = TLS13Binder(hash, id->GetKey(), id->Resumption, h);
    std::copy(binder.begin(), binder.end(), Hello.begin() + ptrdiff_t(at + 1));
    at += 1 + len;
  }
}

void TElSSLClient::ReleaseSecrets() {
  for (SecureBytes* s : {&FMasterSecret, &FPendingServerWriteMACKey, &FKeyShareSecret, &FPreSharedKey,
                         &FClientTrafficSecret, &FServerTrafficSecret, &FResumptionMasterSecret,
                         &FExporterMasterSecret})
    Wipe(*s);
  FKeys.Clear();
  FHandshakeMessages.Clear();
  FSessionHashMessages.Clear();
}

bool TElSSLClient::AddToTranscript(ByteSpan Message) {
  if (FHandshakeMessages.Add(Message)) return true;
  DoError(AlertToErrorCode(SB_ALERT_HANDSHAKE_FAILURE), true, false);
  DoCloseConnection(crError);
  return false;
}

void TElSSLClient::TakeSessionHashSnapshot() {
  FSessionHashMessages.Clear();
  // The cap is copied before the data, so the snapshot can hold whatever the transcript was
  // allowed to hold.
  FSessionHashMessages.SetCap(FHandshakeMessages.GetCap());
  FSessionHashMessages.Add(FHandshakeMessages.Get());
}

void TElSSLClient::SetRenegotiating(bool Value) noexcept {
  FRenegotiating = Value;
  // The record layer keeps its own flag, so changing the state through this setter keeps the two
  // in step.
  FRecordLayer.SetRenegotiating(Value);
}

void TElSSLClient::SendHeartbeatRequest() {
  ByteArray request = BuildHeartbeatRequest();
  // Set before sending, so an answer handled while Send is still running is recognised.
  FHeartbeatRequestPending = true;
  FRecordLayer.Send(SB_CONTENT_HEARTBEAT, request);
}

int32_t TElSSLClient::TLS1ParseHeartbeat(ByteSpan M) {
  // The minimum of 19 bytes is 1 for the type, 2 for the payload length and 16 of padding. Only
  // requests (1) and responses (2) are known.
  if (M.size() < 19 || (M[0] != 1 && M[0] != 2)) return SB_ALERT_DECODE_ERROR;
  const size_t payload = LoadBE16(M.data() + 1);
  // The payload and at least 16 bytes of padding must lie inside the
  // message; anything else is dropped without an answer.
  if (payload + 19 > M.size()) return 0;
  // Cut only after the length check above. A 40-byte message can declare at most 21 payload bytes;
  // without the check a larger claim would read past the message and echo foreign memory.
  ByteSpan data = M.subspan(3, payload);
  if (M[0] == 1) {
    // Requests only when our hello let the peer send them (mode 1).
    auto* hb = FExtensions->GetHeartbeat();
    // The size limit leaves room for the 19 bytes of framing, so the response fits in a single
    // record.
    if (hb->GetEnabled() && hb->GetMode() == 1 && payload <= SB_TLS_MAX_PLAINTEXT - 19)
      FRecordLayer.Send(SB_CONTENT_HEARTBEAT, BuildHeartbeatResponse(data));
  } else if (FHeartbeatRequestPending && payload == FHeartbeatPayload.size() &&
             std::equal(data.begin(), data.end(), FHeartbeatPayload.begin())) {
    // Cleared before the event, so a repeated response is ignored and the handler may start the
    // next request.
    FHeartbeatRequestPending = false;
    if (OnKeepAliveResponse) OnKeepAliveResponse(*this);
  }
  return 0;
}

}  // namespace ovik
