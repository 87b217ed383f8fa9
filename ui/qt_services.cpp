#include "ui/qt_services.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

#include "rtl/threads.h"
#include "ui/qt_text.h"

namespace ovik {

namespace {

QMessageBox::StandardButton ToQt(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return QMessageBox::Yes;
    case mbNo: return QMessageBox::No;
    case mbOK: return QMessageBox::Ok;
    case mbCancel: return QMessageBox::Cancel;
  }
  return QMessageBox::NoButton;
}

// "Description|pattern;pattern|..." as Qt's ";;"-separated filters.
QString QtFilter(const std::string& filter) {
  QStringList parts = QText(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

}  // namespace

TMsgDlgBtn TQtDialogs::MessageBox(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                                  TMsgDlgBtn Default) {
  QMessageBox box(FParent);
  box.setObjectName("MessageBox");
  box.setWindowTitle("Ovik");
  box.setText(QText(Text));
  switch (Type) {
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
  }
  QMessageBox::StandardButtons buttons;
  for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel})
    if (Buttons & MsgDlgButton(b)) buttons |= ToQt(b);
  box.setStandardButtons(buttons);
  box.setDefaultButton(ToQt(Default));
  box.setEscapeButton(ToQt(Default));
  int r = box.exec();
  for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel})
    if (r == ToQt(b) && (Buttons & MsgDlgButton(b))) return b;
  return Default;
}

std::string TQtDialogs::OpenFileDialog(const std::string& Title, const std::string& Filter,
                                       const std::string& InitialFolder) {
  return QFileDialog::getOpenFileName(FParent, QText(Title), QText(InitialFolder), QtFilter(Filter)).toUtf8().toStdString();
}

std::vector<std::string> TQtDialogs::OpenFilesDialog(const std::string& Title, const std::string& Filter) {
  std::vector<std::string> out;
  for (const QString& n : QFileDialog::getOpenFileNames(FParent, QText(Title), QString(), QtFilter(Filter)))
    out.push_back(n.toUtf8().toStdString());
  return out;
}

std::string TQtDialogs::SaveFileDialog(const std::string& Title, const std::string& Filter,
                                       const std::string& FileName) {
  return QFileDialog::getSaveFileName(FParent, QText(Title), QText(FileName), QtFilter(Filter)).toUtf8().toStdString();
}

bool TQtDialogs::PrintDialog() {
  QPrinter printer;
  QPrintDialog dlg(&printer, FParent);
  return dlg.exec() == QDialog::Accepted;
}

void TQtDialogs::SetWaitCursor(bool On) {
  if (On) {
    if (FWaitDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (FWaitDepth > 0 && --FWaitDepth == 0) {
    QApplication::restoreOverrideCursor();
  }
}

TQtDispatcher::TQtDispatcher() : FContext(std::make_unique<QObject>()) {
  TThread::SetMainThreadQueue(true);
  // A worker's call wakes the loop when it is queued: an idle window polls
  // nothing.
  QObject* context = FContext.get();
  TThread::SetMainThreadWakeUp([context] {
    QMetaObject::invokeMethod(context, [] { TThread::CheckSynchronize(0); }, Qt::QueuedConnection);
  });
}

TQtDispatcher::~TQtDispatcher() {
  TThread::SetMainThreadWakeUp(nullptr);
  if (FMsgTimer) FMsgTimer->stop();
  // Calls still queued by workers run before the queue goes.
  while (TThread::CheckSynchronize(0)) {
  }
  TThread::SetMainThreadQueue(false);
}

void TQtDispatcher::Post(std::function<void()> Call) {
  QMetaObject::invokeMethod(FContext.get(), std::move(Call), Qt::QueuedConnection);
}

void TQtDispatcher::Invoke(const std::function<void()>& Call) { TThread::Synchronize(Call); }

void TQtDispatcher::ProcessEvents(uint32_t TimeoutMs) {
  // A worker's call is taken as soon as it comes; the Qt events (a box the
  // call shows included) then run.
  TThread::CheckSynchronize(TimeoutMs < 20 ? TimeoutMs : 20);
  QCoreApplication::processEvents(QEventLoop::AllEvents, int(TimeoutMs));
}

void TQtDispatcher::StartTimer(uint32_t IntervalMs, std::function<void()> Tick) {
  FTick = std::move(Tick);
  FMsgTimer = std::make_unique<QTimer>();
  FMsgTimer->setObjectName("TimerMsg");
  FMsgTimer->setInterval(int(IntervalMs));
  QObject::connect(FMsgTimer.get(), &QTimer::timeout, [this] {
    if (FTick) FTick();
  });
  FMsgTimer->start();
}

void TQtDispatcher::StopTimer() {
  if (FMsgTimer) FMsgTimer->stop();
}

}  // namespace ovik
