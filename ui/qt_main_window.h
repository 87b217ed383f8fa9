#pragma once
// The main window in Qt 6 Widgets: four pages, the document lists, the
// settings page and the actions, each control named (objectName) as the
// application addresses it.
#include <QMainWindow>
#include <functional>
#include <map>
#include <string>

#include "ui/ports/ports.h"

class QHBoxLayout;
class QTabWidget;
class QAction;

namespace ovik {

class TDocView;

class TQtMainWindow : public QMainWindow, public IMainView {
public:
  TQtMainWindow();
  ~TQtMainWindow() override;

  // Window events for the application.
  std::function<void()> OnShow;
  std::function<void(bool&)> OnCloseQuery;
  std::function<void()> OnClose;
  // Actions by name ("ActionSaveSetup", "ActionSetup", ...).
  std::function<void(const std::string&)> OnAction;
  // The document lists: a row clicked, a key released (its character),
  // files or a folder dropped on a list, the certificate box or the
  // create/open button (whether a drop is taken as a copy is asked first).
  std::function<void(int32_t)> OnDocItemClick;
  std::function<void(char)> OnDocKeyUp;
  std::function<bool()> OnDocDragOver;
  std::function<void(const std::vector<std::string>&)> OnDocDrop;
  TDocView* DocView() const noexcept { return FDocView; }
  // A switch was toggled, a button clicked or a box chosen by the user, by name.
  std::function<void(const std::string&)> OnControl;

  std::string GetText(const std::string& Control) const override;
  void SetText(const std::string& Control, const std::string& Text) override;
  bool GetEnabled(const std::string& Control) const override;
  void SetEnabled(const std::string& Control, bool Value) override;
  bool GetVisible(const std::string& Control) const override;
  void SetVisible(const std::string& Control, bool Value) override;
  bool GetChecked(const std::string& Control) const override;
  void SetChecked(const std::string& Control, bool Value) override;
  void SetImage(const std::string& Control, int32_t ImageIndex) override;
  std::vector<std::string> GetItems(const std::string& Control) const override;
  void SetItems(const std::string& Control, const std::vector<std::string>& Items) override;
  void SetListItems(const std::string& Control, const std::vector<TListItemView>& Items) override;
  int32_t GetItemIndex(const std::string& Control) const override;
  void SetItemIndex(const std::string& Control, int32_t Index) override;
  void SetScrollBarsAlwaysVisible(const std::string& Control) override;
  int32_t GetTabIndex() const override;
  void SetTabIndex(int32_t Index) override;
  void Show() override;
  void Hide() override;
  bool IsShown() const override;
  void SetStayOnTop(bool Value) override;
  bool IsStayOnTop() const override;
  void BringToFront() override;
  void Close() override;
  void TranslateTexts(const std::function<std::string(const std::string&)>& Translator) override;

  QWidget* Control(const std::string& Name) const;

protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void BuildDocumentsTab();
  void BuildSetupTab();
  void BuildViewTab();
  void BuildEmptyTab();
  // Button: the push button that runs the action too; while it is disabled
  // the shortcut does nothing.
  void AddTaskButtons(QHBoxLayout* Row, const char* Suffix);
  QAction* AddAction(const char* Name, const char* Text, const char* Shortcut, const char* Button = nullptr);
  template <class W>
  W* Add(W* Widget, const char* Name);

  void WatchDocDrops(QWidget* Target);
  QTabWidget* FTabs = nullptr;
  TDocView* FDocView = nullptr;
  std::map<std::string, QWidget*> FControls;
  std::map<std::string, QAction*> FActions;
};

}  // namespace ovik
