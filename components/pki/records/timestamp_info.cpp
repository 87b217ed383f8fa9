/*
 * Fills, copies and compares time-stamp records. AssignTSPInfo copies what a parsed token says
 * into plain fields, after which the record no longer needs the token object; validation results
 * and list indices are set separately. FindNativeSignerCertificate works back from the stored
 * bytes, or from the signer fields when the bytes do not help. The collection finds a record by
 * comparing encoded tokens.
 */
#include "components/pki/records/timestamp_info.h"

#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/record_lists.h"
#include "names/rdn.h"
#include "pki/tsp/tsp_info.h"

namespace ovik {

namespace {

// Seconds, milliseconds and microseconds in microseconds; 0 when the sum
// does not fit.
int64_t AccuracyMicroseconds(int64_t Sec, int64_t Milli, int64_t Micro) {
  int64_t s = 0, m = 0, total = 0;
  // The builtins return true on overflow, and the chain stops at the first one. For 1 s, 500 ms
  // and 250 us, s is 1000000, m is 500000 and the total is 1500250.
  if (__builtin_mul_overflow(Sec, int64_t(1000000), &s) || __builtin_mul_overflow(Milli, int64_t(1000), &m) ||
      __builtin_add_overflow(s, m, &total) || __builtin_add_overflow(total, Micro, &total))
    return 0;
  return total;
}

}  // namespace

// Assigning a default-built struct restores the initial values, so a field added to the struct is
// reset without a change here.
void CTimestampInfo::Clear() { static_cast<TTimestampInfoFields&>(*this) = TTimestampInfoFields(); }

void CTimestampInfo::Assign(CDavContainerComponentBase* Source) {
  // Unlike a copy from a record, this path also resets the signature index to -1.
  if (!Source) {
    Clear();
    return;
  }
  auto* src = dynamic_cast<CTimestampInfo*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  CDavContainerComponentBase::Assign(Source);
  // The struct copy below overwrites all the fields, so the target's own index is saved before it
  // and put back after.
  int32_t keep = FSignatureIndex;
  static_cast<TTimestampInfoFields&>(*this) = static_cast<const TTimestampInfoFields&>(*src);
  FSignatureIndex = keep;
  FCertificateIndex = -1;
}

std::unique_ptr<CDavContainerComponentBase> CTimestampInfo::CreateInstance() {
  return std::make_unique<CTimestampInfo>();
}

void CTimestampInfo::AssignTSPInfo(const TElClientTSPInfo* Info) {
  if (!Info) return;
  FBytes = Info->GetCMS();
  FHashAlgorithm = CPKIUtils::GetHashAlgorithmStr(Info->GetHashAlgorithm());
  FSerialNumber = Info->GetSerialNumber();
  FTime = Info->GetTime();
  // Only a URI names the authority here; the component that adds the record
  // puts the certificate's subject in its place when it finds it.
  const TElGeneralName* tsa = Info->GetTSAName();
  // NameType is checked before the URI is read; a name in another form leaves the text empty.
  FTSAName = Info->GetTSANameSet() && tsa && tsa->NameType == gnUniformResourceIdentifier
                 ? tsa->UniformResourceIdentifier
                 : std::string();
  FAccuracy = Info->GetAccuracySet() ? AccuracyMicroseconds(Info->GetAccuracySec(), Info->GetAccuracyMilli(),
                                                            Info->GetAccuracyMicro())
                                     : 0;
  FSignerIssuerRDN = Info->GetSignerIssuerRDN();
  FSignerSerialNumber = Info->GetSignerSerialNumber();
  FSignerSubjectKeyIdentifier = Info->GetSignerSubjectKeyIdentifier();
  // Both indices are dropped with the former token, so callers set them after this call, not
  // before.
  FCertificateIndex = -1;
  FSignatureIndex = -1;
}

void CTimestampInfo::SetNativeTimestampType(TSBCMSTimestampType NativeValue) {
  FTimestampType = CPKIUtils::ConvertTimestampType(NativeValue);
}

TElCertificateRef CTimestampInfo::FindNativeSignerCertificate(TElCustomCertStorage* KnownCerts) const {
  if (!KnownCerts) return nullptr;
  // The token's own signer identifier, and its signature to choose among
  // several certificates that answer it.
  TElClientTSPInfo token;
  // Once the stored token parses and has a signer identifier, its answer is final, even when null;
  // the fields below are not tried then.
  if (!FBytes.empty() && token.ParseCMS(FBytes) >= 0 && token.GetSignerID())
    return token.GetSignerCertificateFrom(KnownCerts);
  // A record without its token: the identifier as the record shows it.
  TElPKCS7Issuer id;
  // The key identifier wins when present; issuer and serial number are used only without it.
  if (!FSignerSubjectKeyIdentifier.empty()) {
    id.SetIdentifierKind(sikSubjectKeyIdentifier);
    id.SetSubjectKeyIdentifier(FSignerSubjectKeyIdentifier);
  } else {
    StringToRDN(*id.GetIssuer(), FSignerIssuerRDN);
    id.SetSerialNumber(FSignerSerialNumber);
  }
  const std::vector<TElCertificateRef> found = CertificatesIdentifiedBy(KnownCerts, id);
  // An ambiguous identifier counts as no match: with two certificates found, the result is null
  // rather than the first of them.
  return found.size() == 1 ? found.front() : nullptr;
}

bool CTimestampInfo::SameTimestamp(const TElClientTSPInfo* Info) const { return Info && FBytes == Info->GetCMS(); }

std::string CTimestampInfo::GetTime() const { return CDavUtils::DateTimeToString(FTime); }

void CTimestampInfo::SetTime(const std::string& Value) {
  // Empty text means no time, stored as 0, and is not passed to the parser.
  FTime = Value.empty() ? 0 : CDavUtils::StringToDateTime(Value);
}

std::unique_ptr<CDavCollectionComponentBase> CTimestampInfoCollection::CreateInstance() {
  return std::make_unique<CTimestampInfoCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CTimestampInfoCollection::CreateElementInstance() {
  return std::make_unique<CTimestampInfo>();
}

void CTimestampInfoCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }

CTimestampInfo* CTimestampInfoCollection::GetTimestampInfo(int32_t Index) {
  return TypedRecord<CTimestampInfo>(*this, Index);
}

int32_t CTimestampInfoCollection::FindIndex(const TElClientTSPInfo* TSPInfo) {
  if (!TSPInfo) return -1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    // An element of another class is skipped here, whereas GetTimestampInfo raises for it.
    auto* t = dynamic_cast<CTimestampInfo*>(GetItem(i));
    if (t && t->SameTimestamp(TSPInfo)) return i;
  }
  return -1;
}

int32_t CTimestampInfoCollection::FindIndex(const CTimestampInfo* ATimestamp) {
  if (!ATimestamp) return -1;
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* t = dynamic_cast<CTimestampInfo*>(GetItem(i));
    // Compares content, not addresses, so a copy is found too, and among equal tokens the lowest
    // index is returned. Two records without bytes also count as equal.
    if (t && t->GetBytes() == ATimestamp->GetBytes()) return i;
  }
  return -1;
}

}  // namespace ovik
