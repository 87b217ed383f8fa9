#include <gtest/gtest.h>

#include "../../../support/loopback.h"
#include "net/http/server/simple_https_server.h"

namespace ovik {
namespace {

class HTTPFilters : public ::testing::Test {
protected:
  void SetUp() override {
    server.Host = "127.0.0.1";
    server.Port = 0;
  }
  std::string Post(const std::string& target, const std::string& type, const std::string& body) {
    const int fd = test::LoopbackConnect(port);
    const std::string req = "POST " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string r = test::ReadToClose(fd);
    ::close(fd);
    const size_t p = r.find("\r\n\r\n");
    return p == std::string::npos ? r : r.substr(p + 4);
  }
  TElSimpleHTTPSServer server;
  int port = 0;
};

// Each filter's result, "!" and the message for a refused one, one per line.
TEST_F(HTTPFilters, FormParametersAndParts) {
  std::vector<std::string> filters;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams&, bool& handled) {
    std::string out;
    for (const std::string& f : filters) {
      server.SetConnectionRequestFilter(int64_t(id), f);
      try {
        out += "[" + server.GetRequestString(id) + "]\n";
      } catch (const EElSimpleHTTPSServerError& e) {
        out += std::string("!") + e.what() + "\n";
      }
    }
    server.SetConnectionRequestFilter(int64_t(id), "");
    server.SetResponseString(id, out, "text/plain", "");
    handled = true;
  };
  port = test::StartListening(server);
  ASSERT_NE(port, 0);
  filters = {"params", "params[1]", "params['b']", "params['c']", "params[2]", "Params[x]", "PARAMS[0]", "params[1"};
  EXPECT_EQ(Post("/f", "application/x-www-form-urlencoded", "a=1&b=%32+3"),
            "[a=1\r\nb=2 3]\n[b=2 3]\n[2 3]\n[]\n!Wrong request filter string format\n"
            "!Wrong request filter string format\n[a=1&b=2 3]\n!Wrong request filter string format\n");
  filters = {"params['x']"};
  EXPECT_EQ(Post("/f?x=7&y=8", "application/x-www-form-urlencoded", ""), "[7]\n");
  filters = {"params"};
  EXPECT_EQ(Post("/f", "application/x-www-form-urlencoded", "a=%zz"), "!Unexpected character: 0x7A\n");
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"file1\"\r\n\r\nby file name\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file1\"\r\n\r\nby field name\r\n--XyZ--\r\n";
  filters = {"parts['file1']", "parts[0]", "parts['f']", "parts[5]", "parts[x]"};
  EXPECT_EQ(Post("/m", "multipart/form-data; boundary=XyZ", body),
            "[by field name]\n[by file name]\n[by file name]\n!Wrong request filter string format\n"
            "!Wrong request filter string format\n");
}

// A part addressed by number makes the parts before it; the body has the
// fixed boundary, no CR LF before the first one and "--" after the last.
TEST_F(HTTPFilters, MultipartResponse) {
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams&,
                         TElHTTPServerResponseParams&, bool& handled) {
    server.SetResponseString(id, "two", "text/plain", "parts[1]");
    server.SetResponseBytes(id, BytesOf("named"), "", "parts['n']");
    EXPECT_THROW(server.SetResponseString(id, "x", "", "parts[-1]"), EElSimpleHTTPSServerError);
    handled = true;
  };
  port = test::StartListening(server);
  ASSERT_NE(port, 0);
  const std::string b = "-----------------------------114781935816962";
  EXPECT_EQ(Post("/r", "text/plain", "x"),
            b + "\r\nContent-Disposition: form-data; name=\"\"\r\n\r\n\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"\"\r\nContent-Type: text/plain\r\n\r\ntwo\r\n" + b +
                "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nnamed\r\n" + b + "--\r\n");
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// A request handed over as bytes is answered without a socket under the
// caller's ID; the stream form writes the body of the answer only.
TEST(HTTPGenericRequest, BytesAndStream) {
  TElSimpleHTTPSServer server;
  uint64_t seen = 0;
  server.OnRequest = [&](TElSimpleHTTPSServerThread*, uint64_t id, TElHTTPServerRequestParams& r,
                         TElHTTPServerResponseParams&, bool& handled) {
    seen = id;
    server.SetResponseString(id, r.MethodText + " " + server.GetRequestString(id), "text/plain", "");
    handled = true;
  };
  const ByteArray out = server.ProcessGenericRequest(77, BytesOf("POST /g HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(seen, 77u);
  const std::string text = StringOf(out);
  EXPECT_EQ(text.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(text.substr(text.size() - 8), "POST abc");
  TElMemoryStream body(BytesOf("xyz")), answer;
  server.ProcessGenericRequestStream(78, "PUT /s HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", &body, answer);
  EXPECT_EQ(StringOf(answer.Bytes()), "PUT xyz");
  EXPECT_EQ(server.GetClientCount(), 0);
}

}  // namespace
}  // namespace ovik
