#pragma once
// One OCSP answer (RFC 6960) as the system keeps, embeds and checks it: a
// complete OCSPResponse or a bare BasicOCSPResponse, read strictly as DER and
// kept byte for byte beside the parsed fields.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "crypto/keyfile/der_reader.h"
#include "names/rdn.h"
#include "pki/x509/cert_lookup.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/ocsp_common.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/object.h"

namespace ovik {

class TElX509Certificate;

// The responder, by name or by the SHA-1 hash of its public key.
class TElOCSPResponderID {
public:
  TElOCSPResponderID() = default;
  TElOCSPResponderID(const TElOCSPResponderID&) = delete;
  TElOCSPResponderID& operator=(const TElOCSPResponderID&) = delete;

  TElRelativeDistinguishedName& GetName() noexcept { return FName; }
  const TElRelativeDistinguishedName& GetName() const noexcept { return FName; }
  const ByteArray& GetKeyHash() const noexcept { return FKeyHash; }
  void SetKeyHash(ByteSpan Value) { FKeyHash = ToByteArray(Value); }
  void Clear();

private:
  TElRelativeDistinguishedName FName;
  ByteArray FKeyHash;
};

// The status entry of one certificate.
class TElOCSPSingleResponse {
public:
  TElOCSPSingleResponse() = default;
  TElOCSPSingleResponse(const TElOCSPSingleResponse&) = delete;
  TElOCSPSingleResponse& operator=(const TElOCSPSingleResponse&) = delete;

  // One SingleResponse element; raises EElOCSPError "Invalid single OCSP
  // response" (or "Invalid OCSP response" for a bad archive cutoff).
  void LoadFromTag(const keyfile::DERElement& Tag);
  // Whether this entry is the status of Certificate as issued by Issuer.
  // Without an issuer the issuer key hash is not compared.
  bool CertMatches(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer) const;

  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  const ByteArray& GetIssuerNameHash() const noexcept { return FIssuerNameHash; }
  const ByteArray& GetIssuerKeyHash() const noexcept { return FIssuerKeyHash; }
  // INTEGER content octets as encoded.
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  TElOCSPCertificateStatus GetCertStatus() const noexcept { return FCertStatus; }
  TDateTime GetArchiveCutoff() const noexcept { return FArchiveCutoff; }
  const ByteArray& GetCertHash() const noexcept { return FCertHash; }
  TDateTime GetThisUpdate() const noexcept { return FThisUpdate; }
  TDateTime GetNextUpdate() const noexcept { return FNextUpdate; }
  TDateTime GetRevocationTime() const noexcept { return FRevocationTime; }
  TSBCRLReasonFlags GetRevocationReasons() const noexcept { return FRevocationReasons; }

private:
  int32_t FHashAlgorithm = 0;
  ByteArray FIssuerNameHash;
  ByteArray FIssuerKeyHash;
  ByteArray FSerialNumber;
  TElOCSPCertificateStatus FCertStatus = csGood;
  TDateTime FArchiveCutoff = 0;
  ByteArray FCertHash;
  TDateTime FThisUpdate = 0;
  TDateTime FNextUpdate = 0;
  TDateTime FRevocationTime = 0;
  TSBCRLReasonFlags FRevocationReasons = 0;
};

// Asked for the signer certificate when none of the carried certificates
// matches the responder; Lookup describes the responder. The same shape as
// the OCSP client's OnCertificateNeededEx.
using TSBOCSPResponseCertificateNeededEvent =
    std::function<void(TObject* Sender, TElCertificateLookup& Lookup, TElCertificateRef& Cert)>;

class TElOCSPResponse : public TObject {
public:
  TElOCSPResponse();
  ~TElOCSPResponse() override;
  TElOCSPResponse(const TElOCSPResponse&) = delete;
  TElOCSPResponse& operator=(const TElOCSPResponse&) = delete;

  void Clear();
  // An OCSPResponse (status successful, basic response type) or a bare
  // BasicOCSPResponse, exactly one DER element. Raises EElOCSPError.
  void Load(const void* Buffer, int32_t Size);
  void Load(ByteSpan Data) { Load(Data.data(), int32_t(Data.size())); }
  // Loads a copy of the source's bytes; anything but a response raises
  // ERozozuRazivuzeError "Invalid object type".
  void Assign(const TObject* Source);

  // Size protocol: a Size below the length sets Size and gives false.
  bool SaveToBuffer(void* Buffer, int32_t& Size) const;
  bool SaveBasicResponseToBuffer(void* Buffer, int32_t& Size) const;
  // Always a complete OCSPResponse: the loaded one, or the basic response
  // wrapped with status successful.
  bool SaveFullResponseToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveFullResponse() const;

  bool IsBasicResponseOnly() const noexcept { return !FData.empty() && FData.size() == FBasicData.size(); }
  // Digest of the CMS RevocationInfoChoice "other" element carrying Data,
  // labelled id-pkix-ocsp-basic (AsBasic) or id-ri-ocsp-response.
  ByteArray CalculateRevocationInfoHash(int32_t HashAlgorithm, bool AsBasic) const;
  bool EqualsToBuffer(ByteSpan Value) const;

  int32_t GetResponseCount() const noexcept { return int32_t(FResponses.size()); }
  // Raises EListError outside 0 .. count-1.
  TElOCSPSingleResponse* GetResponse(int32_t Index) const;
  int32_t FindResponse(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer) const;
  bool IsSignerCertificate(const TElX509Certificate* Certificate) const;
  // The responder's certificate. The candidates are the certificates that
  // answer the responder's name or key: the response's own, then those of
  // Others in their order. A single candidate is the responder; of several,
  // tried within the lookup's budget (TElSignerCandidateBudget), of
  // those whose key verifies the response, the first that the most of CAs
  // authorised (IsAuthorizedOCSPResponder), one valid at the answer's
  // producedAt before the others; when no key does, the first candidate,
  // whose signature check then fails as any bad signature does. Without any
  // candidate, OnCertificateNeeded is asked. Authorised, when given, tells
  // whether the choice verifies the response and every one of CAs
  // authorised it.
  TElCertificateRef FindSignerCertificate(const std::vector<TElCertificateRef>& Others = {},
                                          const std::vector<const TElX509Certificate*>& CAs = {},
                                          bool* Authorised = nullptr);
  // What the last choice among several candidates spent, and whether its
  // budget stopped it before all were tried.
  const TElSignerCandidateBudget& GetSignerLookup() const noexcept { return FSignerLookup; }
  TSBCMSSignatureValidity Validate(const TElX509Certificate* Certificate = nullptr);
  // The response's signature under Signer's key (no check that Signer is
  // the responder).
  TSBCMSSignatureValidity VerifySignature(const TElX509Certificate& Signer) const;

  int32_t GetSignatureAlgorithm() const noexcept { return FSignatureAlgorithm; }
  TElMemoryCertStorage& GetCertificates() noexcept { return *FCertificates; }
  TElOCSPResponderID& GetResponderID() noexcept { return FResponderID; }
  const TElOCSPResponderID& GetResponderID() const noexcept { return FResponderID; }
  TDateTime GetProducedAt() const noexcept { return FProducedAt; }
  const ByteArray& GetNonce() const noexcept { return FNonce; }
  const ByteArray& GetData() const noexcept { return FData; }
  const ByteArray& GetBasicData() const noexcept { return FBasicData; }
  const ByteArray& GetTBSData() const noexcept { return FTBSData; }
  // The BIT STRING content, unused-bits octet first.
  const ByteArray& GetSignature() const noexcept { return FSignature; }
  const ByteArray& GetSignatureAlgorithmOID() const noexcept { return FSignatureAlgorithmOID; }
  // The DER of the parameters element; empty when absent.
  const ByteArray& GetSignatureAlgorithmParams() const noexcept { return FSignatureAlgorithmParams; }

  TSBOCSPResponseCertificateNeededEvent OnCertificateNeeded;

private:
  void LoadBasic(const keyfile::DERElement& Basic);
  void LoadTBS(ByteSpan Tbs);

  int32_t FSignatureAlgorithm = 0;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  TElOCSPResponderID FResponderID;
  TElSignerCandidateBudget FSignerLookup;
  TDateTime FProducedAt = 0;
  ByteArray FNonce;
  std::vector<std::unique_ptr<TElOCSPSingleResponse>> FResponses;
  ByteArray FData;
  ByteArray FBasicData;
  ByteArray FTBSData;
  ByteArray FSignature;
  ByteArray FSignatureAlgorithmOID;
  ByteArray FSignatureAlgorithmParams;
  ByteArray FSignatureAlgorithmEncoding;
};

// The identity of a response everywhere in the system: equal Data.
bool OCSPResponsesEqual(const TElOCSPResponse* A, const TElOCSPResponse* B);

// Whether Signer is CA itself: the same certificate, or the same key under
// the same name. A certificate under CA's name with another key is not.
bool IsOCSPSignerTheCA(const TElX509Certificate& Signer, const TElX509Certificate& CA);
// Whether Signer may answer for the certificates CA issued: CA itself
// (IsOCSPSignerTheCA), or a certificate that CA's key signed and that
// carries id-kp-OCSPSigning. Every path that accepts an OCSP answer asks
// this; nothing else ties a responder to a CA.
bool IsAuthorizedOCSPResponder(TElX509Certificate& Signer, const TElX509Certificate& CA);
// Whether a status dated ThisUpdate .. NextUpdate (0: none) speaks for the
// resolved moment At (never 0), on a clock that reads Now, with Slack (in
// days) for the moment's grace period and for clocks that differ. A status
// from beyond Now by more than Slack speaks for nothing yet; otherwise one
// dated no earlier than Slack before At does, as does one whose update
// times hold At, or, without NextUpdate, one no older than Slack at At.
// Every path that takes an OCSP status judges its times here, whether it
// was supplied or fetched.
bool OCSPStatusInTime(TDateTime ThisUpdate, TDateTime NextUpdate, TDateTime At, TDateTime Now, TDateTime Slack);
// CertID hashes: the issuer name (the certificate's issuer field as encoded,
// or the issuer's subject when no certificate is given) and the issuer's
// public key bits; the key hash is empty without an issuer.
void CalculateCertIDHashes(const TElX509Certificate* Certificate, const TElX509Certificate* Issuer,
                           int32_t HashAlgorithm, ByteArray& NameHash, ByteArray& KeyHash);

}  // namespace ovik
