// Modular exponentiation beside OpenSSL's constant-time BN_mod_exp on the same
// operands: one 2048-bit exponentiation with a 2048-bit exponent, and the CRT
// pair of 1024-bit exponentiations of an RSA-2048 private-key operation.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <random>
#include <vector>

#include "crypto/math/lint.h"

namespace {

using namespace ovik;

// Compares LIntModPowerMontgomery with OpenSSL on operands that a seeded generator makes, so both
// sides load the same bytes. Each side converts them to its own number format in its constructor,
// and the timed Run covers only the exponentiation, writing over r every time. main calls
// SameResults first and registers its timings as void if the two sides disagree, by leaving before
// any benchmark runs.
std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Base, exponent and odd modulus of the given size, the same for both sides.
struct Operands {
  std::vector<uint8_t> base, exp, mod;
  Operands(size_t bits, uint64_t seed) {
    std::mt19937_64 rng(seed);
    mod = RandomBytes(rng, bits / 8);
    // Both sides read the bytes most significant first, so this sets the top bit and the modulus
    // has exactly the requested length.
    mod[0] |= 0x80;
    // Montgomery reduction works only for an odd modulus.
    mod.back() |= 1;
    exp = RandomBytes(rng, bits / 8);
    exp[0] |= 0x80;
    base = RandomBytes(rng, bits / 8);
    // With its top bit clear the base is below 2^(bits-1), and the modulus is at least that, so
    // base < mod without a reduction.
    base[0] &= 0x7F;
  }
};

struct OvikSide {
  PLInt b = nullptr, e = nullptr, m = nullptr, r = nullptr;
  explicit OvikSide(const Operands& o) {
    LIntCreate(b), LIntCreate(e), LIntCreate(m), LIntCreate(r);
    LIntFromBytes(b, o.base.data(), o.base.size());
    LIntFromBytes(e, o.exp.data(), o.exp.size());
    LIntFromBytes(m, o.mod.data(), o.mod.size());
  }
  ~OvikSide() { LIntDestroy(b), LIntDestroy(e), LIntDestroy(m), LIntDestroy(r); }
  void Run() { LIntModPowerMontgomery(b, e, m, r); }
};

struct OpenSSLSide {
  BIGNUM *b, *e, *m, *r;
  BN_CTX* ctx = BN_CTX_new();
  explicit OpenSSLSide(const Operands& o) {
    b = BN_bin2bn(o.base.data(), int(o.base.size()), nullptr);
    e = BN_bin2bn(o.exp.data(), int(o.exp.size()), nullptr);
    m = BN_bin2bn(o.mod.data(), int(o.mod.size()), nullptr);
    r = BN_new();
    // The project's exponentiation is constant-time; compare with the same.
    BN_set_flags(e, BN_FLG_CONSTTIME);
  }
  ~OpenSSLSide() {
    BN_free(b), BN_free(e), BN_free(m), BN_free(r);
    BN_CTX_free(ctx);
  }
  void Run() { BN_mod_exp(r, b, e, m, ctx); }
};

void BM_Ovik_ModExp2048(benchmark::State& state) {
  Operands o(2048, 1);
  OvikSide s(o);
  for (auto _ : state) s.Run();
}

void BM_OpenSSL_ModExp2048(benchmark::State& state) {
  Operands o(2048, 1);
  OpenSSLSide s(o);
  for (auto _ : state) s.Run();
}

void BM_Ovik_CRTPair1024(benchmark::State& state) {
  // Different seeds give two independent sets of operands. The moduli are random odd numbers, not
  // primes, and recombining the two halves is not part of the timing.
  Operands p(1024, 2), q(1024, 3);
  OvikSide sp(p), sq(q);
  for (auto _ : state) {
    sp.Run();
    sq.Run();
  }
}

void BM_OpenSSL_CRTPair1024(benchmark::State& state) {
  Operands p(1024, 2), q(1024, 3);
  OpenSSLSide sp(p), sq(q);
  for (auto _ : state) {
    sp.Run();
    sq.Run();
  }
}

// The results agree before anything is timed.
bool SameResults() {
  for (size_t bits : {1024, 2048}) {
    Operands o(bits, bits);
    OvikSide a(o);
    OpenSSLSide b(o);
    a.Run();
    b.Run();
    // x gets four bytes for each word of the result, y exactly the bytes the value needs.
    std::vector<uint8_t> x(4 * size_t(a.r->Length)), y(size_t(BN_num_bytes(b.r)));
    size_t n = x.size();
    // n goes in as the room in x and is then used as the length to keep, so that the vectors
    // compare by size as well as content.
    LIntToPointerTrunc(a.r, x.data(), n);
    x.resize(n);
    BN_bn2bin(b.r, y.data());
    if (x != y) return false;
  }
  return true;
}

}  // namespace

BENCHMARK(BM_Ovik_ModExp2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_ModExp2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ovik_CRTPair1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_CRTPair1024)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  if (!SameResults()) {
    std::fprintf(stderr, "results differ from OpenSSL\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
