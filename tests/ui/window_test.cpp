// The window under an X server of its own (Xvfb), whatever display the
// session has. The tests are skipped when no X server can start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/translation.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "ui/qt_main_window.h"
#include "ui/qt_services.h"
#include "tests/ui/qt_wait.h"
#include "tests/ui/window_fixture.h"

// The D-Bus library Qt loads keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ovik {
namespace {

namespace fs = std::filesystem;
using test::RunUntil;

pid_t gXvfb = -1;
QApplication* gApp = nullptr;

// Starts Xvfb on the first free display it finds; false when it cannot.
bool StartXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             (char*)nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  gXvfb = pid;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

class XEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (!StartXvfb()) return;
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    gApp = new QApplication(argc, argv);
    gApp->setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete gApp;
    gApp = nullptr;
    if (gXvfb > 0) {
      ::kill(gXvfb, SIGTERM);
      ::waitpid(gXvfb, nullptr, 0);
    }
  }
};

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Answers the next message box with Answer; records its text and default.
void AnswerNextBox(QMessageBox::StandardButton Answer, QString* Text, QMessageBox::StandardButton* Default) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    if (Text) *Text = box->text();
    if (Default) *Default = box->standardButton(box->defaultButton());
    box->button(Answer)->click();
  });
  timer->start();
}

class Window : public test::QtWindowTest {
protected:
  void SetUp() override {
    QtWindowTest::SetUp();
    if (IsSkipped()) return;
    window->OnShow = [this] { form->FormShow(); };
    window->OnCloseQuery = [this](bool& can) { form->FormCloseQuery(can); };
    window->OnClose = [this] { form->FormClose(); };
  }
  template <class W>
  W* Find(const char* name) {
    W* w = window->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

};

TEST_F(Window, SlovakCaptions) {
  env.Set("LANG", "sk_SK.UTF-8");
  form->FormCreate();
  window->show();
  auto* tabs = Find<QTabWidget>("TabControl1");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), "Dokumenty");
  EXPECT_EQ(tabs->tabText(1), "Nastavenie");
  EXPECT_EQ(Find<QPushButton>("ButtonOpenQCFG")->text(), "Otvoriť QCFG");
  EXPECT_EQ(Find<QLabel>("LabelFile")->text(), "Súbor|Web");
  EXPECT_EQ(QString::fromStdString(GFileCaption), "Súbor");
  // The settings action and its shortcut open the settings page.
  window->OnAction = [this](const std::string& a) {
    if (a == "ActionSetup") form->ActionSetupExecute();
  };
  auto* setup = window->findChild<QAction*>("ActionSetup");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->shortcut(), QKeySequence("Ctrl+U"));
  EXPECT_EQ(setup->text(), "Nastavenie");
  setup->trigger();
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(Find<QComboBox>("PopupBoxKeySt")->itemText(0), "Windows");
  window->close();
}

TEST_F(Window, CloseWithAJobAsksFirst) {
  form->FormCreate();
  window->show();
  TDocMng job;
  FDocMng = &job;
  QString text;
  QMessageBox::StandardButton def = QMessageBox::NoButton;
  AnswerNextBox(QMessageBox::No, &text, &def);
  window->close();
  EXPECT_EQ(text, "Do you really want to close?");
  EXPECT_EQ(def, QMessageBox::No);
  EXPECT_TRUE(window->isVisible());
  AnswerNextBox(QMessageBox::Yes, nullptr, nullptr);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(GStopApp);
}

TEST_F(Window, CloseWhileAWorkerShowsABoxCompletes) {
  form->FormCreate();
  window->show();
  TEvent started;
  TDoInThread worker;
  worker.OnExecute = [&](TDoInThread*) {
    started.SetEvent();
    dispatcher->Invoke([&] { dialogs->MessageBox("Select Key Store!", mtWarning, MsgDlgButton(mbOK), mbOK); });
  };
  worker.Start();
  started.WaitFor();
  QString text;
  AnswerNextBox(QMessageBox::Ok, &text, nullptr);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(text, "Select Key Store!");
  EXPECT_EQ(GThreadCount.load(), 0);
  worker.WaitFor();
}

// The program itself: its window maps, its folders are made; SIGTERM closes
// it the normal way, so the start page is wiped at exit.
TEST_F(Window, ProgramEndsCleanlyOnSigterm) {
  std::string program = fs::path(OVIK_PROBE_PATH).parent_path() / "ovik";
  if (!fs::exists(program)) GTEST_SKIP() << "no " << program;
  std::string data = root + "program-data";
  fs::create_directories(data);
  std::string suppressions = root + "lsan.supp", line = "leak:libdbus-1.so\n";
  WriteFileBytes(suppressions, ByteArray(line.begin(), line.end()));
  env.Set("XDG_DATA_HOME", data);
  env.Set("LSAN_OPTIONS", "suppressions=" + suppressions);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string page = data + "/ZEV/WEB/Oviktmp.html";
  bool mapped = RunUntil([&] {
    std::string out;
    FILE* p = ::popen(("xdotool search --onlyvisible --name '^Ovik$' 2>/dev/null"), "r");
    if (p) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return !out.empty();
  });
  EXPECT_TRUE(mapped);
  EXPECT_TRUE(fs::exists(page));
  for (const char* d : {"CFG", "DMS", "WEB", "XDCF", "Validation"})
    EXPECT_EQ(fs::status(data + "/ZEV/" + d).permissions() & fs::perms::all, fs::perms::owner_all) << d;
  // Kept beside the test results for a look at the window.
  std::string shot = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing" / "ovik_window.png";
  fs::create_directories(fs::path(shot).parent_path());
  std::system(("import -window root " + shot + " 2>/dev/null").c_str());
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(page));
}

}  // namespace
}  // namespace ovik
