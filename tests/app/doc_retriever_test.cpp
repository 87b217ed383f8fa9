// The document retriever against Python's http.server: the copy check of
// OPTIONS, HEAD and downloads with their Content-Disposition names, stream
// downloads with an expected type, and PUT with an encoded file name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/doc_retriever.h"
#include "app/text_utils.h"
#include "app/xdc_view.h"
#include "net/http/client/https_client.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/script_peer.h"

namespace ovik {
namespace doc_retriever_test {

namespace fs = std::filesystem;

// tests/data/app/retriever_server.py on a free port.
class TPeer : public test::TScriptPeer {
public:
  explicit TPeer(const std::string& Folder)
      : TScriptPeer(std::string(OVIK_TEST_DATA_DIR) + "/app/retriever_server.py", Folder) {}
  // The query tells the peer what to answer, so each test row carries its own status, headers and
  // body.
  std::string URL(const std::string& Query) const {
    return "http://127.0.0.1:" + std::to_string(Port) + "/doc?" + Query;
  }
};

// Query-string escaping of a value.
std::string Q(const std::string& Text) {
  std::string out;
  char buf[4];
  // The unsigned type matters for letters beyond ASCII: isalnum must not get a negative value, and
  // "č" has to come out as %C4%8D.
  for (unsigned char c : Text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The peer works in root, where the PUT test later finds what it received. It is stopped before
// the base TearDown deletes that folder.
class Retriever : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    dir = root + "dl/";
    fs::create_directories(dir);
    peer = std::make_unique<TPeer>(root);
    ASSERT_GT(peer->Port, 0);
  }
  void TearDown() override {
    peer.reset();
    AppTest::TearDown();
  }
  std::string dir;
  std::unique_ptr<TPeer> peer;
};

// A copy is recognised when the status is 204 and the Server header begins with "Trellan"; the
// word further inside, or another status, is not enough. An address that is not HTTP, or an empty
// one, gives false without raising.
TEST_F(Retriever, OptionsTellsACopyByItsServerHeader) {
  struct Case {
    std::string Query;
    bool Copy;
  } cases[] = {{"status=204&server=" + Q("Trellan 64-bit. Linux Ovik"), true},
               {"status=404&server=Trellan", false},
               {"status=204&server=" + Q("Not Trellan"), false},
               {"status=204", false}};
  TZevHTTPDocRetriever r;
  for (const Case& c : cases) EXPECT_EQ(r.GetOptionsIsZEV(peer->URL(c.Query)), c.Copy) << c.Query;
  EXPECT_FALSE(r.GetOptionsIsZEV("ftp://127.0.0.1/"));
  EXPECT_FALSE(r.GetOptionsIsZEV(""));
}

// Both name and filename are accepted, and the one that comes last wins. A semicolon inside quotes
// belongs to the name.
TEST_F(Retriever, ContentDispositionNamesTheFile) {
  struct Case {
    std::string Query;
    std::string Name;
  } cases[] = {
      {"cdname=" + Q("Príloha č. 1.pdf"), "Príloha č. 1.pdf"},
      {"cd=" + Q("attachment; name=\"a.pdf\"; filename=\"b.pdf\""), "b.pdf"},
      {"cd=" + Q("attachment; filename=\"b.pdf\"; name=\"a.pdf\""), "a.pdf"},
      {"cd=" + Q("attachment; filename=\"x;y.pdf\""), "x;y.pdf"},
      {"cd=" + Q("attachment"), ""},
  };
  TZevHTTPDocRetriever r;
  for (const Case& c : cases) {
    // Starts as "?" so that the row without a file name proves the result is really emptied.
    std::string name = "?", type;
    EXPECT_TRUE(r.GetHead(peer->URL(c.Query + "&ct=application%2Fpdf"), name, type)) << c.Query;
    EXPECT_EQ(name, c.Name) << c.Query;
    EXPECT_EQ(type, "application/pdf") << c.Query;
  }
}

// The server's name is cut to its last part, with "/" and "\" both taken as separators, and then
// placed in the folder of the path passed in. A name already taken gets a number: "../x" lands as
// "x (1)" and the next one as "x (2)". When nothing usable is left, as with "..", "." or an empty
// name, the caller's own name stays, here d4 to d6.
TEST_F(Retriever, DownloadStaysInItsFolderAndReplacesNothing) {
  std::ofstream(dir + "x") << "keep me";
  struct Case {
    std::string Disposition;
    std::string Body;
    bool Result;
    std::string Landed;  // file name in dir; empty: no file at all
  } cases[] = {
      {"attachment; filename=\"../x\"", "one", true, "x (1)"},
      {"attachment; filename=\"..\\\\..\\\\x\"", "two", true, "x (2)"},
      {"attachment; filename=\"/etc/x.pdf\"", "three", true, "x.pdf"},
      {"attachment; filename=\"..\"", "four", true, "d4"},
      {"attachment; filename=\".\"", "five", true, "d5"},
      {"attachment; filename=\"\"", "six", true, "d6"},
      {"attachment; filename=\"empty.pdf\"", "", false, ""},
  };
  TZevHTTPDocRetriever r;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Disposition);
    // The path goes in as the wanted place and comes back as the place where the file really
    // landed.
    std::string path = dir + "d" + std::to_string(++n), type;
    EXPECT_EQ(r.GetDoc(peer->URL("cd=" + Q(c.Disposition) + "&body=" + Q(c.Body)), path, type, {}), c.Result);
    if (c.Landed.empty()) {
      // An empty body counts as a failed download, and neither the caller's name nor the server's
      // may leave an empty file behind.
      EXPECT_FALSE(fs::exists(path));
      EXPECT_FALSE(fs::exists(dir + "empty.pdf"));
      continue;
    }
    EXPECT_EQ(path, dir + c.Landed);
    ByteArray got = ReadFileBytes(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.Body);
  }
  ByteArray kept = ReadFileBytes(dir + "x");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
  EXPECT_FALSE(fs::exists(root + "x")) << "a download left its folder";
}

// Parameters and letter case do not matter in the comparison. application/json passes although a
// PDF was expected, while text/html is refused.
TEST_F(Retriever, StreamDownloadChecksTheType) {
  struct Case {
    const char* Received;
    bool Result;
  } cases[] = {{"application/pdf", true},
               {"application/PDF; charset=binary", true},
               {"text/html", false},
               {"application/json", true}};
  TZevHTTPDocRetriever r;
  for (const Case& c : cases) {
    TElMemoryStream m;
    EXPECT_EQ(r.GetDoc(peer->URL("body=%25PDF&ct=" + Q(c.Received)), m, {}, "application/pdf"), c.Result)
        << c.Received;
    // The stream is at its start after refused downloads too, so a caller can read it without
    // seeking.
    EXPECT_EQ(m.GetPosition(), 0);
  }
  TElMemoryStream none;
  EXPECT_FALSE(r.GetDoc(peer->URL("status=404&body=x"), none, {}, ""));
}

// The container view downloads through the retriever start-up installs.
TEST_F(Retriever, ServesTheContainerView) {
  UseDocRetrieverForXDCF();
  ASSERT_TRUE(GCreateXDCFRetriever);
  std::unique_ptr<IXDCFDocRetriever> r = GCreateXDCFRetriever();
  // The factory is global to the process, so it is cleared as soon as it has been used and later
  // tests do not inherit it.
  GCreateXDCFRetriever = nullptr;
  ASSERT_TRUE(dynamic_cast<TZevHTTPDocRetriever*>(r.get()));
  r->GetHTTPClient()->HTTPProxyHost = "proxy.invalid";
  // ReCreate swaps in a new HTTP client, so the proxy set on the old one is gone. The download
  // below would fail if it were still in use.
  r->ReCreate();
  ASSERT_NE(r->GetHTTPClient(), nullptr);
  EXPECT_EQ(r->GetHTTPClient()->HTTPProxyHost, "");
  TElMemoryStream m;
  EXPECT_TRUE(r->GetDoc(peer->URL("body=" + Q("<Manifest/>") + "&ct=" + Q("text/xml")), m, {}, "text/xml"));
  // "<Manifest/>" is 11 characters long.
  EXPECT_EQ(m.GetSize(), 11);
  EXPECT_FALSE(r->GetDoc(peer->URL("body=x&ct=" + Q("text/html")), m, {}, "text/xml"));
}

TEST_F(Retriever, PutSendsTheEncodedName) {
  const std::string file = dir + "Zmluva ľ.pdf";
  std::ofstream(file) << "%PDF put";
  TZevHTTPDocRetriever r;
  ASSERT_TRUE(r.PutDoc(peer->URL("status=201"), file, "application/pdf"));
  ByteArray name = ReadFileBytes(root + "put_name");
  const std::string text(name.begin(), name.end());
  // The peer stores the header as received on the first line and its decoded form after it. The
  // first has to be an encoded word beginning "=?utf-8?", as a header cannot carry the letter "ľ"
  // directly.
  EXPECT_EQ(text.substr(text.find('\n') + 1), "Zmluva ľ.pdf");
  EXPECT_EQ(text.substr(0, text.find('\n')).rfind("=?utf-8?", 0), 0u) << text;
  ByteArray body = ReadFileBytes(root + "put_body");
  EXPECT_EQ(std::string(body.begin(), body.end()), "%PDF put");
  EXPECT_FALSE(r.PutDoc(peer->URL("status=500"), file, ""));
  // A file that does not exist gives false, like the refused upload above, and does not raise.
  EXPECT_FALSE(r.PutDoc(peer->URL(""), dir + "missing.pdf", ""));
}

}  // namespace doc_retriever_test
}  // namespace ovik
