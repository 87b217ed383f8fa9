#pragma once
// A blocking LDAPv3 client over the socket (or TLS) client: simple or SASL
// bind, search, modify and add. An answer is read to its final message with the
// request's id, each wait bounded by ReceiveTimeout.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/tls/client/simple_ssl_client.h"
#include "online/retrieval/ldap_messages.h"

namespace ovik {

constexpr int32_t SB_LDAP_ERROR_BIND = 1;
constexpr int32_t SB_LDAP_ERROR_BAD_RESPONSE = 83;
constexpr int32_t SB_LDAP_ERROR_SERVER = 85;
// A password would cross the network in clear text.
constexpr int32_t SB_LDAP_ERROR_PLAIN_PASSWORD = 87;
constexpr int32_t SB_LDAP_ERROR_SASL = 86;

// The messages received for one request.
class TElLDAPResponse : public TObject {
public:
  int32_t GetCount() const noexcept { return int32_t(FMessages.size()); }
  TElLDAPMessage* GetMessage(int32_t Index) const;
  void Add(std::unique_ptr<TElLDAPMessage> Message) { FMessages.push_back(std::move(Message)); }
  // Takes the message out of the list; the caller owns it.
  std::unique_ptr<TElLDAPMessage> Remove(TElLDAPMessage* Message);

private:
  std::vector<std::unique_ptr<TElLDAPMessage>> FMessages;
};

enum TSBLDAPAuthenticationType : uint8_t { autSimple, autSASL };

// Splits Text at Separator, leaving out the Dropped characters: every
// separator ends a field (an empty one too), the last field counts only when
// it is not empty.
void SplitString(const std::string& Text, char Separator, const std::string& Dropped,
                 std::vector<std::string>& List);

class TElLDAPSClient : public TElSimpleSSLClient {
public:
  TElLDAPSClient();

  // Open (with the TLS handshake when Enabled), then the bind AuthType names.
  void Connect();
  // An UnbindRequest (no answer awaited), then Close.
  void Disconnect();
  // Raises "Server returned error %d" (code 1) for a refused bind. A
  // password goes over a connection without TLS only with
  // AllowPlainPasswordBind on (else code 87, nothing sent).
  void BindSimple();
  // The SASL exchange of SASLMechanism with LDAPDN and Password. "SASL
  // error" (86) for an unknown mechanism or data left after the server's
  // success; "Server returned error %d" (85) for a refused bind. A
  // mechanism that sends the password readable needs TLS or
  // AllowPlainPasswordBind (else 87, nothing sent).
  void BindSASL();
  // The entries and references of the search, in arrival order; the caller
  // owns the response. "Server returned error %d" (85) for a failed search.
  // The filter "---" sends the filter element OnCustomSearchFilter fills
  // (an empty "and" without a handler).
  std::unique_ptr<TElLDAPResponse> Search(const std::string& BaseDN, TSBLDAPScope Scope, const std::string& Filter,
                                          const std::vector<std::string>& Attributes, bool TypesOnly);
  // With the filter of OnCustomSearchFilter.
  std::unique_ptr<TElLDAPResponse> Search(const std::string& BaseDN, TSBLDAPScope Scope,
                                          const std::vector<std::string>& Attributes, bool TypesOnly);
  // BaseDN, Scope, Filter, Attributes and AttributesOnly.
  std::unique_ptr<TElLDAPResponse> Search();
  void Modify(const std::string& DN, const std::vector<TElLDAPPartialAttribute*>& Changes);

  // Sends Message and moves to the next id.
  void SendRequest(const TElLDAPMessage& Message);
  // Reads messages until the one with MessageID whose operation is
  // FinalTag; messages of other requests are dropped. A cut or silent
  // answer raises code 83.
  void GetResponse(TElLDAPResponse& Response, int32_t MessageID, uint8_t FinalTag);

  int32_t GetCurrentMessageID() const noexcept { return FCurrentMessageID; }
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) noexcept { FReceiveTimeout = Value; }
  const std::string& GetLDAPDN() const noexcept { return FLDAPDN; }
  void SetLDAPDN(const std::string& Value) { FLDAPDN = Value; }
  const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  bool GetAllowPlainPasswordBind() const noexcept { return FAllowPlainPasswordBind; }
  void SetAllowPlainPasswordBind(bool Value) noexcept { FAllowPlainPasswordBind = Value; }
  TSBLDAPAuthenticationType GetAuthType() const noexcept { return FAuthType; }
  void SetAuthType(TSBLDAPAuthenticationType Value) noexcept { FAuthType = Value; }
  const std::string& GetSASLMechanism() const noexcept { return FSASLMechanism; }
  void SetSASLMechanism(const std::string& Value) { FSASLMechanism = Value; }
  const std::string& GetBaseDN() const noexcept { return FBaseDN; }
  void SetBaseDN(const std::string& Value) { FBaseDN = Value; }
  TSBLDAPScope GetScope() const noexcept { return FScope; }
  void SetScope(TSBLDAPScope Value) noexcept { FScope = Value; }
  const std::string& GetFilter() const noexcept { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Value; }
  // The text as set; the list is split from it at "," without spaces.
  const std::string& GetAttributes() const noexcept { return FAttributes; }
  void SetAttributes(const std::string& Value);
  const std::vector<std::string>& GetAttributeList() const noexcept { return FAttributeList; }
  bool GetAttributesOnly() const noexcept { return FAttributesOnly; }
  void SetAttributesOnly(bool Value) noexcept { FAttributesOnly = Value; }

  // (Client, the search about to be sent, its empty filter element).
  std::function<void(TElLDAPSClient&, TElLDAPSearchMessage&, TElASN1ConstrainedTag&)> OnCustomSearchFilter;

private:
  // Exactly Count octets; a close or a wait past ReceiveTimeout raises 83.
  void ReadExactly(uint8_t* Buffer, int32_t Count);
  // The next message, or null for one of another request.
  std::unique_ptr<TElLDAPMessage> ReadMessage(int32_t MessageID);
  // One SASL BindRequest and its bind response.
  TElLDAPBindResponseMessage* SASLStep(TElLDAPResponse& Response, const std::string& Mechanism,
                                       const ByteArray& Credentials);

  int32_t FCurrentMessageID;
  int32_t FReceiveTimeout = 5000;
  std::string FLDAPDN, FPassword;
  bool FAllowPlainPasswordBind = false;
  TSBLDAPAuthenticationType FAuthType = autSimple;
  std::string FSASLMechanism = "CRAM-MD5";
  std::string FBaseDN;
  TSBLDAPScope FScope = scBase;
  std::string FFilter;
  std::string FAttributes;
  std::vector<std::string> FAttributeList;
  bool FAttributesOnly = false;
};

}  // namespace ovik
