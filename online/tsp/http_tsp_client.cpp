/*
 * Sends a time-stamp request by HTTP POST and turns the answer into a result code, a PKI status
 * and a token. Timestamp checks the configuration and creates the request, then Exchange posts it,
 * collects the reply in a bounded stream and passes it on for parsing and validation. Failures
 * come back as codes and are reported once through DoTSPError in Timestamp; an HTTP status other
 * than 200 also fires OnHTTPError. Exceptions classed as fatal are not turned into codes but pass
 * through to the caller.
 */
#include "online/tsp/http_tsp_client.h"

#include <array>

#include "net/http/client/bounded_body.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kConnectionReset = 10054;

}  // namespace

bool IsTSPReplyContentType(const std::string& Value) {
  static const std::array<const char*, 7> kTypes = {
      "APPLICATION/TIMESTAMP-REPLY",  "APPLICATION/TIMESTAMP-RESPONSE", "APPLICATION/TIMESTAMP-QUERY",
      "APPLICATION/OCTET-STREAM",     "BINARY/OCTET-STREAM",            "APPLICATION/TIMESTAMP-RESULT",
      "APPLICATION/JSON"};
  // Parameters are cut off and ASCII letters raised before comparing, so
  // "application/timestamp-reply; charset=utf-8" becomes "APPLICATION/TIMESTAMP-REPLY" and
  // matches. The table must therefore stay in upper case.
  std::string type = Trim(Value);
  const size_t semicolon = type.find(';');
  if (semicolon != std::string::npos) type.resize(semicolon);
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

void TElHTTPTSPClient::DoHTTPError(int32_t ResponseCode) {
  if (OnHTTPError) OnHTTPError(this, ResponseCode);
}

int32_t TElHTTPTSPClient::Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) {
  // The outputs are set to a rejection without a token before the first check, so an early return
  // can't leave values from a previous call.
  Status = psRejection;
  FailureInfo = 25;
  Token.clear();
  std::string statusText;
  if (FURL.empty() || !FHTTPClient || GetHashAlgorithm() == 0) {
    DoTSPError(TSP_NOT_CONFIGURED, Status, FailureInfo, statusText);
    return TSP_NOT_CONFIGURED;
  }
  ByteArray request;
  // A request whose signing failed is not worth sending.
  const int32_t created = CreateRequest(Hash, request);
  if (created != 0) {
    DoTSPError(created, Status, FailureInfo, statusText);
    return created;
  }
  const int32_t result = Exchange(Hash, request, Status, FailureInfo, Token, statusText);
  if (result != 0) DoTSPError(result, Status, FailureInfo, statusText);
  return result;
}

int32_t TElHTTPTSPClient::Exchange(ByteSpan Hash, const ByteArray& Request, TSBPKIStatus& Status,
                                   int32_t& FailureInfo, ByteArray& Token, std::string& StatusText) {
  TElBoundedMemoryStream reply(kMaxTSPReplySize);
  FHTTPClient->GetRequestParameters().ContentType = "application/timestamp-query";
  // Declared after the reply stream and so destroyed before it; the client is never attached to a
  // stream that is already gone.
  TElOutputStreamScope attach(*FHTTPClient, &reply);
  int32_t code = 0;
  try {
    code = FHTTPClient->Post(FURL, Request);
  } catch (const ERozozuRazivuzeError& e) {
    if (IsFatalException(e)) throw;
    // A connection lost after the whole reply has arrived still counts as an answer. Otherwise the
    // exception text becomes the status text.
    const bool lost = e.ErrorCode() == kConnectionReset || e.ErrorCode() == SB_HTTP_ERROR_CONNECTION_LOST;
    if (!lost || !ResponseCompleteDespiteLoss(*FHTTPClient, reply)) {
      StatusText = e.what();
      return TSP_NO_REPLY;
    }
    code = 200;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    StatusText = e.what();
    return TSP_NO_REPLY;
  }
  if (code != 200) {
    DoHTTPError(code);
    StatusText = "HTTP status " + std::to_string(code);
    return TSP_NO_REPLY;
  }
  if (!IsTSPReplyContentType(TElHTTPSClient::GetHeaderByName(FHTTPClient->GetResponseHeaders(), "Content-Type")))
    return TSP_BAD_REPLY;
  if (reply.Bytes().empty()) return TSP_BAD_REPLY;
  int32_t result = ProcessReply(reply.Bytes(), Status, FailureInfo, Token, StatusText);
  // Every token is checked against the request: nonce, imprint, signer.
  if (result == 0) result = ValidateReply(Hash);
  // ProcessReply may have filled the token before validation failed; clearing it here means that a
  // token is returned only with result 0.
  if (result != 0) Token.clear();
  return result;
}

}  // namespace ovik
