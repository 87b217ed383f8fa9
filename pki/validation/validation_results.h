#pragma once
// What the chain validator hands between the levels of its walk (one result
// per chain entry, with the path it was reached by) and the log it keeps for
// the user. The log texts are shown as they stand.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/cert_storage.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"

namespace ovik {

class TElAbstractCRL;
class TElOCSPResponse;

enum TSBX509RevocationCheckPreference : uint8_t { rcpPreferCRL, rcpPreferOCSP, rcpCheckBoth };
enum TSBX509CrossCertificationValidationStrategy : uint8_t {
  csvsOptimistic,
  csvsPessimistic,
  csvsSmart,
  csvsNoCrossCertification
};
enum TSBWeakAlgorithmHandlingMode : uint8_t { wahIgnore, wahWarning, wahError };
enum TSBRevocationInfoSource : uint8_t { risCRL, risOCSP };

constexpr TSBCertificateValidityReason ReasonBit(TSBCertificateValidityReasonElement E) noexcept {
  return TSBCertificateValidityReason(1u) << E;
}

// One object a chain entry was reached above: a certificate, a CRL or an
// OCSP response, kept by its encoding (the identity every stack test uses).
struct TElValidationPathItem {
  enum Kind : uint8_t { pkCertificate, pkCRL, pkOCSPResponse };
  Kind ItemKind = pkCertificate;
  ByteArray Encoding;
};
using TElValidationPath = std::vector<TElValidationPathItem>;

inline bool SameBytes(ByteSpan A, ByteSpan B) noexcept {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin());
}

bool PathContains(const TElValidationPath& Path, TElValidationPathItem::Kind Kind, ByteSpan Encoding);

class TElX509ChainEntryValidationResult {
public:
  TElCertificateRef Certificate;  // null: the entry of a missing CA
  TSBCertificateValidity Validity = cvOk;
  TSBCertificateValidityReason Reason = 0;
  bool Trusted = false;
  bool Continue = false;
  TElValidationPath Path;
};

class TElX509ChainEntryValidationResultList {
public:
  // With Unique an equal entry (same certificate encoding, validity, reasons
  // and flags) is reused.
  int32_t Add(const TElCertificateRef& Certificate, TSBCertificateValidity Validity,
              TSBCertificateValidityReason Reason, bool Trusted, bool Continue, bool Unique);
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FItems.size()); }
  TElX509ChainEntryValidationResult* GetItem(int32_t Index) const;
  // Entries with a certificate go into Other (Unique), their paths appended.
  void MergeInto(TElX509ChainEntryValidationResultList& Other) const;

private:
  std::vector<std::unique_ptr<TElX509ChainEntryValidationResult>> FItems;
};

class TElX509CertificateValidatorLogger {
public:
  TElX509CertificateValidatorLogger() = default;
  virtual ~TElX509CertificateValidatorLogger() = default;
  TElX509CertificateValidatorLogger(const TElX509CertificateValidatorLogger&) = delete;
  TElX509CertificateValidatorLogger& operator=(const TElX509CertificateValidatorLogger&) = delete;

  virtual void CertificateProcessingStarted(const TElX509Certificate* X);
  virtual void CertificateProcessingFinished(const TElX509Certificate* X, TSBCertificateValidity V,
                                             TSBCertificateValidityReason R);
  virtual void CertificateValidationStarted(const TElX509Certificate* X, const TElX509Certificate* C,
                                            TSBCertificateValidity V, TSBCertificateValidityReason R);
  virtual void CertificateValidationFinished(const TElX509Certificate* X, const TElX509Certificate* C,
                                             TSBCertificateValidity V, TSBCertificateValidityReason R);
  virtual void OCSPCheckStarted(const TElX509Certificate* X, TDateTime M);
  virtual void OCSPCheckFinished(const TElX509Certificate* X, TSBCertificateValidity V,
                                 TSBCertificateValidityReason R, bool Exists);
  virtual void CRLCheckStarted(const TElX509Certificate* X, TDateTime M);
  virtual void CRLCheckFinished(const TElX509Certificate* X, TSBCertificateValidity V,
                                TSBCertificateValidityReason R, bool Exists);
  virtual void CRLValidationStarted(const TElAbstractCRL* CRL, TDateTime M);
  virtual void CRLValidationFinished(const TElAbstractCRL* CRL, bool Result, TSBCertificateValidityReason R);
  virtual void OCSPValidationStarted(const TElOCSPResponse* Response, TDateTime M);
  virtual void OCSPValidationFinished(const TElOCSPResponse* Response, bool Result, TSBCertificateValidity V,
                                      TSBCertificateValidityReason R);
  virtual void Log(const std::string& Text);
  virtual void AddLine(int32_t Level, const std::string& Text);
  virtual std::string ValidityToString(TSBCertificateValidity V);
  virtual std::string ReasonsToString(TSBCertificateValidityReason R);
  virtual void Clear();

  int32_t GetLevel() const noexcept { return FLevel; }
  const std::vector<std::string>& GetLines() const noexcept { return FLines; }
  // The lines joined with line feeds, each one ended by one.
  std::string GetText() const;

protected:
  void Enter(const std::string& Text) {
    Log(Text);
    ++FLevel;
  }
  void Leave(const std::string& Text) {
    if (FLevel > 0) --FLevel;
    Log(Text);
  }

private:
  int32_t FLevel = 0;
  std::vector<std::string> FLines;
};

// "VALID", "SELF-SIGNED", ... and "UNKNOWN" for any other value.
std::string CertificateValidityToString(TSBCertificateValidity V);
// The texts of the set flags in bit order, ", " between them; "NIL" for none.
std::string CertificateReasonsToString(TSBCertificateValidityReason R);
std::string StrategyToString(TSBX509CrossCertificationValidationStrategy Strategy);
// "<NULL>", or the subject, the SHA-1 fingerprint and, detailed, issuer,
// serial number and validity dates.
std::string CertificateToString(const TElX509Certificate* Certificate, bool Detailed);
std::string BoolToText(bool Value);
// The date-time text of the log ("YYYY-MM-DD hh:mm:ss").
std::string LogDateTimeText(TDateTime Value);

}  // namespace ovik
