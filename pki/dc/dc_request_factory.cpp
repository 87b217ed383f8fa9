/*
 * Builds the request states a signer sends to the service, encodes the two kinds of sign
 * parameters, and keeps documents between the steps. Each Create method fills in what differs by
 * operation, then NewState adds the common fields and wraps the request in a state. IsValidState
 * and GetAsyncData inspect an existing state. The pending store takes no part in building requests
 * here: a document id reaches a request only through TElDCParameters.
 */
#include "pki/dc/dc_request_factory.h"

#include <cmath>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "pki/dc/dc_der.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {

namespace {

using dcder::DERElement;
using dcder::Fields;
using dcder::WriteUInt;

// Signing times travel as milliseconds since the TDateTime epoch.
constexpr double kMsPerDay = 86400000.0;

bool ReadRoot(ByteSpan Data, DERElement& Root) { return keyfile::DERReadSingle(Data, 0x30, Root); }

// Takes over R, whose operation, sign parameters and certificate flag the caller must have set
// already, since none of them is touched here.
std::unique_ptr<TElDCAsyncState> NewState(std::string_view Subtype, std::unique_ptr<TElDCOperationRequestMessage> R,
                                          const std::string& OperationName, ByteSpan Hash, int32_t HashAlgorithm,
                                          ByteSpan AsyncData, const TElDCParameters* DCParameters) {
  R->SetID(DCNewOperationID());
  R->SetOperationName(OperationName);
  R->SetSource(Hash);
  R->SetHashAlgorithm(GetOIDByHashAlgorithm(HashAlgorithm));
  R->SetAsyncData(AsyncData);
  // Null settings leave the document id empty.
  if (DCParameters) R->SetDocumentID(DCParameters->GetDocumentID());
  auto state = std::make_unique<TElDCAsyncState>();
  state->SetSubtype(std::string(Subtype));
  state->AddMessage(std::move(R));
  return state;
}

}  // namespace

// --- sign parameters ------------------------------------------------------

ByteArray TElDCX509SignParameters::SaveToBytes() const {
  // LoadFromBytes reads these six fields in the same order; the uint32_t casts let negative values
  // survive the round trip.
  return WriteArraySequence({WriteUInt(uint32_t(PKAlgorithm)), WriteBoolean(UsePSS), WriteBoolean(PSSParamsPresent),
                             WriteUInt(uint32_t(SaltSize)), WriteUInt(uint32_t(MGFAlgorithm)),
                             WriteUInt(uint32_t(TrailerField))});
}

bool TElDCX509SignParameters::LoadFromBytes(ByteSpan Data) {
  DERElement root;
  if (!ReadRoot(Data, root)) return false;
  Fields f(root.Content);
  // Read into a temporary, so a failure halfway leaves the object unchanged.
  TElDCX509SignParameters p;
  if (!f.Int32(p.PKAlgorithm) || !f.Bool(p.UsePSS) || !f.Bool(p.PSSParamsPresent) || !f.Int32(p.SaltSize) ||
      !f.Int32(p.MGFAlgorithm) || !f.Int32(p.TrailerField) || !f.Done())
    return false;
  *this = p;
  return true;
}

ByteArray TElDCPKCS7SignParameters::SaveToBytes() const {
  // Days become whole milliseconds: 45000.5 is written as 3888043200000. Zero, negative, NaN and
  // values from 1e18 ms up are written as 0, because the field is unsigned.
  const double ms = std::round(SigningTime * kMsPerDay);
  return WriteArraySequence({WriteUInt(Flags), WriteUInt(uint32_t(Version)),
                             WriteUInt(ms > 0 && ms < 1e18 ? uint64_t(ms) : 0), WriteOctetString(ContentType),
                             WriteUInt(uint32_t(TimestampHashAlgorithm)), WriteUInt(uint32_t(Reserved)),
                             WriteOctetString(SignedAttributes), WriteOctetString(UnsignedAttributes)});
}

bool TElDCPKCS7SignParameters::LoadFromBytes(ByteSpan Data) {
  DERElement root;
  if (!ReadRoot(Data, root)) return false;
  Fields f(root.Content);
  TElDCPKCS7SignParameters p;
  uint64_t flags = 0, ms = 0;
  // Flags are capped at 32 bits and the time at 1e18 ms, so both conversions below stay in range.
  if (!f.UInt(0xFFFFFFFFu, flags) || !f.Int32(p.Version) || !f.UInt(uint64_t(1e18), ms) || !f.Octets(p.ContentType) ||
      !f.Int32(p.TimestampHashAlgorithm) || !f.Int32(p.Reserved) || !f.Octets(p.SignedAttributes) ||
      !f.Octets(p.UnsignedAttributes) || !f.Done())
    return false;
  p.Flags = uint32_t(flags);
  // Divides back into days, so a time keeps millisecond precision at best: 43200000 gives 0.5.
  p.SigningTime = double(ms) / kMsPerDay;
  *this = std::move(p);
  return true;
}

// --- pending documents ----------------------------------------------------

TElDCPendingDocumentStore::~TElDCPendingDocumentStore() {
  // Wipes the documents that were never removed before the map frees their memory.
  for (auto& [id, doc] : FDocuments) SecureZero(doc.data(), doc.size());
}

std::string TElDCPendingDocumentStore::Add(ByteArray Document) {
  std::string id;
  // Draws again on a clash, because emplace would leave the existing entry in place and the new
  // document would be lost.
  do id = DCNewOperationID();
  while (FDocuments.count(id));
  FDocuments.emplace(id, std::move(Document));
  return id;
}

std::unique_ptr<TElStream> TElDCPendingDocumentStore::Find(const std::string& ID) const {
  auto it = FDocuments.find(ID);
  if (it == FDocuments.end()) return nullptr;
  return std::make_unique<TElMemoryStream>(it->second);
}

bool TElDCPendingDocumentStore::Remove(const std::string& ID) {
  auto it = FDocuments.find(ID);
  if (it == FDocuments.end()) return false;
  // The wipe has to come before erase, which frees the buffer.
  SecureZero(it->second.data(), it->second.size());
  FDocuments.erase(it);
  return true;
}

// --- the factory ----------------------------------------------------------

std::unique_ptr<TElDCAsyncState> TElDCDefaultRequestFactory::CreatePKCS1SignRequest(
    const std::string& OperationName, ByteSpan Hash, int32_t HashAlgorithm, const TElDCX509SignParameters& Parameters,
    bool IncludeCertificates, ByteSpan AsyncData, const TElDCParameters* DCParameters) const {
  auto r = std::make_unique<TElDCOperationRequestMessage>();
  r->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
  r->SetSignParameters(Parameters.SaveToBytes());
  r->SetIncludeCertificates(IncludeCertificates);
  return NewState(SB_DC_SUBTYPE_PKCS1, std::move(r), OperationName, Hash, HashAlgorithm, AsyncData, DCParameters);
}

std::unique_ptr<TElDCAsyncState> TElDCDefaultRequestFactory::CreatePKCS7SignRequest(
    const std::string& OperationName, ByteSpan Hash, int32_t HashAlgorithm, const TElDCPKCS7SignParameters& Parameters,
    ByteSpan AsyncData, const TElDCParameters* DCParameters) const {
  auto r = std::make_unique<TElDCOperationRequestMessage>();
  r->SetOperation(SB_DC_OPERATION_PKCS7_SIGN);
  r->SetSignParameters(Parameters.SaveToBytes());
  // Copies bit 0 of Flags into the request's own field: Flags 0x21 gives true, 0x20 false.
  r->SetIncludeCertificates(Parameters.Has(TElDCPKCS7SignParameters::pfIncludeCertToMessage));
  return NewState(SB_DC_SUBTYPE_PKCS7, std::move(r), OperationName, Hash, HashAlgorithm, AsyncData, DCParameters);
}

// Looks at type, subtype and message ids; the operation code and sign parameters are not examined.
bool TElDCDefaultRequestFactory::IsValidState(const TElDCAsyncState& State) const {
  if (!SameText(State.GetAsyncStateType(), SB_DC_STATE_STANDARD)) return false;
  if (!State.IsSubtype(SB_DC_SUBTYPE_PKCS1) && !State.IsSubtype(SB_DC_SUBTYPE_PKCS7)) return false;
  int32_t requests = 0;
  for (int32_t i = 0; i < State.GetMessageCount(); ++i) {
    const TElDCMessage* m = State.GetMessage(i);
    if (m->GetKind() == dmkOperationRequest) {
      ++requests;
    } else if (m->GetKind() == dmkOperationResponse) {
      // FindRequest searches the whole state, so a response may stand before its request.
      if (!State.FindRequest(static_cast<const TElDCOperationResponseMessage*>(m)->GetRequestID())) return false;
    }
  }
  // Counted over the whole list, so a state without a request and one with two are both refused.
  return requests == 1;
}

ByteArray TElDCDefaultRequestFactory::GetAsyncData(const TElDCAsyncState& State) const {
  for (int32_t i = 0; i < State.GetMessageCount(); ++i) {
    const TElDCMessage* m = State.GetMessage(i);
    if (m->GetKind() == dmkOperationRequest) return static_cast<const TElDCOperationRequestMessage*>(m)->GetAsyncData();
  }
  return {};
}

}  // namespace ovik
