// The long-integer routines leave no copy of their operands or results on
// the stack: each routine runs on a thread whose stack is memory the test
// owns, which is then searched for the values' digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bigint_support.h"
#include "hash_test_support.h"
#include "stack_wipe_support.h"

namespace ovik::test {
namespace {

// The in-memory image of a value's digits (least significant first), as
// the routines copy them, both as 32-bit digits and as 64-bit limbs.
ByteArray DigitImage(PLInt a) {
  ByteArray b(4 * size_t(a->Length));
  for (int32_t i = 0; i < a->Length; i++) StoreLE32(b.data() + 4 * i, a->Digits[i]);
  return b;
}

ByteArray BigEndianImage(PLInt a) {
  ByteArray b = DigitImage(a);
  std::reverse(b.begin(), b.end());
  return b;
}

std::string RandomHex(size_t bytes, uint32_t seed, bool odd = false) {
  ByteArray b = RandomBytes(bytes, seed);
  b[0] |= 0x80;
  if (odd) b.back() |= 1;
  return BinaryToHex(b);
}

TEST(BigintWipe, RoutinesLeaveNoOperandCopiesOnTheStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep stack frames elsewhere";
#endif
  // A secret of 8 digits, a public operand of 5, an odd modulus of 10.
  LInt s(RandomHex(32, 1)), p(RandomHex(20, 2)), m(RandomHex(40, 3, true)), even(RandomHex(40, 4));
  even.p->Digits[0] &= ~1u;
  struct Case {
    const char* Name;
    std::function<void(PLInt r, PLInt r2)> Run;
  };
  const Case cases[] = {
      {"add", [&](PLInt r, PLInt) { LIntAdd(s, p, r); }},
      {"sub", [&](PLInt r, PLInt) { LIntSub(p, s, r); }},
      {"mult", [&](PLInt r, PLInt) { LIntMult(s, p, r); }},
      {"multword", [&](PLInt r, PLInt) { LIntMultWord(s, 0x9E3779B9u, r); }},
      {"addword", [&](PLInt r, PLInt) { LIntAddWord(s, 0xFFFFFFFFu, r); }},
      {"subword", [&](PLInt r, PLInt) { LIntSubWord(s, 7, r); }},
      {"divmod", [&](PLInt r, PLInt r2) { LIntDivMod(s, p, r, r2); }},
      {"divmodword", [&](PLInt r, PLInt r2) { LIntDivModWord(s, 0x10001u, r, r2); }},
      {"mod", [&](PLInt r, PLInt) { LIntMod(s, p, r); }},
      {"shl", [&](PLInt r, PLInt) { LIntShlTo(s, r, 37); }},
      {"shl in place", [&](PLInt r, PLInt) { LIntCopy(r, s); LIntShl(r, 45); }},
      {"shr", [&](PLInt r, PLInt) { LIntShrTo(s, r, 37); }},
      {"modpow odd", [&](PLInt r, PLInt) { LIntModPowerMontgomery(s, p, m, r); }},
      {"modpow secret exponent", [&](PLInt r, PLInt) { LIntModPowerMontgomery(p, s, m, r); }},
      {"modpow even", [&](PLInt r, PLInt) { LIntModPowerMontgomery(s, p, even, r); }},
      {"gcd", [&](PLInt r, PLInt r2) { LIntExtendedGCD(s, m, r, r2); }},
      {"hex", [&](PLInt r, PLInt) { LIntFromHex(r, LIntToHex(s)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LInt r, r2;
    auto stack = RunOnOwnStack([&] { c.Run(r, r2); });
    EXPECT_FALSE(StackHolds(stack, DigitImage(s)));
    for (PLInt out : {r.p, r2.p}) {
      LIntNormalize(out);
      if (out->Length >= 4) {
        EXPECT_FALSE(StackHolds(stack, DigitImage(out))) << MinimalHex(out);
      }
    }
  }
  // The export to bytes, also when it fails on a short buffer.
  for (size_t room : {size_t(64), size_t(8)}) {
    SCOPED_TRACE(room);
    ByteArray out(room);
    auto stack = RunOnOwnStack([&] {
      size_t size = out.size();
      try {
        LIntToPointerTrunc(s, out.data(), size);
      } catch (const EElMathException&) {
      }
    });
    EXPECT_FALSE(StackHolds(stack, BigEndianImage(s)));
  }
  // The search itself finds a copy left on the stack.
  auto stack = RunOnOwnStack([&] {
    [[maybe_unused]] volatile uint32_t copy[8];
    for (int i = 0; i < 8; i++) copy[i] = s.p->Digits[i];
  });
  EXPECT_TRUE(StackHolds(stack, DigitImage(s)));
}

}  // namespace
}  // namespace ovik::test
