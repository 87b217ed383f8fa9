#include "online/retrieval/ldap_client.h"

#include "crypto/random/random.h"
#include "net/auth/sasl_client.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {

[[noreturn]] void BadResponse(const char* What) {
  throw EElLDAPSClientError(SB_LDAP_ERROR_BAD_RESPONSE, Format("Invalid server response: %s", What));
}

[[noreturn]] void ServerError(int32_t Code, int32_t ResultCode) {
  throw EElLDAPSClientError(Code, Format("Server returned error %d", ResultCode));
}

void LDAPTrace(const char* Method, const std::string& Text) {
  if (TraceEnabled()) GlobalTrace().Write(llTrace, "LDAP", "SBLDAPSClient", "TElLDAPSClient", Method, Text);
}

// Secrets show as one "*" per character (or octet), never as themselves.
std::string Stars(size_t Count) { return std::string(Count, '*'); }

void TraceBind(int32_t MessageID, const std::string& DN, const std::string& Password, const std::string& Mechanism) {
  if (!TraceEnabled()) return;
  LDAPTrace("Bind", Format("FCurrentMessageID: %d", MessageID));
  LDAPTrace("Bind", "FLDAPDN: " + DN);
  LDAPTrace("Bind", "FPassword: " + Stars(Utf16Length(Password)));
  LDAPTrace("Bind", "FSASLMechanism: " + Mechanism);
}

}  // namespace

TElLDAPMessage* TElLDAPResponse::GetMessage(int32_t Index) const {
  return Index >= 0 && Index < GetCount() ? FMessages[size_t(Index)].get() : nullptr;
}

std::unique_ptr<TElLDAPMessage> TElLDAPResponse::Remove(TElLDAPMessage* Message) {
  for (auto it = FMessages.begin(); it != FMessages.end(); ++it) {
    if (it->get() != Message) continue;
    std::unique_ptr<TElLDAPMessage> taken = std::move(*it);
    FMessages.erase(it);
    return taken;
  }
  return nullptr;
}

TElLDAPSClient::TElLDAPSClient() {
  SetEnabled(false);
  SetPort(389);
  do {
    FCurrentMessageID = int32_t(RandomInt(2147483647));
  } while (FCurrentMessageID == 0);
}

void SplitString(const std::string& Text, char Separator, const std::string& Dropped,
                 std::vector<std::string>& List) {
  std::string field;
  for (char c : Text) {
    if (Dropped.find(c) != std::string::npos) continue;
    if (c == Separator) {
      List.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) List.push_back(field);
}

void TElLDAPSClient::SetAttributes(const std::string& Value) {
  FAttributes = Value;
  FAttributeList.clear();
  if (!Value.empty()) SplitString(Value, ',', " ", FAttributeList);
}

void TElLDAPSClient::Connect() {
  Open();
  if (FAuthType == autSASL) BindSASL();
  else BindSimple();
}

void TElLDAPSClient::Disconnect() {
  if (!GetConnected()) return;
  try {
    SendRequest(TElLDAPUnbindMessage(FCurrentMessageID));
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
  Close(false);
}

void TElLDAPSClient::BindSimple() {
  if (!FPassword.empty() && !GetEnabled() && !FAllowPlainPasswordBind)
    throw EElLDAPSClientError(SB_LDAP_ERROR_PLAIN_PASSWORD, "Password bind over a connection without TLS");
  const int32_t id = FCurrentMessageID;
  TraceBind(id, FLDAPDN, FPassword, FSASLMechanism);
  SendRequest(TElLDAPSimpleBindMessage(id, FLDAPDN, FPassword));
  TElLDAPResponse response;
  GetResponse(response, id, 0x61);
  auto* answer = dynamic_cast<TElLDAPBindResponseMessage*>(response.GetMessage(response.GetCount() - 1));
  if (!answer) BadResponse("no bind response");
  if (!answer->GetSuccess()) ServerError(SB_LDAP_ERROR_BIND, answer->GetResultCode());
}

TElLDAPBindResponseMessage* TElLDAPSClient::SASLStep(TElLDAPResponse& Response, const std::string& Mechanism,
                                                     const ByteArray& Credentials) {
  const int32_t id = FCurrentMessageID;
  // The user goes in the mechanism's data; directory servers refuse a
  // bind name that is not a DN, and SASL binds leave it empty.
  SendRequest(TElLDAPSASLBindMessage(id, "", Mechanism, Credentials, !Credentials.empty()));
  GetResponse(Response, id, 0x61);
  auto* answer = dynamic_cast<TElLDAPBindResponseMessage*>(Response.GetMessage(Response.GetCount() - 1));
  if (!answer || Response.GetCount() != 1) BadResponse("no bind response");
  return answer;
}

void TElLDAPSClient::BindSASL() {
  std::unique_ptr<TElSASLClient> mechanism = CreateSASLClient(FSASLMechanism);
  if (!mechanism) throw EElLDAPSClientError(SB_LDAP_ERROR_SASL, "SASL error");
  if (mechanism->SendsSecretInClear() && !FPassword.empty() && !GetEnabled() && !FAllowPlainPasswordBind)
    throw EElLDAPSClientError(SB_LDAP_ERROR_PLAIN_PASSWORD, "Password bind over a connection without TLS");
  TraceBind(FCurrentMessageID, FLDAPDN, FPassword, FSASLMechanism);
  mechanism->SetValue("UserName", FLDAPDN);
  mechanism->SetValue("Password", FPassword);
  mechanism->SetValue("Host", GetAddress());
  auto exchange = [&](const ByteArray& Credentials, int32_t& Code, ByteArray& ServerData) {
    // Client data may hold the password itself (PLAIN, LOGIN) or a proof
    // open to guessing: its octets are not written.
    LDAPTrace("BindSASL", "Response: " + Stars(Credentials.size()));
    TElLDAPResponse response;
    // Servers match mechanism names as registered, in upper case.
    TElLDAPBindResponseMessage* answer = SASLStep(response, mechanism->GetMechanismName(), Credentials);
    Code = answer->GetResultCode();
    // The message keeps the credentials as text, one character per
    // octet; mechanisms need the octets back (NTLM's are binary).
    ServerData = BytesOf(Utf8ToLatin1(answer->GetServerSaslCreds()));
  };
  int32_t code = 0;
  ByteArray serverData;
  exchange(mechanism->Step({}), code, serverData);
  while (!mechanism->GetComplete() && (code == 0 || code == 14)) {
    ByteArray clientData;
    try {
      clientData = mechanism->Step(serverData);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // Tell the server the exchange is off; a bind that could not be
      // finished (or whose server proved nothing) is no bind.
      try {
        SendRequest(TElLDAPSASLBindMessage(FCurrentMessageID, "", "PLAIN", ByteArray(), false));
      } catch (const std::exception& e2) {
        if (IsFatalException(e2)) throw;
      }
      throw EElLDAPSClientError(SB_LDAP_ERROR_SASL, "SASL error");
    }
    if (code == 14) {
      exchange(clientData, code, serverData);
    } else {
      if (!clientData.empty()) throw EElLDAPSClientError(SB_LDAP_ERROR_SASL, "SASL error");
      // The server is done and the mechanism has nothing more to say.
      if (!mechanism->GetComplete()) throw EElLDAPSClientError(SB_LDAP_ERROR_SASL, "SASL error");
    }
  }
  if (code != 0) ServerError(SB_LDAP_ERROR_SERVER, code);
}

std::unique_ptr<TElLDAPResponse> TElLDAPSClient::Search(const std::string& BaseDN, TSBLDAPScope Scope,
                                                        const std::string& Filter,
                                                        const std::vector<std::string>& Attributes, bool TypesOnly) {
  const int32_t id = FCurrentMessageID;
  TElLDAPSearchMessage request(id, BaseDN, Scope, Filter, Attributes, TypesOnly);
  if (Filter == "---" && OnCustomSearchFilter && request.GetFilterTag())
    OnCustomSearchFilter(*this, request, *request.GetFilterTag());
  SendRequest(request);
  auto response = std::make_unique<TElLDAPResponse>();
  GetResponse(*response, id, 0x65);
  auto* done = dynamic_cast<TElLDAPResultMessage*>(response->GetMessage(response->GetCount() - 1));
  if (!done) BadResponse("no search result");
  if (!done->GetSuccess()) ServerError(SB_LDAP_ERROR_SERVER, done->GetResultCode());
  response->Remove(done);
  return response;
}

std::unique_ptr<TElLDAPResponse> TElLDAPSClient::Search(const std::string& BaseDN, TSBLDAPScope Scope,
                                                        const std::vector<std::string>& Attributes, bool TypesOnly) {
  return Search(BaseDN, Scope, "---", Attributes, TypesOnly);
}

std::unique_ptr<TElLDAPResponse> TElLDAPSClient::Search() {
  return Search(FBaseDN, FScope, FFilter, FAttributeList, FAttributesOnly);
}

void TElLDAPSClient::Modify(const std::string& DN, const std::vector<TElLDAPPartialAttribute*>& Changes) {
  const int32_t id = FCurrentMessageID;
  TElLDAPModifyMessage request(id, DN, Changes);
  SendRequest(request);
  TElLDAPResponse response;
  GetResponse(response, id, request.GetOperationTag() == 0x66 ? 0x67 : 0x69);
  auto* result = dynamic_cast<TElLDAPResultMessage*>(response.GetMessage(response.GetCount() - 1));
  if (!result || response.GetCount() != 1) BadResponse("unexpected answer to a change");
  if (!result->GetSuccess()) ServerError(SB_LDAP_ERROR_SERVER, result->GetResultCode());
}

void TElLDAPSClient::SendRequest(const TElLDAPMessage& Message) {
  const ByteArray bytes = Message.SaveToBytes();
  if (TraceEnabled()) {
    LDAPTrace("SendRequest", Format("Req Code: %d", Message.GetOperationTag()));
    LDAPTrace("SendRequest", Format("Req ID: %d", Message.GetMessageID()));
    // A bind request carries the password (or the mechanism's data).
    if (Message.GetOperationTag() != 0x60) LDAPTrace("SendRequest", "Buf: " + BinaryToHex(bytes));
  }
  SendData(bytes);
  FCurrentMessageID = FCurrentMessageID == 2147483647 ? 1 : FCurrentMessageID + 1;
}

void TElLDAPSClient::ReadExactly(uint8_t* Buffer, int32_t Count) {
  int32_t got = 0;
  while (got < Count) {
    int32_t n = 0;
    try {
      n = ReceiveData(Buffer + got, Count - got);
    } catch (const EElSimpleSSLClientError&) {
      BadResponse("the answer was cut or did not come");
    }
    if (n <= 0) BadResponse("the answer was cut");
    got += n;
  }
}

std::unique_ptr<TElLDAPMessage> TElLDAPSClient::ReadMessage(int32_t MessageID) {
  ByteArray bytes(6, 0);
  ReadExactly(bytes.data(), 2);
  const int32_t n = GetLengthOctetCount(bytes.data(), 2);
  if (n > 1) ReadExactly(bytes.data() + 2, n - 1);
  const int64_t size = GetMessageSize(bytes.data(), n + 1);
  bytes.resize(size_t(size));
  ReadExactly(bytes.data() + n + 1, int32_t(size - n - 1));
  const int32_t count = int32_t(bytes.size());
  if (TraceEnabled()) {
    LDAPTrace("ReadMessage", "Buf: " + BinaryToHex(bytes));
    LDAPTrace("ReadMessage", Format("Offset: %d", count));
  }
  // Answers to other requests (and notices with id 0) are not ours.
  TElLDAPMessage envelope;
  envelope.LoadFromBuffer(bytes.data(), count);
  if (envelope.GetMessageID() != MessageID) return nullptr;
  switch (GetProtocolOpTag(bytes.data(), count)) {
    case 0x61: return std::make_unique<TElLDAPBindResponseMessage>(bytes.data(), count);
    case 0x64: return std::make_unique<TElLDAPSearchEntryMessage>(bytes.data(), count);
    case 0x65:
    case 0x67:
    case 0x69:
    case 0x6B: return std::make_unique<TElLDAPResultMessage>(bytes.data(), count);
    case 0x73: return std::make_unique<TElLDAPSearchReferenceMessage>(bytes.data(), count);
    default: BadResponse("unknown operation");
  }
}

void TElLDAPSClient::GetResponse(TElLDAPResponse& Response, int32_t MessageID, uint8_t FinalTag) {
  const int32_t saved = GetSocketTimeout();
  SetSocketTimeout(FReceiveTimeout);
  try {
    for (;;) {
      std::unique_ptr<TElLDAPMessage> message = ReadMessage(MessageID);
      if (!message) continue;
      const bool final = message->GetOperationTag() == FinalTag;
      Response.Add(std::move(message));
      if (final) break;
    }
  } catch (...) {
    SetSocketTimeout(saved);
    throw;
  }
  SetSocketTimeout(saved);
  LDAPTrace("GetResponse", Format("Resp Count: %d", Response.GetCount()));
}

}  // namespace ovik
