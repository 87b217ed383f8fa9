/*
 * Runs the record layer and the connection's lifetime for the server side of TLS. Incoming bytes
 * are pulled by DataAvailable, which reads exactly FNeeded bytes and hands each finished header or
 * body to DispatchRecord; FrameRecord removes the protection and ParsePlainRecord routes the
 * content by type. Outgoing data is cut into records, protected by FWriteCipher once keys are
 * installed, and leaves through DoSend, which calls OnSend or gathers the bytes in a batch or a
 * handshake flight. Open must come before the first read, since it resets the counters, ciphers
 * and buffers these paths share. Protocol failures mostly go through FatalError, which does not
 * throw, so its callers must return right after it.
 */
#include "net/tls/server/ssl_server.h"

#include <algorithm>
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/front/key_material.h"
#include "crypto/random/random.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/server/ssl_server_connection_info.h"
#include "net/tls/tls_extension_handlers.h"
#include "net/tls/tls_state.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/trace.h"

namespace ovik {

namespace {
// The receive buffer may stay at this size between records; AdjustReceiveBuffer trims a larger one
// back to it.
constexpr int32_t kInitialBuffer = 16384;
// Caps both a single read and the size the receive buffer may be given for one record.
constexpr int32_t kMaxRecord = 32768;
// Read size for the mode with TLS switched off, where bytes pass to the owner without any framing.
constexpr int32_t kMaxReadPlain = 12000;
constexpr int32_t kBlockSize = 12000;
// Application data protected into one buffer leaves in writes of about this
// size: a system call per record costs more than the copy.
constexpr size_t kCoalescedWrite = 128 * 1024;

constexpr uint8_t ctChangeCipherSpec = 20, ctAlert = 21, ctHandshake = 22, ctApplicationData = 23,
                  ctHeartbeat = 24;
constexpr uint8_t kAlertWarning = 1, kAlertFatal = 2;
constexpr uint8_t adCloseNotify = 0, adUnexpectedMessage = 10, adDecompressionFailure = 30, adDecodeError = 50,
                  adHandshakeFailure = 40, adInternalError = 80, adProtocolVersion = 70, adInsufficientSecurity = 71,
                  adRecordOverflow = 22;

void ServerTrace(std::string_view Method, std::string_view Text) {
  if (TraceEnabled()) GlobalTrace().Write(llTrace, "SSLServer", "SBSSLServer", "TElSSLServer", Method, Text);
}
}  // namespace

// Codes for alerts this side raises. The numbers do not run in step with the alert descriptions
// (86 gives 75804 but 90 gives 75798), so the table cannot be replaced by an offset. A description
// that is not listed gives 0.
int32_t AlertToServerErrorCode(uint8_t Description) {
  switch (Description) {
    case 0: return 75800;
    case 10: return 75777;
    case 20: return 75778;
    case 21: return 75779;
    case 22: return 75780;
    case 30: return 75781;
    case 40: return 75782;
    case 41: return 75783;
    case 42: return 75784;
    case 43: return 75785;
    case 44: return 75786;
    case 45: return 75787;
    case 46: return 75788;
    case 47: return 75789;
    case 48: return 75790;
    case 49: return 75791;
    case 50: return 75792;
    case 51: return 75793;
    case 60: return 75794;
    case 70: return 75795;
    case 71: return 75796;
    case 80: return 75797;
    case 86: return 75804;
    case 90: return 75798;
    case 100: return 75799;
    case 109: return 75810;
    case 110: return 75802;
    case 111: return 75806;
    case 112: return 75807;
    case 113: return 75808;
    case 114: return 75809;
    case 115: return 75805;
    case 116: return 75811;
    case 120: return 75812;
    default: return 0;
  }
}

// Alerts from the peer take a different mapping from the ones raised here, so the same description
// may reach OnError under another code depending on who sent it.
int32_t ReceivedAlertToErrorCode(uint8_t Description) {
  return AlertToErrorCode(AlertDescriptionToAlert(Description));
}

TElSSLServer::TElSSLServer()
    : FCurves{SB_GROUP_X25519, SB_GROUP_SECP256R1, SB_GROUP_SECP384R1, SB_GROUP_SECP521R1} {
  // Adds every id between the two constants, which relies on the FFDHE group numbers being
  // consecutive.
  for (int32_t g = SB_GROUP_FFDHE2048; g <= SB_GROUP_FFDHE8192; ++g) FCurves.push_back(g);
  FVersions = SB_VERSIONS_TLS12_13;
  // Within a constructor this call reaches this class's own version, even if a derived class
  // overrides it.
  FConnectionInfo = CreateConnectionInfo();
}

TElSSLServer::~TElSSLServer() {
  SetCertStorage(nullptr);
  SetKeyStorage(nullptr);
  SetClientCertStorage(nullptr);
  SetSessionPool(nullptr);
  SetSRPCredentialStore(nullptr);
  ResetHandshake();
}

// The server does not own these five storages. Each is bound through its setter, so that
// FreeNotification can drop the pointer when a storage is destroyed first. A new storage field
// needs a setter, a line in FreeNotification and a line in the destructor.
void TElSSLServer::SetSessionPool(TElSessionPool* Value) { RebindFreeNotification(this, FSessionPool, Value); }
void TElSSLServer::SetCertStorage(TElCustomCertStorage* Value) { RebindFreeNotification(this, FCertStorage, Value); }
void TElSSLServer::SetKeyStorage(TElKeyMaterialStorage* Value) { RebindFreeNotification(this, FKeyStorage, Value); }
void TElSSLServer::SetClientCertStorage(TElCustomCertStorage* Value) {
  RebindFreeNotification(this, FClientCertStorage, Value);
}
void TElSSLServer::SetSRPCredentialStore(TElSRPCredentialStore* Value) {
  RebindFreeNotification(this, FSRPCredentialStore, Value);
}

void TElSSLServer::FreeNotification(TElFreeNotifier* Freed) {
  ForgetFreed(FSessionPool, Freed);
  ForgetFreed(FCertStorage, Freed);
  ForgetFreed(FKeyStorage, Freed);
  ForgetFreed(FClientCertStorage, Freed);
  ForgetFreed(FSRPCredentialStore, Freed);
}

void TElSSLServer::Open() {
  ServerTrace("Open", "Start");
  FTotalBytesSent = FTotalBytesReceived = 0;
  FReceived = 0;
  // Two bytes are enough for ParseFirstRecordHeader to tell a TLS header from an SSL 2.0 one; it
  // asks for the other three itself.
  FNeeded = 2;
  FState = hsInitial;
  FHeaderDone = false;
  FRecordMajor = FRecordMinor = 0;
  FReadSeq = FWriteSeq = 0;
  FErrorFlag = false;
  FClosed = false;
  FRefusedMessageRemainder = 0;
  FReadCipher.Clear();
  FWriteCipher.Clear();
  FCompression.Release();
  FCompressionMethod = 0;
  // Refuses two kinds of gap in the enabled versions: SSL 2.0 with a TLS version up to 1.2 but no
  // SSL 3.0, and SSL 3.0 with TLS 1.1 but no TLS 1.0. The constructor's default, TLS 1.2 with 1.3,
  // passes.
  const bool ssl2 = IsVersionEnabled(sbSSL2), ssl3 = IsVersionEnabled(sbSSL3), tls1 = IsVersionEnabled(sbTLS1);
  if ((ssl2 && !ssl3 && (tls1 || IsVersionEnabled(sbTLS11) || IsVersionEnabled(sbTLS12))) ||
      (ssl3 && IsVersionEnabled(sbTLS11) && !tls1))
    throw EElSecureServerError("Invalid SSL version. Please check Versions property.");
  FRenegotiating = false;
  FMaxFragment = 12000;
  FAgreedFragment = 0;
  FPeerAcceptsHeartbeatRequests = FPeerMaySendHeartbeatRequests = false;
  FBatching = false;
  FBatchBuffer.clear();
  FGatherFlight = false;
  FFlight.clear();
  ResetHandshake();
  // With TLS switched off there is no handshake to wait for, so the connection counts as open at
  // once. Otherwise nothing more happens here until the client's first bytes arrive.
  if (!FEnabled) {
    if (FConnectionInfo) {
      std::lock_guard<std::mutex> lock(FInfoLock);
      FConnectionInfo->Reset();
    }
    DoOpenConnection();
  }
}

// Takes effect at once only on an active connection: switching on starts over with Open, switching
// off closes the TLS session. On an inactive one just the flag changes.
void TElSSLServer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (!FActive) return;
  if (Value) {
    Open();
  } else {
    // Leave the TLS session without a word to the peer or the owner.
    auto send = std::move(OnSend);
    auto closed = std::move(OnCloseConnection);
    // A handler that was moved from need not be empty, so both are cleared explicitly. Close then
    // finds no OnSend for gathered bytes and no OnCloseConnection to call.
    OnSend = nullptr;
    OnCloseConnection = nullptr;
    Close(true);
    OnSend = std::move(send);
    OnCloseConnection = std::move(closed);
  }
}

void TElSSLServer::AssignSettings(TElSSLClass& Source) {
  // The type is checked before anything is copied, so a source of the wrong class leaves this
  // object unchanged.
  auto* src = dynamic_cast<TElSSLServer*>(&Source);
  if (!src) throw EElSecureServerError("Invalid object type");
  TElSSLClass::AssignSettings(Source);
  FClientAuthentication = src->FClientAuthentication;
  FAuthenticationLevel = src->FAuthenticationLevel;
  FForceCertificateChain = src->FForceCertificateChain;
  SetSessionPool(src->FSessionPool);
  FOnlyWithExtendedMasterSecret = src->FOnlyWithExtendedMasterSecret;
  FECCurveType = src->FECCurveType;
  // Copied straight into the field and not through SetEnabled, so taking over settings neither
  // opens nor closes a connection.
  FEnabled = src->FEnabled;
  SetCertStorage(src->FCertStorage);
  SetKeyStorage(src->FKeyStorage);
  SetClientCertStorage(src->FClientCertStorage);
  SetSRPCredentialStore(src->FSRPCredentialStore);
  FCurves = src->FCurves;
  FExtensions.Assign(src->FExtensions);
  FMinDHKeyBits = src->FMinDHKeyBits;
  FHighlySecureDH = src->FHighlySecureDH;
  FRemoteSigningParams.Assign(src->FRemoteSigningParams);
}

void TElSSLServer::ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration) {
  FECCurveType = 3;
  FOnlyWithExtendedMasterSecret = false;
  FMinDHKeyBits = 0;
  TElSSLClass::ApplyPredefinedConfiguration(Configuration);
  if (Configuration == spcHighlySecure) {
    FMinDHKeyBits = 2048;
    FHighlySecureDH = true;
  }
}

void TElSSLServer::Reset() {
  TElSSLClass::Reset();
  FContentType = 0;
  ResetHandshake();
  FECCurveType = 3;
  FPeerExtensions.DisableAll();
  FPeerExtensions.Clear();
  ReleaseSSLByteArray(FClientVerifyData);
  ReleaseSSLByteArray(FServerVerifyData);
}

std::unique_ptr<TElSSLConnectionInfo> TElSSLServer::CreateConnectionInfo() {
  return std::make_unique<TElServerSSLConnectionInfo>(this);
}

void TElSSLServer::DoReceive(void* Buffer, int32_t MaxSize, int32_t& Written) {
  // Cleared first, so that a missing handler, or one that does not touch the count, reads as no
  // data.
  Written = 0;
  if (OnReceive) OnReceive(*this, Buffer, MaxSize, Written);
  if (Written > 0) FTotalBytesReceived += Written;
}

// Every outgoing byte passes here. While a batch or a flight is open the bytes are only stored,
// the batch taking precedence. They enter FTotalBytesSent when they are finally passed on, so
// gathered data is counted once.
void TElSSLServer::DoSend(const void* Buffer, int32_t Size) {
  if (Size <= 0) return;
  if (FBatching || FGatherFlight) {
    auto p = static_cast<const uint8_t*>(Buffer);
    ByteArray& to = FBatching ? FBatchBuffer : FFlight;
    to.insert(to.end(), p, p + Size);
    return;
  }
  if (OnSend) OnSend(*this, Buffer, Size);
  FTotalBytesSent += Size;
}

void TElSSLServer::DoData(const void* Buffer, int32_t Size) {
  if (Size > 0 && OnData) OnData(*this, Buffer, Size);
}

void TElSSLServer::CopyConnectionInfo(TElSSLConnectionInfo& Info, TElMemoryCertStorage* ClientCertificates) {
  // The lock keeps the copy from mixing with RecordConnectionInfo or Open, which change the same
  // object under it. Without connection information both outputs stay untouched.
  std::lock_guard<std::mutex> lock(FInfoLock);
  if (!FConnectionInfo) return;
  Info.Assign(*FConnectionInfo);
  if (ClientCertificates)
    for (int32_t i = 0; i < FConnectionInfo->GetClientChain()->GetCount(); ++i)
      ClientCertificates->Add(FConnectionInfo->GetClientChain()->GetCertificate(i).get(), true);
}

namespace {
// The certificates handed to the connection information, which copies them
// (without private keys): a view, so that each is copied once.
class TCertificateView final : public TElCustomCertStorage {
public:
  // Filled directly by RecordConnectionInfo, which is why Add and Remove below do nothing.
  std::vector<TElCertificateRef> Items;
  int32_t GetCount() override { return int32_t(Items.size()); }
  TElCertificateRef GetCertificate(int32_t Index) override {
    return Index >= 0 && size_t(Index) < Items.size() ? Items[size_t(Index)] : nullptr;
  }
  void Add(const TElX509Certificate*, bool) override {}
  void Remove(int32_t) override {}
};
}  // namespace

void TElSSLServer::RecordConnectionInfo() {
  auto* info = dynamic_cast<TElServerSSLConnectionInfo*>(FConnectionInfo.get());
  if (!info) return;
  std::lock_guard<std::mutex> lock(FInfoLock);
  TCertificateView serverChain, clientChain;
  // The server chain stays empty unless the certificate type is 0 and the index lies inside the
  // storage, which may have shrunk or been detached since the certificate was chosen.
  if (FServerCertType == 0 && FCertStorage && FCertIndex >= 0 && FCertIndex < FCertStorage->GetCount())
    serverChain.Items.push_back(FCertStorage->GetCertificate(FCertIndex));
  clientChain.Items = FClientChain;
  if (FVersion != sbTLS13) {
    info->InitializeWithCurve(FVersion, FCipherSuite.SuiteIndex, &serverChain, &clientChain, FSessionID, FResumed,
                              GetNamedGroup());
    return;
  }
  // TLS 1.3 suites name no key exchange: it follows from the group (none for
  // a PSK-only resumption) and the certificate.
  const int32_t group = GetNamedGroup();
  // The defaults below describe a resumption by PSK alone and stay when the group is 0. With
  // X25519 and an EC certificate the result is kaECDHE_ECDSA; the same group with a PSK gives
  // kaECDHE_PSK, and an FFDHE group with a PSK gives kaDHEPSK.
  const bool psk = !FPSK.empty();
  TSBKeyExchangeAlgorithm kex = kaPSK;
  TSBSignatureAlgorithm sig = saNull;
  if (serverChain.GetCount() > 0) {
    const int32_t alg = serverChain.GetCertificate(0)->GetPublicKeyAlgorithm();
    sig = alg == SB_CERT_ALGORITHM_EC ? saECDSA : alg == SB_CERT_ALGORITHM_ID_DSA ? saDSA : saRSA;
  }
  if (group != 0 && IsFFDHEGroup(group))
    kex = psk ? kaDHEPSK : kaDHE;
  else if (group != 0)
    kex = psk ? kaECDHE_PSK : (sig == saECDSA ? kaECDHE_ECDSA : kaECDHE_RSA);
  const int32_t publicBits = serverChain.GetCount() > 0 ? serverChain.GetCertificate(0)->GetPublicKeySize() : 0;
  info->InitializeExplicit(FVersion, FCipherSuite.SuiteIndex, &serverChain, &clientChain, FSessionID, FResumed,
                           group, kex, group != 0 ? GetNamedGroupBits(group) : 0, sig, publicBits, group);
}

void TElSSLServer::FlushFlight() {
  if (!FGatherFlight) return;
  // The flag must fall before DoSend runs, or the bytes would be gathered into FFlight again. If a
  // batch is open they go into it instead.
  FGatherFlight = false;
  ByteArray out;
  out.swap(FFlight);
  DoSend(out.data(), int32_t(out.size()));
  out.clear();
  FFlight.swap(out);  // keeps its room for the next flight
}

void TElSSLServer::DoOpenConnection() {
  // What the handshake wrote leaves before the owner hears of the connection.
  FlushFlight();
  FActive = true;
  // A renegotiation happens on a connection the owner already knows to be open, so it is told of
  // the new ciphers and gets no second OnOpenConnection.
  if (FRenegotiating) {
    if (OnCiphersNegotiated) OnCiphersNegotiated(*this);
  } else if (OnOpenConnection) {
    OnOpenConnection(*this);
  }
  FState = hsEstablished;
  ServerTrace("DoOpenConnection", "Start");
}

void TElSSLServer::DoCloseConnection(TSBCloseReason Reason) {
  // An alert gathered with the flight leaves before the owner closes.
  FlushFlight();
  ServerTrace("DoCloseConnection", "Start");
  FActive = false;
  // From here on DataAvailable ignores input while TLS is on, until Open clears the flag.
  FClosed = true;
  FReceived = 0;
  FNeeded = 2;
  FState = hsInitial;
  FHeaderDone = false;
  FRecordMajor = FRecordMinor = 0;
  FReadSeq = FWriteSeq = 0;
  // Called last, so that the handler finds the record state already reset.
  if (OnCloseConnection) OnCloseConnection(*this, Reason);
}

void TElSSLServer::DoError(int32_t ErrorCode, bool Fatal, bool Remote) {
  ServerTrace("DoError", "Error code: " + std::to_string(ErrorCode));
  if (OnError) OnError(*this, ErrorCode, Fatal, Remote);
}

// Ends the connection over a local failure. The alert has to go first, because DoCloseConnection
// zeroes FRecordMinor, which goes into the record header. For adDecodeError (50) the owner hears
// code 75792, fatal and not remote, and then the close with crError.
void TElSSLServer::FatalError(uint8_t Description) {
  SendAlert(kAlertFatal, Description);
  DoError(AlertToServerErrorCode(Description), true, false);
  DoCloseConnection(crError);
  FErrorFlag = true;
}

void TElSSLServer::SendAlert(uint8_t Level, uint8_t Description) {
  const uint8_t body[2] = {Level, Description};
  SendRecord(ctAlert, body, 2);
}

void TElSSLServer::SendPlainRecord(uint8_t ContentType, const void* Buffer, int32_t Size) {
  auto p = static_cast<const uint8_t*>(Buffer);
  // Before the peer's ChangeCipherSpec, data beyond the record limit is split.
  const int32_t limit = (FState == hsClientCCSReceived || FState == hsEstablished || FRenegotiating)
                            ? 0xFFFF
                            : std::max<int32_t>(FMaxFragment, 1);
  // The limit is at least 1, so each pass advances. With FMaxFragment at 12000, 30000 bytes sent
  // during the first handshake become records of 12000, 12000 and 6000. The loop tests at its end,
  // so an empty payload still yields one record with a bare header.
  int32_t offset = 0;
  do {
    const int32_t n = std::min(limit, Size - offset);
    ByteArray rec(5 + size_t(n));
    rec[0] = ContentType;
    rec[1] = 3;
    rec[2] = std::min<uint8_t>(FRecordMinor, 3);  // never echo a version we do not speak
    rec[3] = uint8_t(n >> 8);
    rec[4] = uint8_t(n);
    if (n > 0) std::memcpy(rec.data() + 5, p + offset, size_t(n));
    DoSend(rec.data(), int32_t(rec.size()));
    ++FWriteSeq;
    offset += n;
  } while (offset < Size);
}

void TElSSLServer::SendData(const void* Buffer, int32_t Size) {
  ServerTrace("SendData", "Size: " + std::to_string(Size));
  // Data given before the handshake ended would otherwise vanish silently.
  if (!FActive || FState != hsEstablished)
    throw EElSSLServerError(AlertToServerErrorCode(adUnexpectedMessage), "The connection is not established");
  auto p = static_cast<const uint8_t*>(Buffer);
  int32_t offset = 0;
  // Gathering works only where ProtectInto can take the caller's bytes as they are. Compressed
  // data, and data sent with TLS switched off, goes block by block through SendBlock.
  if (FEnabled && FWriteCipher.IsProtected() && !FCompression.IsDeflateActive()) {
    // The same records as block by block, gathered into fewer writes.
    const int32_t limit = ProtectedRecordLimit();
    // Counts the bytes of finished records at the front of FSendWork; ProtectInto appends behind
    // them.
    size_t used = 0;
    // FActive is tested again for each block because an OnSend handler may close the connection in
    // between.
    while (FActive && offset < Size) {
      const int32_t n = std::min(kBlockSize, Size - offset);
      ServerTrace("SendBlock", "Start");
      for (int32_t at = 0; at < n;) {
        // A block is cut further when the record limit is smaller. At a limit of 512, a block of
        // 12000 bytes gives 23 full records and one of 224.
        const int32_t m = std::min(limit, n - at);
        // Tested before a record is added, so a write may exceed kCoalescedWrite by part of one
        // record, and the last records leave after the loop.
        if (used >= kCoalescedWrite) {
          DoSend(FSendWork.data(), int32_t(used));
          used = 0;
        }
        ProtectInto(ctApplicationData, ByteSpan(p + offset + at, size_t(m)), used);
        ++FWriteSeq;
        at += m;
      }
      offset += n;
    }
    if (used > 0) DoSend(FSendWork.data(), int32_t(used));
    return;
  }
  while (FActive && offset < Size) {
    const int32_t n = std::min(kBlockSize, Size - offset);
    SendBlock(p + offset, n);
    offset += n;
  }
}

void TElSSLServer::SendBlock(const void* Buffer, int32_t Size) {
  ServerTrace("SendBlock", "Start");
  if (!FEnabled) {
    DoSend(Buffer, Size);
    return;
  }
  // Application data must never leave in the clear while TLS is on; SendRecord by itself would
  // fall back to a plain record.
  if (!FWriteCipher.IsProtected()) throw EElSSLServerError(75797, "Internal error");
  SendRecord(ctApplicationData, Buffer, Size);
}

bool TElSSLServer::SendKeepAlive() {
  // Returns false without sending when the peer has not agreed to receive heartbeat requests. True
  // means only that the request was sent; the answer is reported later through
  // OnKeepAliveResponse.
  if (!FPeerAcceptsHeartbeatRequests) return false;
  const ByteArray request = BuildHeartbeatRequest();
  SendRecord(ctHeartbeat, request.data(), int32_t(request.size()));
  return true;
}

void TElSSLServer::SendRecord(uint8_t ContentType, const void* Buffer, int32_t Size) {
  if (!FWriteCipher.IsProtected()) {
    SendPlainRecord(ContentType, Buffer, Size);
    return;
  }
  auto p = static_cast<const uint8_t*>(Buffer);
  const int32_t limit = ProtectedRecordLimit();
  int32_t offset = 0;
  do {
    const int32_t n = std::min(limit, Size - offset);
    ByteSpan fragment(p + offset, size_t(n));
    if (FCompression.IsDeflateActive()) {
      // FatalError comes back into this method to send its alert. Were deflate still active then,
      // a compressor that keeps failing would recurse without end.
      if (!FCompression.Compress(fragment, FDeflated)) {
        FCompression.CloseDeflate();  // the alert goes out as it is
        FatalError(adInternalError);
        return;
      }
      fragment = FDeflated;
    }
    size_t length = 0;
    ProtectInto(ContentType, fragment, length);
    DoSend(FSendWork.data(), int32_t(length));
    ++FWriteSeq;
    offset += n;
  } while (offset < Size);
}

// Appends one protected record to FSendWork at Used. Room is reserved for the 5-byte header, the
// cipher's prefix, the data and the largest suffix, but Used grows only by the length Protect
// returns, so records lie back to back. Fragment must not point into FSendWork, since the resize
// may move that buffer.
void TElSSLServer::ProtectInto(uint8_t ContentType, ByteSpan Fragment, size_t& Used) {
  const size_t prefix = FWriteCipher.GetPrefixSize();
  const size_t need = Used + 5 + prefix + Fragment.size() + FWriteCipher.GetMaxSuffixSize();
  if (FSendWork.size() < need) FSendWork.resize(need);
  // Taken after the resize, which would invalidate an earlier pointer.
  uint8_t* rec = FSendWork.data() + Used;
  rec[0] = ContentType;
  rec[1] = 3;
  rec[2] = std::min<uint8_t>(FRecordMinor, 3);
  if (!Fragment.empty()) std::memcpy(rec + 5 + prefix, Fragment.data(), Fragment.size());
  Used += FWriteCipher.Protect(rec, Fragment.size());
}

// --- keys -----------------------------------------------------------------------------------

bool TElSSLServer::LoadCipherSuiteParams(uint8_t CodeHi, uint8_t CodeLo) {
  if (FindSuiteParamsByCode(CodeHi, CodeLo, FCipherSuite)) return true;
  // An unknown code leaves the parameters of suite 0 here, so that those of an earlier suite are
  // not used by mistake.
  MakeSuiteParams(0, FCipherSuite);
  return false;
}

void TElSSLServer::TLS1CalculateMasterSecret(ByteSpan PreMaster, bool Extended, ByteSpan SessionMessages) {
  // A premaster secret this short is replaced by a random master secret, with no error at this
  // point. The client cannot know that value, so the handshake fails later, when the Finished
  // messages do not match.
  if (PreMaster.size() <= 7) {
    FMasterSecret.assign(48, 0);
    RandomGenerate(FMasterSecret.data(), FMasterSecret.size());
    return;
  }
  FMasterSecret = TLS1MasterSecret(FVersion, FCipherSuite, PreMaster, FClientRandom, FServerRandom, Extended,
                                   Extended ? SessionMessages : ByteSpan());
}

void TElSSLServer::TLS1CalculateKeys() {
  // Derives the keys of both directions at once; they wait in FPendingKeys because each direction
  // may be switched at its own moment.
  FPendingKeys = TLS1KeyBlock(FVersion, FCipherSuite, FMasterSecret, FClientRandom, FServerRandom);
}

// Puts one direction of the pending keys to use: what the client writes is read here, and the
// server's keys are for writing. On failure it has already closed the connection and returns
// false, so the caller must not go on.
bool TElSSLServer::TLS1InstallPendingKeys(bool Read) {
  try {
    if (Read)
      FReadCipher.SetTLS1Keys(FVersion, FCipherSuite, FPendingKeys.ClientWriteMACKey, FPendingKeys.ClientWriteKey,
                              FPendingKeys.ClientWriteIV, false);
    else
      FWriteCipher.SetTLS1Keys(FVersion, FCipherSuite, FPendingKeys.ServerWriteMACKey, FPendingKeys.ServerWriteKey,
                               FPendingKeys.ServerWriteIV, true);
    // Each direction's stream starts afresh with its keys.
    const bool deflate = FCompressionMethod == 1;
    (Read ? FReadCipher : FWriteCipher).SetCompressed(deflate);
    // The stream is closed as well as opened here, so that a renegotiation to no compression ends
    // the stream of the earlier keys.
    if (Read && deflate) FCompression.OpenInflate();
    else if (Read) FCompression.CloseInflate();
    else if (deflate) FCompression.OpenDeflate();
    else FCompression.CloseDeflate();
  } catch (const EElSSLError&) {
    // Everything is cleared before FatalError, so that the alert is not built with keys that are
    // only half installed.
    FPendingKeys.Clear();
    FReadCipher.Clear();
    FWriteCipher.Clear();
    FatalError(AlertToAlertDescription(SB_ALERT_ILLEGAL_PARAMETER));
    return false;
  }
  (Read ? FReadSeq : FWriteSeq) = 0;
  return true;
}

void TElSSLServer::TLS1InitializeKeys() {
  TLS1CalculateKeys();
  // The write keys follow only if the read keys were accepted; after a failure the connection is
  // closed and the pending keys are gone.
  if (TLS1InstallPendingKeys(true)) TLS1InstallPendingKeys(false);
  FPendingKeys.Clear();
}

ByteArray TElSSLServer::TLS1CalculateVerifyData(bool Server, ByteSpan HandshakeMessages) const {
  return TLS1FinishedData(FVersion, FCipherSuite, FMasterSecret, Server, HandshakeMessages);
}

// Switches a single direction, because in TLS 1.3 each has its own traffic secret and changes at
// its own time. The sequence number restarts with every new key.
void TElSSLServer::TLS13InstallKeys(bool Write, ByteSpan TrafficSecret) {
  TSSLTrafficKeys k = TLS13TrafficKeys(FCipherSuite, TrafficSecret);
  (Write ? FWriteCipher : FReadCipher).SetTLS13Keys(FCipherSuite, k.Key, k.IV, Write);
  (Write ? FWriteSeq : FReadSeq) = 0;
}

// TLS 1.3 exports from its own exporter secret, TLS 1.0 to 1.2 from the master secret and both
// randoms. Any other version gives an empty array, which the caller has to check for.
ByteArray TElSSLServer::ExportKeyMaterial(ByteSpan Label, ByteSpan Context, int32_t Length) {
  SecureBytes out;
  if (FVersion == sbTLS13)
    out = TLS13ExportKeyingMaterial(SuiteHash(FCipherSuite), FExporterMasterSecret, Label, Context, Length);
  else if (FVersion >= sbTLS1 && FVersion <= sbTLS12)
    out = TLS1ExportKeyingMaterial(FVersion, FCipherSuite.PRFHash, FMasterSecret, FClientRandom, FServerRandom,
                                   Label, Context, Length);
  return ByteArray(out.begin(), out.end());
}

void TElSSLServer::Close(bool Silent) {
  ServerTrace("Close", "Start");
  // The closing alert goes out only after a TLS record header has been seen. DoCloseConnection
  // resets FRecordMajor, so a second Close sends no second alert.
  if (FEnabled && !Silent && FRecordMajor == 3) SendAlert(kAlertWarning, adCloseNotify);
  DoCloseConnection(crClose);
}

// Makes at most one read per call, so the owner calls it again for as long as data is waiting.
void TElSSLServer::DataAvailable() {
  if (!FEnabled) {
    if (!FActive) return;
    if (FReceiveBuffer.size() < size_t(kMaxReadPlain)) FReceiveBuffer.resize(kMaxReadPlain);
    int32_t got = 0;
    DoReceive(FReceiveBuffer.data(), kMaxReadPlain, got);
    if (got > 0) DoData(FReceiveBuffer.data(), got);
    return;
  }
  if (FClosed) return;
  // Never asks for more than the current header or body still lacks, so bytes of the next record
  // stay with the transport.
  const int32_t want = std::min(kMaxRecord, FNeeded);
  if (want <= 0) return;
  if (FReceiveBuffer.size() < size_t(FReceived + want)) FReceiveBuffer.resize(size_t(FReceived + want));
  int32_t got = 0;
  DoReceive(FReceiveBuffer.data() + FReceived, want, got);
  if (got <= 0) return;
  got = std::min(got, want);
  // Short reads add up: with 300 bytes needed and 120 received, FNeeded falls to 180 and nothing
  // is dispatched until it reaches 0.
  FReceived += got;
  FNeeded -= got;
  if (FNeeded == 0) DispatchRecord();
}

void TElSSLServer::DispatchRecord() {
  FErrorFlag = false;
  // Zero means that no header has been recognised on this connection yet.
  if (FRecordMajor == 0) {
    ParseFirstRecordHeader();
    return;
  }
  // The record header's version decides nothing: the framing follows the
  // version the handshake agreed (the first ClientHello, and after a
  // HelloRetryRequest the second one, have agreed none yet).
  const bool agreed = FState != hsInitial || FExpect != ceClientHello || FRetryGroup != 0;
  // Gathering is for handshake records alone. Once established, or when a batch or flight is
  // already collecting, the record is handled without opening another flight.
  if (!FEnabled || FState == hsEstablished || FBatching || FGatherFlight) {
    FrameRecord(agreed && FVersion == sbTLS13, agreed);
    return;
  }
  // A handshake record: what it calls for leaves in one write.
  FGatherFlight = true;
  try {
    FrameRecord(agreed && FVersion == sbTLS13, agreed);
  } catch (...) {
    // What was written before the exception, possibly an alert, still has to leave, and the flag
    // must not stay set.
    FlushFlight();
    throw;
  }
  FlushFlight();
}

// Prepares the buffer for a body of the given length. Callers set FReceived to 0 first and must
// stop when this returns false, because the connection is then closed.
bool TElSSLServer::AdjustReceiveBuffer(int32_t Length) {
  if (FReceiveBuffer.size() < size_t(Length)) {
    if (Length > kMaxRecord) {
      Close(false);
      return false;
    }
    // Nothing read is kept at a record's header: the new buffer takes the
    // record's length exactly (growing in place would double it, and a
    // buffer of up to 2^14 bytes is kept for the connection's life).
    ByteArray(size_t(Length)).swap(FReceiveBuffer);
  } else if (FReceiveBuffer.size() > size_t(kInitialBuffer)) {
    // What a long record took beyond the usual size goes back.
    FReceiveBuffer.resize(size_t(std::max(Length, kInitialBuffer)));
    // Shrinking the size alone would keep the memory allocated. After an 18000-byte record, one of
    // 200 bytes brings the buffer back to 16384.
    FReceiveBuffer.shrink_to_fit();
  }
  return true;
}

size_t TElSSLServer::FragmentLimit() const noexcept {
  // The client learns of the agreed length from our ServerHello, which
  // echoes it before TLS 1.3 only; its hellos come before that.
  const bool agreed = FVersion != sbTLS13 && (FState == hsEstablished || FExpect != ceClientHello);
  // An agreed length of 4096 thus applies to what follows the ClientHello, while the hello itself
  // may still use the general maximum.
  return FAgreedFragment > 0 && agreed ? size_t(FAgreedFragment) : SB_TLS_MAX_PLAINTEXT;
}

size_t TElSSLServer::RecordBodyLimit(uint8_t ContentType, bool TLS13) const noexcept {
  // Starts from what the read cipher allows for a protected body and then subtracts the shortfall.
  // With a plaintext maximum of 2^14 and an agreed length of 1024, every bound drops by 15360.
  size_t limit = FReadCipher.GetMaxRecordBody();
  // TLS 1.3 ChangeCipherSpec records stay plaintext.
  if (TLS13 && ContentType == ctChangeCipherSpec) limit = SB_TLS_MAX_PLAINTEXT;
  // 0-RTT records sent before our HelloRetryRequest reached the client come
  // while nothing is protected yet; they are protected under TLS 1.3 keys.
  else if (!FReadCipher.IsProtected() && ContentType == ctApplicationData && FRetryGroup != 0)
    limit = SB_TLS_MAX_PLAINTEXT + 256;
  // An agreed max_fragment_length takes its shortfall off every bound.
  return limit - (SB_TLS_MAX_PLAINTEXT - FragmentLimit());
}

void TElSSLServer::ParseFirstRecordHeader() {
  const uint8_t* b = FReceiveBuffer.data();
  if (b[0] == ctHandshake && b[1] == 3) {
    // This method runs twice for a TLS header: with two bytes it asks for the remaining three, and
    // with all five it reads version and length.
    if (FReceived == 2) {
      FNeeded = 3;
      return;
    }
    // Set before any check can fail, since the alert's record header takes its version from
    // FRecordMinor. From now on DispatchRecord passes records to FrameRecord.
    FRecordMajor = 3;
    FRecordMinor = b[2];
    const int32_t length = (b[3] << 8) | b[4];
    FReceived = 0;
    FContentType = ctHandshake;
    if (length == 0) {  // an empty handshake fragment carries no ClientHello
      FatalError(adUnexpectedMessage);
      return;
    }
    if (size_t(length) > RecordBodyLimit(ctHandshake, false)) {
      FatalError(adRecordOverflow);
      return;
    }
    if (!AdjustReceiveBuffer(length)) return;
    FHeaderDone = true;
    FNeeded = length;
    return;
  }
  // A TLS-form first record of another content type: no hello, refused.
  if (b[1] == 3 && (b[0] & 0x80) == 0) {
    // The rest of the header is awaited even though the record is refused, so that the alert can
    // carry the client's minor version.
    if (FReceived == 2) {
      FNeeded = 3;
      return;
    }
    FRecordMajor = 3;
    FRecordMinor = b[2];
    FatalError(adUnexpectedMessage);
    return;
  }
  // An SSL 2.0-form header. That framing is not offered: refused.
  const int32_t length = ((b[0] & 0x7F) << 8) | b[1];
  FRecordMajor = 2;
  FRecordMinor = 0;
  // The two header bytes alone pick the alert: 0x80 0x2E gives length 46 and a protocol version
  // alert, while 0x47 0x45 gives 18245 and insufficient security.
  FatalError(length >= 4097 ? adInsufficientSecurity : adProtocolVersion);
}

// Called alternately for a header and for its body, with FHeaderDone telling which one the buffer
// holds.
void TElSSLServer::FrameRecord(bool TLS13, bool VersionAgreed) {
  if (FHeaderDone) {
    FHeaderDone = false;
    const int32_t length = FReceived;
    FReceived = 0;
    // The wait for the next header is set up before the body is handled, because a failure there
    // resets FNeeded to 2 and that must not be overwritten.
    FNeeded = 5;
    // TLS 1.3 ChangeCipherSpec records stay plaintext (middlebox compatibility).
    if (!FReadCipher.IsProtected() || (TLS13 && FContentType == ctChangeCipherSpec)) {
      ParsePlainRecord(FContentType, ByteSpan(FReceiveBuffer.data(), size_t(length)));
      return;
    }
    // Unprotect needs the header in front of the body, so both are joined again in a separate
    // buffer, where it reports the position and size of the plaintext.
    FWork.resize(5 + size_t(length));
    std::memcpy(FWork.data(), FHeader, 5);
    std::memcpy(FWork.data() + 5, FReceiveBuffer.data(), size_t(length));
    uint8_t type = 0;
    size_t offset = 0, size = 0;
    const int32_t alert = FReadCipher.Unprotect(FWork.data(), FWork.size(), type, offset, size);
    if (alert != 0) {
      // Only a record that failed to open may be skipped 0-RTT data.
      if (TLS13 && alert != SB_ALERT_UNEXPECTED_MESSAGE && TLS13DropRejectedEarlyData(size_t(length))) return;
      FatalError(AlertToAlertDescription(alert));
      return;
    }
    if (FCompression.IsInflateActive()) {
      if (!FCompression.Decompress(ByteSpan(FWork.data() + offset, size), FInflated)) {
        FatalError(adDecompressionFailure);
        return;
      }
      ParsePlainRecord(type, FInflated);
      return;
    }
    // The type comes from Unprotect and not from FContentType, because TLS 1.3 hides the real type
    // inside the protected record.
    ParsePlainRecord(type, ByteSpan(FWork.data() + offset, size));
    return;
  }
  const uint8_t* h = FReceiveBuffer.data();
  const bool typeOk = h[0] >= ctChangeCipherSpec && h[0] <= ctHeartbeat;
  // Any 3.x before the version is agreed and under TLS 1.3, whose record
  // version is a fixed legacy value to ignore (RFC 8446 5.1); TLS 1.0-1.2
  // records after the hello carry one of those versions.
  const bool versionOk = h[1] == 3 && (TLS13 || !VersionAgreed || (h[2] >= 1 && h[2] <= 3));
  if (!typeOk || !versionOk) {
    FatalError(adUnexpectedMessage);
    return;
  }
  const int32_t length = (h[3] << 8) | h[4];
  // Saved now because the body will be read over it at the start of the buffer.
  std::memcpy(FHeader, h, 5);
  FReceived = 0;
  // Before a version is agreed no application data may come, empty or not.
  if (length == 0 && !VersionAgreed && h[0] == ctApplicationData) {
    FatalError(adUnexpectedMessage);
    return;
  }
  // An empty record has no body to wait for, so the next read is a header again. TLS13 is also
  // false while no version is agreed.
  if (length == 0 && !TLS13) {
    FNeeded = 5;
    return;
  }
  if (length == 0) {
    FatalError(adDecodeError);
    return;
  }
  // Checked before the buffer grows, so an oversized length claim costs no memory.
  if (size_t(length) > RecordBodyLimit(h[0], TLS13)) {
    FatalError(adRecordOverflow);
    return;
  }
  FContentType = h[0];
  if (!AdjustReceiveBuffer(length)) return;
  FHeaderDone = true;
  FNeeded = length;
}

void TElSSLServer::ParsePlainRecord(uint8_t ContentType, ByteSpan Body) {
  ++FReadSeq;
  // An authentic record may still carry more than the agreed fragment length.
  if (Body.size() > FragmentLimit()) {
    FatalError(adRecordOverflow);
    return;
  }
  switch (ContentType) {
    case ctAlert:
      ParseOnAlertLayer(Body);
      break;
    case ctHandshake:
      ParseOnHandshakeLayer(Body);
      break;
    case ctHeartbeat:
      ParseOnHeartbeatLayer(Body);
      break;
    case ctChangeCipherSpec:
      ParseOnChangeCipherSpecLayer(Body);
      break;
    default:
      // The order matters: expected early data is taken first, then early data left from before a
      // retry is dropped, and only what remains is judged as ordinary application data.
      if (ContentType == ctApplicationData && FExpect == ceEndOfEarlyData) {
        TLS13ReadEarlyData(Body);
        return;
      }
      // 0-RTT data sent before our HelloRetryRequest reached the client.
      if (ContentType == ctApplicationData && FExpect == ceClientHello && TLS13DropRejectedEarlyData(Body.size()))
        return;
      // Application data before the handshake has finished never reaches
      // the owner, nor does any between the fragments of a handshake
      // message (RFC 8446 5.1).
      if (FState != hsEstablished || !FHandshakeBuffer.empty()) {
        FatalError(adUnexpectedMessage);
        return;
      }
      DoData(Body.data(), int32_t(Body.size()));
      break;
  }
}

void TElSSLServer::ParseOnAlertLayer(ByteSpan Body) {
  if (TraceEnabled())
    GlobalTrace().WriteDump("SSLServer", "SBSSLServer", "TElSSLServer", "TLS1ParseOnAlertLayer", Body);
  // An alert lacks its level or description here. It is reported as a local fatal error, and the
  // connection closes without an alert in reply.
  if (Body.size() <= 1) {
    DoError(75778, true, false);
    DoCloseConnection(crError);
    FErrorFlag = true;
    return;
  }
  const uint8_t level = Body[0], description = Body[1];
  // The level is looked at before the description, so a close_notify marked fatal counts as an
  // error and not as an orderly close. Other warnings are reported and the connection goes on.
  if (level == kAlertFatal) {
    DoError(ReceivedAlertToErrorCode(description), true, true);
    DoCloseConnection(crError);
    FErrorFlag = true;
  } else if (description == adCloseNotify) {
    DoCloseConnection(crClose);
  } else {
    DoError(ReceivedAlertToErrorCode(description), false, true);
  }
}

void TElSSLServer::ParseOnHeartbeatLayer(ByteSpan Body) {
  // Nineteen bytes are the type, the two length bytes and the 16 bytes of padding that a heartbeat
  // message carries at least. This also keeps the subtractions of 3 below from wrapping around.
  if (Body.size() < 19 || (Body[0] != 1 && Body[0] != 2)) {
    FatalError(adDecodeError);
    return;
  }
  const size_t payload = size_t(Body[1]) << 8 | Body[2];
  if (Body[0] == 1) {
    // The claimed length is held against what really arrived: a 19-byte request claiming 1000
    // bytes is dropped silently, because echoing it would read past the record.
    if (!FPeerMaySendHeartbeatRequests || payload > 16365 || payload > Body.size() - 3) return;
    ByteArray response = BuildHeartbeatResponse(Body.subspan(3, payload));
    SendRecord(ctHeartbeat, response.data(), int32_t(response.size()));
  } else if (FPeerAcceptsHeartbeatRequests && payload == FHeartbeatPayload.size() && payload <= Body.size() - 3 &&
             std::equal(FHeartbeatPayload.begin(), FHeartbeatPayload.end(), Body.begin() + 3)) {
    // Reached only when the response repeats the payload kept in FHeartbeatPayload; any other
    // response is ignored without an error.
    if (OnKeepAliveResponse) OnKeepAliveResponse(*this);
  }
}

void TElSSLServer::BeginBatch() {
  if (FBatching) throw EElSSLServerError(75797, "The record layer batch is already open");
  // Bytes gathered earlier must leave ahead of the batch, and before FBatching is set, or they
  // would land inside it.
  FlushFlight();
  FBatchBuffer.clear();
  FBatching = true;
}

// Adds the bytes as they are, without a record header or protection.
void TElSSLServer::AppendToBatch(const void* Buffer, int32_t Size) {
  if (!FBatching) throw EElSSLServerError(75797, "The record layer batch has not been opened");
  auto p = static_cast<const uint8_t*>(Buffer);
  if (Size > 0) FBatchBuffer.insert(FBatchBuffer.end(), p, p + Size);
}

void TElSSLServer::FlushBatch() {
  if (!FBatching) throw EElSSLServerError(75797, "The record layer batch has not been opened");
  // Cleared before DoSend, which would otherwise put the bytes straight back into the batch.
  FBatching = false;
  ByteArray out;
  out.swap(FBatchBuffer);
  if (!out.empty()) DoSend(out.data(), int32_t(out.size()));
}

// Drops the gathered bytes but does not wind back FWriteSeq or the write cipher for records
// already built into the batch.
void TElSSLServer::DiscardBatch() {
  if (!FBatching) throw EElSSLServerError(75797, "The record layer batch has not been opened");
  FBatching = false;
  FBatchBuffer.clear();
}

}  // namespace ovik
