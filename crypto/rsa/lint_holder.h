#pragma once
// Scoped long integer: created with the value one, wiped and freed on every
// path out of the scope.
#include "crypto/math/lint.h"

namespace ovik {

class TLIntHolder {
public:
  TLIntHolder() { LIntCreate(FP); }
  // Leading zero bytes are skipped, so only the value's length counts
  // against the long integers' capacity.
  explicit TLIntHolder(ByteSpan Bytes) {
    LIntCreate(FP);
    size_t i = 0;
    while (i < Bytes.size() && Bytes[i] == 0) ++i;
    LIntFromPointer(FP, Bytes.data() + i, Bytes.size() - i);
  }
  ~TLIntHolder() { LIntDestroy(FP); }
  TLIntHolder(const TLIntHolder&) = delete;
  TLIntHolder& operator=(const TLIntHolder&) = delete;
  PLInt get() const noexcept { return FP; }
  operator PLInt() const noexcept { return FP; }
  PLInt operator->() const noexcept { return FP; }

private:
  PLInt FP = nullptr;
};

// Magnitude without leading zeros, or left-padded to Width bytes when Width
// is given (the value must fit).
ByteArray LIntBytes(PLInt A, size_t Width = 0);

}  // namespace ovik
