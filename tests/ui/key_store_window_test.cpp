// The key-store bar and the settings page in the Qt window, under the
// X server window_test.cpp starts (skipped without one).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/control_events.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/keystore.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "app/web_server.h"
#include "components/pki/certificate_storage_facade.h"
#include "components/server/http_server_facade.h"
#include "rtl/threads.h"
#include "tests/app/app_env.h"
#include "tests/keystores/pkcs11/p11_support.h"
#include "tests/support/run_tool.h"
#include "ui/qt_main_window.h"
#include "ui/qt_services.h"
#include "ui/slot_menu.h"
#include "tests/ui/dialog_answers.h"
#include "tests/ui/qt_wait.h"
#include "tests/ui/window_fixture.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

class KeyStoreWindow : public test::QtWindowTest {
protected:
  void SetUp() override {
    QtWindowTest::SetUp();
    if (IsSkipped()) return;
    keyView = std::make_unique<TQtKeyStoreView>(*window);
    form->KeyStore().SetView(keyView.get());
    UseKeyStoreAndNetSettings(*form);
    form->OnReload = nullptr;  // the bar is opened by each test
    window->OnShow = [this] { form->FormShow(); };
    window->OnControl = [this](const std::string& n) { RunControlEvent(*form, n); };
    form->FormCreate();
    window->show();
  }
  void TearDown() override {
    pin.reset();
    if (form) form->FormDestroy();
    form.reset();
    keyView.reset();
    QtWindowTest::TearDown();
  }
  QWidget* W(const char* Name) { return window->Control(Name); }
  // Opens the token of Module and picks the first certificate of the box
  // (the ZEV one); every PIN box from now on gets the token's PIN.
  void ConnectToken(const char* Module) {
    pin = std::make_unique<QTimer>();
    QObject::connect(pin.get(), &QTimer::timeout, [] {
      QWidget* w = QApplication::activeModalWidget();
      if (w && w->objectName() == "PasswordBox") {
        w->findChild<QLineEdit*>("EditPassword")->setText("1234");
        static_cast<QDialog*>(w)->accept();
      }
    });
    pin->start(20);
    form->KeyStore().LoadCertificates(Module);
    ASSERT_TRUE(test::RunUntil([&] { return !form->KeyStore().Busy(); }));
    ASSERT_GT(static_cast<QComboBox*>(W("ComboBoxCert"))->count(), 0);
    static_cast<QComboBox*>(W("ComboBoxCert"))->setCurrentIndex(0);
  }
  // The token of make_keystore_token.sh for the window, and in Dir the
  // bundle in.zip of the test PDF under each of Names (blank-separated);
  // the window's actions run.
  void MakeTokenAndBundle(const std::string& Dir, const std::string& Names) {
    int status = -1;
    const std::string out = test::RunTool(
        "sh '" OVIK_TEST_DATA_DIR "/../app/make_keystore_token.sh' '" + root + "hsm' >/dev/null 2>&1 && mkdir -p " +
            Dir + " && cd " + Dir + " && for f in " + Names + "; do cp '" OVIK_TEST_DATA_DIR
            "/pdf/files/base.pdf' $f; done && " OVIK_PROBE_PATH " app bundle create in.zip " + Names + " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    env.Set("SOFTHSM2_CONF", root + "hsm/softhsm2.conf");
    window->OnAction = [this](const std::string& n) { RunControlEvent(*form, n); };
  }
  // The job is given up before the server goes, whatever fails.
  struct TWebJobEnd {
    TWebServer& Web;
    TForm2& Form;
    ~TWebJobEnd() {
      if (FDocMng) Form.CancelQCFG();
      Web.StopWebServer();
    }
  };
  // Starts Web and lets curl post Dir's in.zip to it in the background: the
  // answer goes to Dir + Answer, its HTTP code to Dir + "done.txt" once it
  // came.
  void StartAndPost(TWebServer& Web, const std::string& Dir, const std::string& Answer) {
    Web.StartPort = 18480 + int32_t(::getpid() % 1000);
    ASSERT_TRUE(Web.StartWebServer());
    const std::string port = std::to_string(Web.Server()->GetPort());
    test::RunTool("cd " + Dir + " && (curl -s -o " + Answer + " -w '%{http_code}' --retry 20 --retry-connrefused " +
                  "--retry-delay 1 --data-binary @in.zip http://127.0.0.1:" + port + "/ > code.txt; mv code.txt " +
                  "done.txt) >/dev/null 2>&1 &");
  }
  // The window's timer runs until it has taken a web job.
  bool TakeWebJob() {
    return test::RunUntil([&] {
      form->TimerMsgTimer();
      return FDocMng != nullptr;
    });
  }
  // While Timer runs, every message box is confirmed and its text kept in
  // Boxes.
  static void ConfirmEveryBox(QTimer& Timer, std::vector<std::string>& Boxes) {
    QObject::connect(&Timer, &QTimer::timeout, [&Boxes] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Boxes.push_back(box->text().toStdString());
        box->defaultButton() ? box->defaultButton()->click() : box->accept();
      }
    });
    Timer.start(20);
  }
  void Check(const char* Name, bool On) { static_cast<QCheckBox*>(W(Name))->setChecked(On); }
  bool Shown(const char* Name) { return !W(Name)->isHidden(); }

  std::unique_ptr<TQtKeyStoreView> keyView;
  std::unique_ptr<QTimer> pin;
};

TEST_F(KeyStoreWindow, TwoTokensRaiseARadioMenuAtTheConnectButton) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 || test::RunTool("command -v softhsm2-util >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2 is needed (scripts/bootstrap installs it)";
  fs::create_directories(root + "tokens");
  std::ofstream(root + "softhsm2.conf") << "directories.tokendir = " << root << "tokens\nobjectstore.backend = file\n";
  env.Set("SOFTHSM2_CONF", root + "softhsm2.conf");
  for (const char* label : {"first", "second"})
    ASSERT_EQ(test::RunTool(std::string("softhsm2-util --init-token --free --label ") + label +
                            " --pin 4321 --so-pin 5678 >/dev/null 2>&1; echo $?"),
              "0\n");
  form->KeyStore().LoadCertificates(module);
  QMenu* menu = keyView->SlotMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(test::RunUntil([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->pos(), W("ButtonConnectKey")->mapToGlobal(QPoint(0, 0)));
  QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 2);
  for (QAction* a : items) {
    EXPECT_TRUE(a->isCheckable());
    ASSERT_NE(a->actionGroup(), nullptr);
    EXPECT_TRUE(a->actionGroup()->isExclusive());
  }
  // Each token by its label (the slots come in the module's order).
  QStringList labels{items[0]->text(), items[1]->text()};
  labels.sort();
  EXPECT_EQ(labels, QStringList({"first", "second"}));
  EXPECT_EQ(items[0]->actionGroup(), items[1]->actionGroup());
  // Kept beside the test results for a look at the menu.
  std::string shot = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing" / "ovik_slot_menu.png";
  fs::create_directories(fs::path(shot).parent_path());
  QTest::qWait(200);
  std::system(("import -window root " + shot + " 2>/dev/null").c_str());

  // Choosing the second item logs in on a worker after the masked PIN box.
  QString prompt;
  auto* answer = new QTimer;
  answer->setInterval(20);
  QObject::connect(answer, &QTimer::timeout, [&, answer] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != "PasswordBox") return;
    answer->stop();
    answer->deleteLater();
    auto* edit = box->findChild<QLineEdit*>("EditPassword");
    prompt = QString::number(edit->echoMode());
    edit->setText("4321");
    box->accept();
  });
  answer->start();
  QMetaObject::invokeMethod(items[1], [&] { items[1]->trigger(); }, Qt::QueuedConnection);
  ASSERT_TRUE(test::RunUntil([&] { return form->KeyStore().CertStorage()->Config("PKCS11ActiveSlot") != "-1" &&
                                     !form->KeyStore().Busy(); }));
  EXPECT_EQ(prompt, QString::number(QLineEdit::Password));
  EXPECT_TRUE(W("ButtonConnectKey")->isEnabled());
  EXPECT_EQ(W("ComboBoxCert")->toolTip(), "Select certificate");
}

// A login that takes 2 s (a PIN pad) runs off the UI thread: the window's
// timers keep firing meanwhile.
TEST_F(KeyStoreWindow, WindowStaysLiveDuringALogin) {
  p11_test::Fake fake;
  fake.Set(p11_test::K_TOKEN_FLAGS, 0x4 | 0x400 | 0x100);
  fake.Set(p11_test::K_LOGIN_DELAY_MS, 2000);
  int ticksWhileLoggingIn = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (fake.Get(p11_test::K_LOGIN_CALLS) == 1 && fake.Get(p11_test::K_LOGGED_IN) == 0) ++ticksWhileLoggingIn;
  });
  timer.start(50);
  form->KeyStore().LoadCertificates(fake.Path());
  EXPECT_FALSE(W("ButtonConnectKey")->isEnabled());
  ASSERT_TRUE(test::RunUntil([&] { return !form->KeyStore().Busy(); }));
  EXPECT_EQ(fake.Get(p11_test::K_LOGGED_IN), 1);
  EXPECT_GT(ticksWhileLoggingIn, 0);
  EXPECT_TRUE(W("ButtonConnectKey")->isEnabled());
}

TEST_F(KeyStoreWindow, SettingsSwitchesShowTheirRows) {
  window->SetTabIndex(1);
  struct TS {
    bool ts, tls;
    bool rows, file, copy;
  } tsCases[] = {{false, false, false, false, false},
                 {true, false, true, false, false},
                 {true, true, true, true, true},
                 {false, true, false, false, false}};
  window->SetText("EditTSLFile", root + "client.pfx");
  for (const TS& c : tsCases) {
    SCOPED_TRACE(std::to_string(c.ts) + std::to_string(c.tls));
    Check("CheckBoxTimeStampServer", c.ts);
    Check("CheckBoxTLSPassword", c.tls);
    for (const char* r : {"ListBoxItemTSSer", "ListBoxItemPolOID", "ListBoxItemTsTls"}) EXPECT_EQ(Shown(r), c.rows) << r;
    EXPECT_EQ(Shown("ListBoxItemTsTlsFile"), c.file);
    EXPECT_EQ(W("EditTLSPassword")->isEnabled(), c.file);
    EXPECT_EQ(Shown("ListBoxItemCopy"), c.copy);
  }
  struct Proxy {
    bool online, proxy, readSystem, name;
    bool proxyAfter, edits, noUsedAndType, nameRow, password;
  } proxyCases[] = {
      {true, false, false, false, false, true, false, false, false},
      {true, true, false, false, true, true, true, true, false},
      {true, true, false, true, true, true, true, true, true},
      {true, true, true, true, true, false, false, true, true},
      // Off-line turns the proxy off.
      {false, true, false, true, false, true, false, false, false},
  };
  for (const Proxy& c : proxyCases) {
    SCOPED_TRACE(std::to_string(c.online) + std::to_string(c.proxy) + std::to_string(c.readSystem) +
                 std::to_string(c.name));
    Check("CheckBoxIsOnline", true);
    Check("CheckBoxReadSystemInternetSettings", c.readSystem);
    Check("CheckBoxProxyServerName", c.name);
    Check("CheckBoxProxyServer", c.proxy);
    Check("CheckBoxIsOnline", c.online);
    EXPECT_EQ(window->GetChecked("CheckBoxProxyServer"), c.proxyAfter);
    for (const char* e : {"EditProxyServer", "LabelProxyPort", "EditProxyServerPort"})
      EXPECT_EQ(W(e)->isEnabled(), c.edits) << e;
    EXPECT_EQ(Shown("ListBoxItemProxyNoUsed"), c.noUsedAndType);
    EXPECT_EQ(Shown("ListBoxItemProxyType"), c.noUsedAndType);
    EXPECT_EQ(Shown("ListBoxItemProxyName"), c.nameRow);
    EXPECT_EQ(W("EditProxyServerName")->isEnabled(), c.proxyAfter && c.name);
    EXPECT_EQ(Shown("ListBoxItemProxyPassword"), c.password);
  }
}

// "Copy" puts the client-certificate file into CFG readable by its owner
// only, and the button goes once the file is there.
TEST_F(KeyStoreWindow, CopyPutsTheKeyFileIntoCFG) {
  const std::string src = root + "client.pfx";
  std::ofstream(src) << "not really a PFX, bytes to copy";
  ::chmod(src.c_str(), 0644);
  // An older copy with looser rights is replaced.
  std::ofstream(GCFGDirectory + "client.pfx") << "old";
  ::chmod((GCFGDirectory + "client.pfx").c_str(), 0644);
  window->SetTabIndex(1);
  Check("CheckBoxTimeStampServer", true);
  Check("CheckBoxTLSPassword", true);
  window->SetText("EditTSLFile", src);
  form->NetSettings().SetButtonsTS();
  ASSERT_TRUE(Shown("ListBoxItemCopy"));
  QTest::mouseClick(static_cast<QPushButton*>(W("ButtonCopy")), Qt::LeftButton);
  const std::string copy = GCFGDirectory + "client.pfx";
  EXPECT_EQ(fs::path(window->GetText("EditTSLFile")), fs::path(copy).lexically_normal());
  EXPECT_EQ(test::RunTool("cat " + copy), "not really a PFX, bytes to copy");
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Shown("ListBoxItemCopy"));
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// A web job in the window: curl posts a bundle of two PDFs to the local
// server, Ctrl+D signs it with the token's key, the boxes are confirmed, and
// curl gets the signed bundle, whose PDFs pdfsig accepts.
TEST_F(KeyStoreWindow, PostedBundleIsSignedWithCtrlD) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool openssl curl pdfsig unzip >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2, opensc, openssl, curl, poppler-utils and unzip are needed";
  const std::string dir = root + "job/";
  ASSERT_NO_FATAL_FAILURE(MakeTokenAndBundle(dir, "a.pdf b.pdf"));
  // Every box is confirmed.
  std::vector<std::string> boxes;
  QTimer answer;
  ConfirmEveryBox(answer, boxes);
  ConnectToken(module);

  TWebServer web(*form);
  ASSERT_NO_FATAL_FAILURE(StartAndPost(web, dir, "out.zip"));
  TWebJobEnd end{web, *form};
  ASSERT_TRUE(TakeWebJob());
  auto* sign = window->findChild<QAction*>("ActionAddSignature");
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->shortcut(), QKeySequence("Ctrl+D"));
  EXPECT_EQ(window->findChild<QAction*>("ActionAddTS")->shortcut(), QKeySequence("Ctrl+P"));
  sign->trigger();
  const bool answered = test::RunUntil([&] { return fs::exists(dir + "done.txt"); });
  std::string shown;
  for (const std::string& b : boxes) shown += b + "\n";
  ASSERT_TRUE(answered) << shown;
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), "DMS - signing succeeded."), boxes.end()) << shown;
  EXPECT_EQ(test::RunTool("cat " + dir + "done.txt"), "200");
  const std::string out = test::RunTool("cd " + dir +
                                        " && mkdir o && cd o && unzip -q ../out.zip && for f in a.pdf b.pdf; do "
                                        "pdfsig $f; done 2>&1");
  size_t valid = 0;
  for (size_t at = 0; (at = out.find("Signature is Valid.", at)) != std::string::npos; ++at) ++valid;
  EXPECT_EQ(valid, 2u) << out;
  EXPECT_NE(out.find("ETSI.CAdES.detached"), std::string::npos) << out;
}

// A web job whose request has ended (the page got 408) can no longer be
// signed: signing it is refused with the reason, the window ends the job
// (list, labels and buttons emptied) and nothing says success. When the
// request ends while the worker signs, the user is told the documents went
// to no one.
TEST_F(KeyStoreWindow, PostedJobWhoseRequestEndedIsNotSigned) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool openssl curl >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2, opensc, openssl and curl are needed";
  const std::string dir = root + "job/";
  ASSERT_NO_FATAL_FAILURE(MakeTokenAndBundle(dir, "a.pdf"));
  test::TDialogAnswers answers;
  ConnectToken(module);
  // The page waits 3 s for its documents.
  const int32_t wait = FSigWait;
  FSigWait = 3000;
  TWebServer web(*form);
  web.StartPort = 18480 + int32_t(::getpid() % 1000) + 11;
  ASSERT_TRUE(web.StartWebServer());
  FSigWait = wait;
  TWebJobEnd end{web, *form};
  const std::string url = "http://127.0.0.1:" + std::to_string(web.Server()->GetPort()) + "/";
  // Each post is a bundle of its own: the same bundle posted again soon
  // after its time-out is taken for a browser's repeat and refused.
  int posts = 0;
  auto post = [&] {
    const std::string name = "p" + std::to_string(++posts);
    test::RunTool("cd " + dir + " && cp a.pdf " + name + ".pdf && " OVIK_PROBE_PATH " app bundle create " + name +
                  ".zip " + name + ".pdf >/dev/null 2>&1");
    test::RunTool("cd " + dir + " && rm -f done.txt && (curl -s -o out.zip -w '%{http_code}' --data-binary @" + name +
                  ".zip " + url + " > code.txt; mv code.txt done.txt) >/dev/null 2>&1 &");
    ASSERT_TRUE(test::RunUntil([&] { return FDocMng != nullptr; }));
  };
  // Waits for the page's answer without running the window's loop: the
  // window has not looked at the job since.
  auto answered = [&] {
    for (int i = 0; i < 1200 && !fs::exists(dir + "done.txt"); ++i) ::usleep(50000);
    return test::RunTool("cat " + dir + "done.txt");
  };
  const std::string ended = MessageText(mtxWebJobEnded), succeeded = MessageText(mtxSigningSucceeded);
  auto* sign = window->findChild<QAction*>("ActionAddSignature");
  ASSERT_NE(sign, nullptr);

  // Ended before signing: "Add Signature and TS" is refused and says why.
  post();
  ASSERT_TRUE(W("ButtonAddSignature")->isEnabled());
  ASSERT_EQ(answered(), "408");
  sign->trigger();
  EXPECT_TRUE(test::RunUntil([&] { return !answers.Boxes.empty(); }));
  EXPECT_EQ(answers.Boxes, std::vector<std::string>{ended});
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_FALSE(W("ButtonAddSignature")->isEnabled());
  EXPECT_EQ(static_cast<QListWidget*>(W("ListBoxDoc"))->count() + static_cast<QListWidget*>(W("ListBoxDoc1"))->count(),
            0);
  for (const char* label : {"LabelFile", "LabelFile1", "LabelDocName"}) EXPECT_EQ(window->GetText(label), "") << label;
  EXPECT_TRUE(test::RunUntil([&] { return window->GetText("LabelNotice") == MessageText(mtxWebRequestTimedOut); }));

  // Ended without the user: the window's tick ends the job by itself.
  answers.Boxes.clear();
  post();
  ASSERT_EQ(answered(), "408");
  EXPECT_TRUE(test::RunUntil([&] { return FDocMng == nullptr; }));
  EXPECT_FALSE(W("ButtonAddSignature")->isEnabled());
  sign->trigger();
  QTest::qWait(100);
  EXPECT_TRUE(answers.Boxes.empty());

  // Ended while the documents are signed: no success, the user is told.
  post();
  TSignFlow& flow = form->SignFlow();
  flow.OnStartWorker = [&](bool) {
    EXPECT_EQ(answered(), "408");
    flow.AddSignature(nullptr);
    flow.EndAddSignature(nullptr);
  };
  sign->trigger();
  flow.OnStartWorker = nullptr;
  EXPECT_TRUE(test::RunUntil([&] { return !answers.Boxes.empty(); }));
  EXPECT_EQ(answers.Boxes, std::vector<std::string>{MessageText(mtxWebJobNotDelivered)});
  EXPECT_EQ(std::find(answers.Boxes.begin(), answers.Boxes.end(), succeeded), answers.Boxes.end());
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_FALSE(W("ButtonAddSignature")->isEnabled());
  // Neither the request file nor the job's folder stays.
  EXPECT_TRUE(test::RunUntil([&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(OffLineTSLDirectory)) n += e.path().filename().string().rfind("kuk", 0) == 0;
    return n == 0;
  }));
}

// An HTTP/1.0 page (which cannot be asked whether it still reads) posts a
// bundle and closes while the window holds its job: the job ends as a
// closed page's, and signing it tells the user so, never "DMS - signing
// succeeded.".
TEST_F(KeyStoreWindow, ClosedHTTP10PageIsNotToldSigningSucceeded) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool openssl >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2, opensc and openssl are needed";
  const std::string dir = root + "job/";
  ASSERT_NO_FATAL_FAILURE(MakeTokenAndBundle(dir, "a.pdf"));
  // Every box is confirmed.
  std::vector<std::string> boxes;
  QTimer answer;
  ConfirmEveryBox(answer, boxes);
  ConnectToken(module);

  TWebServer web(*form);
  web.StartPort = 18380 + int32_t(::getpid() % 1000);
  ASSERT_TRUE(web.StartWebServer());
  TWebJobEnd end{web, *form};
  std::ifstream in(dir + "in.zip", std::ios::binary);
  const std::string bundle((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(web.Server()->GetPort()));
  // The listener comes up on the server's own thread.
  int page = -1;
  ASSERT_TRUE(test::RunUntil([&] {
    if (page >= 0) ::close(page);
    page = ::socket(AF_INET, SOCK_STREAM, 0);
    return ::connect(page, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }));
  const std::string post = "POST / HTTP/1.0\r\nContent-Type: application/zip\r\nContent-Length: " +
                           std::to_string(bundle.size()) + "\r\n\r\n" + bundle;
  ASSERT_EQ(::send(page, post.data(), post.size(), MSG_NOSIGNAL), ssize_t(post.size()));
  ASSERT_TRUE(test::RunUntil([&] {
    form->TimerMsgTimer();
    return FDocMng != nullptr;
  }));
  TDocMng* job = FDocMng;
  ::close(page);
  ASSERT_TRUE(test::RunUntil([&] { return GlobMngList->IsMissed(job); }));
  window->findChild<QAction*>("ActionAddSignature")->trigger();
  ASSERT_TRUE(test::RunUntil([&] { return FDocMng == nullptr && !boxes.empty(); }));
  std::string shown;
  for (const std::string& b : boxes) shown += b + "\n";
  EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "DMS - signing succeeded."), boxes.end()) << shown;
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), MessageText(mtxWebJobEnded)), boxes.end()) << shown;
}

// A local job from start to end as a user makes it: "Open QCFG" picks two
// PDFs into a new bundle, Ctrl+D signs them with the token's key, the
// bundle opened again lists the signed PDFs, and "Export" saves one, which
// pdfsig accepts.
TEST_F(KeyStoreWindow, OpenedFilesAreSignedAndExported) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool openssl pdfsig >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2, opensc, openssl and poppler-utils are needed";
  const std::string dir = root + "docs/";
  int status = -1;
  const std::string out = test::RunTool("sh '" OVIK_TEST_DATA_DIR "/../app/make_keystore_token.sh' '" + root +
                                            "hsm' >/dev/null 2>&1 && mkdir -p " + dir + " && cp '" +
                                            OVIK_TEST_DATA_DIR "/pdf/files/base.pdf' " + dir + "a.pdf && cp " + dir +
                                            "a.pdf " + dir + "b.pdf 2>&1",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  env.Set("SOFTHSM2_CONF", root + "hsm/softhsm2.conf");
  window->OnAction = [this](const std::string& n) {
    if (n == "ActionExport") form->ActionExportExecute();
    else RunControlEvent(*form, n);
  };
  test::TDialogAnswers answers;
  ConnectToken(module);

  answers.Pick(dir, {"a.pdf", "b.pdf"});
  answers.SaveAs(dir + "pair.qcfg");
  QTest::mouseClick(static_cast<QPushButton*>(W("ButtonOpenQCFG")), Qt::LeftButton);
  ASSERT_NE(FDocMng, nullptr) << (answers.Boxes.empty() ? std::string() : answers.Boxes.back());
  ASSERT_TRUE(W("ButtonAddSignature")->isEnabled());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(test::RunUntil([&] {
    return std::find(answers.Boxes.begin(), answers.Boxes.end(), "DMS - signing succeeded.") != answers.Boxes.end();
  })) << (answers.Boxes.empty() ? std::string() : answers.Boxes.back());
  ASSERT_TRUE(test::RunUntil([] { return FDocMng == nullptr; }));

  answers.Pick(dir, {"pair.qcfg"});
  QTest::mouseClick(static_cast<QPushButton*>(W("ButtonOpenQCFG")), Qt::LeftButton);
  ASSERT_NE(FDocMng, nullptr);
  const std::string suffix = form->Fis1ActiListBoxDoc ? "1" : "";
  auto* list = static_cast<QListWidget*>(W(("ListBoxDoc" + suffix).c_str()));
  ASSERT_GE(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "a.pdf");
  list->setCurrentRow(0);
  form->TimerMsgTimer();
  auto* exportButton = static_cast<QPushButton*>(W(("SpeedButtonExportFile" + suffix).c_str()));
  ASSERT_TRUE(exportButton->isEnabled());
  answers.SaveAs(dir + "exported.pdf");
  QTest::mouseClick(exportButton, Qt::LeftButton);
  EXPECT_EQ(answers.SaveDialogs, 2);
  const std::string verdict = test::RunTool("pdfsig " + dir + "exported.pdf 2>&1");
  EXPECT_NE(verdict.find("Signature is Valid."), std::string::npos) << verdict;
  form->CancelQCFG();
}

// Kept beside the test results, for a look at what the user saw.
void ScreenShot(const std::string& Name) {
  const std::string shot = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing" / (Name + ".png");
  fs::create_directories(fs::path(shot).parent_path());
  test::RunTool("import -window root '" + shot + "' 2>/dev/null");
}

// The token is pulled out while a job waits (its folder of the token store
// taken away), and put back. Signing says in words what happened and what to
// do, the token's own error after it for support: the job has ended with its
// package unchanged, so the package is to be opened again. "Connect keys"
// then signs in to the token put back as it did the first time, and the
// package opened again signs.
TEST_F(KeyStoreWindow, TokenPulledOutAndPutBack) {
  const char* module = "/usr/lib/softhsm/libsofthsm2.so";
  if (::access(module, R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool openssl curl pdfsig unzip >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2, opensc, openssl, curl, poppler-utils and unzip are needed";
  const std::string dir = root + "pulled/";
  ASSERT_NO_FATAL_FAILURE(MakeTokenAndBundle(dir, "a.pdf"));
  KeyStoreModulePaths = std::string("x\n") + module;
  window->SetItems("PopupBoxKeySt", {"Windows", "SoftHSM"});
  window->SetItemIndex("PopupBoxKeySt", 1);
  window->resize(900, 650);
  std::vector<std::string> boxes;
  QTimer answer;
  // Each box is looked at before it is confirmed.
  bool looking = false;
  QObject::connect(&answer, &QTimer::timeout, [&boxes, &looking] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || looking || !box->isVisible()) return;
    looking = true;
    boxes.push_back(box->text().toStdString());
    QTest::qWait(300);  // drawn
    ScreenShot("token_box_" + std::to_string(boxes.size()));
    box->defaultButton() ? box->defaultButton()->click() : box->accept();
    looking = false;
  });
  answer.start(50);
  ConnectToken(module);
  const std::string tokens = root + "hsm/tokens", away = root + "hsm/away";
  auto bundleJob = [&] {
    fs::copy_file(dir + "in.zip", dir + "job.qcfg", fs::copy_options::overwrite_existing);
    auto s = std::make_unique<TElFileStream>(dir + "job.qcfg", fmOpenReadWrite);
    return form->LoadQCFG(s);
  };
  auto sign = [&] {
    const size_t seen = boxes.size();
    window->findChild<QAction*>("ActionAddSignature")->trigger();
    EXPECT_TRUE(test::RunUntil([&] { return boxes.size() > seen && !form->SignFlow().Working(); }));
    return boxes.size() > seen ? boxes.back() : std::string();
  };
  auto certificates = [&] { return static_cast<QComboBox*>(W("ComboBoxCert"))->count(); };
  auto connect = [&] {
    const size_t seen = boxes.size();
    QTest::mouseClick(static_cast<QPushButton*>(W("ButtonConnectKey")), Qt::LeftButton);
    EXPECT_TRUE(test::RunUntil([&] { return !form->KeyStore().Busy() && (boxes.size() > seen || certificates() > 0); }));
    return boxes.size() > seen ? boxes.back() : std::string();
  };
  auto pull = [&] {
    fs::rename(tokens, away);
    fs::create_directories(tokens);
  };
  auto putBack = [&] {
    fs::remove_all(tokens);
    fs::rename(away, tokens);
  };
  const std::string noCard = "No card (token) was found in the reader: insert it and click \"Connect keys\" again.";
  ASSERT_TRUE(bundleJob());

  // "Connect keys" while signed in, the token pulled: the store is opened
  // anew and says so; put back, the token signs in as the first time.
  pull();
  EXPECT_EQ(connect(), noCard);
  EXPECT_EQ(certificates(), 0);
  putBack();
  EXPECT_EQ(connect(), "");
  EXPECT_GT(certificates(), 0);
  static_cast<QComboBox*>(W("ComboBoxCert"))->setCurrentIndex(0);

  pull();
  const std::string pulled = sign();
  EXPECT_EQ(pulled.rfind("The document \"a.pdf\" could not be signed: the card (token) was removed or no longer "
                         "answers, and the package was closed unchanged: insert the card, click \"Connect keys\", "
                         "type the PIN, then open the package again with \"Open QCFG\" and sign it. (",
                         0),
            0u)
      << pulled;
  // As the box says: no job left, its package as it was.
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_EQ(ReadFileBytes(dir + "job.qcfg"), ReadFileBytes(dir + "in.zip"));
  putBack();
  EXPECT_EQ(connect(), "");
  ASSERT_GT(certificates(), 0);
  static_cast<QComboBox*>(W("ComboBoxCert"))->setCurrentIndex(0);

  // A web page's job: the page gets the failure, and is the one to send
  // the documents again.
  {
    TWebServer web(*form);
    ASSERT_NO_FATAL_FAILURE(StartAndPost(web, dir, "web.zip"));
    TWebJobEnd end{web, *form};
    ASSERT_TRUE(TakeWebJob());
    pull();
    const std::string told = sign();
    EXPECT_EQ(told.rfind("The document \"a.pdf\" could not be signed: the card (token) was removed or no longer "
                         "answers, so the web page's documents were not signed: insert the card, click \"Connect "
                         "keys\", type the PIN and start the signing on the web page again: the page sends the "
                         "documents anew. (",
                         0),
              0u)
        << told;
    EXPECT_EQ(FDocMng, nullptr);
    ASSERT_TRUE(test::RunUntil([&] { return fs::exists(dir + "done.txt"); }));
    EXPECT_NE(test::RunTool("cat " + dir + "done.txt"), "200");
  }
  // The store of the token that went is closed: nothing to sign with.
  EXPECT_EQ(certificates(), 0);
  // "Connect keys" with the token still out says so.
  EXPECT_EQ(connect(), noCard);
  putBack();
  EXPECT_EQ(connect(), "");
  ASSERT_GT(certificates(), 0);
  static_cast<QComboBox*>(W("ComboBoxCert"))->setCurrentIndex(0);
  ASSERT_TRUE(bundleJob());
  EXPECT_EQ(sign(), "DMS - signing succeeded.");
  EXPECT_EQ(test::RunTool("cd " + dir + " && rm -rf o && mkdir o && cd o && unzip -q ../job.qcfg && pdfsig a.pdf 2>&1 "
                          "| grep -c 'Signature is Valid.'"),
            "1\n");
  KeyStoreModulePaths = "x";
}

}  // namespace
}  // namespace ovik
