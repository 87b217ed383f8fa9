#pragma once
// The client side of the TLS engine: one object per connection, with no
// socket of its own. This unit holds its settings, defaults and events,
// what its ClientHello offers (suites in order, signalling values,
// compression, extensions per version, key shares, PSK identities) and the
// key steps of TLS 1.0-1.3 over its record layer. The handshake state
// machine drives these steps.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/socket/tcp_server.h"
#include "net/tls/tls_keys.h"
#include "net/tls/client/tls_record_layer.h"
#include "net/tls/tls_engine_base.h"
#include "net/tls/tls_extension_sets.h"
#include "net/tls/tls_state.h"

namespace ovik {

class TElCustomCertStorage;
class TElMemoryCertStorage;
class TElKeyMaterialStorage;
class TElX509Certificate;
class TElX509CertificateValidator;
class TElSSLSessionCacheEntry;
class TElPublicKeyCrypto;

class TElSSLClient : public TElSSLClass {
public:
  TElSSLClient();
  ~TElSSLClient() override;

  // --- published settings ---------------------------------------------------------
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  TSBCertificateTypeExtension GetUsedCertificateTypeExtension() const noexcept { return FUsedCertTypeExt; }
  void SetUsedCertificateTypeExtension(TSBCertificateTypeExtension Value) noexcept { FUsedCertTypeExt = Value; }
  bool GetUseExtendedMasterSecret() const noexcept { return FUseExtendedMasterSecret; }
  void SetUseExtendedMasterSecret(bool Value) noexcept { FUseExtendedMasterSecret = Value; }
  bool GetAutoValidateCertificates() const noexcept { return FAutoValidateCertificates; }
  void SetAutoValidateCertificates(bool Value) noexcept { FAutoValidateCertificates = Value; }
  // Kept for the owner, who clears them (or lets them be freed) itself.
  TElCustomCertStorage* GetCertStorage() const noexcept { return FCertStorage; }
  void SetCertStorage(TElCustomCertStorage* Value) noexcept { FCertStorage = Value; }
  TElCustomCertStorage* GetClientCertStorage() const noexcept { return FClientCertStorage; }
  void SetClientCertStorage(TElCustomCertStorage* Value) noexcept { FClientCertStorage = Value; }
  TElKeyMaterialStorage* GetClientRawKeyStorage() const noexcept { return FClientRawKeyStorage; }
  void SetClientRawKeyStorage(TElKeyMaterialStorage* Value) noexcept { FClientRawKeyStorage = Value; }
  TElClientSSLExtensions* GetExtensions() const noexcept { return FExtensions.get(); }
  TElServerSSLExtensions* GetPeerExtensions() const noexcept { return FPeerExtensions.get(); }
  TElSSLSessionTicketManager* GetSessionTickets() const noexcept { return FSessionTickets.get(); }
  const std::string& GetSRPUsername() const noexcept { return FSRPUsername; }
  void SetSRPUsername(std::string Value) { FSRPUsername = std::move(Value); }
  const std::string& GetSRPPassword() const noexcept { return FSRPPassword; }
  void SetSRPPassword(std::string Value) { FSRPPassword = std::move(Value); }
  const std::string& GetHostName() const noexcept { return FHostName; }
  void SetHostName(std::string Value) { FHostName = std::move(Value); }
  const std::string& GetHostAddress() const noexcept { return FHostAddress; }
  void SetHostAddress(std::string Value) { FHostAddress = std::move(Value); }
  int32_t GetMaxRecordPayload() override { return FMaxRecordPayload; }

  // --- configuration overrides and small accessors ------------------------------------
  std::unique_ptr<TElSSLConnectionInfo> CreateConnectionInfo() override;
  void ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration) override;
  ByteArray GetSessionID() const;
  void SetECCurve(int32_t Group, bool Enable);
  void SetECPointFormat(uint8_t Format, bool Enable);
  bool GetECCurve(int32_t Group) const;
  void ClearCiphers();

  // --- ClientHello contents --------------------------------------------------------------
  // The suites of the next ClientHello: enabled, served by the crypto
  // provider, higher priority first and table order within a priority.
  void BuildOfferedSuites();
  const std::vector<uint16_t>& GetOfferedCipherSuites() const noexcept { return FOfferedCipherSuites; }
  // Version, random, session id, suite and compression lists and the
  // extension decisions of a new ClientHello; then PrepareClientExtensions.
  void PrepareClientHello();
  void PrepareClientExtensions();
  // The extensions block (2-byte length first), empty when nothing is sent.
  ByteArray WriteClientExtensions(size_t MaxSize = 63488);
  // The suite list as sent: offered suites, then the signalling values.
  std::vector<uint16_t> GetHelloCipherSuites() const;
  ByteArray GetHelloCompressionMethods() const;
  const std::array<uint8_t, 32>& GetClientRandom() const noexcept { return FClientRandom; }
  void SetClientRandom(ByteSpan Value);
  void SetServerRandom(ByteSpan Value);
  TSBVersion GetCurrentVersion() const noexcept { return FCurrentVersion; }
  void SetCurrentVersion(TSBVersion Value) noexcept { FCurrentVersion = Value; }
  const uint8_t* GetHelloVersion() const noexcept { return FHelloVersion; }
  const uint8_t* GetRecordVersion() const noexcept { return FRecordVersion; }

  // --- keys of TLS 1.0-1.2 ---------------------------------------------------------------
  // Row of the client suite table; false (after the error and close) when
  // the row or code is unknown.
  bool SetCipherSuiteParams(int32_t Row);
  bool SelectCipherSuiteByCode(uint8_t Byte1, uint8_t Byte2);
  const TSSLSuiteParams& GetSuiteParams() const noexcept { return FSuiteParams; }
  SecureBytes TLS1PRF(ByteSpan Secret, ByteSpan Label, ByteSpan Seed, int32_t Length);
  // Master secret (kept one when resuming), key block, record ciphers. The
  // premaster is wiped here.
  bool TLS1CalculateKeys(SecureBytes& PreMaster, bool ServerOfferedEMS);
  void TLS1SetInputKeys();
  ByteArray TLS1CalculateFinishedDigest(bool Server);
  ByteArray ExportKeyMaterial(ByteSpan Label, ByteSpan Context, int32_t Length) override;

  // --- TLS 1.3 ---------------------------------------------------------------------------
  // The (EC)DHE secret with the server's share; every share of ours that
  // went out in the ClientHello is wiped and never pooled again.
  SecureBytes TLS13CalculateKeyShareSecret(int32_t ServerGroup, ByteSpan ServerKeyExchange);
  // Stage 1 (handshake) or 2 (application) secrets of one or both sides.
  bool TLS13DeriveTrafficSecrets(int32_t Stage, bool Client, bool Server);
  bool TLS13SetWriteKeys(ByteSpan Secret) { return TLS13SetKeys(Secret, true); }
  bool TLS13SetReadKeys(ByteSpan Secret) { return TLS13SetKeys(Secret, false); }
  void TLS13UpdateClientTrafficSecret();
  void TLS13UpdateServerTrafficSecret();
  // Writes the binders of the offered PSKs into a complete ClientHello
  // (handshake header included) that holds placeholder binders; Prefix is
  // the transcript before a hello sent after a retry request.
  void TLS13ComputeBinders(ByteArray& ClientHello, ByteSpan Prefix = {});
  void SetKeyShareSecret(SecureBytes Value) { FKeyShareSecret = std::move(Value); }
  void SetPreSharedKey(SecureBytes Value) { FPreSharedKey = std::move(Value); }
  void SetServerHelloTranscriptLength(size_t Value) noexcept { FServerHelloTranscriptLength = Value; }
  void SetFinishedTranscriptLength(size_t Value) noexcept { FFinishedTranscriptLength = Value; }
  void SetTranscriptSnapshotLength(size_t Value) noexcept { FTranscriptSnapshotLength = Value; }
  const SecureBytes& GetClientTrafficSecret() const noexcept { return FClientTrafficSecret; }
  const SecureBytes& GetServerTrafficSecret() const noexcept { return FServerTrafficSecret; }
  const SecureBytes& GetResumptionMasterSecret() const noexcept { return FResumptionMasterSecret; }
  // Wipes every secret of the connection.
  void ReleaseSecrets();

  // --- record layer and transcript --------------------------------------------------------
  TElTLSRecordLayer& GetRecordLayer() noexcept { return FRecordLayer; }
  // Adds a handshake message; past the cap the handshake fails with
  // handshake_failure (reported here) and false is returned.
  bool AddToTranscript(ByteSpan Message);
  const TElTLSTranscript& GetTranscript() const noexcept { return FHandshakeMessages; }
  // The session hash input of the extended master secret: the transcript
  // up to and including the ClientKeyExchange.
  void TakeSessionHashSnapshot();
  const SecureBytes& GetMasterSecret() const noexcept { return FMasterSecret; }
  void SetMasterSecret(ByteSpan Value) { FMasterSecret.assign(Value.begin(), Value.end()); }
  void SetResumingSession(bool Value) noexcept { FResumingSession = Value; }
  void SetRenegotiating(bool Value) noexcept;
  bool GetRenegotiating() const noexcept { return FRenegotiating; }

  // Heartbeats: a request with a fresh payload, and a received message;
  // the result is 0 or decode_error for a malformed message.
  void SendHeartbeatRequest();
  int32_t TLS1ParseHeartbeat(ByteSpan Message);

  // Reports a failure: OnError (fatal, local) and a close with crError.
  void DoError(int32_t Code, bool Fatal, bool Remote);
  void DoCloseConnection(TSBCloseReason Reason);

  // --- events -----------------------------------------------------------------------------
  std::function<void(TElSSLClient&, TSBCloseReason)> OnCloseConnection;
  std::function<void(TElSSLClient&, std::vector<TElX509Certificate*>&, int32_t&)> OnCertificateChoose;
  std::function<void(TElSSLClient&, void*, int32_t&, void*, int32_t&, uint8_t)> OnCertificateNeeded;
  std::function<void(TElSSLClient&, TElX509Certificate*&)> OnCertificateNeededEx;
  std::function<void(TElSSLClient&, const std::string&, ByteArray&, ByteArray&, int32_t&)> OnKeyNeeded;
  std::function<void(TElSSLClient&, const ByteArray&)> OnKeySelected;
  std::function<void(TElSSLClient&, TSBCertificateStatusType, const std::vector<ByteArray>&)> OnCertificateStatus;
  std::function<void(TElSSLClient&, bool&)> OnRenegotiationRequest;
  std::function<void(TElSSLClient&, TElX509CertificateValidator*&, TElX509Certificate*)> OnCertValidatorPrepared;
  std::function<void(TElSSLClient&, TElX509CertificateValidator*, TElX509Certificate*, TSBCertificateValidity&,
                     TSBCertificateValidityReason&)>
      OnCertValidatorFinished;
  std::function<void(TElSSLClient&, bool)> OnInitSession;
  std::function<void(TElSSLClient&, bool)> OnOpenSession;
  std::function<void(TElSSLClient&, bool)> OnCloseSession;
  std::function<void(TElSSLClient&, const void*, int32_t)> OnPlainData;

  // --- handshake and connection ------------------------------------------------------------
  enum THandshakeState : uint8_t {
    hsIdle = 0,
    hsClientHelloSent = 1,
    hsServerHelloReceived = 2,
    hsServerCertificateReceived = 3,
    hsClientChangeCipherSpecSent = 8,
    hsClientFinishedSent = 9,
    hsServerChangeCipherSpecReceived = 10,
    hsServerFinishedReceived = 11,
    hsEstablished = 12,
    hsServerHelloDoneReceived = 13
  };
  // Resets the connection and sends the ClientHello through OnSend.
  void Open() override;
  // Reads what OnReceive offers and runs it through the record layer.
  void DataAvailable() override;
  // Feeds received bytes directly (the same path as DataAvailable).
  void ProcessInput(ByteSpan Data);
  void Close(bool Silent) override;
  void SendData(ByteSpan Data);
  void TLS1SendAlert(bool Fatal, int32_t AlertIndex);
  // Sends the alert, reports it and closes with crError.
  void FailHandshake(int32_t AlertIndex);
  THandshakeState GetHandshakeState() const noexcept { return FHandshakeState; }
  bool GetFatalErrorOccurred() const noexcept { return FFatalErrorOccurred; }
  // The server of this handshake asked for a client certificate.
  bool GetClientCertificateRequested() const noexcept { return FClientCertificateRequested; }
  bool GetResumedSession() const noexcept { return FSessionResumed; }
  bool GetSessionResumable() const noexcept;
  // The server's certificates in the order received (leaf first).
  const std::vector<std::unique_ptr<TElX509Certificate>>& GetServerChain() const noexcept { return FServerChain; }
  // What this client sent when the server asked for a certificate (copies,
  // leaf first).
  const std::vector<std::unique_ptr<TElX509Certificate>>& GetClientCertificates() const noexcept {
    return FClientCertificates;
  }
  // The next connection offers this session (session id, ticket, TLS 1.3 PSK).
  void ResumeSession();
  // The resumable state of the session into a cache entry, and back.
  void SaveSession(TElSSLSessionCacheEntry& Entry) const;
  void LoadSession(const TElSSLSessionCacheEntry& Entry);
  // Takes over Other's session (and its server name, tickets and suites)
  // so that a second connection, such as a data channel, can resume it.
  void CopySessionFrom(const TElSSLClient& Other);
  // 1 when the records of this connection are deflated, else 0.
  uint8_t GetCompressionMethod() const noexcept { return FCompressionMethod; }
  uint16_t GetNegotiatedCipherSuite() const noexcept {
    return uint16_t(FSuiteParams.CodeByte1 << 8 | FSuiteParams.CodeByte2);
  }

private:
  // Expected next server message of the running handshake.
  enum TExpect : uint8_t {
    exNone,
    exServerHello,
    exEncryptedExtensions,
    exCertificateOrRequest13,
    exCertificate13,
    exCertificateVerify13,
    exFinished13,
    exCertificate12,
    exAfterCertificate12,
    exAfterKeyExchange12,
    exServerHelloDone12,
    exChangeCipherSpec12,
    exFinished12,
    exPostHandshake
  };
  void OnRecordReceived(uint8_t ContentType, ByteSpan Data);
  void ParseHandshakeRecord(ByteSpan Data);
  bool HandleMessage(uint8_t Type, ByteSpan Body, ByteSpan Whole);
  bool ParseServerHello(ByteSpan Body);
  bool ParseHelloRetryRequest(ByteSpan Body);
  ByteArray WriteClientHelloBody();
  void SendClientHelloBody(const ByteArray& Body, ByteSpan Prefix);
  bool ParseEncryptedExtensions(ByteSpan Body);
  // A max_fragment_length the server echoed bounds the records of both
  // sides from its hello on.
  void ApplyFragmentLength();
  bool ParseCertificate(ByteSpan Body, bool TLS13);
  bool CheckServerChain();
  bool ParseStapledStatus13(ByteSpan Extensions);
  bool TakeStapledStatus(ByteSpan Body, bool Multi);
  void ValidateServerChain(TSBCertificateValidity& Validity, TSBCertificateValidityReason& Reason);
  bool ParseCertificateVerify13(ByteSpan Body, size_t TranscriptBefore);
  bool ParseFinished13(ByteSpan Body, size_t TranscriptBefore);
  bool ParseServerKeyExchange(ByteSpan Body);
  bool ParseCertificateRequest(ByteSpan Body, bool TLS13);
  bool ReadRequestedCAs(ByteSpan List);
  bool ParseServerHelloDone(ByteSpan Body);
  bool ParsePSKIdentityHint(ByteSpan Body);
  bool ParseFinished12(ByteSpan Body);
  bool ParseNewSessionTicket(ByteSpan Body, bool TLS13);
  bool ParseKeyUpdate(ByteSpan Body);
  // A server's request for a new handshake on an established TLS 1.0-1.2
  // connection: honoured only where the server proved RFC 5746 support.
  bool ParseHelloRequest(ByteSpan Body);
  // The renegotiation_info a ServerHello must carry (RFC 5746 3.4, 3.5).
  bool CheckRenegotiationInfo();
  void ParseAlert(ByteSpan Data);
  void SendHandshake(uint8_t Type, ByteSpan Body, bool AddToHash = true);
  void SendClientHello();
  void SendPlainChangeCipherSpec();
  void SendClientCertificate(bool TLS13);
  void ChooseClientChain();
  bool SelectClientSignatureScheme(bool TLS13, uint16_t& Scheme);
  bool SendClientCertificateVerify(bool TLS13, uint16_t Scheme);
  // Chooses the chain and its scheme and sends the Certificate (empty when
  // nothing fits); Scheme is -1 when no CertificateVerify follows.
  void AnswerCertificateRequest(bool TLS13, int32_t& Scheme);
  std::unique_ptr<TElPublicKeyCrypto> CreateSchemeCrypto(uint16_t Scheme, const TElX509Certificate& Cert, bool TLS13);
  void SendClientFinished12();
  // Verifies a handshake signature by the leaf's key; false when the
  // scheme is not one offered, does not fit the key, or fails.
  bool VerifyServerSignature(uint16_t Scheme, ByteSpan Signed, ByteSpan Signature);
  bool VerifyLegacyServerSignature(bool RSA, ByteSpan Signed, ByteSpan Signature);
  bool VerifyDSAServerSignature(int32_t Hash, ByteSpan Signed, ByteSpan Signature);
  // The owner's identity and key for a PSK suite; false (after the alert)
  // when it names none.
  bool TakePSK(ByteArray& Identity, SecureBytes& Key);
  // The key exchange of static ECDH suites: a fresh key on the curve of
  // the server certificate's key; false (after the alert) when unusable.
  bool AgreeFiniteField(ByteSpan P, ByteSpan G, ByteSpan Y);
  bool AgreeWithCertificateDHKey();
  bool AgreeWithCertificateKey();
  void Established();

  THandshakeState FHandshakeState = hsIdle;
  TExpect FExpect = exNone;
  bool FFatalErrorOccurred = false;
  bool FSessionResumed = false;
  bool FSessionResumable = false;
  bool FPSKAccepted = false;
  bool FClientCertificateRequested = false;
  bool FServerKeyExchangeSeen = false;
  bool FRenegotiationInfoSeen = false;
  bool FTicketExpected = false;
  // The suite a HelloRetryRequest named; 0 when none came.
  uint16_t FRetrySuite = 0;
  ByteArray FHandshakeBuffer;
  std::vector<uint16_t> FOfferedExtensionTypes;
  std::vector<uint16_t> FOfferedSchemes;
  ByteArray FOfferedCompression;
  uint8_t FCompressionMethod = 0;
  std::vector<uint16_t> FRequestedSchemes;
  ByteArray FCertificateRequestContext;
  std::vector<std::unique_ptr<TElX509Certificate>> FServerChain;
  std::vector<std::unique_ptr<TElX509Certificate>> FClientCertificates;
  std::vector<ByteArray> FOCSPResponses;  // stapled by the server
  std::unique_ptr<TElSSLKeyShareInfo> FECDHEShare;
  ByteArray FDHClientPublic;  // Yc of a DHE exchange
  std::string FPSKIdentityHint;
  SecureBytes FPreMaster;
  // The leaf of the previous handshake: a renegotiation may not change
  // the server's identity.
  ByteArray FPreviousServerLeaf;

private:
  void EnableDefaultGroups();
  bool TLS13SetKeys(ByteSpan Secret, bool Write);
  void PreparePSKs();

  bool FEnabled = true;
  TSBCertificateTypeExtension FUsedCertTypeExt = cteAuto;
  bool FUseExtendedMasterSecret = false;
  bool FAutoValidateCertificates = true;
  TElCustomCertStorage* FCertStorage = nullptr;
  TElCustomCertStorage* FClientCertStorage = nullptr;
  TElKeyMaterialStorage* FClientRawKeyStorage = nullptr;
  std::unique_ptr<TElClientSSLExtensions> FExtensions;
  std::unique_ptr<TElServerSSLExtensions> FPeerExtensions;
  std::unique_ptr<TElSSLSessionTicketManager> FSessionTickets;
  std::string FSRPUsername, FSRPPassword, FHostName, FHostAddress;
  int32_t FMaxRecordPayload = 8192;
  int32_t FServerSignatureHash = 0x7FFF, FClientSignatureHash = 0x7FFF;
  int32_t FECCurve = SB_CURVE_NONE;
  uint64_t FCreationTicks = 0;
  ByteArray FSessionTicket;

  TSBVersion FCurrentVersion = sbTLS12;
  uint8_t FRecordVersion[2] = {3, 3};
  uint8_t FHelloVersion[2] = {3, 3};
  std::array<uint8_t, 32> FClientRandom{}, FServerRandom{};
  ByteArray FSessionID;
  std::vector<uint16_t> FOfferedCipherSuites;
  bool FSendRenegotiationSCSV = false;
  bool FResumingSession = false;
  bool FRenegotiating = false;
  ByteArray FClientVerifyData, FServerVerifyData;

  TSSLSuiteParams FSuiteParams, FReadSuiteParams;
  SecureBytes FMasterSecret;
  SecureBytes FPendingServerWriteMACKey;
  TSSLKeyBlock FKeys;
  TElTLSRecordLayer FRecordLayer;
  TElTLSTranscript FHandshakeMessages, FSessionHashMessages;

  // TLS 1.3
  SecureBytes FKeyShareSecret, FPreSharedKey;
  SecureBytes FClientTrafficSecret, FServerTrafficSecret;
  SecureBytes FResumptionMasterSecret, FExporterMasterSecret;
  size_t FServerHelloTranscriptLength = 0, FFinishedTranscriptLength = 0, FTranscriptSnapshotLength = 0;
  // Per offered PSK identity: resumption (ticket) or external, binder hash.
  std::vector<std::pair<bool, int32_t>> FPSKKinds;
  bool FHeartbeatRequestPending = false;
};

}  // namespace ovik
