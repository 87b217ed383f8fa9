// The two-step signing state on outside bytes: loading, saving what loaded
// and loading that again, and the readers a completion applies to it.
#include <cstddef>
#include <cstdint>

#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"

using namespace ovik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TElDCAsyncState state;
  try {
    state.LoadFromBytes(ByteSpan(data, size));
  } catch (const EElDCProcessingError&) {
    return 0;
  }
  const ByteArray saved = state.SaveToBytes();
  TElDCAsyncState again;
  again.LoadFromBytes(saved);
  if (again.SaveToBytes() != saved) __builtin_trap();
  TElDCDefaultRequestFactory factory;
  factory.IsValidState(state);
  for (int32_t i = 0; i < state.GetMessageCount(); ++i) {
    const TElDCMessage* m = state.GetMessage(i);
    if (m->GetKind() == dmkOperationResponse)
      state.GetOriginalRequest(*static_cast<const TElDCOperationResponseMessage*>(m));
    if (m->GetKind() != dmkOperationRequest) continue;
    const auto* r = static_cast<const TElDCOperationRequestMessage*>(m);
    TElDCX509SignParameters x;
    x.LoadFromBytes(r->GetSignParameters());
    TElDCPKCS7SignParameters p;
    p.LoadFromBytes(r->GetSignParameters());
    ByteArray id, user;
    try {
      DecodeAsyncStateParams(r->GetAsyncData(), id, user);
    } catch (const EElDCProcessingError&) {
    }
  }
  return 0;
}
