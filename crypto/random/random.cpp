/*
 * Random bytes come from a Fortuna generator (or an RC4-style legacy engine) XORed with the
 * kernel's generator, as the process settings choose. Event data waits in hash pools until a
 * request finds a reseed due, while a long seed given to TElRandom::Seed is hashed into the
 * Fortuna key at once. The free functions for buffers, integers, big numbers and strings draw on
 * one shared TElRandom and hold its mutex while they use it. The classes take no lock themselves,
 * so an instance shared between threads needs one from its owner.
 */
#include "crypto/random/random.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "crypto/cipher/aes.h"
#include "rtl/datetime.h"
#include "rtl/globals.h"
#include "rtl/sysrandom.h"

namespace ovik {

namespace {

// Engine choice for the whole process, held in atomics so that it is read and changed without the
// generator's mutex. A change takes effect with the next request.
std::atomic<bool> gUseInternal{true};
std::atomic<uint8_t> gInternalKind{rekFortuna};
std::atomic<bool> gUseSystem{true};

constexpr size_t kOSSeedBytes = 32;  // operating-system bytes in every system seed

uint64_t MonotonicNanoseconds() {
  timespec ts;
  // The monotonic clock does not jump when the wall clock is set, which keeps the reseed interval
  // meaningful.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// A fresh system seed: the seed record followed by bytes of the operating
// system's generator (raises when that fails).
SecureBytes SystemSeed() {
  ByteArray record = GatherSystemSeed();
  SecureBytes seed(record.begin(), record.end());
  // An 18-byte record gives a 50-byte seed: the record in bytes 0 to 17, the kernel's bytes in 18
  // to 49.
  seed.resize(record.size() + kOSSeedBytes);
  SystemRandomBytes(seed.data() + record.size(), kOSSeedBytes);
  return seed;
}

}  // namespace

TElRandomSettings GetRandomSettings() {
  TElRandomSettings s;
  s.UseInternalEngine = gUseInternal.load();
  s.InternalEngineKind = TElRandomEngineKind(gInternalKind.load());
  s.UseSystemEngine = gUseSystem.load();
  return s;
}

void SetRandomSettings(const TElRandomSettings& settings) {
  gUseInternal.store(settings.UseInternalEngine);
  gInternalKind.store(settings.InternalEngineKind);
  gUseSystem.store(settings.UseSystemEngine);
}

// Wraps to 0 after 2^32 ms, about 49.7 days, so two readings are compared by unsigned subtraction,
// as ReseedIfDue does.
uint32_t GetTickCount32() { return uint32_t(MonotonicNanoseconds() / 1000000u); }

ByteArray GatherSystemSeed() {
  ByteArray r(18);
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t msOfDay = (uint64_t(ts.tv_sec) % 86400u) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  // Only the low 16 bits are kept: 01:00:00.000 UTC is 3600000 ms and is stored as 61056. Process
  // and thread ids are cut the same way.
  StoreLE16(r.data(), uint16_t(msOfDay));
  StoreLE16(r.data() + 2, uint16_t(getpid()));
  StoreLE32(r.data() + 4, GetTickCount32());
  StoreLE16(r.data() + 8, uint16_t(syscall(SYS_gettid)));
  int stackVar = 0;
  // Allocated only for its address, which is packed with a stack address, 32 low bits of each.
  auto* heap = new uint8_t[10];
  uint64_t addr = (uint64_t(uint32_t(reinterpret_cast<uintptr_t>(&stackVar))) << 32) |
                  uint32_t(reinterpret_cast<uintptr_t>(heap));
  delete[] heap;
  // With both halves zero the record shrinks to 10 bytes, so callers go by its size and not by a
  // fixed 18.
  if (addr == 0) {
    r.resize(10);
  } else {
    StoreLE64(r.data() + 10, addr);
  }
  return r;
}

// --- Fortuna ----------------------------------------------------------------------

TElFortunaPool::TElFortunaPool() { SHA256Initialize(FContext); }

void TElFortunaPool::AddData(ByteSpan data) {
  SHA256UpdateFast(FContext, data.data(), uint32_t(data.size()));
  // Counts the bytes since the last TakeDigest; the count of pool 0 decides whether a reseed can
  // happen.
  FByteCount += uint32_t(data.size());
}

TMessageDigest256 TElFortunaPool::TakeDigest() {
  TMessageDigest256 d = SHA256FinalizeFast(FContext);
  // A finalised context cannot take more data, so the next AddData needs a fresh one.
  SHA256Initialize(FContext);
  FByteCount = 0;
  return d;
}

TElFortunaRandom::TElFortunaRandom() {
  InitGenerator();
  for (auto& p : FPools) p = std::make_unique<TElFortunaPool>();
  InitialSeed();
}

TElFortunaRandom::~TElFortunaRandom() { SecureZero(FKey, sizeof FKey); }

// Leaves an all-zero key, so InitialSeed has to run before any output is drawn; the constructor
// does both.
void TElFortunaRandom::InitGenerator() {
  FCounterHigh = FCounterLow = 0;
  SecureZero(FKey, sizeof FKey);
  FLastReseedTime = 0;
  FReseedCount = 0;
}

// Replaces the key without hashing in the old one, because Reseed works from the seed alone. Pools
// are left as they are.
void TElFortunaRandom::InitialSeed() {
  SecureBytes seed = SystemSeed();
  Reseed(ByteSpan(seed.data(), seed.size()));
}

void TElFortunaRandom::Reseed(ByteSpan seed) {
  TMessageDigest256 key;
  if (seed.empty()) {
    SecureBytes fresh = SystemSeed();
    key = HashSHA256Fast(fresh.data(), uint32_t(fresh.size()));
  } else {
    key = HashSHA256Fast(seed.data(), uint32_t(seed.size()));
  }
  std::memcpy(FKey, key.data(), 32);
  SecureZero(key.data(), key.size());
  IncrementCounter();
}

void TElFortunaRandom::MixSeed(ByteSpan seed) {
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  // With the present key hashed ahead of the seed, a known or repeated seed still leads to a key
  // that depends on earlier state.
  SHA256UpdateFast(ctx, FKey, sizeof FKey);
  SHA256UpdateFast(ctx, seed.data(), uint32_t(seed.size()));
  TMessageDigest256 key = SHA256FinalizeFast(ctx);
  std::memcpy(FKey, key.data(), 32);
  SecureZero(key.data(), key.size());
  SecureZero(&ctx, sizeof ctx);
  IncrementCounter();
}

// Events go round the 32 pools, so pool 0 gets events 1, 33, 65 and 97. With 20-byte events it
// passes the 64-byte mark of ReseedIfDue at event 97. Empty data does not use up a turn.
void TElFortunaRandom::NoteEvent(ByteSpan data) {
  if (data.empty()) return;
  FPools[FNextPool]->AddData(data);
  FNextPool = (FNextPool + 1) % PoolCount;
}

void TElFortunaRandom::IncrementCounter() {
  // The two halves form one 128-bit counter; the high half takes the carry when the low half wraps
  // to 0.
  if (++FCounterLow == 0) FCounterHigh++;
}

void TElFortunaRandom::ReseedIfDue() {
  if (FPools[0]->GetByteCount() < 64) return;
  uint32_t now = GetTickCount32();
  // At most one pool reseed per second. The unsigned difference survives the wrap: from 0xFFFFFF00
  // to 0x00000200 is 768 ms, still too early.
  if (FLastReseedTime != 0 && uint32_t(now - FLastReseedTime) < 1000) return;
  // The old key goes into the new one, so that pool data can only add to
  // what the generator already holds.
  TSHA256Context ctx;
  SHA256Initialize(ctx);
  SHA256UpdateFast(ctx, FKey, sizeof FKey);
  // Pool i takes part when the reseed count is a multiple of 2^i: count 0 drains all 32 pools,
  // count 1 only pool 0, count 2 pools 0 and 1, count 4 pools 0 to 2. Higher pools therefore
  // gather data over longer spans.
  for (int32_t i = 0; i < PoolCount && (uint64_t(uint32_t(FReseedCount)) % (uint64_t(1) << i)) == 0; i++) {
    TMessageDigest256 d = FPools[i]->TakeDigest();
    SHA256UpdateFast(ctx, d.data(), uint32_t(d.size()));
  }
  TMessageDigest256 key = SHA256FinalizeFast(ctx);
  std::memcpy(FKey, key.data(), 32);
  SecureZero(key.data(), key.size());
  SecureZero(&ctx, sizeof ctx);
  // Zero means that no pool reseed has happened yet, so a tick count of exactly 0 is stored as 1.
  FLastReseedTime = now == 0 ? 1 : now;
  FReseedCount++;
}

// Encrypts successive counter values under the current key, up to 64 blocks at a time, and moves
// the counter on by one per block. The key stays the same; changing it afterwards is left to
// Generate.
void TElFortunaRandom::GenerateBlocks(uint8_t* out, size_t blocks) {
  TAESKeySchedule256 ks;
  uint8_t key[32];
  std::memcpy(key, FKey, 32);
  AESExpandKey256(key, ks);
  SecureZero(key, sizeof key);
  // The counter as a 16-byte little-endian value, low 64 bits first.
  constexpr size_t kBatch = 64;
  uint8_t ctr[16 * kBatch];
  for (size_t done = 0; done < blocks;) {
    size_t n = std::min(kBatch, blocks - done);
    for (size_t i = 0; i < n; i++) {
      StoreLE64(ctr + 16 * i, FCounterLow);
      StoreLE64(ctr + 16 * i + 8, FCounterHigh);
      IncrementCounter();
    }
    // 14 is the number of AES-256 rounds.
    AESEncryptBlocks(ks.W, 14, ctr, out + 16 * done, n);
    done += n;
  }
  SecureZero(&ks, sizeof ks);
}

// For 40 bytes, two full blocks fill 32, a third supplies the last 8 and two more become the next
// key, so the counter moves by 5.
void TElFortunaRandom::Generate(uint8_t* out, size_t count) {
  if (count == 0) return;
  ReseedIfDue();
  for (size_t off = 0; off < count;) {
    // MaxChunk is a multiple of 16, so only the last chunk can end in a partial block.
    size_t chunk = std::min(MaxChunk, count - off);
    size_t full = chunk / 16;
    GenerateBlocks(out + off, full);
    if (chunk % 16) {
      uint8_t last[16];
      GenerateBlocks(last, 1);
      std::memcpy(out + off + 16 * full, last, chunk % 16);
      SecureZero(last, sizeof last);
    }
    off += chunk;
    uint8_t newKey[32];
    // The key that made this chunk is overwritten before the next one, so the state left behind
    // does not give back earlier output.
    GenerateBlocks(newKey, 2);
    std::memcpy(FKey, newKey, 32);
    SecureZero(newKey, sizeof newKey);
  }
}

ByteArray TElFortunaRandom::GenerateBytes(size_t count) {
  ByteArray r(count);
  Generate(r.data(), count);
  return r;
}

// --- TElRandom --------------------------------------------------------------------------

TElRandom::TElRandom() {
  if (GetRandomSettings().UseSystemEngine) {
    AcquireSystemProvider();
  } else {
    FSystemProvider = false;
    FSystemProviderTried = false;
  }
  // A virtual call inside a constructor runs this class's version, even when a derived class
  // overrides it.
  InitFromTickCount();
}

TElRandom::~TElRandom() { SecureZero(FState, sizeof FState); }

void TElRandom::InitFromTickCount() {
  uint8_t b[4];
  StoreLE32(b, GetTickCount32());
  InitEngines(b, 4);
}

// Equal values give the legacy engine equal states, but Fortuna still differs because it takes a
// fresh system seed.
void TElRandom::InitFromValue(uint32_t value) {
  uint8_t b[4];
  StoreLE32(b, value);
  InitEngines(b, 4);
}

void TElRandom::InitEngines(const uint8_t* seed, size_t count) {
  for (int i = 0; i < 256; i++) FState[i] = uint8_t(i);
  FI = FJ = 0;
  // Has to exist before SeedFromBuffer, since Seed uses it at once. Pool data of a previous
  // generator is dropped with it.
  FFortuna = std::make_unique<TElFortunaRandom>();
  SeedFromBuffer(seed, count);
}

// Each seed byte gives four key entries, shifted right by 0 to 3: 0xB4 becomes B4, 5A, 2D, 16. So
// 64 bytes fill all 256 entries and shorter seeds repeat. The count must be at least 1, because
// the first byte is read unchecked; callers return early on empty input.
void TElRandom::LegacyKey(const uint8_t* seed, size_t count) {
  uint8_t k[256];
  size_t p = 0;
  int s = 0;
  for (int n = 0; n < 256; n++) {
    k[n] = uint8_t(seed[p] >> s);
    if (++s == 4) {
      s = 0;
      if (++p == count) p = 0;
    }
  }
  uint8_t j = 0;
  for (int i = 0; i < 256; i++) {
    // RC4 key mixing over the permutation as it stands: Seed resets it to identity first, AddSeed
    // builds on the present one.
    j = uint8_t(j + FState[i] + k[i]);
    std::swap(FState[i], FState[j]);
  }
  FI = FJ = 0;
  SecureZero(k, sizeof k);
}

// The RC4 output step; the uint8_t casts wrap the indices at 256.
void TElRandom::LegacyGenerate(uint8_t* out, size_t count) {
  for (size_t n = 0; n < count; n++) {
    FI = uint8_t(FI + 1);
    FJ = uint8_t(FJ + FState[FI]);
    std::swap(FState[FI], FState[FJ]);
    out[n] = FState[uint8_t(FState[FI] + FState[FJ])];
  }
}

void TElRandom::Seed(ByteSpan seed) {
  if (seed.empty()) return;
  // A short seed only joins a pool, and the key comes from a new system seed instead.
  if (seed.size() < 64) {
    FFortuna->InitialSeed();
    FFortuna->NoteEvent(seed);
  } else {
    // Two generators seeded alike must still differ by their own keys.
    FFortuna->MixSeed(seed);
  }
  for (int i = 0; i < 256; i++) FState[i] = uint8_t(i);
  LegacyKey(seed.data(), seed.size());
}

void TElRandom::SeedFromBuffer(const void* buffer, size_t count) {
  ByteArray copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
  Seed(copy);
  SecureZero(copy.data(), copy.size());
}

// Unlike Seed, nothing starts over here. Fortuna sees the data only at a later pool reseed, the
// legacy state changes at once.
void TElRandom::AddSeed(const void* buffer, size_t count) {
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  FFortuna->NoteEvent(ByteSpan(p, count));
  LegacyKey(p, count);
}

void TElRandom::Generate(void* buffer, size_t count) {
  // One copy of the settings serves the whole request, so a change made meanwhile cannot affect it
  // halfway.
  const TElRandomSettings s = GetRandomSettings();
  auto* out = static_cast<uint8_t*>(buffer);
  bool produced = false;
  if (s.UseInternalEngine) {
    if (s.InternalEngineKind == rekFortuna) {
      FFortuna->Generate(out, count);
    } else {
      LegacyGenerate(out, count);
    }
    produced = true;
  }
  if (s.UseSystemEngine) {
    AcquireSystemProvider();
    // Fails closed: a failing system source raises rather than leaving the
    // output to the internal engine alone.
    SecureBytes sys(count);
    SystemRandomBytes(sys.data(), count);
    // The XOR keeps the result as unpredictable as the stronger of the two independent sources.
    if (produced) {
      for (size_t i = 0; i < count; i++) out[i] ^= sys[i];
    } else {
      std::memcpy(out, sys.data(), count);
    }
    produced = true;
  }
  if (!produced) {
    throw EElNotImplementedError(
        "Both the internal and system random generators are not available. Please adjust the randomizer "
        "configuration so at least one of the engines is enabled.");
  }
}

bool TElRandom::SystemGenerate(void* buffer, size_t count) {
  AcquireSystemProvider();
  if (!FSystemProvider) return false;
  try {
    SystemRandomBytes(buffer, count);
    return true;
  } catch (const EOSError&) {
    return false;
  }
}

void TElRandom::SystemReseed() {
  if (!GetRandomSettings().UseSystemEngine) return;
  AcquireSystemProvider();
  // 64 bytes are just what LegacyKey needs to fill its 256 entries without repeating.
  uint8_t b[64];
  SystemRandomBytes(b, sizeof b);
  AddSeed(b, sizeof b);
  SecureZero(b, sizeof b);
}

void TElRandom::AcquireSystemProvider() {
  // The kernel's generator needs no handle; a failing call raises on use.
  if (FSystemProvider || FSystemProviderTried) return;
  FSystemProvider = true;
  FSystemProviderTried = true;
}

// --- the process-wide generator ------------------------------------------------------

namespace {

constexpr int32_t kGlobalRandomOrder = 200;

// The mutex is not recursive. SeedText and SeedTime expect it to be held already, and calling a
// public Random function from them would deadlock.
struct GlobalRandom {
  std::mutex Lock;
  TElRandom Random;
};

std::atomic<GlobalRandom*> gRandom{nullptr};

double NowLocalDays() { return double(NowLocal()); }

// Each of 16 rounds hashes the previous 20-byte digest and 1024 copies of a clock record plus the
// text, then adds the new digest as one event, so the rounds feed 16 successive pools.
void SeedText(GlobalRandom& g, std::string_view text) {
  uint8_t d[20];
  std::memset(d, 0x3F, sizeof d);
  for (int round = 0; round < 16; round++) {
    uint32_t t = GetTickCount32();
    double w = NowLocalDays();
    uint8_t rec[14];
    StoreLE32(rec, t);
    std::memcpy(rec + 4, &w, 8);
    rec[12] = uint8_t((t >> 24) ^ t);
    rec[13] = uint8_t((t >> 16) ^ (t >> 8));
    TSHA256Context ctx;
    SHA256Initialize(ctx);
    SHA256UpdateFast(ctx, d, sizeof d);
    for (int i = 0; i < 1024; i++) {
      SHA256UpdateFast(ctx, rec, sizeof rec);
      SHA256UpdateFast(ctx, text.data(), uint32_t(text.size()));
    }
    TMessageDigest256 h = SHA256FinalizeFast(ctx);
    std::memcpy(d, h.data(), 20);
    g.Random.AddSeed(d, 20);
  }
  SecureZero(d, sizeof d);
  g.Random.SystemReseed();
}

void SeedTime(GlobalRandom& g) {
  // Four records of 12 bytes: a tick count and the local time as a double.
  uint8_t b[48];
  for (int i = 0; i < 4; i++) {
    StoreLE32(b + 12 * i, GetTickCount32());
    double w = NowLocalDays();
    std::memcpy(b + 12 * i + 4, &w, 8);
  }
  g.Random.AddSeed(b, sizeof b);
  g.Random.SystemReseed();
}

GlobalRandom& EnsureGlobalRandom() {
  return GetGlobalObject(gRandom, kGlobalRandomOrder, [] {
    auto* g = new GlobalRandom;
    std::lock_guard<std::mutex> lock(g->Lock);
    SeedText(*g, "initialization");
    SeedTime(*g);
    return g;
  });
}

}  // namespace

void RandomGenerate(void* Buffer, size_t Count) {
  GlobalRandom& g = EnsureGlobalRandom();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Random.Generate(Buffer, Count);
}

ByteArray RandomGenerate(size_t Count) {
  ByteArray r(Count);
  RandomGenerate(r.data(), Count);
  return r;
}

// Max is exclusive: 10 gives 0 to 9. Zero asks for the full 32-bit range.
uint32_t RandomInt(uint32_t Max) {
  uint8_t b[4];
  RandomGenerate(b, 4);
  uint32_t v = LoadLE32(b);
  return Max == 0 ? v : v % Max;
}

void RandomSeed(const void* Buffer, size_t Count) {
  GlobalRandom& g = EnsureGlobalRandom();
  std::lock_guard<std::mutex> lock(g.Lock);
  // A count of 0 adds no caller data but still mixes in system bytes.
  if (Count > 0) g.Random.AddSeed(Buffer, Count);
  g.Random.SystemReseed();
}

void RandomSeedText(std::string_view Text) {
  GlobalRandom& g = EnsureGlobalRandom();
  std::lock_guard<std::mutex> lock(g.Lock);
  SeedText(g, Text);
}

void RandomSeedTime() {
  GlobalRandom& g = EnsureGlobalRandom();
  std::lock_guard<std::mutex> lock(g.Lock);
  SeedTime(g);
}

// Fills A from little-endian bytes. For 6 bytes, digit 0 takes bytes 0 to 3, digit 1 takes bytes 4
// and 5, and Length is 2. The limit of 3071 bytes makes 767 whole digits and a partial one.
void RandomGenerateLInt(PLInt A, int32_t Bytes) {
  if (Bytes > 3071) throw EElMathException("Number too large");
  if (Bytes < 0) Bytes = 0;
  SecureBytes b(size_t(Bytes) + 1);
  RandomGenerate(b.data(), size_t(Bytes));
  int32_t len = Bytes / 4 + 1;
  for (int32_t i = 0; i < Bytes / 4; i++) A->Digits[i] = LoadLE32(b.data() + 4 * i);
  uint32_t top = 0;
  for (int32_t j = 0; j < Bytes % 4; j++) top |= uint32_t(b[size_t(4 * (Bytes / 4) + j)]) << (8 * j);
  A->Digits[len - 1] = top;
  // With a multiple of 4 there is no partial digit, so the zero written at the top is not counted:
  // 8 bytes give Length 2.
  if (Bytes % 4 == 0) len--;
  A->Length = len;
}

// Count is in 32-bit digits, not bytes. The digits above it are cleared.
void LIntGenerateRandom(PLInt A, int32_t Count) {
  if (Count > LIntMaxDigits) throw EElMathException("Number too large");
  if (Count < 0) Count = 0;
  SecureBytes b(4 * size_t(Count));
  RandomGenerate(b.data(), b.size());
  for (int32_t i = 0; i < Count; i++) A->Digits[i] = LoadLE32(b.data() + 4 * i);
  std::memset(A->Digits + Count, 0, size_t(LIntMaxDigits - Count) * 4);
  A->Length = Count;
  A->Sign = 1;
}

std::string RandomString(int32_t Length) {
  return RandomStringFromAlphabet(Length, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

std::string RandomStringFromAlphabet(int32_t Length, std::string_view Alphabet) {
  if (Length <= 0) return {};
  // One entry per character (a UTF-8 lead byte and its continuation bytes).
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < Alphabet.size();) {
    size_t j = i + 1;
    while (j < Alphabet.size() && (uint8_t(Alphabet[j]) & 0xC0) == 0x80) j++;
    chars.push_back(Alphabet.substr(i, j - i));
    i = j;
  }
  if (chars.empty()) throw EArgumentError("The alphabet is empty");
  ByteArray b = RandomGenerate(size_t(Length));
  std::string r;
  r.reserve(size_t(Length));
  // With the 62 characters of RandomString, a byte of 200 picks entry 14, the letter o. A
  // character listed twice in the alphabet has two entries.
  for (uint8_t v : b) r += chars[v % chars.size()];
  return r;
}

// The low 32 bits of a nanosecond clock, wrapping about every 4.3 seconds; a clock reading, not
// generator output.
uint32_t RandomTimerValue() { return uint32_t(MonotonicNanoseconds()); }

}  // namespace ovik
