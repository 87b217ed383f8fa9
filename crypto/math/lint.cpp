/*
 * Implements signed integers of bounded size as a sign (1 plus, 0 minus) and 32-bit digits, least
 * significant first. Sums, shifts and word operations run on the digits; multiplication and long
 * division convert to 64-bit limbs, call the mpn routines and convert back. Results are generally
 * built in wiped local buffers and copied out last, so an output may also be an input. Length may
 * count leading zero digits, or be 0 for zero, so value tests look at the significant digits.
 * Several operations use magnitudes alone and leave the output's Sign untouched. Failures are
 * thrown.
 */
#include "crypto/math/lint.h"

#include <algorithm>
#include <cstring>

#include "crypto/math/lint_internal.h"

namespace ovik {

using mpn::limb;
using namespace lint_detail;

namespace lint_detail {

void TooLarge() { throw EElMathException("Number too large"); }
void DivisionByZero() { throw EElMathException("Division by zero"); }
void Canceled() { throw EElMathException("Mathematical operation canceled"); }

// Packs two digits into a limb and returns the limb count, which is 0 for the value zero; the
// callers use that as their zero test. Three significant digits give two limbs, the upper one with
// an empty high half.
size_t ToLimbs(const TLInt* a, limb* out) {
  int32_t n = Significant(a);
  size_t ln = size_t(n + 1) / 2;
  for (size_t i = 0; i < ln; i++) {
    limb lo = a->Digits[2 * i];
    limb hi = int32_t(2 * i + 1) < n ? a->Digits[2 * i + 1] : 0;
    out[i] = lo | (hi << 32);
  }
  return ln;
}

// Stores the magnitude only, so the caller sets Sign. minDigits asks for leading zero digits up to
// that length, and zero is stored as at least one digit.
void FromLimbs(TLInt* a, const limb* l, size_t n, int32_t minDigits) {
  n = mpn::Normalized(l, n);
  int32_t digits = int32_t(2 * n);
  // A top limb below 2^32 fills one digit only, so two limbs may make three digits.
  if (n > 0 && (l[n - 1] >> 32) == 0) digits--;
  if (digits > LIntMaxDigits) TooLarge();
  int32_t len = std::max({digits, minDigits, int32_t(1)});
  if (len > LIntMaxDigits) TooLarge();
  for (int32_t i = 0; i < len; i++) {
    size_t li = size_t(i) / 2;
    a->Digits[i] = li < n ? uint32_t(l[li] >> (32 * (i & 1))) : 0;
  }
  a->Length = len;
}

}  // namespace lint_detail

namespace {

[[noreturn]] void BufferEmpty() { throw ERozozuRazivuzeError("Buffer cannot be empty"); }
[[noreturn]] void OutputTooSmall() { throw EElMathException("Output buffer too small"); }

// Drops leading zero digits, keeping at least one.
void Trim(TLInt* a) {
  while (a->Length > 1 && a->Digits[a->Length - 1] == 0) a->Length--;
}

// Magnitude sum of digit arrays; the length is the longer operand's, plus a
// digit for a final carry.
void AddMagnitudes(const uint32_t* a, int32_t la, const uint32_t* b, int32_t lb, TLInt* c) {
  // With the longer operand in a, the loop has to test the bounds of b only.
  if (lb > la) {
    std::swap(a, b);
    std::swap(la, lb);
  }
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(la) + 1);
  uint64_t carry = 0;
  for (int32_t i = 0; i < la; i++) {
    uint64_t s = uint64_t(a[i]) + (i < lb ? b[i] : 0) + carry;
    out[i] = uint32_t(s);
    carry = s >> 32;
  }
  int32_t len = la;
  if (carry) {
    // The carry needs a digit of its own; the room is checked before it is stored, and C has not
    // been written yet.
    if (la >= LIntMaxDigits) TooLarge();
    out[len++] = uint32_t(carry);
  }
  if (len <= 0) {
    len = 1;
    out[0] = 0;
  }
  std::memcpy(c->Digits, out, size_t(len) * 4);
  c->Length = len;
}

// Returns 1, 0 or -1. Leading zeros are dropped first, so operands of different Length can still
// be equal.
int CompareMagnitudes(const uint32_t* a, int32_t la, const uint32_t* b, int32_t lb) {
  while (la > 0 && a[la - 1] == 0) la--;
  while (lb > 0 && b[lb - 1] == 0) lb--;
  if (la != lb) return la > lb ? 1 : -1;
  for (int32_t i = la; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// c := a - b on magnitudes, signed result; leading zero digits dropped.
void SubMagnitudes(const uint32_t* a, int32_t la, const uint32_t* b, int32_t lb, TLInt* c) {
  uint8_t sign = 1;
  // The smaller magnitude is always the one subtracted, so no borrow is left at the end. For 3 - 5
  // the operands change places and give 2 with sign 0; equal operands are not swapped and give
  // zero with sign 1.
  if (CompareMagnitudes(b, lb, a, la) > 0) {
    std::swap(a, b);
    std::swap(la, lb);
    sign = 0;
  }
  int32_t len = std::max(la, lb);
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(std::max(len, 1)));
  int64_t borrow = 0;
  for (int32_t i = 0; i < len; i++) {
    int64_t d = int64_t(i < la ? a[i] : 0) - int64_t(i < lb ? b[i] : 0) - borrow;
    // A negative d keeps its low 32 bits, which is d + 2^32, and the borrow takes that 2^32 back
    // from the next digit.
    borrow = d < 0;
    out[i] = uint32_t(d);
  }
  if (len <= 0) {
    len = 1;
    out[0] = 0;
  }
  std::memcpy(c->Digits, out, size_t(len) * 4);
  c->Length = len;
  Trim(c);
  c->Sign = sign;
}

// The signed sum of (a, negA) and (b, negB). Works on copies of the digits,
// so the operands are never written, whatever aliases C.
void SignedAdd(const TLInt* A, bool negA, const TLInt* B, bool negB, TLInt* C) {
  Check(A);
  Check(B);
  uint32_t a[LIntMaxDigits], b[LIntMaxDigits];
  int32_t la = A->Length, lb = B->Length;
  WipeOnExit wipeA(a, size_t(la)), wipeB(b, size_t(lb));
  std::memcpy(a, A->Digits, size_t(la) * 4);
  std::memcpy(b, B->Digits, size_t(lb) * 4);
  // Equal signs add and keep the sign; otherwise the negative operand is subtracted from the
  // other. 5 + (-8) becomes 5 - 8, which SubMagnitudes returns as 3 with sign 0.
  if (negA == negB) {
    AddMagnitudes(a, la, b, lb, C);
    C->Sign = negA ? 0 : 1;
  } else if (!negA) {
    SubMagnitudes(a, la, b, lb, C);
  } else {
    SubMagnitudes(b, lb, a, la, C);
  }
}

}  // namespace

// --- lifetime ------------------------------------------------------------------

void LIntCreate(PLInt& A) {
  // A new integer has the value 1, not 0; a caller that wants zero has to set it.
  A = new TLInt;
  std::memset(A, 0, sizeof(TLInt));
  A->Length = 1;
  A->Digits[0] = 1;
  A->Sign = 1;
}

void LIntDestroy(PLInt& A) {
  // Null is accepted, and the caller's pointer is set to null at the end, so a second call through
  // the same variable does nothing.
  if (!A) return;
  if (A->Disposed) throw EElMathException("Object already disposed of");
  SecureZero(A, sizeof(TLInt));
  A->Disposed = 1;
  delete A;
  A = nullptr;
}

// Sign is left as it is, so a caller that needs plus sets it too, as LIntFromHex does.
void LIntZero(PLInt A) {
  std::memset(A->Digits, 0, sizeof(A->Digits));
  A->Length = 1;
}

void LIntCopy(PLInt Dst, PLInt Src) {
  Check(Src);
  if (Dst == Src) return;
  int32_t n = Src->Length;
  std::memcpy(Dst->Digits, Src->Digits, size_t(n) * 4);
  // Clears the digits above the new length, so nothing of a longer old value stays behind.
  std::memset(Dst->Digits + n, 0, size_t(LIntMaxDigits - n) * 4);
  Dst->Length = n;
  Dst->Sign = Src->Sign;
}

// --- conversion -------------------------------------------------------------------

void LIntFromBytes(PLInt A, const void* Buffer, size_t Size) {
  if (Size > 3072 || (!Buffer && Size > 0)) TooLarge();
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  // Whole digits are read from the end of the buffer, and the 1 to 3 bytes left at the front form
  // the top digit. The bytes 01 02 03 04 05 give 0x02030405 and then 0x01. Size 0 leaves Length at
  // 0, and Sign is not set.
  int32_t full = int32_t(Size / 4), rest = int32_t(Size % 4);
  for (int32_t i = 1; i <= full; i++) A->Digits[i - 1] = LoadBE32(p + Size - 4 * size_t(i));
  int32_t len = full;
  if (rest) {
    uint32_t d = 0;
    for (int32_t j = 0; j < rest; j++) d = (d << 8) | p[j];
    A->Digits[len++] = d;
  }
  A->Length = len;
  Trim(A);
}

void LIntFromPointer(PLInt A, const void* Buffer, size_t Size) {
  // Unlike LIntFromBytes, this refuses a null buffer even when Size is 0.
  if (!Buffer) BufferEmpty();
  if ((Size + 3) / 4 * 4 > 3072) TooLarge();
  LIntFromBytes(A, Buffer, Size);
}

namespace {
// Writes 4 * Length bytes, top digit first, without a bounds check; the callers make sure of the
// room.
void WriteDigits(const TLInt* A, uint8_t* out) {
  for (int32_t i = 0; i < A->Length; i++) StoreBE32(out + 4 * size_t(A->Length - 1 - i), A->Digits[i]);
}
}  // namespace

void LIntToPointer(PLInt A, void* Buffer, size_t& Size) {
  Check(A);
  if (!Buffer) BufferEmpty();
  // Whole digits are written, leading zeros included: the value 1 in one digit takes 4 bytes, 00
  // 00 00 01. On return Size is the number of bytes written.
  size_t need = 4 * size_t(A->Length);
  if (Size < need) OutputTooSmall();
  WriteDigits(A, static_cast<uint8_t*>(Buffer));
  Size = need;
}

void LIntToByteArray(PLInt A, ByteArray& Buffer, size_t& Size) {
  Check(A);
  if (Buffer.empty()) BufferEmpty();
  size_t need = 4 * size_t(A->Length);
  if (Size < need || Buffer.size() < need) OutputTooSmall();
  WriteDigits(A, Buffer.data());
  Size = need;
}

void LIntToPointerTrunc(PLInt A, void* Buffer, size_t& Size) {
  Check(A);
  uint8_t tmp[4 * LIntMaxDigits];
  size_t total = 4 * size_t(A->Length), skip = 0;
  WipeOnExit wipeTmp(tmp, total);
  WriteDigits(A, tmp);
  while (skip < total && tmp[skip] == 0) skip++;
  size_t n = total - skip;
  // Zero has no significant bytes, so it returns Size 0 before the buffer is looked at, and even a
  // null one will do. The value 0x0102 would give the two bytes 01 02.
  if (n == 0) {
    Size = 0;
    return;
  }
  if (Size < n) OutputTooSmall();
  if (!Buffer) BufferEmpty();
  std::memcpy(Buffer, tmp + skip, n);
  Size = n;
}

int32_t HexDigitToInt(char16_t Ch) {
  if (Ch >= u'0' && Ch <= u'9') return Ch - u'0';
  if (Ch >= u'A' && Ch <= u'F') return Ch - u'A' + 10;
  if (Ch >= u'a' && Ch <= u'f') return Ch - u'a' + 10;
  return -1;
}

void LIntFromHex(PLInt A, std::string_view Text) {
  if (Text.empty()) {
    LIntZero(A);
    A->Sign = 1;
    return;
  }
  uint8_t sign = 1;
  if (Text[0] == '-') {
    sign = 0;
    Text.remove_prefix(1);
  }
  // Eight characters make a digit, counted from the end, so only the top group can be short:
  // 123456789 gives 0x23456789 and then 1.
  size_t groups = (Text.size() + 7) / 8;
  if (groups > size_t(LIntMaxDigits)) TooLarge();
  uint32_t digits[LIntMaxDigits];
  WipeOnExit wipeDigits(digits, groups);
  size_t end = Text.size();
  for (size_t g = 0; g < groups; g++) {
    size_t begin = end >= 8 ? end - 8 : 0;
    uint32_t d = 0;
    for (size_t i = begin; i < end; i++) {
      int32_t v = HexDigitToInt(char16_t(uint8_t(Text[i])));
      // The digits are still in the local array, so a bad character leaves A unchanged.
      if (v < 0) throw EElMathException("Invalid hexadecimal number");
      d = (d << 4) | uint32_t(v);
    }
    digits[g] = d;
    end = begin;
  }
  std::memcpy(A->Digits, digits, groups * 4);
  A->Length = int32_t(groups);
  A->Sign = sign;
}

std::string LIntToHex(PLInt A) {
  Check(A);
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(8 * size_t(A->Length) + 1);
  if (A->Sign == 0) s.push_back('-');
  for (int32_t i = A->Length; i-- > 0;) {
    uint32_t d = A->Digits[i];
    // Every digit prints as eight characters, so -1 in one digit becomes -00000001, a form that
    // LIntFromHex reads back.
    for (int sh = 28; sh >= 0; sh -= 4) s.push_back(kHex[(d >> sh) & 15]);
  }
  return s;
}

// --- arithmetic ------------------------------------------------------------------

void LIntAdd(PLInt A, PLInt B, PLInt C) { SignedAdd(A, A->Sign == 0, B, B->Sign == 0, C); }

// Computes A + (-B) by turning round the sign flag of B, without writing to B.
void LIntSub(PLInt A, PLInt B, PLInt C) { SignedAdd(A, A->Sign == 0, B, B->Sign != 0, C); }

void LIntIncrement(PLInt A) {
  TLInt one{};
  one.Length = 1;
  one.Digits[0] = 1;
  one.Sign = 1;
  // A can be both input and output because SignedAdd copies the digits first. The sign counts: -1
  // becomes 0.
  LIntAdd(A, &one, A);
}

void LIntDecrement(PLInt A) {
  TLInt one{};
  one.Length = 1;
  one.Digits[0] = 1;
  one.Sign = 1;
  LIntSub(A, &one, A);
}

void LIntAddWord(PLInt A, uint32_t W, PLInt C) {
  Check(A);
  int32_t n = A->Length;
  if (n == 0) {  // zero of length 0
    C->Digits[0] = W;
    C->Length = 1;
    return;
  }
  // W enters as the first carry. Only the magnitude of A is used, and the Sign of C is not set.
  uint64_t carry = W;
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(n) + 1);
  for (int32_t i = 0; i < n; i++) {
    uint64_t s = uint64_t(A->Digits[i]) + carry;
    out[i] = uint32_t(s);
    carry = s >> 32;
  }
  if (carry) {
    if (n >= LIntMaxDigits) TooLarge();
    out[n++] = uint32_t(carry);
  }
  std::memcpy(C->Digits, out, size_t(n) * 4);
  C->Length = n;
}

void LIntSubWord(PLInt A, uint32_t W, PLInt C) {
  Check(A);
  int32_t n = Significant(A);
  if (n <= 1 && (n == 0 ? 0u : A->Digits[0]) < W) {
    // The magnitude is below W: give the true (negative) difference.
    C->Digits[0] = W - (n == 0 ? 0u : A->Digits[0]);
    C->Length = 1;
    C->Sign = 0;
    return;
  }
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(n));
  // W is the first borrow and may be any 32-bit value; after the first digit the borrow is 0 or 1.
  // The case above has ruled out a negative result, so none is left at the end.
  int64_t borrow = W;
  for (int32_t i = 0; i < n; i++) {
    int64_t d = int64_t(A->Digits[i]) - borrow;
    borrow = d < 0;
    out[i] = uint32_t(d);
  }
  std::memcpy(C->Digits, out, size_t(n) * 4);
  C->Length = n;
  Trim(C);
}

void LIntMult(PLInt A, PLInt B, PLInt C) {
  Check(A);
  Check(B);
  limb a[kMaxLimbs], b[kMaxLimbs];
  WipeOnExit wipeA(a, LimbsOf(A)), wipeB(b, LimbsOf(B));
  size_t an = ToLimbs(A, a), bn = ToLimbs(B, b);
  // Read before C is written, since C may be A or B.
  uint8_t sign = A->Sign == B->Sign ? 1 : 0;
  if (an == 0 || bn == 0) {
    LIntZero(C);
    return;
  }
  // The top limb of a product can be zero, so one limb over the limit is let through here, and
  // FromLimbs decides by the real digit count.
  if (an + bn > kMaxLimbs + 1) TooLarge();
  limb r[2 * kMaxLimbs + 2];
  WipeOnExit wipeR(r, an + bn);
  if (an >= bn) {
    mpn::Mul(r, a, an, b, bn);
  } else {
    mpn::Mul(r, b, bn, a, an);
  }
  FromLimbs(C, r, an + bn);
  C->Sign = sign;
}

void LIntMultWord(PLInt A, uint32_t W, PLInt C) {
  Check(A);
  int32_t n = A->Length;
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(n) + 1);
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; i++) {
    // This cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 is still below 2^64.
    uint64_t p = uint64_t(A->Digits[i]) * W + carry;
    out[i] = uint32_t(p);
    carry = p >> 32;
  }
  if (carry) {
    if (n >= LIntMaxDigits) TooLarge();
    out[n++] = uint32_t(carry);
  }
  if (n == 0) out[n++] = 0;
  std::memcpy(C->Digits, out, size_t(n) * 4);
  C->Length = n;
  Trim(C);
}

void LIntDivMod(PLInt A, PLInt B, PLInt Q, PLInt R) {
  Check(A);
  Check(B);
  limb a[kMaxLimbs], b[kMaxLimbs];
  WipeOnExit wipeA(a, LimbsOf(A)), wipeB(b, LimbsOf(B));
  size_t an = ToLimbs(A, a), bn = ToLimbs(B, b);
  if (bn == 0) DivisionByZero();
  // Taken before Q is written, since Q may be A or B. The quotient has shift or shift + 1 bits,
  // which shift / 32 + 1 digits always hold. For 100 bits by 36, shift is 64 and Q gets 3 digits,
  // the top one possibly zero.
  int32_t shift = LIntBitCount(A) - LIntBitCount(B);
  int32_t qDigits = std::max(shift, 0) / 32 + 1;
  limb q[kMaxLimbs + 1] = {}, r[kMaxLimbs] = {};
  WipeOnExit wipeQ(q, an + 1), wipeR(r, std::max(an, bn));
  // A dividend below the divisor is itself the remainder, and q stays zero.
  if (mpn::Cmp(a, an, b, bn) < 0) {
    std::memcpy(r, a, an * sizeof(limb));
  } else {
    mpn::DivRem(q, r, a, an, b, bn);
  }
  // The quotient keeps the digit count its bit length allows.
  FromLimbs(Q, q, an >= bn ? an - bn + 1 : 1, qDigits);
  Q->Length = qDigits;
  Q->Sign = 1;
  FromLimbs(R, r, bn);
  R->Sign = 1;
}

void LIntDivModWord(PLInt A, uint32_t W, PLInt Q, PLInt R) {
  Check(A);
  if (W == 0) DivisionByZero();
  int32_t n = A->Length;
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, size_t(std::max(n, 1)));
  uint64_t rem = 0;
  for (int32_t i = n; i-- > 0;) {
    uint64_t cur = (rem << 32) | A->Digits[i];
    // rem is below W, so cur is below W * 2^32 and the quotient fits one digit. 2^32 divided by 10
    // takes the top digit 1 as remainder, then gives 429496729 and remainder 6.
    out[i] = uint32_t(cur / W);
    rem = cur % W;
  }
  if (n == 0) out[n++] = 0;
  for (int32_t i = 0; i < n; i++) Q->Digits[i] = out[i];
  Q->Length = n;
  Trim(Q);
  R->Digits[0] = uint32_t(rem);
  R->Length = 1;
}

void LIntMod(PLInt A, PLInt B, PLInt R) {
  Check(A);
  Check(B);
  limb a[kMaxLimbs], b[kMaxLimbs];
  WipeOnExit wipeA(a, LimbsOf(A)), wipeB(b, LimbsOf(B));
  size_t an = ToLimbs(A, a), bn = ToLimbs(B, b);
  if (bn == 0) DivisionByZero();
  limb r[kMaxLimbs] = {};
  WipeOnExit wipeR(r, std::max(an, bn));
  if (mpn::Cmp(a, an, b, bn) < 0) {
    std::memcpy(r, a, an * sizeof(limb));
  } else {
    mpn::DivRem(nullptr, r, a, an, b, bn);
  }
  FromLimbs(R, r, bn);
  // The remainder is that of the magnitudes and is never negative: 7 and -7 both give 2 for the
  // modulus 5.
  R->Sign = 1;
}

void LIntModWord(PLInt A, uint32_t W, uint32_t& Rem) {
  Check(A);
  if (W == 0) DivisionByZero();
  uint64_t rem = 0;
  for (int32_t i = A->Length; i-- > 0;) rem = ((rem << 32) | A->Digits[i]) % W;
  Rem = uint32_t(rem);
}

// --- shifts and bits ------------------------------------------------------------

namespace {

[[noreturn]] void BadShift() { throw EElMathException("Invalid shift count"); }

// out := A << n over the digits of A; returns the length (no trimming).
int32_t ShiftLeftDigits(const TLInt* A, int32_t n, uint32_t* out, int32_t capacity) {
  int32_t words = n / 32, bits = n % 32, len = A->Length;
  std::memset(out, 0, size_t(capacity) * 4);
  for (int32_t i = 0; i < len; i++) {
    uint64_t v = uint64_t(A->Digits[i]) << bits;
    out[i + words] |= uint32_t(v);
    // The high half of v holds the bits pushed out of this digit. For n = 37, words is 1 and bits
    // is 5, so digit 0 lands in digits 1 and 2.
    if (i + words + 1 < capacity) out[i + words + 1] |= uint32_t(v >> 32);
  }
  // Counts the extra digit even if nothing was carried into it; the callers drop it when it is
  // zero.
  return len + words + (bits ? 1 : 0);
}

void ShiftRightInto(const TLInt* A, int32_t n, TLInt* B) {
  int32_t words = n / 32, bits = n % 32, len = A->Length;
  if (words >= len) {
    LIntZero(B);
    return;
  }
  uint32_t out[LIntMaxDigits];
  int32_t outLen = len - words;
  WipeOnExit wipeOut(out, size_t(outLen));
  for (int32_t i = 0; i < outLen; i++) {
    uint64_t lo = A->Digits[i + words];
    uint64_t hi = i + words + 1 < len ? A->Digits[i + words + 1] : 0;
    // Joining two digits into 64 bits also covers bits = 0, where a separate shift of the upper
    // digit by 32 would be undefined.
    out[i] = uint32_t(((hi << 32) | lo) >> bits);
  }
  for (int32_t i = 0; i < outLen; i++) B->Digits[i] = out[i];
  B->Length = outLen;
  Trim(B);
}

}  // namespace

void LIntShlOne(PLInt A) {
  Check(A);
  // Checked before any digit changes, because a carry may need one more; a number of full length
  // is refused even if its top bit is clear.
  if (A->Length >= LIntMaxDigits) TooLarge();
  uint32_t carry = 0;
  for (int32_t i = 0; i < A->Length; i++) {
    uint32_t d = A->Digits[i];
    A->Digits[i] = (d << 1) | carry;
    carry = d >> 31;
  }
  if (carry) A->Digits[A->Length++] = 1;
}

void LIntShrOne(PLInt A) {
  Check(A);
  if (A->Length >= LIntMaxDigits) TooLarge();
  // Works upward in place, so the next digit is read before it is shifted itself.
  for (int32_t i = 0; i < A->Length; i++) {
    uint32_t next = i + 1 < A->Length ? A->Digits[i + 1] : 0;
    A->Digits[i] = (A->Digits[i] >> 1) | (next << 31);
  }
  Trim(A);
}

void LIntShl(PLInt A, int32_t N) {
  Check(A);
  if (N < 0) BadShift();
  if (N == 0) return;
  if (N / 32 + A->Length > LIntMaxDigits - 1) TooLarge();
  uint32_t out[LIntMaxDigits + 1];
  WipeOnExit wipeOut(out, LIntMaxDigits);
  int32_t len = ShiftLeftDigits(A, N, out, LIntMaxDigits);
  // Removes only the digit added for the carry; leading zeros that A already had stay, while
  // LIntShlTo trims them.
  if (N % 32 && out[len - 1] == 0) len--;
  std::memcpy(A->Digits, out, size_t(len) * 4);
  A->Length = len;
}

void LIntShlTo(PLInt A, PLInt B, int32_t N) {
  Check(A);
  if (N < 0) BadShift();
  if (N / 32 + A->Length + 1 > LIntMaxDigits) TooLarge();
  uint32_t out[LIntMaxDigits];
  WipeOnExit wipeOut(out, LIntMaxDigits);
  int32_t len = ShiftLeftDigits(A, N, out, LIntMaxDigits);
  if (len <= 0) {
    len = 1;
    out[0] = 0;
  }
  std::memcpy(B->Digits, out, size_t(len) * 4);
  B->Length = len;
  Trim(B);
}

void LIntShlDigits(PLInt A, int32_t N) {
  Check(A);
  if (N < 0) BadShift();
  if (N + A->Length > LIntMaxDigits) TooLarge();
  // Multiplies by 2^(32 N). The ranges may overlap, hence memmove, and the low digits may be
  // cleared only after the move.
  std::memmove(A->Digits + N, A->Digits, size_t(A->Length) * 4);
  std::memset(A->Digits, 0, size_t(N) * 4);
  A->Length += N;
}

void LIntShr(PLInt A, int32_t N) {
  Check(A);
  if (N < 0) BadShift();
  if (N == 0) return;
  if (A->Length >= LIntMaxDigits) TooLarge();
  ShiftRightInto(A, N, A);
}

void LIntShrTo(PLInt A, PLInt B, int32_t N) {
  Check(A);
  if (N < 0) BadShift();
  if (A->Length >= LIntMaxDigits) TooLarge();
  ShiftRightInto(A, N, B);
}

bool LIntTestBit(PLInt A, int32_t N) {
  if (N < 0) return false;
  // There is no Check here, so the length is clamped; a position outside the number reads as 0 and
  // does not throw.
  int32_t len = std::min(std::max(A->Length, 0), LIntMaxDigits);
  if (N / 32 >= len) return false;
  return (A->Digits[N / 32] >> (N % 32)) & 1;
}

void LIntSetBit(PLInt A, int32_t N, bool Value) {
  Check(A);
  if (N < 0) return;
  if (N > 32 * LIntMaxDigits - 1) TooLarge();
  int32_t d = N / 32;
  // The number grows even when the bit is being cleared: clearing bit 40 of a one-digit number
  // leaves Length at 2.
  if (d >= A->Length) {
    // Digits above the old length may hold stale values: clear them.
    std::memset(A->Digits + A->Length, 0, size_t(d + 1 - A->Length) * 4);
    A->Length = d + 1;
  }
  if (Value) {
    A->Digits[d] |= 1u << (N % 32);
  } else {
    A->Digits[d] &= ~(1u << (N % 32));
  }
}

void LIntSetLowBit(PLInt A) {
  if (A->Length <= 0) {
    A->Length = 1;
    A->Digits[0] = 1;
    return;
  }
  A->Digits[0] |= 1;
}

void LIntClearLowBit(PLInt A) {
  if (A->Length > 0) A->Digits[0] &= ~1u;
}

int32_t LIntBitCount(PLInt A) {
  Check(A);
  int32_t n = Significant(A);
  if (n == 0) return 0;
  // The top significant digit is not zero, which __builtin_clz needs. Digits 0 and 5 (top) give 32
  // + 3 = 35 bits.
  return 32 * (n - 1) + (32 - __builtin_clz(A->Digits[n - 1]));
}

int32_t LIntDigitCount(PLInt A) { return A->Length; }

void LIntNormalize(PLInt A) {
  Check(A);
  // Zero ends up with Length 0 here, while Trim keeps one digit, so other functions have to accept
  // both forms.
  A->Length = Significant(A);
}

// --- tests --------------------------------------------------------------------------

bool LIntGreater(PLInt A, PLInt B) {
  Check(A);
  Check(B);
  // Compares magnitudes only; the signs play no part, nor do they in LIntCompare.
  return CompareMagnitudes(A->Digits, A->Length, B->Digits, B->Length) > 0;
}

int32_t LIntCompare(PLInt A, PLInt B) {
  Check(A);
  Check(B);
  int32_t la = std::max(Significant(A), 1), lb = std::max(Significant(B), 1);
  // Only the sign of the result has a meaning: three digits against one give 2, and equal lengths
  // give 1, 0 or -1. Zero counts as one digit, whatever its Length.
  if (la != lb) return la - lb;
  return CompareMagnitudes(A->Digits, A->Length, B->Digits, B->Length);
}

bool LIntEqual(PLInt A, PLInt B) {
  Check(A);
  Check(B);
  if (CompareMagnitudes(A->Digits, A->Length, B->Digits, B->Length) != 0) return false;
  // Zero equals zero even if the signs differ, since operations that leave Sign alone can produce
  // a zero with sign 0.
  return A->Sign == B->Sign || Significant(A) == 0;
}

bool LIntIsZero(PLInt A) {
  Check(A);
  return Significant(A) == 0;
}

bool LIntIsOne(PLInt A) {
  Check(A);
  return Significant(A) == 1 && A->Digits[0] == 1;
}

bool LIntIsEven(PLInt A) { return A->Length <= 0 || (A->Digits[0] & 1) == 0; }

bool LIntIsNegative(PLInt A) { return A->Sign == 0; }

}  // namespace ovik
