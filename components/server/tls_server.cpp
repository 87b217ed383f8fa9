/*
 * Runs a TCP server with optional TLS by driving an inner TElSimpleSSLServer. Settings wait in
 * fields and are copied into it by Do_Start. Events travel the other way: the inner server's
 * callbacks reach the Handle methods on its threads, which call FSink, the owner seen as
 * ITLSServerEvents, and pass answers back to the engine. Work on one connection goes by ID, and
 * UseClientThread keeps that connection listed while a lambda uses its engine. InitServer has to
 * run before a start. Non-fatal failures of starting, stopping or sending are raised again under a
 * general message, while fatal ones pass unchanged.
 */
#include "components/server/tls_server.h"

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/pki_environment.h"
#include "components/pki/records/pki_certificate_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/product/net_apply.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "net/socket/tcp_server.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/simple_ssl_server.h"
#include "net/tls/server/ssl_server.h"
#include "net/tls/tls_state.h"
#include "pki/x509/cert_storage.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// Reported for exceptions that are not the library's own Exception type and so bring no code.
constexpr int32_t kListenerErrorCode = 0x19600001;

// Writes keys and data for event handlers as text, two digits a byte: the bytes 10 and 255 become
// "0AFF".
std::string HexUpper(ByteSpan b) { return BinaryToHex(b, true); }

}  // namespace

// --- client entry ----------------------------------------------------------------------

void CTLSClientEntry::Assign(CDavContainerComponentBase* Source) {
  // The cast also yields null for a null Source, so both a missing and a wrong source end in the
  // exception before any field has changed.
  auto* s = dynamic_cast<CTLSClientEntry*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  FID = s->FID;
  FAddress = s->FAddress;
  FPort = s->FPort;
  // Fills the entry's existing object instead of replacing it, so a pointer to this entry's
  // connection details stays valid.
  FConnectionInfo->Assign(s->FConnectionInfo.get());
}

// Makes a blank entry of the same type, ready to be filled by Assign.
std::unique_ptr<CDavContainerComponentBase> CTLSClientEntry::CreateInstance() {
  return std::make_unique<CTLSClientEntry>();
}

// --- server ----------------------------------------------------------------------------

CTLSServer::CTLSServer(TObject* Owner, TObject* SyncObj) : CTLSServer(Owner, SyncObj, DeferInit{}) {
  // The delegated constructor has finished by now, so the settings and collections exist before
  // the inner server is created and its events are bound.
  InitServer(std::make_unique<TElSimpleSSLServer>());
}

// Builds everything except FServer, which stays null. Whoever uses this form must pass a server to
// InitServer, which also accepts classes derived from TElSimpleSSLServer.
CTLSServer::CTLSServer(TObject* Owner, TObject* SyncObj, DeferInit)
    : CRozozuRazivuzePrimaryComponentBase(Owner, SyncObj),
      FSessionPool(std::make_unique<TElSessionPool>()),
      FServerCertificates(std::make_unique<CCertificateCollection>()),
      FNativeServerCertificates(std::make_unique<TElMemoryCertStorage>()),
      FTLSSettings(std::make_unique<CTLSServerSettings>()),
      FSocketSettings(std::make_unique<CSocketSettings>()),
      FExternalCrypto(std::make_unique<CExternalCrypto>()),
      FPinnedClientChain(std::make_unique<CCertificateCollection>()) {
  FServerCertificatesRef = FServerCertificates.get();
}

CTLSServer::~CTLSServer() {
  // The inner server stops and joins its threads before the objects its
  // callbacks reach go away.
  FServer.reset();
}

// Takes ownership of Server. The sink is looked up before the events are bound, so no handler can
// run without it having been set. A website name given while FServer was still null is copied over
// here.
void CTLSServer::InitServer(std::unique_ptr<TElSimpleSSLServer> Server) {
  AttachSink();
  FServer = std::move(Server);
  FServer->CommonName = FWebsiteName;
  FServer->ForceCertificateChain = true;
  BindServerEvents();
  // Client certificates may be validated online from the first connection.
  CPKIEnvironment::PKIEnvironment().InitIfNeeded();
}

// FSink is borrowed from the owner and is null when there is no owner or it does not implement the
// interface. That is allowed: the handlers test it and then keep their defaults.
void CTLSServer::AttachSink() { FSink = dynamic_cast<ITLSServerEvents*>(GetOwner()); }

// Unlike the host or the ports, the name reaches the inner server at once, without waiting for
// Do_Start.
void CTLSServer::SetWebsiteName(const std::string& v) {
  FWebsiteName = v;
  if (FServer) FServer->CommonName = v;
}

// Also answers for a server whose InitServer has not run: without FServer it is simply not active.
bool CTLSServer::GetActive() const { return FServer && FServer->GetActive(); }
int32_t CTLSServer::GetBoundPort() const { return FServer->GetBoundPort(); }
std::string CTLSServer::GetBoundAddress() const { return FServer->GetBoundAddress(); }

// The common gate of the calls that need live connections, such as pinning, sending and dropping.
void CTLSServer::CheckActive() const {
  if (!GetActive()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The server is not active");
}

// Changes the configured set only. A running server works from FNativeServerCertificates, which
// Do_Start fills, so new certificates are used from the next start.
void CTLSServer::SetServerCertificates(CCertificateCollection* Value) {
  AssignCollection(*FServerCertificates, FServerCertificatesRef, Value);
}

int64_t CTLSServer::ConnectionIDOf(const void* Sender) const {
  // The server itself reports for its listening thread; the other senders
  // are its threads.
  if (!Sender || Sender == static_cast<const TElTCPServer*>(FServer.get())) return -1;
  // A void pointer carries no type, so this cast is right only if the sender was passed as exactly
  // a TElTCPServerClientThread*. The comparison above casts FServer to its base for the same
  // reason: base and derived addresses can differ.
  return int64_t(static_cast<const TElTCPServerClientThread*>(Sender)->GetConnectionId());
}

// The lambdas capture this and live inside FServer, which is why the destructor releases FServer
// first. They are bound once, in InitServer, and stay in place across stops and starts.
void CTLSServer::BindServerEvents() {
  TElSimpleSSLServer& s = *FServer;
  s.OnAccept = [this](TElTCPServer*, TElSocket* socket, bool& accept) {
    // The kernel's view of the peer; a PROXY header never reaches this.
    HandleAccept(socket->GetRemoteIP(), socket->GetPort(), accept);
  };
  s.OnConnect = [this](TElTCPServer*, uint64_t id, TElSocket*) { HandleConnect(id); };
  s.OnDisconnect = [this](TElTCPServerClientThread* t) { HandleDisconnect(t); };
  s.OnSSLError = [this](TElSimpleSSLServerThread* t, int32_t code, bool fatal, bool remote) {
    HandleError(t, code, fatal, remote);
  };
  // A connection opens when its handshake completes, and closes with the
  // close of its TLS session; without TLS neither is a TLS event.
  s.OnOpenConnection = [this](TElTCPServerClientThread* t) {
    if (FSink && FServer->UseTLS) FSink->FireTLSEstablished(int64_t(t->GetConnectionId()));
  };
  s.OnCloseConnection = [this](TElTCPServerClientThread* t, TSBCloseReason) {
    if (FSink && FServer->UseTLS) FSink->FireTLSShutdown(int64_t(t->GetConnectionId()));
  };
  s.OnData = [this](TElSimpleSSLServerThread* t, const void* b, int32_t n) { HandleData(t, b, n); };
  s.OnKeyNeeded = [this](TElSimpleSSLServerThread* t, ByteSpan id, ByteArray& key, int32_t& suite) {
    HandlePSK(t, id, key, suite);
  };
  s.OnCertificateValidate = [this](TElSimpleSSLServerThread* t, TElX509Certificate* c, TSBCertificateValidity& v,
                                   TSBCertificateValidityReason&) {
    // HandleCertificateValidate takes an int32_t&, which cannot bind to the enum, so the value is
    // copied out and back.
    int32_t validity = v;
    HandleCertificateValidate(t, c, validity);
    v = TSBCertificateValidity(validity);
  };
  s.OnListeningStarted = [this](TElTCPServer*, const std::string& h, int32_t p) { HandleListeningStarted(h, p); };
  s.OnListeningStopped = [this](TElTCPServer*, const std::string& h, int32_t p) { HandleListeningStopped(h, p); };
  s.OnException = [this](void* sender, const std::exception& e) { HandleListenerError(sender, e); };
  s.OnRemoteSign = [this](TElSimpleSSLServerThread*, uint64_t id, TElPublicKeyMaterial*, TElPublicKeyCrypto* crypto,
                          ByteSpan hash, ByteArray& signedHash) {
    HandleExternalSign(int64_t(id), crypto, hash, signedHash);
  };
  s.OnRemoteDecrypt = [this](TElSimpleSSLServerThread*, uint64_t id, TElPublicKeyMaterial*,
                             TElPublicKeyCrypto* crypto, ByteSpan data, ByteArray& decrypted) {
    HandleExternalDecrypt(int64_t(id), crypto, data, decrypted);
  };
}

// Runs on the listening thread before the connection's thread starts.
void CTLSServer::BindConnection(TElSimpleSSLServerThread* Thread) {
  // Thread is null when the connection's thread is of another kind or already gone; then there is
  // nothing to bind.
  TElSSLServer* tls = Thread ? Thread->GetTLSEngine() : nullptr;
  if (!tls || !FServer->UseTLS) return;
  const int64_t id = int64_t(Thread->GetConnectionId());
  // Bound on the engine itself: not every kind of connection thread passes
  // these questions on to the server.
  tls->OnKeyNeeded = [this, Thread](TElSSLServer&, ByteSpan identity, ByteArray& key, int32_t& suite) {
    HandlePSK(Thread, identity, key, suite);
  };
  tls->OnCertificateValidate = [this, Thread](TElSSLClass&, TElX509Certificate* c, TSBCertificateValidity& v,
                                              TSBCertificateValidityReason&) {
    int32_t validity = v;
    HandleCertificateValidate(Thread, c, validity);
    v = TSBCertificateValidity(validity);
  };
  // The ID and the engine pointer are captured by value, since the lambda runs long after this
  // method has returned. It is stored in the engine it points to, so the pointer cannot outlive
  // its target.
  tls->OnExtensionsReceived = [this, id, tls](TElSSLClass&, uint8_t disposition) {
    // The names are read from the client's hello; other messages that carry extensions are
    // ignored.
    if (disposition != tedClientHello) return;
    std::string names;
    auto* sni = tls->GetPeerExtensions().GetServerName();
    // Only a host name is checked (and only one is let through): an entry
    // of another type is not a name to show or log.
    if (sni->GetEnabled())
      for (int32_t i = 0; i < sni->GetCount(); ++i) {
        if (sni->GetServerNames(i)->NameType != 0) continue;
        // Several names are joined by spaces. On connection 12, the host names "a" and "b" give "a
        // b", and the notification below then carries "12|a b". Without a host name no
        // notification is sent.
        if (!names.empty()) names += ' ';
        names += sni->GetServerNames(i)->Name;
      }
    bool abort = false;
    if (FSink) FSink->FireTLSHandshake(id, names, abort);
    if (FSink && !names.empty()) FSink->FireNotification("TLSExtensions.ServerName", IntToStr(id) + "|" + names);
  };
  // A copy of its own, which the lambda below copies in turn, so a later start with other switches
  // does not affect this connection.
  const std::string switches = FStartedExtensions;
  if (switches.empty()) return;
  // Once now, so that what the hello's processing reads (the responses to
  // staple among them) is in place, and again whenever extensions are
  // prepared, after the engine's own choices.
  CTLSServerSettings::ApplyExtensionSwitches(tls->GetExtensions(), switches, nullptr);
  // By now the client's hello may have been read, so the switches are told whether the peer sent
  // the maximum fragment length extension; the earlier call passes null because that is not yet
  // known. In TLS a server may answer this extension only when the client offered it.
  tls->OnExtensionsPrepared = [tls, switches](TElSSLClass&, uint8_t) {
    const bool peerMFL = tls->GetPeerExtensions().GetMaxFragmentLength()->GetEnabled();
    CTLSServerSettings::ApplyExtensionSwitches(tls->GetExtensions(), switches, &peerMFL);
  };
}

// Without a sink, Accept keeps the value the inner server gave it.
void CTLSServer::HandleAccept(const std::string& Address, int32_t Port, bool& Accept) {
  if (FSink) FSink->FireAccept(Address, Port, Accept);
}

// Binding comes before FireConnect so that the engine's callbacks are in place whatever the
// handler does. If the thread can no longer be found, BindConnection returns at once and no event
// is raised.
void CTLSServer::HandleConnect(uint64_t ID) {
  TElTCPServerClientThread* t = FServer->GetClientThread(int32_t(ID));
  BindConnection(dynamic_cast<TElSimpleSSLServerThread*>(t));
  if (FSink && t) FSink->FireConnect(int64_t(ID), t->GetRemoteAddress(), t->GetRemotePort());
}

void CTLSServer::HandleDisconnect(TElTCPServerClientThread* Thread) {
  if (FSink) FSink->FireDisconnect(int64_t(Thread->GetConnectionId()));
}

// Severity and origin are stored before the event, so a handler can read them for the error it is
// told about. They hold the last error of the whole server, not one per connection, and are
// updated even without a sink.
void CTLSServer::HandleError(TElSimpleSSLServerThread* Thread, int32_t ErrorCode, bool Fatal, bool Remote) {
  FErrorSeverity = Fatal ? 2 : 1;
  FErrorOrigin = Remote ? 1 : 0;
  if (!FSink) return;
  // The code appears in decimal and as eight hex digits: 75778 reads "75778 (0x00012802)". The
  // cast to uint32_t makes a negative code print as its bit pattern, so -1 becomes 0xFFFFFFFF.
  FSink->FireError(Thread ? int64_t(Thread->GetConnectionId()) : -1, ErrorCode,
                   Format("TLS connection error %d (0x%.8X) (fatal: %s, remote: %s)", ErrorCode, uint32_t(ErrorCode),
                          Fatal ? "true" : "false", Remote ? "true" : "false"));
}

// Copies the bytes, so the handler gets an array that does not depend on the engine's buffer.
void CTLSServer::HandleData(TElSimpleSSLServerThread* Thread, const void* Buffer, int32_t Size) {
  if (!FSink) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  FSink->FireData(int64_t(Thread->GetConnectionId()), ByteArray(p, p + Size));
}

void CTLSServer::HandleCertificateValidate(TElSimpleSSLServerThread* Thread, TElX509Certificate* Certificate,
                                           int32_t& Validity) {
  (void)Certificate;
  // The answer starts as a refusal. Without a sink, or when the event leaves the flag alone, the
  // result is cvInvalid; the validity passed in plays no part.
  bool accept = false;
  if (FSink) FSink->FireTLSCertValidate(int64_t(Thread->GetConnectionId()), accept);
  Validity = accept ? cvOk : cvInvalid;
}

// Without a sink the engine's key and suite stay as they are. With one, both go out as text and
// are decoded again, so an event that changes neither should give back the same pair.
void CTLSServer::HandlePSK(TElSimpleSSLServerThread* Thread, ByteSpan Identity, ByteArray& Key,
                           int32_t& Ciphersuite) {
  if (!FSink) return;
  std::string psk = HexUpper(Key);
  std::string suite = CTLSUtils::GetCiphersuiteByID(Ciphersuite);
  FSink->FireTLSPSK(int64_t(Thread->GetConnectionId()), std::string(Identity.begin(), Identity.end()), psk, suite);
  // Only the decoding is guarded. If the key decodes but the suite name fails, Key has already
  // been overwritten, so the handler clears both; the engine never sees a new key beside an old
  // suite.
  try {
    Key = CDavUtils::StringToBinary(psk);
    Ciphersuite = CTLSUtils::GetCiphersuiteByName(suite);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    Key.clear();
    Ciphersuite = 0;
  }
}

// The engine checks what comes back before anything of it is sent.
void CTLSServer::HandleExternalSign(int64_t ConnectionID, TElPublicKeyCrypto* Crypto, ByteSpan Data,
                                    ByteArray& Result) {
  // Cleared first, so that an early return or a failure gives the engine an empty signature and
  // not leftover bytes.
  Result.clear();
  if (!FSink) return;
  try {
    std::string hash, pars;
    // Without a crypto object the event is still raised, with no hash name and no parameters.
    if (Crypto) {
      hash = CPKIUtils::GetHashAlgorithmStr(Crypto->GetHashAlgorithm());
      pars = Crypto->GetInputIsHash() ? "InputIsHash=1" : "InputIsHash=0";
      // Other key types get only the InputIsHash part; a padding scheme exists for RSA alone. A
      // PSS signature might read
      // "InputIsHash=1;Scheme=PSS;SaltSize=32;TrailerField=1;MGFAlgorithm=0;StrLabel=", with the
      // label at the end.
      if (auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(Crypto)) {
        if (rsa->GetCryptoType() == 3)
          pars += ";Scheme=SSL3";
        else if (rsa->GetCryptoType() == 2)
          pars += ";Scheme=PSS;SaltSize=" + IntToStr(rsa->GetSaltSize()) + ";TrailerField=" +
                  IntToStr(rsa->GetTrailerField()) + ";MGFAlgorithm=" + IntToStr(rsa->GetMGFAlgorithm()) +
                  ";StrLabel=" + rsa->GetStrLabel();
        else
          pars += ";Scheme=PKCS1";
      }
    }
    std::string answer;
    // The data goes out in hex and the answer is decoded from text, so a handler has to return
    // encoded text, not raw bytes. Its exceptions fall into the catch below and count as no
    // signature.
    FSink->FireExternalSign(ConnectionID, std::string(), hash, pars, HexUpper(Data), answer);
    Result = CDavUtils::StringToBinary(answer);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    Result.clear();
  }
}

// Uses the same event as signing and marks the request with "decrypt" as the operation. No hash
// name is passed, since nothing is hashed, and as with signing an empty result stands for failure.
void CTLSServer::HandleExternalDecrypt(int64_t ConnectionID, TElPublicKeyCrypto* Crypto, ByteSpan Data,
                                       ByteArray& Result) {
  Result.clear();
  if (!FSink) return;
  try {
    const std::string pars = dynamic_cast<TElRSAPublicKeyCrypto*>(Crypto) ? "Scheme=PKCS1" : "";
    std::string answer;
    FSink->FireExternalSign(ConnectionID, "decrypt", std::string(), pars, HexUpper(Data), answer);
    Result = CDavUtils::StringToBinary(answer);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    Result.clear();
  }
}

// Gives for example "localhost:443". An IPv6 address has colons of its own, so a reader of this
// text should split it at the last one.
void CTLSServer::HandleListeningStarted(const std::string& Address, int32_t Port) {
  if (FSink) FSink->FireNotification("ListeningStarted", Address + ":" + IntToStr(Port));
}

void CTLSServer::HandleListeningStopped(const std::string& Address, int32_t Port) {
  if (FSink) FSink->FireNotification("ListeningStopped", Address + ":" + IntToStr(Port));
}

// Failures of the listening thread end there: they are reported, never
// raised again, so the process stays up and a later start can succeed.
void CTLSServer::HandleListenerError(const void* Sender, const std::exception& E) {
  if (!FSink) return;
  // The library's own exceptions carry a code that tells more than the general one, so it is used
  // when there is one.
  auto* lib = dynamic_cast<const Exception*>(&E);
  const int32_t code = lib ? lib->GetCode() : kListenerErrorCode;
  try {
    FSink->FireError(ConnectionIDOf(Sender), code, E.what());
  } catch (const std::exception& handlerError) {
    if (IsFatalException(handlerError)) throw;
    // A failing error handler is only recorded. Reporting it through the same event could fail
    // again, and letting it out would end in the listening thread.
    SetEventHandlerError("Error", handlerError);
  }
}

void CTLSServer::Do_Start() {
  // Checked first, because the lines below rewrite the settings and certificate storage that a
  // running server is using.
  if (GetActive()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The server is already in active state");
  TElSimpleSSLServer& s = *FServer;
  // Without certificates of its own the inner server makes a sample one for
  // WebsiteName into the empty storage.
  if (FServerCertificates->GetCount() > 0)
    CPKICertificateUtils::CopyCertificates(FServerCertificates.get(), FNativeServerCertificates.get(), true, true);
  else
    FNativeServerCertificates->Clear();
  s.SetCertStorage(FNativeServerCertificates.get());
  // Runs before the assignments that follow, so where both set the same property the fields below
  // win.
  FTLSSettings->ApplyForServer(s);
  s.UseIPv6 = FSocketSettings->UseIPv6;
  s.GetSocketSettings().SetDualStack(FDualStack);
  s.IncomingSpeedLimit = FSocketSettings->IncomingSpeedLimit;
  s.OutgoingSpeedLimit = FSocketSettings->OutgoingSpeedLimit;
  // A local address in the socket settings takes precedence over Host; with Host "localhost" and
  // no local address, the server listens on localhost.
  s.Host = FSocketSettings->LocalAddress.empty() ? FHost : FSocketSettings->LocalAddress;
  s.Port = FPort;
  s.PortRangeFrom = FPortRangeFrom;
  s.PortRangeTo = FPortRangeTo;
  s.SessionTimeout = FSessionTimeout;
  s.HandshakeTimeout = FHandshakeTimeout;
  s.IdleSleep = FSleepLen;
  // With ccatNoAuth no certificate is asked for and the level is left alone. ccatRequestCert gives
  // alRequestCert, where a client may answer without one; other values give alRequireCert.
  s.ClientAuthentication = FClientAuth != ccatNoAuth;
  if (s.ClientAuthentication) s.AuthenticationLevel = FClientAuth != ccatRequestCert ? alRequireCert : alRequestCert;
  // A null pool turns resumption off. The pool belongs to this object and is not emptied here, so
  // it carries over from one start to the next.
  s.SetSessionPool(FTLSSettings->UseSessionResumption ? FSessionPool.get() : nullptr);
  // Connections take the switches of this start, not later edits.
  FStartedExtensions = FTLSSettings->Extensions;
  // This is a plain, case-sensitive search: "+mfl" is found anywhere in the text, "+MFL" is not.
  if (FStartedExtensions.find("+mfl") != std::string::npos)
    s.GetExtensions().GetMaxFragmentLength()->SetEnabled(true);
  // Generic external crypto: the first server certificate's key is used
  // through the ExternalSign event. A start in another mode signs locally,
  // and so does the sample certificate, whose key the server made itself.
  const int32_t mode = FExternalCrypto->GetMode();
  // Refused before SetActive, so the server stays stopped, although the settings above have
  // already been copied.
  if (mode == 3 || mode == 4)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Unsupported external crypto mode");
  // The condition is read as a whole before the choice: mode 2 with at least one configured
  // certificate gives index 0; mode 2 with none, or another mode, gives -1.
  s.GetRemoteSigningParams().SigningCertIndex = mode == 2 && FServerCertificates->GetCount() > 0 ? 0 : -1;
  try {
    // Inside the try, so a failure of the intercept is reported as a failed start too.
    FireSupercoreIntercept(0, "CTLSServer.BeforeStartServer.TLSServer", nullptr);
    s.SetActive(true);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to start the server");
  }
}

// Calling this on a stopped server is allowed: nothing is shut down, but the storage is still
// emptied.
void CTLSServer::Do_Stop() {
  try {
    if (GetActive()) {
      FireSupercoreIntercept(0, "CTLSServer.BeforeStopServer.TLSServer", nullptr);
      FServer->SetActive(false);
    }
  } catch (const std::exception& e) {
    // Repeated here because both ways out of this block throw and the line at the end would not be
    // reached. The copied certificates are dropped whether or not the stop succeeds.
    FNativeServerCertificates->Clear();
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to stop the server");
  }
  FNativeServerCertificates->Clear();
}

// "ID|address|port" per connection, taken under the server's list lock.
std::string CTLSServer::Do_ListClients() {
  TStringList list;
  FServer->ListClients(list);
  std::string r;
  // Each entry ends in a line break, the last one included, so two clients give two breaks.
  // Without clients the text is empty.
  for (int32_t i = 0; i < list.GetCount(); ++i) r += list.Get(i) + "\r\n";
  return r;
}

// Takes a snapshot: later changes on the connection do not show until it is pinned again. A new
// pin destroys the previous entry, so pointers to it must not be kept. With an unknown ID the
// method throws and the earlier pin remains.
void CTLSServer::Do_PinClient(int64_t ConnectionID) {
  CheckActive();
  const bool found = FServer->UseClientThread(int32_t(ConnectionID), [&](TElTCPServerClientThread& t) {
    FPinnedClient = std::make_unique<CTLSClientEntry>(ConnectionID, t.GetRemoteAddress(), t.GetRemotePort());
    // Emptied before the engine is looked at, so that a connection without TLS does not show the
    // chain of the client pinned before it.
    FPinnedClientChain->Clear();
    auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t);
    if (TElSSLServer* tls = st ? st->GetTLSEngine() : nullptr) {
      // A copy taken under the record's lock: the connection's thread may
      // be writing it.
      TElSSLConnectionInfo info(nullptr);
      TElMemoryCertStorage chain;
      tls->CopyConnectionInfo(info, &chain);
      // Works on the local copy, which the connection's thread cannot reach, so the details and
      // the chain belong to the same moment.
      FPinnedClient->AssignFromInfo(&info);
      for (int32_t i = 0; i < chain.GetCount(); ++i)
        CPKICertificateUtils::CopyCertificate(chain.GetCertificate(i).get(), FPinnedClientChain.get(), false);
    }
  });
  if (!found)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Cannot find a connection with the specified connectionID");
}

// Sends the string's bytes as they are, without conversion or a terminating zero.
void CTLSServer::Do_SendText(int64_t ConnectionID, const std::string& Text) {
  Do_SendData(ConnectionID, ByteArray(Text.begin(), Text.end()));
}

void CTLSServer::Do_SendData(int64_t ConnectionID, const ByteArray& Buffer) {
  CheckActive();
  try {
    FServer->SendData(int32_t(ConnectionID), Buffer);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Failed to send data");
  }
}

// ConnectionID names the one connection to leave out, usually the sender. To reach all of them,
// pass a number no connection has, such as -1.
void CTLSServer::Do_BroadcastData(int64_t ConnectionID, const ByteArray& Data) {
  CheckActive();
  TStringList list;
  FServer->ListClients(list);
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const std::string line = list.Get(i);
    // The entry starts with the ID, so "12|host|5000" yields 12.
    const int64_t id = StrToInt64(line.substr(0, line.find('|')));
    // Goes by the list taken above, so clients that connect meanwhile are not included. An
    // exception from one send ends the loop.
    if (id != ConnectionID) Do_SendData(id, Data);
  }
}

void CTLSServer::Do_BroadcastText(int64_t ConnectionID, const std::string& Text) {
  Do_BroadcastData(ConnectionID, ByteArray(Text.begin(), Text.end()));
}

bool CTLSServer::Do_SendKeepAlive(int64_t ConnectionID) {
  CheckActive();
  try {
    return FServer->SendKeepAlive(int32_t(ConnectionID));
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // RaiseException does not return, which is why no value follows the catch block here or in
    // Do_DropClient.
    CBaseUtils::RaiseException(&e, "Failed to send data");
  }
}

// The result of the inner server is passed back; only an exception is turned into "Disconnect
// failed".
bool CTLSServer::Do_DropClient(int64_t ConnectionID, bool Forced) {
  CheckActive();
  try {
    return FServer->DropClient(int32_t(ConnectionID), Forced);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Disconnect failed");
  }
}

// The key is empty when the ID is unknown or the connection has no TLS engine, so a caller should
// check its size. Label and context must match what the peer uses, or the two sides derive
// different keys.
ByteArray CTLSServer::Do_ExportKeyMaterial(int64_t ConnectionID, const std::string& Lbl, const ByteArray& Context,
                                           int32_t Len) {
  CheckActive();
  ByteArray key;
  FServer->UseClientThread(int32_t(ConnectionID), [&](TElTCPServerClientThread& t) {
    auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t);
    if (TElSSLServer* tls = st ? st->GetTLSEngine() : nullptr)
      key = tls->ExportKeyMaterial(ByteSpan(reinterpret_cast<const uint8_t*>(Lbl.data()), Lbl.size()), Context, Len);
  });
  return key;
}

// Runs Use on the TLS engine of the pinned client's connection (null when it
// has none) while that connection is held listed.
void CTLSServer::UsePinnedEngine(const std::function<void(TElSSLServer*)>& Use) const {
  // Only the ID is taken from the pinned entry. The engine is looked up anew, because the
  // connection may have closed since it was pinned; in that case the call ends in the second
  // exception.
  if (!FPinnedClient)
    CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "This operation requires a client entry to be pinned");
  const bool found = FServer->UseClientThread(int32_t(FPinnedClient->GetID()), [&](TElTCPServerClientThread& t) {
    auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t);
    Use(st ? st->GetTLSEngine() : nullptr);
  });
  if (!found)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Cannot find a connection with the specified connectionID");
}

// Names are compared without regard to case, and those not known here go to the base class.
// Numbers and flags are returned as text. What comes back is the current setting, which a running
// server may not have taken over yet.
std::string CTLSServer::GetConfigProp(const std::string& Name) {
  if (SameText(Name, "Host")) return FHost;
  if (SameText(Name, "WebsiteName")) return FWebsiteName;
  if (SameText(Name, "Port")) return EncodeConfigProp(FPort);
  if (SameText(Name, "PortRangeFrom")) return EncodeConfigProp(FPortRangeFrom);
  if (SameText(Name, "PortRangeTo")) return EncodeConfigProp(FPortRangeTo);
  if (SameText(Name, "SessionTimeout")) return EncodeConfigProp(FSessionTimeout);
  if (SameText(Name, "HandshakeTimeout")) return EncodeConfigProp(FHandshakeTimeout);
  if (SameText(Name, "TLSExtensions")) return FTLSSettings->Extensions;
  if (SameText(Name, "ClientAuth")) return EncodeConfigProp(FClientAuth);
  if (SameText(Name, "DualStack")) return EncodeConfigProp(FDualStack);
  if (SameText(Name, "SleepLen")) return EncodeConfigProp(FSleepLen);
  // The hint belongs to one connection, so reading it throws when no client is pinned. A pinned
  // connection without TLS gives an empty hint.
  if (SameText(Name, "PreSharedIdentityHint")) {
    std::string hint;
    UsePinnedEngine([&](TElSSLServer* tls) {
      if (tls) hint = tls->GetExtensions().GetPreSharedIdentityHint();
    });
    return hint;
  }
  // This and BoundAddress can only be read here; SetConfigProp has no branch for them and leaves
  // them to the base class.
  if (SameText(Name, "BoundPort")) return EncodeConfigProp(GetBoundPort());
  if (SameText(Name, "BoundAddress")) return GetBoundAddress();
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

// Most of these values are only stored and take effect at the next Do_Start; WebsiteName and
// PreSharedIdentityHint act at once. Port differs from the other numbers in having a fallback,
// 443, for text that does not decode.
void CTLSServer::SetConfigProp(const std::string& Name, const std::string& Value) {
  if (SameText(Name, "Host")) FHost = Value;
  else if (SameText(Name, "WebsiteName")) SetWebsiteName(Value);
  else if (SameText(Name, "Port")) FPort = DecodeIntConfigPropDef(Value, 443);
  else if (SameText(Name, "PortRangeFrom")) FPortRangeFrom = DecodeIntConfigProp(Value);
  else if (SameText(Name, "PortRangeTo")) FPortRangeTo = DecodeIntConfigProp(Value);
  else if (SameText(Name, "SessionTimeout")) FSessionTimeout = DecodeIntConfigProp(Value);
  else if (SameText(Name, "HandshakeTimeout")) FHandshakeTimeout = DecodeIntConfigProp(Value);
  else if (SameText(Name, "TLSExtensions")) FTLSSettings->Extensions = Value;
  else if (SameText(Name, "ClientAuth")) FClientAuth = DecodeIntConfigProp(Value);
  else if (SameText(Name, "DualStack")) FDualStack = DecodeBoolConfigProp(Value);
  else if (SameText(Name, "SleepLen")) FSleepLen = DecodeIntConfigProp(Value);
  else if (SameText(Name, "PreSharedIdentityHint")) {
    // Changes the engine of the pinned connection alone. Other connections and later starts do not
    // see this hint, and on a connection without TLS the value is dropped.
    UsePinnedEngine([&](TElSSLServer* tls) {
      if (tls) tls->GetExtensions().SetPreSharedIdentityHint(Value);
    });
  } else CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
}

}  // namespace ovik
