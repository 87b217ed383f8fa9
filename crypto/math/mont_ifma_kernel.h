#pragma once
// The AVX-512 IFMA kernel under mont_ifma.h. Its source is built with the
// AVX-512 options and is called only when the CPU has AVX-512 IFMA and VL;
// it uses no inline code from headers, so nothing compiled with those
// options can be picked by the linker for callers on other CPUs.
#include <cstddef>
#include <cstdint>

namespace ovik::mpn {

// Asked for progress between squarings; false cancels.
using IfmaProceed = bool (*)(void* ctx);

namespace ifma {

// Kernel entry points on words of 52 bits (4 x K words, K = 5, 8 or 10).
constexpr size_t kMaxWords = 40;
constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;

// Vectors of four words for a modulus of bits bits (0: none fits).
size_t VectorsFor(size_t bits);

// r := a x b / 2^(208 K) mod m, almost reduced (r < 2m) and with every word
// below 2^52, for a, b < 2m in the same form and 4m < 2^(208 K);
// k0 = -m^-1 mod 2^52. r may alias a or b.
void AlmostMontMul(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, size_t K);

// Words of scratch that one table of the exponentiation takes (32 entries
// and room to place them on a 64-byte boundary).
size_t TableWords(size_t K);

// acc := x^e in the same form; one is 2^(208 K) mod m. table is scratch of
// TableWords(K) words and sel of 4K words; both are left holding secrets
// for the caller to wipe.
bool ModExp(uint64_t* acc, const uint64_t* x, const uint64_t* one, const uint32_t* e32, int32_t eLen, int32_t ebits,
            const uint64_t* m, uint64_t k0, size_t K, uint64_t* table, uint64_t* sel, IfmaProceed proceed, void* ctx);

// The same for two moduli of the same K side by side (table and sel twice
// the size); the longer exponent sets the number of windows.
void ModExpPair(uint64_t* accP, const uint64_t* xp, const uint64_t* oneP, const uint32_t* ep, int32_t epLen,
                const uint64_t* mp, uint64_t k0p, uint64_t* accQ, const uint64_t* xq, const uint64_t* oneQ,
                const uint32_t* eq, int32_t eqLen, const uint64_t* mq, uint64_t k0q, size_t K, uint64_t* table,
                uint64_t* sel);

}  // namespace ifma

}  // namespace ovik::mpn
