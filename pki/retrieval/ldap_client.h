#pragma once
// A blocking LDAPv3 client over the socket (or TLS) client: simple bind,
// search, modify and add. An answer is read to its final message with the
// request's id, each wait bounded by ReceiveTimeout.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/tls/client/simple_ssl_client.h"
#include "pki/retrieval/ldap_messages.h"

namespace ovik {

constexpr int32_t SB_LDAP_ERROR_BIND = 1;
constexpr int32_t SB_LDAP_ERROR_BAD_RESPONSE = 83;
constexpr int32_t SB_LDAP_ERROR_SERVER = 85;
// A password would cross the network in clear text.
constexpr int32_t SB_LDAP_ERROR_PLAIN_PASSWORD = 87;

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

class TElLDAPSClient : public TElSimpleSSLClient {
public:
  TElLDAPSClient();

  // Open (with the TLS handshake when Enabled), then the simple bind.
  void Connect();
  // An UnbindRequest (no answer awaited), then Close.
  void Disconnect();
  // Raises "Server returned error %d" (code 1) for a refused bind. A
  // password goes over a connection without TLS only with
  // AllowPlainPasswordBind on (else code 87, nothing sent).
  void BindSimple();
  // The entries and references of the search, in arrival order; the caller
  // owns the response. "Server returned error %d" (85) for a failed search.
  std::unique_ptr<TElLDAPResponse> Search(const std::string& BaseDN, TSBLDAPScope Scope, const std::string& Filter,
                                          const std::vector<std::string>& Attributes, bool TypesOnly);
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

private:
  // Exactly Count octets; a close or a wait past ReceiveTimeout raises 83.
  void ReadExactly(uint8_t* Buffer, int32_t Count);
  // The next message, or null for one of another request.
  std::unique_ptr<TElLDAPMessage> ReadMessage(int32_t MessageID);

  int32_t FCurrentMessageID;
  int32_t FReceiveTimeout = 5000;
  std::string FLDAPDN, FPassword;
  bool FAllowPlainPasswordBind = false;
};

}  // namespace ovik
