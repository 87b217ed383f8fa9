/*
 * Runs a TLS server behind an event interface: an inner threaded server calls back into virtual
 * Handle hooks, and ITLSServerEvents is the interface through which the owner hears of them and
 * answers. Connections are named by a 64-bit ID, which links the events to the Do_ methods.
 * CTLSClientEntry pairs a client's address with its TLS details and is the type of the pinned
 * client. A derived server can override the hooks or supply its own inner server through
 * InitServer. Error origin and severity are atomics because connection threads write them while
 * the owner may be reading.
 */
#pragma once
// CTLSServer: the component-layer TLS server. It owns a threaded TLS server,
// copies its settings and certificates into it at start, relays the inner
// server's connection and TLS callbacks to the owner's event sink, and offers
// per-connection operations by connection ID.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/pki/connection_info.h"
#include "components/pki/records/certificate_record.h"
#include "components/pki/records/external_crypto.h"
#include "components/product/net_settings.h"
#include "components/product/product_base.h"
#include "components/server/tls_server_settings.h"
#include "rtl/bytes.h"

namespace ovik {

class TElSimpleSSLServer;
class TElSimpleSSLServerThread;
class TElSSLServer;
class TElSSLConnectionInfo;
class TElSessionPool;
class TElMemoryCertStorage;
class TElTCPServerClientThread;
class TElX509Certificate;
class TElPublicKeyCrypto;

// The owner's TLS server events. By-reference answers come in with their
// defaults set.
class ITLSServerEvents {
public:
  virtual ~ITLSServerEvents() = default;
  // Carries no connection ID, so the owner can decide only by address and port. Leaving Accept
  // untouched keeps the default the caller put there.
  virtual void FireAccept(const std::string& RemoteAddress, int32_t RemotePort, bool& Accept) = 0;
  virtual void FireError(int64_t ConnectionID, int32_t ErrorCode, const std::string& Description) = 0;
  virtual void FireConnect(int64_t ConnectionID, const std::string& RemoteAddress, int32_t RemotePort) = 0;
  virtual void FireDisconnect(int64_t ConnectionID) = 0;
  virtual void FireTLSHandshake(int64_t ConnectionID, const std::string& ServerName, bool& Abort) = 0;
  virtual void FireTLSEstablished(int64_t ConnectionID) = 0;
  // Two answers go back by reference: the key and the ciphersuite, both as text. An owner that
  // doesn't know Identity can leave both at their defaults.
  virtual void FireTLSPSK(int64_t ConnectionID, const std::string& Identity, std::string& PSK,
                          std::string& Ciphersuite) = 0;
  virtual void FireTLSShutdown(int64_t ConnectionID) = 0;
  // Carries the verdict but no certificate, so a sink has to get the peer's details elsewhere,
  // keyed by ConnectionID.
  virtual void FireTLSCertValidate(int64_t ConnectionID, bool& Accept) = 0;
  virtual void FireData(int64_t ConnectionID, const ByteArray& Buffer) = 0;
  virtual void FireExternalSign(int64_t ConnectionID, const std::string& OperationId, const std::string& HashAlgorithm,
                                const std::string& Pars, const std::string& Data, std::string& SignedData) = 0;
  virtual void FireNotification(const std::string& EventID, const std::string& EventParam) = 0;
};

// One connected client.
class CTLSClientEntry : public CDavContainerComponentBase {
public:
  CTLSClientEntry() = default;
  // Address is taken by value and moved into place. The TLS details stay at their defaults until
  // AssignFromInfo loads them.
  CTLSClientEntry(int64_t ID, std::string Address, int32_t Port)
      : FAddress(std::move(Address)), FPort(Port), FID(ID) {}
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;
  // Loads the TLS details of a server connection.
  void AssignFromInfo(const TElSSLConnectionInfo* Info) { FConnectionInfo->Load(Info); }
  const std::string& GetAddress() const noexcept { return FAddress; }
  int32_t GetPort() const noexcept { return FPort; }
  int64_t GetID() const noexcept { return FID; }
  // A const entry still hands out a mutable reference, so constness of the entry doesn't protect
  // its TLS details. The reference must not be kept beyond the entry's life.
  CConnectionInfo& GetConnectionInfo() const noexcept { return *FConnectionInfo; }

  int32_t GetChainValidationResult() const noexcept { return FConnectionInfo->GetChainValidationResult(); }
  int32_t GetChainValidationDetails() const noexcept { return FConnectionInfo->GetChainValidationDetails(); }
  // The getters that return a reference point into the info object, not at a copy. Copy the string
  // if it has to survive the entry or a later AssignFromInfo.
  const std::string& GetCiphersuite() const noexcept { return FConnectionInfo->GetCiphersuite(); }
  bool GetClientAuthenticated() const noexcept { return FConnectionInfo->GetClientAuthenticated(); }
  std::string GetDigestAlgorithm() const { return FConnectionInfo->GetDigestAlgorithm(); }
  std::string GetEncryptionAlgorithm() const { return FConnectionInfo->GetEncryptionAlgorithm(); }
  std::string GetKeyExchangeAlgorithm() const { return FConnectionInfo->GetKeyExchangeAlgorithm(); }
  int32_t GetKeyExchangeKeyBits() const noexcept { return FConnectionInfo->GetKeyExchangeKeyBits(); }
  const std::string& GetNamedECCurve() const noexcept { return FConnectionInfo->GetNamedECCurve(); }
  bool GetPFSCipher() const noexcept { return FConnectionInfo->GetPFSCipher(); }
  int32_t GetPublicKeyBits() const noexcept { return FConnectionInfo->GetPublicKeyBits(); }
  bool GetResumedSession() const noexcept { return FConnectionInfo->GetResumedSession(); }
  bool GetSecureConnection() const noexcept { return FConnectionInfo->GetSecureConnection(); }
  std::string GetSignatureAlgorithm() const { return FConnectionInfo->GetSignatureAlgorithm(); }
  int32_t GetSymmetricKeyBits() const noexcept { return FConnectionInfo->GetSymmetricKeyBits(); }
  int32_t GetSymmetricBlockSize() const noexcept { return FConnectionInfo->GetSymmetricBlockSize(); }
  int64_t GetTotalBytesSent() const { return FConnectionInfo->GetTotalBytesSent(); }
  int64_t GetTotalBytesReceived() const { return FConnectionInfo->GetTotalBytesReceived(); }
  const std::string& GetValidationLog() const noexcept { return FConnectionInfo->GetValidationLog(); }
  std::string GetVersion() const { return FConnectionInfo->GetVersion(); }
  // Stored in the info object's PreSharedIdentityHint: the setter below writes the same field, so
  // identity and hint are one value here.
  const std::string& GetPreSharedIdentity() const noexcept { return FConnectionInfo->GetPreSharedIdentityHint(); }
  void SetPreSharedIdentity(const std::string& Value) { FConnectionInfo->SetPreSharedIdentityHint(Value); }

private:
  std::string FAddress;
  int32_t FPort = 0;
  int64_t FID = 0;
  // Created together with the entry because AssignFromInfo and the forwarding getters dereference
  // it without a null check; it must never be reset to null. The unique_ptr also makes the entry
  // non-copyable, so duplicating one goes through Assign.
  std::unique_ptr<CConnectionInfo> FConnectionInfo = std::make_unique<CConnectionInfo>();
};

// The values are 0, 1 and 2 in this order. CTLSServer passes and stores the choice as a plain
// int32_t, so reordering the names would silently change what a stored number means.
enum TsbxClientAuthTypes : int32_t { ccatNoAuth, ccatRequestCert, ccatRequireCert };

class CTLSServer : public CRozozuRazivuzePrimaryComponentBase {
public:
  CTLSServer(TObject* Owner, TObject* SyncObj);
  // Has to be defined where TElSimpleSSLServer, TElSessionPool and TElMemoryCertStorage are
  // complete types: they are only declared in this header, and unique_ptr needs the full type to
  // delete them.
  ~CTLSServer() override;

  std::string GetConfigProp(const std::string& Name) override;
  void SetConfigProp(const std::string& Name, const std::string& Value) override;

  // Settings are copied into the inner server at this point, so make changes before the call; a
  // later change to a stored value doesn't by itself reach a running server.
  virtual void Do_Start();
  virtual void Do_Stop();
  std::string Do_ListClients();
  // Pinning and key export read the connection's TLS state: call them from
  // that connection's events, while it is sure to live.
  void Do_PinClient(int64_t ConnectionID);
  virtual void Do_SendText(int64_t ConnectionID, const std::string& Text);
  virtual void Do_SendData(int64_t ConnectionID, const ByteArray& Buffer);
  virtual void Do_BroadcastText(int64_t ConnectionID, const std::string& Text);
  virtual void Do_BroadcastData(int64_t ConnectionID, const ByteArray& Data);
  virtual bool Do_SendKeepAlive(int64_t ConnectionID);
  virtual bool Do_DropClient(int64_t ConnectionID, bool Forced);
  ByteArray Do_ExportKeyMaterial(int64_t ConnectionID, const std::string& Lbl, const ByteArray& Context, int32_t Len);

  bool GetActive() const;
  const std::string& GetHost() const noexcept { return FHost; }
  // Like the other inline setters below, this only stores the value for the next start and doesn't
  // touch the inner server.
  void SetHost(const std::string& v) { FHost = v; }
  const std::string& GetWebsiteName() const noexcept { return FWebsiteName; }
  void SetWebsiteName(const std::string& v);
  // Returns the configured number even while the server is listening. GetBoundPort is the separate
  // query for the listener.
  int32_t GetPort() const noexcept { return FPort; }
  void SetPort(int32_t v) noexcept { FPort = v; }
  int32_t GetPortRangeFrom() const noexcept { return FPortRangeFrom; }
  void SetPortRangeFrom(int32_t v) noexcept { FPortRangeFrom = v; }
  int32_t GetPortRangeTo() const noexcept { return FPortRangeTo; }
  void SetPortRangeTo(int32_t v) noexcept { FPortRangeTo = v; }
  int32_t GetSessionTimeout() const noexcept { return FSessionTimeout; }
  void SetSessionTimeout(int32_t v) noexcept { FSessionTimeout = v; }
  int32_t GetHandshakeTimeout() const noexcept { return FHandshakeTimeout; }
  void SetHandshakeTimeout(int32_t v) noexcept { FHandshakeTimeout = v; }
  int32_t GetClientAuth() const noexcept { return FClientAuth; }
  void SetClientAuth(int32_t v) noexcept { FClientAuth = v; }
  bool GetDualStack() const noexcept { return FDualStack; }
  void SetDualStack(bool v) noexcept { FDualStack = v; }
  // Reads the atomic through its implicit conversion, so it can be called while connection threads
  // write. Origin and severity are atomic one by one, not as a pair.
  int32_t GetErrorOrigin() const noexcept { return FErrorOrigin; }
  void SetErrorOrigin(int32_t v) noexcept { FErrorOrigin = v; }
  int32_t GetErrorSeverity() const noexcept { return FErrorSeverity; }
  void SetErrorSeverity(int32_t v) noexcept { FErrorSeverity = v; }
  int32_t GetBoundPort() const;
  std::string GetBoundAddress() const;

  // Null after it was set to null. Setting another collection copies it.
  CCertificateCollection* GetServerCertificates() const noexcept { return FServerCertificatesRef; }
  void SetServerCertificates(CCertificateCollection* Value);
  // This and the getters below return raw pointers to objects the server owns: callers must not
  // delete them or keep them longer than the server lives.
  CTLSClientEntry* GetPinnedClient() const noexcept { return FPinnedClient.get(); }
  CCertificateCollection* GetPinnedClientChain() const noexcept { return FPinnedClientChain.get(); }
  CTLSServerSettings* GetTLSSettings() const noexcept { return FTLSSettings.get(); }
  CSocketSettings* GetSocketSettings() const noexcept { return FSocketSettings.get(); }
  CExternalCrypto* GetExternalCrypto() const noexcept { return FExternalCrypto.get(); }

protected:
  // Derived servers build their own inner server; call Init from their
  // constructor once it exists.
  struct DeferInit {};
  // The empty tag only selects this overload. In C++ a virtual call made while the base is being
  // constructed reaches CTLSServer's own version, so set-up that relies on overrides has to come
  // later, from the derived constructor.
  CTLSServer(TObject* Owner, TObject* SyncObj, DeferInit);
  // Takes ownership: the caller moves its pointer in and afterwards reaches the object through
  // GetInnerServer.
  void InitServer(std::unique_ptr<TElSimpleSSLServer> Server);
  TElSimpleSSLServer* GetInnerServer() const noexcept { return FServer.get(); }
  ITLSServerEvents* GetSink() const noexcept { return FSink; }
  // A collection property over an owned collection: setting it copies the
  // given one, null empties it and makes the property null.
  template <class C>
  static void AssignCollection(C& Owned, C*& Ref, C* Value) {
    // Setting the property to the collection it already shows does nothing, which avoids assigning
    // Owned to itself. The second test lets null through: with Ref and Value both null, the branch
    // below simply clears again.
    if (Value == Ref && Value) return;
    if (!Value) {
      // Owned itself stays alive and empty, so code that reads it directly finds no entries and a
      // later set can reuse it.
      Owned.Clear();
      Ref = nullptr;
      return;
    }
    // Ref changes only after the copy, so an exception from Assign leaves it as it was. It then
    // points at Owned and never at Value, which remains the caller's.
    Owned.Assign(Value);
    Ref = &Owned;
  }
  void CheckActive() const;
  // The connection ID of an inner callback's sender; -1 when it is not a
  // connection thread.
  int64_t ConnectionIDOf(const void* Sender) const;

  virtual void AttachSink();
  virtual void HandleAccept(const std::string& Address, int32_t Port, bool& Accept);
  // The ID arrives unsigned here, while the events and Do_ methods use int64_t, so it needs
  // converting on the way.
  virtual void HandleConnect(uint64_t ID);
  // Unlike HandleConnect this gets the thread, not an ID; ConnectionIDOf is the helper that maps a
  // sender to its ID.
  virtual void HandleDisconnect(TElTCPServerClientThread* Thread);
  virtual void HandleError(TElSimpleSSLServerThread* Thread, int32_t ErrorCode, bool Fatal, bool Remote);
  // Buffer is a raw pointer with a length, while FireData wants a ByteArray, so the bytes have to
  // be copied into one before the event fires.
  virtual void HandleData(TElSimpleSSLServerThread* Thread, const void* Buffer, int32_t Size);
  virtual void HandleCertificateValidate(TElSimpleSSLServerThread* Thread, TElX509Certificate* Certificate,
                                         int32_t& Validity);
  // Identity and Key are bytes and Ciphersuite is a number, whereas the PSK event uses strings for
  // all three, so an override must convert in both directions.
  virtual void HandlePSK(TElSimpleSSLServerThread* Thread, ByteSpan Identity, ByteArray& Key, int32_t& Ciphersuite);
  // The key of the first server certificate is held outside: the owner's
  // ExternalSign event signs (and, for RSA key transport, decrypts) with it.
  virtual void HandleExternalSign(int64_t ConnectionID, TElPublicKeyCrypto* Crypto, ByteSpan Data, ByteArray& Result);
  // The event interface has no decrypt call of its own, so this hook shares FireExternalSign with
  // HandleExternalSign and returns the plaintext through Result.
  virtual void HandleExternalDecrypt(int64_t ConnectionID, TElPublicKeyCrypto* Crypto, ByteSpan Data,
                                     ByteArray& Result);
  virtual void HandleListeningStarted(const std::string& Address, int32_t Port);
  virtual void HandleListeningStopped(const std::string& Address, int32_t Port);
  virtual void HandleListenerError(const void* Sender, const std::exception& E);

private:
  void BindServerEvents();
  void BindConnection(TElSimpleSSLServerThread* Thread);
  // The engine is passed to a callback instead of being returned. Use it only inside that call and
  // don't store the pointer.
  void UsePinnedEngine(const std::function<void(TElSSLServer*)>& Use) const;

  // Declared first and therefore destroyed last among these members, after the session pool and
  // certificate storage. Anything the inner server borrows from them must be released before
  // member destruction begins.
  std::unique_ptr<TElSimpleSSLServer> FServer;
  std::unique_ptr<TElSessionPool> FSessionPool;
  // Borrowed, not owned, and null until a sink is attached, so check it before firing an event.
  ITLSServerEvents* FSink = nullptr;
  std::unique_ptr<CCertificateCollection> FServerCertificates;
  // What the property shows: null or the address of the owned collection, as AssignCollection
  // maintains it.
  CCertificateCollection* FServerCertificatesRef = nullptr;
  std::unique_ptr<TElMemoryCertStorage> FNativeServerCertificates;
  std::unique_ptr<CTLSServerSettings> FTLSSettings;
  std::unique_ptr<CSocketSettings> FSocketSettings;
  std::unique_ptr<CExternalCrypto> FExternalCrypto;
  // The IPv4 wildcard address: unless SetHost changes it, the server listens on all IPv4
  // interfaces.
  std::string FHost = "0.0.0.0";
  std::string FWebsiteName = "RozozuRazivuze";
  int32_t FPort = 80;
  int32_t FPortRangeFrom = 0;
  int32_t FPortRangeTo = 0;
  int32_t FSessionTimeout = 360000;
  int32_t FHandshakeTimeout = 30000;
  int32_t FSleepLen = 0;
  std::string FStartedExtensions;
  bool FDualStack = false;
  int32_t FClientAuth = ccatNoAuth;
  // Written by connection threads.
  std::atomic<int32_t> FErrorOrigin{0};
  std::atomic<int32_t> FErrorSeverity{1};
  // One slot for the whole server, not one per connection. Read the pinned entry and chain before
  // another client is pinned.
  std::unique_ptr<CTLSClientEntry> FPinnedClient;
  std::unique_ptr<CCertificateCollection> FPinnedClientChain;
};

}  // namespace ovik
