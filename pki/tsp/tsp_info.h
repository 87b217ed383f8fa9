#pragma once
// RFC 3161 time-stamp tokens: what a token states about time, the reader
// that verifies a token and reads the TSTInfo it signs, and the
// message-imprint comparison the time-stamp clients share.
#include <cstdint>
#include <memory>
#include <string>

#include "pki/cms/message/message_timestamp.h"
#include "names/general_names.h"
#include "names/pkcs7_attributes.h"
#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/object.h"

namespace ovik {

class TElCustomTSPClient;
class TElMessageVerifier;

// ParseResult while a parse is under way (and of a parse the verifier
// never reached).
constexpr int32_t TSP_TOKEN_NOT_PARSED = 0x14001;
static_assert(TSP_TOKEN_NOT_PARSED == SB_MESSAGE_TIMESTAMP_NOT_PARSED);
// A SignedData whose encapsulated content type is not id-ct-TSTInfo: no
// time-stamp token, whatever its content reads as.
constexpr int32_t TSP_TOKEN_NOT_TSTINFO = 0x14009;

class TElTSPInfo {
public:
  // Draws the nonce: 8 random bytes, the first odd and below 0x80, so that
  // the INTEGER is positive and needs no leading zero octet.
  TElTSPInfo();
  virtual ~TElTSPInfo();
  TElTSPInfo(const TElTSPInfo&) = delete;
  TElTSPInfo& operator=(const TElTSPInfo&) = delete;

  // Source must be a TElTSPInfo (EConvertError "Invalid object type").
  virtual void Assign(const TElTSPInfo* Source);
  virtual void SetNonce(ByteSpan Value);
  virtual void Reset();

  const ByteArray& GetNonce() const noexcept { return FNonce; }
  // Contents octets of the serialNumber INTEGER, as stored.
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  // genTime, UTC, with its milliseconds; 0 when nothing was read.
  TDateTime GetTime() const noexcept { return FTime; }
  bool GetAccuracySet() const noexcept { return FAccuracySet; }
  int32_t GetAccuracySec() const noexcept { return FAccuracySec; }
  int32_t GetAccuracyMilli() const noexcept { return FAccuracyMilli; }
  int32_t GetAccuracyMicro() const noexcept { return FAccuracyMicro; }
  TElGeneralName* GetTSAName() const noexcept { return FTSAName.get(); }
  bool GetTSANameSet() const noexcept { return FTSANameSet; }

protected:
  ByteArray FNonce;
  ByteArray FSerialNumber;
  TDateTime FTime = 0;
  bool FAccuracySet = false;
  int32_t FAccuracySec = 0;
  int32_t FAccuracyMilli = 0;
  int32_t FAccuracyMicro = 0;
  std::unique_ptr<TElGeneralName> FTSAName;
  bool FTSANameSet = false;
};

// Reads time-stamp tokens. Reused from token to token: a parse overwrites
// what it reaches, and ParseResult tells whether the last one completed.
// Malformed input never raises out of ParseCMSEx.
class TElClientTSPInfo : public TElTSPInfo, public TElMessageTimestampInfo {
public:
  explicit TElClientTSPInfo(TElCustomTSPClient* Owner = nullptr);
  ~TElClientTSPInfo() override;

  // Source must be a TElClientTSPInfo. The verifier's state (signers,
  // certificates) is not copied.
  void Assign(const TElTSPInfo* Source) override;
  void Reset() override;

  int32_t ParseCMS(ByteSpan Token) override { return ParseCMSEx(Token, false); }
  // A token (CMS SignedData, verified first) or, with isTSTInfo, a bare DER
  // TSTInfo. 0 on success; -1 when the TSTInfo is unreadable;
  // TSP_TOKEN_NOT_TSTINFO for another content type; the verifier's code
  // when the signature check stops the parse.
  int32_t ParseCMSEx(ByteSpan Data, bool isTSTInfo);
  // Fills HashAlgorithm and HashedMessage from a DER messageImprint;
  // 0x7FFF and empty for what it does not recognise. False when the
  // encoding is not a MessageImprint.
  bool ParseMessageImprint(ByteSpan Imprint);
  // The same reading without touching an object: false (and the outputs
  // untouched) when the encoding is not a MessageImprint.
  static bool ReadMessageImprint(ByteSpan Imprint, int32_t& HashAlgorithm, ByteArray& HashedMessage);

  // The signer's certificate among the token's certificates, or in Storage.
  TElCertificateRef GetSignerCertificate() const;
  TElCertificateRef GetSignerCertificateFrom(TElCustomCertStorage* Storage) const;
  // The first signer identifier of the verified token, nullptr without one.
  TElPKCS7Issuer* GetSignerID() const;
  // Parts of the first signer identifier; empty without a signer.
  std::string GetSignerIssuerRDN() const;
  ByteArray GetSignerSerialNumber() const;
  ByteArray GetSignerSubjectKeyIdentifier() const;
  // The certificates the token carries (valid until the next parse).
  TElMemoryCertStorage* GetCertificates() const;

  TElCustomTSPClient* GetOwner() const noexcept { return FOwner; }
  TElMessageVerifier* GetVerifier() const noexcept { return FVerifier.get(); }
  ByteArray GetMessageImprint() const override { return FMessageImprint; }
  TDateTime GetGenerationTime() const override { return GetTime(); }
  const ByteArray& GetReplyNonce() const noexcept { return FReplyNonce; }
  const ByteArray& GetCMS() const noexcept { return FCMS; }
  // Read a token whose signature does not verify. Off unless the owning
  // client turns it on for one parse.
  bool GetIgnoreBadSignature() const noexcept { return FIgnoreBadSignature; }
  void SetIgnoreBadSignature(bool Value) noexcept { FIgnoreBadSignature = Value; }
  // TSP_TOKEN_NOT_PARSED while parsing; the verifier's code whenever the
  // signature check did not pass, even when the TSTInfo was read; 0 after a
  // complete parse of a verified token or of a bare TSTInfo.
  int32_t GetParseResult() const override { return FParseResult; }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  const ByteArray& GetHashedMessage() const noexcept { return FHashedMessage; }
  // Contents octets of the policy OID.
  const ByteArray& GetPolicy() const noexcept { return FPolicy; }

private:
  int32_t VerifyToken(ByteSpan Token, ByteArray& TSTInfo, bool& Extracted);
  bool ReadTSTInfo(ByteSpan Data);
  bool ReadOptionalFields(ByteSpan Rest);

  TElCustomTSPClient* FOwner;
  std::unique_ptr<TElMessageVerifier> FVerifier;
  ByteArray FMessageImprint;
  ByteArray FReplyNonce;
  ByteArray FCMS;
  bool FIgnoreBadSignature = false;
  int32_t FParseResult = 0;
  int32_t FHashAlgorithm;
  ByteArray FHashedMessage;
  ByteArray FPolicy;
};

// Whether Certificate may sign time-stamp tokens: its extended key usage is
// marked critical and names id-kp-timeStamping as its only purpose (RFC 3161
// 2.3). A token any other certificate signed proves no time, whatever its
// chain; every reader of tokens asks this.
bool IsTimeStampingCertificate(const TElX509Certificate& Certificate);

// Why Token is no time-stamp token at all: no CMS SignedData, signed content
// of another type than a TSTInfo, a TSTInfo that does not read, or bytes
// after the token. Empty for
// a token, whether or not its signature verifies: that is for its validation
// to judge, where a token that fails is a failed time-stamp, not a missing
// one. Every reader that decides whether a token counts asks this.
std::string TimeStampTokenDamage(ByteSpan Token);

// The common base of the time-stamp clients.
class TElTSPClass : public TComponent {
public:
  explicit TElTSPClass(TComponent* Owner = nullptr) : TComponent(Owner) {}
  ~TElTSPClass() override = default;

  // True when Imprint is a DER MessageImprint naming the OID of
  // HashAlgorithm (with or without NULL parameters) over exactly Hash.
  static bool CheckMessageImprint(int32_t HashAlgorithm, ByteSpan Hash, ByteSpan Imprint);
};

}  // namespace ovik
