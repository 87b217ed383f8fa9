#pragma once
// Streams the probe commands share.
#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik::probe {

// Standard output as a write-only stream, so a large message goes out as it
// is produced.
class TStdoutStream : public TElStream {
public:
  int64_t Read(void*, int64_t) override { throw EReadError("stdout is write-only"); }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t n = int64_t(std::fwrite(Buffer, 1, size_t(Count), stdout));
    FWritten += n;
    return n;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Offset != 0 || Origin == soBeginning) throw EStreamError("stdout cannot seek");
    return FWritten;
  }
  int64_t GetSize() override { return FWritten; }
  void SetSize(int64_t) override { throw EStreamError("stdout cannot be resized"); }

private:
  int64_t FWritten = 0;
};

}  // namespace ovik::probe
