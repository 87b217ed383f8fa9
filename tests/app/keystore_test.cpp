// The key-store bar against SoftHSM tokens made per test by
// make_keystore_token.sh, behind scripted stand-ins of the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/control_events.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/keystore.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/certificate_storage_facade.h"
#include "components/product/net_settings.h"
#include "tests/app/app_env.h"
#include "tests/keystores/pkcs11/p11_support.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kNoTools = "softhsm2, opensc and openssl are needed (scripts/bootstrap installs them)";

bool HaveTokenTools() {
  return ::access(kSoftHSM, R_OK) == 0 &&
         test::RunTool("command -v softhsm2-util pkcs11-tool openssl >/dev/null 2>&1 && echo y") == "y\n";
}

TEST(KeyStoreSlots, ChoiceOfSlot) {
  struct Case {
    std::vector<TSlotState> slots;
    std::vector<std::string> menu;
    int32_t taken;
  } cases[] = {
      {{{true, "Reader a", ""}, {false, "", ""}, {true, "Reader b", ""}}, {"READER A", "READER B"}, -1},
      // A national eID card: its signing slot is taken without asking.
      {{{true, "eID PIN", ""}, {true, "eID Zev slot", ""}, {true, "Other", ""}}, {}, 1},
      {{{true, "kep token", ""}, {true, "Other", ""}}, {}, 0},
      {{{false, "", ""}, {true, "Only", ""}}, {}, 1},
      {{{false, "", ""}, {false, "", ""}}, {}, -1},
      // A token named by its label: the menu shows the label.
      {{{true, "SoftHSM slot ID 0x1a", "first"}, {true, "SoftHSM slot ID 0x2b", " "}},
       {"first", "SOFTHSM SLOT ID 0X2B"},
       -1},
      {{{true, "Reader", "card"}, {true, "ZEV reader", "eID"}}, {}, 1},
  };
  for (const Case& c : cases) {
    TSlotChoice r = ChooseSlot(c.slots);
    std::vector<std::string> texts;
    for (const TSlotMenuItem& m : r.Menu) texts.push_back(m.Text);
    EXPECT_EQ(texts, c.menu);
    EXPECT_EQ(r.Taken, c.taken);
  }
  TSlotChoice two = ChooseSlot({{true, "a", ""}, {false, "", ""}, {true, "b", ""}});
  ASSERT_EQ(two.Menu.size(), 2u);
  EXPECT_EQ(two.Menu[1].Tag, 2);
}

TEST(KeyStoreSlots, CertificateOrder) {
  const std::vector<std::string> store = {"ES S(a)",         "AdES-QC S(b)", "ZEV S(c)",      "Expired !!! ZEV S(d)",
                                          "",                "QESeal S(e)",  "AdESeal-QC S(f)", "Not Valid ES S(g)",
                                          "ZEVx S(h)"};
  std::vector<std::string> texts;
  std::vector<int32_t> indexes;
  for (auto& [t, i] : OrderCertificates(store)) {
    texts.push_back(t);
    indexes.push_back(i);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"QESeal S(e)", "ZEV S(c)", "AdESeal-QC S(f)", "AdES-QC S(b)", "ES S(a)",
                                             "Not Valid ES S(g)", "ZEVx S(h)"}));
  EXPECT_EQ(indexes, (std::vector<int32_t>{5, 2, 6, 1, 0, 7, 8}));
}

class KeyStoreBar : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngSetDefaults();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->KeyStore().SetView(&keys);
  }
  void TearDown() override {
    if (form) form->KeyStore().CloseStorage();
    form.reset();
    AppTest::TearDown();
  }
  // A copy of the five-certificate token, made once per run; false (the
  // test skipped) without the tools.
  bool MakeToken() {
    // Removed when the run ends.
    struct TMade {
      std::string Dir;
      ~TMade() {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
      }
    };
    static const TMade kept{[] {
      if (!HaveTokenTools()) return std::string();
      std::string dir = ::testing::TempDir() + "keystore_token_" + std::to_string(::getpid());
      int status = -1;
      std::string out = test::RunTool("rm -rf " + dir + " && " + std::string(OVIK_TEST_DATA_DIR) +
                                          "/../app/make_keystore_token.sh " + dir + " 2>&1",
                                      &status);
      EXPECT_EQ(status, 0) << out;
      return status == 0 ? dir : std::string();
    }()};
    if (kept.Dir.empty()) return false;
    test::RunTool("cp -r " + kept.Dir + "/tokens " + root + "tokens");
    std::ofstream(root + "softhsm2.conf") << "directories.tokendir = " << root << "tokens\nobjectstore.backend = file\n";
    env.Set("SOFTHSM2_CONF", root + "softhsm2.conf");
    return true;
  }
  void Wait() {
    while (form->KeyStore().Busy()) dispatcher.ProcessEvents(20);
  }
  std::vector<std::string> Box() { return view.GetItems("ComboBoxCert"); }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  testing::TFakeKeyStoreView keys;
  std::unique_ptr<TForm2> form;
};

TEST_F(KeyStoreBar, TokenListsSigningCertificatesByLevel) {
  if (!MakeToken()) GTEST_SKIP() << kNoTools;
  keys.Pins = {"1234"};
  TKeyStore& k = form->KeyStore();
  k.LoadCertificates(kSoftHSM);
  EXPECT_TRUE(k.Busy());
  EXPECT_FALSE(view.GetEnabled("ButtonConnectKey"));
  Wait();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_EQ(keys.Popups, 0);  // one token: no menu
  EXPECT_EQ(keys.Prompts, std::vector<std::string>{"Password / PIN for: ovik"});
  // The typed PIN is gone once it was handed over.
  ASSERT_NE(keys.LastBuffer, nullptr);
  EXPECT_EQ(keys.LastBuffer->find("1234"), std::string::npos);
  std::vector<std::string> box = Box();
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[0].rfind("ZEV S(Ovik zev)", 0), 0u) << box[0];
  EXPECT_EQ(box[1].rfind("AdES-QC S(Ovik qc)", 0), 0u) << box[1];
  // The other two in the token's own order.
  TsbxCertificateList* list = k.CertStorage()->GetCertificates();
  std::vector<std::string> rest;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    std::string s = list->GetItem(i)->GetSubject();
    if (s.find("Ovik plain") != std::string::npos) rest.push_back("ES S(Ovik plain)");
    if (s.find("Ovik future") != std::string::npos) rest.push_back("Not Valid ES S(Ovik future)");
  }
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(box[2].rfind(rest[0], 0), 0u) << box[2];
  EXPECT_EQ(box[3].rfind(rest[1], 0), 0u) << box[3];
  for (const std::string& t : box) EXPECT_EQ(t.find("Ovik expired"), std::string::npos);
  EXPECT_EQ(view.At("ButtonConnectKey").Image, 17);
  EXPECT_TRUE(view.GetEnabled("ButtonConnectKey"));

  // Reload refreshes the open token on a worker, without a new login.
  view.SetItemIndex("ComboBoxCert", 1);
  EXPECT_EQ(k.SelectedCertIndex() >= 0, true);
  k.ActionReloadExecute();
  EXPECT_TRUE(k.Busy());
  EXPECT_FALSE(view.GetEnabled("TabControl1"));
  Wait();
  EXPECT_EQ(Box(), box);
  EXPECT_EQ(keys.Prompts.size(), 1u);
  EXPECT_TRUE(view.GetEnabled("TabControl1"));

  k.CloseStorage();
  EXPECT_FALSE(k.CertStorage()->GetOpened());
  EXPECT_TRUE(Box().empty());
  EXPECT_EQ(view.At("ButtonConnectKey").Image, 24);
}

// The signing action takes its key from the bar's open token, by the box's
// order, and the time-stamp server's proxy from the settings page.
TEST_F(KeyStoreBar, SigningTakesTheBarsTokenAndNetworkSettings) {
  if (!MakeToken()) GTEST_SKIP() << kNoTools;
  keys.Pins = {"1234"};
  UseKeyStoreAndNetSettings(*form);
  TKeyStore& k = form->KeyStore();
  k.LoadCertificates(kSoftHSM);
  Wait();
  ASSERT_EQ(Box().size(), 4u);
  for (const char* c : {"SpeedButtonCancel", "TabControl1"}) view.Controls[c];
  TDocMng job;
  job.isForSig = true;
  FDocMng = &job;
  GStartingUp = false;
  TSignFlow& flow = form->SignFlow();
  int started = 0;
  flow.OnStartWorker = [&](bool) { ++started; };
  view.SetItemIndex("ComboBoxCert", 1);
  EXPECT_TRUE(RunControlEvent(*form, "ActionAddSignature"));
  FDocMng = nullptr;
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_EQ(started, 1);
  ASSERT_EQ(flow.CertBoxIndex.size(), 4u);
  ASSERT_NE(flow.FCertStorage, nullptr);
  EXPECT_NE(flow.FCertStorage->Certificate(flow.CertBoxIndex[1])->GetSubject().find("Ovik qc"), std::string::npos);

  ASSERT_TRUE(flow.OnSetProxySettings);
  view.SetChecked("CheckBoxProxyServer", true);
  view.SetText("EditProxyServer", "proxy.example");
  view.SetText("EditProxyServerPort", "3128");
  TsbxCertificateValidator holder;
  flow.OnSetProxySettings(holder.GetProxy(), "http://tsa.example/");
  EXPECT_TRUE(holder.GetProxy()->GetUseProxy());
  EXPECT_EQ(holder.GetProxy()->GetAddress(), "proxy.example");
  EXPECT_EQ(holder.GetProxy()->GetPort(), 3128);
}

TEST_F(KeyStoreBar, WrongPinShowsTheTokensError) {
  if (!MakeToken()) GTEST_SKIP() << kNoTools;
  keys.Pins = {"9999"};
  form->KeyStore().LoadCertificates(kSoftHSM);
  Wait();
  EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"Could not sign in to the token: the PIN of the token was wrong. "
                                                    "(Failed to sign in to the storage (160/0x000000A0))"});
  EXPECT_TRUE(Box().empty());
  EXPECT_EQ(keys.LastBuffer->find("9999"), std::string::npos);
  // The store was closed: "Connect keys" opens it again and asks anew.
  EXPECT_FALSE(form->KeyStore().CertStorage()->GetOpened());
  KeyStoreModulePaths = kSoftHSM;
  view.SetItems("PopupBoxKeySt", {"SoftHSM"});
  view.SetItemIndex("PopupBoxKeySt", 0);
  keys.Pins = {"1234"};
  form->KeyStore().ActionReloadExecute();
  Wait();
  KeyStoreModulePaths = "x";
  EXPECT_EQ(keys.Prompts.size(), 2u);
  EXPECT_EQ(Box().size(), 4u);
  EXPECT_EQ(dialogs.Shown.size(), 1u);
}

// A P-256 key written to the token on its own (no public-key object, and a
// private EC key shows no point) is bound to its certificate by their ID,
// as an RSA key is.
TEST_F(KeyStoreBar, ECCertificateWithItsKeyIsListed) {
  if (!HaveTokenTools()) GTEST_SKIP() << kNoTools;
  const std::string dir = root + "ec/";
  std::filesystem::create_directories(dir + "tokens");
  std::ofstream(dir + "softhsm2.conf") << "directories.tokendir = " << dir << "tokens\nobjectstore.backend = file\n";
  env.Set("SOFTHSM2_CONF", dir + "softhsm2.conf");
  int status = -1;
  const std::string out = test::RunTool(
      "cd " + dir + " && softhsm2-util --init-token --free --label ec --pin 1234 --so-pin 5678 >/dev/null && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -subj '/CN=Ovik ec' "
      "-days 30 -outform DER -out c.der 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out "
      "k.der && pkcs11-tool --module " + std::string(kSoftHSM) + " --login --pin 1234 --write-object k.der "
      "--type privkey --id 01 --label ec >/dev/null 2>&1 && pkcs11-tool --module " + std::string(kSoftHSM) +
      " --login --pin 1234 --write-object c.der --type cert --id 01 --label ec >/dev/null 2>&1 && echo made 2>&1",
      &status);
  ASSERT_EQ(out, "made\n");
  keys.Pins = {"1234"};
  form->KeyStore().LoadCertificates(kSoftHSM);
  Wait();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  ASSERT_EQ(Box().size(), 1u);
  EXPECT_NE(Box()[0].find("S(Ovik ec)"), std::string::npos) << Box()[0];
}

TEST_F(KeyStoreBar, TwoTokensRaiseTheSlotMenu) {
  if (!MakeToken()) GTEST_SKIP() << kNoTools;
  ASSERT_EQ(test::RunTool("softhsm2-util --init-token --free --label second --pin 4321 --so-pin 5678 >/dev/null "
                          "2>&1; echo $?"),
            "0\n");
  TKeyStore& k = form->KeyStore();
  k.LoadCertificates(kSoftHSM);
  EXPECT_FALSE(k.Busy());
  ASSERT_EQ(keys.Popups, 1);
  EXPECT_EQ(keys.MenuAt, "ButtonConnectKey");
  ASSERT_EQ(keys.Menu.size(), 2u);
  // The tokens by their labels.
  std::vector<std::string> texts;
  int32_t second = -1;
  for (const TSlotMenuItem& m : keys.Menu) {
    texts.push_back(m.Text);
    if (m.Text == "second") second = m.Tag;
  }
  std::sort(texts.begin(), texts.end());  // slots come in the module's order
  EXPECT_EQ(texts, (std::vector<std::string>{"ovik", "second"}));
  // The second token: its PIN, and nothing to sign with on it.
  ASSERT_GE(second, 0);
  keys.Pins = {"4321"};
  keys.Click(second);
  Wait();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_EQ(keys.Prompts, std::vector<std::string>{"Password / PIN for: second"});
  EXPECT_EQ(k.CertStorage()->Config("PKCS11ActiveSlot"), std::to_string(second));
  EXPECT_TRUE(Box().empty());

  // Dismissing the choice: no slot, the store is reset.
  k.LoadCertificates(kSoftHSM);
  ASSERT_EQ(keys.Popups, 2);
  keys.Click(-1);
  EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"Active slot not found"});
  EXPECT_FALSE(k.CertStorage()->GetOpened());
}

// Start-up opens the store the settings name; with two tokens the choice
// it offers may go unseen. "Connect keys" then opens the store anew and
// offers the choice again, instead of refreshing a store without a session.
TEST_F(KeyStoreBar, ConnectOpensAStoreLeftWithoutAToken) {
  if (!MakeToken()) GTEST_SKIP() << kNoTools;
  ASSERT_EQ(test::RunTool("softhsm2-util --init-token --free --label second --pin 4321 --so-pin 5678 >/dev/null "
                          "2>&1; echo $?"),
            "0\n");
  KeyStoreModulePaths = "x\n" + std::string(kSoftHSM);
  view.SetItems("PopupBoxKeySt", {"Windows", "SoftHSM"});
  view.SetItemIndex("PopupBoxKeySt", 1);
  TKeyStore& k = form->KeyStore();
  k.ActionReloadExecute();  // as at start-up
  ASSERT_EQ(keys.Popups, 1);
  ASSERT_TRUE(k.CertStorage()->GetOpened());
  k.ActionReloadExecute();  // "Connect keys"
  Wait();
  ASSERT_EQ(keys.Popups, 2);
  ASSERT_EQ(keys.Menu.size(), 2u);
  int32_t first = -1;
  for (const TSlotMenuItem& m : keys.Menu)
    if (m.Text == "ovik") first = m.Tag;
  keys.Pins = {"1234"};
  keys.Click(first);
  Wait();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_FALSE(Box().empty());
  KeyStoreModulePaths = "x";
}

// A token with a PIN pad takes the PIN itself: no box, an empty PIN.
TEST_F(KeyStoreBar, PinPadTokenAsksNothing) {
  p11_test::Fake fake;
  fake.Set(p11_test::K_TOKEN_FLAGS, 0x4 | 0x400 | 0x100);
  form->KeyStore().LoadCertificates(fake.Path());
  Wait();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  EXPECT_TRUE(keys.Prompts.empty());
  EXPECT_EQ(fake.Get(p11_test::K_LOGIN_CALLS), 1);
  EXPECT_EQ(fake.Get(p11_test::K_LOGGED_IN), 1);
  // Choosing another entry closes the open store at once.
  form->KeyStore().PopupBoxKeyStChange();
  EXPECT_FALSE(form->KeyStore().CertStorage()->GetOpened());
  EXPECT_EQ(fake.Get(p11_test::K_LOGGED_IN), 0);
}

TEST_F(KeyStoreBar, ReloadNamesWhatIsMissing) {
  KeyStoreModulePaths = "x\n" + root + "none.so\n" + std::string(kSoftHSM);
  view.SetItems("PopupBoxKeySt", {"Windows", "Gone", "SoftHSM"});
  view.SetItemIndex("PopupBoxKeySt", 1);
  form->KeyStore().ActionReloadExecute();
  view.SetItemIndex("PopupBoxKeySt", 5);
  form->KeyStore().ActionReloadExecute();
  EXPECT_EQ(view.GetItemIndex("PopupBoxKeySt"), -1);
  EXPECT_EQ(dialogs.Shown,
            (std::vector<std::string>{"Store DLL File does not exists! " + root + "none.so", "Select Key Store!"}));
  // The user's system store opens on a worker; an empty one lists nothing.
  // In a process of its own: the system stores stay registered to its end.
  int status = -1;
  std::string out = test::RunTool("XDG_DATA_HOME=" + root + "data " + std::string(OVIK_PROBE_PATH) +
                                      " app keystore x 2>&1",
                                  &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  KeyStoreModulePaths = "x";
}

}  // namespace
}  // namespace ovik
