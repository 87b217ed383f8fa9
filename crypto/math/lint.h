#pragma once
// Long integers: fixed-capacity records of 32-bit digits with a separate sign,
// and the free routines over them (conversion, comparison, arithmetic, shifts,
// modular exponentiation, inverses and primes).
//
// Digit i of the value (least significant first) is Digits[i - 1]; Length
// digits are in use. Digits above Length are not part of the value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

// Every failure of the long-integer routines; carries only the message.
OVIK_DECLARE_EXCEPTION(EElMathException, Exception);

constexpr int32_t LIntMaxDigits = 768;  // 24,576 bits

struct TLInt {
  int32_t Length;                         // digits in use
  alignas(8) uint32_t Digits[LIntMaxDigits];  // least significant first
  uint8_t Sign;                           // 1 non-negative, 0 negative
  uint8_t Disposed;                       // set when the record is destroyed
};
using PLInt = TLInt*;

// Progress callback of the long-running routines: gets the caller's Data
// pointer, returns false to cancel. An empty function never cancels.
using LIntProgressCallback = std::function<bool(void* Data)>;

// --- lifetime and copying ----------------------------------------------------
void LIntCreate(PLInt& A);   // value one
void LIntDestroy(PLInt& A);  // wipes, frees, sets A to nullptr; nullptr is ignored
void LIntZero(PLInt A);      // zero, sign unchanged
void LIntCopy(PLInt Dst, PLInt Src);

// --- conversion ---------------------------------------------------------------
// Unsigned big-endian bytes; at most 3072 of them. The sign is not touched.
void LIntFromBytes(PLInt A, const void* Buffer, size_t Size);
void LIntFromPointer(PLInt A, const void* Buffer, size_t Size);
// 4 x length big-endian bytes; Size holds the capacity and receives the count.
void LIntToPointer(PLInt A, void* Buffer, size_t& Size);
void LIntToByteArray(PLInt A, ByteArray& Buffer, size_t& Size);
// The magnitude without leading zero bytes (Size := 0 for zero).
void LIntToPointerTrunc(PLInt A, void* Buffer, size_t& Size);
void LIntFromHex(PLInt A, std::string_view Text);
std::string LIntToHex(PLInt A);
int32_t HexDigitToInt(char16_t Ch);

// --- arithmetic ----------------------------------------------------------------
void LIntAdd(PLInt A, PLInt B, PLInt C);  // signed; C may be A or B
void LIntSub(PLInt A, PLInt B, PLInt C);  // signed; C may be A or B
void LIntIncrement(PLInt A);
void LIntDecrement(PLInt A);
void LIntAddWord(PLInt A, uint32_t W, PLInt C);  // magnitudes
void LIntSubWord(PLInt A, uint32_t W, PLInt C);  // magnitudes, A >= W
void LIntMult(PLInt A, PLInt B, PLInt C);        // signed
void LIntMultWord(PLInt A, uint32_t W, PLInt C);
void LIntDivMod(PLInt A, PLInt B, PLInt Q, PLInt R);
void LIntDivModWord(PLInt A, uint32_t W, PLInt Q, PLInt R);
void LIntMod(PLInt A, PLInt B, PLInt R);
void LIntModWord(PLInt A, uint32_t W, uint32_t& Rem);

// --- shifts and bits ---------------------------------------------------------------
void LIntShlOne(PLInt A);
void LIntShl(PLInt A, int32_t N);
void LIntShlTo(PLInt A, PLInt B, int32_t N);
void LIntShlDigits(PLInt A, int32_t N);
void LIntShrOne(PLInt A);
void LIntShr(PLInt A, int32_t N);
void LIntShrTo(PLInt A, PLInt B, int32_t N);
bool LIntTestBit(PLInt A, int32_t N);
void LIntSetBit(PLInt A, int32_t N, bool Value);
void LIntSetLowBit(PLInt A);
void LIntClearLowBit(PLInt A);
int32_t LIntBitCount(PLInt A);
int32_t LIntDigitCount(PLInt A);
void LIntNormalize(PLInt A);

// --- tests ---------------------------------------------------------------------------
bool LIntGreater(PLInt A, PLInt B);   // |A| > |B|
int32_t LIntCompare(PLInt A, PLInt B);
bool LIntEqual(PLInt A, PLInt B);
bool LIntIsZero(PLInt A);
bool LIntIsOne(PLInt A);
bool LIntIsEven(PLInt A);
bool LIntIsNegative(PLInt A);

// --- modular arithmetic and primes ---------------------------------------------------
// Result := Base^Exponent mod Modulus. Exponents above 64 bits are processed
// in constant time (fixed window over the exponent's stored digits, masked
// table reads); the modulus and the exponent's digit count are public.
void LIntModPowerMontgomery(PLInt Base, PLInt Exponent, PLInt Modulus, PLInt Result,
                            const LIntProgressCallback& Callback = nullptr, void* Data = nullptr,
                            bool RaiseOnCancel = false);
// R1 := B1^E1 mod M1 and R2 := B2^E2 mod M2, exactly as two calls of
// LIntModPowerMontgomery; where the CPU allows, the two run side by side
// (the halves of an RSA private operation).
void LIntModPowerPair(PLInt B1, PLInt E1, PLInt M1, PLInt R1, PLInt B2, PLInt E2, PLInt M2, PLInt R2);
// Result := Base^Exponent mod Modulus for a public modulus and exponent (RSA
// public-key operations): plain square-and-multiply whatever the exponent's
// length, and R^2 mod Modulus by division; time depends on the modulus and
// the exponent, not on Base.
void LIntModPowerPublic(PLInt Base, PLInt Exponent, PLInt Modulus, PLInt Result);
// T := A x B x R^-1 mod M, R = 2^(32k), MPrime = -M^-1 mod 2^32.
void LIntMontgomeryMult(PLInt A, PLInt B, PLInt M, PLInt T, uint32_t MPrime, int32_t K);
// G := gcd(A, B); X := the coefficient of A (X x A = G mod B), 0 <= X < B.
void LIntExtendedGCD(PLInt A, PLInt B, PLInt G, PLInt X);
bool LIntIsPrime(PLInt A, const LIntProgressCallback& Callback = nullptr, void* Data = nullptr,
                 bool RaiseOnCancel = false);
bool LIntMillerRabinRound(PLInt A, const LIntProgressCallback& Callback = nullptr,
                          void* Data = nullptr, bool RaiseOnCancel = false);
void LIntGeneratePrime(PLInt P, int32_t Digits, bool TopTwoBits,
                       const LIntProgressCallback& Callback = nullptr, void* Data = nullptr,
                       bool RaiseOnCancel = false);
void LIntGeneratePrimeBits(PLInt P, int32_t Bits, bool TopTwoBits,
                           const LIntProgressCallback& Callback = nullptr, void* Data = nullptr,
                           bool RaiseOnCancel = false);

}  // namespace ovik
