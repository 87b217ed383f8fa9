// The window under an X server of its own (Xvfb), whatever display the
// session has. The tests are skipped when no X server can start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTextDocument>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <set>
#include <thread>
#include <functional>
#include <future>
#include <string>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/web_server.h"
#include "components/server/http_server_facade.h"
#include "tests/support/stored_zip.h"
#include "app/translation.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "ui/qt_main_window.h"
#include "ui/qt_services.h"
#include "ui/qt_term_signals.h"
#include "ui/doc_view.h"
#include "app/info_page.h"
#include "app/val_report.h"
#include "components/pki/records/certificate_facade.h"
#include "app/control_events.h"
#include "tests/ui/dialog_answers.h"
#include "tests/ui/qt_wait.h"
#include "tests/ui/window_fixture.h"
#include "tests/support/run_tool.h"

// The D-Bus library Qt loads keeps a buffer to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ovik {
namespace {

namespace fs = std::filesystem;
using test::RunUntil;

pid_t gXvfb = -1;
QApplication* gApp = nullptr;

// Starts an X server on the first free display it finds; false when it
// cannot. The server never resets: by default it resets each time its last
// client leaves, and a client connecting meanwhile (the program starting
// while xdotool's queries come and go) is refused or cut off, most often
// on a loaded machine.
bool LaunchXvfb(pid_t& Pid, std::string& Number) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset", (char*)nullptr);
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
  Pid = pid;
  Number = number;
  return true;
}

// Puts the calling (child) process on a loopback of its own. The program
// serves its page on a fixed port and closes at start, with a box, when a
// copy of itself holds that port: a copy another test or another run on the
// machine started. The X server is still reached through its socket file.
// False when the system lets this process have no network of its own.
bool OwnLoopback() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    auto put = [](const char* File, const std::string& Text) {
      const int fd = ::open(File, O_WRONLY);
      const bool done = fd >= 0 && ::write(fd, Text.data(), Text.size()) == ssize_t(Text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + uid + " 1") ||
        !put("/proc/self/gid_map", "0 " + gid + " 1"))
      return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

// Whether a child can have a loopback of its own here.
bool CanOwnLoopback() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(OwnLoopback() ? 0 : 1);
  int status = -1;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a child: runs the program on a loopback of its own; ends the child
// with 126 when it cannot have one.
void ExecProgram(const std::string& Program) {
  if (!OwnLoopback()) {
    std::fprintf(stderr, "no network namespace for the program here\n");
    ::_exit(126);
  }
  ::execl(Program.c_str(), Program.c_str(), (char*)nullptr);
  ::_exit(127);
}

// Starts the tests' X server and makes it the display.
bool StartXvfb() {
  std::string number;
  if (!LaunchXvfb(gXvfb, number)) return false;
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
  FDocMng = new TDocMng;  // a local job: the close frees it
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
  EXPECT_EQ(FDocMng, nullptr);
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
  if (!CanOwnLoopback())
    GTEST_SKIP() << "no network namespace here: the program's fixed web port would be shared with its other copies";
  std::string data = root + "program-data";
  fs::create_directories(data);
  std::string suppressions = root + "lsan.supp", line = "leak:libdbus-1.so\n";
  WriteFileBytes(suppressions, ByteArray(line.begin(), line.end()));
  env.Set("XDG_DATA_HOME", data);
  env.Set("LSAN_OPTIONS", "suppressions=" + suppressions);
  pid_t pid = ::fork();
  if (pid == 0) {
    ExecProgram(program);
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

// The program signed in to a token loses its display: Qt ends it from
// inside its event loop, and the token's module, released at exit with the
// window's key store still holding it, goes without a crash.
TEST_F(Window, ProgramWithATokenEndsWithoutACrashWhenItsDisplayGoes) {
  std::string program = fs::path(OVIK_PROBE_PATH).parent_path() / "ovik";
  if (!fs::exists(program)) GTEST_SKIP() << "no " << program;
  if (!CanOwnLoopback())
    GTEST_SKIP() << "no network namespace here: the program's fixed web port would be shared with its other copies";
  if (::access("/usr/lib/softhsm/libsofthsm2.so", R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util >/dev/null && echo y") != "y\n")
    GTEST_SKIP() << "softhsm2 is needed (scripts/bootstrap installs it)";
  int status = -1;
  const std::string made = test::RunTool(
      "sh '" OVIK_TEST_DATA_DIR "/../app/make_keystore_token.sh' '" + root + "hsm' 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  // The key store the program opens at start: the token's module as the
  // system lists it.
  std::string data = root + "display-data";
  fs::create_directories(data + "/ZEV/CFG");
  std::ofstream(data + "/ZEV/CFG/ovik.INI") << "[Ovik]\r\nPopupBoxKeySt.Text=softhsm2\r\n";
  pid_t xvfb = -1;
  std::string number;
  ASSERT_TRUE(LaunchXvfb(xvfb, number));
  const std::string display = ":" + number;
  // Qt ends the program from inside the lost connection: what D-Bus and
  // fontconfig held for it is not given back, and is theirs, not ours.
  const std::string suppressions = root + "lsan-display.supp",
                    lines = "leak:libdbus-1.so\nleak:libfontconfig.so\n";
  WriteFileBytes(suppressions, ByteArray(lines.begin(), lines.end()));
  const std::string lsan = "suppressions=" + suppressions;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("SOFTHSM2_CONF", (root + "hsm/softhsm2.conf").c_str(), 1);
    ExecProgram(program);
  }
  ASSERT_GT(pid, 0);
  auto windows = [&] {
    return test::RunTool("DISPLAY=" + display + " xdotool search --onlyvisible --name '^Ovik$' 2>/dev/null");
  };
  auto count = [](const std::string& Ids) { return std::count(Ids.begin(), Ids.end(), '\n'); };
  // The PIN box over the window.
  bool asked = RunUntil([&] { return count(windows()) >= 2; });
  EXPECT_TRUE(asked);
  if (asked) {
    std::string ids = windows();
    ids.pop_back();
    const std::string box = ids.substr(ids.rfind('\n') + 1);
    test::RunTool("DISPLAY=" + display + " xdotool windowfocus --sync " + box + " type --delay 20 1234 2>/dev/null");
    test::RunTool("DISPLAY=" + display + " xdotool key Return 2>/dev/null");
    EXPECT_TRUE(RunUntil([&] { return count(windows()) == 1; }));
    // Signed in: the certificates are listed a moment later.
    QTest::qWait(2000);
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  bool ended = false;
  RunUntil([&] { return ended = ended || ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Kept beside the test results, for a look at what the user saw.
void ScreenShot(const std::string& Display, const std::string& Name) {
  const std::string shot = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing" / (Name + ".png");
  fs::create_directories(fs::path(shot).parent_path());
  test::RunTool("DISPLAY=" + Display + " import -window root '" + shot + "' 2>/dev/null");
}

// The program on an X server of its own, with its own data folder and the
// token of make_keystore_token.sh in Root + "hsm"; killed with its server
// when the run goes.
class TProgramRun {
public:
  TProgramRun(const std::string& Root, const std::string& Data, const std::vector<std::string>& Args) {
    const std::string program = fs::path(OVIK_PROBE_PATH).parent_path() / "ovik";
    const std::string suppressions = Root + "lsan-run.supp", lines = "leak:libdbus-1.so\nleak:libfontconfig.so\n";
    WriteFileBytes(suppressions, ByteArray(lines.begin(), lines.end()));
    const std::string lsan = "suppressions=" + suppressions, hsm = Root + "hsm/softhsm2.conf";
    std::string number;
    if (!LaunchXvfb(FXvfb, number)) return;
    Display = ":" + number;
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : Args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::setenv("LSAN_OPTIONS", lsan.c_str(), 1);
      ::setenv("DISPLAY", Display.c_str(), 1);
      ::setenv("XDG_DATA_HOME", Data.c_str(), 1);
      ::setenv("SOFTHSM2_CONF", hsm.c_str(), 1);
      if (!OwnLoopback()) {
        std::fprintf(stderr, "no network namespace for the program here\n");
        ::_exit(126);
      }
      ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
  }
  ~TProgramRun() {
    if (FPid > 0 && !FEnded) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FXvfb > 0) {
      ::kill(FXvfb, SIGTERM);
      ::waitpid(FXvfb, nullptr, 0);
    }
  }
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // The visible windows named "Ovik" (the main window and its boxes), one
  // id a line, the newest last.
  std::string WindowIds() const {
    return test::RunTool("DISPLAY=" + Display + " xdotool search --onlyvisible --name '^Ovik$' 2>/dev/null");
  }
  long Windows() const {
    const std::string ids = WindowIds();
    return long(std::count(ids.begin(), ids.end(), '\n'));
  }
  std::string Newest() const {
    std::string ids = WindowIds();
    if (!ids.empty()) ids.pop_back();
    return ids.substr(ids.rfind('\n') == std::string::npos ? 0 : ids.rfind('\n') + 1);
  }
  void Type(const std::string& Window, const std::string& Keys) const {
    test::RunTool("DISPLAY=" + Display + " xdotool windowfocus --sync " + Window + " " + Keys + " 2>/dev/null");
  }
  void Shot(const std::string& Name) const { ScreenShot(Display, Name); }
  // Whether the program ended within the bound; its status in Status.
  bool Ended(int& Status) {
    RunUntil([&] { return FEnded = FEnded || ::waitpid(FPid, &FStatus, WNOHANG) == FPid; });
    Status = FStatus;
    return FEnded;
  }

  std::string Display;

private:
  pid_t FXvfb = -1, FPid = -1;
  bool FEnded = false;
  int FStatus = -1;
};

// The token of make_keystore_token.sh in Root + "hsm"; false, with the
// reason in Why, when the tools are missing or it cannot be made.
bool MakeProgramToken(const std::string& Root, std::string& Why) {
  if (!fs::exists(fs::path(OVIK_PROBE_PATH).parent_path() / "ovik")) {
    Why = "the program is not built";
    return false;
  }
  if (!CanOwnLoopback()) {
    Why = "no network namespace here: the program's fixed web port would be shared with its other copies";
    return false;
  }
  if (::access("/usr/lib/softhsm/libsofthsm2.so", R_OK) != 0 ||
      test::RunTool("command -v softhsm2-util pkcs11-tool xdotool pdfsig unzip >/dev/null && echo y") != "y\n") {
    Why = "softhsm2, opensc, xdotool, poppler-utils and unzip are needed";
    return false;
  }
  int status = -1;
  Why = test::RunTool("sh '" OVIK_TEST_DATA_DIR "/../app/make_keystore_token.sh' '" + Root + "hsm' 2>&1", &status);
  return status == 0;
}

// One SIGTERM (a logout, a service manager) ends the program whatever box
// start-up shows: the box goes, and so does every box start-up would show
// after it (the key store's "not signed in", the file dialog after the
// first-use notice).
TEST_F(Window, OneSigtermEndsTheProgramInEachStartUpBox) {
  std::string why;
  if (!MakeProgramToken(root, why)) GTEST_SKIP() << why;
  struct Row {
    const char* Name;
    bool KeyStore;    // the settings name the token's module
    bool Document;    // a document named on the command line
    long BoxWindows;  // windows named "Ovik" once the box is up
  } rows[] = {
      {"PIN box of the key store the settings name", true, false, 2},
      {"first-use notice of documents named on the command line", false, true, 1},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const std::string data = root + "term-data" + std::to_string(++n);
    fs::create_directories(data + "/ZEV/CFG");
    if (r.KeyStore) std::ofstream(data + "/ZEV/CFG/ovik.INI") << "[Ovik]\r\nPopupBoxKeySt.Text=softhsm2\r\n";
    const std::string doc = root + "term" + std::to_string(n) + ".pdf";
    fs::copy_file(OVIK_TEST_DATA_DIR "/pdf/files/base.pdf", doc, fs::copy_options::overwrite_existing);
    TProgramRun run(root, data, r.Document ? std::vector<std::string>{doc} : std::vector<std::string>{});
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(RunUntil([&] { return run.Windows() >= r.BoxWindows; }));
    QTest::qWait(500);  // drawn
    run.Shot("term_box_" + std::to_string(n));
    ::kill(run.Pid(), SIGTERM);
    int status = -1;
    const bool ended = run.Ended(status);
    if (!ended) run.Shot("term_left_" + std::to_string(n));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
}

// A bundle named on the command line, as a file manager opens one, signs:
// start-up opened the job before its server started, and what start-up
// wipes of a killed run's files spares the job's own folder.
TEST_F(Window, BundleNamedOnTheCommandLineIsSigned) {
  std::string why;
  if (!MakeProgramToken(root, why)) GTEST_SKIP() << why;
  const std::string data = root + "named-data", bundle = root + "named.qcfg";
  fs::create_directories(data + "/ZEV/CFG");
  std::ofstream(data + "/ZEV/CFG/ovik.INI") << "[Ovik]\r\nPopupBoxKeySt.Text=softhsm2\r\nSelectedUserCert=Ovik zev\r\n";
  int status = -1;
  const std::string made =
      test::RunTool("cd " + root + " && cp '" OVIK_TEST_DATA_DIR "/pdf/files/base.pdf' a.pdf && " OVIK_PROBE_PATH
                    " app bundle create named.qcfg a.pdf 2>&1",
                    &status);
  ASSERT_EQ(status, 0) << made;
  // The control: the same bundle signed without the window.
  const std::string headless = test::RunTool(
      "cd " + root + " && cp named.qcfg headless.qcfg && SOFTHSM2_CONF=" + root + "hsm/softhsm2.conf " OVIK_PROBE_PATH
      " app sign headless.qcfg --store /usr/lib/softhsm/libsofthsm2.so --pin 1234 --cert 'Ovik zev' >/dev/null 2>&1 && "
      "rm -rf h && mkdir h && cd h && unzip -q ../headless.qcfg && pdfsig a.pdf 2>&1 | grep -c 'Signature is Valid.'");
  EXPECT_EQ(headless, "1\n");
  TProgramRun run(root, data, {bundle});
  ASSERT_TRUE(run.Started());
  // The PIN box over the window.
  ASSERT_TRUE(RunUntil([&] { return run.Windows() >= 2; }));
  run.Type(run.Newest(), "type --delay 20 1234");
  run.Type(run.Newest(), "key Return");
  ASSERT_TRUE(RunUntil([&] { return run.Windows() == 1; }));
  QTest::qWait(2000);  // the certificates are listed
  run.Shot("named_bundle_window");
  run.Type(run.Newest(), "key ctrl+d");
  // The box that tells how signing went.
  EXPECT_TRUE(RunUntil([&] { return run.Windows() >= 2; }));
  QTest::qWait(500);
  run.Shot("named_bundle_signed");
  const std::string verdict = test::RunTool("cd " + root + " && rm -rf o && mkdir o && cd o && unzip -q ../named.qcfg && "
                                            "pdfsig a.pdf 2>&1 | grep -c 'Signature is Valid.'");
  EXPECT_EQ(verdict, "1\n");
  ::kill(run.Pid(), SIGTERM);
  EXPECT_TRUE(run.Ended(status));
}

// A SIGTERM (a logout) while a bundle named on the command line is open and
// not signed: the program ends, the bundle stays as it was, and the copies
// of its documents the job took out are wiped, not left to the next start.
TEST_F(Window, SigtermWithAnOpenBundleLeavesNoCopyOfItsDocuments) {
  std::string why;
  if (!MakeProgramToken(root, why)) GTEST_SKIP() << why;
  const std::string data = root + "open-data", bundle = root + "open.qcfg";
  fs::create_directories(data + "/ZEV/CFG");
  int status = -1;
  const std::string made =
      test::RunTool("cd " + root + " && cp '" OVIK_TEST_DATA_DIR "/pdf/files/base.pdf' a.pdf && " OVIK_PROBE_PATH
                    " app bundle create open.qcfg a.pdf 2>&1",
                    &status);
  ASSERT_EQ(status, 0) << made;
  const ByteArray before = ReadFileBytes(bundle);
  auto jobFolders = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(data + "/ZEV/DMS"))
      if (e.path().filename().string().rfind("QCFG", 0) == 0) found.push_back(e.path().string());
    return found;
  };
  TProgramRun run(root, data, {bundle});
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(RunUntil([&] { return run.Windows() >= 1 && !jobFolders().empty(); }));
  QTest::qWait(500);  // drawn
  run.Shot("open_bundle_before_sigterm");
  ::kill(run.Pid(), SIGTERM);
  EXPECT_TRUE(run.Ended(status));
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(jobFolders(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(bundle), before);
}

// A loopback listener that counts the connections made to it.
class TCountingListener {
public:
  TCountingListener() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 8);
    socklen_t n = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
  }
  ~TCountingListener() { ::close(FFd); }
  int Port() const { return FPort; }
  int Accepted() {
    for (int c; (c = ::accept(FFd, nullptr, nullptr)) >= 0;) {
      ::close(c);
      ++FCount;
    }
    return FCount;
  }

private:
  int FFd = -1, FPort = 0, FCount = 0;
};

class View : public testing::AppTest {
protected:
  void SetUp() override {
    if (!gApp) GTEST_SKIP() << "no X server could be started";
    AppTest::SetUp();
    view = std::make_unique<TDocView>();
    view->resize(640, 480);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override {
    if (!gApp) return;
    view.reset();
    AppTest::TearDown();
  }
  void Write(const std::string& Name, const std::string& Text) {
    std::ofstream(Name, std::ios::binary) << Text;
  }
  std::unique_ptr<TDocView> view;
};

TEST_F(View, PostedPageLoadsOnlyFromItsFolder) {
  const std::string job = root + "job/";
  fs::create_directories(job);
  const QImage dot(4, 4, QImage::Format_RGB32);
  ASSERT_TRUE(dot.save(QString::fromStdString(job + "inside.png")));
  ASSERT_TRUE(dot.save(QString::fromStdString(root + "canary.png")));
  TCountingListener server;
  const std::string remote = "http://127.0.0.1:" + std::to_string(server.Port()) + "/remote.png";
  const std::string canary = "file://" + root + "canary.png";
  Write(job + "page.html",
        "<html><body><script>document.write('<img src=\"" + canary + "\">');fetch('" + remote +
            "');</script><p>Hello</p><img src=\"" + canary + "\"><img src=\"../canary.png\"><img src=\"" + remote +
            "\"><img src=\"inside.png\"><a href=\"" + remote + "\">link</a></body></html>");
  view->ShowFile(job + "page.html", job);
  QTest::qWait(200);
  TJailedTextBrowser* b = view->Browser();
  EXPECT_EQ(view->currentWidget(), b);
  EXPECT_TRUE(b->toPlainText().contains("Hello"));
  QTextDocument* doc = b->document();
  EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(canary))).isValid());
  EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl("../canary.png")).isValid());
  EXPECT_TRUE(doc->resource(QTextDocument::ImageResource, QUrl("inside.png")).isValid());
  EXPECT_TRUE(b->Refused().contains(QString::fromStdString(canary))) << b->Refused().join(" ").toStdString();
  EXPECT_TRUE(b->Refused().contains(QString::fromStdString(remote)));
  // A click on the link leaves the page where it is.
  const QUrl before = b->source();
  emit b->anchorClicked(QUrl(QString::fromStdString(remote)));
  QTest::qWait(100);
  EXPECT_EQ(b->source(), before);
  EXPECT_TRUE(b->toPlainText().contains("Hello"));
  EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(View, KindsAndSnapshot) {
  const std::string job = root + "job/";
  fs::create_directories(job);
  QImage red(32, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(job + "a.png")));
  view->ShowFile(job + "a.png", job);
  EXPECT_EQ(view->Image()->pixmap().size(), QSize(32, 16));
  Write(job + "a.xml", "<a>&lt;b&gt;</a>");
  view->ShowFile(job + "a.xml", job);
  EXPECT_EQ(view->Browser()->toPlainText(), "<a>&lt;b&gt;</a>");
  Write(job + "a.bin", "x");
  view->ShowFile(job + "a.bin", job);
  EXPECT_EQ(view->currentWidget(), view->Notice());
  EXPECT_EQ(TDocView::KindOf("A.PDF"), TDocView::CanShowPDF() ? TDocView::dvkPDF : TDocView::dvkOther);
  // Pages where the toolkit's PDF module is there, else the notice.
  view->ShowFile(std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/mutool.pdf", job);
  EXPECT_EQ(view->currentWidget(), TDocView::CanShowPDF() ? view->PDFView() : static_cast<QWidget*>(view->Notice()));

  view->ShowHTML("<p>snapshot</p>");
  QTest::qWait(50);
  ASSERT_TRUE(view->SaveSnapshot(root + "web.png"));
  const QImage saved(QString::fromStdString(root + "web.png"));
  EXPECT_EQ(saved.size(), view->currentWidget()->size());
  EXPECT_NE(view->SnapshotFilter().find("PNG (*.png)|*.png"), std::string::npos);
  ASSERT_TRUE(view->PrintSnapshot(root + "web.pdf"));
  if (std::system("command -v pdfimages >/dev/null") == 0) {
    FILE* p = ::popen(("pdfimages -list " + root + "web.pdf").c_str(), "r");
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    // Two heading lines, then one image of the snapshot's size on page 1.
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << out;
    std::istringstream row(rows[2]);
    int page = 0, num = 0, width = 0, height = 0;
    std::string type;
    row >> page >> num >> type >> width >> height;
    EXPECT_EQ(page, 1);
    EXPECT_EQ(width, saved.width());
    EXPECT_EQ(height, saved.height());
  }
}

TEST_F(View, InfoPageShowsCertificateTextsLiterally) {
  TValReport report;
  report.CADirectory = std::string(OVIK_TEST_DATA_DIR) + "/app/report/ca";
  TsbxCertificate cert(std::string(OVIK_TEST_DATA_DIR) + "/app/report/markup_cn.pem");
  const std::string page = report.GetValPage(&cert, nullptr, nullptr);
  for (const char* lang : {"sk", "en"}) {
    view->ShowHTML(BuildInfoPage(lang, page, "Ovik", "/opt/ovik"));
    QTest::qWait(50);
    const QString text = view->Browser()->toPlainText();
    EXPECT_TRUE(text.contains("S(<b>x</b>)")) << text.toStdString();
    EXPECT_TRUE(text.contains(std::string(lang) == "sk" ? "Pozri Návody" : "See Help"));
    // Kept for a look when asked for.
    if (const char* dir = std::getenv("OVIK_SCREENSHOT_DIR"))
      view->SaveSnapshot(std::string(dir) + "/info_" + lang + ".png");
  }
}

// A bundle opened here fills the document list: rows 28 pixels high with
// their icons and details (a picture of the list is kept beside the test
// results); "Cancel task" asks first, then clears the list.
TEST_F(Window, OpenedBundleFillsTheListAndCancelTaskClearsIt) {
  form->FormCreate();
  window->resize(900, 600);
  window->show();
  const std::string path = root + "job.qcfg";
  {
    TElFileStream out(path, fmCreate);
    TElMemoryStream pdf(BytesOf("%PDF-1.4 a")), txt(BytesOf("notes")), asic(BytesOf("PK"));
    CreateQCFG(out, {{root + "a.pdf", &pdf}, {root + "notes.txt", &txt}, {root + "c.asice", &asic}});
  }
  auto bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(bundle));
  auto* list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
  ASSERT_NE(list, nullptr);
  // The filled list is shown on the documents page.
  Find<QTabWidget>("TabControl1")->setCurrentIndex(0);
  ASSERT_TRUE(RunUntil([&] { return list->isVisible(); }));
  ASSERT_EQ(list->count(), 3);
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    const TFileAndSigFile& e = *FDocMng->FileList()[size_t(i)].second;
    SCOPED_TRACE(item->text().toStdString());
    EXPECT_EQ(list->visualItemRect(item).height(), 28);
    // The icon is drawn from its SVG, so the image plug-in was there.
    EXPECT_FALSE(item->icon().pixmap(20, 20).isNull());
    EXPECT_EQ(item->data(Qt::UserRole + 1).toString().toStdString(), DocListDetail(*FDocMng, e));
  }
  EXPECT_EQ(list->item(1)->text(), "notes.txt");
  const std::string shot = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing" / "ovik_doc_list.png";
  fs::create_directories(fs::path(shot).parent_path());
  EXPECT_TRUE(window->grab().save(QString::fromStdString(shot)));

  QString text;
  QMessageBox::StandardButton def = QMessageBox::NoButton;
  AnswerNextBox(QMessageBox::No, &text, &def);
  form->ActionCancelTaskExecute();
  EXPECT_EQ(text, "Do you really want to cancel?");
  EXPECT_EQ(def, QMessageBox::No);
  EXPECT_NE(FDocMng, nullptr);
  EXPECT_EQ(list->count(), 3);
  // The document shown names itself; with the job its names go.
  form->ListBoxDocItemClick(1);
  EXPECT_EQ(window->GetText("LabelDocName"), "notes.txt");
  AnswerNextBox(QMessageBox::Yes, nullptr, nullptr);
  form->ActionCancelTaskExecute();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_EQ(list->count(), 0);
  for (const char* label : {"LabelFile", "LabelFile1", "LabelDocName"}) EXPECT_EQ(window->GetText(label), "") << label;
  window->close();
}

// A notice of a failed request is shown until the next job comes: it is not
// left over a job that is valid.
TEST_F(Window, NoticeGivesWayToTheNextJob) {
  form->FormCreate();
  const std::string notice = MessageText(mtxWebBundleRefused);
  GlobMngList->SetMessage(kNoticeTag + notice);
  form->TimerMsgTimer();
  form->TimerMsgTimer();
  EXPECT_EQ(window->GetText("LabelNotice"), notice);
  const std::string path = root + "web.qcfg";
  {
    TElFileStream out(path, fmCreate);
    TElMemoryStream a(BytesOf("%PDF-1.4 a"));
    CreateQCFG(out, {{root + "a.pdf", &a}});
  }
  TElFileStream posted(path, fmOpenReadWrite);
  TDocMng job;
  ASSERT_TRUE(job.ReadZipAQCFG(&posted));
  GlobMngList->AddDocMng(&job);
  // One still queued when the job comes is about an earlier request too.
  GlobMngList->SetMessage(kNoticeTag + MessageText(mtxWebRequestTimedOut));
  for (int tick = 0; tick < 5; ++tick) {
    form->TimerMsgTimer();
    ASSERT_EQ(FDocMng, &job);
    EXPECT_EQ(window->GetText("LabelNotice"), "");
  }
  FDocMng = nullptr;
  // A local job opened after a notice is no different.
  GlobMngList->SetMessage(kNoticeTag + notice);
  for (int tick = 0; tick < 5; ++tick) form->TimerMsgTimer();
  ASSERT_EQ(window->GetText("LabelNotice"), notice);
  auto bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(bundle));
  EXPECT_EQ(window->GetText("LabelNotice"), "");
  form->CancelQCFG();
  window->close();
}

// The idle window polls nothing: every timer that fires while it waits has
// the message timer's 500 ms or more. A worker's call to the UI thread still
// runs at once, woken by the call itself.
TEST_F(Window, IdleWindowRunsNoShortTimer) {
  form->FormCreate();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  struct TTimerReceivers : QObject {
    std::set<QObject*> Seen;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
      if (Event->type() == QEvent::Timer) Seen.insert(Watched);
      return false;
    }
  } receivers;
  gApp->installEventFilter(&receivers);
  QTest::qWait(1200);
  gApp->removeEventFilter(&receivers);
  EXPECT_FALSE(receivers.Seen.empty());  // the message timer at least
  for (QObject* o : receivers.Seen)
    for (const QAbstractEventDispatcher::TimerInfo& t : QAbstractEventDispatcher::instance()->registeredTimers(o))
      EXPECT_GE(t.interval, 500) << o->metaObject()->className() << " " << o->objectName().toStdString();

  QEventLoop loop;
  bool ran = false;
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, &loop, &QEventLoop::quit);
  fallback.start(10000);
  std::thread worker([&] {
    TThread::Synchronize([&] {
      ran = true;
      loop.quit();
    });
  });
  loop.exec();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fallback.isActive());
  window->close();
}

// SIGTERM while a box waits for the user (a second copy's "already open"):
// the box goes at once and the signal's handler runs.
TEST_F(Window, TerminationSignalClosesAWaitingBox) {
  TQtTermSignals signals_;
  ASSERT_TRUE(signals_.Installed());
  bool handled = false, fallback = false;
  signals_.OnSignal = [&] { handled = true; };
  QTimer::singleShot(100, [] { ::kill(::getpid(), SIGTERM); });
  QTimer late;
  late.setSingleShot(true);
  QObject::connect(&late, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      fallback = true;
      box->accept();
    }
  });
  late.start(10000);
  dialogs->MessageBox(MessageText(mtxAlreadyOpen), mtInformation, MsgDlgButton(mbOK), mbOK);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(fallback);
  EXPECT_TRUE(signals_.Signalled());
}

// A bundle inside the job's bundle is a lower level: clicking its row lists
// its documents, the list's "Back" button returns to the job's own list.
TEST_F(Window, InnerBundleOpensALevelAndBackReturns) {
  form->FormCreate();
  window->OnDocItemClick = [this](int32_t row) { form->ListBoxDocItemClick(row); };
  window->OnAction = [this](const std::string& a) {
    if (a == "ActionBackList") form->ActionBackListExecute();
  };
  window->resize(900, 600);
  window->show();
  TElMemoryStream inner;
  {
    TElMemoryStream x(BytesOf("%PDF-1.4 x")), y(BytesOf("inner notes"));
    CreateQCFG(inner, {{root + "x.pdf", &x}, {root + "y.txt", &y}});
  }
  inner.Seek(0, soBeginning);
  const std::string path = root + "outer.qcfg";
  {
    TElFileStream out(path, fmCreate);
    TElMemoryStream pdf(BytesOf("%PDF-1.4 a"));
    CreateQCFG(out, {{root + "a.pdf", &pdf}, {root + "inner.qcfg", &inner}});
  }
  auto bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(bundle));
  auto* tabs = Find<QTabWidget>("TabControl1");
  // The visible list, its page shown, and its rows' texts.
  auto shown = [&]() -> QListWidget* {
    auto* list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(RunUntil([&] { return list->isVisible(); }));
    return list;
  };
  auto rows = [](QListWidget* list) {
    std::vector<std::string> r;
    for (int i = 0; i < list->count(); ++i) r.push_back(list->item(i)->text().toStdString());
    return r;
  };
  const std::vector<std::string> outer{"a.pdf", "inner.qcfg"};
  QListWidget* list = shown();
  ASSERT_EQ(rows(list), outer);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
  EXPECT_NE(FDocMng->LastLevel(), FDocMng);
  list = shown();
  EXPECT_EQ(rows(list), (std::vector<std::string>{"x.pdf", "y.txt"}));
  auto* back = Find<QPushButton>(form->Fis1ActiListBoxDoc ? "ButtonFileListBack1" : "ButtonFileListBack");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->parentWidget(), list->parentWidget());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(FDocMng->LastLevel(), FDocMng);
  list = shown();
  EXPECT_EQ(rows(list), outer);
  EXPECT_EQ(list->currentRow(), 1);
  // At the top "Back" keeps the job and its list.
  QTest::mouseClick(Find<QPushButton>(form->Fis1ActiListBoxDoc ? "ButtonFileListBack1" : "ButtonFileListBack"),
                    Qt::LeftButton);
  EXPECT_EQ(rows(shown()), outer);
  AnswerNextBox(QMessageBox::Yes, nullptr, nullptr);
  form->ActionCancelTaskExecute();
  window->close();
}

// Once the window is up the buttons match "no job": nothing to sign,
// cancel or export, the open button shown.
TEST_F(Window, ButtonsAreSetOnceTheWindowIsUp) {
  std::vector<std::string> actions;
  window->OnAction = [&](const std::string& a) { actions.push_back(a); };
  form->FormCreate();
  window->show();
  ASSERT_TRUE(RunUntil([&] { return window->isVisible(); }));
  for (const char* name : {"ButtonAddSignature", "SpeedButtonCancel", "SpeedButtonExportFile", "ButtonFileListBack"})
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  EXPECT_FALSE(Find<QWidget>("ButtonOpenQCFG")->isHidden());
  EXPECT_TRUE(Find<QWidget>("ButtonOpenQCFG")->isEnabled());
  QTest::mouseClick(Find<QPushButton>("ButtonAddSignature"), Qt::LeftButton);
  EXPECT_TRUE(actions.empty());
  window->close();
}

// "Open QCFG" (and Ctrl+O) asks for files: two picked PDFs become a new
// bundle, named in the save dialog, and the current job; one picked
// bundle is opened as it is.
TEST_F(Window, OpenQCFGPacksThePickedFilesIntoANewBundle) {
  window->OnAction = [this](const std::string& a) { RunControlEvent(*form, a); };
  form->FormCreate();
  window->show();
  ASSERT_TRUE(RunUntil([&] { return window->isVisible(); }));
  auto* action = window->findChild<QAction*>("ActionCreateOpen");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(action->toolTip(), "Create/Open package docs & sign (*.QCFG)...");
  for (const char* f : {"a.pdf", "b.pdf"}) std::ofstream(root + f) << "%PDF-1.4 " << f;
  test::TDialogAnswers answers;
  answers.Pick(root, {"a.pdf", "b.pdf"});
  answers.SaveAs(root + "pair.qcfg");
  QTest::mouseClick(Find<QPushButton>("ButtonOpenQCFG"), Qt::LeftButton);
  ASSERT_NE(FDocMng, nullptr);
  EXPECT_EQ(answers.OpenDialogs, 1);
  EXPECT_EQ(answers.SaveDialogs, 1);
  ASSERT_EQ(answers.Boxes.size(), 1u);
  EXPECT_EQ(answers.Boxes[0].rfind("Copies of your documents will be stored", 0), 0u) << answers.Boxes[0];
  auto* list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "a.pdf");
  EXPECT_EQ(list->item(1)->text(), "b.pdf");
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(Find<QWidget>("ButtonAddSignature")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("ButtonOpenQCFG")->isHidden());
  EXPECT_TRUE(fs::exists(root + "pair.qcfg"));
  form->CancelQCFG();
  ASSERT_EQ(FDocMng, nullptr);
  // The bundle itself, by the shortcut.
  answers.Pick(root, {"pair.qcfg"});
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(RunUntil([] { return FDocMng != nullptr; }));
  EXPECT_EQ(answers.OpenDialogs, 2);
  EXPECT_EQ(answers.SaveDialogs, 1);
  list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
  EXPECT_EQ(list->count(), 2);
  form->CancelQCFG();
  window->close();
}

// Each fill shows the other list in the same place on the documents page,
// with its header, badge and buttons; the empty page has no tab.
TEST_F(Window, SecondFillSwapsTheListsInPlace) {
  form->FormCreate();
  window->resize(900, 600);
  window->show();
  auto* tabs = Find<QTabWidget>("TabControl1");
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_FALSE(tabs->isTabVisible(3));
  EXPECT_TRUE(tabs->widget(3)->findChildren<QWidget*>().isEmpty());
  QWidget* page = tabs->widget(0);
  QRect firstPlace;
  for (int fill = 0; fill < 2; ++fill) {
    SCOPED_TRACE(fill);
    const std::string path = root + std::to_string(fill) + ".qcfg";
    {
      TElFileStream out(path, fmCreate);
      TElMemoryStream pdf(BytesOf("%PDF-1.4 a")), txt(BytesOf("notes"));
      CreateQCFG(out, {{root + "a" + std::to_string(fill) + ".pdf", &pdf}, {root + "notes.txt", &txt}});
    }
    auto bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    ASSERT_TRUE(form->LoadQCFG(bundle));
    QApplication::processEvents();  // the page's layout follows the swap
    const std::string suffix = form->Fis1ActiListBoxDoc ? "1" : "";
    auto* shown = Find<QListWidget>(("ListBoxDoc" + suffix).c_str());
    auto* hidden = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc" : "ListBoxDoc1");
    EXPECT_EQ(tabs->currentIndex(), 0);
    ASSERT_TRUE(RunUntil([&] { return shown->isVisible(); }));
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(page->isAncestorOf(shown));
    EXPECT_EQ(shown->count(), 2);
    for (const std::string base : {"LabelFile", "LabelWebWait", "ButtonFileListBack", "SpeedButtonCancel",
                                   "SpeedButtonExportFile"}) {
      QWidget* w = Find<QWidget>((base + suffix).c_str());
      EXPECT_TRUE(page->isAncestorOf(w)) << base;
      EXPECT_TRUE(w->isVisible()) << base;
    }
    EXPECT_TRUE(Find<QWidget>("ButtonAddSignature")->isVisible());
    EXPECT_TRUE(Find<QWidget>(("SpeedButtonCancel" + suffix).c_str())->isEnabled());
    const QRect place(shown->mapTo(window.get(), QPoint(0, 0)), shown->size());
    if (fill == 0) firstPlace = place;
    else EXPECT_EQ(place, firstPlace);
    // Kept for a look when asked for.
    if (const char* dir = std::getenv("OVIK_SCREENSHOT_DIR"))
      window->grab().save(QString::fromStdString(std::string(dir) + "/documents_fill" + std::to_string(fill) + ".png"));
    form->CancelQCFG();
  }
  window->close();
}

// A web job for signing that arrives while the user is on the settings
// page: once its list is shown the signing button and Ctrl+D work, and the
// buttons follow the page the user looks at.
TEST_F(Window, PostedJobForSigningEnablesItsButtons) {
  std::vector<std::string> actions;
  window->OnAction = [&](const std::string& a) { actions.push_back(a); };
  form->FormCreate();
  window->show();
  auto* tabs = Find<QTabWidget>("TabControl1");
  tabs->setCurrentIndex(1);
  const std::string path = root + "web.qcfg";
  {
    TElFileStream out(path, fmCreate);
    TElMemoryStream a(BytesOf("%PDF-1.4 a")), b(BytesOf("%PDF-1.4 b"));
    CreateQCFG(out, {{root + "a.pdf", &a}, {root + "b.pdf", &b}});
  }
  TElFileStream posted(path, fmOpenReadWrite);
  TDocMng job;
  ASSERT_TRUE(job.ReadZipAQCFG(&posted));
  ASSERT_TRUE(job.isForSig);
  GlobMngList->AddDocMng(&job);
  for (int tick = 0; tick < 4; ++tick) form->TimerMsgTimer();  // taken, "Show", "OnTop", "FinOnTop"
  ASSERT_EQ(FDocMng, &job);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_TRUE(Find<QWidget>("ButtonAddSignature")->isEnabled());
  EXPECT_TRUE(Find<QWidget>(form->Fis1ActiListBoxDoc ? "SpeedButtonCancel1" : "SpeedButtonCancel")->isEnabled());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(actions, std::vector<std::string>{"ActionAddSignature"});
  // On the settings page nothing signs; back on the documents page it does.
  tabs->setCurrentIndex(1);
  form->TimerMsgTimer();
  EXPECT_FALSE(Find<QWidget>("ButtonAddSignature")->isEnabled());
  tabs->setCurrentIndex(0);
  form->TimerMsgTimer();
  EXPECT_TRUE(Find<QWidget>("ButtonAddSignature")->isEnabled());
  FDocMng = nullptr;
  window->close();
}

// Waiting web jobs are taken one at a time, in order; the window comes up
// in three ticks: "Show", "OnTop" (stays on top, badge of the jobs still
// waiting), "FinOnTop" (the page the user had returns).
TEST_F(Window, WaitingJobsComeUpInOrderInThreeTicks) {
  form->FormCreate();
  // The test gives the ticks itself: the window's own 500 ms timer, firing
  // while the test waits for the window to map, would take ticks out of turn.
  form->OnTimerMsg = [] {};
  std::vector<std::unique_ptr<TElFileStream>> streams;
  std::vector<std::unique_ptr<TDocMng>> jobs;
  for (const char* name : {"1.qcfg", "2.qcfg", "3.qcfg"}) {
    const std::string path = root + name;
    {
      TElFileStream out(path, fmCreate);
      TElMemoryStream doc(BytesOf(std::string("%PDF-1.4 ") + name));
      CreateQCFG(out, {{root + std::string(name) + ".pdf", &doc}});
    }
    streams.push_back(std::make_unique<TElFileStream>(path, fmOpenReadWrite));
    jobs.push_back(std::make_unique<TDocMng>());
    ASSERT_TRUE(jobs.back()->ReadZipAQCFG(streams.back().get()));
    GlobMngList->AddDocMng(jobs.back().get());
  }
  auto* tabs = Find<QTabWidget>("TabControl1");
  form->TimerMsgTimer();  // takes the first job
  EXPECT_EQ(FDocMng, jobs[0].get());
  form->TimerMsgTimer();  // "Show"
  EXPECT_TRUE(RunUntil([&] { return window->isVisible(); }));
  auto* list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "1.qcfg.pdf");
  tabs->setCurrentIndex(1);
  form->TimerMsgTimer();  // "OnTop"
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(Find<QLabel>(form->Fis1ActiListBoxDoc ? "LabelWebWait1" : "LabelWebWait")->text().toStdString(),
            "2 more signing requests from web pages wait: they come up one by one once this package is signed or "
            "cancelled.");
  EXPECT_EQ(tabs->currentIndex(), 3);
  form->TimerMsgTimer();  // "FinOnTop"
  EXPECT_EQ(tabs->currentIndex(), 1);
  tabs->setCurrentIndex(0);
  QTest::qWait(300);  // drawn
  ScreenShot(qgetenv("DISPLAY").toStdString(), "waiting_jobs_badge");
  tabs->setCurrentIndex(1);
  EXPECT_EQ(FDocMng, jobs[0].get());
  FDocMng = nullptr;
  window->close();
}

// A posted bundle cancelled in the window: the request gets the answer the
// job calls for (the bundle back unchanged, or 410 and nothing for one
// meant for signing), and no request file stays behind. The list's button
// and Ctrl+T both cancel; Ctrl+T does nothing while the button is off, as
// it is while a worker signs.
TEST_F(Window, CancellingAPostedJobAnswersItsRequest) {
  if (std::system("command -v curl >/dev/null") != 0) GTEST_SKIP() << "no curl";
  fs::create_directories(root + "prog");
  std::ofstream(root + "prog/ovik.INI") << "[Ovik]\nFIsLog=1\n";
  TWebServer web(*form);
  {
    TCountingListener free;
    web.StartPort = free.Port();
  }
  form->OnStartWebServer = [&] { return web.StartWebServer(); };
  form->OnStopWebServer = [&] { web.StopWebServer(); };
  window->OnAction = [this](const std::string& a) {
    if (a == "ActionCancelTask") form->ActionCancelTaskExecute();
  };
  form->FormCreate();
  window->show();
  const std::string url = "http://127.0.0.1:" + std::to_string(web.Server()->GetPort()) + "/";
  auto requestFiles = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator(OffLineTSLDirectory)) n += e.path().filename().string().rfind("kuk", 0) == 0;
    return n;
  };
  struct Case {
    const char* Cfg;  // empty: no signing asked
    bool ByShortcut;
    std::string Status;
    bool SameBody;
  } cases[] = {{"", false, "200", true},
               {"FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n", true, "410", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    const std::string posted = root + "b.qcfg", got = root + "answer.bin";
    std::vector<std::pair<std::string, std::string>> items{{"a.pdf", "%PDF-1.4 a"}, {"b.txt", "b"}};
    if (*c.Cfg) items.push_back({"META-INF/dms.cfg", c.Cfg});
    {
      TElFileStream out(posted, fmCreate);
      test::WriteStoredZip(out, items);
    }
    fs::remove(got);
    std::future<std::string> status = std::async(std::launch::async, [&] {
      std::string out;
      FILE* p = ::popen(("curl -s -o " + got + " -w '%{http_code}' --data-binary @" + posted + " " + url).c_str(), "r");
      char buf[64];
      while (p && std::fgets(buf, sizeof buf, p)) out += buf;
      if (p) ::pclose(p);
      return out;
    });
    // The window's timer takes the job.
    ASSERT_TRUE(RunUntil([] { return FDocMng != nullptr; }));
    auto* list = Find<QListWidget>(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc");
    Find<QTabWidget>("TabControl1")->setCurrentIndex(0);
    ASSERT_TRUE(RunUntil([&] { return list->isVisible() && list->count() == (*c.Cfg ? 1 : 2); }));
    const char* cancelName = form->Fis1ActiListBoxDoc ? "SpeedButtonCancel1" : "SpeedButtonCancel";
    auto* cancel = Find<QPushButton>(cancelName);
    if (c.ByShortcut) {
      window->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
      // Off as while signing: no question, the job stays.
      Find<QTabWidget>("TabControl1")->setEnabled(false);
      QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
      QTest::qWait(100);
      EXPECT_NE(FDocMng, nullptr);
      Find<QTabWidget>("TabControl1")->setEnabled(true);
    }
    QString text;
    AnswerNextBox(QMessageBox::Yes, &text, nullptr);
    if (c.ByShortcut) QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    else QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(text, "Do you really want to cancel?");
    EXPECT_EQ(FDocMng, nullptr);
    ASSERT_TRUE(RunUntil([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(status.get(), c.Status);
    const ByteArray body = ReadFileBytes(got);
    EXPECT_EQ(body, c.SameBody ? ReadFileBytes(posted) : ByteArray());
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(RunUntil([&] { return requestFiles() == 0; }));
  }
  window->close();
  EXPECT_FALSE(window->isVisible());
  form->OnStartWebServer = nullptr;
  form->OnStopWebServer = nullptr;
}

// A signed PDF's signature appearance shows in the view: the page of the
// fixture is blank but for the signature's widget near its lower left
// corner. Pictures of the page, ours and pdftoppm's, are kept beside the
// test results.
TEST_F(Window, SignatureAppearanceShowsInThePDFView) {
  if (!TDocView::CanShowPDF()) GTEST_SKIP() << "no PDF module";
  form->FormCreate();
  form->DocView = window->DocView();
  window->resize(900, 700);
  window->show();
  const std::string path = root + "job.qcfg";
  {
    TElFileStream out(path, fmCreate);
    TElFileStream pdf(std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/mutool.pdf", fmOpenRead);
    CreateQCFG(out, {{root + "signed.pdf", &pdf}});
  }
  auto bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(bundle));
  // The bundle asks for signing in place: its PDF opens as its revision
  // level, whose row of the one signature is the one shown.
  form->ListBoxDocItemClick(0);
  ASSERT_TRUE(FDocMng->LastLevel()->isRevPDF);
  ASSERT_EQ(FDocMng->LastLevel()->FileList().size(), 2u);
  form->ListBoxDocItemClick(1);
  auto* scroll = qobject_cast<QScrollArea*>(window->DocView()->PDFView());
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(window->DocView()->currentWidget(), scroll);
  QTest::qWait(100);
  const QImage page = scroll->widget()->grab().toImage();
  const std::string dir = fs::path(OVIK_PROBE_PATH).parent_path().parent_path() / "Testing";
  fs::create_directories(dir);
  page.save(QString::fromStdString(dir + "/ovik_pdf_view.png"));
  std::system(("pdftoppm -r 50 -f 1 -l 1 -png " + std::string(OVIK_TEST_DATA_DIR) +
               "/pdf/signatures/mutool.pdf " + dir + "/ovik_pdf_pdftoppm 2>/dev/null").c_str());
  // Dark pixels of the lower quarter of the page, where the signature is.
  int dark = 0;
  const int width = page.width();
  const int height = width * 792 / 612;
  for (int y = height * 3 / 4; y < std::min(height, page.height()); ++y)
    for (int x = 0; x < width / 2; ++x) dark += qGray(page.pixel(x, y)) < 128;
  EXPECT_GT(dark, 200);
  // Above it the page is blank.
  int above = 0;
  for (int y = 20; y < height / 2; ++y)
    for (int x = 20; x < width - 20; ++x) above += qGray(page.pixel(x, y)) < 128;
  EXPECT_EQ(above, 0);
  AnswerNextBox(QMessageBox::Yes, nullptr, nullptr);
  form->ActionCancelTaskExecute();
  window->close();
}

}  // namespace
}  // namespace ovik
