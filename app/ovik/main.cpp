// The program: one window. The job module is set up before the window and
// wiped after it; SIGTERM and SIGINT close the window the normal way.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/control_events.h"
#include "app/keystore.h"
#include "app/doc_mng_module.h"
#include "app/doc_retriever.h"
#include "app/main_form.h"
#include "app/web_server.h"
#include "app/win_stores.h"
#include "ui/doc_view.h"
#include "ui/qt_main_window.h"
#include "ui/qt_services.h"
#include "ui/slot_menu.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  char c = 1;
  ssize_t r = ::write(gSignalPipe[1], &c, 1);
  (void)r;
}

bool HaveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "ovik: a display is needed: start it on a desktop or under xvfb-run "
                 "(documents are signed only through the window)\n");
    return 1;
  }
  ovik::DocMngInitialization();
  ovik::UseWinStores();
  ovik::UseDocRetrieverForXDCF();
  int rc = 0;
  {
    QApplication app(argc, argv);
    ovik::TQtMainWindow window;
    ovik::TQtDialogs dialogs(&window);
    ovik::TQtDispatcher dispatcher;
    ovik::TForm2 form(window, dialogs, dispatcher);
    ovik::TWebServer web(form);
    ovik::TQtKeyStoreView keyStoreView(window);
    form.KeyStore().SetView(&keyStoreView);
    ovik::UseKeyStoreAndNetSettings(form);
    const std::vector<std::string> args(argv + 1, argv + argc);  // Qt's own options are gone
    form.OnReadParamData = [&] { ovik::ReadParamData(form, args); };
    form.OnStartWebServer = [&] { return web.StartWebServer(); };
    form.OnStopWebServer = [&] { web.StopWebServer(); };
    form.OnLogApp = [&](const std::string& line) { form.OnLog("App", line); };
    window.OnShow = [&] { form.FormShow(); };
    window.OnControl = [&](const std::string& name) {
      try {
        ovik::RunControlEvent(form, name);
      } catch (const std::exception& e) {
        dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      }
    };
    window.OnCloseQuery = [&](bool& can) { form.FormCloseQuery(can); };
    window.OnClose = [&] { form.FormClose(); };
    auto shown = [&](const std::function<void()>& Handler) {
      try {
        Handler();
      } catch (const std::exception& e) {
        dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      }
    };
    window.OnAction = [&](const std::string& name) {
      shown([&] {
        if (name == "ActionSaveSetup") form.ActionSaveSetupExecute();
        else if (name == "ActionSetup") form.ActionSetupExecute();
        else if (name == "ActionInfo") form.ActionInfoExecute();
        else if (name == "ActionBackList") form.ActionBackListExecute();
        else if (name == "ActionCancelTask") form.ActionCancelTaskExecute();
        else if (name == "ActionExport") form.ActionExportExecute();
        else if (name == "ButtonGetWebBrowserBitmap") form.ButtonGetWebBrowserBitmapClick();
        else ovik::RunControlEvent(form, name);
      });
    };
    form.DocView = window.DocView();
    window.OnDocItemClick = [&](int32_t row) { shown([&] { form.ListBoxDocItemClick(row); }); };
    window.OnDocKeyUp = [&](char key) { shown([&] { form.ListBoxDocKeyUp(key); }); };
    window.OnDocDragOver = [&] { return form.ListBoxDocDragOver(); };
    window.OnDocDrop = [&](const std::vector<std::string>& names) { shown([&] { form.ListBoxDocDragDrop(names); }); };

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
      struct sigaction sa = {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGTERM, &sa, nullptr);
      sigaction(SIGINT, &sa, nullptr);
    }
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      char buf[16];
      ssize_t r = ::read(gSignalPipe[0], buf, sizeof buf);
      (void)r;
      form.CloseBySignal();
    });

    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      form.FormDestroy();
      rc = 1;
    }
    if (rc == 0) {
      window.show();
      rc = app.exec();
      form.FormDestroy();
    }
  }
  ovik::DocMngFinalization();
  return rc;
}
