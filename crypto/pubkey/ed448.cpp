// Ed448 scalar arithmetic, base-point tables, scalar multiplications and X448.
#include "crypto/pubkey/ed448.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ovik {

namespace {

[[noreturn]] void AssertionFailure() { throw EAssertionFailed("Assertion failure"); }

// Fixed capacity of the stack buffers below. The reduction needs two words beyond its input, so
// inputs are checked against this limit before anything is copied.
constexpr int kMaxWords = 80;
using Words = std::array<uint32_t, kMaxWords>;

// Position of the highest set bit plus one, scanning down from the top word; 0 for an empty or
// all-zero vector. It branches on the value, so it is meant for public constants such as
// prime.Low.
int BitLength(const std::vector<uint32_t>& w) {
  for (int i = int(w.size()) - 1; i >= 0; --i)
    if (w[i]) return 32 * i + 32 - __builtin_clz(w[i]);
  return 0;
}

// Shift counts the bits used in the top word, with 0 standing for a full one. For 14 words and
// Shift 30 this gives 32 * 13 + 30 = 446.
int PrimeBits(const TSBBarrettPrime& p) { return 32 * (p.Words - 1) + (p.Shift ? p.Shift : 32); }

// Bits [from, from + 32) of x (nx words); bits past the end read as 0.
inline uint32_t WordAt(const uint32_t* x, int nx, int from) {
  const int w = from >> 5, s = from & 31;
  // Two neighbouring words are joined in 64 bits, so a shift of 0 to 31 needs no special case. For
  // from = 446, w is 13 and s is 30: two bits come from word 13 and thirty from word 14.
  uint64_t lo = w < nx ? x[w] : 0;
  uint64_t hi = w + 1 < nx ? x[w + 1] : 0;
  return uint32_t(((hi << 32) | lo) >> s);
}

}  // namespace

// The group order q = 2^446 - Low, built once on first use; Low fills 7 words, which is what makes
// folding cheap.
const TSBBarrettPrime& Ed448ScalarPrime() {
  static const TSBBarrettPrime q = [] {
    TSBBarrettPrime p;
    p.Words = 14;
    p.Shift = 30;
    p.LowWords = 7;
    // 2^446 - q
    p.Low = {0x54a7bb0d, 0xdc873d6d, 0x723a70aa, 0xde933d8d, 0x5129c96f, 0x3bb124b6, 0x8335dc16};
    return p;
  }();
  return q;
}

// Folds the bits above k back with 2^k = Low (mod prime) until the value is
// below 2 * prime, then subtracts the prime once by mask. Every loop count
// depends on the lengths only, never on the value.
void BarrettReduce(uint32_t* a, int32_t nA, uint32_t carryIn, const TSBBarrettPrime& prime) {
  // The input needs at least W words, and carryIn is taken as one more word above a[nA - 1]. The
  // result lands in the low W words of a and the rest are cleared.
  const int W = prime.Words, k = PrimeBits(prime), lw = prime.LowWords;
  if (W <= 0 || nA < W || nA + 2 > kMaxWords || lw > W) AssertionFailure();
  const int lowBits = BitLength(prime.Low);
  Words cur{};
  std::copy(a, a + nA, cur.begin());
  cur[nA] = carryIn;
  int n = nA + 1;           // words in use
  int bound = 32 * n;       // the value is below 2^bound
  // For a product of two 14-word scalars nA is 29, so bound starts at 960. With k = 446 and a
  // 224-bit Low it falls to 739, then 518, and the third pass has a product of 72 + 224 = 296 bits
  // and ends the loop.
  while (bound > k) {
    const int hiBits = bound - k;
    const int nh = (hiBits + 31) / 32;
    Words hi{}, next{};
    for (int i = 0; i < nh; ++i) hi[i] = WordAt(cur.data(), n, k + 32 * i);
    // The top word of hi is trimmed to hiBits, and next keeps the bits below k, so the two parts
    // do not overlap and the split loses nothing.
    if (hiBits % 32) hi[nh - 1] &= (uint32_t(1) << (hiBits % 32)) - 1;
    for (int i = 0; i < W; ++i) next[i] = cur[i];
    if (k % 32) next[W - 1] &= (uint32_t(1) << (k % 32)) - 1;
    // One word more than the longer of the kept part and the product, leaving room for the carry
    // of their sum.
    const int m = std::max(W, nh + lw) + 1;
    for (int i = 0; i < nh; ++i) {
      uint64_t carry = 0;
      for (int j = 0; j < lw; ++j) {
        uint64_t t = uint64_t(hi[i]) * prime.Low[j] + next[i + j] + carry;
        next[i + j] = uint32_t(t);
        carry = t >> 32;
      }
      // The carry runs to the top whatever its value: an early end would
      // tell about a secret scalar.
      for (int j = i + lw; j < m; ++j) {
        uint64_t t = uint64_t(next[j]) + carry;
        next[j] = uint32_t(t);
        carry = t >> 32;
      }
    }
    cur = next;
    n = m;
    const int prodBits = hiBits + lowBits;
    if (prodBits <= k - 1) {
      bound = k;  // now below 2^k + 2^(k-1), that is below 2 * prime
      break;
    }
    // The sum of two numbers needs at most one bit more than the longer one, hence the + 1.
    bound = std::max(k, prodBits) + 1;
  }
  // t = cur + Low; cur >= prime exactly when t reaches 2^k.
  Words t{};
  uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t s = uint64_t(cur[i]) + (i < lw ? prime.Low[i] : 0) + carry;
    t[i] = uint32_t(s);
    carry = s >> 32;
  }
  uint32_t over = 0;
  // Collects everything at bit k and above into one word, so the choice between t and cur becomes
  // a mask and not a branch.
  for (int i = 0; i * 32 + k < 32 * n; ++i) over |= WordAt(t.data(), n, k + 32 * i);
  const uint32_t useT = uint32_t(CTMaskNonZero(over));
  // Dropping bit k from cur + Low leaves cur + Low - 2^k, which is cur - prime.
  if (k % 32) t[W - 1] &= (uint32_t(1) << (k % 32)) - 1;
  for (int i = 0; i < W; ++i) a[i] = (t[i] & useT) | (cur[i] & ~useT);
  for (int i = W; i < nA; ++i) a[i] = 0;
  SecureZero(cur.data(), sizeof cur);
  SecureZero(t.data(), sizeof t);
}

// Computes a * b, plus the old acc when accumulate is set, reduced modulo the prime. The work is
// done in a local buffer and acc is written last, so acc may be the same array as a or b. Words of
// acc above the prime's length are set to zero.
void BarrettMulOrMac(uint32_t* acc, int32_t nAcc, const uint32_t* a, int32_t nA, const uint32_t* b, int32_t nB,
                     const TSBBarrettPrime& prime, bool accumulate) {
  if (nAcc < prime.Words) AssertionFailure();
  // The extra word takes the carry of the accumulation, so the sum cannot overflow the buffer.
  const int n = std::max({nA + nB, prime.Words, accumulate ? nAcc : 0}) + 1;
  if (n + 2 > kMaxWords) AssertionFailure();
  Words t{};
  for (int i = 0; i < nA; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < nB; ++j) {
      // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), equals 2^64 - 1, so s cannot overflow.
      uint64_t s = uint64_t(a[i]) * b[j] + t[i + j] + carry;
      t[i + j] = uint32_t(s);
      carry = s >> 32;
    }
    t[i + nB] = uint32_t(carry);
  }
  if (accumulate) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t s = uint64_t(t[i]) + (i < nAcc ? acc[i] : 0) + carry;
      t[i] = uint32_t(s);
      carry = s >> 32;
    }
  }
  BarrettReduce(t.data(), n, 0, prime);
  for (int i = 0; i < nAcc; ++i) acc[i] = i < prime.Words ? t[i] : 0;
  SecureZero(t.data(), sizeof t);
}

// Reads 56 little-endian bytes and returns a mask telling whether the value is below q. The words
// are stored unreduced in either case, so a caller that needs a canonical scalar must test the
// mask.
uint32_t Ed448ScalarDeserialize(TSBEd448Words& out, const uint8_t* b) {
  const TSBBarrettPrime& q = Ed448ScalarPrime();
  out.assign(14, 0);
  for (int i = 0; i < 14; ++i) out[i] = LoadLE32(b + 4 * i);
  // Below q exactly when out + Low stays below 2^446.
  uint64_t carry = 0;
  uint32_t top = 0;
  for (int i = 0; i < 14; ++i) {
    uint64_t s = uint64_t(out[i]) + (i < q.LowWords ? q.Low[i] : 0) + carry;
    carry = s >> 32;
    // Bits 446 and 447 of the sum sit in the top two bits of word 13; a carry out of that word
    // means 2^448 or more. Either one shows that the value is at least q.
    if (i == 13) top = uint32_t(s) >> 30;
  }
  return uint32_t(CTMaskIsZero(top | uint32_t(carry)));
}

uint32_t Ed448ScalarDeserialize(TSBEd448Words& out, const ByteArray& bytes) {
  if (bytes.size() < 56) RaiseIncorrectLength();
  return Ed448ScalarDeserialize(out, bytes.data());
}

// Accepts a value of any length up to 308 bytes (77 words) and reduces it mod q; longer input
// raises an error. Short input is padded with zero words to 14, the least that BarrettReduce
// takes. For example, 114 bytes occupy 29 words.
void Ed448ScalarDeserializeReduce(TSBEd448Words& out, const uint8_t* bytes, size_t nBytes) {
  const TSBBarrettPrime& q = Ed448ScalarPrime();
  const int nw = std::max<int>(int((nBytes + 3) / 4), q.Words);
  if (nw + 3 > kMaxWords) RaiseIncorrectLength();
  Words t{};
  for (size_t i = 0; i < nBytes; ++i) t[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  BarrettReduce(t.data(), nw, 0, q);
  out.assign(t.begin(), t.begin() + 14);
  SecureZero(t.data(), sizeof t);
}

void Ed448ScalarDeserializeReduce(TSBEd448Words& out, const ByteArray& bytes) {
  Ed448ScalarDeserializeReduce(out, bytes.data(), bytes.size());
}

// Writes whole words only. With nBytes = 57 it stores 14 words, and byte 56 keeps whatever the
// caller had there.
void Ed448ScalarSerialize(uint8_t* bytes, const TSBEd448Words& words, size_t nBytes) {
  for (size_t i = 0; i < nBytes / 4 && i < words.size(); ++i) StoreLE32(bytes + 4 * i, words[i]);
}

void Ed448ScalarMulOrMac(TSBEd448Words& acc, const TSBEd448Words& a, const TSBEd448Words& b, bool accumulate) {
  // Gives BarrettMulOrMac its full 14 words; an empty acc becomes zero, so accumulating into it
  // yields the plain product.
  acc.resize(14, 0);
  BarrettMulOrMac(acc.data(), 14, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), Ed448ScalarPrime(),
                  accumulate);
}

// ---------------- tables ----------------

TElFixedBaseTable448::TElFixedBaseTable448(const TSBGroupElement448_Affine& base) : FBase(base) {
  // The extensible form feeds the doubling table and the twisted form the comb table. Both tables
  // are built later, on first use.
  Ed448AffineToExtensible(FBaseExtensible, FBase);
  Ed448MapToTwisted(FBaseTwisted, FBaseExtensible);
}

TElFixedBaseTable448& TElFixedBaseTable448::Instance() {
  static TElFixedBaseTable448 instance([] {
    TSBGroupElement448_Affine b;
    Ed448BasePoint(b);
    return b;
  }());
  return instance;
}

void TElFixedBaseTable448::EnsureCombTable() {
  // call_once lets concurrent first users wait for a single build; if the build throws, the next
  // call tries again.
  std::call_once(FCombOnce, [this] { BuildCombTable(); });
}

void TElFixedBaseTable448::EnsureDoublingTable() {
  std::call_once(FDoublingOnce, [this] { BuildDoublingTable(); });
}

void TElFixedBaseTable448::BuildCombTable() {
  // Multiples 0..15 of the twisted base, normalised to z = 1 with one inversion.
  TSBGroupElement448_ExtensibleArray pts(16);
  Ed448IdentityExtensible(pts[0]);
  pts[1] = FBaseTwisted;
  TSBGroupElement448_TwistedProjectiveNiels pn;
  Ed448TwistedToProjectiveNiels(pn, FBaseTwisted);
  for (int i = 2; i < 16; ++i) {
    pts[i] = pts[i - 1];
    Ed448TwistedAddProjectiveNiels(pts[i], pn);
  }
  TSBFieldElement448_Array zs(16), zis(16);
  for (int i = 0; i < 16; ++i) zs[i] = pts[i].z;
  // All 16 z values are inverted together, because a separate field inversion per point would cost
  // far more.
  Fe448BatchInvert(zis.data(), zs.data(), 16);
  TSBFieldElement448 two, half;
  Fe448Zero(two);
  two.v[0] = 2;
  Fe448Invert(half, two);
  TSBGroupElement448_TwistedNielsArray table(16);
  for (int i = 0; i < 16; ++i) {
    TSBFieldElement448 x, y, t;
    Fe448Mul(x, pts[i].x, zis[i]);
    Fe448Mul(y, pts[i].y, zis[i]);
    // With x and y affine, an entry holds a = (y - x) / 2, b = (y + x) / 2 and c = -39082 * x * y.
    // The factor is the d of the twisted curve, one less than the -39081 of Ed448.
    Fe448Sub(t, y, x);
    Fe448Mul(table[i].a, t, half);
    Fe448Add(t, y, x);
    Fe448Mul(table[i].b, t, half);
    Fe448Mul(t, x, y);
    Fe448MulWord(t, t, 39082);
    Fe448Neg(table[i].c, t);
    Fe448StrongReduce(table[i].a);
    Fe448StrongReduce(table[i].b);
    Fe448StrongReduce(table[i].c);
  }
  FCombTable = std::move(table);
}

// Entry i is 2^i times the base on the untwisted curve, one entry for each of the 448 scalar bits.
void TElFixedBaseTable448::BuildDoublingTable() {
  TSBGroupElement448_ExtensibleArray table(448);
  TSBGroupElement448_Extensible p = FBaseExtensible;
  table[0] = p;
  for (int i = 1; i < 448; ++i) {
    Ed448Double(p);
    table[i] = p;
  }
  FDoublingTable = std::move(table);
}

// ---------------- scalar multiplications ----------------

namespace {
void CondMoveExtensible(TSBGroupElement448_Extensible& p, const TSBGroupElement448_Extensible& r, uint32_t bit) {
  TSBGroupElement448_Extensible t = r;
  // swap by mask then drop the other: a conditional move without branches
  Fe448CondSwap(p.x, t.x, bit);
  Fe448CondSwap(p.y, t.y, bit);
  Fe448CondSwap(p.z, t.z, bit);
  Fe448CondSwap(p.t, t.t, bit);
  Fe448CondSwap(p.u, t.u, bit);
}

void ZeroNiels(TSBGroupElement448_TwistedNiels& n) {
  Fe448Zero(n.a);
  Fe448Zero(n.b);
  Fe448Zero(n.c);
}

void CondMoveField(TSBFieldElement448& f, const TSBFieldElement448& g, uint64_t mask) {
  // A mask of all ones turns f into g, and a zero mask leaves f as it is.
  for (int i = 0; i < 8; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}
}  // namespace

// Adds up the doubling table entries of the set bits, so no doubling is needed here. The scalar
// must have exactly 14 words and may exceed q, which X448 relies on.
void Ed448ScalarMultBase(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar,
                         TElFixedBaseTable448& table) {
  if (scalar.size() != 14) RaiseIncorrectLength();
  table.EnsureDoublingTable();
  const TSBGroupElement448_ExtensibleArray& dt = table.DoublingTable();
  // Every bit costs one addition; the sum is kept only where the bit is set.
  Ed448IdentityExtensible(p);
  for (int i = 0; i < 448; ++i) {
    TSBGroupElement448_Extensible r = p;
    Ed448Add(r, dt[i]);
    CondMoveExtensible(p, r, (scalar[i >> 5] >> (i & 31)) & 1);
  }
}

// Reads table[first + index] by visiting all count entries and merging the match through a mask,
// so the memory access pattern does not depend on index. An index outside 0 to count - 1 matches
// nothing and leaves n all zero.
void Ed448LookupNiels(TSBGroupElement448_TwistedNiels& n, const TSBGroupElement448_TwistedNielsArray& table,
                      int32_t first, int32_t count, int32_t index) {
  ZeroNiels(n);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t m = CTMaskEqual(uint64_t(uint32_t(i)), uint64_t(uint32_t(index)));
    const TSBGroupElement448_TwistedNiels& e = table[size_t(first + i)];
    CondMoveField(n.a, e.a, m);
    CondMoveField(n.b, e.b, m);
    CondMoveField(n.c, e.c, m);
  }
}

void Ed448LookupProjectiveNiels(TSBGroupElement448_TwistedProjectiveNiels& pn,
                                const TSBGroupElement448_TwistedProjectiveNielsArray& table, int32_t count,
                                int32_t index) {
  Fe448Zero(pn.a);
  Fe448Zero(pn.b);
  Fe448Zero(pn.c);
  Fe448Zero(pn.z);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t m = CTMaskEqual(uint64_t(uint32_t(i)), uint64_t(uint32_t(index)));
    const TSBGroupElement448_TwistedProjectiveNiels& e = table[size_t(i)];
    CondMoveField(pn.a, e.a, m);
    CondMoveField(pn.b, e.b, m);
    CondMoveField(pn.c, e.c, m);
    CondMoveField(pn.z, e.z, m);
  }
}

// Fixed 4-bit windows from the top digit down, giving a point on the twisted curve. nbits serves
// as a range check alone: outside 1 to 448 the call returns with p untouched, and inside it all
// 112 windows are processed.
void Ed448TwistedScalarMultBaseComb(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar, int32_t nbits,
                                    TElFixedBaseTable448& table) {
  if (nbits <= 0 || nbits > 448) return;
  table.EnsureCombTable();
  uint32_t s[14] = {};
  // A shorter scalar is padded with zero words; words past the fourteenth are ignored.
  for (int i = 0; i < 14 && i < int(scalar.size()); ++i) s[i] = scalar[i];
  TSBGroupElement448_Extensible r;
  Ed448IdentityExtensible(r);
  TSBGroupElement448_TwistedNiels n;
  for (int w = 111; w >= 0; --w) {
    if (w != 111)
      for (int d = 0; d < 4; ++d) Ed448TwistedDouble(r);
    // Eight digits per word: w = 111 takes word 13 shifted by 28. A zero digit picks the identity
    // entry, so the addition is done for it as well.
    const int idx = int((s[w >> 3] >> (4 * (w & 7))) & 15);
    Ed448LookupNiels(n, table.CombTable(), 0, 16, idx);
    Ed448TwistedAddNiels(r, n);
  }
  p = r;
}

// Multiplies p in place, with the same windows as the base version but a table made for this
// point. Its entries stay projective, which saves an inversion for a table used once.
void Ed448TwistedScalarMult(TSBGroupElement448_Extensible& p, const TSBEd448Words& scalar) {
  if (scalar.size() != 14) RaiseIncorrectLength();
  TSBGroupElement448_TwistedProjectiveNielsArray m(16);
  TSBGroupElement448_Extensible acc, id;
  Ed448IdentityExtensible(id);
  Ed448TwistedToProjectiveNiels(m[0], id);
  Ed448TwistedToProjectiveNiels(m[1], p);
  // acc runs through 2p, 3p and so on to 15p; p itself is overwritten only at the end, after the
  // table is complete.
  acc = p;
  for (int i = 2; i < 16; ++i) {
    Ed448TwistedAddProjectiveNiels(acc, m[1]);
    Ed448TwistedToProjectiveNiels(m[i], acc);
  }
  TSBGroupElement448_Extensible r = id;
  TSBGroupElement448_TwistedProjectiveNiels pn;
  for (int w = 111; w >= 0; --w) {
    if (w != 111)
      for (int d = 0; d < 4; ++d) Ed448TwistedDouble(r);
    const int idx = int((scalar[size_t(w >> 3)] >> (4 * (w & 7))) & 15);
    Ed448LookupProjectiveNiels(pn, m, 16, idx);
    Ed448TwistedAddProjectiveNiels(r, pn);
  }
  p = r;
}

// ---------------- X448 ----------------

void X448(const ByteArray& k, const ByteArray& u, ByteArray& out) {
  if (k.size() != 56 || u.size() != 56 || out.size() != 56) RaiseIncorrectLength();
  // The base point is u = 5 in little-endian form: a first byte of 5 and 55 zero bytes. Only this
  // exact encoding takes the table path.
  bool isBase = u[0] == 5;
  for (size_t i = 1; i < 56 && isBase; ++i) isBase = u[i] == 0;
  if (!isBase) {
    X448Ladder(k, u, out);
    return;
  }
  // Base point: u = y^2 / x^2 of the Edwards multiple (the base point has y^2/x^2 = 5).
  uint8_t e[56];
  std::memcpy(e, k.data(), 56);
  // Clamping as X448 defines it: the two lowest bits are cleared and bit 447 is set.
  e[0] &= 0xFC;
  e[55] |= 0x80;
  TSBEd448Words w;
  // The returned mask is ignored, since with bit 447 set the value always exceeds q. Only the
  // unreduced words are wanted.
  Ed448ScalarDeserialize(w, e);
  SecureZero(e, sizeof e);
  TSBGroupElement448_Extensible P;
  Ed448ScalarMultBase(P, w, TElFixedBaseTable448::Instance());
  std::fill(w.begin(), w.end(), 0);
  TSBFieldElement448 x2, y2;
  Fe448Sqr(x2, P.x);
  Fe448Sqr(y2, P.y);
  Fe448Invert(x2, x2);
  Fe448Mul(y2, y2, x2);
  Fe448Serialize(out.data(), y2);
}

}  // namespace ovik
