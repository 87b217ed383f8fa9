/*
 * Gives each accepted TCP connection its own TLS engine and lets other threads send through it by
 * connection ID. CreateClientThread makes the connection's thread, whose Setup copies the server's
 * settings into the engine and ties the engine's callbacks to the socket and to the server's
 * events. StartConnection then opens the protocol, HandleIncomingData feeds it, and decrypted
 * bytes come back through HandleData. Sends go the other way: Post wraps them in a job for the
 * connection's thread and turns a refusal into an exception. Because the settings are copied at
 * Setup, a later change reaches only connections that start after it.
 */
#include "net/tls/server/simple_ssl_server.h"

#include <algorithm>
#include <cstring>

#include "crypto/front/key_material.h"
#include "net/tls/server/session_pool.h"
#include "net/tls/server/srp_credential_store.h"
#include "net/tls/tls_state.h"

#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate_ex.h"
#include "rtl/exceptions.h"

namespace ovik {

// Suites are matched by name against GetCipherSuiteName, so the list's order does not matter, and
// a name that matches no suite is passed over without an error.
TElSSLClass::TSuiteSet SimpleServerDefaultSuites() {
  static const char* const kOn[] = {
      "RSA_AES128_SHA", "RSA_AES256_SHA", "DH_RSA_AES128_SHA", "DH_RSA_AES256_SHA", "DHE_DSS_AES128_SHA",
      "DHE_DSS_AES256_SHA", "DHE_RSA_AES128_SHA", "DHE_RSA_AES256_SHA", "RSA_CAMELLIA128_SHA",
      "DHE_DSS_CAMELLIA128_SHA", "DHE_RSA_CAMELLIA128_SHA", "RSA_CAMELLIA256_SHA", "DHE_DSS_CAMELLIA256_SHA",
      "DHE_RSA_CAMELLIA256_SHA", "ECDH_ECDSA_AES128_SHA", "ECDH_ECDSA_AES256_SHA", "ECDHE_ECDSA_AES128_SHA",
      "ECDHE_ECDSA_AES256_SHA", "ECDH_RSA_AES128_SHA", "ECDH_RSA_AES256_SHA", "ECDHE_RSA_AES128_SHA",
      "ECDHE_RSA_AES256_SHA", "RSA_AES128_SHA256", "RSA_AES256_SHA256", "DH_DSS_AES128_SHA256",
      "DH_RSA_AES128_SHA256", "DHE_DSS_AES128_SHA256", "DHE_RSA_AES128_SHA256", "DH_DSS_AES256_SHA256",
      "DH_RSA_AES256_SHA256", "DHE_DSS_AES256_SHA256", "DHE_RSA_AES256_SHA256", "RSA_AES128_GCM_SHA256",
      "RSA_AES256_GCM_SHA384", "DHE_RSA_AES128_GCM_SHA256", "DHE_RSA_AES256_GCM_SHA384",
      "DH_RSA_AES128_GCM_SHA256", "DH_RSA_AES256_GCM_SHA384", "DHE_DSS_AES128_GCM_SHA256",
      "DHE_DSS_AES256_GCM_SHA384", "DH_DSS_AES128_GCM_SHA256", "DH_DSS_AES256_GCM_SHA384",
      "ECDHE_ECDSA_AES128_SHA256", "ECDHE_ECDSA_AES256_SHA384", "ECDH_ECDSA_AES128_SHA256",
      "ECDH_ECDSA_AES256_SHA384", "ECDHE_RSA_AES128_SHA256", "ECDHE_RSA_AES256_SHA384", "ECDH_RSA_AES128_SHA256",
      "ECDH_RSA_AES256_SHA384", "ECDHE_ECDSA_AES128_GCM_SHA256", "ECDHE_ECDSA_AES256_GCM_SHA384",
      "ECDH_ECDSA_AES128_GCM_SHA256", "ECDH_ECDSA_AES256_GCM_SHA384", "ECDHE_RSA_AES128_GCM_SHA256",
      "ECDHE_RSA_AES256_GCM_SHA384", "ECDH_RSA_AES128_GCM_SHA256", "ECDH_RSA_AES256_GCM_SHA384",
      "RSA_CAMELLIA128_SHA256", "DH_DSS_CAMELLIA128_SHA256", "DH_RSA_CAMELLIA128_SHA256",
      "DHE_DSS_CAMELLIA128_SHA256", "DHE_RSA_CAMELLIA128_SHA256", "RSA_CAMELLIA256_SHA256",
      "DH_DSS_CAMELLIA256_SHA256", "DH_RSA_CAMELLIA256_SHA256", "DHE_DSS_CAMELLIA256_SHA256",
      "DHE_RSA_CAMELLIA256_SHA256", "ECDHE_ECDSA_CAMELLIA128_SHA256", "ECDHE_ECDSA_CAMELLIA256_SHA384",
      "ECDH_ECDSA_CAMELLIA128_SHA256", "ECDH_ECDSA_CAMELLIA256_SHA384", "ECDHE_RSA_CAMELLIA128_SHA256",
      "ECDHE_RSA_CAMELLIA256_SHA384", "ECDH_RSA_CAMELLIA128_SHA256", "ECDH_RSA_CAMELLIA256_SHA384",
      "RSA_CAMELLIA128_GCM_SHA256", "RSA_CAMELLIA256_GCM_SHA384", "DHE_RSA_CAMELLIA128_GCM_SHA256",
      "DHE_RSA_CAMELLIA256_GCM_SHA384", "DH_RSA_CAMELLIA128_GCM_SHA256", "DH_RSA_CAMELLIA256_GCM_SHA384",
      "DHE_DSS_CAMELLIA128_GCM_SHA256", "DHE_DSS_CAMELLIA256_GCM_SHA384", "DH_DSS_CAMELLIA128_GCM_SHA256",
      "DH_DSS_CAMELLIA256_GCM_SHA384", "ECDHE_ECDSA_CAMELLIA128_GCM_SHA256", "ECDHE_ECDSA_CAMELLIA256_GCM_SHA384",
      "ECDH_ECDSA_CAMELLIA128_GCM_SHA256", "ECDH_ECDSA_CAMELLIA256_GCM_SHA384", "ECDHE_RSA_CAMELLIA128_GCM_SHA256",
      "ECDHE_RSA_CAMELLIA256_GCM_SHA384", "ECDH_RSA_CAMELLIA128_GCM_SHA256", "ECDH_RSA_CAMELLIA256_GCM_SHA384",
      "ECDHE_RSA_CHACHA20_POLY1305_SHA256", "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256",
      "DHE_RSA_CHACHA20_POLY1305_SHA256", "PSK_CHACHA20_POLY1305_SHA256", "ECDHE_PSK_CHACHA20_POLY1305_SHA256",
      "DHE_PSK_CHACHA20_POLY1305_SHA256", "RSA_PSK_CHACHA20_POLY1305_SHA256"};
  // RC4 and 3DES suites start off (RFC 7465, Sweet32) and stay switchable.
  TElSSLClass::TSuiteSet set;
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) {
    const std::string name = GetCipherSuiteName(i);
    for (const char* on : kOn)
      if (name == on) set.set(size_t(i));
  }
  // The TLS 1.3 suites are switched on as a range, both ends included, and need no entry in the
  // list above.
  for (int32_t i = SB_SUITE_FIRST_TLS13; i <= SB_SUITE_LAST; ++i) set.set(size_t(i));
  return set;
}

// --- thread ------------------------------------------------------------------------------------

TElSimpleSSLServerThread::TElSimpleSSLServerThread(TElSimpleSSLServer* Server, TElSocket* Socket, bool CreateTLS)
    : TElTCPServerClientThread(Server, Socket), FOwner(Server) {
  // Without an engine here, StartConnection, HandleIncomingData and CloseConnection do nothing and
  // IsSessionActive is false. Setup uses FTLS without a test, so such a thread must override it.
  if (CreateTLS) FTLS = std::make_unique<TElSSLServer>();
}

TElSimpleSSLServerThread::~TElSimpleSSLServerThread() = default;

// Takes the engine as an argument, so a derived thread can configure one that its protocol object
// owns. Storages, pool and store are passed as pointers and stay shared between connections; flags
// and suites are copied.
void TElSimpleSSLServerThread::ConfigureTLS(TElSSLServer& t) const {
  const TElSimpleSSLServer& s = *FOwner;
  t.SetEnabled(s.UseTLS);
  t.SetVersions(s.Versions);
  t.SetOptions(s.Options);
  t.SetRenegotiationAttackPreventionMode(s.RenegotiationAttackPreventionMode);
  t.SetClientAuthentication(s.ClientAuthentication);
  t.SetAuthenticationLevel(s.AuthenticationLevel);
  t.SetForceCertificateChain(s.ForceCertificateChain);
  t.SetSessionPool(s.FSessionPool);
  t.SetOnlyWithExtendedMasterSecret(s.OnlyWithExtendedMasterSecret);
  t.SetAllowEarlyData(s.AllowEarlyData);
  t.SetCertStorage(s.FCertStorage);
  t.SetKeyStorage(s.FKeyStorage);
  t.SetClientCertStorage(s.FClientCertStorage);
  t.SetSRPCredentialStore(s.FSRPCredentialStore);
  t.GetExtensions().Assign(s.FExtensions);
  // Comes after Assign so that UseSessionTickets has the last word over what the copied extensions
  // say.
  t.GetExtensions().SetUseSessionTicket(s.UseSessionTickets);
  if (!s.Curves.empty()) {
    // The default groups are cleared first, so a list with one group does not leave the other
    // defaults on. Groups outside the default list are not switched off here.
    for (int32_t g : SB_DEFAULT_KEY_SHARE_GROUPS) t.SetCurveEnabled(g, false);
    for (int32_t g : s.Curves) t.SetCurveEnabled(g, true);
  }
  // Writes every suite, on or off, so none of the engine's own defaults remain.
  for (int32_t i = 0; i < SB_SUITE_COUNT; ++i) t.SetCipherSuiteEnabled(i, s.FCipherSuites.test(size_t(i)));
  if (s.FRemoteSigningParams.SigningCertIndex >= 0 && s.OnRemoteSign) {
    t.GetRemoteSigningParams().Assign(s.FRemoteSigningParams);
    // This method is const, but the events take a non-const thread as their sender. The handlers
    // keep this bare pointer, so the engine must not call them after the thread is gone.
    auto* self = const_cast<TElSimpleSSLServerThread*>(this);
    t.OnRemoteSign = [self](TElSSLClass&, TElPublicKeyMaterial* key, TElPublicKeyCrypto* crypto, ByteSpan hash,
                            ByteArray& signedHash) {
      // Tested again at call time because the owner's handler may have been removed since Setup;
      // signedHash is then left as it came.
      if (self->FOwner->OnRemoteSign)
        self->FOwner->OnRemoteSign(self, self->GetConnectionId(), key, crypto, hash, signedHash);
    };
    t.OnRemoteDecrypt = [self](TElSSLServer&, TElPublicKeyMaterial* key, TElPublicKeyCrypto* crypto, ByteSpan data,
                               ByteArray& decrypted) {
      if (self->FOwner->OnRemoteDecrypt)
        self->FOwner->OnRemoteDecrypt(self, self->GetConnectionId(), key, crypto, data, decrypted);
    };
  }
}

void TElSimpleSSLServerThread::Setup() {
  TElSSLServer& t = *FTLS;
  // Settings go in before the callbacks, and both before StartConnection opens the engine.
  ConfigureTLS(t);
  // The qualified name picks the base class's send, so the engine's output goes there even if a
  // derived thread declares a SendData of its own.
  t.OnSend = [this](TElSSLClass&, const void* b, int32_t n) { TElTCPServerClientThread::SendData(b, n); };
  t.OnReceive = [this](TElSSLClass&, void* b, int32_t max, int32_t& got) { ReceiveData(b, max, got); };
  t.OnOpenConnection = [this](TElSSLClass&) { DoOpenConnection(); };
  t.OnCloseConnection = [this](TElSSLServer&, TSBCloseReason r) { DoCloseConnection(r); };
  t.OnData = [this](TElSSLClass&, const void* b, int32_t n) { HandleData(b, n); };
  // This callback is bound in any case and looks for the owner's handler on each call, so a
  // handler set after the connection started still takes effect.
  t.OnError = [this](TElSSLClass&, int32_t code, bool fatal, bool remote) {
    if (FOwner->OnSSLError) FOwner->OnSSLError(this, code, fatal, remote);
  };
  t.OnKeyNeeded = [this](TElSSLServer&, ByteSpan id, ByteArray& key, int32_t& suite) {
    if (FOwner->OnKeyNeeded) FOwner->OnKeyNeeded(this, id, key, suite);
  };
  t.OnCertificateValidate = [this](TElSSLClass&, TElX509Certificate* c, TSBCertificateValidity& v,
                                   TSBCertificateValidityReason& r) {
    if (FOwner->OnCertificateValidate) FOwner->OnCertificateValidate(this, c, v, r);
  };
  // Bound only when a handler exists at Setup, since the engine acts differently without one: it
  // then asks for no client raw key. A handler set later serves only later connections. Once
  // bound, it is called without a test, so it must stay set while connections live; an empty
  // std::function throws when called.
  if (FOwner->OnRawPublicKeyValidate)
    t.OnRawPublicKeyValidate = [this](TElSSLClass&, TElPublicKeyMaterial* key, bool& valid) {
      FOwner->OnRawPublicKeyValidate(this, key, valid);
    };
  if (FOwner->OnCertificateURLs)
    t.OnCertificateURLs = [this](TElSSLServer&, TElClientCertURLsSSLExtension& urls, TElMemoryCertStorage& certs) {
      FOwner->OnCertificateURLs(this, urls, certs);
    };
  if (FOwner->OnSessionCreated)
    t.OnSessionCreated = [this](TElSSLServer&, ByteSpan id, TObject*& info, bool& free) {
      FOwner->OnSessionCreated(this, id, info, free);
    };
  t.OnSessionReused = [this](TElSSLServer&, ByteSpan id, TObject* info) {
    if (FOwner->OnSessionReused) FOwner->OnSessionReused(this, id, info);
  };
  t.OnEarlyData = [this](TElSSLServer&, const void* b, int32_t n) {
    if (FOwner->OnEarlyData) FOwner->OnEarlyData(this, b, n);
  };
  // Left unbound without a handler, so that the engine refuses renegotiation by itself.
  if (FOwner->OnRenegotiationStart)
    t.OnRenegotiationStart = [this](TElSSLServer&, bool safe, bool& allow) {
      FOwner->OnRenegotiationStart(this, safe, allow);
    };
  t.OnCiphersNegotiated = [this](TElSSLClass&) {
    if (FOwner->OnCiphersNegotiated) FOwner->OnCiphersNegotiated(this);
  };
}

void TElSimpleSSLServerThread::StartConnection() {
  if (FTLS) FTLS->Open();
}

void TElSimpleSSLServerThread::HandleIncomingData() {
  if (FTLS) FTLS->DataAvailable();
}

void TElSimpleSSLServerThread::CloseConnection(bool Silent) {
  // The GetClosed test makes a repeated close do nothing.
  if (FTLS && !FTLS->GetClosed()) FTLS->Close(Silent);
}

void TElSimpleSSLServerThread::DoCloseConnection(TSBCloseReason Reason) {
  // The engine is the protocol object's where a derived thread has one.
  const TElSSLServer* tls = GetTLSEngine();
  // Without an engine nothing is owed, and only the ordinary drain below runs.
  if (const size_t owed = tls ? tls->GetRefusedMessageRemainder() : 0; owed > 0) {
    // What is owed comes in records, each with a header and at most 256
    // bytes of protection; a peer held to the smallest max_fragment_length
    // (or one that chooses small records) sends 512 bytes a record or less.
    const int64_t records = int64_t(owed / 512 + 1);
    // For 1000 bytes owed, records is 1000 / 512 + 1 = 2 and the limit is 1000 + 2 * 261 = 1522
    // bytes. The time is raised to at least 1 ms, even if the setting is 0 or negative.
    CloseDraining(std::max(FOwner->RefusedMessageDrainTime, 1), true, int64_t(owed) + records * (5 + 256));
  }
  // Runs after the longer drain as well, and before the base class finishes the close.
  CloseDraining(FOwner->CloseDrainTime, true);
  TElTCPServerClientThread::DoCloseConnection(Reason);
}

void TElSimpleSSLServerThread::HandleData(const void* Buffer, int32_t Size) {
  if (FOwner->OnData) FOwner->OnData(this, Buffer, Size);
  // Both handlers get the same bytes if both are set. This one receives its own array, which is
  // built only when there is a handler to take it.
  if (FOwner->OnDataFromClient) {
    auto p = static_cast<const uint8_t*>(Buffer);
    FOwner->OnDataFromClient(this, GetConnectionId(), ByteArray(p, p + Size));
  }
}

// --- server ------------------------------------------------------------------------------------

TElSimpleSSLServer::TElSimpleSSLServer() : FCipherSuites(SimpleServerDefaultSuites()) {}

TElSimpleSSLServer::~TElSimpleSSLServer() {
  // Connection threads call back into this object: stop them first.
  SetActive(false);
  // Clearing each link keeps an object that outlives this server from notifying it after it is
  // gone.
  SetSessionPool(nullptr);
  SetCertStorage(nullptr);
  SetKeyStorage(nullptr);
  SetClientCertStorage(nullptr);
  SetSRPCredentialStore(nullptr);
}

// This and the setters below go through RebindFreeNotification; a plain assignment would leave the
// server unaware that the object was freed.
void TElSimpleSSLServer::SetSessionPool(TElSessionPool* Value) { RebindFreeNotification(this, FSessionPool, Value); }
void TElSimpleSSLServer::SetCertStorage(TElCustomCertStorage* Value) {
  RebindFreeNotification(this, FCertStorage, Value);
}
void TElSimpleSSLServer::SetKeyStorage(TElKeyMaterialStorage* Value) {
  RebindFreeNotification(this, FKeyStorage, Value);
}
void TElSimpleSSLServer::SetClientCertStorage(TElCustomCertStorage* Value) {
  RebindFreeNotification(this, FClientCertStorage, Value);
}
void TElSimpleSSLServer::SetSRPCredentialStore(TElSRPCredentialStore* Value) {
  RebindFreeNotification(this, FSRPCredentialStore, Value);
}

// Every link is checked, because one storage may serve as both FCertStorage and
// FClientCertStorage.
void TElSimpleSSLServer::FreeNotification(TElFreeNotifier* Freed) {
  ForgetFreed(FSessionPool, Freed);
  ForgetFreed(FCertStorage, Freed);
  ForgetFreed(FKeyStorage, Freed);
  ForgetFreed(FClientCertStorage, Freed);
  ForgetFreed(FSRPCredentialStore, Freed);
}

// A derived server overrides this to run its own kind of thread; the caller takes over the new
// object.
TElTCPServerClientThread* TElSimpleSSLServer::CreateClientThread(TElSocket* Socket) {
  return new TElSimpleSSLServerThread(this, Socket);
}

void TElSimpleSSLServer::BeforeActivate() {
  // Without a storage there is nowhere to put a sample, so none is made. One added earlier stays
  // in the storage, so the next activation finds the count above 0 and adds no other.
  if (!UseTLS || !FCertStorage || FCertStorage->GetCount() > 0) return;
  TElX509CertificateEx sample;
  sample.PrepareTLSServerSample(CommonName);
  FCertStorage->Add(&sample, true);
}

void TElSimpleSSLServer::CheckSuiteIndex(int32_t Index) const {
  // Must run before any conversion to size_t, where -1 would become a huge index. For FPriorities
  // it is the only check, since operator[] on an array makes none.
  if (Index < 0 || Index > SB_SUITE_LAST)
    throw EElSimpleSSLServerError("Invalid cipher suite index [" + std::to_string(Index) + "]");
}

bool TElSimpleSSLServer::GetCipherSuiteEnabled(int32_t Index) const {
  CheckSuiteIndex(Index);
  return FCipherSuites.test(size_t(Index));
}

void TElSimpleSSLServer::SetCipherSuiteEnabled(int32_t Index, bool Value) {
  CheckSuiteIndex(Index);
  // Changes the server's set only; running connections keep the suites they were given at Setup.
  FCipherSuites.set(size_t(Index), Value);
}

int32_t TElSimpleSSLServer::GetCipherSuitePriority(int32_t Index) const {
  CheckSuiteIndex(Index);
  return FPriorities[size_t(Index)];
}

void TElSimpleSSLServer::SetCipherSuitePriority(int32_t Index, int32_t Priority) {
  CheckSuiteIndex(Index);
  FPriorities[size_t(Index)] = Priority;
}

void TElSimpleSSLServer::SendData(int32_t ConnectionID, ByteSpan Buffer) {
  SendData(ConnectionID, Buffer, 0, int32_t(Buffer.size()));
}

void TElSimpleSSLServer::SendData(int32_t ConnectionID, ByteSpan Buffer, int32_t Offset, int32_t Count) {
  // Negative values are ruled out first, so the casts are exact, and the sum is made in size_t
  // because two large int32_t values could overflow. With a 10-byte buffer, offset 8 and count 2
  // pass, while count 3 throws.
  if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size())
    throw EElSimpleSSLServerError("Invalid buffer range");
  // Nothing to write: refused as any send would be, otherwise nothing is
  // queued (it would count no bytes against MaxPendingSend).
  if (Count == 0) {
    Post(ConnectionID, 0, nullptr);
    return;
  }
  // The job may run after this call returns, so it carries its own copy and the caller may reuse
  // the buffer at once.
  ByteArray data(Buffer.begin() + Offset, Buffer.begin() + Offset + Count);
  // Counted before the job takes the bytes (the arguments' order is free).
  const size_t size = data.size();
  Post(ConnectionID, size, [data = std::move(data)](TElSSLServer& tls) {
    tls.SendData(data.data(), int32_t(data.size()));
  });
}

bool TElSimpleSSLServer::SendKeepAlive(int32_t ConnectionID) {
  // One waiting keep-alive stands for any number asked meanwhile.
  Post(ConnectionID, 0, [](TElSSLServer& tls) { tls.SendKeepAlive(); }, true);
  // Handed over, the handshake is over: what it agreed stays.
  bool takes = false;
  // If the connection has gone since the post, the callback does not run and the result is false.
  // The result tells whether the peer accepts heartbeat requests, not that it answered one.
  UseClientThread(ConnectionID, [&](TElTCPServerClientThread& t) {
    auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t);
    if (TElSSLServer* tls = st ? st->GetTLSEngine() : nullptr) takes = tls->GetPeerAcceptsHeartbeatRequests();
  });
  return takes;
}

// The send runs on the connection's own thread, which alone drives its
// engine and socket; the caller waits for no peer.
void TElSimpleSSLServer::Post(int32_t ConnectionID, size_t Size, std::function<void(TElSSLServer&)> Send,
                              bool Coalesced) {
  std::function<void(TElTCPServerClientThread&)> job;
  // An empty Send leaves the job empty too, which is how a zero-length SendData gets the
  // connection checked without queueing anything.
  if (Send)
    job = [Send = std::move(Send)](TElTCPServerClientThread& t) {
      auto* st = dynamic_cast<TElSimpleSSLServerThread*>(&t);
      TElSSLServer* tls = st ? st->GetTLSEngine() : nullptr;
      // Checked when the job runs, since the connection may have closed while it waited. A null st
      // also gives a null tls, so the test stops before st is used.
      if (!tls || !st->IsSessionActive())
        throw EElSimpleSSLServerError("Can not send or receive data on closed connection");
      Send(*tls);
    };
  const TPostResult r = PostToClient(ConnectionID, Size, std::move(job), Coalesced);
  switch (r) {
    // Means the job was accepted, not that the peer has received the bytes.
    case poPosted: return;
    case poNotFound: throw EElSimpleSSLServerError("Wrong connection ID");
    case poClosed: throw EElSimpleSSLServerError("Can not send or receive data on closed connection");
    case poFull:
      throw EElSimpleSSLServerError("The connection's peer reads too slowly: its pending sends would pass " +
                                    std::to_string(MaxPendingSend) + " bytes (MaxPendingSend)");
  }
}

TElSimpleSSLServerConnectionInfo::TElSimpleSSLServerConnectionInfo()
    : FConnectionInfo(std::make_unique<TElSSLConnectionInfo>(nullptr)) {}

// Defined here rather than in the header, which only forward-declares TElSSLConnectionInfo;
// unique_ptr needs the full type to delete it.
TElSimpleSSLServerConnectionInfo::~TElSimpleSSLServerConnectionInfo() = default;

void TElSimpleSSLServer::GetConnectionInfo(int32_t ConnectionID, TElSimpleSSLServerConnectionInfo& Info,
                                           TElMemoryCertStorage* ClientCertificates) {
  // Held until the copy is done, because the thread found in the list may be used only while it
  // cannot be removed.
  TReadLock lock(GetListLock());
  auto* st = dynamic_cast<TElSimpleSSLServerThread*>(FindClientThread(ConnectionID));
  if (!st) throw EElSimpleSSLServerError("Wrong connection ID");
  Info.RemoteAddress = st->GetRemoteAddress();
  Info.RemotePort = st->GetRemotePort();
  // With no engine, the address and port are still filled in, while the TLS record and
  // ClientCertificates stay as the caller passed them.
  if (TElSSLServer* tls = st->GetTLSEngine()) tls->CopyConnectionInfo(Info.GetConnectionInfo(), ClientCertificates);
}

void TElSimpleSSLServer::SendText(int32_t ConnectionID, const std::string& Text) {
  // Sends the string's bytes as they are, embedded zeros included and with no terminator added.
  SendData(ConnectionID, ByteSpan(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()));
}

}  // namespace ovik
