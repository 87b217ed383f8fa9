/*
 * Follows the settings through the program: INI text goes through LoadINI into form fields,
 * globals and the fake view's controls, WriteSettings turns that state back into a table, and
 * SetUpNetProxy copies it into an HTTPS client. The fixture gives a test its own fakes and form,
 * but several settings are process globals that outlive the form, so order and clean-up matter.
 * Other tests call free functions directly, for the proxy bypass list and for translated texts.
 * Files are made below the test's root directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/translation.h"
#include "app/xdc_binding.h"
#include "app/xdc_view.h"
#include "net/http/client/https_client.h"
#include "platform/desktop_env.h"
#include "rtl/ini_file.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;
using testing::TFakeDialogs;
using testing::TFakeDispatcher;
using testing::TFakeMainView;

class Settings : public testing::AppTest {
protected:
  // The paths are assigned after the defaults, so the test directory wins over whatever the
  // defaults hold. Names are appended to root without a separator, so root has to end in a slash.
  void SetUp() override {
    AppTest::SetUp();
    DocMngSetDefaults();
    OffLineTSLDirectory = root;
    GCFGDirectory = root + "CFG/";
    fs::create_directories(GCFGDirectory);
    // The folder is only named here. The test that needs registration files creates it.
    SetPKCS11ModuleConfigFolders({root + "modules"});
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->ProgramFileName = root + "prog/ovik";
  }
  void TearDown() override {
    form.reset();
    SetPKCS11ModuleConfigFolders({});
    // The first test loads GDelFileContent=0 into this global, and the false would otherwise
    // outlive that test.
    GDelFileContent = true;
    AppTest::TearDown();
  }
  // Parses the body in memory, with no file on disk. The form is not rebuilt, so a second call in
  // one test works on the state the first one left.
  void Load(const std::string& body) {
    TMemIniFile ini;
    ini.LoadFromBytes(ByteArray(body.begin(), body.end()));
    form->LoadINI(ini);
  }
  // Returns the section as "Key=value" lines in the order the INI holds them, so two calls can be
  // compared index by index.
  std::vector<std::string> Table() {
    TMemIniFile ini;
    form->WriteSettings(ini);
    TStringList l;
    ini.ReadSectionValues("Ovik", l);
    std::vector<std::string> v;
    for (int32_t i = 0; i < l.GetCount(); ++i) v.push_back(l[i]);
    return v;
  }

  // The fakes are declared before the form and so are destroyed after it. The form writes to this
  // very view, which is how the tests see its results.
  TFakeMainView view;
  TFakeDialogs dialogs;
  TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
};

TEST_F(Settings, LoadChangesOnlyTheKeysTheFileHolds) {
  Load("[Ovik]\n");  // fills the key-store box
  // The baseline is taken after a load without keys, because that load already changes the
  // key-store box. Taken earlier, it would differ in a line that has nothing to do with FSigWait.
  std::vector<std::string> before = Table();
  ASSERT_EQ(before.size(), SettingKeys().size());
  Load("[Ovik]\nFSigWait=120000\n");
  std::vector<std::string> after = Table();
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("FSigWait=", 0) == 0)
      EXPECT_EQ(after[i], "FSigWait=120000");
    else
      EXPECT_EQ(after[i], before[i]);
  }

  struct Case {
    const char* value;
    bool held, expected;
  };
  // Each case gives the text, the value held before the load and the value expected after it.
  // Numbers other than zero mean true. "x" is no number, so the held value stays, whether true or
  // false. "0x10" does count as a number: if it were unreadable, the held false would remain.
  const Case cases[] = {{"1", false, true}, {"5", false, true}, {"0", true, false},
                        {"x", true, true},  {"x", false, false}, {"0x10", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    form->FIsLog = c.held;
    // Section and key are in lower case with blanks around them, so names must match in any case
    // and the padding must be dropped.
    Load(std::string("[ovik]\n  fislog = ") + c.value + "\n");
    EXPECT_EQ(form->FIsLog, c.expected);
  }
  // A key with a suffix such as .Text or .ItemIndex sets that property of the control named before
  // the dot; GDelFileContent has no suffix and sets a global.
  Load("[Ovik]\nEditProxyServer.Text=proxy.example\nCheckBoxIsOnline.IsChecked=0\nPopupBoxProxyType.ItemIndex=2\n"
       "GDelFileContent=0\n");
  EXPECT_EQ(view.GetText("EditProxyServer"), "proxy.example");
  EXPECT_FALSE(view.GetChecked("CheckBoxIsOnline"));
  EXPECT_EQ(view.GetItemIndex("PopupBoxProxyType"), 2);
  EXPECT_FALSE(GDelFileContent);
}

TEST_F(Settings, WorkFolderMovesOnlyValidationAndCache) {
  std::string base = root + "other/";
  fs::create_directories(base);
  std::string cfg = GCFGDirectory;
  Load("[Ovik]\nOffLineTSLDirectory=" + base + "\n");
  EXPECT_EQ(OffLineTSLDirectory, base);
  EXPECT_TRUE(fs::is_directory(base + "Validation"));
  EXPECT_TRUE(fs::is_directory(base + "XDCF"));
  EXPECT_FALSE(fs::exists(base + "CFG"));
  EXPECT_EQ(GCFGDirectory, cfg);
  struct stat st;
  ASSERT_EQ(::stat((base + "Validation").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. The 0700 that remains gives the owner full
  // access and everyone else none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Settings, KeyStoreBoxListsRegisteredModules) {
  fs::create_directories(root + "modules");
  // Four zero bytes are no loadable library, so a module is listed without being loaded.
  WriteFileBytes(root + "libfake.so", ByteArray(4, 0));
  std::string reg = "# registration\nmodule: " + root + "libfake.so\n";
  WriteFileBytes(root + "modules/softhsm2.module", ByteArray(reg.begin(), reg.end()));
  // This registration points to a file that does not exist, so it must add no entry to the box.
  std::string gone = "module: no-such-module.so\n";
  WriteFileBytes(root + "modules/gone.module", ByteArray(gone.begin(), gone.end()));

  Load("[Ovik]\n");
  EXPECT_EQ(view.GetItems("PopupBoxKeySt"), (std::vector<std::string>{"Windows", "softhsm2"}));
  // Paths run parallel to the box's items, one per line: "x" holds the place of "Windows", and
  // index 1 is the path of softhsm2, an entry named after its registration file.
  EXPECT_EQ(KeyStoreModulePaths, "x\n" + root + "libfake.so");
  EXPECT_EQ(view.GetItemIndex("PopupBoxKeySt"), 0);
  int sets = view.ItemSets;
  Load("[Ovik]\nPopupBoxKeySt.Text=SOFTHSM2\n");
  EXPECT_EQ(view.GetItemIndex("PopupBoxKeySt"), 1);
  EXPECT_EQ(view.ItemSets, sets);  // same entries: the items stay
  // An unknown name selects the first entry; it does not keep index 1 from the load before.
  Load("[Ovik]\nPopupBoxKeySt.Text=unknown\n");
  EXPECT_EQ(view.GetItemIndex("PopupBoxKeySt"), 0);
}

// With the one built-in module of this platform installed and no other, it
// is the one selected.
TEST_F(Settings, KeyStoreBoxPrefersTheOnlyIdCardModule) {
  WriteFileBytes(root + "libeid.so", ByteArray(4, 0));
  std::string saved = PKCS11ModuleTable;
  // The first two rows differ only in the middle field and yield one entry. The third yields none,
  // as missing.so is never created.
  PKCS11ModuleTable = "eID SVK|W64|" + root + "libeid.so\neID SVK|L64|" + root + "libeid.so\n" +
                      "MONET+ProID+Q|L64|" + root + "missing.so\n";
  Load("[Ovik]\n");
  PKCS11ModuleTable = saved;
  EXPECT_EQ(view.GetItems("PopupBoxKeySt"), (std::vector<std::string>{"Windows", "eID SVK"}));
  EXPECT_EQ(view.GetItemIndex("PopupBoxKeySt"), 1);
  EXPECT_EQ(KeyStoreModulePaths, "x\n" + root + "libeid.so");
}

// The saved file holds passwords: only its owner may read it.
TEST_F(Settings, SaveWritesTheWholeTableForTheOwnerOnly) {
  // The equals sign inside the password shows that a value is split from its key at the first one
  // only.
  view.SetText("EditProxyServerPassword", "s3cr=t");
  view.SetChecked("CheckBoxProxyServerName", true);
  view.SetText("ComboBoxCert", "QESeal Jan Novak DId: 0a1b2c");
  form->ActionSaveSetupExecute();
  std::string file = GCFGDirectory + "ovik.INI";
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The identifier is cut from the shown text starting at "DId: ". Text without that mark is taken
  // whole, as the second save shows.
  EXPECT_EQ(form->SelectedUserCert, "DId: 0a1b2c");
  view.SetText("ComboBoxCert", "no identifier");
  form->ActionSaveSetupExecute();
  EXPECT_EQ(form->SelectedUserCert, "no identifier");

  // An independent reader sees every key, in order, with its value.
  std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1],encoding='utf-8-sig')\n"
      "print(','.join(c['Ovik'].keys()))\n"
      "print(c['Ovik']['EditProxyServerPassword.Text'])\n";
  // optionxform=str matters here: by default configparser lower-cases keys, and the comparison
  // with SettingKeys would fail. The utf-8-sig codec accepts the file with or without a byte order
  // mark.
  WriteFileBytes(root + "read.py", ByteArray(script.begin(), script.end()));
  int status = -1;
  std::string out = test::RunTool("/usr/bin/python3 " + root + "read.py " + file, &status);
  ASSERT_EQ(status, 0) << out;
  std::string keys;
  for (const TSettingKey& k : SettingKeys()) keys += (keys.empty() ? "" : ",") + std::string(k.Key);
  EXPECT_EQ(out, keys + "\ns3cr=t\n");
}

TEST_F(Settings, ContainerViewKeysAreReadAndWritten) {
  GXDCNamespace = "urn:held";
  GXDCFDatasetBase.clear();
  Load("[Ovik]\nXDCFDatasetBase=https://portal.test/dataset/\n");
  EXPECT_EQ(GXDCNamespace, "urn:held");  // a key the file lacks keeps its value
  EXPECT_EQ(GXDCFDatasetBase, "https://portal.test/dataset/");
  const std::vector<std::string> t = Table();
  EXPECT_NE(std::find(t.begin(), t.end(), "XDCNamespace=urn:held"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "XDCFDatasetBase=https://portal.test/dataset/"), t.end());
  // These globals are not part of the form, so the test empties them itself.
  GXDCNamespace.clear();
  GXDCFDatasetBase.clear();
}

TEST_F(Settings, ProxyBypassList) {
  struct Case {
    const char* url;
    const char* list;
    bool on, proxy;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1", true, false},
      {"http://127.0.0.10/", "127.0.0.1", true, true},
      {"https://a.example:443/", "a.example:8080, b.example:81", true, false},
      {"https://b.example/", "a.example:8080, b.example:81", true, false},
      {"https://c.example/", "a.example:8080, b.example:81", true, true},
      {"http://tsa.example/", "tsa.example", false, false},
      {"http://www.example.com/", "*.example.com", true, false},
      {"http://a.www.example.com/", "*.example.com", true, true},
      {"http://WWW.Example.COM/", "www.example.com,", true, false},
      {"http://h.example/", "http://h.example:3128/", true, false},
      {"", "h.example", true, true},
      {"http://h.example/", "", true, true},
      {"http://h.example/", ",", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " | " + c.list);
    EXPECT_EQ(IsProxyUsedForURL(c.url, c.list, c.on), c.proxy);
  }
}

TEST_F(Settings, SystemProxyFromTheEnvironment) {
  struct Case {
    const char* https;
    const char* noProxy;
    bool ipv6;
    const char* host;
    const char* port;
    const char* bypass;
  };
  const Case cases[] = {
      {"http://u:p@h:3128", nullptr, false, "h", "3128", ""},
      {"proxy.example", "<local>;intra.example", false, "proxy.example", "0", "127.0.0.1,intra.example"},
      {"proxy.example:8000", "<local>;intra.example", true, "proxy.example", "8000", "::1,intra.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.https);
    env.Set("https_proxy", c.https);
    env.Set("no_proxy", c.noProxy ? std::optional<std::string>(c.noProxy) : std::nullopt);
    // Cleared in each round, since the round before left it checked and the later check would pass
    // without any work done.
    view.SetChecked("CheckBoxProxyServer", false);
    form->FUseIPv6 = c.ipv6;
    view.SetChecked("CheckBoxReadSystemInternetSettings", false);
    form->ReadSysProxySettings();
    EXPECT_FALSE(view.GetChecked("CheckBoxProxyServer"));  // the switch is off
    view.SetChecked("CheckBoxReadSystemInternetSettings", true);
    form->ReadSysProxySettings();
    EXPECT_TRUE(view.GetChecked("CheckBoxProxyServer"));
    EXPECT_EQ(view.GetText("EditProxyServer"), c.host);
    EXPECT_EQ(view.GetText("EditProxyServerPort"), c.port);
    EXPECT_EQ(view.GetText("EditProxyURLNotUsed"), c.bypass);
  }
  env.Set("https_proxy", std::nullopt);
  // The switch for system settings is still on here, but without https_proxy the host already
  // entered must survive.
  view.SetText("EditProxyServer", "kept");
  form->ReadSysProxySettings();
  EXPECT_EQ(view.GetText("EditProxyServer"), "kept");
}

TEST_F(Settings, ClientGetsTheProxyForItsURL) {
  view.SetChecked("CheckBoxProxyServer", true);
  view.SetText("EditProxyServer", "proxy.example");
  // Text that is no number falls back to port 8080, as checked below.
  view.SetText("EditProxyServerPort", "not a port");
  view.SetText("EditProxyURLNotUsed", "intra.example");
  view.SetChecked("CheckBoxProxyServerName", true);
  view.SetText("EditProxyServerName", "user");
  view.SetText("EditProxyServerPassword", "pw");
  FSigWait = 120000;
  TElHTTPSClient client;
  form->SetUpNetProxy(&client, "http://tsa.example/tsa");
  EXPECT_TRUE(client.UseHTTPProxy);
  EXPECT_EQ(client.HTTPProxyHost, "proxy.example");
  EXPECT_EQ(client.GetHTTPProxyPort(), 8080);
  EXPECT_EQ(client.HTTPProxyUsername, "user");
  EXPECT_EQ(client.HTTPProxyAuthentication, wtaBasic);
  EXPECT_EQ(client.GetSocketTimeout(), 120000);
  EXPECT_EQ(client.GetRequestParameters().UserAgent, GVersionString);
  // TLS 1.2 and 1.3; the server is checked against the system trust and its name.
  EXPECT_EQ(client.GetClient().GetVersions(), SB_VERSIONS_TLS12_13);
  EXPECT_TRUE(client.GetClient().GetAutoValidateCertificates());

  view.SetText("EditProxyServerPort", "3128");
  view.SetChecked("CheckBoxProxyServerName", false);
  view.SetChecked("CheckBoxNotTLS13", true);
  // The same client is used again, so the call must also clear the host, user and authentication
  // set by the first one. The port is still updated.
  form->SetUpNetProxy(&client, "http://intra.example/x");
  EXPECT_FALSE(client.UseHTTPProxy);
  EXPECT_EQ(client.HTTPProxyHost, "");
  EXPECT_EQ(client.GetHTTPProxyPort(), 3128);
  EXPECT_EQ(client.HTTPProxyUsername, "");
  EXPECT_EQ(client.HTTPProxyAuthentication, wtaNoAuthentication);
  EXPECT_EQ(client.GetClient().GetVersions(), 1 << sbTLS12);
  // TLS 1.0 and 1.1, and servers unchecked, only when the settings say so.
  form->AllowOldTLS = true;
  form->AcceptAnyTLSServer = true;
  form->SetUpNetProxy(&client, "http://intra.example/x");
  EXPECT_EQ(client.GetClient().GetVersions(), SB_VERSIONS_TLS1_12);
  EXPECT_FALSE(client.GetClient().GetAutoValidateCertificates());
  // A null client must be tolerated; the test only needs the call to return.
  form->SetUpNetProxy(nullptr, "http://x/");
}

TEST_F(Settings, Translation) {
  SetActiveLanguage("sk");
  EXPECT_EQ(trans("Password:"), "Heslo:");
  // A text without a translation comes back unchanged.
  EXPECT_EQ(trans("Password / PIN for:"), "Password / PIN for:");
  EXPECT_EQ(trans("File|Web"), "Súbor|Web");
  EXPECT_EQ(trans("no such text"), "no such text");
  Translate();
  EXPECT_EQ(MessageText(mtxReallyClose), "Skutočne chcete zatvoriť?");
  EXPECT_EQ(MessageText(mtxPasswordPINFor), "Password / PIN for:");
  // Message texts are stored by Translate, apart from the active language, so they are reset here
  // to keep Slovak ones from staying behind.
  ResetMessageTexts();
  SetActiveLanguage("de");
  EXPECT_EQ(trans("Password:"), "Password:");
}

}  // namespace
}  // namespace ovik
