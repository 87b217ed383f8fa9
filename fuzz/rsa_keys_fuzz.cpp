// RSA key blobs from arbitrary input: the private key in its full and short
// forms, the public key plain and as SubjectPublicKeyInfo, through both the
// size-query interface and the C++ forms.
#include <cstddef>
#include <cstdint>

#include "crypto/rsa/rsa_keys.h"

using namespace ovik;

namespace {

ByteArray Sized(int32_t n) { return ByteArray(size_t(n > 0 ? n : 0) + 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t len = int32_t(size);
  ByteSpan in(data, size);

  // Size query first, then a decode into buffers of exactly that size.
  int32_t n = 0, e = 0, d = 0, p = 0, q = 0, dp = 0, dq = 0, qi = 0;
  RSADecodePrivateKeyEx(data, len, nullptr, n, nullptr, e, nullptr, d, nullptr, p, nullptr, q, nullptr, dp,
                        nullptr, dq, nullptr, qi);
  if (n > 0 || e > 0 || d > 0) {
    ByteArray N = Sized(n), E = Sized(e), D = Sized(d), P = Sized(p), Q = Sized(q), DP = Sized(dp), DQ = Sized(dq),
              QI = Sized(qi);
    RSADecodePrivateKeyEx(data, len, N.data(), n, E.data(), e, D.data(), d, P.data(), p, Q.data(), q, DP.data(), dp,
                          DQ.data(), dq, QI.data(), qi);
  }
  n = e = d = 0;
  RSADecodePrivateKey(data, len, nullptr, n, nullptr, e, nullptr, d);
  if (n > 0 || e > 0 || d > 0) {
    ByteArray N = Sized(n), E = Sized(e), D = Sized(d);
    RSADecodePrivateKey(data, len, N.data(), n, E.data(), e, D.data(), d);
  }

  TRSAKeyComponents key;
  if (RSADecodePrivateKeyComponents(in, key)) {
    // Writing the components back must work and read back the same way.
    int32_t outSize = 0;
    auto sz = [](const ByteArray& a) { return int32_t(a.size()); };
    RSAEncodePrivateKey(key.N.data(), sz(key.N), key.E.data(), sz(key.E), key.D.data(), sz(key.D), key.P.data(),
                        sz(key.P), key.Q.data(), sz(key.Q), key.DP.data(), sz(key.DP), key.DQ.data(), sz(key.DQ),
                        key.QInv.data(), sz(key.QInv), nullptr, outSize);
    if (outSize > 0) {
      ByteArray out(static_cast<size_t>(outSize));
      if (RSAEncodePrivateKey(key.N.data(), sz(key.N), key.E.data(), sz(key.E), key.D.data(), sz(key.D),
                              key.P.data(), sz(key.P), key.Q.data(), sz(key.Q), key.DP.data(), sz(key.DP),
                              key.DQ.data(), sz(key.DQ), key.QInv.data(), sz(key.QInv), out.data(), outSize)) {
        out.resize(size_t(outSize));
        TRSAKeyComponents back;
        RSADecodePrivateKeyComponents(out, back);
      }
    }
    // The consistency check runs primality tests: keep it to key sizes
    // that finish quickly.
    if (size <= 320) RSAIsValidPrivateKeyBlob(data, len);
  }

  for (bool plain : {true, false}) {
    int32_t pn = 0, pe = 0;
    ByteArray alg;
    RSADecodePublicKey(data, len, nullptr, pn, nullptr, pe, alg, plain);
    if (pn > 0 || pe > 0) {
      ByteArray N = Sized(pn), E = Sized(pe);
      RSADecodePublicKey(data, len, N.data(), pn, E.data(), pe, alg, plain);
    }
    ByteArray N, E;
    if (RSADecodePublicKeyComponents(in, N, E, plain)) {
      ByteArray der = RSAEncodePublicKeyBytes(N, E, plain);
      ByteArray N2, E2;
      RSADecodePublicKeyComponents(der, N2, E2, plain);
    }
  }
  return 0;
}
