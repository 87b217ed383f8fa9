// ECDSA and ECDH on P-256, X25519 and Ed25519 beside OpenSSL's libcrypto in
// the same run.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "bench/bench_cpu.h"
#include "crypto/hash/sha2.h"
#include "crypto/pubkey/curve25519.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ecdsa.h"

namespace {

using namespace ovik;

// Times P-256 signing, verification and key agreement, X25519, and Ed25519 signing and
// verification, with a libcrypto row for each. Every benchmark builds its own keys before the
// timed loop, so key generation is not measured. P256 makes a key pair and then a signature over a
// fixed hash with it, in that order, so that verification has real input; Ed does the same for
// Ed25519 out of the library's scalar and point calls. OpenSSLKey supplies the libcrypto side. The
// benchmarks share no objects, but the processor maker switched for one X25519 row is a setting
// that must be put back.
struct P256 {
  TElECDomainParameters p;
  uint8_t D[32], QX[32], QY[32], R[32], S[32];
  size_t ds = 32, xs = 32, ys = 32, rs = 32, ss = 32;
  ByteArray hash = ByteArray(32, 0x42);
  P256() {
    p.SetCurve(0x620D);
    GenerateECKey(p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(), p.GetField(), D, ds,
                  QX, xs, QY, ys);
    SignECDSA(hash, ByteSpan(D, ds), p.GetA(), p.GetB(), p.GetX(), p.GetY(), p.GetN(), p.GetP(), p.GetFieldType(),
              p.GetField(), 0, R, rs, S, ss);
  }
};

void Ovik_ECDSA_P256_Sign(benchmark::State& st) {
  P256 k;
  for (auto _ : st) {
    // Fresh lengths for each signature, so that whatever a call leaves in them cannot limit the
    // next one; 32 is the size of the R and S buffers.
    size_t rs = 32, ss = 32;
    SignECDSA(k.hash, ByteSpan(k.D, k.ds), k.p.GetA(), k.p.GetB(), k.p.GetX(), k.p.GetY(), k.p.GetN(), k.p.GetP(),
              k.p.GetFieldType(), k.p.GetField(), 0, k.R, rs, k.S, ss);
  }
}
// The signature checked is the one the P256 constructor made, so the loop holds nothing but
// verification with the public point.
void Ovik_ECDSA_P256_Verify(benchmark::State& st) {
  P256 k;
  for (auto _ : st)
    benchmark::DoNotOptimize(VerifyECDSA(k.hash, ByteSpan(k.QX, k.xs), ByteSpan(k.QY, k.ys), ByteSpan(k.R, k.rs),
                                         ByteSpan(k.S, k.ss), k.p.GetA(), k.p.GetB(), k.p.GetX(), k.p.GetY(),
                                         k.p.GetN(), k.p.GetP(), k.p.GetFieldType(), k.p.GetField(), 0));
}

// Returns a new key that the caller must release with EVP_PKEY_free. The key pointer starts as
// null because EVP_PKEY_keygen then allocates the key itself.
EVP_PKEY* OpenSSLKey(int type) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY_keygen_init(c);
  // An EC key needs its curve named between keygen_init and keygen; X25519 and Ed25519 have fixed
  // parameters and take none.
  if (type == EVP_PKEY_EC) EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, NID_X9_62_prime256v1);
  EVP_PKEY_keygen(c, &key);
  EVP_PKEY_CTX_free(c);
  return key;
}

void OpenSSL_ECDSA_P256_Sign(benchmark::State& st) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_EC);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(c);
  // The signature is DER: two INTEGERs of at most 2 + 33 bytes and a 2-byte SEQUENCE header make
  // 72 bytes, so 80 is enough.
  uint8_t hash[32] = {0x42}, sig[80];
  for (auto _ : st) {
    // The length is capacity on entry and the size written on return. DER signatures vary in size,
    // so without the reset a 70-byte result would be offered as the room for the next signature,
    // which may need 72.
    size_t len = sizeof sig;
    EVP_PKEY_sign(c, sig, &len, hash, 32);
  }
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(key);
}
void OpenSSL_ECDSA_P256_Verify(benchmark::State& st) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_EC);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(c);
  uint8_t hash[32] = {0x42}, sig[80];
  size_t len = sizeof sig;
  EVP_PKEY_sign(c, sig, &len, hash, 32);
  // One context serves both operations: the signature has to be made first, since this call
  // switches the context from signing to verifying.
  EVP_PKEY_verify_init(c);
  for (auto _ : st) benchmark::DoNotOptimize(EVP_PKEY_verify(c, sig, len, hash, 32));
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(key);
}

// One agreement with a peer key read beforehand: the peer's point checked
// to lie on the curve (ScalarMult does that), then the own key times it.
void Ovik_ECDH_P256(benchmark::State& st) {
  // Two independent key pairs: the private scalar comes from own, the public point from peer. The
  // spans below only view their arrays, so both must live as long as the loop.
  P256 own, peer;
  TElECCurveContext ctx(false, own.p.GetP(), own.p.GetA(), own.p.GetB());
  const ByteSpan qx(peer.QX, peer.xs), qy(peer.QY, peer.ys), d(own.D, own.ds);
  ByteArray rx, ry;
  for (auto _ : st) benchmark::DoNotOptimize(ctx.ScalarMult(qx, qy, d, 256, rx, ry));
}
void OpenSSL_ECDH_P256(benchmark::State& st) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_EC);
  EVP_PKEY* peer = OpenSSLKey(EVP_PKEY_EC);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_derive_init(c);
  // The peer is set once, after derive_init and before timing, so the loop measures the derivation
  // alone.
  EVP_PKEY_derive_set_peer(c, peer);
  // The shared secret is the x coordinate of the resulting point, 32 bytes on this curve.
  uint8_t out[32];
  for (auto _ : st) {
    size_t len = sizeof out;
    benchmark::DoNotOptimize(EVP_PKEY_derive(c, out, &len));
  }
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(key);
}

void Ovik_X25519(benchmark::State& st) {
  ByteArray k(32, 0x31), u(32), out(32);
  // Coordinates are little-endian, so 9 in the first byte and zeros after it is the X25519 base
  // point.
  u[0] = 9;
  X25519(k, u, u);  // a peer key that is not the base point
  for (auto _ : st) X25519(k, u, out);
}
// The other maker's order of the ladder step on this processor (Intel's on
// an AMD one and the other way round), beside the one it takes.
void Ovik_X25519_OtherMaker(benchmark::State& st) {
  ByteArray k(32, 0x31), u(32), out(32);
  u[0] = 9;
  X25519(k, u, u);
  const TCpuMaker saved = CpuMaker();
  // Any maker other than cmAmd is switched to cmAmd, so the setting always differs from the saved
  // one.
  SetCpuMaker(saved == cmAmd ? cmIntel : cmAmd);
  for (auto _ : st) X25519(k, u, out);
  // Without this the benchmarks that run later in the process would use the switched maker too.
  SetCpuMaker(saved);
}
// Here u stays the base point, as in making a public key. The scalar is the same as in
// Ovik_X25519, so the two rows differ only in the input point.
void Ovik_X25519_Base(benchmark::State& st) {
  ByteArray k(32, 0x31), u(32), out(32);
  u[0] = 9;
  for (auto _ : st) X25519(k, u, out);
}
void OpenSSL_X25519(benchmark::State& st) {
  EVP_PKEY* a = OpenSSLKey(EVP_PKEY_X25519);
  EVP_PKEY* b = OpenSSLKey(EVP_PKEY_X25519);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(a, nullptr);
  EVP_PKEY_derive_init(c);
  EVP_PKEY_derive_set_peer(c, b);
  uint8_t out[32];
  for (auto _ : st) {
    size_t len = 32;
    EVP_PKEY_derive(c, out, &len);
  }
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

// Hashes the parts in order as one message, so callers need not join them first. Each length is
// narrowed to 32 bits, so a part must be shorter than 4 GiB.
ByteArray Sha512(std::initializer_list<ByteSpan> parts) {
  TSHA512Context ctx;
  SHA512Initialize(ctx);
  for (ByteSpan p : parts) SHA512Update(ctx, p.data(), uint32_t(p.size()));
  auto d = SHA512Finalize(ctx);
  return ByteArray(d.begin(), d.end());
}

struct Ed {
  ByteArray a, prefix, pub = ByteArray(32), msg = ByteArray(64, 0x55), sig = ByteArray(64);
  Ed() {
    ByteArray h = Sha512({ByteArray(32, 7)});
    // Clamping of the secret scalar: the low three bits are cleared, the top bit is cleared and
    // the one below it set. A last byte of 0xFF becomes 0x7F, and 0x00 becomes 0x40.
    h[0] &= 0xF8;
    h[31] = uint8_t((h[31] & 0x7F) | 0x40);
    // The first half of the hash is the secret scalar; the second half is the prefix from which
    // Sign derives its nonce.
    a.assign(h.begin(), h.begin() + 32);
    prefix.assign(h.begin() + 32, h.end());
    TSBGroupElement25519_Extended A;
    Ed25519ScalarMultBase(A, a);
    Ed25519EncodeExtended(pub, A);
    Sign();
  }
  // Fills sig with R in bytes 0 to 31 and S = k * a + r in bytes 32 to 63. The nonce r comes from
  // the prefix and the message, so repeated calls give the same signature.
  void Sign() {
    ByteArray rd = Sha512({prefix, msg});
    Ed25519ScalarReduce(rd);
    TSBGroupElement25519_Extended R;
    Ed25519ScalarMultBase(R, rd);
    Ed25519EncodeExtended(sig, R);
    // R must already be encoded in sig here, because the challenge k hashes R, the public key and
    // the message.
    ByteArray kd = Sha512({ByteSpan(sig.data(), 32), pub, msg});
    Ed25519ScalarReduce(kd);
    Ed25519ScalarMulAdd(sig, 32, kd, a, rd);
  }
  // Computes S * B - k * A and compares its encoding with the R stored in sig. Decoding the public
  // key as its negative turns the subtraction into the sum that the double multiplication gives.
  bool Verify() const {
    // S must be below the group order; otherwise S plus the order would pass as a second signature
    // for the same message.
    if (!Ed25519ScalarIsCanonical(sig.data() + 32)) return false;
    TSBGroupElement25519_Extended negA;
    if (!Ed25519DecodeNegated(negA, pub)) return false;
    ByteArray k = Sha512({ByteSpan(sig.data(), 32), pub, msg});
    Ed25519ScalarReduce(k);
    TSBGroupElement25519_Projective Rp;
    Ed25519DoubleScalarMultVartime(Rp, k, negA, ByteArray(sig.begin() + 32, sig.end()));
    ByteArray check(32);
    Ed25519EncodeProjective(check, Rp);
    return std::equal(check.begin(), check.end(), sig.begin());
  }
};

void Ovik_Ed25519_Sign(benchmark::State& st) {
  Ed e;
  for (auto _ : st) e.Sign();
}
void Ovik_Ed25519_Verify(benchmark::State& st) {
  Ed e;
  // Called before the loop, SkipWithError leaves it with no iterations, so a failing verification
  // yields no timing.
  if (!e.Verify()) st.SkipWithError("verify failed");
  for (auto _ : st) benchmark::DoNotOptimize(e.Verify());
}
void OpenSSL_Ed25519_Sign(benchmark::State& st) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_ED25519);
  EVP_MD_CTX* m = EVP_MD_CTX_new();
  uint8_t msg[64] = {0x55}, sig[64];
  for (auto _ : st) {
    size_t len = 64;
    // Ed25519 does its own hashing, so the digest argument must be null, and the message goes
    // through the one-shot EVP_DigestSign with no update calls.
    EVP_DigestSignInit(m, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(m, sig, &len, msg, 64);
  }
  EVP_MD_CTX_free(m);
  EVP_PKEY_free(key);
}
void OpenSSL_Ed25519_Verify(benchmark::State& st) {
  EVP_PKEY* key = OpenSSLKey(EVP_PKEY_ED25519);
  EVP_MD_CTX* m = EVP_MD_CTX_new();
  uint8_t msg[64] = {0x55}, sig[64];
  size_t len = 64;
  EVP_DigestSignInit(m, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(m, sig, &len, msg, 64);
  for (auto _ : st) {
    // Every one-shot verification starts with its own init; the first one also turns the context
    // from signing to verifying.
    EVP_DigestVerifyInit(m, nullptr, nullptr, nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestVerify(m, sig, 64, msg, 64));
  }
  EVP_MD_CTX_free(m);
  EVP_PKEY_free(key);
}

// Rows are printed in the order of registration, so a libcrypto row follows the ovik rows it is
// compared with.
BENCHMARK(Ovik_ECDSA_P256_Sign);
BENCHMARK(OpenSSL_ECDSA_P256_Sign);
BENCHMARK(Ovik_ECDSA_P256_Verify);
BENCHMARK(OpenSSL_ECDSA_P256_Verify);
BENCHMARK(Ovik_ECDH_P256);
BENCHMARK(OpenSSL_ECDH_P256);
BENCHMARK(Ovik_X25519);
BENCHMARK(Ovik_X25519_OtherMaker);
BENCHMARK(Ovik_X25519_Base);
BENCHMARK(OpenSSL_X25519);
BENCHMARK(Ovik_Ed25519_Sign);
BENCHMARK(OpenSSL_Ed25519_Sign);
BENCHMARK(Ovik_Ed25519_Verify);
BENCHMARK(OpenSSL_Ed25519_Verify);

}  // namespace

OVIK_BENCH_MAIN()
