// The window's side of jobs: the message timer's bring-up sequence, local
// jobs opened and ended, and the settings a bundle may bring.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/stored_zip.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

// A stored bundle of name/content pairs written with the library's writer.
void WriteBundle(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
  TElFileStream out(path, fmCreate);
  test::WriteStoredZip(out, items);
}

class JobWindow : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngInitialization();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->OnLogApp = [this](const std::string& l) { log.push_back(l); };
  }
  void TearDown() override {
    if (FDocMng && FDocMng->FreeZIPStream) delete FDocMng;
    FDocMng = nullptr;
    form.reset();
    DocMngFinalization();
    AppTest::TearDown();
  }
  std::unique_ptr<TDocMng> WebJob(const std::string& name, const std::string& ini = "") {
    std::string path = root + name;
    std::vector<std::pair<std::string, std::string>> items = {{"a.pdf", "%PDF"}, {"b.pdf", "%PDF"}};
    if (!ini.empty()) items.push_back({"META-INF/job.ini", ini});
    WriteBundle(path, items);
    streams.push_back(std::make_unique<TElFileStream>(path, fmOpenReadWrite));
    auto job = std::make_unique<TDocMng>();
    EXPECT_TRUE(job->ReadZipAQCFG(streams.back().get()));
    return job;
  }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
  std::vector<std::unique_ptr<TElFileStream>> streams;
  std::vector<std::unique_ptr<TDocMng>> jobs;
  std::vector<std::string> log;
};

TEST_F(JobWindow, WaitingJobsAreTakenInOrderAndBroughtUpInThreeTicks) {
  // The jobs outlive the body: TearDown still looks at the current one.
  for (const char* name : {"1.qcfg", "2.qcfg", "3.qcfg"}) jobs.push_back(WebJob(name));
  TDocMng *j1 = jobs[0].get(), *j2 = jobs[1].get(), *j3 = jobs[2].get();
  form->TimerMsgTimer();  // nothing waits: no badge, no job
  EXPECT_EQ(view.GetText("LabelWebWait"), "");
  EXPECT_EQ(FDocMng, nullptr);
  for (auto* j : {j1, j2, j3}) GlobMngList->AddDocMng(j);
  view.TabIndex = 1;
  form->TimerMsgTimer();  // takes the first job and carries out its "Show"
  EXPECT_EQ(FDocMng, j1);
  EXPECT_EQ(view.GetItems("ListBoxDoc1"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_TRUE(form->Fis1ActiListBoxDoc);
  EXPECT_EQ(view.GetText("LabelFile1"), GWebCaption);
  EXPECT_TRUE(view.Shown);
  EXPECT_EQ(view.TabIndex, 0);
  view.TabIndex = 1;
  form->TimerMsgTimer();  // "OnTop"
  // The badge says what waits, and for what.
  EXPECT_EQ(view.GetText("LabelWebWait1"),
            "2 more signing requests from web pages wait: they come up one by one once this package is signed or "
            "cancelled.");
  EXPECT_TRUE(view.StayOnTop);
  EXPECT_EQ(view.TabIndex, 3);
  EXPECT_FALSE(view.GetEnabled("PanelTop"));
  form->TimerMsgTimer();  // "FinOnTop"
  EXPECT_EQ(view.TabIndex, 1);
  EXPECT_TRUE(view.GetEnabled("PanelTop"));
  EXPECT_EQ(FDocMng, j1);  // later jobs wait while one is current
  TDocMng* next = nullptr;
  ASSERT_TRUE(GlobMngList->GetIfWait(next));  // one of them is taken elsewhere
  EXPECT_EQ(next, j2);
  form->TimerMsgTimer();
  EXPECT_EQ(view.GetText("LabelWebWait1"),
            "1 more signing request from a web page waits: it comes up once this package is signed or cancelled.");
  GlobMngList->SetMessage("Msg Error Server - timeout");
  GlobMngList->SetMessage("Hide");
  form->TimerMsgTimer();
  form->TimerMsgTimer();
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0], "Error Server - timeout");
  EXPECT_TRUE(view.Shown);  // Hide only with FHideApplication
}

TEST_F(JobWindow, BundleSettingsHoldForTheJobOnly) {
  form->isContentTS = true;
  form->FIsLog = false;
  view.SetText("EditProxyServer", "proxy.example:3128");
  auto job = WebJob("s.qcfg", "[Ovik]\r\nisContentTS=0\r\nWidgetWidth=300\r\nFIsLog=1\r\n"
                              "EditProxyServer.Text=evil:1\r\n[Other]\r\nFisWidget=1\r\n");
  GlobMngList->AddDocMng(job.get());
  form->TimerMsgTimer();
  ASSERT_EQ(FDocMng, job.get());
  EXPECT_FALSE(form->isContentTS);
  EXPECT_EQ(form->WidgetWidth, 300);
  EXPECT_FALSE(form->FIsLog);
  EXPECT_FALSE(form->FisWidget);
  EXPECT_EQ(view.GetText("EditProxyServer"), "proxy.example:3128");
  EXPECT_EQ(log, (std::vector<std::string>{"Bundle setting ignored: [Ovik] FIsLog",
                                            "Bundle setting ignored: [Ovik] EditProxyServer.Text",
                                            "Bundle setting ignored: [Other] FisWidget"}));
  form->CancelQCFG();  // a job without configuration is finished, not signed
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_EQ(GlobMngList->GetAplStatus(job.get()), 2);
  EXPECT_TRUE(form->isContentTS);
  EXPECT_EQ(form->WidgetWidth, 160);
}

TEST_F(JobWindow, LocalJobOpensSavesAndCancels) {
  std::string path = root + "local.qcfg";
  WriteBundle(path, {{"a.pdf", "%PDF"}, {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\n"
                                                            "NOTICE=application/pdf\r\n"}});
  auto s = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(s));
  EXPECT_EQ(s, nullptr);
  ASSERT_NE(FDocMng, nullptr);
  EXPECT_EQ(view.GetText("LabelFile1"), GFileCaption + ": " + path);
  auto again = std::make_unique<TElFileStream>(path, fmOpenRead);
  EXPECT_THROW(form->LoadQCFG(again), Exception);
  std::string tmp = FDocMng->TMPZIPStreamDir();
  form->DoneQCFG();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_FALSE(fs::exists(tmp));
  // The saved bundle holds the result only, and opens again.
  auto back = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(back));
  EXPECT_EQ(view.GetItems(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc"), std::vector<std::string>{"a.pdf"});
  FDocMng->WasItemIndex = 0;  // the position opened last is selected again
  form->AddTmpItems();
  EXPECT_EQ(view.GetItemIndex(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc"), 0);
  dialogs.Answers = {mbNo, mbYes};
  form->ActionCancelTaskExecute();
  EXPECT_NE(FDocMng, nullptr);
  form->ActionCancelTaskExecute();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_TRUE(view.GetItems(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc").empty());
  // A local job that failed keeps its bundle and shows why.
  ByteArray kept = ReadFileBytes(path);
  auto failed = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(failed));
  FDocMng->SetDocMngError("DocMng WriteQCfg Error no space");
  form->DoneQCFG();
  EXPECT_EQ(dialogs.Shown.back(), "DocMng WriteQCfg Error no space");
  EXPECT_EQ(ReadFileBytes(path), kept);
  auto pdf = std::make_unique<TElFileStream>(root + "x.pdf", fmCreate);
  EXPECT_THROW(form->LoadQCFG(pdf), Exception);  // not a bundle: refused, job cancelled
  EXPECT_EQ(FDocMng, nullptr);
}

// A save killed while it writes the new bundle beside the old one (here by
// the file-size limit's signal, so that the kill lands mid-copy every time)
// leaves the bundle whole and its copy behind; the next save of the bundle,
// or the next start, removes that copy. A file of the same kind of name that
// no save of this program made stays, as does one put in a noted copy's place.
TEST_F(JobWindow, CopyOfAKilledSaveIsRemoved) {
  const std::string path = root + "big.qcfg", copy = path + ".tmp0", stranger = path + ".tmp7";
  WriteBundle(path, {{"a.pdf", "%PDF-1.4 " + std::string(3 << 20, 'x')},
                     {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n"}});
  std::ofstream(stranger) << "not a copy of this program";
  // Opens the bundle as the job and kills a save of it; the job stays open.
  auto killedSave = [&] {
    const ByteArray before = ReadFileBytes(path);
    auto s = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    ASSERT_TRUE(form->LoadQCFG(s));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit none{0, 0}, small{1 << 20, 1 << 20};
      ::setrlimit(RLIMIT_CORE, &none);
      ::setrlimit(RLIMIT_FSIZE, &small);
      try {
        FDocMng->SaveQCFG();
      } catch (...) {
      }
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(ReadFileBytes(path), before);  // the bundle itself is whole
  };
  auto nextStart = [] {
    DocMngFinalization();
    DocMngInitialization();
    return WipeLeftovers();
  };
  {
    SCOPED_TRACE("the next save");
    ASSERT_NO_FATAL_FAILURE(killedSave());
    const ByteArray before = ReadFileBytes(path);
    form->DoneQCFG();
    EXPECT_EQ(FDocMng, nullptr);
    EXPECT_NE(ReadFileBytes(path), before);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(path + ".tmp1"));
  }
  {
    SCOPED_TRACE("the next start");
    ASSERT_NO_FATAL_FAILURE(killedSave());
    form->CancelQCFG();
    EXPECT_TRUE(nextStart());
    EXPECT_FALSE(fs::exists(copy));
  }
  {
    SCOPED_TRACE("a file put in the copy's place");
    ASSERT_NO_FATAL_FAILURE(killedSave());
    form->CancelQCFG();
    // Made before the copy goes: another file, whatever numbers it gets.
    std::ofstream(copy + ".other") << "someone else's";
    fs::rename(copy + ".other", copy);
    EXPECT_TRUE(nextStart());
    EXPECT_TRUE(fs::exists(copy));
    fs::remove(copy);
  }
  EXPECT_TRUE(fs::exists(stranger));
}

// The clean-up of killed saves trusts a note only as far as it can prove
// the file is a copy a save made: a note written by hand naming another of
// the user's files (with that file's own numbers) removes nothing, and what
// lies in the notes' folder that is no note (a pipe) neither holds the start
// nor is read as one.
TEST_F(JobWindow, NotesNamingNoCopyOfASaveRemoveNothing) {
  const std::string notes = DocMngSysDirectory + "saves/";
  fs::create_directories(notes);
  const std::string important = root + "important.txt", odd = root + "odd.qcfg.tmp", pipe = notes + "9-0.note";
  for (const std::string& f : {important, odd}) std::ofstream(f) << "the user's own";
  auto plant = [&](const std::string& file, const std::string& name) {
    struct stat st = {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::ofstream(notes + name) << st.st_dev << " " << st.st_ino << " " << file << "\n";
  };
  plant(important, "1-0.note");
  plant(odd, "1-1.note");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);  // bounds a hang on the pipe
    RemoveKilledSaveCopies();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the clean-up hung on a pipe: " << status;
  EXPECT_TRUE(fs::exists(important));
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(notes + "1-0.note"));
  EXPECT_FALSE(fs::exists(pipe));
}

// Someone who can write the bundle's folder swaps the checked copy for a
// link to another of the user's files between the clean-up's checks and the
// wipe: the wipe goes through the handle that was checked (the copy moved
// aside is wiped), and neither the file linked to nor the link is touched.
TEST_F(JobWindow, ACopySwappedForALinkAfterItsCheckIsWipedWhereItWent) {
  const std::string victim = root + "victim.txt", copy = root + "x.qcfg.tmp3", aside = root + "aside";
  const std::string kept = "the user's own, not a copy";
  struct TRow {
    const char* Name;
    int (*Swap)(const char* Target, const char* Path);
  } rows[] = {{"symbolic link", ::symlink}, {"hard link", ::link}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::ofstream(victim) << kept;
    std::ofstream(copy) << "a signed copy a killed save left";
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_NE(NoteSaveCopy(fd, copy), "");
    ::close(fd);
    int swaps = 0;
    GOnSaveCopyChecked = [&](const std::string& path) {
      ++swaps;
      EXPECT_EQ(path, copy);
      ASSERT_EQ(::rename(copy.c_str(), aside.c_str()), 0);
      ASSERT_EQ(row.Swap(victim.c_str(), copy.c_str()), 0);
    };
    RemoveKilledSaveCopies();
    GOnSaveCopyChecked = nullptr;
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(ReadFileBytes(victim), ByteArray(kept.begin(), kept.end()));
    EXPECT_TRUE(fs::exists(fs::symlink_status(copy))) << "the name now stands for another file";
    EXPECT_EQ(fs::file_size(aside), 0u) << "the copy checked is wiped";
    for (const std::string& f : {copy, aside, victim}) fs::remove(f);
  }
}

// The window closed (by the user, or by a SIGTERM at logout) with a local
// job open: the copies of its documents taken out of the bundle go with it,
// the bundle stays as it was.
TEST_F(JobWindow, CloseWipesTheOpenLocalJobsDocuments) {
  const std::string path = root + "open.qcfg";
  WriteBundle(path, {{"a.pdf", "%PDF-1.4 a"},
                     {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n"}});
  const ByteArray before = ReadFileBytes(path);
  auto s = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  ASSERT_TRUE(form->LoadQCFG(s));
  ASSERT_NE(FDocMng, nullptr);
  const std::string folder = FDocMng->TMPZIPStreamDir();
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  form->CloseBySignal();
  form->FormClose();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(JobWindow, CreateOpenPacksPickedFilesAndExportCopiesOne) {
  std::vector<std::pair<std::string, std::unique_ptr<TElFileStream>>> files;
  for (const char* n : {"a.pdf", "b.txt"}) {
    WriteFileBytes(root + n, BytesOf(std::string("content ") + n));
    files.push_back({root + n, std::make_unique<TElFileStream>(root + n, fmOpenRead)});
  }
  WriteFileBytes(root + "taken.qcfg", {});
  dialogs.Answers = {mbNo, mbOK};
  int asked = 0;
  dialogs.OnSave = [&](const std::string& proposed) {
    EXPECT_EQ(proposed, root + "a.pdf.zip.qcfg");
    return ++asked == 1 ? root + "taken" : root + "new";
  };
  form->CreateOpenQCFGFiles(root + "a.pdf", files);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(fs::exists(GCFGDirectory + "no.inf"));
  ASSERT_EQ(dialogs.Shown.size(), 2u);
  EXPECT_EQ(dialogs.Shown[1], "Error File already exists. " + root + "taken.qcfg");
  ASSERT_NE(FDocMng, nullptr);
  ASSERT_EQ(FDocMng->FileList().size(), 2u);
  EXPECT_EQ(FDocMng->FileList()[1].second->FSigFileName, "a.pdf.ASiCE");
  view.SetItemIndex(form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc", 1);
  dialogs.OnSave = [&](const std::string& proposed) {
    EXPECT_EQ(proposed, "b.txt");
    return root + "export";
  };
  form->ActionExportExecute();
  EXPECT_EQ(ReadFileBytes(root + "export.txt"), BytesOf("content b.txt"));
}

}  // namespace
}  // namespace ovik
