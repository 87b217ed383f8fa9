#pragma once
// The header model of HTTP requests and responses shared by the client and
// the server, the protocol's constant texts, status reason texts, and the
// helpers for dates, header lines, query strings and paths.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/http_errors.h"
#include "net/http/multipart.h"
#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/string_list.h"

namespace ovik {

enum TSBHTTPVersion : uint8_t { hvHTTP10, hvHTTP11 };
enum TSBHTTPAuthMechanism : uint8_t { hamUnknown, hamBasic, hamDigest, hamOAuth2 };

extern const char* const HTTPVersionTexts[2];
// Method numbers 0..7; 8 stands for any other method.
extern const char* const HTTPMethodNames[8];
extern const char* const HTTPShortDayNames[7];   // Monday first
extern const char* const HTTPLongDayNames[7];
extern const char* const HTTPMonthNames[12];

// The reason phrase of a status code; empty for codes without one.
std::string GetHTTPStatusText(int32_t code);

// A token (RFC 9110 5.6.2): one or more tchar.
bool IsHTTPToken(std::string_view s);
// A field line of a header or trailer section, "name: value", as it stands
// between line ends: a token right before the colon, and no CR or NUL in
// it (a bare CR, a blank before the colon and folding make two parsers read
// one line differently).
bool IsHTTPFieldLine(std::string_view line);
// A Host value (RFC 9112 3.2, RFC 3986 3.2.2): empty, or a host (a
// bracketed IP literal or registered-name characters) with an optional
// ":" and port digits.
bool IsHTTPHostValue(std::string_view value);

class TElHTTPParams : public TObject {
public:
  TElHTTPParams() = default;
  TElHTTPParams(const TElHTTPParams&) = delete;
  TElHTTPParams& operator=(const TElHTTPParams&) = delete;
  // Copies everything but RawHeaders.
  virtual void Assign(const TElHTTPParams& source);
  virtual std::unique_ptr<TElHTTPParams> Clone() const = 0;

  TStringList& GetCookies() noexcept { return FCookies; }
  TStringList& GetCustomHeaders() noexcept { return FCustomHeaders; }
  int64_t ContentLength = -1;
  int64_t ContentRangeStart = -1;
  int64_t ContentRangeEnd = -1;
  int64_t ContentRangeFullSize = -1;
  std::string ContentType;
  TDateTime Date = 0;
  std::string RawHeaders;

private:
  TStringList FCookies, FCustomHeaders;
};

class TElHTTPCustomRequestParams : public TElHTTPParams {
public:
  void Assign(const TElHTTPParams& source) override;
  std::unique_ptr<TElHTTPParams> Clone() const override;

  std::string Accept, AcceptCharset, AcceptLanguage, Authorization, Connection, From, Host, Username, Password,
      Referer, UserAgent;
  TElHTTPRanges& GetAcceptRanges() noexcept { return FAcceptRanges; }
  const TElHTTPRanges& GetAcceptRanges() const noexcept { return FAcceptRanges; }
  std::string IfMatch;
  TDateTime IfModifiedSince = 0;
  std::string IfNoneMatch;
  TDateTime IfUnmodifiedSince = 0;

private:
  TElHTTPRanges FAcceptRanges;
};

class TElHTTPUtils {
public:
  // The RFC 1123, RFC 850 and asctime forms, zone GMT or +HHMM/-HHMM; the
  // result is UTC. EElHTTPSError 100356 for text that is none of them.
  static TDateTime HTTPTimeToDateTime(const std::string& text);
  // RFC 1123 form; the value is taken as UTC.
  static std::string DateTimeToHTTPTime(TDateTime value);
  // The blank line ending a header block within [start, start + count):
  // position of its separator pair and the line break used.
  static bool FindHeaderEnd(ByteSpan buffer, int32_t start, int32_t count, ByteArray& lineBreak,
                            ByteArray& lineBreakCopy, int32_t& position);
  static std::string GetHeaderValue(const TStringList& lines, const std::string& name);
  static void SetHeaderValue(TStringList& lines, const std::string& name, const std::string& value);
  static void MergeHeaders(const TStringList& source, TStringList& target);
  static void ParseQueryParameters(const std::string& query, TStringList& list);
  static std::string ExtractQuery(const std::string& url);
  static std::string CombinePath(const std::string& base, const std::string& path);
};

class TElStream;

// What a client shows its SAML adapter at an exchange point; the adapter
// may change the scalar fields, which the client takes back. The body
// streams are shown for reading: which streams the client holds, and owns,
// is not the adapter's to change.
struct TElHTTPSClientParams {
  bool RepeatRequest = false;
  bool ResendBody = false;
  std::string NextURL;
  int32_t Method = 0;
  int64_t RequestContentLength = -1;
  std::string RequestContentType;
  std::vector<TElStream*> SentStreams, PendingStreams;
  int32_t StatusCode = 0;
  std::string RequestURL;
  std::string RedirectURL;
  bool RedirectAllowed = false;
};

// Hook object a client calls at fixed points of a request; none is
// attached by default, and the client never owns it.
class TElCustomSAMLAdapter {
public:
  virtual ~TElCustomSAMLAdapter() = default;
  virtual void DocumentEnd(TElHTTPSClientParams& Params) {}
  virtual void AfterExchange(TElHTTPSClientParams& Params) {}
  virtual void Redirect(TElHTTPSClientParams& Params) {}
  virtual void Data(ByteSpan Bytes) {}
  virtual void BeforeRequest() {}
};

}  // namespace ovik
