#pragma once
// The random generator: a Fortuna generator (AES-256 in counter mode, re-keyed
// after every request, 32 SHA-256 entropy pools), the TElRandom front that
// XORs it with the operating system's generator, and one process-wide
// TElRandom behind the free functions below.
//
// The operating system's source fails closed: when it cannot deliver,
// EOSError is raised instead of continuing on clock readings alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/hash/sha2.h"
#include "crypto/math/lint.h"
#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElNotImplementedError, ERozozuRazivuzeError);

// --- engine settings (read on every call) -------------------------------------
enum TElRandomEngineKind : uint8_t { rekFortuna, rekLegacy };

struct TElRandomSettings {
  bool UseInternalEngine = true;
  TElRandomEngineKind InternalEngineKind = rekFortuna;
  bool UseSystemEngine = true;
};
TElRandomSettings GetRandomSettings();
void SetRandomSettings(const TElRandomSettings& settings);

// --- Fortuna ----------------------------------------------------------------------
class TElFortunaPool {
public:
  TElFortunaPool();
  void AddData(ByteSpan data);
  uint32_t GetByteCount() const { return FByteCount; }
  // The pool's SHA-256 digest; empties the pool and restarts its context.
  TMessageDigest256 TakeDigest();

private:
  TSHA256Context FContext;
  uint32_t FByteCount = 0;
};

class TElFortunaRandom {
public:
  static constexpr size_t MaxChunk = 1048576;  // bytes served under one key
  static constexpr int32_t PoolCount = 32;

  // Keyed from the system seed record and at least 32 bytes of the
  // operating system's generator.
  TElFortunaRandom();
  ~TElFortunaRandom();
  TElFortunaRandom(const TElFortunaRandom&) = delete;
  TElFortunaRandom& operator=(const TElFortunaRandom&) = delete;

  void Generate(uint8_t* out, size_t count);
  void Generate(ByteArray& out) { Generate(out.data(), out.size()); }
  ByteArray GenerateBytes(size_t count);
  // key := SHA-256(seed) (of a fresh system seed when empty); counter + 1.
  void Reseed(ByteSpan seed);
  // key := SHA-256(key || seed); counter + 1. A caller's seed adds to what
  // the generator holds and never replaces it.
  void MixSeed(ByteSpan seed);
  void InitialSeed();
  // Event data, spread over the pools in turn.
  void NoteEvent(ByteSpan data);

private:
  void InitGenerator();
  void ReseedIfDue();
  void GenerateBlocks(uint8_t* out, size_t blocks);
  void IncrementCounter();

  uint64_t FCounterHigh = 0, FCounterLow = 0;
  uint8_t FKey[32] = {};
  uint32_t FLastReseedTime = 0;
  std::unique_ptr<TElFortunaPool> FPools[PoolCount];
  int32_t FReseedCount = 0;
  uint32_t FNextPool = 0;
};

// --- the front object --------------------------------------------------------------
class TElRandom {
public:
  TElRandom();
  virtual ~TElRandom();
  TElRandom(const TElRandom&) = delete;
  TElRandom& operator=(const TElRandom&) = delete;

  virtual void InitFromTickCount();
  virtual void InitFromValue(uint32_t value);

  void Seed(ByteSpan seed);
  void SeedFromBuffer(const void* buffer, size_t count);
  void AddSeed(const void* buffer, size_t count);
  void Generate(void* buffer, size_t count);
  // Bytes from the operating system only; false when it fails.
  bool SystemGenerate(void* buffer, size_t count);
  void SystemReseed();
  // The kernel's generator needs no handle: marks the source as taken.
  void AcquireSystemProvider();

private:
  void InitEngines(const uint8_t* seed, size_t count);
  void LegacyKey(const uint8_t* seed, size_t count);
  void LegacyGenerate(uint8_t* out, size_t count);

  uint8_t FState[256] = {};
  uint8_t FI = 0, FJ = 0;
  bool FSystemProvider = false;
  bool FSystemProviderTried = false;
  std::unique_ptr<TElFortunaRandom> FFortuna;
};

// The 18-byte seed record: UTC milliseconds of the day, process id, tick
// count, thread id and two addresses.
ByteArray GatherSystemSeed();
// Milliseconds since the system started (32 bits, wrapping).
uint32_t GetTickCount32();

// --- the process-wide generator ---------------------------------------------------------
void RandomGenerate(void* Buffer, size_t Count);
ByteArray RandomGenerate(size_t Count);
uint32_t RandomInt(uint32_t Max);
void RandomSeed(const void* Buffer, size_t Count);
void RandomSeedText(std::string_view Text);
void RandomSeedTime();
void RandomGenerateLInt(PLInt A, int32_t Bytes);
void LIntGenerateRandom(PLInt A, int32_t Count);
std::string RandomString(int32_t Length);
// Characters of Alphabet (UTF-8, one character per code point).
std::string RandomStringFromAlphabet(int32_t Length, std::string_view Alphabet);
uint32_t RandomTimerValue();

}  // namespace ovik
