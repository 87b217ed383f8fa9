#pragma once
// What the application asks of the user interface, without naming a
// toolkit: the main window's controls by name, the standard dialogs and the
// UI thread. The toolkit layer implements these; tests use scripted fakes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ovik {

// Answers and buttons of message boxes.
enum TMsgDlgBtn : uint8_t { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = uint32_t;  // bit n for TMsgDlgBtn n
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn b) { return TMsgDlgButtons(1) << b; }
enum TMsgDlgType : uint8_t { mtInformation, mtConfirmation, mtWarning, mtError };

// One row of a document list: its text, the detail text at its right
// (empty: none) and an image of the window's image list (-1: none).
struct TListItemView {
  std::string Text;
  std::string Detail;
  int32_t ImageIndex = -1;
};

// The main window. Controls are addressed by their names ("EditProxyServer",
// "CheckBoxIsOnline", "PopupBoxKeySt", ...); an unknown name is a
// programming error and raises EArgumentError.
class IMainView {
public:
  virtual ~IMainView() = default;

  virtual std::string GetText(const std::string& Control) const = 0;
  virtual void SetText(const std::string& Control, const std::string& Text) = 0;
  virtual bool GetEnabled(const std::string& Control) const = 0;
  virtual void SetEnabled(const std::string& Control, bool Value) = 0;
  virtual bool GetVisible(const std::string& Control) const = 0;
  virtual void SetVisible(const std::string& Control, bool Value) = 0;
  // Switches and check boxes.
  virtual bool GetChecked(const std::string& Control) const = 0;
  virtual void SetChecked(const std::string& Control, bool Value) = 0;
  // An image of the window's image list shown by the control (-1: none).
  virtual void SetImage(const std::string& Control, int32_t ImageIndex) = 0;
  // Lists, pop-up boxes and combo boxes: their items and the selected one (-1: none).
  virtual std::vector<std::string> GetItems(const std::string& Control) const = 0;
  virtual void SetItems(const std::string& Control, const std::vector<std::string>& Items) = 0;
  // Document lists: rows 28 pixels high with image, detail text and the
  // "more" accessory; GetItems gives their texts.
  virtual void SetListItems(const std::string& Control, const std::vector<TListItemView>& Items) = 0;
  virtual int32_t GetItemIndex(const std::string& Control) const = 0;
  virtual void SetItemIndex(const std::string& Control, int32_t Index) = 0;
  // List scroll bars stay visible instead of hiding when not needed.
  virtual void SetScrollBarsAlwaysVisible(const std::string& Control) = 0;

  // The page of the tab control "TabControl1".
  virtual int32_t GetTabIndex() const = 0;
  virtual void SetTabIndex(int32_t Index) = 0;

  // The window as a whole.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsShown() const = 0;
  virtual void SetStayOnTop(bool Value) = 0;
  virtual bool IsStayOnTop() const = 0;
  virtual void BringToFront() = 0;
  // Asks the window to close: the close query and close run as for the user.
  virtual void Close() = 0;
  // Every caption, hint and action text of the window through Translator.
  virtual void TranslateTexts(const std::function<std::string(const std::string&)>& Translator) = 0;
};

class IDialogs {
public:
  virtual ~IDialogs() = default;
  // A modal box; the answer is one of Buttons (Default when the box was
  // dismissed without a choice).
  virtual TMsgDlgBtn MessageBox(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                                TMsgDlgBtn Default) = 0;
  // Filter as "Description|pattern;pattern|..."; empty result when cancelled.
  virtual std::string OpenFileDialog(const std::string& Title, const std::string& Filter,
                                     const std::string& InitialFolder) = 0;
  // Several existing files at once; empty when cancelled.
  virtual std::vector<std::string> OpenFilesDialog(const std::string& Title, const std::string& Filter) = 0;
  virtual std::string SaveFileDialog(const std::string& Title, const std::string& Filter,
                                     const std::string& FileName) = 0;
  // True when the user chose to print.
  virtual bool PrintDialog() = 0;
  virtual void SetWaitCursor(bool On) = 0;
};

// The UI thread's queue.
class IDispatcher {
public:
  virtual ~IDispatcher() = default;
  // Runs Call later on the UI thread; any thread may post.
  virtual void Post(std::function<void()> Call) = 0;
  // From a worker: runs Call on the UI thread and waits for it. On the UI
  // thread it runs at once.
  virtual void Invoke(const std::function<void()>& Call) = 0;
  // UI thread: runs what is due (posted calls, invoked calls of workers,
  // timers), waiting at most TimeoutMs for something to happen.
  virtual void ProcessEvents(uint32_t TimeoutMs) = 0;
  // The window's message timer: Tick every IntervalMs on the UI thread until stopped.
  virtual void StartTimer(uint32_t IntervalMs, std::function<void()> Tick) = 0;
  virtual void StopTimer() = 0;
};

}  // namespace ovik
