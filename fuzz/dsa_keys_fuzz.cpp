// DSA private-key blobs (plain and PKCS#8) and DER signatures
// SEQUENCE { r, s } from arbitrary input.
#include <cstddef>
#include <cstdint>

#include "crypto/dsa/dsa.h"

using namespace ovik;

namespace {

ByteArray Sized(int32_t n) { return ByteArray(size_t(n > 0 ? n : 0) + 1); }

using Decoder = bool (*)(const void*, int32_t, void*, int32_t&, void*, int32_t&, void*, int32_t&, void*, int32_t&,
                         void*, int32_t&);

void DecodeKey(Decoder decode, const uint8_t* data, int32_t len) {
  int32_t p = 0, q = 0, g = 0, y = 0, x = 0;
  decode(data, len, nullptr, p, nullptr, q, nullptr, g, nullptr, y, nullptr, x);
  if (p <= 0 && q <= 0 && g <= 0 && y <= 0 && x <= 0) return;
  ByteArray P = Sized(p), Q = Sized(q), G = Sized(g), Y = Sized(y), X = Sized(x);
  if (!decode(data, len, P.data(), p, Q.data(), q, G.data(), g, Y.data(), y, X.data(), x)) return;
  // Write the key back and read it again.
  int32_t blobSize = 0;
  DSAEncodePrivateKey(P.data(), p, Q.data(), q, G.data(), g, Y.data(), y, X.data(), x, nullptr, blobSize);
  if (blobSize <= 0) return;
  ByteArray blob(static_cast<size_t>(blobSize));
  if (DSAEncodePrivateKey(P.data(), p, Q.data(), q, G.data(), g, Y.data(), y, X.data(), x, blob.data(), blobSize)) {
    int32_t p2 = 0, q2 = 0, g2 = 0, y2 = 0, x2 = 0;
    DSADecodePrivateKey(blob.data(), blobSize, nullptr, p2, nullptr, q2, nullptr, g2, nullptr, y2, nullptr, x2);
  }
}

// The single-layout readers report a malformed blob with an exception by
// design.
template <Decoder decode>
bool NoThrow(const void* b, int32_t n, void* P, int32_t& PS, void* Q, int32_t& QS, void* G, int32_t& GS, void* Y,
             int32_t& YS, void* X, int32_t& XS) {
  try {
    return decode(b, n, P, PS, Q, QS, G, GS, Y, YS, X, XS);
  } catch (const ERozozuRazivuzeError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t len = int32_t(size);
  DecodeKey(DSADecodePrivateKey, data, len);
  DecodeKey(NoThrow<DSADecodePrivateKeyPKCS8>, data, len);
  DecodeKey(NoThrow<DSADecodePrivateKeyPlain>, data, len);

  int32_t r = 0, s = 0;
  DecodeSignature(data, len, nullptr, r, nullptr, s);
  if (r > 0 || s > 0) {
    ByteArray R = Sized(r), S = Sized(s);
    if (DecodeSignature(data, len, R.data(), r, S.data(), s)) {
      int32_t blobSize = 0;
      EncodeSignature(R.data(), r, S.data(), s, nullptr, blobSize);
      if (blobSize > 0) {
        ByteArray blob(static_cast<size_t>(blobSize));
        if (EncodeSignature(R.data(), r, S.data(), s, blob.data(), blobSize)) {
          int32_t r2 = int32_t(R.size()), s2 = int32_t(S.size());
          ByteArray R2(R.size()), S2(S.size());
          DecodeSignature(blob.data(), blobSize, R2.data(), r2, S2.data(), s2);
        }
      }
    }
  }
  return 0;
}
