/*
 * Drives TForm2 through start-up, settings lookup and closing with a fake view, fake dialogs and a
 * fake dispatcher. The fixture sets up the module's globals and builds the form, but leaves
 * FormCreate to the tests, so that LANG and settings files can be put in place before it reads
 * them. Form, job list and worker threads meet in globals such as FDocMng, GStopApp and
 * GlobMngList, which a test has to set or clear itself where it depends on them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/translation.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;
using testing::TFakeDialogs;
using testing::TFakeDispatcher;
using testing::TFakeMainView;

class Form : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngInitialization();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->ProgramFileName = root + "prog/ovik";
    fs::create_directories(root + "prog");
  }
  // The form goes while the globals are still set up. A test that points FDocMng at a local job
  // must clear it itself, because that job is destroyed before this runs.
  void TearDown() override {
    form.reset();
    FDocMng = nullptr;
    DocMngFinalization();
    AppTest::TearDown();
  }
  // The parent folder is made first, since a moved work folder has no CFG yet when its settings
  // are written.
  void WriteIni(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, ByteArray(body.begin(), body.end()));
  }

  TFakeMainView view;
  TFakeDialogs dialogs;
  TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
};

TEST_F(Form, StartUpMakesTheWorkFolders) {
  std::string zev = root + "data/ZEV/";
  EXPECT_EQ(OffLineTSLDirectory, zev);
  // The empty name checks the ZEV folder itself.
  for (const char* d : {"", "CFG", "DMS", "WEB", "XDCF", "Validation"}) {
    struct stat st;
    ASSERT_EQ(::stat((zev + d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  ByteArray page = ReadFileBytes(zev + "WEB/Oviktmp.html");
  ASSERT_GT(page.size(), 3u);
  EXPECT_EQ(ByteArray(page.begin(), page.begin() + 3), (ByteArray{0xEF, 0xBB, 0xBF}));
  std::string text(page.begin() + 3, page.end());
  EXPECT_NE(text.find("<title>Ovik</title>\r\n"), std::string::npos);
  // Each line feed must follow a carriage return, so a single bare one fails.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) ASSERT_EQ(text[i - 1], '\r');
  EXPECT_EQ(GStartPageURL, "file://" + zev + "WEB/Oviktmp.html");
  EXPECT_EQ(GVersionString.rfind("Trellan 64-bit. Linux Ovik Version 1.0.18.0 - OS Linux ", 0), 0u);

  // Everything checked above exists before FormCreate runs.
  form->FormCreate();
  EXPECT_EQ(GFileCaption, "File");
  EXPECT_EQ(GWebCaption, "Web");
  EXPECT_TRUE(view.At("ListBoxDoc").AlwaysScroll);
  EXPECT_TRUE(view.At("ListBoxSetup").AlwaysScroll);
  EXPECT_EQ(dispatcher.TimerInterval, 500u);
  EXPECT_FALSE(GStartingUp);
  EXPECT_EQ(GlobMngList->GetMessage(), "Hide");
  EXPECT_EQ(FSigWait, 610000);
  EXPECT_EQ(form->WidgetOffsetY, 150);
}

// On first use the data folder may not exist yet: the work folders are
// made there with their parents, not beside the program.
TEST_F(Form, WorkFoldersAreMadeWithTheirParents) {
  const std::string data = root + "data/fresh/.local/share";
  env.Set("XDG_DATA_HOME", data);
  DocMngFinalization();
  DocMngInitialization();
  EXPECT_EQ(OffLineTSLDirectory, data + "/ZEV/");
  for (const char* d : {"CFG", "DMS", "WEB"}) EXPECT_TRUE(fs::is_directory(data + "/ZEV/" + d)) << d;
  EXPECT_FALSE(fs::exists(root + "prog/ZEV"));
}

TEST_F(Form, SlovakUserSeesSlovakTexts) {
  env.Set("LANG", "sk_SK.UTF-8");
  form->FormCreate();
  EXPECT_EQ(GFileCaption, "Súbor");
  EXPECT_EQ(view.GetText("ButtonOpenQCFG"), "");  // not a captioned control of the fake
  EXPECT_EQ(MessageText(mtxReallyClose), "Skutočne chcete zatvoriť?");
}

// The files are not merged: the height is 40, not the 70 of the user copy, although the file
// beside the program gives no height.
TEST_F(Form, SettingsBesideTheProgramWinOverTheUserCopy) {
  WriteIni(root + "prog/ovik.INI", "[Ovik]\nWidgetWidth=200\n");
  WriteIni(GCFGDirectory + "ovik.INI", "[Ovik]\nWidgetWidth=300\nWidgetHeight=70\n");
  form->FormCreate();
  EXPECT_EQ(form->WidgetWidth, 200);
  EXPECT_EQ(form->WidgetHeight, 40);
}

// The user copy is read first and names the other folder, whose own copy then replaces the width
// 300 with 400. The web folder stays where it was, and DMS is not made in the new place.
TEST_F(Form, MovedWorkFolderLoadsItsGlobalCopy) {
  std::string other = root + "other/";
  WriteIni(GCFGDirectory + "ovik.INI", "[Ovik]\nOffLineTSLDirectory=" + other + "\nWidgetWidth=300\n");
  WriteIni(other + "CFG/ovik.INI", "[Ovik]\nWidgetWidth=400\n");
  std::string web = GWEBDirectory;
  form->FormCreate();
  EXPECT_EQ(form->WidgetWidth, 400);
  EXPECT_EQ(GWEBDirectory, web);
  EXPECT_TRUE(fs::is_directory(other + "XDCF"));
  EXPECT_FALSE(fs::exists(other + "DMS"));
}

TEST_F(Form, CloseAsksOnlyWhileAJobIsCurrent) {
  form->FormCreate();
  bool can = false;
  form->FormCloseQuery(can);
  EXPECT_TRUE(can);
  EXPECT_TRUE(dialogs.Shown.empty());

  TDocMng job;
  FDocMng = &job;
  dialogs.Answers = {mbNo, mbYes};
  form->FormCloseQuery(can);
  EXPECT_FALSE(can);
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0], "Do you really want to close?");
  EXPECT_EQ(dialogs.Defaults[0], mbNo);
  form->FormCloseQuery(can);
  EXPECT_TRUE(can);
  // Once the program is stopping, no question is put: the count of boxes stays at two.
  GStopApp = true;
  form->FormCloseQuery(can);
  EXPECT_TRUE(can);
  EXPECT_EQ(dialogs.Shown.size(), 2u);
  FDocMng = nullptr;
}

// The close waits for the worker while the UI queue keeps running: a
// worker waiting for its box on the UI thread ends, and so does the close.
TEST_F(Form, CloseWhileAWorkerShowsABoxCompletes) {
  form->FormCreate();
  TEvent started;
  TDoInThread worker;
  worker.OnExecute = [&](TDoInThread*) {
    started.SetEvent();
    dispatcher.Invoke([&] { dialogs.MessageBox("Active slot not found", mtError, MsgDlgButton(mbOK), mbOK); });
  };
  worker.Start();
  // Without this wait the close could run before the worker has started and prove nothing.
  started.WaitFor();
  form->FormClose();
  EXPECT_EQ(GThreadCount.load(), 0);
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0], "Active slot not found");
  EXPECT_TRUE(GStopApp);
  worker.WaitFor();
}

TEST_F(Form, CloseEndsTheCurrentWebJob) {
  form->FormCreate();
  for (bool forSig : {true, false}) {
    SCOPED_TRACE(forSig);
    // The previous pass left this true, which would make the last check pass by itself.
    GStopApp = false;
    TDocMng job;
    job.FreeZIPStream = false;
    job.isForSig = forSig;
    GlobMngList->AddDocMng(&job);
    TDocMng* taken = nullptr;
    // Taking the job moves it from waiting to doing, the state in which the close finds it.
    ASSERT_TRUE(GlobMngList->GetIfWait(taken));
    FDocMng = &job;
    form->FormClose();
    EXPECT_EQ(FDocMng, nullptr);
    // A job for signing ends as incomplete (3), another as finished (2). Reading the final state
    // also removes the entry, so the list keeps no pointer to this local job.
    EXPECT_EQ(GlobMngList->GetAplStatus(&job), forSig ? 3 : 2);
    EXPECT_TRUE(GStopApp);
  }
}

}  // namespace
}  // namespace ovik
