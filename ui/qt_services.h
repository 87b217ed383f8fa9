#pragma once
// Dialogs and the UI thread's queue on Qt 6.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "ui/ports/ports.h"

class QWidget;

namespace ovik {

class TQtDialogs : public IDialogs {
public:
  explicit TQtDialogs(QWidget* Parent) : FParent(Parent) {}
  TMsgDlgBtn MessageBox(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                        TMsgDlgBtn Default) override;
  std::string OpenFileDialog(const std::string& Title, const std::string& Filter,
                             const std::string& InitialFolder) override;
  std::vector<std::string> OpenFilesDialog(const std::string& Title, const std::string& Filter) override;
  std::string SaveFileDialog(const std::string& Title, const std::string& Filter,
                             const std::string& FileName) override;
  bool PrintDialog() override;
  void SetWaitCursor(bool On) override;

private:
  QWidget* FParent;
  int FWaitDepth = 0;
};

// Calls of workers (TThread::Synchronize) run on the Qt loop: queuing one
// posts the drain of the run-time library's queue to the loop; ProcessEvents
// drains it too.
class TQtDispatcher : public IDispatcher {
public:
  TQtDispatcher();
  ~TQtDispatcher() override;
  void Post(std::function<void()> Call) override;
  void Invoke(const std::function<void()>& Call) override;
  void ProcessEvents(uint32_t TimeoutMs) override;
  void StartTimer(uint32_t IntervalMs, std::function<void()> Tick) override;
  void StopTimer() override;

private:
  std::unique_ptr<QObject> FContext;
  std::unique_ptr<QTimer> FMsgTimer;
  std::function<void()> FTick;
};

}  // namespace ovik
