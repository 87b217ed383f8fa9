#pragma once
// Scripted stand-ins for the UI ports: controls are entries of a map, boxes
// answer from a queue and record what they showed, the dispatcher runs
// posted calls and the calls of workers when pumped.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/threads.h"
#include "ui/ports/key_store_view.h"
#include "ui/ports/ports.h"

namespace ovik::testing {

class TFakeMainView : public IMainView {
public:
  struct Control {
    std::string Text;
    bool Enabled = true, Visible = true, Checked = false, AlwaysScroll = false;
    int32_t Image = -1, ItemIndex = -1;
    std::vector<std::string> Items;
    std::vector<TListItemView> Rows;
    bool IsBox = false;  // a pop-up or combo box: its text is the selected item's
  };

  TFakeMainView() {
    for (const char* c : {"LabelFile", "LabelFile1", "LabelDocName", "ListBoxDoc", "ListBoxDoc1", "ListBoxSetup",
                          "EditProxyURLNotUsed", "EditTimeStampServer", "EditTimeStampServerPolOID",
                          "EditTLSPassword", "EditTSLFile", "EditProxyServer", "EditProxyServerPort",
                          "EditProxyServerName", "EditProxyServerPassword", "CheckBoxReadSystemInternetSettings",
                          "CheckBoxIsOnline", "CheckBoxTimeStampServer", "CheckBoxTLSPassword",
                          "CheckBoxProxyServer", "CheckBoxProxyServerName", "CheckBoxNotTLS13", "ButtonOpenQCFG",
                          "LabelWebWait", "LabelWebWait1", "PanelTop", "ButtonAddSignature", "ButtonAddTs",
                          "ButtonConnectKey", "TabControl1", "ListBoxItemTSSer", "ListBoxItemPolOID",
                          "ListBoxItemTsTls", "ListBoxItemTsTlsFile", "ListBoxItemCopy", "ListBoxItemProxyNoUsed",
                          "ListBoxItemProxyType", "ListBoxItemProxyName", "ListBoxItemProxyPassword",
                          "LabelProxyPort", "LabelNotice", "ButtonFileListBack", "ButtonFileListBack1",
                          "SpeedButtonCancel", "SpeedButtonCancel1", "SpeedButtonExportFile",
                          "SpeedButtonExportFile1", "ProgressBarSign"})
      Controls[c];
    for (const char* c : {"PopupBoxKeySt", "PopupBoxProxyType", "ComboBoxCert"}) Controls[c].IsBox = true;
    Controls["LabelFile"].Text = "File|Web";
    Controls["CheckBoxIsOnline"].Checked = true;
    Controls["PopupBoxProxyType"].Items = {"None", "Socks4", "Socks5", "WebTunnel", "HTTP"};
    Controls["PopupBoxProxyType"].ItemIndex = 4;
  }

  Control& At(const std::string& name) {
    auto it = Controls.find(name);
    if (it == Controls.end()) throw EArgumentError("No control " + name);
    return it->second;
  }
  const Control& At(const std::string& name) const { return const_cast<TFakeMainView*>(this)->At(name); }

  std::string GetText(const std::string& c) const override {
    const Control& k = At(c);
    if (k.IsBox && k.Text.empty())
      return k.ItemIndex >= 0 && size_t(k.ItemIndex) < k.Items.size() ? k.Items[size_t(k.ItemIndex)] : std::string();
    return k.Text;
  }
  void SetText(const std::string& c, const std::string& t) override { At(c).Text = t; }
  bool GetEnabled(const std::string& c) const override { return At(c).Enabled; }
  void SetEnabled(const std::string& c, bool v) override { At(c).Enabled = v; }
  bool GetVisible(const std::string& c) const override { return At(c).Visible; }
  void SetVisible(const std::string& c, bool v) override { At(c).Visible = v; }
  bool GetChecked(const std::string& c) const override { return At(c).Checked; }
  void SetChecked(const std::string& c, bool v) override { At(c).Checked = v; }
  void SetImage(const std::string& c, int32_t i) override { At(c).Image = i; }
  std::vector<std::string> GetItems(const std::string& c) const override { return At(c).Items; }
  void SetItems(const std::string& c, const std::vector<std::string>& items) override {
    At(c).Items = items;
    At(c).ItemIndex = -1;
    ++ItemSets;
  }
  void SetListItems(const std::string& c, const std::vector<TListItemView>& rows) override {
    At(c).Items.clear();
    for (const TListItemView& r : rows) At(c).Items.push_back(r.Text);
    At(c).Rows = rows;
    At(c).ItemIndex = -1;
  }
  int32_t GetItemIndex(const std::string& c) const override { return At(c).ItemIndex; }
  void SetItemIndex(const std::string& c, int32_t i) override { At(c).ItemIndex = i; }
  void SetScrollBarsAlwaysVisible(const std::string& c) override { At(c).AlwaysScroll = true; }
  int32_t GetTabIndex() const override { return TabIndex; }
  void SetTabIndex(int32_t i) override { TabIndex = i; }
  void Show() override { Shown = true; }
  void Hide() override { Shown = false; }
  bool IsShown() const override { return Shown; }
  void SetStayOnTop(bool v) override { StayOnTop = v; }
  bool IsStayOnTop() const override { return StayOnTop; }
  void BringToFront() override { Shown = true; }
  void Close() override {
    if (OnClose) OnClose();
  }
  void TranslateTexts(const std::function<std::string(const std::string&)>& tr) override {
    for (auto& [name, k] : Controls)
      if (!k.IsBox) k.Text = tr(k.Text);
  }

  std::map<std::string, Control> Controls;
  int32_t TabIndex = 0;
  int ItemSets = 0;
  bool Shown = false, StayOnTop = false;
  std::function<void()> OnClose;
};

class TFakeDialogs : public IDialogs {
public:
  TMsgDlgBtn MessageBox(const std::string& Text, TMsgDlgType, TMsgDlgButtons, TMsgDlgBtn Default) override {
    std::lock_guard<std::mutex> g(FLock);
    Shown.push_back(Text);
    Defaults.push_back(Default);
    if (Answers.empty()) return Default;
    TMsgDlgBtn a = Answers.front();
    Answers.pop_front();
    return a;
  }
  std::string OpenFileDialog(const std::string&, const std::string&, const std::string&) override { return FileAnswer; }
  std::vector<std::string> OpenFilesDialog(const std::string&, const std::string& Filter) override {
    FilesFilter = Filter;
    return FilesAnswer;
  }
  std::string SaveFileDialog(const std::string&, const std::string&, const std::string& name) override {
    return OnSave ? OnSave(name) : FileAnswer;
  }
  bool PrintDialog() override { return false; }
  void SetWaitCursor(bool On) override { WaitCursor = On; }

  std::deque<TMsgDlgBtn> Answers;
  std::vector<std::string> Shown;
  std::vector<TMsgDlgBtn> Defaults;
  std::string FileAnswer;
  std::vector<std::string> FilesAnswer;
  std::string FilesFilter;
  // Answers the save dialog from the proposed name when set.
  std::function<std::string(const std::string&)> OnSave;
  bool WaitCursor = false;

private:
  std::mutex FLock;
};

// The slot menu, PIN box and hints: the menu is recorded and its click
// left to the test; PIN boxes answer from a queue (cancelled when empty).
class TFakeKeyStoreView : public IKeyStoreView {
public:
  void PopupSlotMenu(const std::string& Control, const std::vector<TSlotMenuItem>& Items,
                     std::function<void(int32_t)> OnClick) override {
    MenuAt = Control;
    Menu = Items;
    Click = std::move(OnClick);
    ++Popups;
  }
  void ClearSlotMenu() override { Menu.clear(); }
  bool PasswordBox(const std::string& Prompt, const std::string& NeededFor, std::string& Password) override {
    Prompts.push_back(Prompt + " " + NeededFor);
    LastBuffer = &Password;
    if (Pins.empty()) return false;
    Password = Pins.front();
    Pins.pop_front();
    return true;
  }
  void SetHint(const std::string& Control, const std::string& Hint) override { Hints[Control] = Hint; }

  std::string MenuAt;
  std::vector<TSlotMenuItem> Menu;
  std::function<void(int32_t)> Click;
  int Popups = 0;
  std::deque<std::string> Pins;
  std::vector<std::string> Prompts;
  // The buffer the last PIN was typed into.
  const std::string* LastBuffer = nullptr;
  std::map<std::string, std::string> Hints;
};

// Workers' calls go through the run-time library's main-thread queue; the
// fake runs them only when pumped, like a real event loop.
class TFakeDispatcher : public IDispatcher {
public:
  TFakeDispatcher() { TThread::SetMainThreadQueue(true); }
  ~TFakeDispatcher() override {
    while (TThread::CheckSynchronize(0)) {
    }
    TThread::SetMainThreadQueue(false);
  }
  void Post(std::function<void()> Call) override {
    std::lock_guard<std::mutex> g(FLock);
    FPosted.push_back(std::move(Call));
  }
  void Invoke(const std::function<void()>& Call) override { TThread::Synchronize(Call); }
  void ProcessEvents(uint32_t TimeoutMs) override {
    ++Pumps;
    TThread::CheckSynchronize(TimeoutMs);
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(FLock);
      now.swap(FPosted);
    }
    for (auto& f : now) f();
  }
  void StartTimer(uint32_t IntervalMs, std::function<void()> Tick) override {
    TimerInterval = IntervalMs;
    this->Tick = std::move(Tick);
  }
  void StopTimer() override { TimerInterval = 0; }

  uint32_t TimerInterval = 0;
  std::function<void()> Tick;
  int Pumps = 0;

private:
  std::mutex FLock;
  std::deque<std::function<void()>> FPosted;
};

}  // namespace ovik::testing
