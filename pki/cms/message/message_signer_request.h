#pragma once
// The buffers and streams of one signer operation (the signer's own files only).
#include <algorithm>

#include "pki/cms/message/message_signer.h"
#include "rtl/streams.h"

namespace ovik {

// The buffers and streams of one operation.
struct TElMessageSigner::Request {
  const void* InBuffer = nullptr;
  int32_t InSize = 0;
  void* OutBuffer = nullptr;
  int32_t* OutSize = nullptr;
  TElStream* InStream = nullptr;
  TElStream* OutStream = nullptr;
  int64_t Count = 0;
  int64_t Start = 0;
  bool Detached = false;

  ByteSpan Input() const { return ByteSpan(static_cast<const uint8_t*>(InBuffer), size_t(InSize)); }
  // Bytes of the stream region: Count, or up to the end.
  int64_t StreamSize() const {
    if (Count > 0) return Count;
    return std::max<int64_t>(0, InStream->GetSize() - Start);
  }
};

}  // namespace ovik
