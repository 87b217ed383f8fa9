/*
 * Checks the multipart readers, the writer's part list and the range list. ParseBoth gives one
 * body to the buffer reader and to the stream reader, and ExpectSameParts then requires equal
 * parts from both. Tables cover nested, padded, LF-only and malformed bodies, and a long body puts
 * delimiters across the stream reader's blocks. The last test receives a form that curl posts to a
 * loopback socket and compares the parts with what Python's email parser finds.
 */
#include "net/http/multipart.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "net/socket/loopback_peers.h"
#include "../../support/run_tool.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace ovik {
namespace {

std::string Str(const ByteArray& b) { return std::string(b.begin(), b.end()); }

// Reads a body both ways; the two readers must agree.
struct Parsed {
  TElHTTPMultipartReaderList fromBuffer, fromStream;
  // Parts of fromStream point to this stream and read their data from it when asked, so it has to
  // stay unchanged while they are in use.
  TElMemoryStream stream;
};

void ParseBoth(Parsed& p, const std::string& contentType, const std::string& body) {
  ByteArray b = BytesOf(body);
  p.fromBuffer.ParseBuffer(contentType, b, 0, int32_t(b.size()));
  p.stream.WriteBytes(b);
  // Writing leaves the position at the end, where the stream reader would find nothing to parse.
  p.stream.SetPosition(0);
  p.fromStream.ParseStream(contentType, p.stream);
}

void ExpectSameParts(const TElHTTPMultipartReaderList& a, const TElHTTPMultipartReaderList& b) {
  // ASSERT leaves only this helper, so the calling test goes on after a mismatch. Only the top
  // level is compared; the parts inside a nested list are not visited.
  ASSERT_EQ(a.Count(), b.Count());
  for (int32_t i = 0; i < a.Count(); ++i) {
    EXPECT_EQ(a.GetPart(i)->GetData(), b.GetPart(i)->GetData()) << i;
    EXPECT_EQ(a.GetPart(i)->Name, b.GetPart(i)->Name) << i;
    EXPECT_EQ(a.GetPart(i)->FileName, b.GetPart(i)->FileName) << i;
    EXPECT_EQ(a.GetPart(i)->IsMultipart, b.GetPart(i)->IsMultipart) << i;
  }
}

// Holds the awkward cases together: text before the first and after the last delimiter, a nested
// multipart, a semicolon inside a quoted file name, data with a line that merely looks like a
// delimiter, and a part with no data.
const char* const kForm =
    "preamble\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"field\"\r\n"
    "\r\n"
    "value one\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"files\"\r\n"
    "Content-Type: multipart/mixed; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Disposition: file; filename=\"a.txt\"\r\n"
    "\r\n"
    "AAA\r\n"
    "--inner\r\n"
    "Content-Disposition: file; filename=\"b;c.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "B\r\n--notInner\r\n"
    "--inner--\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"up\"; filename=\"up.txt\"\r\n"
    "\r\n"
    "\r\n"
    "--XyZ--\r\n"
    "epilogue that is longer than the delimiter\r\n";

TEST(Multipart, NestedFormWithQuotedBoundary) {
  Parsed p;
  ParseBoth(p, "multipart/form-data; boundary=\"XyZ\"", kForm);
  for (auto* l : {&p.fromBuffer, &p.fromStream}) {
    ASSERT_EQ(l->Count(), 3);
    EXPECT_EQ(l->Boundary, "XyZ");
    EXPECT_EQ(l->LineBreakLength, 2);
    EXPECT_EQ(Str(l->GetPart(0)->GetData()), "value one");
    EXPECT_EQ(l->GetPart(0)->Name, "field");
    auto* nested = dynamic_cast<TElHTTPMultipartReaderList*>(l->GetPart(1));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(nested->IsMultipart);
    EXPECT_EQ(nested->Boundary, "inner");
    EXPECT_EQ(nested->Name, "files");
    ASSERT_EQ(nested->Count(), 2);
    EXPECT_EQ(Str(nested->GetPart(0)->GetData()), "AAA");
    EXPECT_EQ(nested->GetPart(1)->FileName, "b;c.bin");
    // The line break before a delimiter belongs to the delimiter, so the data ends without it. The
    // line --notInner does not match the boundary and stays in the data.
    EXPECT_EQ(Str(nested->GetPart(1)->GetData()), "B\r\n--notInner");
    EXPECT_EQ(Str(l->GetPart(2)->GetData()), "");
    EXPECT_EQ(l->FindByName("up"), l->GetPart(2));
    EXPECT_EQ(l->FindByName("up.txt"), nullptr);
    EXPECT_EQ(l->FindByFileName("up.txt"), l->GetPart(2));
    // Past either end the reader list returns null, whereas the writer list raises an exception.
    EXPECT_EQ(l->GetPart(3), nullptr);
    EXPECT_EQ(l->GetPart(-1), nullptr);
    // Headers are kept as NAME=value with the name in upper case.
    EXPECT_EQ(l->GetPart(1)->GetHeaders()[1], "CONTENT-TYPE=multipart/mixed; boundary=inner");
  }
  ExpectSameParts(p.fromBuffer, p.fromStream);
  // A stream part is a position and a length in the body.
  auto* up = p.fromStream.GetPart(0);
  EXPECT_EQ(up->Source, &p.stream);
  EXPECT_EQ(std::string(kForm).substr(size_t(up->DataOffset), size_t(up->DataLength)), "value one");
  EXPECT_TRUE(up->Data.empty());
  // GetData must move the stream to read the part and then put it back. The 7 is just a place that
  // differs from the part's own.
  p.stream.SetPosition(7);
  up->GetData();
  EXPECT_EQ(p.stream.GetPosition(), 7);
}

TEST(Multipart, BareLineFeeds) {
  Parsed p;
  // With bare LFs the inner break of the first part stays in its data and only the one before the
  // delimiter is removed. The third LF after the second header belongs to the closing delimiter,
  // so that part is empty.
  ParseBoth(p, "multipart/form-data; boundary=b",
            "--b\nContent-Disposition: form-data; name=x\n\n1\n2\n--b\nContent-Disposition: form-data; name=y\n\n\n--b--\n");
  for (auto* l : {&p.fromBuffer, &p.fromStream}) {
    ASSERT_EQ(l->Count(), 2);
    EXPECT_EQ(l->LineBreakLength, 1);
    EXPECT_EQ(l->GetPart(0)->LineBreakLength, 1);
    EXPECT_EQ(Str(l->GetPart(0)->GetData()), "1\n2");
    EXPECT_EQ(l->GetPart(1)->Name, "y");
    EXPECT_EQ(Str(l->GetPart(1)->GetData()), "");
  }
}

TEST(Multipart, DelimiterLinePadding) {
  Parsed p;
  // Blanks and tabs after the boundary are padding, and the line still counts as a delimiter.
  ParseBoth(p, "multipart/mixed; boundary=b", "--b \r\nA: 1\r\n\r\nx\r\n--b\t\r\nA: 2\r\n\r\ny\r\n--b--\r\n");
  ExpectSameParts(p.fromBuffer, p.fromStream);
  ASSERT_EQ(p.fromStream.Count(), 2);
  EXPECT_EQ(Str(p.fromStream.GetPart(1)->GetData()), "y");
}

TEST(Multipart, StreamDelimiterAcrossBlocks) {
  // Data long enough that the delimiter falls across the reader's blocks.
  for (size_t len : {65530u, 65536u, 65540u, 200000u}) {
    std::string data(len, 'd');
    std::string body = "--bb\r\nA: 1\r\n\r\n" + data + "\r\n--bb\r\nA: 2\r\n\r\nz\r\n--bb--\r\n";
    Parsed p;
    ParseBoth(p, "multipart/mixed; boundary=bb", body);
    ASSERT_EQ(p.fromStream.Count(), 2) << len;
    EXPECT_EQ(p.fromStream.GetPart(0)->DataLength, int64_t(len));
    ExpectSameParts(p.fromBuffer, p.fromStream);
  }
}

TEST(Multipart, MalformedBodiesRaise) {
  struct Case {
    const char* what;
    const char* contentType;
    std::string body;
  };
  const Case cases[] = {
      {"no multipart type", "text/plain; boundary=b", "--b\r\nA: 1\r\n\r\nx\r\n--b--\r\n"},
      {"no boundary", "multipart/mixed", "--b\r\nA: 1\r\n\r\nx\r\n--b--\r\n"},
      {"empty boundary", "multipart/mixed; boundary=", "--\r\nA: 1\r\n\r\nx\r\n----\r\n"},
      {"no delimiter", "multipart/mixed; boundary=b", "A: 1\r\n\r\nx\r\n"},
      {"no closing delimiter", "multipart/mixed; boundary=b", "--b\r\nA: 1\r\n\r\nx\r\n"},
      {"header without blank line", "multipart/mixed; boundary=b", "--b\r\nA: 1\r\nx\r\n--b--\r\n\r\n"},
      {"no line break at all", "multipart/mixed; boundary=b", "--b--"},
      {"part without header", "multipart/mixed; boundary=b", "--b\n--b\nX: 1\n\nlf\n--b--\n"},
      {"nested part without boundary", "multipart/mixed; boundary=b",
       "--b\r\nContent-Type: multipart/mixed\r\n\r\nx\r\n--b--\r\n"},
  };
  for (const Case& c : cases) {
    ByteArray b = BytesOf(c.body);
    TElHTTPMultipartReaderList l;
    try {
      l.ParseBuffer(c.contentType, b, 0, int32_t(b.size()));
      ADD_FAILURE() << "buffer: " << c.what;
    } catch (const EElHTTPSContentError& e) {
      // All parse errors share one message, so the case name is what identifies a failure.
      EXPECT_STREQ(e.what(), "Error parsing multipart content.") << c.what;
    }
    TElMemoryStream s;
    s.WriteBytes(b);
    s.SetPosition(0);
    TElHTTPMultipartReaderList ls;
    EXPECT_THROW(ls.ParseStream(c.contentType, s), EElHTTPSContentError) << "stream: " << c.what;
  }
  TElHTTPMultipartReaderList l;
  ByteArray b = BytesOf("--b\r\n\r\nx\r\n--b--\r\n");
  // Starting at 2 with the full size as count reaches two bytes past the end of the buffer, which
  // must raise rather than be cut down.
  EXPECT_THROW(l.ParseBuffer("multipart/mixed; boundary=b", b, 2, int32_t(b.size())), EElHTTPSContentError);
}

TEST(Multipart, NestingIsBounded) {
  std::string body = "x";
  // Built from the inside out: each round wraps the body so far in a new boundary, and from the
  // second round on the part header names the one before. This makes kMaxMultipartDepth + 1
  // levels, the outermost with the highest number.
  for (int i = 0; i < kMaxMultipartDepth + 1; ++i) {
    std::string b = "b" + std::to_string(i);
    body = "--" + b + "\r\nContent-Type: multipart/mixed; boundary=" + (i ? "b" + std::to_string(i - 1) : "z") +
           "\r\n\r\n" + body + "\r\n--" + b + "--\r\n";
  }
  Parsed p;
  EXPECT_THROW(ParseBoth(p, "multipart/mixed; boundary=b" + std::to_string(kMaxMultipartDepth), body),
               EElHTTPSContentError);
}

TEST(Multipart, RangesAndWriterList) {
  TElHTTPRanges r;
  r.SetCount(3);
  // Each range takes two entries, a start and an end, so three ranges make six.
  EXPECT_EQ(r.GetValues(), std::vector<int64_t>(6, -2));
  // Valid indexes are 0 to 2, so this call changes nothing, and reading index 3 below gives
  // kNotGiven.
  r.SetStart(3, 0);
  r.SetEnd(2, 99);
  // A count of 0 is ignored: the three ranges and the end set above remain.
  r.SetCount(0);
  EXPECT_EQ(r.GetCount(), 3);
  EXPECT_EQ(r.GetEnd(2), 99);
  EXPECT_EQ(r.GetStart(3), TElHTTPRanges::kNotGiven);

  TElHTTPMultipartWriterList w;
  EXPECT_EQ(w.AddText("n", "t"), 0);
  EXPECT_EQ(w.GetPart(0).Text, "t");
  for (int32_t bad : {1, -1}) {
    try {
      w.GetPart(bad);
      ADD_FAILURE();
    } catch (const EElHTTPSError& e) {
      EXPECT_EQ(std::string(e.what()), Format("Index out of bounds (%d).", bad));
    }
  }
  TElMemoryStream s;
  EXPECT_EQ(w.AddStream("f", "f.bin", "application/x", &s, false), 1);
  EXPECT_EQ(w.GetPart(1).Stream, &s);
  // The list holds a pointer to s, which is declared after w and therefore destroyed before it.
  // Clearing drops the entry while s still exists.
  w.Clear();
  EXPECT_EQ(w.Count(), 0);
}

// A body that curl -F sends, read by Python's email parser and by ours.
TEST(Multipart, CurlFormMatchesPythonEmail) {
  if (!net_test::HaveTool("/usr/bin/curl")) GTEST_SKIP() << "curl missing";
  char dir[] = "/tmp/ovik-mp-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  {
    std::ofstream f(d + "/data.bin", std::ios::binary);
    // 7 is odd, so the low byte runs through all 256 values, among them NUL, CR and LF.
    for (int i = 0; i < 3000; ++i) f.put(char(i * 7));
  }
  int port = 0;
  int lfd = net_test::ListenLoopback(port);
  ASSERT_GE(lfd, 0);
  // RunTool waits for curl to finish, and curl waits for the reply sent below, so it needs a
  // thread of its own.
  std::thread client([&] {
    // The empty Expect header keeps curl from waiting for an interim 100 answer, which this small
    // server does not send.
    ovik::test::RunTool("/usr/bin/curl -s -m 60 -H 'Expect:' -F 'text=hello world' -F 'file=@" + d +
                        "/data.bin;type=application/octet-stream' -F 'empty=' http://127.0.0.1:" +
                        std::to_string(port) + "/ -o /dev/null");
  });
  std::string request;
  int c = -1;
  pollfd lp{lfd, POLLIN, 0};
  if (::poll(&lp, 1, 60000) > 0) c = ::accept(lfd, nullptr, nullptr);
  // While the length is unknown this is the largest size_t, so the size test at the end of the
  // loop cannot succeed early.
  size_t want = std::string::npos;
  while (c >= 0 && request.size() < 1000000) {
    pollfd pf{c, POLLIN, 0};
    if (::poll(&pf, 1, 60000) <= 0) break;
    char b[4096];
    ssize_t n = ::recv(c, b, sizeof b, 0);
    if (n <= 0) break;
    request.append(b, size_t(n));
    size_t he = request.find("\r\n\r\n");
    if (want == std::string::npos && he != std::string::npos) {
      size_t cl = request.find("Content-Length: ");
      // The total is the header, its 4-byte end and the announced length; 16 skips the field name,
      // colon and blank. Requiring cl < he keeps a match inside the body from being used.
      if (cl != std::string::npos && cl < he) want = he + 4 + std::stoul(request.substr(cl + 16));
    }
    if (request.size() >= want) break;
  }
  if (c >= 0) {
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(c);
  }
  // Joined before the first ASSERT that could return from here on, since destroying a thread that
  // is still joinable terminates the program.
  client.join();
  ::close(lfd);
  size_t he = request.find("\r\n\r\n");
  ASSERT_NE(he, std::string::npos);
  size_t ctPos = request.find("Content-Type: ");
  // This also fails when the field is missing, as npos is not below he, and it rules out the
  // Content-Type line of a part.
  ASSERT_LT(ctPos, he);
  std::string ct = request.substr(ctPos + 14, request.find("\r\n", ctPos) - ctPos - 14);
  std::string body = request.substr(he + 4);
  // Putting the type line and an empty line before the body makes it a complete mail message that
  // Python's parser can read.
  std::ofstream(d + "/msg.eml", std::ios::binary) << "Content-Type: " << ct << "\r\n\r\n" << body;

  std::string oracle = ovik::test::RunTool(
      "/usr/bin/python3 -c 'import sys,email\n"
      "m=email.message_from_binary_file(open(sys.argv[1],\"rb\"))\n"
      "for p in m.get_payload():\n"
      " print(p.get_param(\"name\",header=\"content-disposition\"), p.get_filename() or \"\", "
      "len(p.get_payload(decode=True)))' " +
      d + "/msg.eml");
  Parsed p;
  ParseBoth(p, ct, body);
  std::string ours;
  for (int32_t i = 0; i < p.fromBuffer.Count(); ++i) {
    auto* part = p.fromBuffer.GetPart(i);
    // Same layout as the script's print: an empty file name leaves two blanks in a row, as in the
    // line for text, whose value has 11 bytes.
    ours += part->Name + " " + part->FileName + " " + std::to_string(part->GetData().size()) + "\n";
  }
  EXPECT_EQ(ours, oracle);
  // The literal also catches the case where both parsers are wrong in the same way or both return
  // nothing.
  EXPECT_EQ(ours, "text  11\nfile data.bin 3000\nempty  0\n");
  ExpectSameParts(p.fromBuffer, p.fromStream);
  std::system(("rm -rf " + d).c_str());
}

}  // namespace
}  // namespace ovik
