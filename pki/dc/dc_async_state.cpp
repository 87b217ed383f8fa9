/*
 * Turns a two-step signing state into DER and back, and manages the messages the state owns.
 * Saving gives each message a tag for its kind, and loading uses that tag to pick the class to
 * build, so WriteMessage and ReadMessage must keep the same field order. Parse failures of a state
 * end in BadState, which throws, and LoadFromBytes works on locals so that a failed load changes
 * nothing. The free functions at the end make operation ids and encode the pair of operation id
 * and user data.
 */
#include "pki/dc/dc_async_state.h"

#include <cstdio>

#include "asn1/der_writers.h"
#include "crypto/random/random.h"
#include "pki/dc/dc_der.h"

namespace ovik {

namespace {

using dcder::DERElement;
using dcder::Fields;
using dcder::WriteText;
using dcder::WriteUInt;

// Written first in each state; LoadFromBytes refuses any other value, so raising it makes states
// saved earlier unreadable.
constexpr uint64_t kStateVersion = 1;
// Context-specific constructed tags: the low five bits hold the number, so 0xA1 is [1].
constexpr uint8_t kTagRequest = 0xA0;
constexpr uint8_t kTagResponse = 0xA1;
constexpr uint8_t kTagError = 0xA2;

[[noreturn]] void BadState() { throw EElDCProcessingError(SB_DC_ERROR_BAD_STATE_DATA, "Bad asynchronous state data"); }

// Fields are known by position alone, so empty ones are still written to hold their place. The
// casts rely on GetKind matching the real class.
ByteArray WriteMessage(const TElDCMessage& M) {
  switch (M.GetKind()) {
    case dmkOperationRequest: {
      const auto& r = static_cast<const TElDCOperationRequestMessage&>(M);
      // The cast to uint32_t keeps negative codes writable: -1 goes out as 4294967295, and
      // Fields::Int32 turns it back into -1.
      return WriteConstructedFromArray(
          kTagRequest, {WriteText(r.GetID()), WriteUInt(uint32_t(r.GetOperation())), WriteText(r.GetOperationName()),
                        WriteOctetString(r.GetSource()), WriteOctetString(r.GetHashAlgorithm()),
                        WriteText(r.GetDocumentID()), WriteOctetString(r.GetAsyncData()),
                        WriteOctetString(r.GetSignParameters()), WriteBoolean(r.GetIncludeCertificates())});
    }
    case dmkOperationResponse: {
      const auto& r = static_cast<const TElDCOperationResponseMessage&>(M);
      ByteArrayList params;
      for (int32_t i = 0; i < r.GetParameters().GetCount(); ++i)
        params.push_back(
            WriteArraySequence({WriteText(r.GetParameters().GetKey(i)), WriteOctetString(r.GetParameters().GetValue(i))}));
      return WriteConstructedFromArray(kTagResponse,
                                       {WriteText(r.GetID()), WriteText(r.GetRequestID()),
                                        WriteUInt(uint32_t(r.GetOperation())), WriteOctetString(r.GetResult()),
                                        WriteArraySequence(params)});
    }
    case dmkError: {
      const auto& e = static_cast<const TElDCErrorMessage&>(M);
      return WriteConstructedFromArray(kTagError, {WriteText(e.GetID()), WriteText(e.GetRequestID()),
                                                   WriteUInt(uint32_t(e.GetCode())), WriteText(e.GetErrorMessage())});
    }
  }
  return {};
}

// The id comes first in all three forms, so it is read before the tag is looked at.
std::unique_ptr<TElDCMessage> ReadMessage(const DERElement& E) {
  Fields f(E.Content);
  std::string id;
  if (!f.Text(id)) BadState();
  if (E.Tag == kTagRequest) {
    auto r = std::make_unique<TElDCOperationRequestMessage>();
    int32_t op = 0;
    std::string name, doc;
    ByteArray source, hash, data, params;
    bool certs = false;
    // The reads run left to right and stop at the first failure; Done then refuses extra fields.
    // The message is filled only after all of them succeed.
    if (!f.Int32(op) || !f.Text(name) || !f.Octets(source) || !f.Octets(hash) || !f.Text(doc) || !f.Octets(data) ||
        !f.Octets(params) || !f.Bool(certs) || !f.Done())
      BadState();
    r->SetOperation(op);
    r->SetOperationName(std::move(name));
    r->SetSource(source);
    r->SetHashAlgorithm(hash);
    r->SetDocumentID(std::move(doc));
    r->SetAsyncData(data);
    r->SetSignParameters(params);
    r->SetIncludeCertificates(certs);
    r->SetID(std::move(id));
    return r;
  }
  if (E.Tag == kTagResponse) {
    auto r = std::make_unique<TElDCOperationResponseMessage>();
    std::string request;
    int32_t op = 0;
    ByteArray result;
    DERElement list;
    if (!f.Text(request) || !f.Int32(op) || !f.Octets(result) || !f.Element(0x30, list) || !f.Done()) BadState();
    Fields items(list.Content);
    if (!items.Ok()) BadState();
    while (!items.Done()) {
      DERElement pair;
      std::string key;
      ByteArray value;
      if (!items.Element(0x30, pair)) BadState();
      Fields kv(pair.Content);
      if (!kv.Text(key) || !kv.Octets(value) || !kv.Done()) BadState();
      r->GetParameters().Add(std::move(key), std::move(value));
    }
    r->SetRequestID(std::move(request));
    r->SetOperation(op);
    r->SetResult(result);
    r->SetID(std::move(id));
    return r;
  }
  if (E.Tag == kTagError) {
    auto e = std::make_unique<TElDCErrorMessage>();
    std::string request, text;
    int32_t code = 0;
    if (!f.Text(request) || !f.Int32(code) || !f.Text(text) || !f.Done()) BadState();
    e->SetRequestID(std::move(request));
    e->SetCode(code);
    e->SetErrorMessage(std::move(text));
    e->SetID(std::move(id));
    return e;
  }
  BadState();
}

}  // namespace

// Deep copy: each message is cloned, so the two states share none. Clearing first would empty the
// source on self-assignment, which is why operator= tests for it.
void TElDCAsyncState::Assign(const TElDCAsyncState& Other) {
  FAsyncStateType = Other.FAsyncStateType;
  FSubtype = Other.FSubtype;
  FMessages.clear();
  for (const auto& m : Other.FMessages) FMessages.push_back(m->Clone());
}

// Takes ownership. The pointer returned stays good until the message is removed, as growing the
// vector moves the unique_ptr and not the message.
TElDCMessage* TElDCAsyncState::AddMessage(std::unique_ptr<TElDCMessage> Message) {
  FMessages.push_back(std::move(Message));
  return FMessages.back().get();
}

// The state keeps ownership of the result, and with duplicate ids the earliest request wins.
TElDCOperationRequestMessage* TElDCAsyncState::FindRequest(std::string_view ID) const {
  for (const auto& m : FMessages)
    if (m->GetKind() == dmkOperationRequest && m->GetID() == ID)
      return static_cast<TElDCOperationRequestMessage*>(m.get());
  return nullptr;
}

void TElDCAsyncState::TakeAnswers(const TElDCAsyncState& Reply) {
  for (int32_t i = 0; i < Reply.GetMessageCount(); ++i) {
    const TElDCMessage* m = Reply.GetMessage(i);
    if (m->GetKind() != dmkOperationRequest) AddMessage(m->Clone());
  }
}

ByteArray TElDCAsyncState::SaveToBytes() const {
  ByteArrayList messages;
  for (const auto& m : FMessages) messages.push_back(WriteMessage(*m));
  return WriteArraySequence(
      {WriteUInt(kStateVersion), WriteText(FAsyncStateType), WriteText(FSubtype), WriteArraySequence(messages)});
}

void TElDCAsyncState::LoadFromBytes(ByteSpan Data) {
  if (Data.size() > SB_DC_MAX_STATE_SIZE) BadState();
  DERElement root, list;
  if (!keyfile::DERReadSingle(Data, 0x30, root)) BadState();
  Fields f(root.Content);
  uint64_t version = 0;
  std::string type, subtype;
  // UInt already refuses versions above kStateVersion; the comparison catches the lower ones, such
  // as 0.
  if (!f.UInt(kStateVersion, version) || version != kStateVersion || !f.Text(type) || !f.Text(subtype) ||
      !f.Element(0x30, list) || !f.Done())
    BadState();
  std::vector<DERElement> items;
  if (!keyfile::DERReadChildren(list.Content, items)) BadState();
  std::vector<std::unique_ptr<TElDCMessage>> messages;
  for (const DERElement& e : items) messages.push_back(ReadMessage(e));
  // By now all messages are built, and the moves below cannot throw, so the three fields change
  // together or not at all.
  FAsyncStateType = std::move(type);
  FSubtype = std::move(subtype);
  FMessages = std::move(messages);
}

std::string DCNewOperationID() {
  uint8_t b[16];
  RandomGenerate(b, sizeof b);
  // Byte 6 gets version 4 in its high half and byte 8 the variant bits 10: 0xAB becomes 0x4B and
  // 0xFF becomes 0xBF. The other 122 bits stay random.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

ByteArray EncodeAsyncStateParams(ByteSpan OperationID, ByteSpan UserData) {
  return WriteArraySequence({WriteOctetString(OperationID), WriteOctetString(UserData)});
}

// Decodes into locals first, so both outputs keep their old values when it throws. Either part may
// have zero length.
void DecodeAsyncStateParams(ByteSpan Data, ByteArray& OperationID, ByteArray& UserData) {
  DERElement root;
  ByteArray id, data;
  bool ok = keyfile::DERReadSingle(Data, 0x30, root);
  if (ok) {
    Fields f(root.Content);
    ok = f.Octets(id) && f.Octets(data) && f.Done();
  }
  if (!ok) throw EElDCProcessingError(SB_DC_ERROR_INVALID_STATE_PARAMS, "Invalid async state parameters");
  OperationID = std::move(id);
  UserData = std::move(data);
}

}  // namespace ovik
