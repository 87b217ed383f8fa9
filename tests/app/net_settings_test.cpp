// The settings page's network and trust rules as the validator and the
// application's HTTPS clients get them, against openssl s_server peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "components/pki/cert_validator_facade.h"
#include "components/product/net_settings.h"
#include "net/http/client/https_client.h"
#include "net/tls/tls_constants.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/net/socket/loopback_peers.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"
#include "support/tls_peers.h"

namespace ovik {
namespace {

// Drives a TForm2 over a fake view, dialogs and dispatcher, and checks two routes by which its
// network and trust settings take effect. In-process tests set controls or form fields, pass a
// validator to SetValProxy and read the validator back. The others write an ini file and run the
// probe as a child process against openssl, tinyproxy and danted peers on loopback. Certificates,
// configurations and logs share the test's folder, so Sh has to make ca.pem there before a child
// names it as its trust bundle.
class NetTrust : public testing::AppTest {
protected:
  // The base class sets up first and the defaults are in place before the form is built. TearDown
  // goes the other way round and drops the form while the base fixture is still up.
  void SetUp() override {
    AppTest::SetUp();
    DocMngSetDefaults();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
  }
  void TearDown() override {
    form.reset();
    AppTest::TearDown();
  }
  // Runs the shell lines in the test's folder; false when one fails.
  bool Sh(const std::string& Lines) {
    int status = -1;
    std::string out = test::RunTool("cd " + root + " && (" + Lines + ") 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
  }
  // "ovik-probe app fetch" in a process of its own: the system trust it
  // reads once is the bundle SSL_CERT_FILE names.
  std::string Fetch(const std::string& URL, const std::string& Ini) {
    // The temporary stream is closed at the end of the statement, so the settings are on disk
    // before the child process starts. A later call replaces the file, so no setting carries over
    // between fetches.
    std::ofstream(root + "f.ini") << "[Ovik]\n" << Ini;
    return test::Chomp(test::RunTool("SSL_CERT_FILE=" + root + "ca.pem " + std::string(OVIK_PROBE_PATH) + " app fetch " + URL +
                                     " --ini " + root + "f.ini 2>&1"));
  }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
};

TEST_F(NetTrust, ValidatorTakesTheWindowsSettings) {
  view.SetChecked("CheckBoxProxyServer", true);
  view.SetText("EditProxyServer", "proxy.example");
  // Not a number, so the port has to fall back to 8080, as checked below.
  view.SetText("EditProxyServerPort", "abc");
  view.SetItemIndex("PopupBoxProxyType", 2);
  view.SetText("EditProxyURLNotUsed", "127.0.0.1");
  // versions is a sum of bits. With neither switch it is 48; noTLS13 takes away 32 (16), allowOld
  // adds 12 (60), and both give 48 - 32 + 12 = 28. ignoreSystemTrust follows certInfo: True for
  // the ZEV and TimeStamp rows, False for the AdES row and the empty one. useProxy is false just
  // where the URL's host, apart from its port and path, is on the bypass list.
  struct Case {
    bool noTLS13, allowOld, online;
    std::string certInfo, url;
    int32_t versions;
    const char* ignoreSystemTrust;
    bool useProxy;
  } cases[] = {
      {false, false, true, "ZEV S(x)", "http://ocsp.example/", 48, "True", true},
      {true, false, true, "AdES S(x)", "http://127.0.0.1:81/", 16, "False", false},
      {false, true, false, "TimeStamp S(x)", "http://ocsp.example/", 60, "True", true},
      {true, true, true, "", "", 28, "False", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certInfo + " " + c.url);
    view.SetChecked("CheckBoxNotTLS13", c.noTLS13);
    view.SetChecked("CheckBoxIsOnline", c.online);
    form->AllowOldTLS = c.allowOld;
    TsbxCertificateValidator v;
    form->NetSettings().SetValProxy(&v, c.certInfo, c.url);
    EXPECT_EQ(v.GetTLSSettings()->GetVersions(), c.versions);
    EXPECT_TRUE(v.GetTLSSettings()->GetAutoValidateCertificates());
    EXPECT_EQ(v.GetOfflineMode(), !c.online);
    EXPECT_EQ(v.Config("IgnoreSystemTrust"), c.ignoreSystemTrust);
    EXPECT_EQ(v.Config("ImplicitlyTrustSelfSignedCertificates"), "False");
    EXPECT_EQ(v.GetProxy()->GetUseProxy(), c.useProxy);
    EXPECT_EQ(v.GetProxy()->GetProxyType(), cptSocks5);
    EXPECT_EQ(v.GetProxy()->GetPort(), 8080);
    // For a bypassed host the address stays empty, while proxy type and port are filled in all the
    // same.
    EXPECT_EQ(v.GetProxy()->GetAddress(), c.useProxy ? "proxy.example" : "");
  }
}

// A certificate anyone can make for himself is no valid chain.
TEST_F(NetTrust, SelfSignedLeafIsNotValid) {
  ASSERT_TRUE(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 "
                 "-subj /CN=Forged >/dev/null"));
  TsbxCertificate cert(root + "self.pem");
  TsbxCertificateValidator v;
  // Offline, so the verdict does not depend on what the network can be asked.
  view.SetChecked("CheckBoxIsOnline", false);
  form->NetSettings().SetValProxy(&v, "ES S(Forged)", "");
  v.SetCertificate(&cert);
  v.Validate();
  EXPECT_NE(v.GetChainValidationResult(), cvtValid) << v.GetValidationLog();
}

// Servers are accepted when their chain leads to the system trust and
// their name is the host's; TLS 1.1 only when allowed.
TEST_F(NetTrust, HTTPSServersAreChecked) {
  if (!net_test::HaveTool("/usr/bin/openssl")) GTEST_SKIP() << "openssl missing";
  // Makes a root, a self-signed certificate for localhost, and certificates issued by the root for
  // localhost and other.example. The counter s is raised before use, so the issued ones get serial
  // numbers 2 and 3.
  ASSERT_TRUE(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Test CA' "
                 ">/dev/null && openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 "
                 "-subj /CN=localhost -addext subjectAltName=DNS:localhost >/dev/null && "
                 "s=1; for h in localhost other.example; do s=$((s+1)); openssl req -newkey rsa:2048 -nodes -keyout $h.key "
                 "-out $h.csr -subj /CN=$h >/dev/null && printf 'subjectAltName=DNS:%s\\nbasicConstraints=CA:FALSE\\nkeyUsage=critical,"
                 "digitalSignature,keyEncipherment\\nextendedKeyUsage=serverAuth\\n' $h > $h.ext && openssl x509 "
                 "-req -in $h.csr -CA ca.pem -CAkey ca.key -set_serial $s -days 30 -extfile $h.ext -out $h.pem; done"));
  // name picks the certificate and key files, extra is appended to the s_server arguments. Order
  // matters, as the checks below address the peers by index. The last peer reuses the good
  // localhost certificate but speaks TLS 1.1, for which current OpenSSL needs security level 0.
  struct Server {
    const char* name;
    std::vector<std::string> extra;
  } servers[] = {{"localhost", {}}, {"other.example", {}}, {"self", {}},
                 {"localhost", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}}};
  std::vector<std::unique_ptr<net_test::ChildProcess>> peers;
  std::vector<std::string> urls;
  for (const Server& s : servers) {
    int port = net_test::FreePort();
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-quiet", "-www", "-accept",
                                     "127.0.0.1:" + std::to_string(port), "-cert", root + s.name + ".pem",
                                     "-key", root + s.name + ".key"};
    argv.insert(argv.end(), s.extra.begin(), s.extra.end());
    peers.push_back(std::make_unique<net_test::ChildProcess>(test::PeerArgv(argv)));
    ASSERT_TRUE(net_test::WaitListening(port));
    // The host is localhost for all four, so other.example fails on its name although its chain is
    // good, and self fails on its chain although its name is right.
    urls.push_back("https://localhost:" + std::to_string(port) + "/");
  }
  const std::string refused = "Refused: TLS certificate validation failed";
  EXPECT_EQ(Fetch(urls[0], ""), "Status: 200");
  EXPECT_NE(Fetch(urls[1], "").find(refused), std::string::npos);  // another host's certificate
  EXPECT_NE(Fetch(urls[2], "").find(refused), std::string::npos);  // self-signed
  // Accepting any certificate does not bring back old protocol versions: the two switches are
  // independent. The match leaves the reason for the refusal open.
  EXPECT_NE(Fetch(urls[3], "AcceptAnyTLSServer=1\n").find("Refused"), std::string::npos);  // TLS 1.1
  EXPECT_EQ(Fetch(urls[3], "AllowOldTLS=1\n"), "Status: 200");
  EXPECT_EQ(Fetch(urls[2], "AcceptAnyTLSServer=1\n"), "Status: 200");
}

// The validator's OCSP request takes the window's proxy of each kind, and
// goes straight to a responder on the bypass list.
TEST_F(NetTrust, ValidatorRequestsTakeTheProxy) {
  if (!net_test::HaveTool("/usr/bin/openssl") || !net_test::HaveTool("/usr/bin/tinyproxy") ||
      !net_test::HaveTool("/usr/sbin/danted"))
    GTEST_SKIP() << "openssl, tinyproxy or danted missing";
  const int ocspPort = net_test::FreePort(), httpPort = net_test::FreePort(), socksPort = net_test::FreePort();
  // The responder answers from the index line: its serial 1001 has to match the leaf's 0x1001, V
  // marks the entry as valid, and the two adjacent tabs leave the revocation date empty.
  ASSERT_TRUE(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
                 "-subj '/CN=OCSP Test CA' >/dev/null && openssl req -newkey rsa:2048 -nodes -keyout leaf.key "
                 "-out leaf.csr -subj /CN=Leaf >/dev/null && printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,"
                 "nonRepudiation\\nauthorityInfoAccess=OCSP;URI:http://127.0.0.1:" +
                 std::to_string(ocspPort) +
                 "/\\n' > leaf.ext && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x1001 "
                 "-days 30 -extfile leaf.ext -out leaf.pem && printf 'V\\t300101000000Z\\t\\t1001\\tunknown\\t/CN=Leaf\\n' "
                 "> index.txt"));
  std::ofstream(root + "tinyproxy.conf") << "Port " << httpPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 4\n"
                                         << "LogLevel Connect\nLogFile \"" << root << "tinyproxy.log\"\n";
  std::ofstream(root + "danted.conf") << "logoutput: " << root << "danted.log\ninternal: 127.0.0.1 port = " << socksPort
                                      << "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                      << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                      << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect\n log: connect }\n";
  // The CA signs the OCSP responses with its own key, so no delegated responder certificate is
  // needed.
  net_test::ChildProcess ocsp({"/usr/bin/openssl", "ocsp", "-port", std::to_string(ocspPort), "-index",
                               root + "index.txt", "-CA", root + "ca.pem", "-rsigner", root + "ca.pem", "-rkey",
                               root + "ca.key"});
  net_test::ChildProcess tinyproxy({"/usr/bin/tinyproxy", "-d", "-c", root + "tinyproxy.conf"});
  net_test::ChildProcess danted({"/usr/sbin/danted", "-f", root + "danted.conf", "-p", root + "danted.pid"});
  // A bare connect would leave openssl ocsp spinning: its socket is looked up instead.
  for (int i = 0; i < 6000 && test::RunTool("ss -Hltn 'sport = :" + std::to_string(ocspPort) + "'").empty(); ++i)
    ::usleep(10000);
  ASSERT_TRUE(net_test::WaitListening(httpPort));
  ASSERT_TRUE(net_test::WaitListening(socksPort));
  // Writes the settings common to the three runs, followed by the caller's lines, then runs the
  // probe on leaf.pem. The file is made anew each time, so the bypass entry of the second run does
  // not reach the third.
  auto valproxy = [&](const std::string& Ini) {
    std::ofstream(root + "v.ini") << "[Ovik]\nFSigWait=60000\nCheckBoxProxyServer.IsChecked=1\n"
                                  << "EditProxyServer.Text=127.0.0.1\n" << Ini;
    return test::RunTool("SSL_CERT_FILE=" + root + "ca.pem timeout 120 " + std::string(OVIK_PROBE_PATH) +
                         " app valproxy " + root +
                         "leaf.pem --ini " + root + "v.ini 2>&1");
  };
  auto log = [&](const char* Name) { return test::RunTool("cat " + root + Name); };
  // A client puts the absolute URL in the request line when it talks to an HTTP proxy, so finding
  // this text in tinyproxy's log shows the request went through it.
  const std::string request = "POST http://127.0.0.1:" + std::to_string(ocspPort) + "/";
  const std::string http = "EditProxyServerPort.Text=" + std::to_string(httpPort) + "\nPopupBoxProxyType.ItemIndex=4\n";
  EXPECT_EQ(valproxy(http).rfind("Result=0\n", 0), 0u);
  const std::string seen = log("tinyproxy.log");
  EXPECT_NE(seen.find(request), std::string::npos) << seen;
  // Same proxy, but the responder's host is on the bypass list: validation still succeeds, and the
  // unchanged log size shows that tinyproxy was not used.
  EXPECT_EQ(valproxy(http + "EditProxyURLNotUsed.Text=127.0.0.1\n").rfind("Result=0\n", 0), 0u);
  EXPECT_EQ(log("tinyproxy.log").size(), seen.size());
  std::string out = valproxy("EditProxyServerPort.Text=" + std::to_string(socksPort) + "\nPopupBoxProxyType.ItemIndex=2\n");
  EXPECT_EQ(out.rfind("Result=0\n", 0), 0u) << out;
  // danted joins address and port with a dot, so port 4000 would appear as 127.0.0.1.4000.
  EXPECT_NE(log("danted.log").find("127.0.0.1." + std::to_string(ocspPort)), std::string::npos) << log("danted.log");
}

// The validator's handler leaves its verdict alone; accepting any server
// drops the client chain first.
TEST_F(NetTrust, ValidatorHandlerKeepsTheVerdict) {
  TsbxCertificateValidator v;
  form->NetSettings().SetValProxy(&v, "", "");
  ASSERT_TRUE(v.OnTLSCertValidate);
  // Both starting values are tried, since a handler that forced one fixed answer would pass with
  // the other left out.
  bool accept = false;
  v.OnTLSCertValidate(&v, "tsa.example", "192.0.2.1", accept);
  EXPECT_FALSE(accept);
  accept = true;
  v.OnTLSCertValidate(&v, "tsa.example", "192.0.2.1", accept);
  EXPECT_TRUE(accept);
  ASSERT_TRUE(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout c.key -out c.pem -days 30 -subj /CN=Client "
                 ">/dev/null"));
  TsbxCertificate client(root + "c.pem");
  v.GetTLSClientChain()->Add(&client);
  // Set after SetValProxy, which is not called again, so the handler has to take the form's
  // current value when it runs.
  form->AcceptAnyTLSServer = true;
  accept = false;
  v.OnTLSCertValidate(&v, "tsa.example", "192.0.2.1", accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(v.GetTLSClientChain()->GetCount(), 0);
}

}  // namespace
}  // namespace ovik
