#pragma once
// Waits, running the Qt loop and the workers' synchronised calls, until
// Done holds or a generous bound passes (a hang shows as a failure rather
// than a stuck test run).
#include <QCoreApplication>
#include <QTest>
#include <functional>

#include "rtl/threads.h"

namespace ovik::test {

inline bool RunUntil(const std::function<bool()>& Done) {
  for (int i = 0; i < 3000 && !Done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    TThread::CheckSynchronize(0);
    QTest::qWait(10);
  }
  return Done();
}

}  // namespace ovik::test
