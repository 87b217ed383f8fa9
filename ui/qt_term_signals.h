#pragma once
// SIGTERM and SIGINT on the Qt loop: a handler only writes to a socket pair,
// the loop reads it. A box waiting for the user would hold the end of the
// process: it is closed first, then OnSignal runs; any box shown after the
// signal is refused at once.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ovik {

class TQtTermSignals {
public:
  TQtTermSignals();
  ~TQtTermSignals();
  TQtTermSignals(const TQtTermSignals&) = delete;
  TQtTermSignals& operator=(const TQtTermSignals&) = delete;

  // False when the signals could not be taken over (they then end the
  // process as by default).
  bool Installed() const noexcept { return FNotifier != nullptr; }
  // Whether a signal has come.
  bool Signalled() const noexcept { return FSignalled; }

  std::function<void()> OnSignal;

private:
  class TBoxRefuser;
  void Take();
  std::unique_ptr<TBoxRefuser> FRefuser;
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FSignalled = false;
};

}  // namespace ovik
