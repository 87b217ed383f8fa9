#pragma once
// Processing units of ZIP entries: the CRC-32 keeping base, stored data,
// deflate and BZip2 in both directions.
#include <cstdint>
#include <memory>

#include "containers/zip/zip_base.h"

namespace ovik {

class TElZipArchiveDirectoryEntry;

class TElZipProcessingUnit : public TElArcProcessingUnit {
public:
  void Begin() override { ResetCRC(); TElArcProcessingUnit::Begin(); }
  void Finish() override { FinalizeCRC(); TElArcProcessingUnit::Finish(); }
  virtual void ResetCRC() { FCRC = 0xFFFFFFFF; }
  virtual void UpdateCRC(const uint8_t* buffer, int32_t offset, int32_t count);
  void UpdateCRC(const uint8_t* buffer, int32_t count) { UpdateCRC(buffer, 0, count); }
  virtual void FinalizeCRC() { FCRC = ~FCRC; }
  uint32_t GetCRC() const noexcept { return FCRC; }

  TElZipArchiveDirectoryEntry* Entry = nullptr;
  // Decompressing units refuse to produce more than this (-1: no limit), so
  // data that inflates past the entry's declared size stops there.
  int64_t OutputLimit = -1;

protected:
  // Hands decompressed bytes on after the CRC and the limit.
  void EmitDecoded(const uint8_t* buffer, int32_t count);
  uint32_t FCRC = 0xFFFFFFFF;
  int64_t FDecoded = 0;
};

class TElZipStoredProcessingUnit : public TElZipProcessingUnit {
public:
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
};

class TElZipDeflateDecompressingUnit : public TElZipProcessingUnit {
public:
  TElZipDeflateDecompressingUnit();
  ~TElZipDeflateDecompressingUnit() override;
  void Begin() override;
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
  void Finish() override;
  bool Deflate64 = false;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

class TElZipDeflateCompressingUnit : public TElZipProcessingUnit {
public:
  TElZipDeflateCompressingUnit();
  ~TElZipDeflateCompressingUnit() override;
  void Begin() override;
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
  void Finish() override;
  int32_t Level = 6;
  bool Deflate64 = false;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

class TElZipBZip2DecompressingUnit : public TElZipProcessingUnit {
public:
  TElZipBZip2DecompressingUnit();
  ~TElZipBZip2DecompressingUnit() override;
  void Begin() override;
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
  void Finish() override;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

class TElZipBZip2CompressingUnit : public TElZipProcessingUnit {
public:
  TElZipBZip2CompressingUnit();
  ~TElZipBZip2CompressingUnit() override;
  void Begin() override;
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
  void Finish() override;
  int32_t Level = 9;  // block size in 100 kB, 1 to 9

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace ovik
