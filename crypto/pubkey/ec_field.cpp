// EC field arithmetic over long integers.
#include "crypto/pubkey/ec_field.h"

namespace ovik {

void PolynomialToExponentsBytes(ByteSpan F, int32_t& M, int32_t& K1, int32_t& K2, int32_t& K3, int32_t& K4) {
  auto bit = [&](int i) { return (F[F.size() - 1 - size_t(i / 8)] >> (i % 8)) & 1; };
  int bits = 0;
  for (size_t i = 0; i < F.size(); ++i)
    if (F[i]) {
      bits = int(8 * (F.size() - i)) - __builtin_clz(uint32_t(F[i])) + 24;
      break;
    }
  M = bits > 0 ? bits - 1 : 0;
  int32_t* ks[4] = {&K1, &K2, &K3, &K4};
  int from = 1;
  for (int j = 0; j < 4; ++j) {
    *ks[j] = 0;
    for (int i = from; i < M; ++i)
      if (bit(i)) {
        *ks[j] = i;
        break;
      }
    if (!*ks[j]) {
      for (int r = j + 1; r < 4; ++r) *ks[r] = 0;
      break;
    }
    from = *ks[j] + 1;
  }
}

ByteArray ExponentsToPolynomialBytes(int32_t M, int32_t K1, int32_t K2, int32_t K3, int32_t K4) {
  if (M <= 0) return {};
  ByteArray out(size_t(M / 8 + 1), 0);
  auto set = [&](int i) { out[out.size() - 1 - size_t(i / 8)] |= uint8_t(1 << (i % 8)); };
  set(M);
  set(0);
  for (int32_t k : {K1, K2, K3, K4})
    if (k > 0 && k < M) set(k);
  return out;
}

}  // namespace ovik
