// The client handshake of TLS 1.2 and 1.3: a strict expected-message
// machine over the record layer. A message the machine does not expect at
// this point ends the handshake with unexpected_message; a choice the
// client never offered ends it with illegal_parameter.
#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/ec_public_key_crypto.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/random/random.h"
#include "net/tls/client/tls_client.h"
#include "net/tls/client/tls_wire.h"
#include "net/tls/client/tls_session_cache.h"
#include "pki/x509/certificate.h"

namespace ovik {
namespace {

// Handshake message types, the first byte of a message. HandleMessage tests them against FExpect
// and the parser it picks usually sets the next FExpect, so a new message needs a code here, a
// state that accepts it and a parser that moves the machine on.
constexpr uint8_t kHelloRequest = 0, kClientHello = 1, kServerHello = 2, kNewSessionTicket = 4,
                  kEncryptedExtensions = 8, kCertificate = 11, kServerKeyExchange = 12, kCertificateRequest = 13,
                  kServerHelloDone = 14, kCertificateVerify = 15, kClientKeyExchange = 16, kFinished = 20,
                  kCertificateStatus = 22, kKeyUpdate = 24;

// SHA-256 of "HelloRetryRequest".
constexpr uint8_t kHelloRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                           0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                           0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// ParseServerHello looks for these seven bytes at offset 24 of the 32-byte server random and tests
// the last byte, 0 or 1, separately.
constexpr uint8_t kDowngradeSentinel[7] = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};

using tlswire::Put16;
using tlswire::Put24;
using tlswire::PutBytes;
using tlswire::THSReader;

// Decides whether a handshake below TLS 1.3 waits for Certificate right after ServerHello, and
// whether the server may ask for one from the client. The default is true, so a new key exchange
// without certificates must join the false cases, or its next message would be refused as
// unexpected.
bool SuiteNeedsCertificate(const TSSLSuiteParams& p) {
  switch (p.KeyExchange) {
    case kaDHanon:
    case kaECDH_anon:
    case kaPSK:
    case kaDHEPSK:
    case kaECDHE_PSK:
    case kaNULL: return false;
    // SRP_SHA_RSA and SRP_SHA_DSS sign their parameters.
    case kaSRP: return p.Signature == saRSA || p.Signature == saDSA;
    default: return true;
  }
}

// True where the server has to send a ServerKeyExchange with parameters for this handshake.
// HandleMessage uses it both ways: such a suite may not skip that message, and a suite outside the
// list may send it only as a plain PSK or RSA_PSK identity hint.
bool SuiteIsEphemeral(TSBKeyExchangeAlgorithm k) {
  switch (k) {
    case kaDHE:
    case kaDHanon:
    case kaECDHE_ECDSA:
    case kaECDHE_RSA:
    case kaECDH_anon:
    case kaDHEPSK:
    case kaECDHE_PSK:
    case kaSRP: return true;
    default: return false;
  }
}

// Hashes the first Length bytes of All, or all of it if it is shorter. The TLS 1.3 handlers need a
// prefix because HandleMessage adds a message to the transcript before its handler runs, while the
// signature or MAC inside that message covers just what came before it.
ByteArray HashPrefix(int32_t Hash, ByteSpan All, size_t Length) {
  return TElHashFunction::Hash(Hash, All.data(), int32_t(std::min(Length, All.size())));
}

}  // namespace

// --- connection ------------------------------------------------------------------------------

void TElSSLClient::Open() {
  // State of an earlier connection is cleared before the owner is asked for settings. The two
  // verify_data values matter most: ParseHelloRequest takes their presence as proof of a finished
  // handshake on this connection. The session id, master secret and tickets are left alone, since
  // a resumption starts from them.
  FTotalBytesSent = FTotalBytesReceived = 0;
  FFatalErrorOccurred = false;
  SetRenegotiating(false);
  FCompressionMethod = 0;
  FRenegotiationInfoSeen = false;
  FPreviousServerLeaf.clear();
  FClientVerifyData.clear();
  FServerVerifyData.clear();
  FClientCertificateRequested = false;
  FServerKeyExchangeSeen = false;
  FPSKIdentityHint.clear();
  FServerChain.clear();
  FClientCertificates.clear();
  FOCSPResponses.clear();
  FHandshakeBuffer.clear();
  FPeerExtensions->Clear();
  FSessionResumed = false;
  FRecordLayer.Reset();
  if (OnInitSession) OnInitSession(*this, FEnabled);
  // FEnabled is read after the callback has run. With TLS off the connection counts as open at
  // once: both events fire, no ClientHello is sent and no handshake state is entered.
  if (!FEnabled) {
    FActive = true;
    if (OnOpenConnection) OnOpenConnection(*this);
    if (OnOpenSession) OnOpenSession(*this, false);
    return;
  }
  // A resumption keeps the tickets already held, from LoadSession or an earlier connection. A new
  // session starts with an empty store, which ParseNewSessionTicket later fills.
  if (!FResumingSession) FSessionTickets = std::make_unique<TElSSLSessionTicketManager>();
  SendClientHello();
}

void TElSSLClient::ResumeSession() {
  FResumingSession = true;
  Open();
}

void TElSSLClient::SaveSession(TElSSLSessionCacheEntry& Entry) const {
  Entry.CipherSuites = FCipherSuites;
  Entry.MasterSecret = FMasterSecret;
  Entry.MaxRecordPayload = FMaxRecordPayload;
  Entry.SessionID = FSessionID;
  Entry.SessionTicket = FSessionTicket;
  Entry.SuiteParams = FSuiteParams;
  Entry.RecordVersion[0] = FRecordVersion[0];
  Entry.RecordVersion[1] = FRecordVersion[1];
  Entry.UseSessionTicket = FExtensions->GetUseSessionTicket();
  // The entry gets a ticket manager of its own, so it does not depend on the life of this client.
  // An empty store is saved as null, and LoadSession turns null back into an empty store.
  Entry.SessionTickets.reset();
  if (FSessionTickets && FSessionTickets->GetCount() > 0) {
    Entry.SessionTickets = std::make_unique<TElSSLSessionTicketManager>();
    Entry.SessionTickets->Assign(*FSessionTickets);
  }
  Entry.Version = FCurrentVersion;
  // A set with one bit, at the number of the negotiated version. LoadSession copies it into
  // FVersions, so a resuming client enables just the version its session was made with.
  Entry.Versions = TSBVersions(1u << FCurrentVersion);
  // Only the name: the password stays with this client.
  if (!FSRPUsername.empty()) Entry.SetValue("SRPUserName", FSRPUsername);
}

// Overwrites the client's own suites, versions and ticket setting as well as the secrets, so
// settings made before this call are lost. Call it before ResumeSession.
void TElSSLClient::LoadSession(const TElSSLSessionCacheEntry& Entry) {
  FCipherSuites = Entry.CipherSuites;
  FMasterSecret = Entry.MasterSecret;
  FMaxRecordPayload = Entry.MaxRecordPayload;
  FSessionID = Entry.SessionID;
  FSessionTicket = Entry.SessionTicket;
  // FReadSuiteParams keeps the suite of the saved session while FSuiteParams is replaced during
  // the next handshake. ParseServerHello compares the two when the server agrees to resume.
  FSuiteParams = FReadSuiteParams = Entry.SuiteParams;
  FRecordVersion[0] = Entry.RecordVersion[0];
  FRecordVersion[1] = Entry.RecordVersion[1];
  FExtensions->SetUseSessionTicket(Entry.UseSessionTicket);
  FSessionTickets = std::make_unique<TElSSLSessionTicketManager>();
  if (Entry.SessionTickets) FSessionTickets->Assign(*Entry.SessionTickets);
  FCurrentVersion = Entry.Version;
  FVersions = Entry.Versions;
  FSessionResumable = true;
}

// Goes through a cache entry, so the same fields move as in a save followed by a load. Copying
// from itself does nothing.
void TElSSLClient::CopySessionFrom(const TElSSLClient& Other) {
  if (&Other == this) return;
  TElSSLSessionCacheEntry entry(1);
  Other.SaveSession(entry);
  // Tickets are switched on when Other used them, never off.
  entry.UseSessionTicket = entry.UseSessionTicket || FExtensions->GetUseSessionTicket();
  LoadSession(entry);
  // The server name and the PSK exchange modes are not part of a cache entry, so they are copied
  // by hand, and only where Other has them enabled; otherwise this client keeps its own.
  if (Other.FExtensions->GetServerName()->GetEnabled())
    FExtensions->GetServerName()->Assign(*Other.FExtensions->GetServerName());
  if (Other.FExtensions->GetPSKExchangeModes()->GetEnabled())
    FExtensions->GetPSKExchangeModes()->Assign(*Other.FExtensions->GetPSKExchangeModes());
  FOCSPResponses = Other.FOCSPResponses;
}

// TLS 1.3 resumes through tickets, so a stored ticket is what counts there. Earlier versions need
// the flag and a non-empty session id, because the server agrees to resume by echoing that id.
bool TElSSLClient::GetSessionResumable() const noexcept {
  if (FCurrentVersion == sbTLS13) return FSessionTickets && FSessionTickets->GetCount() > 0;
  return FSessionResumable && !FSessionID.empty();
}

void TElSSLClient::DataAvailable() {
  if (!OnReceive) return;
  // Room for a full 16384-byte fragment and 2048 bytes more. One call reads once; whatever is
  // still waiting is left for the next call.
  uint8_t buffer[16384 + 2048];
  int32_t written = 0;
  OnReceive(*this, buffer, int32_t(sizeof(buffer)), written);
  if (written <= 0) return;
  FTotalBytesReceived += written;
  ProcessInput(ByteSpan(buffer, size_t(written)));
}

void TElSSLClient::ProcessInput(ByteSpan Data) {
  if (FFatalErrorOccurred) return;
  // Receive returns 0 or an alert index. It calls back into OnRecordReceived while it runs, so a
  // handler may already have ended the connection; hence the second look at the flag.
  const int32_t alert = FRecordLayer.Receive(Data);
  if (alert != 0 && !FFatalErrorOccurred) FailHandshake(alert);
}

// A silent close sends nothing to the peer. Otherwise close_notify goes out first, provided a
// handshake has begun and no fatal error came before; in the remaining case there is nobody to
// notify.
void TElSSLClient::Close(bool Silent) {
  if (Silent) {
    FSessionResumable = true;
    DoCloseConnection(crClose);
  } else if (FEnabled && !FFatalErrorOccurred && FHandshakeState != hsIdle) {
    FSessionResumable = true;
    TLS1SendAlert(false, SB_ALERT_CLOSE_NOTIFY);
    DoCloseConnection(crClose);
  } else {
    DoCloseConnection(crClose);
  }
}

// During a renegotiation the state is no longer hsEstablished, yet the connection still carries
// data, so FRenegotiating admits it. Before the first handshake is done the call throws.
void TElSSLClient::SendData(ByteSpan Data) {
  if (!FActive || (FHandshakeState != hsEstablished && !FRenegotiating))
    throw EElSSLClientError(AlertToErrorCode(SB_ALERT_INTERNAL_ERROR), "Connection is not established");
  FRecordLayer.Send(SB_CONTENT_APPLICATION_DATA, Data);
}

void TElSSLClient::TLS1SendAlert(bool Fatal, int32_t AlertIndex) {
  // Level 2 is fatal and 1 a warning. AlertIndex is the library's own numbering and has to be
  // mapped to the wire description.
  const uint8_t alert[2] = {uint8_t(Fatal ? 2 : 1), AlertToAlertDescription(AlertIndex)};
  try {
    FRecordLayer.Send(SB_CONTENT_ALERT, ByteSpan(alert, 2));
  } catch (const std::exception&) {
    // The connection ends either way.
  }
}

// The flag is set before the alert and the callbacks, so a failure raised from inside them returns
// at once and the error is reported a single time. The alert has to leave before the connection is
// closed.
void TElSSLClient::FailHandshake(int32_t AlertIndex) {
  if (FFatalErrorOccurred) return;
  FFatalErrorOccurred = true;
  TLS1SendAlert(true, AlertIndex);
  DoError(AlertToErrorCode(AlertIndex), true, false);
  DoCloseConnection(crError);
}

void TElSSLClient::ParseAlert(ByteSpan Data) {
  if (Data.size() != 2) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return;
  }
  const int32_t alert = AlertDescriptionToAlert(Data[1]);
  // Description 0 is close_notify and is tested first, so its level byte does not matter. Of the
  // rest, only a warning below TLS 1.3 leaves the connection open: the bytes 1, 90 are a non-fatal
  // error in TLS 1.2 but close a TLS 1.3 connection, where the level is ignored.
  if (Data[1] == 0) {
    FSessionResumable = true;
    FFatalErrorOccurred = true;  // nothing is read after close_notify
    DoCloseConnection(crClose);
  } else if (Data[0] == 1 && FCurrentVersion != sbTLS13) {
    DoError(AlertToErrorCode(alert), false, true);
  } else {
    FFatalErrorOccurred = true;
    DoError(AlertToErrorCode(alert), true, true);
    DoCloseConnection(crError);
  }
}

// The record layer delivers its records here through the OnRecord callback. Each content type has
// its own condition on FExpect or FHandshakeState, and after a fatal error or close_notify
// whatever still arrives is dropped.
void TElSSLClient::OnRecordReceived(uint8_t ContentType, ByteSpan Data) {
  if (FFatalErrorOccurred) return;
  switch (ContentType) {
    case SB_CONTENT_ALERT: ParseAlert(Data); return;
    case SB_CONTENT_HANDSHAKE:
      if (Data.empty()) return FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
      ParseHandshakeRecord(Data);
      return;
    case SB_CONTENT_CHANGE_CIPHER_SPEC:
      if (Data.size() != 1 || Data[0] != 1) return FailHandshake(SB_ALERT_DECODE_ERROR);
      // A message may not be split around a key change.
      if (!FHandshakeBuffer.empty()) return FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
      if (FCurrentVersion == sbTLS13) {
        // The compatibility record of RFC 8446 D.4, only between the
        // ServerHello and the server's Finished.
        if (FExpect == exPostHandshake || (FExpect == exServerHello && FRetrySuite == 0))
          return FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
        return;
      }
      if (FExpect != exChangeCipherSpec12) return FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
      // An abbreviated handshake has no key exchange: the keys come from the stored master secret,
      // so the premaster is passed empty. They must exist before the input keys are switched on
      // below. In a full handshake ParseServerHelloDone has computed them already.
      if (FResumingSession && FSessionResumed) {
        SecureBytes none;
        if (!TLS1CalculateKeys(none, FPeerExtensions->GetExtendedMasterSecret()->GetEnabled())) {
          FFatalErrorOccurred = true;
          return;
        }
      }
      // What the server sends after this record is under the new keys, and its Finished has to be
      // the first message to use them.
      TLS1SetInputKeys();
      FHandshakeState = hsServerChangeCipherSpecReceived;
      FExpect = exFinished12;
      return;
    case SB_CONTENT_APPLICATION_DATA:
      // A renegotiation lets data through under the keys of the last
      // handshake, never under new ones before the server's Finished.
      if (FHandshakeState != hsEstablished && !(FRenegotiating && FExpect != exFinished12))
        return FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
      // An empty data record is accepted but not passed on, so the owner is not called with a
      // length of zero.
      if (OnData && !Data.empty()) OnData(*this, Data.data(), int32_t(Data.size()));
      return;
    default: FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
  }
}

// Joins handshake records into messages: one message may span several records and one record may
// hold several messages. A rest too short to be complete stays in FHandshakeBuffer for the next
// record.
void TElSSLClient::ParseHandshakeRecord(ByteSpan Data) {
  FHandshakeBuffer.insert(FHandshakeBuffer.end(), Data.begin(), Data.end());
  size_t used = 0;
  while (!FFatalErrorOccurred && FHandshakeBuffer.size() - used >= 4) {
    const uint8_t* p = FHandshakeBuffer.data() + used;
    const size_t length = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    // The limit of 262144 bytes is tested on the header alone, before the body has arrived, so an
    // absurd length ends the handshake instead of making the buffer collect that much.
    if (length > 65536 * 4) return FailHandshake(SB_ALERT_DECODE_ERROR);
    if (FHandshakeBuffer.size() - used < length + 4) break;
    // Copied out: the handlers may change the buffer's owner state.
    ByteArray whole(p, p + length + 4);
    used += length + 4;
    // A handler that returns false has normally reported its failure already. If the fatal flag is
    // still clear, internal_error is sent here, so a refused message cannot leave the handshake
    // hanging.
    if (!HandleMessage(whole[0], ByteSpan(whole).subspan(4), whole)) {
      if (!FFatalErrorOccurred) FailHandshake(SB_ALERT_INTERNAL_ERROR);
      break;
    }
  }
  if (FFatalErrorOccurred) {
    FHandshakeBuffer.clear();
    return;
  }
  // Removes the handled messages in one step. With 100 bytes buffered and a first message of
  // length 60, 64 bytes go and the 36 after it are tried as the next message or kept.
  FHandshakeBuffer.erase(FHandshakeBuffer.begin(), FHandshakeBuffer.begin() + ptrdiff_t(used));
}

// Runs one complete server message through the machine. False after a
// failure was reported.
bool TElSSLClient::HandleMessage(uint8_t Type, ByteSpan Body, ByteSpan Whole) {
  auto unexpected = [&] {
    FailHandshake(SB_ALERT_UNEXPECTED_MESSAGE);
    return false;
  };
  // RFC 5246 7.4.1.1: a HelloRequest while a renegotiation runs is ignored.
  if (Type == kHelloRequest && FRenegotiating && FExpect != exPostHandshake) {
    if (Body.empty()) return true;
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  // The transcript length without this message. CertificateVerify and Finished of TLS 1.3 are
  // checked over exactly these bytes.
  const size_t before = FHandshakeMessages.GetLength();
  // Post-handshake messages of TLS 1.3 stay out of the transcript.
  const bool post = FExpect == exPostHandshake;
  // The message is added before its handler runs, because a handler may answer at once and the
  // answer must follow it in the transcript. HelloRequest is left out, as TLS 1.2 excludes it from
  // the handshake hashes.
  if (!post && Type != kHelloRequest) {
    if (!AddToTranscript(Whole)) {
      FFatalErrorOccurred = true;
      return false;
    }
  }
  switch (FExpect) {
    case exServerHello:
      if (Type != kServerHello) return unexpected();
      // The handshake traffic secrets of TLS 1.3 cover the transcript up to and including
      // ServerHello, so its end is marked here. After a retry request the second ServerHello sets
      // the mark again.
      SetServerHelloTranscriptLength(FHandshakeMessages.GetLength());
      return ParseServerHello(Body);
    case exEncryptedExtensions:
      if (Type != kEncryptedExtensions) return unexpected();
      return ParseEncryptedExtensions(Body);
    case exCertificateOrRequest13:
      if (Type == kCertificateRequest) return ParseCertificateRequest(Body, true);
      if (Type == kCertificate) return ParseCertificate(Body, true);
      // A server that accepted a PSK is authenticated by that key and may go straight to Finished.
      // Without one it has to present a certificate first.
      if (Type == kFinished && FPSKAccepted) return ParseFinished13(Body, before);
      return unexpected();
    case exCertificate13:
      if (Type != kCertificate) return unexpected();
      return ParseCertificate(Body, true);
    case exCertificateVerify13:
      if (Type != kCertificateVerify) return unexpected();
      return ParseCertificateVerify13(Body, before);
    case exFinished13:
      if (Type != kFinished) return unexpected();
      return ParseFinished13(Body, before);
    case exCertificate12:
      if (Type != kCertificate) return unexpected();
      return ParseCertificate(Body, false);
    case exAfterCertificate12:
      if (Type == kCertificateStatus && FExtensions->GetCertificateStatus()->GetEnabled()) {
        // The stapled answer reaches the owner as it came.
        return TakeStapledStatus(Body, FExtensions->GetCertificateStatus()->GetExtensionType() == 17);
      }
      if (Type == kServerKeyExchange && SuiteIsEphemeral(FSuiteParams.KeyExchange)) return ParseServerKeyExchange(Body);
      // A PSK server may name a hint for the identity.
      if (Type == kServerKeyExchange && (FSuiteParams.KeyExchange == kaPSK || FSuiteParams.KeyExchange == kaRSAPSK))
        return ParsePSKIdentityHint(Body);
      // An ephemeral suite cannot go on without its ServerKeyExchange. The others fall through,
      // because the messages from here to ServerHelloDone are optional: each state accepts its own
      // message or passes on to the next one.
      if (SuiteIsEphemeral(FSuiteParams.KeyExchange)) return unexpected();
      [[fallthrough]];
    case exAfterKeyExchange12:
      // SRP proves the client by its password: no CertificateRequest there.
      if (Type == kCertificateRequest && SuiteNeedsCertificate(FSuiteParams) && FSuiteParams.KeyExchange != kaSRP)
        return ParseCertificateRequest(Body, false);
      [[fallthrough]];
    case exServerHelloDone12:
      if (Type != kServerHelloDone) return unexpected();
      return ParseServerHelloDone(Body);
    case exChangeCipherSpec12:
      // The ticket comes before the server's ChangeCipherSpec, and only if both sides showed the
      // extension. The flag is cleared on use, so a second ticket in the same handshake is
      // unexpected.
      if (Type == kNewSessionTicket && FTicketExpected) {
        FTicketExpected = false;
        return ParseNewSessionTicket(Body, false);
      }
      return unexpected();
    case exFinished12:
      if (Type != kFinished) return unexpected();
      return ParseFinished12(Body);
    case exPostHandshake:
      // After a TLS 1.3 handshake only tickets and key updates are accepted, as that version has
      // no renegotiation. Earlier versions accept nothing but a HelloRequest.
      if (FCurrentVersion == sbTLS13) {
        if (Type == kNewSessionTicket) return ParseNewSessionTicket(Body, true);
        if (Type == kKeyUpdate) return ParseKeyUpdate(Body);
        return unexpected();
      }
      if (Type == kHelloRequest) return ParseHelloRequest(Body);
      return unexpected();
    default: return unexpected();
  }
}

// --- client messages --------------------------------------------------------------------------

void TElSSLClient::SendHandshake(uint8_t Type, ByteSpan Body, bool AddToHash) {
  ByteArray m;
  m.reserve(Body.size() + 4);
  m.push_back(Type);
  Put24(m, Body.size());
  PutBytes(m, Body);
  if (AddToHash) AddToTranscript(m);
  FRecordLayer.Send(SB_CONTENT_HANDSHAKE, m);
}

void TElSSLClient::SendClientHello() {
  FRecordLayer.OnSend = [this](ByteSpan r) {
    FTotalBytesSent += int64_t(r.size());
    if (OnSend) OnSend(*this, r.data(), int32_t(r.size()));
  };
  FRecordLayer.OnRecord = [this](uint8_t t, ByteSpan d) { OnRecordReceived(t, d); };
  // Each ClientHello sent from here opens a new transcript, so the Finished values of a
  // renegotiation cover that handshake alone.
  FHandshakeMessages.Clear();
  FHandshakeState = hsIdle;
  BuildOfferedSuites();
  // PSK suites go out only when the owner can name a key, SRP ones with a
  // user.
  const bool psk = bool(OnKeyNeeded), srp = !FSRPUsername.empty();
  // Removes the suites this client could not complete: no PSK suite without OnKeyNeeded, no SRP
  // suite without a user name, and no code missing from the suite table. ParseServerHello accepts
  // only what is left in this list.
  std::erase_if(FOfferedCipherSuites, [psk, srp](uint16_t code) {
    TSSLSuiteParams p;
    if (!FindSuiteParamsByCode(uint8_t(code >> 8), uint8_t(code), p)) return true;
    switch (p.KeyExchange) {
      case kaPSK:
      case kaDHEPSK:
      case kaRSAPSK:
      case kaECDHE_PSK: return !psk;
      case kaSRP: return !srp;
      default: return false;
    }
  });
  // The id is kept aside across PrepareClientHello and put back for a resumption below TLS 1.3,
  // because the server is asked to resume by the stored id and agrees by echoing it.
  const ByteArray keptSession = FSessionID;
  // Traces of a retry in an earlier handshake have to go. A stale FRetrySuite would force that
  // suite and TLS 1.3 on the new ServerHello, and a stale cookie would be sent to a server that
  // never issued it.
  FRetrySuite = 0;
  FExtensions->GetCookie()->SetEnabled(false);
  FExtensions->GetCookie()->SetCookie({});
  PrepareClientHello();
  if (FResumingSession && FCurrentVersion != sbTLS13) FSessionID = keptSession;
  // TLS 1.3 sends a fresh legacy session id (RFC 8446 D.4).
  if (FCurrentVersion == sbTLS13 && FSessionID.empty()) {
    FSessionID.resize(32);
    RandomGenerate(FSessionID.data(), FSessionID.size());
  }
  SendClientHelloBody(WriteClientHelloBody(), {});
  FHandshakeState = hsClientHelloSent;
  FExpect = exServerHello;
}

// Writes the hello and records what it offered: compression methods, extension types and signature
// schemes. The checks on the server's answers read these lists, so they are rebuilt with each
// hello, the one after a retry included.
ByteArray TElSSLClient::WriteClientHelloBody() {
  ByteArray body;
  body.push_back(FHelloVersion[0]);
  body.push_back(FHelloVersion[1]);
  PutBytes(body, FClientRandom);
  body.push_back(uint8_t(FSessionID.size()));
  PutBytes(body, FSessionID);
  std::vector<uint16_t> suites = GetHelloCipherSuites();
  Put16(body, suites.size() * 2);
  for (uint16_t s : suites) Put16(body, s);
  FOfferedCompression = GetHelloCompressionMethods();
  body.push_back(uint8_t(FOfferedCompression.size()));
  PutBytes(body, FOfferedCompression);
  ByteArray ext = WriteClientExtensions();
  FOfferedExtensionTypes.clear();
  if (!ext.empty())
    for (const auto& f : SplitSSLExtensionBlock(ext)) FOfferedExtensionTypes.push_back(uint16_t(f.Type));
  // The signalling suite value stands in for an empty renegotiation_info extension. The server may
  // answer it with that extension, so the type counts as offered although the block does not
  // contain it.
  if (FSendRenegotiationSCSV) FOfferedExtensionTypes.push_back(0xFF01);
  FOfferedSchemes.clear();
  auto* sa = FExtensions->GetSignatureAlgorithms();
  if (sa->GetEnabled())
    for (int32_t i = 0; i < sa->GetCount(); ++i) FOfferedSchemes.push_back(uint16_t(sa->GetSignatureScheme(i)));
  PutBytes(body, ext);
  return body;
}

// The order matters: binders are computed over the hello and written into it, so they must be in
// place before the hello enters the transcript and goes out. Prefix is the transcript before this
// hello: empty the first time, the message hash and retry request the second.
void TElSSLClient::SendClientHelloBody(const ByteArray& Body, ByteSpan Prefix) {
  ByteArray hello;
  hello.push_back(kClientHello);
  Put24(hello, Body.size());
  PutBytes(hello, Body);
  if (FCurrentVersion == sbTLS13) TLS13ComputeBinders(hello, Prefix);
  AddToTranscript(hello);
  FRecordLayer.Send(SB_CONTENT_HANDSHAKE, hello);
}

void TElSSLClient::SendPlainChangeCipherSpec() {
  // A renegotiation sends it under the keys still in force.
  if (FRenegotiating) {
    const uint8_t one = 1;
    FRecordLayer.Send(SB_CONTENT_CHANGE_CIPHER_SPEC, ByteSpan(&one, 1));
    return;
  }
  // Written beside the record layer: the write keys may already be set.
  const uint8_t r[6] = {SB_CONTENT_CHANGE_CIPHER_SPEC, FRecordVersion[0], FRecordVersion[1], 0, 1, 1};
  // These six bytes bypass the record layer and so its OnSend callback, which means they are
  // counted and handed to the owner here.
  FTotalBytesSent += 6;
  if (OnSend) OnSend(*this, r, 6);
}

// Sends the client's Certificate, empty if no chain fits. Scheme stays -1 in that case, which
// tells the caller to leave out CertificateVerify; otherwise it is the signature scheme to use
// there.
void TElSSLClient::AnswerCertificateRequest(bool TLS13, int32_t& Scheme) {
  Scheme = -1;
  ChooseClientChain();
  uint16_t chosen = 0;
  // A chain whose key cannot sign with a scheme the server accepts is dropped before Certificate
  // is sent, since a certificate without a valid CertificateVerify would end the handshake.
  if (!FClientCertificates.empty() && !SelectClientSignatureScheme(TLS13, chosen)) FClientCertificates.clear();
  SendClientCertificate(TLS13);
  if (!FClientCertificates.empty()) Scheme = chosen;
}

// The digest is taken before the Finished message joins the transcript, as the message does not
// cover itself. The value is kept because a later renegotiation has to prove it.
void TElSSLClient::SendClientFinished12() {
  ByteArray verify = TLS1CalculateFinishedDigest(false);
  FClientVerifyData = verify;
  SendHandshake(kFinished, verify);
  FHandshakeState = hsClientFinishedSent;
}

// --- server messages ----------------------------------------------------------------------------

void TElSSLClient::ApplyFragmentLength() {
  const TElMaxFragmentLengthSSLExtension* echoed = FPeerExtensions->GetMaxFragmentLength();
  // Stored codes count from 0 (= 2^9 bytes); 4 stands for none agreed. A
  // renegotiated session that agrees none is back at 2^14.
  const bool agreed =
      FExtensions->GetMaxFragmentLength()->GetEnabled() && echoed->GetEnabled() && echoed->GetFragmentLength() < 4;
  // Code 0 gives 512 bytes and code 3 gives 512 << 3 = 4096.
  FRecordLayer.SetMaxFragment(agreed ? size_t(512) << echoed->GetFragmentLength() : SB_TLS_MAX_PLAINTEXT);
}

// Checks run from the outside in: framing, retry request, extensions, version, suite and
// compression. After that TLS 1.3 derives its keys at once, while earlier versions choose between
// an abbreviated and a full handshake.
bool TElSSLClient::ParseServerHello(ByteSpan Body) {
  auto fail = [&](int32_t alert) {
    FailHandshake(alert);
    return false;
  };
  THSReader r(Body);
  uint32_t major, minor;
  ByteSpan random, sid;
  uint32_t suite, compression;
  if (!r.U8(major) || !r.U8(minor) || !r.Bytes(32, random) || !r.Vec8(sid) || !r.U16(suite) || !r.U8(compression))
    return fail(SB_ALERT_DECODE_ERROR);
  if (sid.size() > 32) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  // A retry request is a ServerHello with a fixed random. It branches off before the extension
  // checks, because it may carry a cookie the client did not ask for.
  if (std::equal(random.begin(), random.end(), kHelloRetryRandom)) return ParseHelloRetryRequest(Body);
  if (major != 3 || minor == 0) return fail(SB_ALERT_PROTOCOL_VERSION);
  ByteSpan extensions;
  if (r.Left() > 0 && (!r.Vec16(extensions) || r.Left() != 0)) return fail(SB_ALERT_DECODE_ERROR);
  // Every extension must answer one we sent.
  std::vector<TElCustomSSLExtension*> received;
  ByteArray block;
  if (!extensions.empty() || r.Pos() < Body.size()) {
    Put16(block, extensions.size());
    PutBytes(block, extensions);
  }
  if (!block.empty()) {
    std::vector<TSSLExtensionFrame> frames;
    try {
      frames = SplitSSLExtensionBlock(block);
    } catch (const EElSSLError&) {
      return fail(SB_ALERT_DECODE_ERROR);
    }
    for (const auto& f : frames)
      if (std::find(FOfferedExtensionTypes.begin(), FOfferedExtensionTypes.end(), uint16_t(f.Type)) ==
          FOfferedExtensionTypes.end())
        return fail(SB_ALERT_UNSUPPORTED_EXTENSION);
    try {
      FPeerExtensions->LoadFromBlock(block, true, tedServerHello, &received);
    } catch (const EElSSLError&) {
      return fail(SB_ALERT_DECODE_ERROR);
    }
  }
  // Below TLS 1.3 the agreed fragment length arrives in this message. A TLS 1.3 server answers it
  // in EncryptedExtensions, where the same call is made again.
  ApplyFragmentLength();
  // Version: supported_versions decides for TLS 1.3.
  TSBVersion version;
  auto* sv = FPeerExtensions->GetSupportedVersions();
  // TLS 1.3 leaves the old version field at 3.3 and names itself in the extension. Naming any
  // other version there is refused, as is TLS 1.3 if this client has it disabled.
  if (sv->GetEnabled()) {
    if (major != 3 || minor != 3 || sv->GetVersion() != sbTLS13 || !IsVersionEnabled(sbTLS13))
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    version = sbTLS13;
  } else {
    if (minor == 1) version = sbTLS1;
    else if (minor == 2) version = sbTLS11;
    else if (minor == 3) version = sbTLS12;
    else return fail(SB_ALERT_PROTOCOL_VERSION);
    if (!IsVersionEnabled(version)) return fail(SB_ALERT_PROTOCOL_VERSION);
    // A renegotiation keeps the version of the connection.
    if (FRenegotiating && version != FCurrentVersion) return fail(SB_ALERT_ILLEGAL_PARAMETER);
    // RFC 8446 4.1.3: a server able to do better signals the downgrade.
    const bool better =
        !FRenegotiating && (IsVersionEnabled(sbTLS13) || (version < sbTLS12 && IsVersionEnabled(sbTLS12)));
    // Example: a client with TLS 1.3 enabled is answered with TLS 1.2 and a random ending in
    // DOWNGRD and 1. The server could have done better and did not see that offer, so the
    // handshake stops.
    if (better && std::equal(kDowngradeSentinel, kDowngradeSentinel + 7, random.begin() + 24) &&
        random[31] <= 1)
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
  }
  // After a retry request only TLS 1.3 with the suite it named may follow.
  if (FRetrySuite != 0 && (version != sbTLS13 || suite != FRetrySuite)) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  FCurrentVersion = version;
  FRecordVersion[0] = 3;
  // TLS 1.3 records keep carrying 3.3. For earlier versions the minor number is the negotiated
  // one, so TLS 1.1 gives 3.2.
  FRecordVersion[1] = version == sbTLS13 ? 3 : uint8_t(minor);
  FRecordLayer.SetRecordVersion(3, FRecordVersion[1]);
  SetServerRandom(random);
  // The suite must be one we offered, and fit the version.
  if (std::find(FOfferedCipherSuites.begin(), FOfferedCipherSuites.end(), uint16_t(suite)) ==
      FOfferedCipherSuites.end())
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  TSSLSuiteParams params;
  if (!FindSuiteParamsByCode(uint8_t(suite >> 8), uint8_t(suite), params)) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  if (params.IsTLS13() != (version == sbTLS13)) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  // AEAD suites and SHA-256 or SHA-384 MACs exist from TLS 1.2 on, so an older version combined
  // with one of them is an impossible choice even if both were offered.
  if (version < sbTLS12 && (params.AEAD || params.PRFHash != 0x7104 || params.MACDigest == daSHA256 ||
                            params.MACDigest == daSHA384))
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  // Deflate only where offered; TLS 1.3 has no compression.
  if (std::find(FOfferedCompression.begin(), FOfferedCompression.end(), uint8_t(compression)) ==
          FOfferedCompression.end() ||
      (version == sbTLS13 && compression != 0))
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  FCompressionMethod = uint8_t(compression);
  if (!SelectCipherSuiteByCode(uint8_t(suite >> 8), uint8_t(suite))) {
    FFatalErrorOccurred = true;
    return false;
  }
  FHandshakeState = hsServerHelloReceived;

  if (version == sbTLS13) {
    // The legacy session id is echoed as sent.
    if (!std::equal(sid.begin(), sid.end(), FSessionID.begin(), FSessionID.end()))
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    auto* psk = FPeerExtensions->GetPreSharedKey();
    FPSKAccepted = false;
    // The server picks a PSK by its index in the offered list: with two identities, 0 and 1 are
    // valid and 2 is refused. The hash of the PSK must also be that of the chosen suite, since the
    // key schedule runs on one hash.
    if (psk->GetEnabled()) {
      auto* offered = FExtensions->GetPreSharedKey();
      const int32_t sel = psk->GetSelectedIdentity();
      if (!offered->GetEnabled() || sel < 0 || sel >= offered->GetIdentityCount())
        return fail(SB_ALERT_ILLEGAL_PARAMETER);
      TElSSLPSKIdentity* id = offered->GetIdentities(sel);
      if (id->HashAlgorithm != SuiteHash(FSuiteParams)) return fail(SB_ALERT_ILLEGAL_PARAMETER);
      SetPreSharedKey(SecureBytes(id->GetKey().begin(), id->GetKey().end()));
      FPSKAccepted = true;
      FSessionResumed = id->Resumption;
    }
    auto* ks = FPeerExtensions->GetKeyShare();
    // The server's share has to be in a group for which this client still holds its own share;
    // without that private part no secret can be computed. An empty result or an exception counts
    // as a bad share.
    if (ks->GetEnabled()) {
      const int32_t group = ks->KeyShare().Group;
      bool sent = false;
      for (const auto& s : FKeyShares)
        if (s && s->Group == group) sent = true;
      if (!sent) return fail(SB_ALERT_ILLEGAL_PARAMETER);
      SecureBytes secret;
      try {
        secret = TLS13CalculateKeyShareSecret(group, ks->KeyShare().GetKeyExchange());
      } catch (const std::exception&) {
        return fail(SB_ALERT_ILLEGAL_PARAMETER);
      }
      if (secret.empty()) return fail(SB_ALERT_ILLEGAL_PARAMETER);
      SetKeyShareSecret(std::move(secret));
    } else if (!FPSKAccepted || !FExtensions->GetPSKExchangeModes()->GetPSKOnly()) {
      // Without a key share the PSK has to be the only secret, which is allowed just when the
      // server accepted one and this client has the PSK-only mode set.
      return fail(SB_ALERT_HANDSHAKE_FAILURE);
    }
    // Derives the handshake-stage secrets, so the PSK and the shared secret must be set before
    // this call. The server encrypts what follows, starting with EncryptedExtensions.
    if (!TLS13DeriveTrafficSecrets(1, true, true)) {
      FFatalErrorOccurred = true;
      return false;
    }
    FExpect = exEncryptedExtensions;
    return true;
  }

  // TLS 1.0-1.2.
  if (!CheckRenegotiationInfo()) return false;
  FTicketExpected = FExtensions->GetUseSessionTicket() && FPeerExtensions->GetUseSessionTicket();
  // An echoed id means the server agrees to resume. An empty id is excluded, because it would
  // equal an empty FSessionID and pass for a resumption that never took place.
  const bool resumed = FResumingSession && !sid.empty() &&
                       std::equal(sid.begin(), sid.end(), FSessionID.begin(), FSessionID.end());
  FSessionID.assign(sid.begin(), sid.end());
  if (resumed) {
    // A resumed session keeps its suite, as the stored master secret belongs to it.
    // FReadSuiteParams still holds that suite.
    if (FSuiteParams.CodeByte1 != FReadSuiteParams.CodeByte1 || FSuiteParams.CodeByte2 != FReadSuiteParams.CodeByte2)
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    FSessionResumed = true;
    // An abbreviated handshake skips certificates and key exchange: the server's ChangeCipherSpec
    // and Finished come next, perhaps after a new ticket.
    FExpect = exChangeCipherSpec12;
    return true;
  }
  // The server wants a full handshake, so the wish to resume is dropped and the chain is emptied
  // for the certificates to come.
  FResumingSession = false;
  FServerChain.clear();
  FExpect = SuiteNeedsCertificate(FSuiteParams) ? exCertificate12 : exAfterCertificate12;
  return true;
}

// RFC 8446 4.1.4: the server names a group to share (or a cookie to echo);
// the second ClientHello differs from the first only there, and the
// transcript starts over with a hash of the first.
bool TElSSLClient::ParseHelloRetryRequest(ByteSpan Body) {
  auto fail = [&](int32_t alert) {
    FailHandshake(alert);
    return false;
  };
  // One retry per handshake. FRetrySuite is non-zero once a retry request was accepted, and it
  // also binds the ServerHello that follows.
  if (FRetrySuite != 0) return fail(SB_ALERT_UNEXPECTED_MESSAGE);
  THSReader r(Body);
  uint32_t major, minor, suite, compression;
  ByteSpan random, sid, extensions;
  if (!r.U8(major) || !r.U8(minor) || !r.Bytes(32, random) || !r.Vec8(sid) || !r.U16(suite) || !r.U8(compression) ||
      !r.Vec16(extensions) || r.Left() != 0)
    return fail(SB_ALERT_DECODE_ERROR);
  if (major != 3 || minor != 3 || compression != 0 || !IsVersionEnabled(sbTLS13) ||
      !std::equal(sid.begin(), sid.end(), FSessionID.begin(), FSessionID.end()))
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  TSSLSuiteParams params;
  if (std::find(FOfferedCipherSuites.begin(), FOfferedCipherSuites.end(), uint16_t(suite)) ==
          FOfferedCipherSuites.end() ||
      !FindSuiteParamsByCode(uint8_t(suite >> 8), uint8_t(suite), params) || !params.IsTLS13())
    return fail(SB_ALERT_ILLEGAL_PARAMETER);
  ByteArray block;
  Put16(block, extensions.size());
  PutBytes(block, extensions);
  std::vector<TSSLExtensionFrame> frames;
  try {
    frames = SplitSSLExtensionBlock(block);
  } catch (const EElSSLError&) {
    return fail(SB_ALERT_DECODE_ERROR);
  }
  bool tls13 = false;
  int32_t group = 0;
  ByteSpan cookie;
  for (const auto& f : frames) {
    THSReader e(f.Body);
    uint32_t v = 0;
    // Type 43 must name TLS 1.3, type 51 names the wanted group and type 44 carries the cookie.
    // Any other type is refused, with an alert that depends on whether this client had offered it.
    if (f.Type == 43) {
      if (!e.U16(v) || e.Left() != 0) return fail(SB_ALERT_DECODE_ERROR);
      if (v != 0x0304) return fail(SB_ALERT_ILLEGAL_PARAMETER);
      tls13 = true;
    } else if (f.Type == 51) {
      if (!e.U16(v) || e.Left() != 0) return fail(SB_ALERT_DECODE_ERROR);
      // A group we support and have not already sent a share for.
      if (!GetECCurve(int32_t(v)) || !FExtensions->GetKeyShare()->GetEnabled())
        return fail(SB_ALERT_ILLEGAL_PARAMETER);
      for (const auto& k : FKeyShares)
        if (k && k->Group == int32_t(v)) return fail(SB_ALERT_ILLEGAL_PARAMETER);
      group = int32_t(v);
    } else if (f.Type == 44) {
      // The one extension a server may send unasked.
      if (!e.Vec16(cookie) || e.Left() != 0 || cookie.empty()) return fail(SB_ALERT_DECODE_ERROR);
    } else if (std::find(FOfferedExtensionTypes.begin(), FOfferedExtensionTypes.end(), uint16_t(f.Type)) ==
               FOfferedExtensionTypes.end()) {
      return fail(SB_ALERT_UNSUPPORTED_EXTENSION);
    } else {
      return fail(SB_ALERT_ILLEGAL_PARAMETER);
    }
  }
  // A retry that would change nothing is refused.
  if (!tls13 || (group == 0 && cookie.empty())) return fail(SB_ALERT_ILLEGAL_PARAMETER);
  // The suite is selected before the transcript is rewritten, because its hash decides how the
  // first ClientHello is folded.
  if (!SelectCipherSuiteByCode(uint8_t(suite >> 8), uint8_t(suite))) {
    FFatalErrorOccurred = true;
    return false;
  }
  FRetrySuite = uint16_t(suite);
  FCurrentVersion = sbTLS13;
  FRecordVersion[0] = FRecordVersion[1] = 3;
  FRecordLayer.SetRecordVersion(3, 3);

  // message_hash(ClientHello1) and the retry request open the new transcript.
  const ByteArray all(FHandshakeMessages.Get().begin(), FHandshakeMessages.Get().end());
  // Body lacks the four-byte message header, so it is added back. The transcript now holds the
  // first ClientHello and then this message, and cutting retryLength bytes off the end leaves the
  // hello alone.
  const size_t retryLength = Body.size() + 4;
  const ByteArray h = HashPrefix(SuiteHash(FSuiteParams), all, all.size() - retryLength);
  // A synthetic message of type 254 whose body is the hash. With a 32-byte hash it starts 254, 0,
  // 0, 32 and is followed by the retry request unchanged.
  ByteArray prefix{254, 0, 0, uint8_t(h.size())};
  PutBytes(prefix, h);
  prefix.insert(prefix.end(), all.end() - ptrdiff_t(retryLength), all.end());
  FHandshakeMessages.Clear();
  if (!AddToTranscript(prefix)) {
    FFatalErrorOccurred = true;
    return false;
  }
  // The old shares are given up and one share in the requested group replaces them, both in the
  // extension and in FKeyShares. ParseServerHello will therefore accept no other group. A retry
  // with just a cookie leaves the shares as they are.
  if (group != 0) {
    auto& provider = GetSSLEnvironment().GetKeyShareProvider();
    for (auto& k : FKeyShares) provider.ReturnKeyShare(std::move(k));  // sent: wiped, never pooled
    FKeyShares.clear();
    auto share = provider.TakeKeyShare(group);
    if (!share || share->IsEmpty()) return fail(SB_ALERT_INTERNAL_ERROR);
    auto* ks = FExtensions->GetKeyShare();
    ks->ClearKeyShares();
    ks->AddKeyShare(share->Group, share->PublicKey);
    share->MarkSent();
    FKeyShares.push_back(std::move(share));
  }
  if (!cookie.empty()) {
    FExtensions->GetCookie()->SetCookie(cookie);
    FExtensions->GetCookie()->SetEnabled(true);
  }
  try {
    SendClientHelloBody(WriteClientHelloBody(), prefix);
  } catch (const std::exception&) {
    return fail(SB_ALERT_INTERNAL_ERROR);
  }
  FExpect = exServerHello;
  return true;
}

bool TElSSLClient::ParseEncryptedExtensions(ByteSpan Body) {
  THSReader r(Body);
  ByteSpan ext;
  if (!r.Vec16(ext) || r.Left() != 0) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  if (!ext.empty()) {
    ByteArray block;
    // The reader stripped the outer length, but the splitter expects a block that begins with it,
    // so it is put back.
    Put16(block, ext.size());
    PutBytes(block, ext);
    try {
      for (const auto& f : SplitSSLExtensionBlock(block)) {
        // Only what we asked for, and nothing that belongs to the ServerHello.
        if (std::find(FOfferedExtensionTypes.begin(), FOfferedExtensionTypes.end(), uint16_t(f.Type)) ==
                FOfferedExtensionTypes.end() ||
            f.Type == 41 || f.Type == 43 || f.Type == 51 || f.Type == 13) {
          FailHandshake(SB_ALERT_UNSUPPORTED_EXTENSION);
          return false;
        }
      }
      FPeerExtensions->LoadFromBlock(block, true, tedEncryptedExtensions);
    } catch (const EElSSLError&) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    ApplyFragmentLength();
  }
  FExpect = exCertificateOrRequest13;
  return true;
}

// Serves both formats. TLS 1.3 adds a request context, which must be empty because a server's
// certificate answers no request, and an extension list after each certificate. The chain is kept
// in the order received, with the leaf at the front.
bool TElSSLClient::ParseCertificate(ByteSpan Body, bool TLS13) {
  THSReader r(Body);
  ByteSpan context, list;
  if ((TLS13 && !r.Vec8(context)) || !r.Vec24(list) || r.Left() != 0 || (TLS13 && !context.empty())) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  FServerChain.clear();
  THSReader l(list);
  while (l.Left() > 0) {
    ByteSpan der, ext;
    if (!l.Vec24(der) || der.empty() || (TLS13 && !l.Vec16(ext))) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    auto cert = std::make_unique<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(der);
    } catch (const std::exception&) {
      FailHandshake(SB_ALERT_BAD_CERTIFICATE);
      return false;
    }
    // A certificate without a usable public key is refused here, since the key exchange or the
    // signature check would need it.
    if (!cert->GetKeyMaterial()) {
      FailHandshake(SB_ALERT_UNSUPPORTED_CERTIFICATE);
      return false;
    }
    // TLS 1.3 staples the leaf's OCSP answer to its entry (RFC 8446 4.4.2.1).
    if (TLS13 && FServerChain.empty() && !ext.empty() && !ParseStapledStatus13(ext)) return false;
    FServerChain.push_back(std::move(cert));
  }
  // An empty list leaves the server unauthenticated, which no suite
  // asking for a certificate accepts.
  if (FServerChain.empty()) {
    FailHandshake(TLS13 ? SB_ALERT_DECODE_ERROR : SB_ALERT_BAD_CERTIFICATE);
    return false;
  }
  // A renegotiation has to show the same leaf as the handshake before, byte for byte, so the peer
  // cannot change identity within one connection.
  if (FRenegotiating && !FPreviousServerLeaf.empty()) {
    ByteSpan leaf = FServerChain.front()->GetCertificateBytes();
    if (!std::equal(leaf.begin(), leaf.end(), FPreviousServerLeaf.begin(), FPreviousServerLeaf.end())) {
      FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
      return false;
    }
  }
  FHandshakeState = hsServerCertificateReceived;
  // The chain is checked before the machine moves on. In TLS 1.3 the server still has to prove
  // that it holds the leaf's key, so CertificateVerify is the only message accepted next.
  if (!CheckServerChain()) return false;
  FExpect = TLS13 ? exCertificateVerify13 : exAfterCertificate12;
  return true;
}

bool TElSSLClient::ParseStapledStatus13(ByteSpan Extensions) {
  THSReader e(Extensions);
  while (e.Left() > 0) {
    uint32_t type;
    ByteSpan data;
    if (!e.U16(type) || !e.Vec16(data)) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    // Other extensions of the entry are skipped. The first status ends the search, and it is
    // refused if this client did not ask for one.
    if (type != 5) continue;
    if (!FExtensions->GetCertificateStatus()->GetEnabled()) {
      FailHandshake(SB_ALERT_UNSUPPORTED_EXTENSION);
      return false;
    }
    return TakeStapledStatus(data, false);
  }
  return true;
}

// A CertificateStatus body: status_type ocsp (1) and the DER answer, or,
// when status_request_v2 asked for ocsp_multi, status_type 2 and a list of
// answers in chain order, empty for a certificate without one (RFC 6961).
bool TElSSLClient::TakeStapledStatus(ByteSpan Body, bool Multi) {
  THSReader r(Body);
  uint32_t kind;
  ByteSpan answer;
  if (!r.U8(kind)) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  if (kind != (Multi ? 2u : 1u)) {
    FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
    return false;
  }
  std::vector<ByteArray> answers;
  if (Multi) {
    ByteSpan list;
    if (!r.Vec24(list) || r.Left() != 0 || list.empty()) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    THSReader l(list);
    size_t entries = 0;
    while (l.Left() > 0) {
      if (!l.Vec24(answer)) {
        FailHandshake(SB_ALERT_DECODE_ERROR);
        return false;
      }
      // There can be no more entries than certificates: with a chain of two, the third entry ends
      // the handshake.
      if (++entries > FServerChain.size()) {
        FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
        return false;
      }
      // An empty entry counts toward the limit but is not stored, so a position in answers need
      // not match a position in the chain.
      if (!answer.empty()) answers.emplace_back(answer.begin(), answer.end());
    }
  } else {
    if (!r.Vec24(answer) || r.Left() != 0 || answer.empty()) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    answers.emplace_back(answer.begin(), answer.end());
  }
  FOCSPResponses.insert(FOCSPResponses.end(), answers.begin(), answers.end());
  if (OnCertificateStatus) OnCertificateStatus(*this, cstOCSP, answers);
  return true;
}

bool TElSSLClient::ParseCertificateVerify13(ByteSpan Body, size_t TranscriptBefore) {
  THSReader r(Body);
  uint32_t scheme;
  ByteSpan sig;
  if (!r.U16(scheme) || !r.Vec16(sig) || r.Left() != 0) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  // The signature covers a fixed server context and the transcript hash up to Certificate. Using
  // the current transcript would include this very message and fail.
  const ByteArray content = tlswire::CertificateVerifyContent(
      true, HashPrefix(SuiteHash(FSuiteParams), FHandshakeMessages.Get(), TranscriptBefore));
  // The server has to sign with a scheme from the ClientHello. The test comes before verification,
  // so an unoffered scheme is illegal_parameter rather than a bad signature.
  if (std::find(FOfferedSchemes.begin(), FOfferedSchemes.end(), uint16_t(scheme)) == FOfferedSchemes.end()) {
    FailHandshake(SB_ALERT_ILLEGAL_PARAMETER);
    return false;
  }
  if (!VerifyServerSignature(uint16_t(scheme), content, sig)) {
    FailHandshake(SB_ALERT_DECRYPT_ERROR);
    return false;
  }
  FExpect = exFinished13;
  return true;
}

// Checks the server's MAC, then sends the client's last flight: Certificate and CertificateVerify
// if asked for, then Finished. Only after that do the application keys replace the handshake keys,
// because the whole flight is sent under the latter.
bool TElSSLClient::ParseFinished13(ByteSpan Body, size_t TranscriptBefore) {
  const int32_t hash = SuiteHash(FSuiteParams);
  ByteArray expected =
      TLS13FinishedData(hash, FServerTrafficSecret, HashPrefix(hash, FHandshakeMessages.Get(), TranscriptBefore));
  if (Body.size() != expected.size() || !ConstantTimeEqual(Body.data(), expected.data(), expected.size())) {
    FailHandshake(SB_ALERT_DECRYPT_ERROR);
    return false;
  }
  FServerVerifyData = expected;
  // TLS 1.3 derives the application secrets over the transcript up to the server's Finished, so
  // that end is marked before the client adds its own messages. The resumption secret also covers
  // the client's Finished, hence the second mark after it is sent.
  SetFinishedTranscriptLength(FHandshakeMessages.GetLength());
  int32_t scheme = -1;
  if (FClientCertificateRequested) {
    AnswerCertificateRequest(true, scheme);
    if (scheme >= 0 && !SendClientCertificateVerify(true, uint16_t(scheme))) return false;
  }
  // The client's Finished over everything so far, under the handshake keys.
  ByteArray mine = TLS13FinishedData(hash, FClientTrafficSecret, HashPrefix(hash, FHandshakeMessages.Get(), FHandshakeMessages.GetLength()));
  FClientVerifyData = mine;
  SendHandshake(kFinished, mine);
  SetTranscriptSnapshotLength(FHandshakeMessages.GetLength());
  // Stage 2 gives the application secrets. Called any earlier, it would put the client's Finished
  // under the wrong keys.
  if (!TLS13DeriveTrafficSecrets(2, true, true)) {
    FFatalErrorOccurred = true;
    return false;
  }
  Established();
  return true;
}

// The acceptable CA names of a certificate request: a list of DER names,
// each with a two-byte length. The lengths must fit; a name that does not
// decode is left out.
bool TElSSLClient::ReadRequestedCAs(ByteSpan List) {
  THSReader r(List);
  while (r.Left() > 0) {
    ByteSpan der;
    if (!r.Vec16(der) || der.empty()) return false;
    auto name = std::make_unique<TElRelativeDistinguishedName>();
    if (name->LoadFromBuffer(der)) FExtensions->AddRequestedCA(std::move(name));
  }
  return true;
}

bool TElSSLClient::ParseCertificateRequest(ByteSpan Body, bool TLS13) {
  THSReader r(Body);
  // The lists of an earlier request are emptied first, so a renegotiation does not mix two sets of
  // schemes and CA names.
  FRequestedSchemes.clear();
  FExtensions->ClearRequestedCAs();
  if (TLS13) {
    ByteSpan context, ext;
    if (!r.Vec8(context) || !r.Vec16(ext) || r.Left() != 0) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    FCertificateRequestContext.assign(context.begin(), context.end());
    THSReader e(ext);
    while (e.Left() > 0) {
      uint32_t type;
      ByteSpan data;
      if (!e.U16(type) || !e.Vec16(data)) {
        FailHandshake(SB_ALERT_DECODE_ERROR);
        return false;
      }
      if (type == 13) {
        THSReader s(data);
        ByteSpan list;
        // Schemes are two bytes each, so an odd or empty list is malformed. The bytes 8, 4 become
        // 0x0804.
        if (!s.Vec16(list) || s.Left() != 0 || list.size() % 2 != 0 || list.empty()) {
          FailHandshake(SB_ALERT_DECODE_ERROR);
          return false;
        }
        for (size_t i = 0; i < list.size(); i += 2) FRequestedSchemes.push_back(uint16_t(list[i] << 8 | list[i + 1]));
      } else if (type == 47) {
        THSReader a(data);
        ByteSpan list;
        if (!a.Vec16(list) || a.Left() != 0 || list.empty() || !ReadRequestedCAs(list)) {
          FailHandshake(SB_ALERT_DECODE_ERROR);
          return false;
        }
      }
    }
    // TLS 1.3 requires the request to list signature schemes; without them the client could not
    // choose how to sign.
    if (FRequestedSchemes.empty()) {
      FailHandshake(SB_ALERT_HANDSHAKE_FAILURE);
      return false;
    }
    FExpect = exCertificate13;
  } else {
    ByteSpan types, schemes, cas;
    // The scheme list exists in TLS 1.2 only. For older versions it is not read and stays empty,
    // and the CA names follow the certificate types directly.
    if (!r.Vec8(types) || types.empty() || (FCurrentVersion == sbTLS12 && !r.Vec16(schemes)) || !r.Vec16(cas) ||
        r.Left() != 0 || schemes.size() % 2 != 0) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    if (!ReadRequestedCAs(cas)) {
      FailHandshake(SB_ALERT_DECODE_ERROR);
      return false;
    }
    for (size_t i = 0; i + 1 < schemes.size(); i += 2)
      FRequestedSchemes.push_back(uint16_t(schemes[i] << 8 | schemes[i + 1]));
    FExpect = exServerHelloDone12;
  }
  FClientCertificateRequested = true;
  return true;
}

bool TElSSLClient::ParsePSKIdentityHint(ByteSpan Body) {
  THSReader r(Body);
  ByteSpan hint;
  if (!r.Vec16(hint) || r.Left() != 0) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  FPSKIdentityHint.assign(hint.begin(), hint.end());
  // The hint takes the place of ServerKeyExchange, so a second one is no longer accepted.
  FExpect = exAfterKeyExchange12;
  return true;
}

// Asks the owner for an identity and key, passing the server's hint, which may be empty. Both
// results must be non-empty and fit a two-byte length, as both are written with one; otherwise the
// handshake ends.
bool TElSSLClient::TakePSK(ByteArray& Identity, SecureBytes& Key) {
  ByteArray key;
  int32_t suite = -1;
  if (OnKeyNeeded) OnKeyNeeded(*this, FPSKIdentityHint, Identity, key, suite);
  Key.assign(key.begin(), key.end());
  // The owner filled a plain array. It is wiped once the key is in a SecureBytes, and that copy is
  // wiped too if it is rejected.
  SecureZero(key.data(), key.size());
  if (Key.empty() || Identity.empty() || Identity.size() > 0xFFFF || Key.size() > 0xFFFF) {
    SecureZero(Key.data(), Key.size());
    Key.clear();
    FailHandshake(SB_ALERT_HANDSHAKE_FAILURE);
    return false;
  }
  return true;
}

// Builds the client's whole second flight. The key exchange type decides what goes into
// ClientKeyExchange and how FPreMaster is obtained; the rest follows in a fixed order:
// Certificate, ClientKeyExchange, CertificateVerify, ChangeCipherSpec, Finished.
bool TElSSLClient::ParseServerHelloDone(ByteSpan Body) {
  if (!Body.empty()) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  FHandshakeState = hsServerHelloDoneReceived;
  const TSBKeyExchangeAlgorithm kx = FSuiteParams.KeyExchange;
  ByteArray cke;
  SecureBytes psk;
  if (kx == kaPSK || kx == kaDHEPSK || kx == kaRSAPSK || kx == kaECDHE_PSK) {
    // RFC 4279 2: the identity first.
    ByteArray identity;
    if (!TakePSK(identity, psk)) return false;
    Put16(cke, identity.size());
    PutBytes(cke, identity);
  }
  // In the static ECDH suites the server's public key is in its certificate, so the secret is
  // agreed here, without a ServerKeyExchange.
  if (kx == kaECDH_ECDSA || kx == kaECDH_RSA) {
    if (!AgreeWithCertificateKey()) return false;
  }
  if (kx == kaDH && !AgreeWithCertificateDHKey()) return false;
  if (kx == kaRSA || kx == kaRSAPSK) {
    // RFC 5246 7.4.7.1: the offered version, then 46 random bytes, under
    // the leaf's RSA key.
    TElX509Certificate* leaf = FServerChain.empty() ? nullptr : FServerChain.front().get();
    if (!leaf || leaf->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION) {
      FailHandshake(SB_ALERT_UNSUPPORTED_CERTIFICATE);
      return false;
    }
    FPreMaster.resize(48);
    FPreMaster[0] = 3;
    // The version offered in the hello, not the negotiated one. A server can compare the two and
    // notice that the offer was altered on the way.
    FPreMaster[1] = FHelloVersion[1];
    RandomGenerate(FPreMaster.data() + 2, 46);
    try {
      auto rsa = TElRSAPublicKeyCrypto::CreateInManager(FCryptoProviderManager, nullptr);
      rsa->SetKeyMaterial(leaf->GetKeyMaterial());
      rsa->SetCryptoType(0);
      ByteArray enc = rsa->EncryptBytes(FPreMaster);
      Put16(cke, enc.size());
      PutBytes(cke, enc);
    } catch (const std::exception&) {
      FailHandshake(SB_ALERT_INTERNAL_ERROR);
      return false;
    }
  } else if (kx == kaPSK) {
    // The other secret is N zero bytes.
    FPreMaster.assign(psk.size(), 0);
  } else if ((((kx == kaDHE || kx == kaDHanon || kx == kaDHEPSK || kx == kaSRP) && FServerKeyExchangeSeen) ||
              kx == kaDH) &&
             !FPreMaster.empty()) {
    // A finite-field public value carries a two-byte length. The elliptic curve branch below
    // writes a single length byte, as an encoded point is short.
    Put16(cke, FDHClientPublic.size());
    PutBytes(cke, FDHClientPublic);
  } else if ((FServerKeyExchangeSeen || kx == kaECDH_ECDSA || kx == kaECDH_RSA) && !FPreMaster.empty() &&
             FECDHEShare) {
    cke.push_back(uint8_t(FECDHEShare->PublicKey.size()));
    PutBytes(cke, FECDHEShare->PublicKey);
    GetSSLEnvironment().GetKeyShareProvider().ReturnKeyShare(std::move(FECDHEShare));
  } else {
    FailHandshake(SB_ALERT_HANDSHAKE_FAILURE);
    return false;
  }
  if (!psk.empty()) {
    // uint16 length and the other secret, then the same for the key.
    SecureBytes premaster;
    // Example: with plain PSK and a 4-byte key the result is 0, 4, four zero bytes, 0, 4 and the
    // key, 12 bytes in all. For the mixed suites the first part is the DH, ECDH or RSA secret.
    for (ByteSpan part : {ByteSpan(FPreMaster), ByteSpan(psk)}) {
      premaster.push_back(uint8_t(part.size() >> 8));
      premaster.push_back(uint8_t(part.size()));
      premaster.insert(premaster.end(), part.begin(), part.end());
    }
    SecureZero(FPreMaster.data(), FPreMaster.size());
    SecureZero(psk.data(), psk.size());
    FPreMaster = std::move(premaster);
  }
  int32_t scheme = -1;
  // TLS puts the client's Certificate before ClientKeyExchange, so the request is answered first.
  // CertificateVerify has to wait, because it also signs ClientKeyExchange.
  if (FClientCertificateRequested) AnswerCertificateRequest(false, scheme);
  SendHandshake(kClientKeyExchange, cke);
  // The session hash of the extended master secret ends with ClientKeyExchange. Taken after
  // CertificateVerify, it would differ from the server's.
  TakeSessionHashSnapshot();
  if (scheme >= 0 && !SendClientCertificateVerify(false, uint16_t(scheme))) return false;
  // ChangeCipherSpec is the last record before the new write keys, so it goes out before they are
  // computed below. Finished is the first message under them.
  SendPlainChangeCipherSpec();
  FHandshakeState = hsClientChangeCipherSpecSent;
  if (!TLS1CalculateKeys(FPreMaster, FPeerExtensions->GetExtendedMasterSecret()->GetEnabled())) {
    FFatalErrorOccurred = true;
    return false;
  }
  SendClientFinished12();
  FExpect = exChangeCipherSpec12;
  return true;
}

bool TElSSLClient::ParseFinished12(ByteSpan Body) {
  // The transcript already holds this message: the expected value is over
  // what came before it.
  ByteSpan all = FHandshakeMessages.Get();
  // Body is the verify data without its header. For 12 bytes of it, the last 16 bytes of the
  // transcript are this message.
  const size_t before = all.size() - Body.size() - 4;
  ByteArray expected;
  try {
    expected = TLS1FinishedData(FCurrentVersion, FSuiteParams, FMasterSecret, true, all.first(before));
  } catch (const std::exception&) {
  }
  if (expected.size() != Body.size() || !ConstantTimeEqual(Body.data(), expected.data(), expected.size())) {
    FailHandshake(SB_ALERT_DECRYPT_ERROR);
    return false;
  }
  FServerVerifyData = expected;
  FHandshakeState = hsServerFinishedReceived;
  // In an abbreviated handshake the server finishes first, so the client still owes its
  // ChangeCipherSpec and Finished. Its Finished covers the server's, which is already in the
  // transcript. In a full handshake the client's flight is already out.
  if (FSessionResumed) {
    SendPlainChangeCipherSpec();
    SendClientFinished12();
  }
  Established();
  return true;
}

bool TElSSLClient::ParseNewSessionTicket(ByteSpan Body, bool TLS13) {
  THSReader r(Body);
  uint32_t hi, lo, ageHi = 0, ageLo = 0;
  ByteSpan nonce, ticket, ext;
  // The 32-bit lifetime and age offset are read as two halves each. All lengths have to fit in
  // both formats, but the TLS 1.3 extensions are read and then ignored.
  bool ok = r.U16(hi) && r.U16(lo);
  if (TLS13) ok = ok && r.U16(ageHi) && r.U16(ageLo) && r.Vec8(nonce) && r.Vec16(ticket) && r.Vec16(ext);
  else ok = ok && r.Vec16(ticket);
  if (!ok || r.Left() != 0 || (TLS13 && ticket.empty())) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  const uint32_t lifetime = hi << 16 | lo;
  // The older ticket is stored as it came, even if empty, and replaces the one before. Its
  // lifetime is not used, and the keys remain those of the master secret.
  if (!TLS13) {
    FSessionTicket.assign(ticket.begin(), ticket.end());
    return true;
  }
  // RFC 8446 4.6.1: at most seven days; zero means do not use.
  if (lifetime == 0 || lifetime > 604800) return true;
  const int32_t hash = SuiteHash(FSuiteParams);
  // Each ticket gets its own PSK, because the nonce goes into the derivation. The digest size is
  // given in bits, so it is divided by 8. The temporary key is released as soon as the store has
  // it.
  ByteArray psk = HKDFExpandLabel(hash, FResumptionMasterSecret, "resumption", nonce,
                                  TElHashFunction::GetDigestSize(hash) / 8);
  FSessionTickets->Add(lifetime, ageHi << 16 | ageLo, nonce, ticket, psk, hash, FSuiteParams.SuiteIndex, FHostName);
  ReleaseSSLByteArray(psk);
  return true;
}

bool TElSSLClient::ParseKeyUpdate(ByteSpan Body) {
  if (Body.size() != 1 || Body[0] > 1) {
    FailHandshake(Body.size() != 1 ? SB_ALERT_DECODE_ERROR : SB_ALERT_ILLEGAL_PARAMETER);
    return false;
  }
  // The server switches its sending key right after this message, so the reading secret has to
  // move before another record is read.
  TLS13UpdateServerTrafficSecret();
  if (Body[0] == 1) {
    // The answer carries 0, so it asks for no update in return and the two sides do not keep
    // triggering each other. It is sent under the old key, and only then does the client's secret
    // change. It bypasses SendHandshake to stay out of the transcript.
    const uint8_t m[5] = {kKeyUpdate, 0, 0, 1, 0};
    FRecordLayer.Send(SB_CONTENT_HANDSHAKE, ByteSpan(m, 5));
    TLS13UpdateClientTrafficSecret();
  }
  return true;
}

bool TElSSLClient::CheckRenegotiationInfo() {
  auto* reneg = FPeerExtensions->GetRenegotiationInfo();
  if (FRenegotiating) {
    // Both verify_data of the handshake before, as this connection saw
    // them: a server that lost them is not the one we spoke to.
    ByteArray expected = FClientVerifyData;
    // Client value first, then the server's: 12 + 12 = 24 bytes that the server has to return
    // exactly.
    PutBytes(expected, FServerVerifyData);
    const ByteArray& got = reneg->GetRenegotiatedConnection();
    if (!reneg->GetEnabled() || FClientVerifyData.size() != 12 || FServerVerifyData.size() != 12 ||
        got.size() != expected.size() || !std::equal(got.begin(), got.end(), expected.begin())) {
      FailHandshake(SB_ALERT_HANDSHAKE_FAILURE);
      return false;
    }
    return true;
  }
  FRenegotiationInfoSeen = reneg->GetEnabled();
  // In a first handshake there is nothing to bind to yet, so the value has to be empty. A server
  // without the extension passes unless the policy is rapmStrict, but ParseHelloRequest will
  // refuse to renegotiate with it.
  if ((FRenegotiationInfoSeen && !reneg->GetRenegotiatedConnection().empty()) ||
      (!FRenegotiationInfoSeen && FRapm == rapmStrict)) {
    FailHandshake(SB_ALERT_HANDSHAKE_FAILURE);
    return false;
  }
  return true;
}

bool TElSSLClient::ParseHelloRequest(ByteSpan Body) {
  if (!Body.empty()) {
    FailHandshake(SB_ALERT_DECODE_ERROR);
    return false;
  }
  // Without RFC 5746 the new handshake could be spliced onto a prefix of
  // someone else's: refused whatever the owner would answer.
  bool allow = FRenegotiationInfoSeen && FClientVerifyData.size() == 12 && FServerVerifyData.size() == 12;
  // The owner is asked only when renegotiation is possible at all, so the callback can turn it
  // down but not force it.
  if (allow && OnRenegotiationRequest) OnRenegotiationRequest(*this, allow);
  if (!allow) {
    // Refusing is not fatal: a warning goes out, a non-fatal error is reported and the connection
    // continues under its present keys.
    TLS1SendAlert(false, SB_ALERT_NO_RENEGOTIATION);
    DoError(AlertToErrorCode(SB_ALERT_NO_RENEGOTIATION), false, false);
    return true;
  }
  // The leaf is saved now because ParseServerHello empties the chain, and ParseCertificate needs
  // it for comparison. Both verify_data values are left in place for CheckRenegotiationInfo.
  FPreviousServerLeaf.clear();
  if (!FServerChain.empty()) {
    ByteSpan leaf = FServerChain.front()->GetCertificateBytes();
    FPreviousServerLeaf.assign(leaf.begin(), leaf.end());
  }
  // Set before SendClientHello, which moves the state away from hsEstablished; from then on this
  // flag is what lets application data through.
  SetRenegotiating(true);
  FResumingSession = false;
  FSessionResumed = false;
  FClientCertificateRequested = false;
  FServerKeyExchangeSeen = false;
  FTicketExpected = false;
  FOCSPResponses.clear();
  FPeerExtensions->Clear();
  try {
    SendClientHello();
  } catch (const std::exception&) {
    FailHandshake(SB_ALERT_INTERNAL_ERROR);
    return false;
  }
  return true;
}

// Common end of every successful handshake. A first one marks the connection active and fires the
// open events; a renegotiation only reports the new ciphers, since the owner already has an open
// connection.
void TElSSLClient::Established() {
  FHandshakeState = hsEstablished;
  FExpect = exPostHandshake;
  FRecordLayer.SetEstablished(true);
  // Remembers the agreed suite as that of the session, for comparison when it is resumed later.
  FReadSuiteParams = FSuiteParams;
  if (FRenegotiating) {
    SetRenegotiating(false);
    FPreviousServerLeaf.clear();
    if (OnCiphersNegotiated) OnCiphersNegotiated(*this);
    return;
  }
  FActive = true;
  if (OnOpenSession) OnOpenSession(*this, FEnabled);
  if (OnOpenConnection) OnOpenConnection(*this);
}

}  // namespace ovik
