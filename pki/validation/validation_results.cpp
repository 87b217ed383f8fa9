#include "pki/validation/validation_results.h"

#include <cstdio>

#include "names/rdn.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/x509/crl.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace {

std::string HexPairs(ByteSpan Bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < Bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ":%02X" : "%02X", Bytes[i]);
    out += buf;
  }
  return out;
}

std::string DateText(TDateTime Value) {
  int y, m, d;
  DecodeDate(Value, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", y, m, d);
  return buf;
}

bool SameCertificate(const TElCertificateRef& A, const TElCertificateRef& B) {
  if (!A || !B) return A == B;
  return A == B || A->SameBinary(B.get());
}

std::string CommonNameOf(const TElRelativeDistinguishedName& Name) {
  static const ByteArray kCN = {0x55, 0x04, 0x03};
  std::vector<ByteArray> values;
  Name.GetValuesByOID(kCN, &values);
  return values.empty() ? std::string() : StringOf(values.front());
}

}  // namespace

bool PathContains(const TElValidationPath& Path, TElValidationPathItem::Kind Kind, ByteSpan Encoding) {
  for (const TElValidationPathItem& item : Path)
    if (item.ItemKind == Kind && SameBytes(item.Encoding, Encoding)) return true;
  return false;
}

int32_t TElX509ChainEntryValidationResultList::Add(const TElCertificateRef& Certificate,
                                                   TSBCertificateValidity Validity,
                                                   TSBCertificateValidityReason Reason, bool Trusted, bool Continue,
                                                   bool Unique) {
  if (Unique) {
    for (size_t i = 0; i < FItems.size(); ++i) {
      const TElX509ChainEntryValidationResult& e = *FItems[i];
      if (SameCertificate(e.Certificate, Certificate) && e.Validity == Validity && e.Reason == Reason &&
          e.Trusted == Trusted && e.Continue == Continue)
        return int32_t(i);
    }
  }
  auto entry = std::make_unique<TElX509ChainEntryValidationResult>();
  entry->Certificate = Certificate;
  entry->Validity = Validity;
  entry->Reason = Reason;
  entry->Trusted = Trusted;
  entry->Continue = Continue;
  FItems.push_back(std::move(entry));
  return int32_t(FItems.size() - 1);
}

void TElX509ChainEntryValidationResultList::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FItems.erase(FItems.begin() + Index);
}

TElX509ChainEntryValidationResult* TElX509ChainEntryValidationResultList::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[size_t(Index)].get();
}

void TElX509ChainEntryValidationResultList::MergeInto(TElX509ChainEntryValidationResultList& Other) const {
  for (const auto& e : FItems) {
    if (!e->Certificate) continue;
    int32_t i = Other.Add(e->Certificate, e->Validity, e->Reason, e->Trusted, e->Continue, true);
    TElValidationPath& path = Other.GetItem(i)->Path;
    path.insert(path.end(), e->Path.begin(), e->Path.end());
  }
}

// --- logger ------------------------------------------------------------------

void TElX509CertificateValidatorLogger::CertificateProcessingStarted(const TElX509Certificate* X) {
  Enter("Starting certificate processing (" + CertificateToString(X, true) + ")");
}

void TElX509CertificateValidatorLogger::CertificateProcessingFinished(const TElX509Certificate* X,
                                                                      TSBCertificateValidity V,
                                                                      TSBCertificateValidityReason R) {
  Leave("Certificate processing finished (" + CertificateToString(X, true) + "), general validity: " +
        ValidityToString(V) + ", general reason: " + ReasonsToString(R));
}

void TElX509CertificateValidatorLogger::CertificateValidationStarted(const TElX509Certificate* X,
                                                                     const TElX509Certificate* C,
                                                                     TSBCertificateValidity V,
                                                                     TSBCertificateValidityReason R) {
  Enter("Starting validation of certificate (" + CertificateToString(X, false) + ") with CA certificate (" +
        CertificateToString(C, false) + "), starting validity: " + ValidityToString(V) +
        ", starting reason: " + ReasonsToString(R));
}

void TElX509CertificateValidatorLogger::CertificateValidationFinished(const TElX509Certificate* X,
                                                                      const TElX509Certificate* C,
                                                                      TSBCertificateValidity V,
                                                                      TSBCertificateValidityReason R) {
  Leave("Certificate validation finished (" + CertificateToString(X, false) + ") with CA certificate (" +
        CertificateToString(C, false) + "), general validity: " + ValidityToString(V) +
        ", general reason: " + ReasonsToString(R));
}

void TElX509CertificateValidatorLogger::OCSPCheckStarted(const TElX509Certificate* X, TDateTime M) {
  Enter("Starting certificate OCSP check (CN=" + (X ? X->GetSubjectName().CommonName : std::string()) + ") (at " +
        LogDateTimeText(M) + ")");
}

void TElX509CertificateValidatorLogger::OCSPCheckFinished(const TElX509Certificate* X, TSBCertificateValidity V,
                                                          TSBCertificateValidityReason R, bool Exists) {
  Leave("OCSP check completed for certificate (CN=" + (X ? X->GetSubjectName().CommonName : std::string()) +
        "), general validity: " + ValidityToString(V) + ", general reason: " + ReasonsToString(R) +
        ", OCSP exists: " + BoolToText(Exists));
}

void TElX509CertificateValidatorLogger::CRLCheckStarted(const TElX509Certificate* X, TDateTime M) {
  Enter("Starting certificate CRL check (CN=" + (X ? X->GetSubjectName().CommonName : std::string()) + ") (at " +
        LogDateTimeText(M) + ")");
}

void TElX509CertificateValidatorLogger::CRLCheckFinished(const TElX509Certificate* X, TSBCertificateValidity V,
                                                         TSBCertificateValidityReason R, bool Exists) {
  Leave("CRL check completed for certificate (CN=" + (X ? X->GetSubjectName().CommonName : std::string()) +
        "), general validity: " + ValidityToString(V) + ", general reason: " + ReasonsToString(R) +
        ", CRL exists: " + BoolToText(Exists));
}

void TElX509CertificateValidatorLogger::CRLValidationStarted(const TElAbstractCRL* CRL, TDateTime M) {
  std::string cn = CRL ? CommonNameOf(CRL->GetIssuer()) : std::string();
  Enter("Starting CRL validation (CN=" + cn + ", this update=" + LogDateTimeText(CRL ? CRL->GetThisUpdate() : 0) +
        ", next update: " + LogDateTimeText(CRL ? CRL->GetNextUpdate() : 0) + ") (at " + LogDateTimeText(M) + ")");
}

void TElX509CertificateValidatorLogger::CRLValidationFinished(const TElAbstractCRL*, bool Result,
                                                              TSBCertificateValidityReason R) {
  Leave("CRL validation finished, result: " + BoolToText(Result) + ", general reason: " + ReasonsToString(R));
}

void TElX509CertificateValidatorLogger::OCSPValidationStarted(const TElOCSPResponse* Response, TDateTime M) {
  std::string cn = Response ? CommonNameOf(Response->GetResponderID().GetName()) : std::string();
  Enter("Starting OCSP validation (CN=" + cn + ", produced at=" +
        LogDateTimeText(Response ? Response->GetProducedAt() : 0) + ") (at " + LogDateTimeText(M) + ")");
}

void TElX509CertificateValidatorLogger::OCSPValidationFinished(const TElOCSPResponse*, bool Result,
                                                               TSBCertificateValidity V,
                                                               TSBCertificateValidityReason R) {
  Leave("OCSP validation finished, result: " + BoolToText(Result) + ", general validity: " + ValidityToString(V) +
        ", general reason: " + ReasonsToString(R));
}

void TElX509CertificateValidatorLogger::Log(const std::string& Text) { AddLine(FLevel, Text); }

void TElX509CertificateValidatorLogger::AddLine(int32_t Level, const std::string& Text) {
  FLines.push_back(std::string(size_t(Level > 0 ? Level : 0) * 2, ' ') + Text);
}

std::string TElX509CertificateValidatorLogger::ValidityToString(TSBCertificateValidity V) {
  return CertificateValidityToString(V);
}

std::string TElX509CertificateValidatorLogger::ReasonsToString(TSBCertificateValidityReason R) {
  return CertificateReasonsToString(R);
}

void TElX509CertificateValidatorLogger::Clear() {
  FLevel = 0;
  FLines.clear();
}

std::string TElX509CertificateValidatorLogger::GetText() const {
  std::string out;
  for (const std::string& l : FLines) out += l + "\n";
  return out;
}

// --- texts -------------------------------------------------------------------

std::string CertificateValidityToString(TSBCertificateValidity V) {
  switch (V) {
    case cvOk: return "VALID";
    case cvSelfSigned: return "SELF-SIGNED";
    case cvInvalid: return "INVALID";
    case cvStorageError: return "STORAGE ERROR";
    case cvChainUnvalidated: return "CHAIN UNVALIDATED";
  }
  return "UNKNOWN";
}

std::string CertificateReasonsToString(TSBCertificateValidityReason R) {
  static const char* const kTexts[] = {"bad data, ",          "revoked, ",           "not yet valid, ",
                                       "expired, ",           "invalid signature, ", "unknown CA, ",
                                       "CA unauthorized, ",   "CRL not verified, ",  "OCSP not verified, ",
                                       "identity mismatch, ", "no key usage, ",      "blocked, ",
                                       "failure, ",           "chain loop, "};
  std::string out;
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i)
    if (R & (1u << i)) out += kTexts[i];
  if (out.size() >= 2) out.resize(out.size() - 2);
  return out.empty() ? "NIL" : out;
}

std::string StrategyToString(TSBX509CrossCertificationValidationStrategy Strategy) {
  switch (Strategy) {
    case csvsOptimistic: return "Optimistic";
    case csvsPessimistic: return "Pessimistic";
    case csvsSmart: return "Smart";
    case csvsNoCrossCertification: return "No Cross Certification";
  }
  return "Unknown";
}

std::string CertificateToString(const TElX509Certificate* Certificate, bool Detailed) {
  if (!Certificate) return "<NULL>";
  TElRDNConverter names;
  std::string out = names.SaveToString(Certificate->GetSubjectRDN()) + ", hash: " +
                    HexPairs(Certificate->GetHashSHA1());
  if (Detailed) {
    out += ", issuer: " + names.SaveToString(Certificate->GetIssuerRDN()) +
           ", s/n: " + HexPairs(Certificate->GetSerialNumber()) + ", valid from " +
           DateText(Certificate->GetValidFrom()) + " to " + DateText(Certificate->GetValidTo());
  }
  return out;
}

std::string BoolToText(bool Value) { return Value ? "True" : "False"; }

std::string LogDateTimeText(TDateTime Value) { return DateTimeToText(Value); }

}  // namespace ovik
