// The TLS 1.3 handshake of a server connection: key share, pre-shared keys
// with their binders, the server flight under the handshake keys, client
// authentication, tickets and key updates.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/random/random.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_extension_hello.h"
#include "net/tls/tls_extension_tls13.h"
#include "net/tls/tls_handshake_reader.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"

namespace ovik {

namespace {
constexpr uint8_t mtNewSessionTicket = 4, mtEncryptedExtensions = 8, mtCertificate = 11,
                  mtCertificateRequest = 13, mtCertificateVerify = 15, mtFinished = 20, mtKeyUpdate = 24;
constexpr uint8_t adUnexpected13 = 10, adHandshakeFailure13 = 40, adBadCertificate13 = 42,
                  adIllegalParameter13 = 47, adDecodeError13 = 50, adDecryptError13 = 51,
                  adMissingExtension13 = 109;
// What a ticket lets a client send before the handshake, and what the
// server skips of 0-RTT data it does not take.
constexpr uint32_t kMaxEarlyData = 16384;
constexpr size_t kMaxRejectedEarlyData = kMaxEarlyData;
constexpr uint32_t kTicketLifetime13 = 7200;

void AppendExt(ByteArray& b, uint16_t Type, ByteSpan Body) {
  HSPut16(b, Type);
  HSPut16(b, Body.size());
  b.insert(b.end(), Body.begin(), Body.end());
}
ByteArray TranscriptHash(int32_t Hash, ByteSpan Messages) {
  return TElHashFunction::Hash(Hash, Messages.data(), int32_t(Messages.size()));
}
// The CertificateVerify input of RFC 8446 4.4.3.
ByteArray VerifyContent(const char* Label, ByteSpan Hash) {
  const size_t labelSize = std::strlen(Label);
  ByteArray c(64 + labelSize + 1 + Hash.size(), 0x20);
  auto at = std::copy(Label, Label + labelSize, c.begin() + 64);
  *at++ = 0;
  std::copy(Hash.begin(), Hash.end(), at);
  return c;
}
int32_t KeyShareLength(int32_t Group) {
  switch (Group) {
    case SB_GROUP_X25519: return 32;
    case SB_GROUP_X448: return 56;
    case SB_GROUP_SECP256R1: return 65;
    case SB_GROUP_SECP384R1: return 97;
    case SB_GROUP_SECP521R1: return 133;
    default: return IsFFDHEGroup(Group) ? GetFFDHEBits(Group) / 8 : -1;
  }
}
}  // namespace

// A scheme this server signs TLS 1.3 handshakes with for the certificate's
// key: RSA-PSS for RSA keys and ECDSA on the key's own curve; never PKCS#1.
bool TElSSLServer::TLS13SchemeFits(uint16_t Scheme, TElX509Certificate& Cert) {
  const int32_t alg = Cert.GetPublicKeyAlgorithm();
  if (alg == SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) return Scheme >= 0x0804 && Scheme <= 0x0806;
  if (alg != SB_CERT_ALGORITHM_EC) return false;
  auto* ec = dynamic_cast<TElECKeyMaterial*>(Cert.GetKeyMaterial());
  if (!ec) return false;
  const int32_t group = CurveToNamedGroup(ec->GetCurve());
  return (Scheme == 0x0403 && group == SB_GROUP_SECP256R1) || (Scheme == 0x0503 && group == SB_GROUP_SECP384R1) ||
         (Scheme == 0x0603 && group == SB_GROUP_SECP521R1);
}

// A group this server keys TLS 1.3 handshakes with: switched on here and in
// the environment's key-share provider.
bool TElSSLServer::KeyShareUsable(int32_t Group) {
  return GetCurveEnabled(Group) && KeyShareLength(Group) > 0 &&
         GetSSLEnvironment().GetKeyShareProvider().IsGroupEnabled(Group);
}

void TElSSLServer::TLS13ParseClientHello(ByteSpan SessionID, ByteSpan Suites, ByteSpan Compression,
                                         ByteSpan Extensions) {
  FVersion = sbTLS13;
  FRecordMinor = 3;
  FSessionID.assign(SessionID.begin(), SessionID.end());
  if (FRetryGroup == 0) {
    FEarlyDataOffered = FPeerExtensions.GetEarlyData();
    FRejectedEarlyData = 0;
  }
  FEarlyDataAccepted = false;
  FEarlyDataReceived = 0;
  if (Compression.size() != 1 || Compression[0] != 0) {
    FatalError(adIllegalParameter13);
    return;
  }
  auto* psk = FPeerExtensions.GetPreSharedKey();
  auto* modes = FPeerExtensions.GetPSKExchangeModes();
  auto* shares = FPeerExtensions.GetKeyShare();
  auto* groups = FPeerExtensions.GetECCurves();
  if (psk->GetEnabled() && !modes->GetEnabled()) {
    FatalError(adMissingExtension13);
    return;
  }
  // The offered TLS 1.3 suites the server has on, best priority first,
  // ties in the client's order.
  std::vector<TSSLSuiteParams> candidates;
  std::vector<int32_t> priorities;
  for (size_t i = 0; i + 1 < Suites.size(); i += 2) {
    const TSSLCipherSuiteRow* row = FindCipherSuiteByCode(Suites[i], Suites[i + 1]);
    TSSLSuiteParams p;
    if (!row || !IsTLS13CipherSuite(row->Index) || !GetCipherSuiteEnabled(row->Index) ||
        !FindSuiteParamsByCode(Suites[i], Suites[i + 1], p))
      continue;
    const int32_t priority = GetCipherSuitePriority(row->Index);
    size_t at = 0;
    while (at < priorities.size() && priorities[at] >= priority) ++at;
    candidates.insert(candidates.begin() + ptrdiff_t(at), p);
    priorities.insert(priorities.begin() + ptrdiff_t(at), priority);
  }
  if (candidates.empty()) {
    FatalError(adHandshakeFailure13);
    return;
  }
  // A pre-shared key: the first identity with a key and a suite of its hash;
  // its binder decides, no later identity is tried.
  FPSK.clear();
  FResumed = false;
  int32_t selected = -1;
  if (psk->GetEnabled() && (modes->GetPSKWithDHE() || modes->GetPSKOnly())) {
    // The binders close the hello: pre_shared_key must be its last extension.
    size_t bindersLength = 2;
    for (int32_t i = 0; i < psk->GetIdentityCount(); ++i) bindersLength += 1 + psk->GetIdentities(i)->GetBinder().size();
    size_t lastType = 0;
    for (size_t p = 0; p + 4 <= Extensions.size();) {
      lastType = size_t(Extensions[p]) << 8 | Extensions[p + 1];
      p += 4 + (size_t(Extensions[p + 2]) << 8 | Extensions[p + 3]);
    }
    if (lastType != 41 || bindersLength > FTranscript.size()) {
      FatalError(adIllegalParameter13);
      return;
    }
    for (int32_t i = 0; i < psk->GetIdentityCount() && selected < 0; ++i) {
      TElSSLPSKIdentity* id = psk->GetIdentities(i);
      if (id->GetKey().empty()) continue;
      auto suite = std::find_if(candidates.begin(), candidates.end(),
                                [&](const TSSLSuiteParams& p) { return SuiteHash(p) == id->HashAlgorithm; });
      if (suite == candidates.end()) continue;
      const int32_t hash = id->HashAlgorithm;
      const ByteArray truncated = TranscriptHash(hash, ByteSpan(FTranscript).first(FTranscript.size() - bindersLength));
      const ByteArray binder = TLS13Binder(hash, id->GetKey(), id->Resumption, truncated);
      if (binder.size() != id->GetBinder().size() ||
          !ConstantTimeEqual(binder.data(), id->GetBinder().data(), binder.size())) {
        FatalError(adDecryptError13);
        return;
      }
      FCipherSuite = *suite;
      FPSK = id->GetKey();
      FResumed = id->Resumption;
      selected = i;
      if (FResumed && OnSessionReused)
        OnSessionReused(*this, id->GetIdentity(),
                        size_t(i) < FOfferedTickets.size() ? FOfferedTickets[size_t(i)].SessionInfo : nullptr);
    }
  }
  if (selected < 0) {
    FCipherSuite = candidates.front();
    // Without a pre-shared key the certificate proves the server.
    auto* sa = FPeerExtensions.GetSignatureAlgorithms();
    if (!sa->GetEnabled()) {
      FatalError(adMissingExtension13);
      return;
    }
    FCertIndex = -1;
    for (int32_t s = 0; s < sa->GetCount() && FCertIndex < 0 && FCertStorage; ++s) {
      const uint16_t scheme = uint16_t(sa->GetSignatureScheme(s));
      for (int32_t c = 0; c < FCertStorage->GetCount(); ++c) {
        TElCertificateRef cert = FCertStorage->GetCertificate(c);
        if (cert && (cert->GetPrivateKeyExists() || IsRemoteKey(c)) && TLS13SchemeFits(scheme, *cert)) {
          FCertIndex = c;
          FSignScheme = scheme;
          break;
        }
      }
    }
    if (FCertIndex < 0) {
      FatalError(adHandshakeFailure13);
      return;
    }
  }
  // Key share: (EC)DHE unless the client allows a pre-shared key alone.
  const bool pskOnly = selected >= 0 && !modes->GetPSKWithDHE();
  FGroup = 0;
  ByteSpan peerShare;
  if (!pskOnly) {
    if (!shares->GetEnabled() || !groups->GetEnabled()) {
      FatalError(adMissingExtension13);
      return;
    }
    std::vector<int32_t> seen;
    for (int32_t i = 0; i < shares->GetCount(); ++i) {
      const TElSSLKeyShare* ks = shares->GetKeyShares(i);
      bool listed = false;
      for (int32_t g = 0; g < groups->GetCurveCount(); ++g) listed = listed || groups->GetCurves(g) == ks->Group;
      if (!listed || std::find(seen.begin(), seen.end(), ks->Group) != seen.end()) {
        FatalError(adIllegalParameter13);
        return;
      }
      seen.push_back(ks->Group);
      if (FGroup == 0 && KeyShareUsable(ks->Group)) {
        // The share's form: a point in uncompressed form, a Montgomery
        // u-coordinate, or a finite-field value 1 < Y < p - 1 as long as p.
        const ByteSpan key = ks->GetKeyExchange();
        const bool ffdhe = IsFFDHEGroup(ks->Group);
        if (int32_t(key.size()) != KeyShareLength(ks->Group) ||
            (ffdhe && !IsValidDHPublicValue(key, GetFFDHEPrime(ks->Group))) ||
            (!ffdhe && ks->Group != SB_GROUP_X25519 && ks->Group != SB_GROUP_X448 && key[0] != 4)) {
          FatalError(adIllegalParameter13);
          return;
        }
        FGroup = ks->Group;
        peerShare = ks->GetKeyExchange();
      }
    }
    // After a retry the client must send exactly the asked-for share and
    // keep the suite.
    if (FRetryGroup != 0 && (FGroup != FRetryGroup || shares->GetCount() != 1 ||
                             FCipherSuite.CodeByte1 != FRetrySuite[0] || FCipherSuite.CodeByte2 != FRetrySuite[1])) {
      FatalError(adIllegalParameter13);
      return;
    }
    if (FGroup == 0) {
      // A group both sides have but no share for it: ask once for one.
      for (int32_t g = 0; g < groups->GetCurveCount() && FRetryGroup == 0; ++g)
        if (KeyShareUsable(groups->GetCurves(g))) {
          TLS13SendHelloRetryRequest(groups->GetCurves(g));
          return;
        }
      // Nothing to key the handshake with: never a handshake without (EC)DHE.
      FatalError(adHandshakeFailure13);
      return;
    }
    FECDHEShare = GetSSLEnvironment().GetKeyShareProvider().TakeKeyShare(FGroup);
    if (!FECDHEShare || FECDHEShare->IsEmpty()) {
      FatalError(80);
      return;
    }
    FECDHEShare->MarkSent();
    try {
      FSharedSecret = IsFFDHEGroup(FGroup) ? CalculateDHKeyShareSecret(*FECDHEShare, peerShare)
                                           : CalculateECKeyShareSecret(*FECDHEShare, peerShare);
    } catch (const std::exception&) {
      FSharedSecret.clear();
    }
    uint8_t any = 0;
    for (uint8_t b : FSharedSecret) any |= b;
    if (FSharedSecret.empty() || any == 0) {
      FatalError(adIllegalParameter13);
      return;
    }
  }
  const int32_t hash = SuiteHash(FCipherSuite);
  // The client's 0-RTT key, over ClientHello alone.
  ByteArray earlySecret;
  if (TLS13AcceptEarlyData(selected))
    earlySecret = DeriveSecret(hash, TLS13CalculateSecret(0, hash, FPSK, {}), "c e traffic", FTranscript);
  // ServerHello.
  ByteArray sh{3, 3};
  FServerRandom.assign(32, 0);
  RandomGenerate(FServerRandom.data(), FServerRandom.size());
  sh.insert(sh.end(), FServerRandom.begin(), FServerRandom.end());
  sh.push_back(uint8_t(FSessionID.size()));
  sh.insert(sh.end(), FSessionID.begin(), FSessionID.end());
  sh.push_back(FCipherSuite.CodeByte1);
  sh.push_back(FCipherSuite.CodeByte2);
  sh.push_back(0);
  ByteArray ext;
  AppendExt(ext, 43, ByteArray{3, 4});
  if (FECDHEShare) {
    ByteArray entry;
    HSPut16(entry, size_t(FGroup));
    HSPut16(entry, FECDHEShare->PublicKey.size());
    entry.insert(entry.end(), FECDHEShare->PublicKey.begin(), FECDHEShare->PublicKey.end());
    AppendExt(ext, 51, entry);
  }
  if (selected >= 0) {
    ByteArray index;
    HSPut16(index, size_t(selected));
    AppendExt(ext, 41, index);
  }
  HSPut16(sh, ext.size());
  sh.insert(sh.end(), ext.begin(), ext.end());
  SendHandshake(2, sh);
  if (FRetryGroup == 0) TLS13SendCompatibilityCCS();  // else sent after the retry request
  if (FECDHEShare) GetSSLEnvironment().GetKeyShareProvider().ReturnKeyShare(std::move(FECDHEShare));
  FState = hsTLS13FlightSent;
  // Handshake secrets over ClientHello..ServerHello.
  const ByteArray handshake = TLS13CalculateSecret(1, hash, FPSK, FSharedSecret);
  FClientTrafficSecret = DeriveSecret(hash, handshake, "c hs traffic", FTranscript);
  FServerTrafficSecret = DeriveSecret(hash, handshake, "s hs traffic", FTranscript);
  // With 0-RTT data taken, the client's handshake key follows its EndOfEarlyData.
  TLS13InstallKeys(false, FEarlyDataAccepted ? ByteSpan(earlySecret) : ByteSpan(FClientTrafficSecret));
  TLS13InstallKeys(true, FServerTrafficSecret);
  // EncryptedExtensions: early_data when it was taken, and what the owner
  // switched on (ALPN, say) once it saw the client's extensions.
  const ByteArray encrypted = TLS13BuildExtensions(tedEncryptedExtensions);
  SendHandshake(mtEncryptedExtensions, encrypted.empty() ? ByteArray{0, 0} : encrypted);
  FCertRequested13 = false;
  if (selected < 0) {
    if (GetClientAuthentication()) {
      ByteArray cr{0};  // empty certificate_request_context
      ByteArray list;
      for (uint16_t s : {0x0804, 0x0805, 0x0806, 0x0403, 0x0503, 0x0603}) HSPut16(list, s);
      ByteArray sa;
      HSPut16(sa, list.size());
      sa.insert(sa.end(), list.begin(), list.end());
      ByteArray crExt;
      AppendExt(crExt, 13, sa);
      HSPut16(cr, crExt.size());
      cr.insert(cr.end(), crExt.begin(), crExt.end());
      SendHandshake(mtCertificateRequest, cr);
      FCertRequested13 = true;
    }
    TElCertificateRef cert = FCertStorage->GetCertificate(FCertIndex);
    ByteArray list;
    HSPut24(list, size_t(cert->GetCertificateSize()));
    list.insert(list.end(), cert->GetCertificateBytes().begin(), cert->GetCertificateBytes().end());
    HSPutBytes(list, TLS13CertificateEntryExtensions());
    ByteArray body{0};
    HSPut24(body, list.size());
    body.insert(body.end(), list.begin(), list.end());
    SendHandshake(mtCertificate, body);
    const ByteArray content =
        VerifyContent("TLS 1.3, server CertificateVerify", TranscriptHash(hash, FTranscript));
    const ByteArray sig = SignWithCertificate(FSignScheme, content);
    if (sig.empty() || sig.size() > 65024) {
      FatalError(80);
      return;
    }
    ByteArray cv;
    HSPut16(cv, FSignScheme);
    HSPut16(cv, sig.size());
    cv.insert(cv.end(), sig.begin(), sig.end());
    SendHandshake(mtCertificateVerify, cv);
  }
  SendHandshake(mtFinished, TLS13FinishedData(hash, FServerTrafficSecret, TranscriptHash(hash, FTranscript)));
  // Application secrets over ClientHello..server Finished.
  FMasterSecret13 = TLS13CalculateSecret(2, hash, FPSK, FSharedSecret);
  const ByteArray clientApp = DeriveSecret(hash, FMasterSecret13, "c ap traffic", FTranscript);
  const ByteArray serverApp = DeriveSecret(hash, FMasterSecret13, "s ap traffic", FTranscript);
  const ByteArray exporter = DeriveSecret(hash, FMasterSecret13, "exp master", FTranscript);
  FExporterMasterSecret.assign(exporter.begin(), exporter.end());
  TLS13InstallKeys(true, serverApp);
  FServerTrafficSecret = serverApp;
  FClientAppSecret = clientApp;
  FExpect = FEarlyDataAccepted ? ceEndOfEarlyData : FCertRequested13 ? ceCertificate13 : ceFinished13;
}

bool TElSSLServer::TLS13AcceptEarlyData(int32_t Selected) {
  // Only on the first identity, a ticket of this server issued to allow it
  // for this very suite, never after a retry, and once per ticket: a
  // replayed hello gets a full 1-RTT handshake.
  FEarlyDataAccepted = FEarlyDataOffered && FAllowEarlyData && Selected == 0 && FResumed && FRetryGroup == 0 &&
                       FSessionPool && !FOfferedTickets.empty() && FOfferedTickets[0].EarlyDataAllowed &&
                       FOfferedTickets[0].CipherSuite == FCipherSuite.SuiteIndex &&
                       FSessionPool->ClaimEarlyData(FPeerExtensions.GetPreSharedKey()->GetIdentities(0)->GetIdentity());
  // EncryptedExtensions says early_data exactly when it was taken.
  FExtensions.SetEarlyData(FEarlyDataAccepted);
  return FEarlyDataAccepted;
}

void TElSSLServer::TLS13ReadEarlyData(ByteSpan Data) {
  // More than the ticket allowed ends the connection (RFC 8446 4.2.10).
  FEarlyDataReceived += Data.size();
  if (FEarlyDataReceived > kMaxEarlyData) {
    FatalError(adUnexpected13);
    return;
  }
  if (!Data.empty() && OnEarlyData) OnEarlyData(*this, Data.data(), int32_t(Data.size()));
}

void TElSSLServer::TLS13ParseEndOfEarlyData(ByteSpan Body) {
  if (!Body.empty()) {
    FatalError(adDecodeError13);
    return;
  }
  TLS13InstallKeys(false, FClientTrafficSecret);
  FState = hsEarlyDataEnded;
  FExpect = FCertRequested13 ? ceCertificate13 : ceFinished13;
}

void TElSSLServer::TLS13SendHelloRetryRequest(int32_t Group) {
  static const uint8_t kRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
  const int32_t hash = SuiteHash(FCipherSuite);
  const ByteArray first = TranscriptHash(hash, FTranscript);
  FTranscript = {254, 0, 0, uint8_t(first.size())};  // message_hash
  FTranscript.insert(FTranscript.end(), first.begin(), first.end());
  ByteArray hrr{3, 3};
  hrr.insert(hrr.end(), kRetryRandom, kRetryRandom + 32);
  hrr.push_back(uint8_t(FSessionID.size()));
  hrr.insert(hrr.end(), FSessionID.begin(), FSessionID.end());
  hrr.push_back(FCipherSuite.CodeByte1);
  hrr.push_back(FCipherSuite.CodeByte2);
  hrr.push_back(0);
  ByteArray ext, group;
  AppendExt(ext, 43, ByteArray{3, 4});
  HSPut16(group, size_t(Group));
  AppendExt(ext, 51, group);
  HSPut16(hrr, ext.size());
  hrr.insert(hrr.end(), ext.begin(), ext.end());
  SendHandshake(2, hrr);
  TLS13SendCompatibilityCCS();
  FRetryGroup = Group;
  FRetrySuite[0] = FCipherSuite.CodeByte1;
  FRetrySuite[1] = FCipherSuite.CodeByte2;
  // The second ClientHello comes in a plaintext record; a compatibility
  // ChangeCipherSpec may precede it.
  FState = hsTLS13FlightSent;
  FExpect = ceClientHello;
}

void TElSSLServer::TLS13SendCompatibilityCCS() {
  // A client that sent a legacy session id asks for middlebox compatibility
  // (RFC 8446 D.4): one ChangeCipherSpec right after the server's first
  // handshake message, in plaintext, outside the transcript.
  if (FSessionID.empty()) return;
  const uint8_t one = 1;
  SendRecord(SB_CONTENT_CHANGE_CIPHER_SPEC, &one, 1);
}

bool TElSSLServer::TLS13DropRejectedEarlyData(size_t Size) {
  // 0-RTT records the server did not accept are skipped, up to a bound.
  // Also those sent before a HelloRetryRequest reached the client.
  if (FVersion != sbTLS13 || !FEarlyDataOffered || FState != hsTLS13FlightSent || FEarlyDataAccepted ||
      (FExpect != ceFinished13 && FExpect != ceCertificate13 && !(FExpect == ceClientHello && FRetryGroup != 0)))
    return false;
  FRejectedEarlyData += Size;
  return FRejectedEarlyData <= kMaxRejectedEarlyData;
}

void TElSSLServer::TLS13ParseClientCertificate(ByteSpan Body) {
  size_t p = 0;
  auto fail = [&](uint8_t alert) { FatalError(alert); };
  if (Body.size() < 4 || Body[0] != 0) return fail(adBadCertificate13);  // our context is empty
  const size_t listLength = size_t(Body[1]) << 16 | size_t(Body[2]) << 8 | Body[3];
  p = 4;
  if (listLength != Body.size() - p) return fail(adDecodeError13);
  FClientChain.clear();
  while (p < Body.size()) {
    if (Body.size() - p < 3) return fail(adDecodeError13);
    const size_t n = size_t(Body[p]) << 16 | size_t(Body[p + 1]) << 8 | Body[p + 2];
    p += 3;
    if (n == 0 || Body.size() - p < n + 2) return fail(adDecodeError13);
    auto cert = std::make_shared<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(Body.subspan(p, n));
    } catch (const std::exception&) {
      return fail(adBadCertificate13);
    }
    p += n;
    const size_t e = size_t(Body[p]) << 8 | Body[p + 1];
    p += 2;
    if (Body.size() - p < e) return fail(adDecodeError13);
    p += e;
    FClientChain.push_back(std::move(cert));
  }
  if (FClientChain.empty()) {
    if (GetAuthenticationLevel() == alRequireCert) return fail(116);  // certificate_required
    FExpect = ceFinished13;
    return;
  }
  TSBCertificateValidity validity = cvInvalid;
  TSBCertificateValidityReason reason = 0;
  if (OnCertificateValidate) OnCertificateValidate(*this, FClientChain.front().get(), validity, reason);
  if (validity != cvOk) return fail(adBadCertificate13);
  FExpect = ceCertificateVerify13;
}

void TElSSLServer::TLS13ParseClientCertificateVerify(ByteSpan Body, ByteSpan Message) {
  if (Body.size() < 4 || (size_t(Body[2]) << 8 | Body[3]) != Body.size() - 4) {
    FatalError(adDecodeError13);
    return;
  }
  const uint16_t scheme = uint16_t(Body[0] << 8 | Body[1]);
  TElX509Certificate& cert = *FClientChain.front();
  const int32_t hash = SuiteHash(FCipherSuite);
  const ByteArray content = VerifyContent("TLS 1.3, client CertificateVerify", TranscriptHash(hash, FTranscript));
  if (!TLS13SchemeFits(scheme, cert) || !VerifyWithClientCertificate(scheme, content, Body.subspan(4))) {
    FatalError(adDecryptError13);
    return;
  }
  FTranscript.insert(FTranscript.end(), Message.begin(), Message.end());
  FClientCertReceived = true;
  FExpect = ceFinished13;
}

void TElSSLServer::TLS13ParseClientFinished(ByteSpan Body, ByteSpan Message) {
  const int32_t hash = SuiteHash(FCipherSuite);
  const ByteArray expected = TLS13FinishedData(hash, FClientTrafficSecret, TranscriptHash(hash, FTranscript));
  // A body of another length is malformed; one of the length that differs
  // fails the check (RFC 8446 4.4.4, 6.2).
  if (Body.size() != expected.size()) {
    FatalError(adDecodeError13);
    return;
  }
  if (!ConstantTimeEqual(Body.data(), expected.data(), expected.size())) {
    FatalError(adDecryptError13);
    return;
  }
  FTranscript.insert(FTranscript.end(), Message.begin(), Message.end());
  if (FCertRequested13 && GetAuthenticationLevel() == alRequireCert && !FClientCertReceived) {
    FatalError(116);
    return;
  }
  FClientTrafficSecret = FClientAppSecret;
  TLS13InstallKeys(false, FClientTrafficSecret);
  FResumptionMasterSecret = DeriveSecret(hash, FMasterSecret13, "res master", FTranscript);
  FExpect = ceNone;
  auto* modes = FPeerExtensions.GetPSKExchangeModes();
  if ((FSessionPool || OnSessionCreated) && modes->GetEnabled() && (modes->GetPSKWithDHE() || modes->GetPSKOnly()))
    TLS13IssueSessionTicket();
  FTranscript.clear();
  RecordConnectionInfo();
  DoOpenConnection();
}

void TElSSLServer::TLS13IssueSessionTicket() {
  const int32_t hash = SuiteHash(FCipherSuite);
  ByteArray nonce(32), identity(32);
  RandomGenerate(nonce.data(), nonce.size());
  RandomGenerate(identity.data(), identity.size());
  uint32_t ageAdd = 0;
  RandomGenerate(reinterpret_cast<uint8_t*>(&ageAdd), sizeof ageAdd);
  TObject* info = nullptr;
  bool freeInfo = false;
  if (!AskSessionCreated(identity, info, freeInfo)) return;  // nowhere to keep a ticket
  ByteArray key = HKDFExpandLabel(hash, FResumptionMasterSecret, "resumption", nonce,
                                  TElHashFunction::GetDigestSize(hash) / 8);
  FSessionPool->AddTicket(this, kTicketLifetime13, ageAdd, nonce, identity, key, hash,
                          uint8_t(FCipherSuite.SuiteIndex), std::string(), FAllowEarlyData, info, freeInfo);
  SecureZero(key.data(), key.size());
  ByteArray b;
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(kTicketLifetime13 >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(ageAdd >> (8 * i)));
  b.push_back(uint8_t(nonce.size()));
  b.insert(b.end(), nonce.begin(), nonce.end());
  HSPut16(b, identity.size());
  b.insert(b.end(), identity.begin(), identity.end());
  if (FAllowEarlyData) {
    const uint8_t early[] = {0, 8, 0, 42, 0, 4, 0, 0, uint8_t(kMaxEarlyData >> 8), uint8_t(kMaxEarlyData)};
    b.insert(b.end(), early, early + sizeof early);
  } else {
    HSPut16(b, 0);
  }
  SendHandshake(mtNewSessionTicket, b);
}

void TElSSLServer::TLS13ParsePostHandshake(uint8_t Type, ByteSpan Body) {
  // request_update is update_not_requested (0) or update_requested (1).
  if (Type != mtKeyUpdate || Body.size() != 1 || Body[0] > 1) {
    FatalError(Type != mtKeyUpdate ? adUnexpected13 : Body.size() != 1 ? adDecodeError13 : adIllegalParameter13);
    return;
  }
  // The key changes here: what followed in the same record was protected
  // with the old key (RFC 8446 5.1).
  if (!FHandshakeBuffer.empty()) {
    FatalError(adUnexpected13);
    return;
  }
  const int32_t hash = SuiteHash(FCipherSuite);
  const SecureBytes nextRead = TLS13NextTrafficSecret(hash, FClientTrafficSecret);
  FClientTrafficSecret.assign(nextRead.begin(), nextRead.end());
  TLS13InstallKeys(false, FClientTrafficSecret);
  if (Body[0] == 1) {
    const uint8_t m[5] = {mtKeyUpdate, 0, 0, 1, 0};
    SendRecord(SB_CONTENT_HANDSHAKE, m, 5);
    const SecureBytes nextWrite = TLS13NextTrafficSecret(hash, FServerTrafficSecret);
    FServerTrafficSecret.assign(nextWrite.begin(), nextWrite.end());
    TLS13InstallKeys(true, FServerTrafficSecret);
  }
  if (OnCiphersNegotiated) OnCiphersNegotiated(*this);
}

}  // namespace ovik
