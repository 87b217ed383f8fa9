#pragma once
// The protocol-independent half of the TLS engine: settings, predefined
// configurations, the TLS 1.3 key schedule, key-share secrets, signature
// scheme rules and the datagram state the client and server engines share.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "crypto/pubkey/public_key_crypto.h"
#include "net/tls/dtls.h"
#include "net/tls/tls_constants.h"
#include "net/tls/tls_state.h"
#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"
#include "rtl/threads.h"

namespace ovik {

class TElPublicKeyMaterial;
class TElCustomCryptoProviderManager;
class TElX509Certificate;

enum TSBSSLOption : uint8_t {
  ssloExpectShutdownMessage,
  ssloOpenSSLDTLSWorkaround,
  ssloDisableKexLengthAlignment,
  ssloForceUseOfClientCertHashAlg,
  ssloAutoAddServerNameExtension,
  ssloAcceptTrustedSRPPrimesOnly,
  ssloDisableSignatureAlgorithmsExtension,
  ssloIntolerateHigherProtocolVersions,
  ssloStickToPrefCertHashAlg,
  ssloNoImplicitTLS12Fallback,
  ssloUseHandshakeBatches
};
using TSBSSLOptions = uint16_t;  // bit n for TSBSSLOption n

enum TSBRenegotiationAttackPreventionMode : uint8_t { rapmCompatible, rapmStrict, rapmAuto };
enum TSBSSLPredefinedConfiguration : uint8_t {
  spcDefault,
  spcCompatible,
  spcComprehensiveInsecure,
  spcHighlySecure
};

// A handler of one certificate type of the certificate-type extensions: the
// local entries it can send and sign with, and the peer's certificate data.
// The defaults stand for a handler with nothing of its type.
class TElSSLCertificateTypeHandler {
public:
  virtual ~TElSSLCertificateTypeHandler() = default;
  // The first local entry usable with that key exchange and signature, or -1.
  virtual int32_t FindEntry(TSBKeyExchangeAlgorithm /*KeyExchange*/, TSBSignatureAlgorithm /*Signature*/) {
    return -1;
  }
  virtual uint8_t GetCertificateType() = 0;
  virtual int32_t GetEntryCount() { return 0; }
  // The data of a local entry as a Certificate message carries it.
  virtual ByteArray GetCertificateData(int32_t /*Index*/) { return {}; }
  // The key that signs for a local entry, and its public-key algorithm.
  virtual TElPublicKeyMaterial* GetEntryKey(int32_t /*Index*/) { return nullptr; }
  virtual int32_t GetEntryKeyAlgorithm(int32_t /*Index*/) { return 0x7FFF; }
  // Reads the peer's certificate data; false when it is not valid data of the type.
  virtual bool LoadPeerData(ByteSpan /*Data*/) { return false; }
  // The public key of the data last loaded, or nullptr.
  virtual TElPublicKeyMaterial* GetPeerKey() { return nullptr; }
};

class TElSSLClass {
public:
  using TSuiteSet = std::bitset<SB_SUITE_COUNT>;

  TElSSLClass();
  virtual ~TElSSLClass();
  TElSSLClass(const TElSSLClass&) = delete;
  TElSSLClass& operator=(const TElSSLClass&) = delete;

  // --- transport and engine operations the derived engines fill in ---------
  virtual void Open() {}
  virtual void DataAvailable() {}
  virtual void Close(bool /*Silent*/) {}
  virtual bool GetActive() { return FActive; }
  virtual std::unique_ptr<TElSSLConnectionInfo> CreateConnectionInfo();
  virtual void ResetSequenceNumber(bool /*Read*/) {}
  virtual void SendDataOnRecordLayer(uint8_t /*ContentType*/, const void* /*Buffer*/, int32_t /*Size*/,
                                     int32_t /*Epoch*/, bool /*Protected*/) {}
  virtual void IncrementMessageSeq() { ++FMessageSeq; }
  virtual bool IsDTLS() { return false; }
  virtual int32_t GetMaxRecordPayload() { return 0; }
  virtual void ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration Configuration);
  virtual void AssignSettings(TElSSLClass& Source);
  virtual void Reset();
  virtual ByteArray ExportKeyMaterial(ByteSpan /*Label*/, ByteSpan /*Context*/, int32_t /*Length*/) { return {}; }

  // --- settings ---------------------------------------------------------------
  bool GetCipherSuiteEnabled(int32_t Index) const;
  void SetCipherSuiteEnabled(int32_t Index, bool Value);
  int32_t GetCipherSuitePriority(int32_t Index) const;
  void SetCipherSuitePriority(int32_t Index, int32_t Value);
  bool GetCompressionAlgorithmEnabled(int32_t Index) const;
  void SetCompressionAlgorithmEnabled(int32_t Index, bool Value);
  int32_t GetMTU() const noexcept { return FMTU; }
  void SetMTU(int32_t Value);
  int32_t GetRetransmissionTimeout() const noexcept { return FRetransmissionTimeout; }
  void SetRetransmissionTimeout(int32_t Value);
  bool GetUseRetransmissionTimer() const noexcept { return FUseRetransmissionTimer; }
  void SetUseRetransmissionTimer(bool Value) noexcept { FUseRetransmissionTimer = Value; }
  bool GetDTLSMode() const noexcept { return FDTLSMode; }
  void SetDTLSMode(bool Value) noexcept { FDTLSMode = Value; }
  TElCustomCryptoProviderManager* GetCryptoProviderManager() const noexcept { return FCryptoProviderManager; }
  void SetCryptoProviderManager(TElCustomCryptoProviderManager* Value) noexcept { FCryptoProviderManager = Value; }
  TSBVersions GetVersions() const noexcept { return FVersions; }
  void SetVersions(TSBVersions Value) noexcept { FVersions = Value; }
  TSBSSLOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TSBSSLOptions Value) noexcept { FOptions = Value; }
  TSBRenegotiationAttackPreventionMode GetRenegotiationAttackPreventionMode() const noexcept { return FRapm; }
  void SetRenegotiationAttackPreventionMode(TSBRenegotiationAttackPreventionMode Value) noexcept { FRapm = Value; }
  int64_t GetTotalBytesSent() const noexcept { return FTotalBytesSent; }
  int64_t GetTotalBytesReceived() const noexcept { return FTotalBytesReceived; }
  TElSSLConnectionInfo* GetConnectionInfo() const noexcept { return FConnectionInfo.get(); }
  const ByteArray& GetHeartbeatPayload() const noexcept { return FHeartbeatPayload; }

  bool IsVersionEnabled(TSBVersion Version) const noexcept { return IsVersionInSet(Version, FVersions); }
  static bool IsVersionInSet(TSBVersion Version, TSBVersions Set) noexcept {
    return Version < 8 && (Set >> Version & 1) != 0;
  }
  static bool IsTLS13CipherSuite(int32_t Index) noexcept {
    return Index >= SB_SUITE_FIRST_TLS13 && Index <= SB_SUITE_LAST;
  }
  void DoExtensionsPrepared(uint8_t Disposition);

  // --- certificate-type handlers (not owned) -----------------------------------
  TElSSLClass* GetContainerObject() noexcept { return this; }
  int32_t AddCertificateTypeHandler(TElSSLCertificateTypeHandler* Handler);
  void RemoveCertificateTypeHandler(TElSSLCertificateTypeHandler* Handler);
  TElSSLCertificateTypeHandler* FindCertificateTypeHandler(uint8_t CertificateType);

  // --- key shares of the current handshake ----------------------------------------
  std::vector<std::unique_ptr<TElSSLKeyShareInfo>>& GetKeyShares() noexcept { return FKeyShares; }
  // Wipes and frees every held share. An engine hands shares that never
  // went out back to the pool itself (TElSSLKeyShareProvider::ReturnKeyShare).
  void ClearKeyShares();

  // DTLS-mode lock shared with the retransmission timer.
  void Lock();
  void Unlock();

  // --- record-level helpers -----------------------------------------------------
  ByteArray BuildHeartbeatRequest();
  static ByteArray BuildHeartbeatResponse(ByteSpan Payload);
  // The DER SubjectPublicKeyInfo of a raw public key (RFC 7250).
  static ByteArray EncodeRawPublicKey(TElPublicKeyMaterial* Key);

  // --- key schedule (RFC 5869, RFC 8446 section 7.1) ---------------------------------
  static ByteArray HKDFExtract(int32_t Hash, ByteSpan Salt, ByteSpan IKM);
  static ByteArray HKDFExpand(int32_t Hash, ByteSpan PRK, ByteSpan Info, int32_t Length);
  static ByteArray HKDFExpandLabel(int32_t Hash, ByteSpan Secret, const std::string& Label, ByteSpan Context,
                                   int32_t Length);
  static ByteArray DeriveSecret(int32_t Hash, ByteSpan Secret, const std::string& Label, ByteSpan Messages);
  // Stage 0 early, 1 handshake, 2 master secret; empty for another stage.
  static ByteArray TLS13CalculateSecret(int32_t Stage, int32_t Hash, ByteSpan PSK, ByteSpan SharedSecret);

  // --- key-share secrets -----------------------------------------------------------
  static SecureBytes CalculateECKeyShareSecret(const TElSSLKeyShareInfo& Own, ByteSpan PeerKeyExchange);
  static SecureBytes CalculateDHKeyShareSecret(const TElSSLKeyShareInfo& Own, ByteSpan PeerKeyExchange);
  // 1 < Y < P - 1, Y as long as P.
  static bool IsValidDHPublicValue(ByteSpan Y, ByteSpan P);

  // --- signature schemes -------------------------------------------------------------
  static bool DecodeSignatureScheme(uint16_t Scheme, int32_t& HashAlgorithm, int32_t& PublicKeyAlgorithm,
                                    bool& PSS, int32_t& Curve);
  static bool IsSignatureSchemeSuitable(uint16_t Scheme, TElPublicKeyMaterial* Key, bool TLS13);

  // --- datagram support ------------------------------------------------------------
  void ClearFlight();
  void RetransmitFlight(bool StopAfter);
  void ClearReceivedFragments();
  bool HasHandshakeFragment(int32_t MessageType) const;
  int32_t GetMessageSeqByType(int32_t MessageType) const;
  int32_t GetMessageTypeBySeq(int32_t MessageSeq) const;
  bool IsHandshakeMessageComplete(int32_t MessageType) const;
  bool IsFlightComplete(int32_t First, int32_t Last, bool NeedsChangeCipherSpec) const;
  ByteArray AssembleHandshakeMessage(int32_t MessageType) const;
  void ResetHandshakeReassembly(bool Expect, int32_t First, int32_t Last);
  bool IsMessageSeqExpected(int32_t MessageSeq) const;
  void ResetReplayWindow() { FReplayWindow.Reset(); }
  void ResetNextReplayWindow() { FNextReplayWindow.Reset(); }
  void CopyReplayWindow() { FNextReplayWindow = FReplayWindow; }
  bool IsRecordReplayed(uint64_t RecordNumber, bool UseNextWindow) const;
  void MarkRecordReceived(uint64_t RecordNumber, bool UseNextWindow);
  void StartRetransmissionTimer();
  void StopRetransmissionTimer();
  void OnRetransmissionTimer();
  std::vector<std::unique_ptr<TElDTLSFlightItem>>& GetFlight() noexcept { return FFlight; }
  std::vector<std::unique_ptr<TElDTLSFlightItem>>& GetReceivedFragments() noexcept { return FReceivedFragments; }
  int32_t GetMessageSeq() const noexcept { return FMessageSeq; }
  int32_t GetNextReceiveSeq() const noexcept { return FNextReceiveSeq; }
  TElSSLRetransmissionTimer* GetRetransmissionTimer() const noexcept { return FRetransmissionTimer.get(); }

  // --- events -------------------------------------------------------------------------
  std::function<void(TElSSLClass&, const void*, int32_t)> OnSend;
  std::function<void(TElSSLClass&, void*, int32_t, int32_t&)> OnReceive;
  std::function<void(TElSSLClass&, const void*, int32_t)> OnData;
  std::function<void(TElSSLClass&)> OnOpenConnection;
  std::function<void(TElSSLClass&, int32_t, bool, bool)> OnError;
  std::function<void(TElSSLClass&)> OnCiphersNegotiated;
  std::function<void(TElSSLClass&, uint8_t)> OnExtensionsReceived;
  std::function<void(TElSSLClass&, uint8_t)> OnExtensionsPrepared;
  std::function<void(TElSSLClass&)> OnKeepAliveResponse;
  std::function<void(TElSSLClass&, TElX509Certificate*, TSBCertificateValidity&, TSBCertificateValidityReason&)>
      OnCertificateValidate;
  std::function<void(TElSSLClass&, TElPublicKeyMaterial*, bool&)> OnRawPublicKeyValidate;
  std::function<void(TElSSLClass&, TElPublicKeyMaterial*, TElPublicKeyCrypto*, ByteSpan, ByteArray&)> OnRemoteSign;

  TElRemoteSigningParams& GetRemoteSigningParams() noexcept { return FRemoteSigningParams; }

protected:
  // The timer is made only for a datagram engine; derived constructors that
  // answer IsDTLS true call this, and their destructors free the timer
  // (which waits for a running tick) before their own members go.
  void CreateRetransmissionTimer();

  bool FActive = false;
  bool FConnected = false;
  std::array<bool, 2> FCompressionAlgorithms{true, false};
  std::array<bool, 4> FHandshakeFlags{false, false, false, true};
  TSuiteSet FCipherSuites;
  std::array<int32_t, SB_SUITE_COUNT> FCipherSuitePriorities{};
  std::vector<TElSSLCertificateTypeHandler*> FCertificateTypeHandlers;
  ByteArray FConnectionBytes1, FConnectionBytes2;
  bool FConnectionFlag1 = false, FConnectionFlag2 = false;
  int32_t FMessageSeq = 0;
  int32_t FNextReceiveSeq = 0;
  TDTLSReplayWindow FReplayWindow, FNextReplayWindow;
  std::vector<std::unique_ptr<TElDTLSFlightItem>> FFlight;
  std::vector<std::unique_ptr<TElDTLSFlightItem>> FReceivedFragments;
  std::unique_ptr<TElSSLRetransmissionTimer> FRetransmissionTimer;
  int32_t FExpectedSeqFirst = -1, FExpectedSeqLast = -1;
  bool FDTLSMode = false;
  int32_t FMTU = 2048;
  bool FFirstDatagramFlag = false;
  bool FUseRetransmissionTimer = false;
  TElSharedResource FStateLock;
  int32_t FRetransmissionTimeout = 0;
  bool FSecondDatagramFlag = true;
  int64_t FTotalBytesSent = 0, FTotalBytesReceived = 0;
  bool FConfigFlag1 = false, FConfigFlag2 = false;
  ByteArray FHeartbeatPayload;
  std::vector<std::unique_ptr<TElSSLKeyShareInfo>> FKeyShares;
  std::unique_ptr<TElSSLConnectionInfo> FConnectionInfo;
  TElCustomCryptoProviderManager* FCryptoProviderManager = nullptr;
  TSBVersions FVersions = SB_VERSIONS_TLS12_13;
  TSBSSLOptions FOptions = 0;
  TSBRenegotiationAttackPreventionMode FRapm = rapmCompatible;
  TElRemoteSigningParams FRemoteSigningParams;
};

// The suites a new engine enables, and those of spcDefault/spcCompatible.
TElSSLClass::TSuiteSet SSLConstructorSuites();
TElSSLClass::TSuiteSet SSLDefaultSuites();

}  // namespace ovik
