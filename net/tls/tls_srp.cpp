// SRP-6a as TLS uses it: x = SHA1(s | SHA1(I ":" P)), k = SHA1(N | PAD(g)),
// u = SHA1(PAD(A) | PAD(B)), S = (B - k g^x)^(a + u x) mod N.
#include "net/tls/tls_srp.h"

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "crypto/math/lint.h"

namespace ovik {
namespace {

// LInt values freed (and wiped) on every path out.
class TSRPNumbers {
public:
  // Callers index the values with a local enum whose last item, count, gives the size; the
  // pointers from operator[] are borrowed and end with this object.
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

// The parts are joined with no separator or length, so both peers must feed fields of the same
// width to get the same hash.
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
  // With Size 256, a value of 255 bytes gets one zero in front. A longer value is not cut, and
  // Size 0 turns the padding off, which TakeSecret relies on.
  if (n < Size) out.insert(out.begin(), Size - n, 0);
  return out;
}

// x = SHA1(s | SHA1(I ":" P)) into X.
void SRPPrivateValue(ByteSpan Salt, const std::string& User, const std::string& Password, PLInt X) {
  // SRPVerifier and SRPClientPremaster both take x from here. The name and password bytes are
  // hashed as given, so any change in their encoding yields an x that no longer fits stored
  // verifiers.
  ByteArray identity(User.begin(), User.end());
  identity.push_back(':');
  identity.insert(identity.end(), Password.begin(), Password.end());
  const ByteArray inner = SHA1Of({identity});
  SecureZero(identity.data(), identity.size());
  ByteArray xh = SHA1Of({Salt, inner});
  LIntFromBytes(X, xh.data(), xh.size());
  SecureZero(xh.data(), xh.size());
}

// k = SHA1(N | PAD(g)) into K.
void SRPMultiplier(ByteSpan N, PLInt G, PLInt K) {
  // N is hashed as the caller's bytes and its length sets the pad width, so both sides need the
  // same encoding of N, leading zeros included.
  const ByteArray kh = SHA1Of({N, Padded(G, N.size())});
  LIntFromBytes(K, kh.data(), kh.size());
}

// S without its leading zero bytes into Premaster; false when S is zero.
bool TakeSecret(PLInt S, SecureBytes& Premaster) {
  ByteArray secret = Padded(S, 0);
  Premaster.assign(secret.begin(), secret.end());
  SecureZero(secret.data(), secret.size());
  return !Premaster.empty();
}

}  // namespace

ByteArray SRPGroup2048Prime() {
  ByteArray p;
  TryHexToBinary(
      "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B"
      "03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D"
      "740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F877"
      "48544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3"
      "A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73",
      p);
  return p;
}

// Computes v = g^x mod N, padded to the length of N, in the form that SRPServerValue and
// SRPServerPremaster take as Verifier.
ByteArray SRPVerifier(ByteSpan N, ByteSpan G, ByteSpan Salt, const std::string& User, const std::string& Password) {
  enum { n, g, x, v, count };
  TSRPNumbers z(count);
  LIntFromBytes(z[n], N.data(), N.size());
  LIntFromBytes(z[g], G.data(), G.size());
  SRPPrivateValue(Salt, User, Password, z[x]);
  LIntModPowerMontgomery(z[g], z[x], z[n], z[v]);
  return Padded(z[v], N.size());
}

// Computes B = (k v + g^b) mod N, where B_ is the secret exponent b. SRPServerPremaster needs the
// same B_ together with the B returned here.
ByteArray SRPServerValue(ByteSpan N, ByteSpan G, ByteSpan Verifier, ByteSpan B_) {
  enum { n, g, v, b, k, t, e, count };
  TSRPNumbers z(count);
  LIntFromBytes(z[n], N.data(), N.size());
  LIntFromBytes(z[g], G.data(), G.size());
  LIntFromBytes(z[v], Verifier.data(), Verifier.size());
  LIntFromBytes(z[b], B_.data(), B_.size());
  SRPMultiplier(N, z[g], z[k]);
  // The product is not reduced before the addition: k has up to 20 bytes, so with a 256-byte N and
  // v it can reach 276 bytes.
  LIntMult(z[k], z[v], z[t]);
  LIntModPowerMontgomery(z[g], z[b], z[n], z[e]);
  LIntAdd(z[t], z[e], z[t]);
  LIntMod(z[t], z[n], z[e]);
  return Padded(z[e], N.size());
}

bool SRPServerPremaster(ByteSpan N, ByteSpan Verifier, ByteSpan A, ByteSpan B, ByteSpan B_, SecureBytes& Premaster) {
  Premaster.clear();
  // No value may be longer than N, because Padded would not shorten it and the hash for u would
  // cover other widths than the peer's.
  if (N.empty() || A.empty() || A.size() > N.size() || B.size() > N.size() || Verifier.size() > N.size()) return false;
  enum { n, v, a, bv, b, u, t, e, count };
  TSRPNumbers z(count);
  LIntFromBytes(z[n], N.data(), N.size());
  LIntFromBytes(z[v], Verifier.data(), Verifier.size());
  LIntFromBytes(z[a], A.data(), A.size());
  LIntFromBytes(z[bv], B.data(), B.size());
  LIntFromBytes(z[b], B_.data(), B_.size());
  LIntMod(z[a], z[n], z[t]);
  // A multiple of N, such as A = N, would make S zero whatever the verifier is, so it is refused
  // before any secret is used.
  if (LIntIsZero(z[t])) return false;
  const ByteArray uh = SHA1Of({Padded(z[t], N.size()), Padded(z[bv], N.size())});
  LIntFromBytes(z[u], uh.data(), uh.size());
  // (A v^u)^b mod N
  LIntModPowerMontgomery(z[v], z[u], z[n], z[e]);
  // From here z[a] is scratch space; the reduced A lives in z[t].
  LIntMult(z[t], z[e], z[a]);
  LIntMod(z[a], z[n], z[t]);
  LIntModPowerMontgomery(z[t], z[b], z[n], z[e]);
  return TakeSecret(z[e], Premaster);
}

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
  // B is kept as its residue, so the hash for u and the subtraction below both work on a value
  // under N.
  LIntCopy(v[b], v[t]);
  const size_t size = N.size();
  SRPPrivateValue(Salt, User, Password, v[x]);
  SRPMultiplier(N, v[g], v[k]);
  // A = g^a mod N
  LIntModPowerMontgomery(v[g], v[a], v[n], v[t]);
  // The padded A is both the output for the server and the first input of u.
  A = Padded(v[t], size);
  const ByteArray uh = SHA1Of({A, Padded(v[b], size)});
  LIntFromBytes(v[u], uh.data(), uh.size());
  // A zero u would drop the u x term from the exponent. A is already filled at this point, so
  // callers must go by the return value and not by A.
  if (LIntIsZero(v[u])) return false;
  // t = k g^x mod N; base = B - t mod N
  LIntModPowerMontgomery(v[g], v[x], v[n], v[t]);
  LIntMult(v[k], v[t], v[e]);
  LIntMod(v[e], v[n], v[t]);
  // Both values are below N, so adding N once is enough to keep the difference from going
  // negative: with N = 23, B = 5 and t = 9, the base is 5 + 23 - 9 = 19.
  if (LIntCompare(v[b], v[t]) < 0) LIntAdd(v[b], v[n], v[b]);
  LIntSub(v[b], v[t], v[s]);
  // e = a + u x
  LIntMult(v[u], v[x], v[t]);
  // The exponent is left unreduced; taking it mod N would change the result, since exponents do
  // not repeat with period N.
  LIntAdd(v[a], v[t], v[e]);
  // The base equals g^b, so this is g^(b (a + u x)), the same number the server gets from (A
  // v^u)^b with v = g^x.
  LIntModPowerMontgomery(v[s], v[e], v[n], v[t]);
  return TakeSecret(v[t], Premaster);
}

}  // namespace ovik
