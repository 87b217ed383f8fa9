/*
 * Keeps a CRL or an OCSP response in a record that owns one native object and, beside it, only the
 * location text. The loading constructors create an empty native object first and let
 * CCertificateLoader fill it; the getters then read that object on every call and turn names,
 * times and algorithm codes into text. Assign swaps in a newly filled native object. The two
 * collections supply the element class and leave type checks to the shared list helpers.
 */
#include "components/pki/records/revocation_records.h"

#include "components/pki/records/certificate_loader.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/records/record_lists.h"
#include "names/rdn.h"

namespace ovik {

CCRL::CCRL() : FCRL(std::make_unique<TElCertificateRevocationList>()) {}

// Delegating to the default constructor makes FCRL exist before the loader dereferences it. If the
// load throws, the exception leaves the constructor and no half-loaded record remains.
CCRL::CCRL(ByteSpan Bytes, int32_t StartIndex, int32_t Count) : CCRL() {
  CCertificateLoader::LoadCRL(*FCRL, Bytes, StartIndex, Count);
}

CCRL::CCRL(const std::string& Location) : CCRL() {
  CCertificateLoader::LoadCRL(*FCRL, Location);
  FLocation = Location;
}

CCRL::CCRL(TElStream& Stream) : CCRL() { CCertificateLoader::LoadCRL(*FCRL, Stream); }

CCRL::~CCRL() = default;

void CCRL::Assign(CDavContainerComponentBase* Source) {
  // The cast gives null for a null Source as well as for another class, so both raise the type
  // error.
  auto* src = dynamic_cast<CCRL*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  // The copy is built aside and moved in afterwards: a throw while copying keeps the old CRL, and
  // assigning a record to itself does not destroy its own source. Pointers taken earlier from
  // GetNativeCRL dangle after the move.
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

std::string CCRL::GetSigAlgorithm() const {
  // Tests the identifier object first, since an empty CRL may have none to take an algorithm from.
  if (!FCRL->GetSignatureAlgorithmIdentifier()) return "Unknown";
  return CPKIUtils::GetCertPublicKeyAlgorithmStr(FCRL->GetSignatureAlgorithm());
}

ByteArray CCRL::GetCAKeyID() const {
  auto& ext = FCRL->GetExtensions();
  // The presence bit decides, not the stored bytes: SetCAKeyID with an empty value clears only the
  // bit, and the identifier left behind must not show here.
  if (!(ext.GetPresent() & crlAuthorityKeyIdentifier)) return ByteArray();
  return ext.GetAuthorityKeyIdentifier().KeyIdentifier;
}

void CCRL::SetCAKeyID(ByteSpan Value) {
  auto& ext = FCRL->GetExtensions();
  if (Value.empty()) {
    // The complement and the mask are computed as int, hence the cast back to uint8_t. The other
    // extensions' bits stay as they were.
    ext.SetPresent(uint8_t(ext.GetPresent() & ~crlAuthorityKeyIdentifier));
    return;
  }
  ext.GetAuthorityKeyIdentifier().SetKeyIdentifier(Value);
  ext.SetPresent(uint8_t(ext.GetPresent() | crlAuthorityKeyIdentifier));
}

COCSPResponse::COCSPResponse() : FResponse(std::make_unique<TElOCSPResponse>()) {}

COCSPResponse::COCSPResponse(ByteSpan Bytes, int32_t StartIndex, int32_t Count) : COCSPResponse() {
  CCertificateLoader::LoadOCSP(*FResponse, Bytes, StartIndex, Count);
}

COCSPResponse::COCSPResponse(const std::string& Location) : COCSPResponse() {
  CCertificateLoader::LoadOCSP(*FResponse, Location);
  FLocation = Location;
}

COCSPResponse::COCSPResponse(TElStream& Stream) : COCSPResponse() { CCertificateLoader::LoadOCSP(*FResponse, Stream); }

COCSPResponse::~COCSPResponse() = default;

void COCSPResponse::Assign(CDavContainerComponentBase* Source) {
  auto* src = dynamic_cast<COCSPResponse*>(Source);
  if (!src) CDavUtils::RaiseInvalidObjectTypeException();
  // Same order as in CCRL::Assign: fill the new response, then replace the old one.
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
  // A responder ID carries either a name or a key hash, so with a hash there is no name to print.
  if (!id.GetKeyHash().empty()) return std::string();
  return RDNToString(id.GetName());
}

std::string COCSPResponse::GetIssuer() const {
  return CPKIUtils::GetFriendlyNameFromRDN(FResponse->GetResponderID().GetName());
}

std::string COCSPResponse::GetProducedAt() const { return CDavUtils::DateTimeToString(FResponse->GetProducedAt()); }

std::unique_ptr<CDavCollectionComponentBase> CCRLCollection::CreateInstance() { return std::make_unique<CCRLCollection>(); }
std::unique_ptr<CDavContainerComponentBase> CCRLCollection::CreateElementInstance() { return std::make_unique<CCRL>(); }

// The helper calls the base Assign by its qualified name; a virtual call there would return to
// this override and recurse without end.
void CCRLCollection::Assign(CDavCollectionComponentBase* Source) { AssignSameList(*this, Source); }

// A null element comes back as null, while an element of another class raises.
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
