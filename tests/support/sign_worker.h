#pragma once
// Starts the signing flow's worker on a thread of its own, as the window
// does; Ended is set once EndAddSignature has run on the main thread.
#include <string>
#include <vector>

#include "app/did.h"
#include "app/glob_mng_list.h"
#include "app/sign_flow.h"
#include "components/pki/certificate_storage_facade.h"
#include "tests/support/app_fake_ports.h"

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

// "Add Signature and TS" with the worker on a thread of its own; returns
// once EndAddSignature has run, or false at once when the action started
// no worker.
inline bool RunSignAction(TSignFlow& Flow, TFakeDispatcher& Dispatcher) {
  bool ended = false, started = false;
  Flow.OnStartWorker = [&](bool) {
    started = true;
    StartSignWorker(Flow, ended);
  };
  Flow.ActionAddSignatureExecute();
  if (!started) return false;
  while (!ended) Dispatcher.ProcessEvents(50);
  return true;
}

// Hands the flow Keys and selects, in the certificate box, the one
// certificate of Keys that has its private key; false unless there is
// exactly one.
inline bool SelectOnlySigningKey(TSignFlow& Flow, ISigningKeyStore& Keys, TFakeMainView& View) {
  Flow.FCertStorage = &Keys;
  std::vector<std::string> items;
  for (int32_t i = 0; i < Keys.CertificateCount(); ++i)
    if (Keys.Certificate(i)->GetPrivateKeyExists()) {
      items.push_back(CertificateSummary(Keys.Certificate(i)));
      Flow.CertBoxIndex.push_back(i);
    }
  View.SetItems("ComboBoxCert", items);
  View.SetItemIndex("ComboBoxCert", 0);
  return items.size() == 1;
}

}  // namespace ovik::testing
