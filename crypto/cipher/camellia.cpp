/*
 * Implements the Camellia block cipher: a key becomes one flat array of 32-bit words, and a single
 * routine runs blocks through it in either direction. Both expansion functions derive the same
 * subkeys through Schedule and flatten them with Store; the decryption one reverses their order
 * first. CamelliaProcessBlock therefore has no direction flag: the schedule it is handed decides
 * whether it enciphers or deciphers. The word offsets written by Store and read by
 * CamelliaProcessBlock are one layout and must change together.
 */
#include "crypto/cipher/camellia.h"

#include <array>
#include <cstring>

namespace ovik {

namespace {

constexpr uint8_t kSBox1[256] = {
    112, 130, 44,  236, 179, 39,  192, 229, 228, 133, 87,  53,  234, 12,  174, 65,  35,  239, 107,
    147, 69,  25,  165, 33,  237, 14,  79,  78,  29,  101, 146, 189, 134, 184, 175, 143, 124, 235,
    31,  206, 62,  48,  220, 95,  94,  197, 11,  26,  166, 225, 57,  202, 213, 71,  93,  61,  217,
    1,   90,  214, 81,  86,  108, 77,  139, 13,  154, 102, 251, 204, 176, 45,  116, 18,  43,  32,
    240, 177, 132, 153, 223, 76,  203, 194, 52,  126, 118, 5,   109, 183, 169, 49,  209, 23,  4,
    215, 20,  88,  58,  97,  222, 27,  17,  28,  50,  15,  156, 22,  83,  24,  242, 34,  254, 68,
    207, 178, 195, 181, 122, 145, 36,  8,   232, 168, 96,  252, 105, 80,  170, 208, 160, 125, 161,
    137, 98,  151, 84,  91,  30,  149, 224, 255, 100, 210, 16,  196, 0,   72,  163, 247, 117, 219,
    138, 3,   230, 218, 9,   63,  221, 148, 135, 92,  131, 2,   205, 74,  144, 51,  115, 103, 246,
    243, 157, 127, 191, 226, 82,  155, 216, 38,  200, 55,  198, 59,  129, 150, 111, 75,  19,  190,
    99,  46,  233, 121, 167, 140, 159, 110, 188, 142, 41,  245, 249, 182, 47,  253, 180, 89,  120,
    152, 6,   106, 231, 70,  113, 186, 212, 37,  171, 66,  136, 162, 141, 250, 114, 7,   185, 85,
    248, 238, 172, 10,  54,  73,  42,  104, 60,  56,  241, 164, 64,  40,  211, 123, 187, 201, 67,
    193, 21,  227, 173, 244, 119, 199, 128, 158};

constexpr uint8_t Rol8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

// SBOX2..4 follow from SBOX1 by rotations.
constexpr std::array<std::array<uint8_t, 256>, 4> MakeBoxes() {
  // Boxes 1 and 2 rotate the output of the base table, while box 3 rotates its index. For x = 0
  // the base entry 112 (0x70) gives 224 (0xE0) in box 1 and 56 (0x38) in box 2; box 3 at x = 128
  // reads base entry 1, which is 130.
  std::array<std::array<uint8_t, 256>, 4> s{};
  for (int x = 0; x < 256; ++x) {
    s[0][x] = kSBox1[x];
    s[1][x] = Rol8(kSBox1[x], 1);
    s[2][x] = Rol8(kSBox1[x], 7);
    s[3][x] = kSBox1[Rol8(uint8_t(x), 1)];
  }
  return s;
}
constexpr auto kBox = MakeBoxes();

const uint64_t kSigma[6] = {0xA09E667F3BCC908BULL, 0xB67AE8584CAA73B2ULL, 0xC6EF372FE94F82BEULL,
                            0x54FF53A5F1D36F1CULL, 0x10E527FADE682D1DULL, 0xB05688C2B3E6C1FDULL};

// The Feistel round function: XORs in the subkey, substitutes each byte, then mixes the bytes
// linearly. It need not be invertible, because callers only XOR its result into the other half.
// Schedule uses it too, with kSigma entries as the keys.
uint64_t CamelliaF(uint64_t in, uint64_t key) {
  uint64_t x = in ^ key;
  uint8_t t[8];
  // Byte 0 is the most significant byte, matching the big-endian reassembly at the end.
  for (int i = 0; i < 8; ++i) t[i] = uint8_t(x >> (56 - 8 * i));
  // The box order is 0, 1, 2, 3, 1, 2, 3, 0, so the second four bytes do not repeat the order of
  // the first four.
  t[0] = kBox[0][t[0]]; t[1] = kBox[1][t[1]]; t[2] = kBox[2][t[2]]; t[3] = kBox[3][t[3]];
  t[4] = kBox[1][t[4]]; t[5] = kBox[2][t[5]]; t[6] = kBox[3][t[6]]; t[7] = kBox[0][t[7]];
  uint8_t y[8];
  y[0] = t[0] ^ t[2] ^ t[3] ^ t[5] ^ t[6] ^ t[7];
  y[1] = t[0] ^ t[1] ^ t[3] ^ t[4] ^ t[6] ^ t[7];
  y[2] = t[0] ^ t[1] ^ t[2] ^ t[4] ^ t[5] ^ t[7];
  y[3] = t[1] ^ t[2] ^ t[3] ^ t[4] ^ t[5] ^ t[6];
  y[4] = t[0] ^ t[1] ^ t[5] ^ t[6] ^ t[7];
  y[5] = t[1] ^ t[2] ^ t[4] ^ t[6] ^ t[7];
  y[6] = t[2] ^ t[3] ^ t[4] ^ t[5] ^ t[7];
  y[7] = t[0] ^ t[3] ^ t[4] ^ t[5] ^ t[6];
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | y[i];
  return r;
}

inline uint32_t Rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Keyed linear-looking layer placed between groups of six rounds. The second step uses the xr just
// updated, so the order of the two statements matters.
uint64_t CamelliaFL(uint64_t x, uint64_t k) {
  uint32_t xl = uint32_t(x >> 32), xr = uint32_t(x), kl = uint32_t(k >> 32), kr = uint32_t(k);
  xr ^= Rol32(xl & kl, 1);
  xl ^= (xr | kr);
  return uint64_t(xl) << 32 | xr;
}

// Undoes CamelliaFL under the same key by running its two steps backwards: yr still holds the
// value that was ORed in, so yl is restored first and then serves to restore yr.
uint64_t CamelliaFLInv(uint64_t y, uint64_t k) {
  uint32_t yl = uint32_t(y >> 32), yr = uint32_t(y), kl = uint32_t(k >> 32), kr = uint32_t(k);
  yl ^= (yr | kr);
  yr ^= Rol32(yl & kl, 1);
  return uint64_t(yl) << 32 | yr;
}

struct U128 {
  uint64_t Hi, Lo;
};

// Rotates left by n bits, n taken modulo 128.
U128 CamelliaRotate128(U128 v, int n) {
  n %= 128;
  // The remainder keeps the sign of n, so -1 becomes 127 here.
  if (n < 0) n += 128;
  // Swapping the halves is a rotation by 64, which leaves n in 0..63. A rotation by 94 becomes a
  // swap and then 30.
  if (n >= 64) {
    std::swap(v.Hi, v.Lo);
    n -= 64;
  }
  // Without this return, n = 0 would shift a 64-bit value right by 64, which is undefined.
  if (n == 0) return v;
  return U128{(v.Hi << n) | (v.Lo >> (64 - n)), (v.Lo << n) | (v.Hi >> (64 - n))};
}

// Round keys, FL-layer keys and whitening keys, in encryption order as Schedule fills them.
struct Subkeys {
  uint64_t K[24], KL[6], KW[4];
};

// Low half first; Get relies on the same order.
void Put(uint32_t* w, uint64_t v) {
  w[0] = uint32_t(v);
  w[1] = uint32_t(v >> 32);
}
uint64_t Get(const uint32_t* w) { return uint64_t(w[1]) << 32 | w[0]; }

// Expects a key of 16, 24 or 32 bytes, checked by the callers, and a zeroed s, since the 16-byte
// path leaves K[18..23] and KL[4..5] unwritten.
void Schedule(ByteSpan key, Subkeys& s) {
  U128 kl{LoadBE64(key.data()), LoadBE64(key.data() + 8)}, kr{0, 0};
  if (key.size() == 24) {
    // A 24-byte key fills only half of kr; the other half is its complement.
    kr.Hi = LoadBE64(key.data() + 16);
    kr.Lo = ~kr.Hi;
  } else if (key.size() == 32) {
    kr = U128{LoadBE64(key.data() + 16), LoadBE64(key.data() + 24)};
  }
  uint64_t d1 = kl.Hi ^ kr.Hi, d2 = kl.Lo ^ kr.Lo;
  d2 ^= CamelliaF(d1, kSigma[0]);
  d1 ^= CamelliaF(d2, kSigma[1]);
  // kl is mixed back in between the two pairs of rounds that produce ka.
  d1 ^= kl.Hi;
  d2 ^= kl.Lo;
  d2 ^= CamelliaF(d1, kSigma[2]);
  d1 ^= CamelliaF(d2, kSigma[3]);
  U128 ka{d1, d2};
  auto at = [](U128 v, int n, bool hi) {
    U128 r = CamelliaRotate128(v, n);
    return hi ? r.Hi : r.Lo;
  };
  if (key.size() == 16) {
    s.KW[0] = at(kl, 0, true);   s.KW[1] = at(kl, 0, false);
    s.K[0] = at(ka, 0, true);    s.K[1] = at(ka, 0, false);
    s.K[2] = at(kl, 15, true);   s.K[3] = at(kl, 15, false);
    s.K[4] = at(ka, 15, true);   s.K[5] = at(ka, 15, false);
    s.KL[0] = at(ka, 30, true);  s.KL[1] = at(ka, 30, false);
    s.K[6] = at(kl, 45, true);   s.K[7] = at(kl, 45, false);
    // K[8] and K[9] come from different rotations of different values, unlike the other pairs
    // here.
    s.K[8] = at(ka, 45, true);   s.K[9] = at(kl, 60, false);
    s.K[10] = at(ka, 60, true);  s.K[11] = at(ka, 60, false);
    s.KL[2] = at(kl, 77, true);  s.KL[3] = at(kl, 77, false);
    s.K[12] = at(kl, 94, true);  s.K[13] = at(kl, 94, false);
    s.K[14] = at(ka, 94, true);  s.K[15] = at(ka, 94, false);
    s.K[16] = at(kl, 111, true); s.K[17] = at(kl, 111, false);
    s.KW[2] = at(ka, 111, true); s.KW[3] = at(ka, 111, false);
    return;
  }
  // Longer keys need a fourth 128-bit value, kb, made from ka and kr by two more rounds.
  d1 = ka.Hi ^ kr.Hi;
  d2 = ka.Lo ^ kr.Lo;
  d2 ^= CamelliaF(d1, kSigma[4]);
  d1 ^= CamelliaF(d2, kSigma[5]);
  U128 kb{d1, d2};
  s.KW[0] = at(kl, 0, true);   s.KW[1] = at(kl, 0, false);
  s.K[0] = at(kb, 0, true);    s.K[1] = at(kb, 0, false);
  s.K[2] = at(kr, 15, true);   s.K[3] = at(kr, 15, false);
  s.K[4] = at(ka, 15, true);   s.K[5] = at(ka, 15, false);
  s.KL[0] = at(kr, 30, true);  s.KL[1] = at(kr, 30, false);
  s.K[6] = at(kb, 30, true);   s.K[7] = at(kb, 30, false);
  s.K[8] = at(kl, 45, true);   s.K[9] = at(kl, 45, false);
  s.K[10] = at(ka, 45, true);  s.K[11] = at(ka, 45, false);
  s.KL[2] = at(kl, 60, true);  s.KL[3] = at(kl, 60, false);
  s.K[12] = at(kr, 60, true);  s.K[13] = at(kr, 60, false);
  s.K[14] = at(kb, 60, true);  s.K[15] = at(kb, 60, false);
  s.K[16] = at(kl, 77, true);  s.K[17] = at(kl, 77, false);
  s.KL[4] = at(ka, 77, true);  s.KL[5] = at(ka, 77, false);
  s.K[18] = at(kr, 94, true);  s.K[19] = at(kr, 94, false);
  s.K[20] = at(ka, 94, true);  s.K[21] = at(ka, 94, false);
  s.K[22] = at(kl, 111, true); s.K[23] = at(kl, 111, false);
  s.KW[2] = at(kb, 111, true); s.KW[3] = at(kb, 111, false);
}

// Lays the words out as K at 0..47, KL at 48..59 and KW at 60..67.
void Store(const Subkeys& s, TCamelliaKeySchedule& ks) {
  std::memset(ks.W, 0, sizeof ks.W);
  for (int i = 0; i < 24; ++i) Put(ks.W + 2 * i, s.K[i]);
  for (int i = 0; i < 6; ++i) Put(ks.W + 48 + 2 * i, s.KL[i]);
  for (int i = 0; i < 4; ++i) Put(ks.W + 60 + 2 * i, s.KW[i]);
}

bool GoodLength(ByteSpan key) { return key.size() == 16 || key.size() == 24 || key.size() == 32; }

}  // namespace

// On a bad key length it returns false and leaves ks untouched.
bool CamelliaExpandEncryptionKey(ByteSpan key, TCamelliaKeySchedule& ks) noexcept {
  if (!GoodLength(key)) return false;
  Subkeys s{};
  Schedule(key, s);
  Store(s, ks);
  SecureZero(&s, sizeof s);
  return true;
}

bool CamelliaExpandDecryptionKey(ByteSpan key, TCamelliaKeySchedule& ks) noexcept {
  if (!GoodLength(key)) return false;
  Subkeys s{};
  Schedule(key, s);
  // Only the subkeys in use are reversed. For a 16-byte key K[0] trades with K[17]; reversing all
  // 24 would move the unused zero entries to the front.
  int nk = key.size() == 16 ? 18 : 24, nl = key.size() == 16 ? 4 : 6;
  // Whitening keys swap as pairs, keeping the order within each pair, unlike the full reversal of
  // K and KL.
  std::swap(s.KW[0], s.KW[2]);
  std::swap(s.KW[1], s.KW[3]);
  for (int i = 0; i < nk / 2; ++i) std::swap(s.K[i], s.K[nk - 1 - i]);
  for (int i = 0; i < nl / 2; ++i) std::swap(s.KL[i], s.KL[nl - 1 - i]);
  Store(s, ks);
  SecureZero(&s, sizeof s);
  return true;
}

// Transforms one block in place. longKey must be false for a schedule from a 16-byte key and true
// for 24 or 32 bytes, as ks is not consulted for the length.
void CamelliaProcessBlock(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3,
                          const TCamelliaKeySchedule& ks, bool longKey) noexcept {
  const uint32_t* w = ks.W;
  // The words arrive in little-endian form, while the cipher works on big-endian halves.
  uint64_t d1 = uint64_t(__builtin_bswap32(w0)) << 32 | __builtin_bswap32(w1);
  uint64_t d2 = uint64_t(__builtin_bswap32(w2)) << 32 | __builtin_bswap32(w3);
  d1 ^= Get(w + 60);
  d2 ^= Get(w + 62);
  int groups = longKey ? 4 : 3;
  for (int g = 0; g < groups; ++g) {
    const uint32_t* k = w + 12 * g;
    d2 ^= CamelliaF(d1, Get(k));
    d1 ^= CamelliaF(d2, Get(k + 2));
    d2 ^= CamelliaF(d1, Get(k + 4));
    d1 ^= CamelliaF(d2, Get(k + 6));
    d2 ^= CamelliaF(d1, Get(k + 8));
    d1 ^= CamelliaF(d2, Get(k + 10));
    // The layer falls between groups only, so three groups use KL[0..3] and four use KL[0..5].
    if (g + 1 < groups) {
      d1 = CamelliaFL(d1, Get(w + 48 + 4 * g));
      d2 = CamelliaFLInv(d2, Get(w + 50 + 4 * g));
    }
  }
  // The halves leave in exchanged order, d2 first. This lets the same round sequence undo itself
  // when the subkeys are reversed.
  d2 ^= Get(w + 64);
  d1 ^= Get(w + 66);
  w0 = __builtin_bswap32(uint32_t(d2 >> 32));
  w1 = __builtin_bswap32(uint32_t(d2));
  w2 = __builtin_bswap32(uint32_t(d1 >> 32));
  w3 = __builtin_bswap32(uint32_t(d1));
}

}  // namespace ovik
