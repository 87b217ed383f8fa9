// Character-set commands: conversion between registered charsets and the
// list of charset names.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "probe.h"
#include "rtl/exceptions.h"
#include "charsets/charset.h"

namespace {

// Standard input and output as streams with a buffer of their own: the
// converter reads and writes blocks, and large inputs need no memory of
// their size.
class TFdReadStream : public ovik::TElStream {
public:
  explicit TFdReadStream(int fd) : FFd(fd) {}
  int64_t Read(void* buffer, int64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      if (FPos == FLen && !Fill()) break;
      int64_t n = std::min<int64_t>(count - done, FLen - FPos);
      std::memcpy(out + done, FBuf + FPos, size_t(n));
      FPos += n;
      done += n;
    }
    FConsumed += done;
    return done;
  }
  int64_t Write(const void*, int64_t) override { throw ovik::EWriteError("read-only stream"); }
  int64_t Seek(int64_t offset, ovik::TSeekOrigin origin) override {
    if (offset == 0 && origin == ovik::soCurrent) return FConsumed;
    throw ovik::EStreamError("stream cannot seek");
  }
  // The size is unknown until the end: one byte more than read while input remains.
  int64_t GetSize() override {
    if (FPos == FLen && !Fill()) return FConsumed;
    return FConsumed + (FLen - FPos) + 1;
  }
  void SetSize(int64_t) override { throw ovik::EStreamError("stream cannot change size"); }

private:
  bool Fill() {
    if (FEof) return false;
    ssize_t n;
    do n = ::read(FFd, FBuf, sizeof FBuf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      FEof = true;
      return false;
    }
    FPos = 0;
    FLen = n;
    return true;
  }
  int FFd;
  uint8_t FBuf[1 << 16];
  int64_t FPos = 0, FLen = 0, FConsumed = 0;
  bool FEof = false;
};

class TFdWriteStream : public ovik::TElStream {
public:
  explicit TFdWriteStream(int fd) : FFd(fd) {}
  ~TFdWriteStream() override {
    try {
      FlushOut();
    } catch (...) {
    }
  }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t done = 0; done < count;) {
      if (FLen == int64_t(sizeof FBuf)) FlushOut();
      int64_t n = std::min<int64_t>(count - done, int64_t(sizeof FBuf) - FLen);
      std::memcpy(FBuf + FLen, in + done, size_t(n));
      FLen += n;
      done += n;
    }
    FWritten += count;
    return count;
  }
  // Reports a position past 0 so that no byte-order mark is added unasked.
  int64_t Seek(int64_t offset, ovik::TSeekOrigin origin) override {
    if (offset == 0 && origin == ovik::soCurrent) return FWritten;
    throw ovik::EStreamError("stream cannot seek");
  }
  void SetSize(int64_t) override { throw ovik::EStreamError("stream cannot change size"); }
  void FlushOut() {
    for (int64_t done = 0; done < FLen;) {
      ssize_t n = ::write(FFd, FBuf + done, size_t(FLen - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw ovik::EWriteError("write to standard output failed");
      done += n;
    }
    FLen = 0;
  }

private:
  int FFd;
  uint8_t FBuf[1 << 16];
  int64_t FLen = 0, FWritten = 0;
};

int RunIconv(const ovik::probe::Args& args) {
  static const char* usage = "iconv FROM TO";
  if (args.size() != 2) return ovik::probe::Usage(usage);
  for (const auto& name : args) {
    if (!ovik::IsCharsetRegistered(name)) {
      std::fprintf(stderr, "unknown charset: %s\n", name.c_str());
      return 1;
    }
  }
  ovik::TPlConverter conv(args[0], args[1]);
  auto in = std::make_unique<TFdReadStream>(0);
  auto out = std::make_unique<TFdWriteStream>(1);
  conv.ConvertStream(in.get(), out.get(), 0);
  out->FlushOut();
  return 0;
}

int RunCharsets(const ovik::probe::Args& args) {
  if (!args.empty()) return ovik::probe::Usage("charsets");
  for (const ovik::TPlCharsetInfo* info : ovik::GetCharsetInfos())
    ovik::probe::PrintLine(info->Name + ": " + info->Aliases);
  return 0;
}

ovik::probe::ProbeCommand gIconv("iconv", "iconv FROM TO", RunIconv);
ovik::probe::ProbeCommand gCharsets("charsets", "charsets", RunCharsets);

}  // namespace
