// Long integers: the documented edge cases, the sound forms of the faulty
// behaviours (operands never written by LIntAdd/LIntSub, even moduli, zero
// exponents, table primes) and cancellation.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bigint_support.h"
#include "crypto/math/lint.h"

using namespace ovik;
using ovik::test::LInt;
using ovik::test::MinimalHex;

namespace {

// Runs f and hands back the message of the std::exception it throws. Anything thrown that is not a
// std::exception passes through to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Writes the digits directly, least significant first, and sets Length to their exact count.
// Leading zero digits stay: {5, 0, 0} is the value 5 with length 3, which hexadecimal text through
// LInt could not give, as that constructor normalizes.
void SetDigits(PLInt a, std::initializer_list<uint32_t> lowFirst) {
  LIntZero(a);
  int32_t i = 0;
  for (uint32_t d : lowFirst) a->Digits[i++] = d;
  a->Length = i;
}

}  // namespace

TEST(Bigint, LifetimeAndCopy) {
  PLInt a = nullptr;
  LIntCreate(a);
  EXPECT_EQ(a->Length, 1);
  EXPECT_TRUE(LIntIsOne(a));
  EXPECT_FALSE(LIntIsNegative(a));
  LIntDestroy(a);
  EXPECT_EQ(a, nullptr);
  LIntDestroy(a);  // a nil handle is ignored
  LInt b("-123456789ABCDEF0123"), c;
  LIntCopy(c, b);
  EXPECT_TRUE(LIntEqual(b, c));
  // The text has eight characters for each 32-bit digit, so the 19 given are padded to 24, three
  // digits.
  EXPECT_EQ(LIntToHex(c), "-00000123456789ABCDEF0123");
}

TEST(Bigint, BytesImportAndExport) {
  LInt a;
  uint8_t five[] = {1, 2, 3, 4, 5};
  LIntFromPointer(a, five, 5);
  // The bytes are read most significant first: the last four fill digit 0 as 0x02030405 and the
  // remaining 1 stands alone in digit 1.
  ASSERT_EQ(a.p->Length, 2);
  EXPECT_EQ(a.p->Digits[0], 0x02030405u);
  EXPECT_EQ(a.p->Digits[1], 1u);
  uint8_t out[16] = {};
  size_t size = sizeof out;
  // The size goes in as the buffer's capacity and comes back as the bytes written. This export
  // writes whole digits, 2 x 4 = 8 bytes with three leading zeros; the Trunc form below drops
  // those zeros and writes 5.
  LIntToPointer(a, out, size);
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(0, std::memcmp(out, "\0\0\0\1\2\3\4\5", 8));
  size = sizeof out;
  LIntToPointerTrunc(a, out, size);
  ASSERT_EQ(size, 5u);
  EXPECT_EQ(0, std::memcmp(out, five, 5));
  size = 4;
  EXPECT_EQ(ErrorOf([&] { LIntToPointer(a, out, size); }), "Output buffer too small");
  EXPECT_EQ(ErrorOf([&] { LIntToPointerTrunc(a, out, size); }), "Output buffer too small");
  EXPECT_EQ(ErrorOf([&] { LIntFromPointer(a, nullptr, 0); }), "Buffer cannot be empty");
  EXPECT_THROW(LIntFromPointer(a, nullptr, 0), ERozozuRazivuzeError);
  // Eight bytes are enough for the value, so the null pointer alone is the reason for this
  // refusal.
  size = 8;
  EXPECT_EQ(ErrorOf([&] { LIntToPointer(a, nullptr, size); }), "Buffer cannot be empty");

  // Zero bytes give length 0, which reads as zero; zero exports as nothing.
  LIntFromBytes(a, five, 0);
  EXPECT_EQ(a.p->Length, 0);
  EXPECT_TRUE(LIntIsZero(a));
  size = sizeof out;
  LIntToPointerTrunc(a, out, size);
  EXPECT_EQ(size, 0u);

  std::vector<uint8_t> big(3073, 0xA5);
  // 3072 bytes are exactly 768 digits of 4 bytes, the largest length accepted; one byte more is
  // refused.
  LIntFromBytes(a, big.data(), 3072);
  EXPECT_EQ(a.p->Length, 768);
  EXPECT_EQ(ErrorOf([&] { LIntFromBytes(a, big.data(), 3073); }), "Number too large");
  EXPECT_EQ(ErrorOf([&] { LIntFromPointer(a, big.data(), 3073); }), "Number too large");
  ByteArray arr(3072);
  size = arr.size();
  LIntToByteArray(a, arr, size);
  EXPECT_EQ(size, 3072u);
  EXPECT_EQ(0, std::memcmp(arr.data(), big.data(), 3072));
}

TEST(Bigint, HexText) {
  LInt a;
  LIntFromHex(a, "-0000000000000001");
  // Sixteen characters give two digits, and LIntFromHex keeps the upper one although it is zero.
  // Callers that need the shortest length must normalize afterwards.
  ASSERT_EQ(a.p->Length, 2);
  EXPECT_EQ(a.p->Digits[0], 1u);
  EXPECT_EQ(a.p->Digits[1], 0u);
  EXPECT_TRUE(LIntIsNegative(a));
  EXPECT_EQ(LIntToHex(a), "-0000000000000001");
  LIntFromHex(a, "");
  EXPECT_EQ(LIntToHex(a), "00000000");
  LIntFromHex(a, "abcDEF1");
  EXPECT_EQ(LIntToHex(a), "0ABCDEF1");
  // The limit goes by the number of characters: 6144 / 8 = 768 digits.
  EXPECT_EQ(ErrorOf([&] { LIntFromHex(a, std::string(6145, '1')); }), "Number too large");
  EXPECT_NO_THROW(LIntFromHex(a, std::string(6144, 'F')));
  EXPECT_EQ(ErrorOf([&] { LIntFromHex(a, "12G4"); }), "Invalid hexadecimal number");
  EXPECT_EQ(HexDigitToInt(u'f'), 15);
  EXPECT_EQ(HexDigitToInt(u'g'), -1);
}

TEST(Bigint, SignedAdditionAndSubtraction) {
  struct Case {
    const char *a, *b, *sum, *diff;
  } cases[] = {
      {"5", "-7", "-2", "C"},
      {"-3", "-5", "-8", "2"},
      {"-5", "5", "0", "-A"},
      {"FFFFFFFFFFFFFFFF", "1", "10000000000000000", "FFFFFFFFFFFFFFFE"},
      {"-10000000000000000", "1", "-FFFFFFFFFFFFFFFF", "-10000000000000001"},
  };
  // The signs choose whether magnitudes are added or subtracted: 5 - (-7) adds to C, while -3 -
  // (-5) subtracts and turns the sign. The FFFFFFFFFFFFFFFF + 1 case carries through both digits
  // into a new third one.
  for (const auto& c : cases) {
    LInt a(c.a), b(c.b), r;
    LIntAdd(a, b, r);
    EXPECT_EQ(MinimalHex(r), c.sum) << c.a << " + " << c.b;
    LIntSub(a, b, r);
    EXPECT_EQ(MinimalHex(r), c.diff) << c.a << " - " << c.b;
    // Into one of the operands: the same results.
    LInt a2(c.a), b2(c.b);
    // The result replaces a2 here and b2 below, so each call gets its own copy; a and b must stay
    // intact because the second call still reads a.
    LIntAdd(a2, b, a2);
    EXPECT_EQ(MinimalHex(a2), c.sum);
    LIntSub(a, b2, b2);
    EXPECT_EQ(MinimalHex(b2), c.diff);
  }
  LInt x("7");
  LIntDecrement(x);
  LIntDecrement(x);
  EXPECT_EQ(MinimalHex(x), "5");
  LInt m("-1");
  LIntIncrement(m);
  EXPECT_TRUE(LIntIsZero(m));
}

// Two threads add and subtract with one shared negative operand: the shared
// record is only read (ThreadSanitizer finds no race) and stays unchanged.
TEST(Bigint, SharedOperandIsNeverWritten) {
  LInt shared("-123456789ABCDEF");
  // ThreadSanitizer can blame a race on the shared operand alone, since a and r belong to each
  // thread. The difference is shared - a, not a - shared: with a = -5 it is -(123456789ABCDEF - 5)
  // = -123456789ABCDEA.
  auto work = [&](const char* other, const char* wantSum, const char* wantDiff) {
    LInt a(other), r;
    for (int i = 0; i < 20000; i++) {
      LIntAdd(a, shared, r);
      ASSERT_EQ(MinimalHex(r), wantSum);
      LIntSub(shared, a, r);
      ASSERT_EQ(MinimalHex(r), wantDiff);
    }
  };
  std::thread t1(work, "1000000000000000", "EDCBA9876543211", "-1123456789ABCDEF");
  std::thread t2(work, "-5", "-123456789ABCDF4", "-123456789ABCDEA");
  // Both threads must end before shared is read again and before it leaves scope.
  t1.join();
  t2.join();
  EXPECT_EQ(LIntToHex(shared), "-0123456789ABCDEF");
  EXPECT_TRUE(LIntIsNegative(shared));
}

TEST(Bigint, MultiplicationAndDivision) {
  LInt zero("0"), a("-5"), r("-1");
  LIntMult(a, zero, r);  // the result's sign byte is left as it was
  EXPECT_TRUE(LIntIsZero(r));
  EXPECT_TRUE(LIntIsNegative(r));
  // r is now a negative zero, yet it must equal plain zero; code that tests the sign byte alone
  // would take it for a number below zero.
  EXPECT_TRUE(LIntEqual(r, zero));

  LInt n, d, q, rem;
  SetDigits(n, {0, 0, 1});  // 2^64
  // The divisor is 2^32 + 2^31 = 3 x 2^31, so the quotient is 2^33 / 3 rounded down, 0xAAAAAAAA,
  // and the remainder is 2 x 2^31 = 2^32. The quotient keeps length 2 with a zero top digit, so
  // its length does not tell its size.
  SetDigits(d, {0x80000000u, 1});
  LIntDivMod(n, d, q, rem);
  ASSERT_EQ(q.p->Length, 2);
  EXPECT_EQ(q.p->Digits[1], 0u);
  EXPECT_EQ(q.p->Digits[0], 0xAAAAAAAAu);
  EXPECT_EQ(MinimalHex(rem), "100000000");
  EXPECT_EQ(ErrorOf([&] { LIntDivMod(n, zero, q, rem); }), "Division by zero");
  EXPECT_EQ(ErrorOf([&] { LIntMod(n, zero, rem); }), "Division by zero");
  uint32_t w = 0;
  EXPECT_EQ(ErrorOf([&] { LIntModWord(n, 0, w); }), "Division by zero");
  LIntModWord(n, 1000, w);
  // 2^64 is 18446744073709551616, whose last three decimal digits are the remainder.
  EXPECT_EQ(w, 616u);
  LIntDivModWord(n, 3, q, rem);
  EXPECT_EQ(MinimalHex(q), "5555555555555555");
  EXPECT_EQ(MinimalHex(rem), "1");

  // Products beyond 768 digits are refused.
  LInt big, big2;
  // Bit 32 x 400 lies in digit 400, so the operands have 401 and 381 digits. Each fits by itself,
  // but the product would need 781.
  LIntSetBit(big, 32 * 400, true);
  LIntSetBit(big2, 32 * 380, true);
  EXPECT_EQ(ErrorOf([&] { LIntMult(big, big2, r); }), "Number too large");
  LInt f("FFFFFFFF"), fr;
  LIntMultWord(f, 0xFFFFFFFFu, fr);
  EXPECT_EQ(MinimalHex(fr), "FFFFFFFE00000001");
}

TEST(Bigint, ShiftsBitsAndComparisons) {
  LInt full;
  std::vector<uint8_t> bytes(3072, 0);
  bytes[0] = 0x01;  // 768 digits with the top bit clear
  LIntFromBytes(full, bytes.data(), bytes.size());
  // The value would still fit after a shift by one either way, but both functions refuse a record
  // of 768 digits: the length decides, not the value.
  EXPECT_EQ(ErrorOf([&] { LIntShlOne(full); }), "Number too large");
  EXPECT_EQ(ErrorOf([&] { LIntShrOne(full); }), "Number too large");

  LInt two;
  SetDigits(two, {0x12345678u, 0x9ABCDEF0u});
  // A shift by the full width of 64 bits or beyond must leave a one-digit zero, not length 0 and
  // not stale digits. 70 also has a part of 6 bits besides the whole digits.
  for (int n : {64, 70}) {
    LInt t;
    LIntCopy(t, two);
    LIntShr(t, n);
    EXPECT_EQ(t.p->Length, 1);
    EXPECT_TRUE(LIntIsZero(t));
  }
  LInt t;
  LIntCopy(t, two);
  // 33 is one whole digit and one bit: digit 1 moves down to digit 0 and is then halved.
  LIntShr(t, 33);
  EXPECT_EQ(t.p->Length, 1);
  EXPECT_EQ(t.p->Digits[0], 0x9ABCDEF0u >> 1);
  LIntShrTo(two, t, 4);
  EXPECT_EQ(MinimalHex(t), "9ABCDEF01234567");
  LIntShlTo(two, t, 36);
  EXPECT_EQ(MinimalHex(t), "9ABCDEF012345678000000000");
  LIntCopy(t, two);
  LIntShlDigits(t, 2);
  EXPECT_EQ(MinimalHex(t), "9ABCDEF0123456780000000000000000");

  LInt one("1"), three;
  SetDigits(three, {1, 2, 3});
  // For operands of different lengths the result is the difference of the lengths, 2 - 1 = 1 and 1
  // - 3 = -2. Callers must therefore test its sign and not compare it with -1.
  EXPECT_EQ(LIntCompare(two, one), 1);
  EXPECT_EQ(LIntCompare(one, three), -2);
  EXPECT_EQ(LIntCompare(two, two), 0);
  EXPECT_TRUE(LIntGreater(three, two));

  LInt b;
  LIntFromBytes(b, bytes.data(), 0);  // length 0
  LIntSetLowBit(b);
  EXPECT_TRUE(LIntIsOne(b));
  LIntClearLowBit(b);
  EXPECT_TRUE(LIntIsZero(b));
  // Setting a bit above the current length extends the number: bit 100 is in digit 100 / 32 = 3,
  // hence four digits. Reading outside the number, even at a negative index, gives false and no
  // error.
  LIntSetBit(b, 100, true);
  EXPECT_EQ(b.p->Length, 4);
  EXPECT_EQ(LIntBitCount(b), 101);
  EXPECT_TRUE(LIntTestBit(b, 100));
  EXPECT_FALSE(LIntTestBit(b, 5000));
  EXPECT_FALSE(LIntTestBit(b, -1));
  // 24576 is 768 x 32, the first index past the highest possible bit, 24575.
  EXPECT_EQ(ErrorOf([&] { LIntSetBit(b, 24576, true); }), "Number too large");
  SetDigits(b, {5, 0, 0});
  LIntNormalize(b);
  EXPECT_EQ(LIntDigitCount(b), 1);
  // A normalized zero has length 0, not 1; the LInt constructor puts the length back to 1 after
  // normalizing for this case.
  SetDigits(b, {0, 0});
  LIntNormalize(b);
  EXPECT_EQ(LIntDigitCount(b), 0);
}

TEST(Bigint, OversizedRecordsAreRefused) {
  LInt a, b, r;
  // Only the length field is changed, and no digits are there to back it. Each operation has to
  // check the length before it touches the digits, whichever operand is oversized.
  a.p->Length = 769;
  EXPECT_EQ(ErrorOf([&] { LIntAdd(a, b, r); }), "Number too large");
  EXPECT_EQ(ErrorOf([&] { LIntMod(b, a, r); }), "Number too large");
  EXPECT_EQ(ErrorOf([&] { LIntModPowerMontgomery(b, a, b, r); }), "Number too large");
  // The length is valid again before a's destructor hands the record to LIntDestroy.
  a.p->Length = 1;
}

TEST(Bigint, ModularExponentiationEdges) {
  // Montgomery reduction needs an odd modulus, so the even ones, A and 100000, need their own
  // cases. With modulus 1 even a zero exponent must give 0, because the initial 1 has to be
  // reduced too.
  struct Case {
    const char *base, *exp, *mod, *want;  // want from Python's pow()
  } cases[] = {
      {"3", "5", "7", "5"},
      {"123456789", "1", "7", "5"},          // exponent one reduces the base
      {"3", "0", "A", "1"},                   // zero exponent, even modulus
      {"7", "D", "A", "7"},                   // 7^13 mod 10
      {"3039", "0", "100000", "1"},           // 12345^0 mod 2^20
      {"3039", "65", "100000", "4E899"},      // 12345^101 mod 2^20
      {"5", "0", "1", "0"},                   // everything is 0 modulo 1
      {"0", "0", "7", "1"},
      {"0", "5", "7", "0"},
      {"FFFFFFFFFFFFFFFFFFFF", "10001", "10000000000000000000000000000000000000000",
       "10000FFFFFFFFFFFFFFFFFFFF"},
      {"123456789ABCDEF0123456789", "FEDCBA9876543210FEDCBA98765", "F123456789ABCDEF0123456789ABCDEF1",
       "61536549770377C681D22E219A25845A5"},  // an exponent above 64 bits
  };
  // The public-key route gives the same values.
  for (bool isPublic : {false, true}) {
    for (const auto& c : cases) {
      // r starts as a negative number so that a sign left over from its old value shows in the
      // checks below.
      LInt b(c.base), e(c.exp), m(c.mod), r("-ABC");
      if (isPublic)
        LIntModPowerPublic(b, e, m, r);
      else
        LIntModPowerMontgomery(b, e, m, r);
      EXPECT_EQ(MinimalHex(r), c.want) << c.base << "^" << c.exp << " mod " << c.mod << (isPublic ? " public" : "");
      EXPECT_FALSE(LIntIsNegative(r));
    }
  }
  LInt b("3"), e("5"), zero("0"), r;
  EXPECT_EQ(ErrorOf([&] { LIntModPowerMontgomery(b, e, zero, r); }), "Division by zero");
}

TEST(Bigint, CancellationThroughTheCallback) {
  LInt b("3"), m("FFFFFFFFFFFFFFC5"), r("1234");
  for (const char* exp : {"3", "FFFF", "1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
    LInt e(exp);
    int calls = 0;
    LIntProgressCallback count = [&](void*) {
      calls++;
      return true;
    };
    LIntModPowerMontgomery(b, e, m, r, count, nullptr, false);
    // The exponent 3 has two bits and gives one call; FFFF has sixteen and gives fifteen.
    EXPECT_EQ(calls, LIntBitCount(e) - 1) << exp;  // once per bit below the top one

    LIntProgressCallback stop = [](void*) { return false; };
    // The counting run above left its result in r. The value is set once for both canceled runs,
    // so the check at the end covers the throwing one as well as the quiet one.
    LIntFromHex(r, "1234");
    EXPECT_EQ(ErrorOf([&] { LIntModPowerMontgomery(b, e, m, r, stop, nullptr, true); }),
              "Mathematical operation canceled");
    LIntModPowerMontgomery(b, e, m, r, stop, nullptr, false);
    EXPECT_EQ(MinimalHex(r), "1234");  // untouched
  }
  // The Data pointer reaches the callback unchanged.
  int marker = 0;
  LInt e("FF");
  LIntProgressCallback check = [&](void* data) {
    EXPECT_EQ(data, &marker);
    return true;
  };
  LIntModPowerMontgomery(b, e, m, r, check, &marker, true);

  LInt prime("FFFFFFFFFFFFFFC5");  // 2^64 - 59
  LIntProgressCallback stop = [](void*) { return false; };
  // With the last argument false a canceled test returns false even for this prime, so the caller
  // cannot tell it from a composite; with true it throws.
  EXPECT_FALSE(LIntIsPrime(prime, stop, nullptr, false));
  EXPECT_EQ(ErrorOf([&] { LIntIsPrime(prime, stop, nullptr, true); }), "Mathematical operation canceled");
  EXPECT_TRUE(LIntIsPrime(prime));
  LInt p;
  EXPECT_EQ(ErrorOf([&] { LIntGeneratePrimeBits(p, 256, false, stop, nullptr, true); }),
            "Mathematical operation canceled");
}

TEST(Bigint, MontgomeryProduct) {
  // T x R = A x B (mod M) with R = 2^(32k), and T < M.
  LInt a("1234567890ABCDEF1234567890ABCDEF"), b("FEDCBA0987654321FEDCBA0987654321"),
      m("F123456789ABCDEF0123456789ABCDF1"), t;
  const int32_t k = 4;
  // Newton's iteration for the inverse of m0 modulo 2^32. For an odd m0, m0 x m0 is 1 modulo 8, so
  // the start is right in 3 bits and each round doubles that: 6, 12, 24, 48. An even modulus would
  // have no inverse. The function takes the negated inverse, hence 0 - inv.
  uint32_t m0 = m.p->Digits[0], inv = m0;
  for (int i = 0; i < 5; i++) inv *= 2 - m0 * inv;
  LIntMontgomeryMult(a, b, m, t, 0 - inv, k);
  EXPECT_EQ(t.p->Length, k);
  LInt tr, ab, left, right;
  // Shifting T left by 128 bits multiplies it by R, so the two sides can be compared modulo M
  // without an inverse of R.
  LIntCopy(tr, t);
  LIntShl(tr, 32 * k);
  LIntMod(tr, m, left);
  LIntMult(a, b, ab);
  LIntMod(ab, m, right);
  EXPECT_TRUE(LIntEqual(left, right));
  EXPECT_TRUE(LIntGreater(m, t));
  // The limit applies to k itself: the operands have just four digits and the call is still
  // refused.
  EXPECT_EQ(ErrorOf([&] { LIntMontgomeryMult(a, b, m, t, 1, 768); }), "Number too large");
}

TEST(Bigint, ExtendedGCD) {
  LInt g, x;
  LInt a("3"), b("7");
  LIntExtendedGCD(a, b, g, x);
  EXPECT_EQ(MinimalHex(g), "1");
  // 3 x 5 = 15 = 2 x 7 + 1, so X is also the inverse of A modulo B when the gcd is 1.
  EXPECT_EQ(MinimalHex(x), "5");
  LInt c("6"), d("4");
  LIntExtendedGCD(c, d, g, x);
  EXPECT_EQ(MinimalHex(g), "2");
  LInt cx, rem;
  // 6 and 4 are not coprime, so X is not unique: both 1 and 3 give 6X = 2 modulo 4. The test
  // therefore checks the product and not X.
  LIntMult(c, x, cx);
  LIntMod(cx, d, rem);
  EXPECT_EQ(MinimalHex(rem), "2");  // X is a Bezout coefficient of A
  LInt zero("0");
  EXPECT_EQ(ErrorOf([&] { LIntExtendedGCD(zero, d, g, x); }), "Division by zero");
}

TEST(Bigint, PrimalityOfSmallAndKnownValues) {
  // Every prime of the trial-division table is prime; its neighbours are not.
  for (uint32_t v : {2u, 3u, 5u, 1993u, 3671u, 3673u, 17863u}) {
    LInt a;
    LIntZero(a);
    a.p->Digits[0] = v;
    EXPECT_TRUE(LIntIsPrime(a)) << v;
    // The square of a table prime has no prime factor but v, so it fails to be caught if a match
    // with the table is taken as prime without comparing the whole value. The largest, 17863
    // squared, is 319086769 and still fits one digit.
    a.p->Digits[0] = v * v;
    EXPECT_FALSE(LIntIsPrime(a)) << v * v;
  }
  for (const char* composite : {"0", "1", "4", "3F9", "FFFFFFFFFFFFFFFF"}) {
    EXPECT_FALSE(LIntIsPrime(LInt(composite))) << composite;
  }
  // 2^127 - 1, and (2^61 - 1)(2^89 - 1), which trial division cannot catch.
  EXPECT_TRUE(LIntIsPrime(LInt("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")));
  EXPECT_FALSE(LIntIsPrime(LInt("3FFFFFFFFFFFFFFDFFFFFFE000000000000001")));
}

TEST(Bigint, PrimeGeneratorsKeepTheAskedShape) {
  LInt p;
  LIntGeneratePrimeBits(p, 1000, false);
  EXPECT_EQ(LIntBitCount(p), 1000);
  EXPECT_FALSE(LIntIsEven(p));
  // The size ends exactly on a digit boundary, so the top bit is bit 31 of digit 0 and no second
  // digit may appear.
  LIntGeneratePrimeBits(p, 32, false);
  EXPECT_EQ(p.p->Length, 1);
  EXPECT_TRUE(p.p->Digits[0] & 0x80000000u);
  // This generator counts in digits, 8 x 32 = 256 bits. With the top two bits set a prime is at
  // least 3/4 of 2^256, so the product of two is at least 9/16 of 2^512 and has all 512 bits.
  LIntGeneratePrime(p, 8, true);
  EXPECT_EQ(p.p->Length, 8);
  EXPECT_EQ(p.p->Digits[7] & 0xC0000000u, 0xC0000000u);
  // Tiny sizes: the sieve primes themselves are found, and a candidate that
  // outgrows the size starts over.
  for (int bits = 2; bits <= 20; bits++) {
    for (int i = 0; i < 20; i++) {
      // The top-two-bits flag alternates. At 2 bits with the flag set, 3 is the one value left.
      LIntGeneratePrimeBits(p, bits, i % 2 == 0);
      ASSERT_EQ(LIntBitCount(p), bits);
      ASSERT_TRUE(LIntIsPrime(p)) << MinimalHex(p);
    }
  }
  // A record can hold 768 digits, but the generator refuses that size.
  EXPECT_EQ(ErrorOf([&] { LIntGeneratePrime(p, 768, false); }), "Number too large");
}
