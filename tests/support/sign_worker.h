#pragma once
// Starts the signing flow's worker on a thread of its own, as the window
// does; Ended is set once EndAddSignature has run on the main thread.
#include "app/glob_mng_list.h"
#include "app/sign_flow.h"

namespace ovik::testing {

inline void StartSignWorker(TSignFlow& Flow, bool& Ended) {
  auto* worker = new TDoInThread();
  worker->OnExecute = [&Flow](TDoInThread* w) { Flow.AddSignature(w); };
  worker->OnTerminate = [&Flow, &Ended](TThread* t) {
    Flow.EndAddSignature(static_cast<TDoInThread*>(t));
    Ended = true;
  };
  worker->SetFreeOnTerminate(true);
  worker->Start();
}

}  // namespace ovik::testing
