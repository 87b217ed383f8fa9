#pragma once
// TElSSLServer: one server-side TLS connection over a byte transport the
// owner drives (OnReceive/OnSend). This layer frames and dispatches records,
// answers alerts and heartbeats, and runs as a pass-through when disabled.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "net/socket/tcp_server.h"
#include "net/tls/server/ssl_server_environment.h"
#include "net/tls/tls_engine_base.h"
#include "net/tls/tls_extension_sets.h"
#include "net/tls/tls_keys.h"
#include "net/tls/tls_record_cipher.h"
#include "net/tls/tls_record_compression.h"
#include "rtl/bytes.h"
#include "rtl/free_notification.h"

namespace ovik {

class TElSessionPool;
class TElSRPCredentialStore;
class TElKeyMaterialStorage;
class TElKeyMaterial;
class TElSSLRawKeyCertificateTypeHandler;
class TElCustomCertStorage;
class TElMemoryCertStorage;
class TElKeyMaterialStorage;
class TElX509Certificate;

OVIK_DECLARE_EXCEPTION(EElSSLServerError, ERozozuRazivuzeError);

enum TSBServerHandshakeState : uint8_t {
  hsInitial = 0,
  hsTLS13FlightSent = 2,
  hsClientCCSReceived = 7,
  hsEstablished = 9,
  hsSSL2 = 10,
  hsEarlyDataEnded = 11
};

enum TSBAuthenticationLevel : uint8_t { alRequestCert, alRequireCert };

// The error code the server reports for an alert description it sends.
int32_t AlertToServerErrorCode(uint8_t Description);
// The error code reported for an alert description received from the peer.
int32_t ReceivedAlertToErrorCode(uint8_t Description);

class TElSSLServer : public TElSSLClass, public TElFreeNotifiable {
  friend class TElServerSSLConnectionInfo;

public:
  TElSSLServer();
  ~TElSSLServer() override;

  void Open() override;
  void DataAvailable() override;
  void Close(bool Silent) override;
  // Application data on an established connection, cut into records of
  // 12,000 bytes; raises when the connection is not established.
  void SendData(const void* Buffer, int32_t Size);
  // One heartbeat request, when the client allowed them; true when sent.
  bool SendKeepAlive();

  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  TElSessionPool* GetSessionPool() const noexcept { return FSessionPool; }
  // The storage, pool and store references are not owned; when one of them
  // is freed the connection forgets it.
  void SetSessionPool(TElSessionPool* Value);
  bool GetClientAuthentication() const noexcept { return FClientAuthentication; }
  void SetClientAuthentication(bool Value) noexcept { FClientAuthentication = Value; }
  TSBAuthenticationLevel GetAuthenticationLevel() const noexcept { return FAuthenticationLevel; }
  void SetAuthenticationLevel(TSBAuthenticationLevel Value) noexcept { FAuthenticationLevel = Value; }
  bool GetForceCertificateChain() const noexcept { return FForceCertificateChain; }
  void SetForceCertificateChain(bool Value) noexcept { FForceCertificateChain = Value; }
  // TLS 1.3 0-RTT data, from a ticket of this server that allows it (off
  // by default). Accepted data goes to OnEarlyData, at most 16 KiB of it.
  bool GetAllowEarlyData() const noexcept { return FAllowEarlyData; }
  void SetAllowEarlyData(bool Value) noexcept { FAllowEarlyData = Value; }
  bool GetOnlyWithExtendedMasterSecret() const noexcept { return FOnlyWithExtendedMasterSecret; }
  void SetOnlyWithExtendedMasterSecret(bool Value) noexcept { FOnlyWithExtendedMasterSecret = Value; }
  // Certificates with private keys the server proves itself with; not owned.
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value);
  // Raw public keys the server may present instead of a certificate.
  TElKeyMaterialStorage* GetKeyStorage() const noexcept { return FKeyStorage; }
  void SetKeyStorage(TElKeyMaterialStorage* Value);
  // Whose subjects a TLS 1.2 CertificateRequest names as acceptable issuers,
  // when the certificate_authorities extension of Extensions is on.
  TElCustomCertStorage* GetClientCertStorage() const noexcept { return FClientCertStorage; }
  void SetClientCertStorage(TElCustomCertStorage* Value);
  // Certificate types of the last TLS 1.0-1.2 handshake: 0 X.509, 2 raw public key.
  uint8_t GetServerCertType() const noexcept { return FServerCertType; }
  uint8_t GetClientCertType() const noexcept { return FClientCertType; }
  // The raw public key the client proved it holds; nullptr when none.
  TElPublicKeyMaterial* GetClientRawKey() const;
  // SRP users; without a store no SRP suite is chosen. Not owned.
  TElSRPCredentialStore* GetSRPCredentialStore() const noexcept { return FSRPCredentialStore; }
  void SetSRPCredentialStore(TElSRPCredentialStore* Value);
  void FreeNotification(TElFreeNotifier* Freed) override;
  // Named groups offered for ECDHE and, with the finite-field groups
  // ffdhe2048..ffdhe8192, for TLS 1.3 key shares; the client's order picks
  // among them.
  void SetCurveEnabled(int32_t Group, bool Value);
  bool GetCurveEnabled(int32_t Group) const;
  bool KeyShareUsable(int32_t Group);
  // What the last handshake agreed.
  int32_t GetNamedGroup() const noexcept { return FDHGroup != 0 ? FDHGroup : FGroup; }
  bool GetResumed() const noexcept { return FResumed; }
  const ByteArray& GetSessionID() const noexcept { return FSessionID; }
  const TSSLSuiteParams& GetCipherSuite() const noexcept { return FCipherSuite; }
  // The ServerKeyExchange of the last full ECDHE handshake (tests and probes
  // compare the ephemeral points of two handshakes).
  const ByteArray& GetLastServerKeyExchange() const noexcept { return FLastServerKeyExchange; }
  void SetECCurveType(int32_t Value) noexcept { FECCurveType = (Value >= 1 && Value <= 3) ? Value : 3; }
  int32_t GetECCurveType() const noexcept { return FECCurveType; }
  // The smallest DHE group this connection takes (0: the environment's).
  int32_t GetMinDHKeyBits() const noexcept { return FMinDHKeyBits; }
  void SetMinDHKeyBits(int32_t Value) noexcept { FMinDHKeyBits = Value; }
  // Kept and copied; every DHE handshake makes its own key pair anyway.
  bool GetHighlySecureDH() const noexcept { return FHighlySecureDH; }
  void SetHighlySecureDH(bool Value) noexcept { FHighlySecureDH = Value; }
  void ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration) override;
  void AssignSettings(TElSSLClass& Source) override;
  // Engine reset, then the handshake's keys, the client's certificate and
  // extensions and the kept verify data; the configured settings stay.
  void Reset() override;
  std::unique_ptr<TElSSLConnectionInfo> CreateConnectionInfo() override;
  // The connection record and, when given a storage, the client's chain as
  // the last handshake left them; safe from any thread.
  void CopyConnectionInfo(TElSSLConnectionInfo& Info, TElMemoryCertStorage* ClientCertificates = nullptr);
  // RFC 5705 for TLS 1.0-1.2, RFC 8446 section 7.5 for TLS 1.3; empty otherwise.
  ByteArray ExportKeyMaterial(ByteSpan Label, ByteSpan Context, int32_t Length) override;

  TElServerSSLExtensions& GetExtensions() noexcept { return FExtensions; }
  TElClientSSLExtensions& GetPeerExtensions() noexcept { return FPeerExtensions; }
  // The certificates the client presented, leaf first.
  const std::vector<std::shared_ptr<TElX509Certificate>>& GetClientChain() const noexcept { return FClientChain; }
  // The client's extension block into PeerExtensions, with what follows from
  // it at once for a ClientHello: truncated HMAC, the record limit,
  // heartbeat permissions and the keys of offered pre-shared identities.
  // A block whose framing does not add up raises EElSSLError.
  void ParseClientExtensions(ByteSpan Block, TSBSSLExtensionDisposition Disposition);
  // The TLS 1.0-1.2 ServerHello block of the switched-on server extensions;
  // empty without any.
  ByteArray TLS1BuildServerExtensions();
  // A TLS 1.3 block (ServerHello, EncryptedExtensions or CertificateRequest)
  // of the switched-on server extensions; empty without any.
  ByteArray TLS13BuildExtensions(TSBSSLExtensionDisposition Disposition);
  bool GetPeerMaySendHeartbeatRequests() const noexcept { return FPeerMaySendHeartbeatRequests; }
  bool GetPeerAcceptsHeartbeatRequests() const noexcept { return FPeerAcceptsHeartbeatRequests; }
  const ByteArray& GetReceivedSessionTicket() const noexcept { return FReceivedTicket; }
  const TSSLSuiteParams& GetPendingSuite() const noexcept { return FCipherSuite; }
  bool SelectSuite(uint8_t CodeHi, uint8_t CodeLo) { return LoadCipherSuiteParams(CodeHi, CodeLo); }

  std::function<void(TElSSLServer&, ByteSpan Identity, ByteArray& Key, int32_t& CipherSuite)> OnKeyNeeded;

  TSBServerHandshakeState GetState() const noexcept { return FState; }
  bool GetClosed() const noexcept { return FClosed; }
  // Part of a record, or of a handshake message, has arrived.
  bool HasPartialInput() const noexcept { return FReceived > 0 || FHeaderDone || !FHandshakeBuffer.empty(); }
  // The bytes of a handshake message refused for its announced length that
  // had not arrived when the connection closed (0 for any other end): the
  // peer is likely still sending them.
  size_t GetRefusedMessageRemainder() const noexcept { return FRefusedMessageRemainder; }
  TSBVersion GetVersion() const noexcept { return FVersion; }
  int32_t GetMaxFragment() const noexcept { return FMaxFragment; }

  std::function<void(TElSSLServer&, TSBCloseReason)> OnCloseConnection;
  // The RSA key transport's premaster, decrypted where the key is held
  // outside; asked only together with OnRemoteSign.
  std::function<void(TElSSLServer&, TElPublicKeyMaterial*, TElPublicKeyCrypto*, ByteSpan Data, ByteArray& Decrypted)>
      OnRemoteDecrypt;
  // Whether the certificate at Index has its key held outside.
  bool IsRemoteKey(int32_t Index) const noexcept {
    return Index >= 0 && OnRemoteSign && Index == FRemoteSigningParams.SigningCertIndex;
  }
  // A client asks to renegotiate a TLS 1.0-1.2 connection (always the
  // secure kind, Safe true); Allow arrives true. Without a handler the
  // renegotiation is refused with a no_renegotiation warning.
  std::function<void(TElSSLServer&, bool Safe, bool& Allow)> OnRenegotiationStart;
  // A session (TLS 1.0-1.2 session id, TLS 1.3 ticket identity) is about to
  // be stored: the handler may attach an object and hand it to the pool
  // (FreeOnRelease). Asking that without a SessionPool raises.
  std::function<void(TElSSLServer&, ByteSpan SessionID, TObject*& SessionInfo, bool& FreeOnRelease)>
      OnSessionCreated;
  // A stored session resumes: by session id, or a TLS 1.3 ticket.
  std::function<void(TElSSLServer&, ByteSpan SessionID, TObject* SessionInfo)> OnSessionReused;
  std::function<void(TElSSLServer&, const void* Buffer, int32_t Size)> OnEarlyData;
  // client_certificate_url (RFC 6066): the client says where its
  // certificates are and the handler fetches them into Certificates (this
  // connection fetches nothing itself); for a pkipath, trust anchor first
  // as the PkiPath holds them. Each must match the SHA-1 hash the client
  // gave. Agreed only with ClientAuthentication, a handler and the
  // extension switched on in GetExtensions().
  std::function<void(TElSSLServer&, TElClientCertURLsSSLExtension& URLs, TElMemoryCertStorage& Certificates)>
      OnCertificateURLs;

  // Record-layer batch: while open, everything sent is gathered and leaves
  // in one OnSend call at FlushBatch.
  void BeginBatch();
  void AppendToBatch(const void* Buffer, int32_t Size);
  void FlushBatch();
  void DiscardBatch();

protected:
  void DoReceive(void* Buffer, int32_t MaxSize, int32_t& Written);
  void DoSend(const void* Buffer, int32_t Size);
  void DoData(const void* Buffer, int32_t Size);
  void DoOpenConnection();
  void DoCloseConnection(TSBCloseReason Reason);
  void DoError(int32_t ErrorCode, bool Fatal, bool Remote);
  // Alert of level 2, report, close with crError, stop the current message.
  void FatalError(uint8_t Description);
  void SendAlert(uint8_t Level, uint8_t Description);
  void SendPlainRecord(uint8_t ContentType, const void* Buffer, int32_t Size);
  void SendBlock(const void* Buffer, int32_t Size);
  // One record, protected once the write keys are installed.
  void SendRecord(uint8_t ContentType, const void* Buffer, int32_t Size);
  // The most plaintext one protected record carries.
  int32_t ProtectedRecordLimit() const noexcept {
    return std::max<int32_t>(std::min<int32_t>(FMaxFragment, int32_t(SB_TLS_MAX_PLAINTEXT)), 1);
  }

  // --- keys (the handshake calls these) ----------------------------------------
  // The suite with this code; false (and the null suite) when unknown.
  bool LoadCipherSuiteParams(uint8_t CodeHi, uint8_t CodeLo);
  // A pre-master secret of 7 bytes or fewer gives a random master secret,
  // so that a failed key exchange shows only as a Finished mismatch.
  void TLS1CalculateMasterSecret(ByteSpan PreMaster, bool Extended, ByteSpan SessionMessages);
  // Expands the key block and installs both directions: the read side
  // takes the client's keys, the write side the server's.
  void TLS1InitializeKeys();
  // The key block is computed once; each direction is installed when its
  // ChangeCipherSpec passes.
  void TLS1CalculateKeys();
  bool TLS1InstallPendingKeys(bool Read);
  ByteArray TLS1CalculateVerifyData(bool Server, ByteSpan HandshakeMessages) const;
  // TLS 1.3 traffic keys of one direction from its traffic secret.
  void TLS13InstallKeys(bool Write, ByteSpan TrafficSecret);

  TSSLSuiteParams FCipherSuite;
  SecureBytes FClientRandom, FServerRandom, FMasterSecret, FExporterMasterSecret;
  TElTLSRecordCipher FReadCipher, FWriteCipher;
  // Deflate of the records (method 1), chosen only when the first
  // compression switch is off and the client offers it.
  uint8_t FCompressionMethod = 0;
  TElTLSRecordCompression FCompression;
  ByteArray FDeflated, FInflated;

  // One record body of the given content type, unprotected (no keys are
  // installed before the handshake has run).
  void ParsePlainRecord(uint8_t ContentType, ByteSpan Body);
  virtual void ParseOnChangeCipherSpecLayer(ByteSpan Body);
  virtual void ParseOnHandshakeLayer(ByteSpan Body);

  // --- TLS 1.0-1.2 handshake -------------------------------------------------------------
  // The message the client must send next; anything else is unexpected_message.
  enum TClientExpect : uint8_t {
    ceClientHello,
    ceCertificate,
    ceClientKeyExchange,
    ceCertificateVerify,
    ceChangeCipherSpec,
    ceFinished,
    ceCertificate13,
    ceCertificateVerify13,
    ceFinished13,
    ceEndOfEarlyData,
    ceNone
  };
  void ResetHandshake();
  void DispatchHandshakeMessage(uint8_t Type, ByteSpan Message);
  void TLS1ParseClientHello(ByteSpan Body);
  void TLS1ParseClientCertificate(ByteSpan Body);
  void TLS1ParseCertificateURL(ByteSpan Body);
  void TLS1ParseClientKeyExchange(ByteSpan Body);
  void TLS1ParseCertificateVerify(ByteSpan Body, ByteSpan Message);
  void TLS1ParseClientFinished(ByteSpan Body, ByteSpan Message);
  // Chooses the suite, the certificate and the signature scheme; false
  // (and nothing chosen) when no offered suite can be served.
  bool ChooseSuite(ByteSpan Codes, int32_t PeerVersionRank);
  // The certificate of CertStorage that serves a suite proved by a
  // certificate: its index and signature scheme.
  bool SelectCertificate(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature, int32_t& Index,
                         uint16_t& Scheme);
  // The same over KeyStorage, for the raw public key type.
  bool SelectRawKey(TSBKeyExchangeAlgorithm KeyExchange, TSBSignatureAlgorithm Signature, int32_t& Index,
                    uint16_t& Scheme);
  // The first of Ours the client offered for TLS 1.2 (SHA-1 ones when it
  // sent no signature_algorithms); 0 when none, and always before TLS 1.2.
  uint16_t FirstOfferedScheme(std::initializer_list<uint16_t> Ours) const;
  // Whether a key signs (or, RSA, decrypts) for the suite: RSA, DSA, or EC
  // for ECDHE_ECDSA on a curve the client listed; Scheme is the TLS 1.2
  // signature scheme (0 where none is written).
  bool SigningKeyServes(TElPublicKeyMaterial* Key, TSBKeyExchangeAlgorithm KeyExchange,
                        TSBSignatureAlgorithm Signature, uint16_t& Scheme) const;
  // Whether an EC key is on a curve the client listed.
  bool CurveListed(TElPublicKeyMaterial* Key) const;
  // The certificate types of this hello (server_certificate_type,
  // client_certificate_type); false once an alert has been sent.
  bool ChooseCertificateTypes(ByteSpan Extensions);
  // The selected credential's key: the certificate's, or the raw key's.
  TElPublicKeyMaterial* ServerKey() const;
  // The key the client's CertificateVerify is checked with.
  TElPublicKeyMaterial* ClientKey() const;
  // The finite-field group of a DHE suite: the client's first RFC 7919
  // group this server knows, else ffdhe2048.
  void ChooseDHGroup();
  // A session the pool or a ticket gives back for this hello; false when
  // none (with FErrorFlag set when the hello was refused).
  bool TryResumeBySessionID(ByteSpan SessionID);
  bool TryResumeByTicket(ByteSpan Ticket);
  // Whether a stored session made with (or without) the extended master
  // secret resumes under this hello; refuses the hello when it must not run.
  bool ResumesWithEMS(bool SessionUsedEMS);
  ByteArray MakeSessionTicket();
  // The host name of the client's server_name, folded to lower case; empty
  // without one. A TLS 1.0-1.2 session resumes only under the name it was
  // made with (RFC 6066 3).
  std::string RequestedServerName() const;
  void SendHandshake(uint8_t Type, ByteSpan Body);
  void TLS1SendServerHello();
  void TLS1SendServerCertificate();
  // Certificate of the raw public key type: the selected key's SubjectPublicKeyInfo.
  void TLS1SendServerRawKey();
  // The client's raw key (the Certificate body without its length); false
  // once an alert has been sent.
  bool TLS1ParseClientRawKey(ByteSpan Data);
  bool TLS1NeedsServerKeyExchange() const;
  void TLS1SendServerKeyExchange();
  void TLS1SendCertificateRequest();
  void TLS1SendChangeCipherSpec();
  void TLS1SendServerFinished();
  void TLS1SendNewSessionTicket();
  void TLS1SendCertificateStatus();
  // The certificates the Certificate message carries, leaf first.
  std::vector<std::shared_ptr<TElX509Certificate>> ServerChain() const;
  // Which status requests the client's hello holds (status_request ocsp,
  // status_request_v2 ocsp and ocsp_multi); false for a malformed one.
  bool ReadStatusRequests(ByteSpan Extensions);
  // What this TLS 1.2 handshake staples: FStapledOCSP, its extension and type.
  void ChooseStapling();
  // The configured answer that names Cert; empty when none does.
  ByteArray OCSPAnswerFor(const std::shared_ptr<TElX509Certificate>& Cert) const;
  // The OCSP answer to staple with the selected certificate: empty unless
  // the client asked for one and the server's status extension holds an
  // answer that names the certificate.
  ByteArray StapledOCSPResponse() const;
  // The extensions of the leaf's TLS 1.3 Certificate entry, with their length.
  ByteArray TLS13CertificateEntryExtensions() const;
  void CompleteHandshake();
  // Asks OnSessionCreated about a session to store; false when nothing is
  // to be stored (no pool).
  bool AskSessionCreated(ByteSpan SessionID, TObject*& SessionInfo, bool& FreeOnRelease);
  // The checks of a ClientHello on an established connection; true when
  // the renegotiation goes ahead (the handshake state then restarts with
  // this hello), false when it was refused or failed.
  bool AcceptRenegotiation(ByteSpan Hello, ByteSpan Suites, ByteSpan Extensions);
  // The frames of a hello's extension list (without its length); false when
  // the lengths do not add up or a type repeats.
  static bool SplitHelloExtensions(ByteSpan Extensions, std::vector<TSSLExtensionFrame>& Frames);
  // Whether the client's extensions whose bodies have a fixed form
  // (extended_master_secret, signature_algorithms, ALPN, key_share) have it.
  static bool ClientExtensionBodiesWellFormed(ByteSpan Extensions);
  // Of well-formed extensions: at most one host_name in server_name, and
  // that one of visible ASCII (RFC 6066 3).
  static bool ClientServerNameAcceptable(ByteSpan Extensions);
  // Fills the connection-info record once a handshake has completed.
  void RecordConnectionInfo();
  // A signature of Data with the selected certificate's key; empty on failure.
  ByteArray SignWithCertificate(uint16_t Scheme, ByteSpan Data);
  // The client certificate's signature over Data with a TLS 1.2/1.3 scheme.
  bool VerifyWithClientCertificate(uint16_t Scheme, ByteSpan Data, ByteSpan Signature);

  // --- TLS 1.3 --------------------------------------------------------------------------------
  static bool TLS13SchemeFits(uint16_t Scheme, TElX509Certificate& Cert);
  void TLS13ParseClientHello(ByteSpan SessionID, ByteSpan Suites, ByteSpan Compression, ByteSpan Extensions);
  void TLS13ParseClientCertificate(ByteSpan Body);
  void TLS13ParseClientCertificateVerify(ByteSpan Body, ByteSpan Message);
  void TLS13ParseClientFinished(ByteSpan Body, ByteSpan Message);
  void TLS13ParsePostHandshake(uint8_t Type, ByteSpan Body);
  void TLS13IssueSessionTicket();
  // Asks the client for a share of Group; the transcript restarts from the
  // hash of its first ClientHello.
  void TLS13SendHelloRetryRequest(int32_t Group);
  // The ChangeCipherSpec of middlebox compatibility, to a client that sent
  // a legacy session id.
  void TLS13SendCompatibilityCCS();
  // True when a record that failed to decrypt is rejected 0-RTT data to skip.
  bool TLS13DropRejectedEarlyData(size_t Size);
  // Whether this hello's 0-RTT data is taken (the ticket's permission is
  // used up when it is).
  bool TLS13AcceptEarlyData(int32_t Selected);
  void TLS13ReadEarlyData(ByteSpan Data);
  void TLS13ParseEndOfEarlyData(ByteSpan Body);
  void ParseOnAlertLayer(ByteSpan Body);
  void ParseOnHeartbeatLayer(ByteSpan Body);

  bool FErrorFlag = false;
  size_t FRefusedMessageRemainder = 0;
  TSBServerHandshakeState FState = hsInitial;
  TSBVersion FVersion = sbSSL2;
  uint8_t FRecordMajor = 0, FRecordMinor = 0;
  uint64_t FReadSeq = 0, FWriteSeq = 0;
  bool FRenegotiating = false;
  int32_t FMaxFragment = 12000;
  int32_t FAgreedFragment = 0;  // the max_fragment_length agreed, 0 for none
  // What the handshake has agreed for heartbeats (both off until it ran).
  bool FPeerAcceptsHeartbeatRequests = false;
  bool FPeerMaySendHeartbeatRequests = false;
  TElServerSSLExtensions FExtensions;
  TElClientSSLExtensions FPeerExtensions;
  ByteArray FReceivedTicket;
  // This handshake's keys use the extended master secret (and so do the
  // sessions and tickets it leaves).
  bool FUseEMS = false;
  // The last handshake's Finished values, which a renegotiation binds to.
  ByteArray FClientVerifyData, FServerVerifyData;

private:
  void DispatchRecord();
  void ParseFirstRecordHeader();
  void FrameRecord(bool TLS13, bool VersionAgreed);
  bool AdjustReceiveBuffer(int32_t Length);
  // The longest body a record of the type may announce now; a longer one
  // is refused with record_overflow before any of it is read.
  size_t RecordBodyLimit(uint8_t ContentType, bool TLS13) const noexcept;
  // The most plaintext a record of the client may carry now: 2^14, or the
  // max_fragment_length our ServerHello echoed, once the client has seen it.
  size_t FragmentLimit() const noexcept;

  TElCustomCertStorage* FCertStorage = nullptr;
  TElKeyMaterialStorage* FKeyStorage = nullptr;
  // Negotiated certificate types, and whether ServerHello answers each.
  uint8_t FServerCertType = 0, FClientCertType = 0;
  bool FAnswerServerCertType = false, FAnswerClientCertType = false;
  bool FCertURLsAgreed = false;
  std::shared_ptr<TElKeyMaterial> FRawKey;  // the selected entry of KeyStorage
  std::unique_ptr<TElSSLRawKeyCertificateTypeHandler> FClientRawKey;
  TElCustomCertStorage* FClientCertStorage = nullptr;
  std::vector<int32_t> FCurves;
  TClientExpect FExpect = ceClientHello;
  // Promised in this TLS 1.2 ServerHello: one answer (status_type ocsp) or
  // one per certificate of the chain (ocsp_multi, empty where none), under
  // status_request (5) or status_request_v2 (17).
  std::vector<ByteArray> FStapledOCSP;
  uint16_t FStapleExtension = 0;
  uint8_t FStapleType = 0;
  bool FPeerStatusV1 = false, FPeerStatusV2 = false, FPeerStatusV2Multi = false;
  ByteArray FHandshakeBuffer, FTranscript, FSessionID, FLastServerKeyExchange;
  uint8_t FClientVersion[2] = {};
  int32_t FCertIndex = -1;
  uint16_t FSignScheme = 0;
  int32_t FGroup = 0;
  int32_t FDHGroup = 0;  // of a DHE suite; FECDHEShare then holds its key
  TElSRPCredentialStore* FSRPCredentialStore = nullptr;
  // The SRP group, verifier, server value B and secret b of the handshake.
  ByteArray FSRPN, FSRPVerifier, FSRPB;
  SecureBytes FSRPSecret;
  std::unique_ptr<TElSSLKeyShareInfo> FECDHEShare;
  TSSLKeyBlock FPendingKeys;
  bool FResumed = false, FIssueTicket = false, FSecureRenegotiation = false;
  bool FClientCertReceived = false;
  std::vector<std::shared_ptr<TElX509Certificate>> FClientChain;
  SecureBytes FPSK, FSharedSecret;
  ByteArray FClientTrafficSecret, FServerTrafficSecret, FClientAppSecret, FMasterSecret13, FResumptionMasterSecret;
  bool FCertRequested13 = false, FEarlyDataOffered = false;
  int32_t FRetryGroup = 0;  // the group a HelloRetryRequest asked for
  bool FCompatibilityCCS = false;  // the client's one TLS 1.3 ChangeCipherSpec came
  uint8_t FRetrySuite[2] = {};
  size_t FRejectedEarlyData = 0;
  bool FAllowEarlyData = false, FEarlyDataAccepted = false;
  size_t FEarlyDataReceived = 0;
  // What the pool holds for each offered TLS 1.3 identity, by its index.
  struct TOfferedTicket {
    TObject* SessionInfo = nullptr;
    bool EarlyDataAllowed = false;
    int32_t CipherSuite = -1;
  };
  std::vector<TOfferedTicket> FOfferedTickets;

  std::mutex FInfoLock;  // the connection record, read from other threads
  bool FEnabled = true;
  bool FClosed = true;  // until Open; reads after a close are not taken
  TElSessionPool* FSessionPool = nullptr;
  bool FClientAuthentication = false;
  TSBAuthenticationLevel FAuthenticationLevel = alRequireCert;
  bool FForceCertificateChain = false;
  bool FOnlyWithExtendedMasterSecret = false;
  int32_t FECCurveType = 3;
  int32_t FMinDHKeyBits = 0;
  bool FHighlySecureDH = false;

  // Grows with the records that come: a connection of short records holds
  // no buffer of a long one.
  ByteArray FReceiveBuffer;
  int32_t FReceived = 0;
  int32_t FNeeded = 2;
  bool FHeaderDone = false;
  uint8_t FContentType = 0;
  bool FBatching = false;
  ByteArray FBatchBuffer;
  // The records one incoming handshake record calls for leave in one write
  // (a flight of small writes costs a system call and a segment each).
  bool FGatherFlight = false;
  ByteArray FFlight;
  void FlushFlight();
  uint8_t FHeader[5] = {};
  ByteArray FWork;  // one record being unprotected
  // Records being protected. Apart from FWork: a handler of the data of a
  // record (still in FWork) may send.
  ByteArray FSendWork;
  // Protects one record of at most ProtectedRecordLimit() bytes into
  // FSendWork at Used; Used grows by its length.
  void ProtectInto(uint8_t ContentType, ByteSpan Fragment, size_t& Used);
};

}  // namespace ovik
