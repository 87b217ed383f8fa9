#pragma once
// The request and response records that the server's protocol engine, its
// connection threads and the request handlers share.
#include <cstdint>
#include <memory>
#include <string>

#include "net/http/http_common.h"

namespace ovik {

class TElHTTPSession;

// Method numbers of a request; hmOther stands for any other token.
enum : uint8_t { hmGet, hmPost, hmHead, hmOptions, hmDelete, hmTrace, hmPut, hmConnect, hmOther };

class TElHTTPServerRequestParams : public TElHTTPCustomRequestParams {
public:
  void Assign(const TElHTTPParams& source) override;
  std::unique_ptr<TElHTTPParams> Clone() const override;
  // The request may run: authentication skipped, not demanded, passed, or
  // its session is logged in (and, with OAuth2, token-authenticated).
  bool IsAuthorized() const;

  std::string AuthMethod;
  TSBHTTPVersion HTTPVersion = hvHTTP10;
  uint8_t Method = hmGet;
  std::string MethodText, CustomMethod, URL;
  int64_t ReceivedLength = 0;
  bool HasTransferEncoding = false, UnknownTransferEncoding = false, Chunked = false, TransferGzip = false,
       TransferDeflate = false, TransferIdentity = false;
  bool AcceptCompression = false, AcceptChunked = false, AcceptGZip = false, AcceptDeflate = false,
       PreferGzip = false, AcceptIdentity = false;
  bool Expects100Continue = false, KeepAlive = false, RequireAuth = false, SkipAuth = false, IsWebSocket = false,
       Authenticated = false;
  TElHTTPSession* Session = nullptr;
  bool RequireOAuth2 = false;
};

class TElHTTPServerResponseParams : public TElHTTPParams {
public:
  void Assign(const TElHTTPParams& source) override;
  std::unique_ptr<TElHTTPParams> Clone() const override;

  bool ConnectionKeepAlive = false, Chunked = false, RealCompressed = false;
  bool AcceptGZip = false, AcceptDeflate = false, PreferGzip = false;
  int32_t CompressionLevel = -1;
  TSBHTTPVersion HTTPVersion = hvHTTP10;
  bool SupportsRanges = true;
  std::string Location;
  int32_t StatusCode = 0;
  bool KeepAlive = false;
  std::string Server;
  TDateTime Expires = 0;
  bool UseCompression = false;
  bool UseChunkedTransfer = true;
  TDateTime LastModified = 0;
  std::string ReasonPhrase;
  bool WebSocketUpgrade = false;
};

}  // namespace ovik
