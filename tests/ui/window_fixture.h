#pragma once
// A test with the Qt main window, its dialogs and queue, and the form on
// them; skipped when no X server runs (window_test.cpp starts one).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "tests/app/app_env.h"
#include "ui/qt_main_window.h"
#include "ui/qt_services.h"

namespace ovik::test {

class QtWindowTest : public testing::AppTest {
protected:
  void SetUp() override {
    if (!QApplication::instance() || qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X server could be started";
    AppTest::SetUp();
    DocMngInitialization();
    window = std::make_unique<TQtMainWindow>();
    dialogs = std::make_unique<TQtDialogs>(window.get());
    dispatcher = std::make_unique<TQtDispatcher>();
    form = std::make_unique<TForm2>(*window, *dialogs, *dispatcher);
    form->ProgramFileName = root + "prog/ovik";
  }
  void TearDown() override {
    if (!window) return;
    form.reset();
    dispatcher.reset();
    dialogs.reset();
    window.reset();
    FDocMng = nullptr;
    DocMngFinalization();
    AppTest::TearDown();
  }

  std::unique_ptr<TQtMainWindow> window;
  std::unique_ptr<TQtDialogs> dialogs;
  std::unique_ptr<TQtDispatcher> dispatcher;
  std::unique_ptr<TForm2> form;
};

}  // namespace ovik::test
