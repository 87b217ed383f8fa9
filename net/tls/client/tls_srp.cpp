// SRP-6a as TLS uses it: x = SHA1(s | SHA1(I ":" P)), k = SHA1(N | PAD(g)),
// u = SHA1(PAD(A) | PAD(B)), S = (B - k g^x)^(a + u x) mod N.
#include "net/tls/client/tls_srp.h"

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/math/lint.h"

namespace ovik {
namespace {

// LInt values freed (and wiped) on every path out.
class TSRPNumbers {
public:
  explicit TSRPNumbers(size_t Count) : FValues(Count, nullptr) {
    for (PLInt& v : FValues) LIntCreate(v);
  }
  ~TSRPNumbers() {
    for (PLInt& v : FValues) LIntDestroy(v);
  }
  PLInt operator[](size_t i) const { return FValues[i]; }

private:
  std::vector<PLInt> FValues;
};

ByteArray SHA1Of(std::initializer_list<ByteSpan> Parts) {
  ByteArray all;
  for (ByteSpan p : Parts) all.insert(all.end(), p.begin(), p.end());
  ByteArray h = TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA1, all.data(), int32_t(all.size()));
  SecureZero(all.data(), all.size());
  return h;
}

// The value as big-endian bytes, left-padded with zeros to Size.
ByteArray Padded(PLInt V, size_t Size) {
  ByteArray out(4 * size_t(LIntMaxDigits));
  size_t n = out.size();
  LIntToPointerTrunc(V, out.data(), n);
  out.resize(n);
  if (n < Size) out.insert(out.begin(), Size - n, 0);
  return out;
}

}  // namespace

bool SRPClientPremaster(ByteSpan N, ByteSpan G, ByteSpan Salt, ByteSpan B, const std::string& User,
                        const std::string& Password, ByteSpan A_, ByteArray& A, SecureBytes& Premaster) {
  A.clear();
  Premaster.clear();
  if (N.empty() || G.empty() || B.empty() || G.size() > N.size() || B.size() > N.size() || A_.size() > N.size())
    return false;
  enum { n, g, b, a, x, k, u, t, e, s, count };
  TSRPNumbers v(count);
  LIntFromBytes(v[n], N.data(), N.size());
  LIntFromBytes(v[g], G.data(), G.size());
  LIntFromBytes(v[b], B.data(), B.size());
  LIntFromBytes(v[a], A_.data(), A_.size());
  // RFC 5054 2.5.3: B mod N must not be zero.
  LIntMod(v[b], v[n], v[t]);
  if (LIntIsZero(v[t])) return false;
  LIntCopy(v[b], v[t]);
  const size_t size = N.size();
  ByteArray identity(User.begin(), User.end());
  identity.push_back(':');
  identity.insert(identity.end(), Password.begin(), Password.end());
  const ByteArray inner = SHA1Of({identity});
  SecureZero(identity.data(), identity.size());
  ByteArray xh = SHA1Of({Salt, inner});
  LIntFromBytes(v[x], xh.data(), xh.size());
  SecureZero(xh.data(), xh.size());
  const ByteArray kh = SHA1Of({N, Padded(v[g], size)});
  LIntFromBytes(v[k], kh.data(), kh.size());
  // A = g^a mod N
  LIntModPowerMontgomery(v[g], v[a], v[n], v[t]);
  A = Padded(v[t], size);
  const ByteArray uh = SHA1Of({A, Padded(v[b], size)});
  LIntFromBytes(v[u], uh.data(), uh.size());
  if (LIntIsZero(v[u])) return false;
  // t = k g^x mod N; base = B - t mod N
  LIntModPowerMontgomery(v[g], v[x], v[n], v[t]);
  LIntMult(v[k], v[t], v[e]);
  LIntMod(v[e], v[n], v[t]);
  if (LIntCompare(v[b], v[t]) < 0) LIntAdd(v[b], v[n], v[b]);
  LIntSub(v[b], v[t], v[s]);
  // e = a + u x
  LIntMult(v[u], v[x], v[t]);
  LIntAdd(v[a], v[t], v[e]);
  LIntModPowerMontgomery(v[s], v[e], v[n], v[t]);
  ByteArray secret = Padded(v[t], 0);
  Premaster.assign(secret.begin(), secret.end());
  SecureZero(secret.data(), secret.size());
  return !Premaster.empty();
}

}  // namespace ovik
