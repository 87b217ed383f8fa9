// The program: one window. The job module is set up before the window and
// wiped after it; SIGTERM and SIGINT close the window the normal way, at
// once, whatever box is up.
#include <QApplication>
#include <QTimer>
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
#include "ui/qt_term_signals.h"
#include "ui/slot_menu.h"

namespace {

// A variable that is set but empty counts as no display: DISPLAY="" without WAYLAND_DISPLAY gives
// false. The test has to come before QApplication is built, because Qt ends the process by itself
// when it finds no display to connect to.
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
  // The result is kept outside the inner block, so that the form, the window and QApplication are
  // destroyed before DocMngFinalization runs and the value can still be returned.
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
    // These handlers capture the locals of this block by reference, so they may run only while the
    // block lives. They are set before FormCreate, so that start-up already finds them in place.
    form.OnReadParamData = [&] { ovik::ReadParamData(form, args); };
    form.OnStartWebServer = [&] { return web.StartWebServer(); };
    form.OnStopWebServer = [&] { web.StopWebServer(); };
    form.OnLogApp = [&](const std::string& line) { form.OnLog("App", line); };
    window.OnShow = [&] { form.FormShow(); };
    // Qt does not support exceptions that leave an event handler, so whatever a control's code
    // throws ends here in an error box and the window goes on.
    window.OnControl = [&](const std::string& name) {
      try {
        ovik::RunControlEvent(form, name);
      } catch (const std::exception& e) {
        dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      }
    };
    window.OnCloseQuery = [&](bool& can) { form.FormCloseQuery(can); };
    window.OnClose = [&] { form.FormClose(); };
    // Gives the action and list handlers the same catch and error box as OnControl.
    auto shown = [&](const std::function<void()>& Handler) {
      try {
        Handler();
      } catch (const std::exception& e) {
        dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      }
    };
    // Actions with a method of their own on the form are matched by name. Any other name is passed
    // on as a control event, so a new action needs a branch here or a case in RunControlEvent.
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

    // Start-up may show a box ("already open"); a signal then ends the
    // program once start-up returns, without showing the window.
    bool created = false;
    ovik::TQtTermSignals termSignals;
    termSignals.OnSignal = [&] {
      // After the close a box was part of has run its course.
      if (created) QTimer::singleShot(0, &window, [&] { form.CloseBySignal(); });
    };

    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      // The text goes to stderr first, since the box waits for the user.
      std::fprintf(stderr, "%s\n", e.what());
      dialogs.MessageBox(e.what(), ovik::mtError, ovik::MsgDlgButton(ovik::mbOK), ovik::mbOK);
      form.FormDestroy();
      rc = 1;
    }
    created = true;
    // Until created is set the signal handler does nothing, so a signal that came during
    // FormCreate is picked up by this test. The event loop is then not entered and rc stays 0.
    // Each of the three ways out calls FormDestroy once, while the window and the dialogs still
    // exist.
    if (rc == 0 && termSignals.Signalled()) {
      form.CloseBySignal();
      form.FormDestroy();
    } else if (rc == 0) {
      window.show();
      rc = app.exec();
      form.FormDestroy();
    }
  }
  ovik::DocMngFinalization();
  return rc;
}
