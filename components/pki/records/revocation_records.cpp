#include "components/pki/records/revocation_records.h"

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/record_lists.h"
#include "names/rdn.h"

namespace ovik {

namespace {

constexpr int32_t kUnsupportedCRLFormat = 0x1B0000C;

ByteSpan RangeOf(ByteSpan bytes, int32_t start, int32_t count) {
  CheckBufferRange(bytes.size(), start, count);
  return bytes.subspan(size_t(start), size_t(count));
}

// The bytes of a local file; a URL is refused.
ByteArray ReadLocation(const std::string& location) {
  if (location.find("://") != std::string::npos)
    CDavUtils::RaiseException("The method is not supported on current platform");
  return CBaseUtils::GetFileBytes(location);
}

}  // namespace

void CheckBufferRange(size_t Size, int32_t StartIndex, int32_t Count) {
  if (StartIndex < 0 || Count < 0 || uint64_t(StartIndex) + uint64_t(Count) > Size)
    CDavUtils::RaiseException(SB_ERROR_INVALID_PARAMETER, "Invalid buffer range");
}

CCRL::CCRL() : FCRL(std::make_unique<TElCertificateRevocationList>()) {}

CCRL::CCRL(ByteSpan Bytes, int32_t StartIndex, int32_t Count) : CCRL() { Load(RangeOf(Bytes, StartIndex, Count)); }

CCRL::CCRL(const std::string& Location) : CCRL() {
  Load(ReadLocation(Location));
  FLocation = Location;
}

void CCRL::Load(ByteSpan Data) {
  int32_t format = TElCertificateRevocationList::DetectCRLFileFormat(Data.data(), int32_t(Data.size()));
  int32_t r = -1;
  if (format == 1) r = FCRL->LoadFromBuffer(Data);
  else if (format == 2) r = FCRL->LoadFromBufferPEM(Data.data(), int32_t(Data.size()), std::string());
  if (r != 0) CDavUtils::RaiseException(kUnsupportedCRLFormat, "Unsupported CRL format");
}

CCRL::~CCRL() = default;

void CCRL::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<CCRL*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  auto fresh = std::make_unique<TElCertificateRevocationList>();
  fresh->Assign(src->FCRL.get());
  FCRL = std::move(fresh);
  FLocation = src->FLocation;
}

std::unique_ptr<CDavContainerComponentBase> CCRL::CreateInstance() { return std::make_unique<CCRL>(); }

ByteArray CCRL::GetBytes() const { return FCRL->GetCRLBinary(); }
std::string CCRL::GetIssuerRDN() const { return RDNToString(FCRL->GetIssuer()); }
std::string CCRL::GetIssuer() const { return CPKIUtils::GetFriendlyNameFromRDN(FCRL->GetIssuer()); }
std::string CCRL::GetThisUpdate() const { return CDavUtils::DateTimeToString(FCRL->GetThisUpdate()); }
std::string CCRL::GetNextUpdate() const { return CDavUtils::DateTimeToString(FCRL->GetNextUpdate()); }
int32_t CCRL::GetEntryCount() const { return FCRL->GetCount(); }
ByteArray CCRL::GetTBS() const { return FCRL->GetTBSBinary(); }

ByteArray CCRL::GetCAKeyID() const {
  auto& ext = FCRL->GetExtensions();
  if (!(ext.GetPresent() & crlAuthorityKeyIdentifier)) return ByteArray();
  return ext.GetAuthorityKeyIdentifier().KeyIdentifier;
}

void CCRL::SetCAKeyID(ByteSpan Value) {
  auto& ext = FCRL->GetExtensions();
  if (Value.empty()) {
    ext.SetPresent(uint8_t(ext.GetPresent() & ~crlAuthorityKeyIdentifier));
    return;
  }
  ext.GetAuthorityKeyIdentifier().SetKeyIdentifier(Value);
  ext.SetPresent(uint8_t(ext.GetPresent() | crlAuthorityKeyIdentifier));
}

COCSPResponse::COCSPResponse() : FResponse(std::make_unique<TElOCSPResponse>()) {}

COCSPResponse::COCSPResponse(ByteSpan Bytes, int32_t StartIndex, int32_t Count) : COCSPResponse() {
  FResponse->Load(RangeOf(Bytes, StartIndex, Count));
}

COCSPResponse::COCSPResponse(const std::string& Location) : COCSPResponse() {
  FResponse->Load(ReadLocation(Location));
  FLocation = Location;
}

COCSPResponse::~COCSPResponse() = default;

void COCSPResponse::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<COCSPResponse*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  auto fresh = std::make_unique<TElOCSPResponse>();
  fresh->Assign(src->FResponse.get());
  FResponse = std::move(fresh);
  FLocation = src->FLocation;
}

std::unique_ptr<CDavContainerComponentBase> COCSPResponse::CreateInstance() { return std::make_unique<COCSPResponse>(); }

ByteArray COCSPResponse::GetBytes() const { return FResponse->GetBasicData(); }
int32_t COCSPResponse::GetEntryCount() const { return FResponse->GetResponseCount(); }

std::string COCSPResponse::GetIssuerRDN() const {
  const TElOCSPResponderID& id = FResponse->GetResponderID();
  if (!id.GetKeyHash().empty()) return std::string();
  return RDNToString(id.GetName());
}

std::string COCSPResponse::GetIssuer() const {
  return CPKIUtils::GetFriendlyNameFromRDN(FResponse->GetResponderID().GetName());
}

std::string COCSPResponse::GetProducedAt() const { return CDavUtils::DateTimeToString(FResponse->GetProducedAt()); }

std::unique_ptr<CDavCollectionComponentBase> CCRLCollection::CreateInstance() { return std::make_unique<CCRLCollection>(); }
std::unique_ptr<CDavContainerComponentBase> CCRLCollection::CreateElementInstance() { return std::make_unique<CCRL>(); }

void CCRLCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }

CCRL* CCRLCollection::GetCRL(int32_t Index) { return TypedRecord<CCRL>(*this, Index); }

std::unique_ptr<CDavCollectionComponentBase> COCSPResponseCollection::CreateInstance() {
  return std::make_unique<COCSPResponseCollection>();
}

std::unique_ptr<CDavContainerComponentBase> COCSPResponseCollection::CreateElementInstance() {
  return std::make_unique<COCSPResponse>();
}

void COCSPResponseCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }

COCSPResponse* COCSPResponseCollection::GetOCSPResponse(int32_t Index) { return TypedRecord<COCSPResponse>(*this, Index); }

}  // namespace ovik
