// The window's side of jobs: the message timer, opening, ending and listing
// a job, and the settings a bundle may bring for its job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/command_line.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const char* const kJobSection = "Ovik";

const char* VisibleList(bool second) { return second ? "ListBoxDoc1" : "ListBoxDoc"; }
const char* VisibleLabel(bool second) { return second ? "LabelFile1" : "LabelFile"; }
const char* VisibleBadge(bool second) { return second ? "LabelWebWait1" : "LabelWebWait"; }

// What the badge under the list says of the web jobs waiting behind the
// current one.
std::string WaitingJobsText(int32_t n) {
  if (n <= 0) return {};
  if (n == 1) return MessageText(mtxWebJobWaits);
  return StringReplaceAll(MessageText(mtxWebJobsWait), "%d", std::to_string(n));
}

bool StartsWith(const std::string& s, const char* word) { return s.rfind(word, 0) == 0; }

}  // namespace

bool TForm2::IsJobScopedKey(const std::string& Key) {
  // Widget look and time-stamp use: what one signing job may ask for.
  return SameText(Key, "FisWidget") || (Key.size() > 6 && SameText(Key.substr(0, 6), "Widget")) ||
         SameText(Key, "isContentTS") || SameText(Key, "CheckBoxTimeStampServer.IsChecked");
}

void TForm2::ApplyJobSettings(const TMemIniFile& Ini) {
  TMemIniFile current;
  WriteSettings(current);
  TMemIniFile scoped;
  auto saved = std::make_unique<TMemIniFile>();
  TStringList sections;
  Ini.ReadSections(sections);
  for (int32_t s = 0; s < sections.GetCount(); ++s) {
    TStringList keys;
    Ini.ReadSection(sections[s], keys);
    for (int32_t k = 0; k < keys.GetCount(); ++k) {
      const std::string& key = keys[k];
      if (!SameText(sections[s], kJobSection) || !IsJobScopedKey(key)) {
        if (OnLogApp) OnLogApp("Bundle setting ignored: [" + sections[s] + "] " + key);
        continue;
      }
      scoped.WriteString(kJobSection, key, Ini.ReadString(sections[s], key, ""));
      if (!FJobSavedSettings || !FJobSavedSettings->ValueExists(kJobSection, key))
        saved->WriteString(kJobSection, key, current.ReadString(kJobSection, key, ""));
    }
  }
  if (FJobSavedSettings) {
    // A second bundle of the same job keeps the first values to go back to.
    TStringList keys;
    FJobSavedSettings->ReadSection(kJobSection, keys);
    for (int32_t k = 0; k < keys.GetCount(); ++k)
      saved->WriteString(kJobSection, keys[k], FJobSavedSettings->ReadString(kJobSection, keys[k], ""));
  }
  FJobSavedSettings = std::move(saved);
  LoadINI(scoped);
}

void TForm2::RestoreJobSettings() {
  if (!FJobSavedSettings) return;
  std::unique_ptr<TMemIniFile> saved = std::move(FJobSavedSettings);
  LoadINI(*saved);
}

void TForm2::AddTmpItems() {
  if (FDocMng == nullptr) throw Exception(MessageText(mtxNoOpenPackage));
  TDocMng* level = FDocMng->LastLevel();
  bool second = !Fis1ActiListBoxDoc;  // the hidden list is filled
  FView.SetText(VisibleLabel(second), "");
  std::vector<TListItemView> items;
  if (!level->FileList().empty()) {
    if (level == FDocMng) {
      TElFileStream* zip = FDocMng->GetZIPStream();
      if (FDocMng->FreeZIPStream)
        FView.SetText(VisibleLabel(second), GFileCaption + ": " + (zip ? zip->FileName() : std::string()));
      else
        FView.SetText(VisibleLabel(second),
                      FDocMng->Origin.empty() ? GWebCaption : GWebCaption + ": " + FDocMng->Origin);
    } else {
      TDocMng* parent = FDocMng;
      while (parent->SubDocMng() != level) parent = parent->SubDocMng();
      int32_t i = parent->WasItemIndex;
      if (i >= 0 && size_t(i) < parent->FileList().size())
        FView.SetText(VisibleLabel(second), parent->FileList()[size_t(i)].second->FFileName);
    }
  }
  for (auto& [name, e] : level->FileList()) {
    size_t slash = e->FFileName.rfind('/');
    items.push_back({slash == std::string::npos ? e->FFileName : e->FFileName.substr(slash + 1),
                     DocListDetail(*level, *e), DocListImageIndex(*e)});
  }
  FView.SetListItems(VisibleList(second), items);
  if (level->WasItemIndex != -1) FView.SetItemIndex(VisibleList(second), level->WasItemIndex);
  Fis1ActiListBoxDoc = second;
  FView.SetVisible(VisibleList(second), true);
  FView.SetVisible(VisibleList(!second), false);
  FSignFlow->SetUpButtonList();
}

void TForm2::TimerMsgTimer() {
  if (!GlobMngList) return;
  int32_t n = GlobMngList->GetCountOfWait();
  FView.SetText(VisibleBadge(Fis1ActiListBoxDoc), WaitingJobsText(n));
  // A web job whose request ended is not kept: the window turns to the next.
  if (!FSignFlow->Working()) EndMissedJob();
  TDocMng* job = nullptr;
  if (FDocMng == nullptr && GlobMngList->GetIfWait(job)) {
    FDocMng = job;
    // Notices about earlier requests, shown or still queued, are not left
    // over the new job.
    FView.SetText("LabelNotice", "");
    while (!GlobMngList->GetMessage(kNoticeTag).empty()) {
    }
    if (job->SettingsIniFile() && job->ReloadIni()) {
      std::unique_ptr<TMemIniFile> ini = job->TakeSettingsIniFile();
      ApplyJobSettings(*ini);
    }
    AddTmpItems();
    FView.SetTabIndex(0);
    GlobMngList->SetMessage("Show");
  }
  // The buttons follow the shown page and job; a running worker keeps its own.
  auto refreshButtons = [this] {
    if (GThreadCount.load() == 0) FSignFlow->SetUpButtonList();
  };
  refreshButtons();
  std::string msg = GlobMngList->GetMessage();
  if (msg.empty()) return;
  if (StartsWith(msg, "Close")) {
    FView.Close();
  } else if (StartsWith(msg, "Hide")) {
    if (FHideApplication) FView.Hide();
  } else if (StartsWith(msg, "Show")) {
    FView.Show();
    GlobMngList->SetMessage("OnTop");
  } else if (StartsWith(msg, "OnTop")) {
    FWasTabControl = FView.GetTabIndex();
    FView.SetTabIndex(3);
    FView.SetEnabled("PanelTop", false);
    FView.SetStayOnTop(true);
    GlobMngList->SetMessage("FinOnTop");
  } else if (StartsWith(msg, "FinOnTop")) {
    FView.SetTabIndex(3);
    FView.SetEnabled("PanelTop", true);
    FView.SetTabIndex(FWasTabControl);
    refreshButtons();
  } else if (StartsWith(msg, "Normal")) {
    FWasTabControl = FView.GetTabIndex();
    FView.SetTabIndex(3);
    FView.SetEnabled("PanelTop", false);
    FView.SetStayOnTop(false);
    FView.SetEnabled("PanelTop", true);
    FView.SetTabIndex(FWasTabControl);
    refreshButtons();
  } else if (StartsWith(msg, kNoticeTag)) {
    FView.SetText("LabelNotice", msg.substr(std::string(kNoticeTag).size()));
  } else {
    FDialogs.MessageBox(msg.size() > 4 ? msg.substr(4) : std::string(), mtInformation, MsgDlgButton(mbOK), mbOK);
  }
}

namespace {

void ResetDocumentsPage(IMainView& view, bool second, bool clearHeader) {
  view.SetVisible("ButtonOpenQCFG", true);
  view.SetEnabled("ButtonAddSignature", false);
  view.SetVisible("ButtonAddTs", false);
  if (clearHeader) view.SetText(VisibleLabel(second), "");
  view.SetItems(VisibleList(second), {});
}

}  // namespace

void TForm2::ClearJobLabels() {
  for (const char* label : {"LabelFile", "LabelFile1", "LabelDocName"}) FView.SetText(label, "");
}

bool TForm2::EndMissedJob() {
  if (!FDocMng || FDocMng->FreeZIPStream || !GlobMngList || !GlobMngList->IsMissed(FDocMng)) return false;
  // Ending it frees the job and wipes its bundle, which its request left to it.
  CancelQCFG();
  return true;
}

void TForm2::CancelQCFG() {
  if (FDocMng && !FDocMng->FreeZIPStream && GlobMngList) {
    if (FDocMng->isForSig) {
      GlobMngList->SetToIncomplete(FDocMng);
    } else {
      GlobMngList->SetToFinished(FDocMng);
      FDocMng = nullptr;
    }
  }
  ResetDocumentsPage(FView, Fis1ActiListBoxDoc, true);
  ClearJobLabels();
  if (FDocMng && FDocMng->FreeZIPStream) {
    delete FDocMng;
    FDocMng = nullptr;
  }
  RestoreJobSettings();
  FSignFlow->SetUpButtonList();
}

void TForm2::DoneQCFG(bool ShowError, bool Saved) {
  ResetDocumentsPage(FView, Fis1ActiListBoxDoc, false);
  if (FDocMng) {
    if (!Saved) FDocMng->SaveQCFG();
    if (ShowError && FDocMng->FreeZIPStream && !FDocMng->DocMngError().empty())
      FDialogs.MessageBox(FDocMng->DocMngError(), mtError, MsgDlgButton(mbOK), mbOK);
    if (FDocMng->FreeZIPStream) {
      delete FDocMng;
      FDocMng = nullptr;
    }
  }
  RestoreJobSettings();
  FSignFlow->SetUpButtonList();
}

bool TForm2::LoadQCFG(std::unique_ptr<TElFileStream>& fileQCFGst) {
  std::string name = fileQCFGst ? fileQCFGst->FileName() : std::string();
  if (FDocMng) throw Exception(MessageText(mtxPackageAlreadyOpen) + " " + name);
  FDocMng = new TDocMng();
  bool read = false;
  try {
    read = FDocMng->ReadZipAQCFG(true, fileQCFGst);
  } catch (...) {
    // A refused bundle leaves no job behind, not even the records read
    // before the refusal.
    FDocMng->FreeZIPStream = true;
    CancelQCFG();
    throw;
  }
  if (read) {
    FView.SetText("LabelNotice", "");
    if (FDocMng->SettingsIniFile() && FDocMng->ReloadIni()) {
      std::unique_ptr<TMemIniFile> ini = FDocMng->TakeSettingsIniFile();
      ApplyJobSettings(*ini);
    }
    AddTmpItems();
    FView.SetTabIndex(0);
    FSignFlow->SetUpButtonList();
    return true;
  }
  // A refused file leaves a job that no list holds: it is this window's to free.
  FDocMng->FreeZIPStream = true;
  CancelQCFG();
  throw Exception(MessageText(mtxPackageUnreadable) + " " + name);
}

void TForm2::ActionCancelTaskExecute() {
  if (FDialogs.MessageBox("Do you really want to cancel?", mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo),
                          mbNo) == mbYes)
    CancelQCFG();
}

namespace {

// A new file, never one that exists.
std::unique_ptr<TElFileStream> CreateExclusive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  ::close(fd);
  return std::make_unique<TElFileStream>(path, fmOpenReadWrite);
}

std::string AbsoluteName(const std::string& name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(Trim(name), ec);
  return ec ? Trim(name) : p.lexically_normal().string();
}

}  // namespace

void TForm2::CreateOpenQCFGFiles(const std::string& saveFile,
                                 std::vector<std::pair<std::string, std::unique_ptr<TElFileStream>>>& AllFiles) {
  if (AllFiles.empty()) return;
  std::string bundleName = AbsoluteName(saveFile);
  std::unique_ptr<TElFileStream> bundle;
  if (AllFiles.size() == 1 && SameText(ExtractFileExt(AllFiles[0].first), ".qcfg")) {
    if (!AllFiles[0].second) return;
    bundle = std::move(AllFiles[0].second);
  } else {
    std::string noInf = GCFGDirectory + "no.inf";
    if (!FileExists(noInf) &&
        FDialogs.MessageBox("Copies of your documents will be stored in the helper package \"*.qcfg\", the name and "
                            "location of which you can modify. Show this information again?",
                            mtConfirmation, MsgDlgButton(mbYes) | MsgDlgButton(mbNo), mbYes) == mbNo)
      WriteFileBytes(noInf, {});
    std::string name;
    for (;;) {
      name = FDialogs.SaveFileDialog("", "QCFG (*.qcfg)|*.qcfg", bundleName + ".zip.qcfg");
      if (name.empty()) return;
      if (!SameText(ExtractFileExt(name), ".qcfg")) name += ".qcfg";
      if (!std::filesystem::exists(name)) break;
      FDialogs.MessageBox("Error File already exists. " + name, mtWarning, MsgDlgButton(mbOK), mbOK);
    }
    FDialogs.SetWaitCursor(true);
    try {
      bundle = CreateExclusive(name);
      std::vector<std::pair<std::string, TElStream*>> files;
      for (auto& [n, st] : AllFiles) files.push_back({n, st.get()});
      CreateQCFG(*bundle, files);
    } catch (...) {
      FDialogs.SetWaitCursor(false);
      throw;
    }
    FDialogs.SetWaitCursor(false);
  }
  FDialogs.SetWaitCursor(true);
  try {
    LoadQCFG(bundle);
  } catch (...) {
    FDialogs.SetWaitCursor(false);
    throw;
  }
  FDialogs.SetWaitCursor(false);
}

void TForm2::ActionCreateOpenExecute() {
  const std::vector<std::string> names = FDialogs.OpenFilesDialog("", MessageText(mtxQCFGFilter));
  if (names.empty()) return;
  OpenFilesAsJob(*this, names.front(), names);
}

void TForm2::ActionExportExecute() {
  if (FDocMng == nullptr) return;
  TDocMng* level = FDocMng->LastLevel();
  int32_t i = FView.GetItemIndex(VisibleList(Fis1ActiListBoxDoc));
  if (i < 0 || size_t(i) >= level->FileList().size()) return;
  TFileAndSigFile* e = level->FileList()[size_t(i)].second.get();
  if (!e->FFileStream) return;
  size_t slash = e->FFileName.rfind('/');
  std::string shortName = slash == std::string::npos ? e->FFileName : e->FFileName.substr(slash + 1);
  std::string ext = ExtractFileExt(shortName);
  e->FFileStream->Seek(0, soBeginning);
  std::string name = FDialogs.SaveFileDialog("", "", shortName);
  if (name.empty()) return;
  if (!SameText(ExtractFileExt(name), ext)) name += ext;
  std::unique_ptr<TElFileStream> out = CreateExclusive(name);
  ByteArray buf(size_t(1) << 20);
  for (;;) {
    int64_t got = e->FFileStream->Read(buf.data(), int64_t(buf.size()));
    if (got <= 0) break;
    out->WriteBuffer(buf.data(), got);
  }
  e->FFileStream->Seek(0, soBeginning);
}

void TForm2::ActionBackListExecute() {
  FView.SetText(VisibleLabel(Fis1ActiListBoxDoc), "");
  if (FDocMng) {
    FDocMng->GlobDelLastLevel();
    AddTmpItems();
  }
}

}  // namespace ovik
