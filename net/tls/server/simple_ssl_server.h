#pragma once
// TElSimpleSSLServer: a TCP server whose every connection runs through its
// own TElSSLServer, configured from the server's settings when it starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/tcp_server.h"
#include "net/tls/server/ssl_server.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSimpleSSLServerError, EElSSLServerError);

class TElSimpleSSLServer;
class TElSSLConnectionInfo;
class TElMemoryCertStorage;

// What GetConnectionInfo reports of one connection.
class TElSimpleSSLServerConnectionInfo {
public:
  TElSimpleSSLServerConnectionInfo();
  ~TElSimpleSSLServerConnectionInfo();
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  TElSSLConnectionInfo& GetConnectionInfo() noexcept { return *FConnectionInfo; }

private:
  std::unique_ptr<TElSSLConnectionInfo> FConnectionInfo;
};

class TElSimpleSSLServerThread : public TElTCPServerClientThread {
public:
  // A derived thread whose protocol object owns the TLS object passes
  // CreateTLS false.
  TElSimpleSSLServerThread(TElSimpleSSLServer* Server, TElSocket* Socket, bool CreateTLS = true);
  ~TElSimpleSSLServerThread() override;

  virtual TElSSLServer* GetTLSEngine() const noexcept { return FTLS.get(); }
  bool IsSessionActive() override { return FTLS && FTLS->GetActive(); }
  void CloseConnection(bool Silent) override;
  // A handshake keeps its thread: its flights follow each other closely,
  // and each would wake the set's thread; what follows it waits in the set.
  bool CanPark() override { return HandshakeDone(); }
  // Half-closes and drains, so that what was sent last (an answer, an
  // alert) is not lost to a reset when the peer had sent more.
  void DoCloseConnection(TSBCloseReason Reason) override;

protected:
  void Setup() override;                 // copies the server's settings
  void StartConnection() override;       // opens the protocol
  void HandleIncomingData() override;    // one read through the protocol
  virtual void HandleData(const void* Buffer, int32_t Size);
  // The server's TLS settings into a connection's TLS object.
  void ConfigureTLS(TElSSLServer& TLS) const;

private:
  TElSimpleSSLServer* FOwner;
  std::unique_ptr<TElSSLServer> FTLS;
};

class TElSimpleSSLServer : public TElTCPServer, public TElFreeNotifiable {
public:
  TElSimpleSSLServer();
  ~TElSimpleSSLServer() override;

  bool UseTLS = false;
  std::string CommonName;
  TSBVersions Versions = SB_VERSIONS_TLS12_13;
  TSBSSLOptions Options = 0;
  TSBRenegotiationAttackPreventionMode RenegotiationAttackPreventionMode = rapmCompatible;
  bool ClientAuthentication = false;
  TSBAuthenticationLevel AuthenticationLevel = alRequestCert;
  bool ForceCertificateChain = false;
  bool OnlyWithExtendedMasterSecret = false;
  // TLS 1.3 0-RTT data (see TElSSLServer::SetAllowEarlyData), to OnEarlyData.
  bool AllowEarlyData = false;
  // Milliseconds a closing connection (its last answer or alert sent, its
  // side shut) goes on reading and dropping what the peer still sends, until
  // the peer's end: so that what it sent last reaches the peer, not a reset.
  // At most kMaxDrainTime: the connection's thread waits meanwhile.
  int32_t CloseDrainTime = 2000;
  // A handshake message refused for its announced length (up to 16 MB) is
  // mostly still on its way: the connection reads and drops what the peer
  // still owes of it, for up to this many milliseconds, so that a peer that
  // reads nothing before its message is out gets the alert, not a reset.
  int32_t RefusedMessageDrainTime = 60000;
  // The storages, pool and store are not owned; one that is freed is
  // forgotten here and by every connection it was handed to. Connections
  // take what is set when they start.
  TElSessionPool* GetSessionPool() const noexcept { return FSessionPool; }
  void SetSessionPool(TElSessionPool* Value);
  // The server's certificates with their keys.
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value);
  // Raw public keys (see TElSSLServer::SetKeyStorage).
  TElKeyMaterialStorage* GetKeyStorage() const noexcept { return FKeyStorage; }
  void SetKeyStorage(TElKeyMaterialStorage* Value);
  // Issuers named in CertificateRequest (see TElSSLServer::SetClientCertStorage).
  TElCustomCertStorage* GetClientCertStorage() const noexcept { return FClientCertStorage; }
  void SetClientCertStorage(TElCustomCertStorage* Value);
  // SRP users.
  TElSRPCredentialStore* GetSRPCredentialStore() const noexcept { return FSRPCredentialStore; }
  void SetSRPCredentialStore(TElSRPCredentialStore* Value);
  void FreeNotification(TElFreeNotifier* Freed) override;
  // TLS 1.2 session tickets, issued and accepted with SessionPool's keys.
  bool UseSessionTickets = false;
  // ECDHE groups; empty leaves the engine's own.
  std::vector<int32_t> Curves;
  // Every connection's TLS object starts with a copy of this set (for
  // example the status extension with the OCSP answers to staple).
  TElServerSSLExtensions& GetExtensions() noexcept { return FExtensions; }

  bool GetCipherSuiteEnabled(int32_t Index) const;
  void SetCipherSuiteEnabled(int32_t Index, bool Value);
  void SetCipherSuitePriority(int32_t Index, int32_t Priority);
  int32_t GetCipherSuitePriority(int32_t Index) const;

  // Sends from another thread are handed to the connection's own thread
  // (see PostToClient) and return without waiting for the peer; on the
  // connection's thread (its events) they are written at once.
  void SendData(int32_t ConnectionID, ByteSpan Buffer);
  void SendData(int32_t ConnectionID, ByteSpan Buffer, int32_t Offset, int32_t Count);
  void SendText(int32_t ConnectionID, const std::string& Text);
  bool SendKeepAlive(int32_t ConnectionID);
  // The peer's address and port, a copy of the TLS connection record and,
  // when ClientCertificates is given, the certificates the client presented.
  void GetConnectionInfo(int32_t ConnectionID, TElSimpleSSLServerConnectionInfo& Info,
                         TElMemoryCertStorage* ClientCertificates = nullptr);

  // The connection's thread is the Sender of every event.
  std::function<void(TElSimpleSSLServerThread*, int32_t ErrorCode, bool Fatal, bool Remote)> OnSSLError;
  std::function<void(TElSimpleSSLServerThread*)> OnCiphersNegotiated;
  std::function<void(TElSimpleSSLServerThread*, const void* Buffer, int32_t Size)> OnData;
  std::function<void(TElSimpleSSLServerThread*, uint64_t ConnectionID, const ByteArray& Buffer)> OnDataFromClient;
  // The key of a pre-shared identity a client offers (empty: unknown).
  std::function<void(TElSimpleSSLServerThread*, ByteSpan Identity, ByteArray& Key, int32_t& CipherSuite)>
      OnKeyNeeded;
  // Operations with the key of the certificate that GetRemoteSigningParams
  // names, which is held outside; bound to the connections only while
  // OnRemoteSign is set and the index is not negative.
  std::function<void(TElSimpleSSLServerThread*, uint64_t ConnectionID, TElPublicKeyMaterial*, TElPublicKeyCrypto*,
                     ByteSpan Hash, ByteArray& SignedHash)>
      OnRemoteSign;
  std::function<void(TElSimpleSSLServerThread*, uint64_t ConnectionID, TElPublicKeyMaterial*, TElPublicKeyCrypto*,
                     ByteSpan Data, ByteArray& DecryptedData)>
      OnRemoteDecrypt;
  TElRemoteSigningParams& GetRemoteSigningParams() noexcept { return FRemoteSigningParams; }
  // A session is about to be stored, or a stored one resumes (see TElSSLServer).
  std::function<void(TElSimpleSSLServerThread*, ByteSpan SessionID, TObject*& SessionInfo, bool& FreeOnRelease)>
      OnSessionCreated;
  std::function<void(TElSimpleSSLServerThread*, ByteSpan SessionID, TObject* SessionInfo)> OnSessionReused;
  std::function<void(TElSimpleSSLServerThread*, const void* Buffer, int32_t Size)> OnEarlyData;
  // A client asks to renegotiate; without a handler it is refused.
  std::function<void(TElSimpleSSLServerThread*, bool Safe, bool& Allow)> OnRenegotiationStart;
  // Decides on a client certificate; without a handler none is accepted.
  std::function<void(TElSimpleSSLServerThread*, TElX509Certificate*, TSBCertificateValidity&,
                     TSBCertificateValidityReason&)>
      OnCertificateValidate;
  // Decides on a client's raw public key (Validate arrives false); without
  // a handler no client raw key is asked for.
  std::function<void(TElSimpleSSLServerThread*, TElPublicKeyMaterial*, bool& Validate)> OnRawPublicKeyValidate;
  // Fetches the certificates a client names by URL (see TElSSLServer::OnCertificateURLs).
  std::function<void(TElSimpleSSLServerThread*, TElClientCertURLsSSLExtension& URLs,
                     TElMemoryCertStorage& Certificates)>
      OnCertificateURLs;

protected:
  TElTCPServerClientThread* CreateClientThread(TElSocket* Socket) override;
  // With TLS on and an empty certificate storage, puts a self-signed sample
  // certificate for CommonName into it.
  void BeforeActivate() override;

private:
  friend class TElSimpleSSLServerThread;
  void Post(int32_t ConnectionID, size_t Size, std::function<void(TElSSLServer&)> Send, bool Coalesced = false);
  void CheckSuiteIndex(int32_t Index) const;
  TElSSLClass::TSuiteSet FCipherSuites;
  TElSessionPool* FSessionPool = nullptr;
  TElCustomCertStorage* FCertStorage = nullptr;
  TElKeyMaterialStorage* FKeyStorage = nullptr;
  TElCustomCertStorage* FClientCertStorage = nullptr;
  TElSRPCredentialStore* FSRPCredentialStore = nullptr;
  std::array<int32_t, SB_SUITE_COUNT> FPriorities{};
  TElServerSSLExtensions FExtensions;
  TElRemoteSigningParams FRemoteSigningParams = NoRemoteSigning();
  static TElRemoteSigningParams NoRemoteSigning() {
    TElRemoteSigningParams p;
    p.SigningCertIndex = -1;
    return p;
  }
};

// The suites a new threaded server leaves on.
TElSSLClass::TSuiteSet SimpleServerDefaultSuites();

}  // namespace ovik
