/*
 * Turns handshake secrets into the keys, IVs and check values of a connection. Up to TLS 1.2 the
 * work goes through TLS1PRF, which XORs one or two PHashXor streams into a zeroed buffer: the
 * premaster secret gives the master secret, and that gives the key block, Finished data and
 * exported material. The TLS 1.3 functions use the HKDF helpers of TElSSLClass instead, with a
 * different label for each purpose. Nothing is kept between calls, but TLS1KeyBlock changes the
 * caller's suite for export rows.
 */
#include "net/tls/tls_keys.h"

#include <algorithm>
#include <cstring>

#include "crypto/front/hash_function.h"
#include "net/tls/tls_hmac.h"
#include "net/tls/tls_engine_base.h"

namespace ovik {
namespace {

constexpr int32_t kErrorNoHMAC = 73731;

ByteArray Concat(std::initializer_list<ByteSpan> parts) {
  ByteArray r;
  for (ByteSpan p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// P_hash XORed into Out (Length bytes).
void PHashXor(TSBDigestAlgorithm Digest, ByteSpan Secret, ByteSpan LabelSeed, uint8_t* Out, size_t Length) {
  TElTLSHMAC h;
  if (!h.SetKey(Digest, Secret)) throw EElSSLError(kErrorNoHMAC, "Unsupported PRF hash");
  const size_t d = h.GetSize();
  uint8_t a[64], block[64];
  // This is A(1), the HMAC of label and seed; each later A(i) is the HMAC of the one before.
  h.Start();
  h.Update(LabelSeed.data(), LabelSeed.size());
  h.Finish(a);
  // Each turn yields d bytes and the last one is cut. For 48 bytes with SHA-256, d is 32: the
  // first turn fills 32 bytes, the second 16, and the loop then stops at 64 >= 48.
  for (size_t done = 0; done < Length; done += d) {
    h.Start();
    h.Update(a, d);
    h.Update(LabelSeed.data(), LabelSeed.size());
    h.Finish(block);
    // XOR instead of a plain store lets a second hash be mixed into the same buffer, so the caller
    // must hand in zeros for the first pass.
    for (size_t i = 0; i < d && done + i < Length; ++i) Out[done + i] ^= block[i];
    // The next A(i) only when another block follows.
    if (done + d >= Length) break;
    h.Start();
    h.Update(a, d);
    // Overwriting a is fine here, as Update has already consumed the old value.
    h.Finish(a);
  }
  SecureZero(a, sizeof a);
  SecureZero(block, sizeof block);
}

// The transcript digests of every handshake run on the digest contexts
// themselves: asking the providers for one and making a context of theirs
// costs more than hashing a resumed handshake's transcript.
ByteArray HashOf(int32_t Hash, ByteSpan Data) {
  uint8_t out[64];
  // A size of 0 means the id maps to no digest TElTLSHMAC can run; the general hash function then
  // takes over.
  if (const size_t n = TElTLSHMAC::Digest(HashAlgorithmToDigestAlgorithm(Hash), Data, out))
    return ByteArray(out, out + n);
  return TElHashFunction::Hash(Hash, Data.data(), int32_t(Data.size()));
}

ByteArray HMACOf(int32_t Hash, ByteSpan Key, ByteSpan Data) {
  uint8_t out[64];
  size_t n = TElTLSHMAC::Compute(HashAlgorithmToDigestAlgorithm(Hash), Key, {Data}, out);
  // Unlike HashOf there is no second route, so a hash without an HMAC here ends in an exception.
  if (n == 0) throw EElSSLError(kErrorNoHMAC, "Unsupported PRF hash");
  return ByteArray(out, out + n);
}

// Moves key material into a SecureBytes and releases the plain array, which the caller must not
// read afterwards.
SecureBytes Secure(ByteArray&& a) {
  SecureBytes r(a.begin(), a.end());
  ReleaseSSLByteArray(a);
  return r;
}

}  // namespace

bool MakeSuiteParams(int32_t Row, TSSLSuiteParams& P) {
  auto rows = CipherSuiteRows();
  // The sign is tested before the cast, since a negative row would turn into a huge index. P is
  // untouched when the row is refused.
  if (Row < 0 || size_t(Row) >= rows.size()) return false;
  const TSSLCipherSuiteRow& r = rows[size_t(Row)];
  // A full reset keeps fields the row does not supply, such as NamedGroup, from surviving from an
  // earlier suite.
  P = TSSLSuiteParams{};
  P.SuiteIndex = r.Index;
  P.CodeByte1 = r.CodeHi;
  P.CodeByte2 = r.CodeLo;
  P.Export = r.Exportable ? 1 : 0;
  P.Cipher = r.Cipher;
  P.MACDigest = r.Digest;
  P.KeyExchange = r.KeyExchange;
  P.Signature = r.Signature;
  P.PRFHash = r.PRFHash;
  // Both start from the same row value but are kept apart: a truncated MAC shortens MACLength
  // only, while the key block must still be cut with the full key length.
  P.MACKeyLength = uint8_t(r.MACLength);
  P.MACLength = uint8_t(r.MACLength);
  P.CipherKeyLength = uint8_t(r.KeyLength);
  P.IVLength = uint8_t(r.IVLength);
  P.AEAD = IsAEADEncryptAlgorithm(r.Cipher);
  return true;
}

bool FindSuiteParamsByCode(uint8_t Byte1, uint8_t Byte2, TSSLSuiteParams& P) {
  auto rows = CipherSuiteRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].CodeHi == Byte1 && rows[i].CodeLo == Byte2) return MakeSuiteParams(int32_t(i), P);
  return false;
}

SecureBytes TLS1PRF(TSBVersion Version, int32_t PRFHash, ByteSpan Secret, ByteSpan Label, ByteSpan Seed,
                    int32_t Length) {
  // A length of zero or less returns before the hash is looked at, so it does not raise even for
  // an unsupported one.
  if (Length <= 0) return {};
  // The zeros are needed because PHashXor XORs into the buffer.
  SecureBytes out(size_t(Length), 0);
  ByteArray ls = Concat({Label, Seed});
  if (Version >= sbTLS12) {
    TSBDigestAlgorithm d = HashAlgorithmToDigestAlgorithm(PRFHash);
    // MD5 and SHA-1 do have an HMAC here, but are refused as the single PRF hash of TLS 1.2.
    if (d == daNULL || d == daMD5 || d == daSHA) throw EElSSLError(kErrorNoHMAC, "Unsupported PRF hash");
    PHashXor(d, Secret, ls, out.data(), out.size());
  } else {
    // The halves overlap by one byte when the secret's length is odd.
    const size_t h = (Secret.size() + 1) / 2;
    // A 48-byte secret splits into 24 and 24 bytes; a 5-byte one gives h = 3, so MD5 gets bytes 0
    // to 2 and SHA-1 bytes 2 to 4.
    PHashXor(daMD5, Secret.first(h), ls, out.data(), out.size());
    PHashXor(daSHA, Secret.last(h), ls, out.data(), out.size());
  }
  return out;
}

ByteArray TLS1HandshakeHash(TSBVersion Version, int32_t PRFHash, ByteSpan Messages) {
  if (Version >= sbTLS12) return HashOf(PRFHash, Messages);
  // Before TLS 1.2 the result is two digests back to back, and PRFHash is ignored. The order is
  // part of the protocol.
  ByteArray r = HashOf(0x7102, Messages);
  ByteArray s = HashOf(0x7101, Messages);
  r.insert(r.end(), s.begin(), s.end());
  return r;
}

SecureBytes TLS1MasterSecret(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan PreMaster,
                             ByteSpan ClientRandom, ByteSpan ServerRandom, bool Extended,
                             ByteSpan SessionMessages) {
  // The Extended flag alone picks this branch. The seed is the hash of the handshake messages,
  // which ties the secret to that handshake, and the two randoms are not used.
  if (Extended) {
    ByteArray seed = TLS1HandshakeHash(Version, Suite.PRFHash, SessionMessages);
    return TLS1PRF(Version, Suite.PRFHash, PreMaster, SB_LABEL_EXTENDED_MASTER_SECRET, seed, 48);
  }
  ByteArray seed = Concat({ClientRandom, ServerRandom});
  return TLS1PRF(Version, Suite.PRFHash, PreMaster, SB_LABEL_MASTER_SECRET, seed, 48);
}

void TSSLKeyBlock::Clear() {
  for (SecureBytes* b : {&ClientWriteMACKey, &ServerWriteMACKey, &ClientWriteKey, &ServerWriteKey, &ClientWriteIV,
                         &ServerWriteIV})
    b->clear();
}

TSSLKeyBlock TLS1KeyBlock(TSBVersion Version, TSSLSuiteParams& Suite, ByteSpan MasterSecret,
                          ByteSpan ClientRandom, ByteSpan ServerRandom) {
  const size_t mac = Suite.MACKeyLength, key = Suite.CipherKeyLength, iv = Suite.IVLength;
  // The server random leads here, the reverse of the master secret's seed; swapping them yields
  // keys the peer does not share.
  const ByteArray seed = Concat({ServerRandom, ClientRandom});
  SecureBytes block =
      TLS1PRF(Version, Suite.PRFHash, MasterSecret, SB_LABEL_KEY_EXPANSION, seed, int32_t(2 * (mac + key + iv)));
  TSSLKeyBlock k;
  size_t at = 0;
  auto take = [&](SecureBytes& dst, size_t n) {
    dst.assign(block.begin() + ptrdiff_t(at), block.begin() + ptrdiff_t(at + n));
    at += n;
  };
  // The order of these calls is the wire-defined layout. With a 20-byte MAC key, 16-byte key and
  // 16-byte IV the block has 104 bytes: MAC keys at 0 and 20, keys at 40 and 56, IVs at 72 and 88.
  take(k.ClientWriteMACKey, mac);
  take(k.ServerWriteMACKey, mac);
  take(k.ClientWriteKey, key);
  take(k.ServerWriteKey, key);
  take(k.ClientWriteIV, iv);
  take(k.ServerWriteIV, iv);
  if (Suite.Export == 1) {
    const size_t K = Suite.Cipher == eaDES ? 8 : 16;
    const ByteArray cs = Concat({ClientRandom, ServerRandom});
    // For export suites the short keys cut above serve only as PRF secrets; the first K bytes of
    // each 16-byte result replace them.
    SecureBytes c = TLS1PRF(Version, Suite.PRFHash, k.ClientWriteKey, SB_LABEL_CLIENT_WRITE_KEY, cs, 16);
    SecureBytes s = TLS1PRF(Version, Suite.PRFHash, k.ServerWriteKey, SB_LABEL_SERVER_WRITE_KEY, cs, 16);
    k.ClientWriteKey.assign(c.begin(), c.begin() + ptrdiff_t(K));
    k.ServerWriteKey.assign(s.begin(), s.begin() + ptrdiff_t(K));
    // The secret is empty, so these IVs depend on the two randoms alone. They replace the ones cut
    // from the key block.
    SecureBytes ivs = TLS1PRF(Version, Suite.PRFHash, {}, SB_LABEL_IV_BLOCK, cs, int32_t(2 * iv));
    k.ClientWriteIV.assign(ivs.begin(), ivs.begin() + ptrdiff_t(iv));
    k.ServerWriteIV.assign(ivs.begin() + ptrdiff_t(iv), ivs.end());
    // Because the suite now holds the expanded length, another derivation has to start from the
    // row's original length, or the block above would be cut differently.
    Suite.CipherKeyLength = uint8_t(K);
  }
  return k;
}

ByteArray TLS1FinishedData(TSBVersion Version, const TSSLSuiteParams& Suite, ByteSpan MasterSecret, bool Server,
                           ByteSpan HandshakeMessages) {
  ByteArray hash = TLS1HandshakeHash(Version, Suite.PRFHash, HandshakeMessages);
  // Suites with kaNULL as key exchange compute their Finished data with an empty secret.
  ByteSpan secret = Suite.KeyExchange == kaNULL ? ByteSpan{} : MasterSecret;
  SecureBytes r = TLS1PRF(Version, Suite.PRFHash, secret,
                          Server ? SB_LABEL_SERVER_FINISHED : SB_LABEL_CLIENT_FINISHED, hash, 12);
  return ByteArray(r.begin(), r.end());
}

SecureBytes TLS1ExportKeyingMaterial(TSBVersion Version, int32_t PRFHash, ByteSpan MasterSecret,
                                     ByteSpan ClientRandom, ByteSpan ServerRandom, ByteSpan Label,
                                     ByteSpan Context, int32_t Length) {
  if (Version < sbTLS1) return {};
  ByteArray seed = Concat({ClientRandom, ServerRandom});
  // A context is preceded by its two-byte big-endian length, so 300 bytes add 0x01 0x2C first. An
  // empty one adds nothing, not even a zero length.
  if (!Context.empty()) {
    seed.push_back(uint8_t(Context.size() >> 8));
    seed.push_back(uint8_t(Context.size()));
    seed.insert(seed.end(), Context.begin(), Context.end());
  }
  return TLS1PRF(Version, PRFHash, MasterSecret, Label, seed, Length);
}

void TLS1MACHeader(uint64_t Sequence, uint8_t ContentType, uint8_t Major, uint8_t Minor, uint16_t Length,
                   uint8_t Out[13]) {
  // The layout is 8 bytes of sequence number, 1 of content type, 2 of version and 2 of length. The
  // callers pass the plaintext length, without MAC, tag or padding.
  StoreBE64(Out, Sequence);
  Out[8] = ContentType;
  Out[9] = Major;
  Out[10] = Minor;
  StoreBE16(Out + 11, Length);
}

// The TLS 1.3 schedule takes its hash from MACDigest, not from PRFHash.
int32_t SuiteHash(const TSSLSuiteParams& Suite) { return DigestAlgorithmToHashAlgorithm(Suite.MACDigest); }

TSSLTrafficKeys TLS13TrafficKeys(const TSSLSuiteParams& Suite, ByteSpan Secret) {
  const int32_t h = SuiteHash(Suite);
  TSSLTrafficKeys k;
  k.Key = Secure(TElSSLClass::HKDFExpandLabel(h, Secret, "key", {}, Suite.CipherKeyLength));
  k.IV = Secure(TElSSLClass::HKDFExpandLabel(h, Secret, "iv", {}, Suite.IVLength));
  return k;
}

SecureBytes TLS13NextTrafficSecret(int32_t Hash, ByteSpan Secret) {
  // The new secret is as long as the hash output; GetDigestSize counts bits, hence the division by
  // 8.
  return Secure(TElSSLClass::HKDFExpandLabel(Hash, Secret, "traffic upd", {},
                                             TElHashFunction::GetDigestSize(Hash) / 8));
}

ByteArray TLS13FinishedData(int32_t Hash, ByteSpan TrafficSecret, ByteSpan TranscriptHash) {
  // The traffic secret is not used as the HMAC key directly; a separate key is expanded from it
  // first.
  ByteArray key =
      TElSSLClass::HKDFExpandLabel(Hash, TrafficSecret, "finished", {}, TElHashFunction::GetDigestSize(Hash) / 8);
  ByteArray r = HMACOf(Hash, key, TranscriptHash);
  ReleaseSSLByteArray(key);
  return r;
}

ByteArray TLS13Binder(int32_t Hash, ByteSpan PSK, bool Resumption, ByteSpan TruncatedHelloHash) {
  ByteArray early = TElSSLClass::TLS13CalculateSecret(0, Hash, PSK, {});
  // The label separates resumption PSKs from external ones, so the same PSK bytes give different
  // binders. From here on a binder is computed like a Finished message.
  ByteArray binderKey = TElSSLClass::DeriveSecret(Hash, early, Resumption ? "res binder" : "ext binder", {});
  ByteArray r = TLS13FinishedData(Hash, binderKey, TruncatedHelloHash);
  ReleaseSSLByteArray(early);
  ReleaseSSLByteArray(binderKey);
  return r;
}

SecureBytes TLS13ExportKeyingMaterial(int32_t Hash, ByteSpan ExporterMasterSecret, ByteSpan Label,
                                      ByteSpan Context, int32_t Length) {
  const std::string label(Label.begin(), Label.end());
  ByteArray secret = TElSSLClass::DeriveSecret(Hash, ExporterMasterSecret, label, {});
  // The second stage mixes in the hash of Context; an empty context still contributes the digest
  // of empty data.
  ByteArray r = TElSSLClass::HKDFExpandLabel(Hash, secret, "exporter", HashOf(Hash, Context), Length);
  ReleaseSSLByteArray(secret);
  return Secure(std::move(r));
}

}  // namespace ovik
