#include "ui/qt_term_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace ovik {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignalArrived(int) {
  char c = 1;
  ssize_t r = ::write(gSignalPipe[1], &c, 1);
  (void)r;
}

}  // namespace

// Once the program is to end, a box that start-up or a worker shows next is
// refused as soon as it is up: no later box waits for a user who is gone.
class TQtTermSignals::TBoxRefuser : public QObject {
public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<QDialog*>(Watched); dialog && dialog->isWindow())
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    return false;
  }
};

TQtTermSignals::TQtTermSignals() {
  if (gSignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = OnSignalArrived;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  FNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Take(); });
}

TQtTermSignals::~TQtTermSignals() {
  if (FRefuser) QApplication::instance()->removeEventFilter(FRefuser.get());
  if (!FNotifier) return;
  FNotifier.reset();
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

void TQtTermSignals::Take() {
  char buf[16];
  ssize_t r = ::read(gSignalPipe[0], buf, sizeof buf);
  (void)r;
  FSignalled = true;
  if (!FRefuser) {
    FRefuser = std::make_unique<TBoxRefuser>();
    QApplication::instance()->installEventFilter(FRefuser.get());
  }
  // Each open box is answered as by Escape; a box inside another goes first.
  for (int guard = 0; guard < 16; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    else modal->close();
    if (QApplication::activeModalWidget() == modal) break;
  }
  if (OnSignal) OnSignal();
}

}  // namespace ovik
