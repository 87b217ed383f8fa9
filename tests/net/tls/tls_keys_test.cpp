/*
 * Checks the TLS key derivation functions against recorded vectors and, where there is no vector,
 * against values rebuilt by calling TLS1PRF or the digest directly. The tests for TLS 1.2 and
 * earlier follow the data from the premaster secret to the master secret, then to the key block,
 * exporter output and Finished data. The TLS 1.3 tests start from recorded secrets and derive
 * traffic keys, the next traffic secret, the PSK and its binder. Suite parameters, looked up by a
 * two-byte code, tell these functions which hash and lengths to use.
 */
#include <gtest/gtest.h>

#include "crypto/front/hash_function.h"
#include "crypto/hash_test_support.h"
#include "net/tls/tls_keys.h"
#include "net/tls/tls_engine_base.h"
#include "rtl/text.h"

namespace ovik {
namespace {

using test::ReadVecFile;

// Reads the vector file anew on each call and keeps the records of one section, in file order. A
// misspelt section gives an empty result, so callers assert the count before looping; a loop over
// nothing would pass.
std::vector<test::VecRecord> Vectors(const std::string& file, const std::string& section) {
  std::vector<test::VecRecord> out;
  for (auto& r : ReadVecFile("../net/tls/client/" + file))
    if (r.Section == section) out.push_back(r);
  return out;
}

// Copies secure memory into a plain ByteArray so that both sides of a comparison have the same
// type.
ByteArray B(const SecureBytes& s) { return ByteArray(s.begin(), s.end()); }
ByteArray Text(const char* s) { return ByteArray(s, s + strlen(s)); }

// A failed lookup marks the test as failed but does not stop it, because EXPECT is not fatal; the
// caller then goes on with whatever the lookup left in p.
TSSLSuiteParams Suite(uint8_t b1, uint8_t b2) {
  TSSLSuiteParams p;
  EXPECT_TRUE(FindSuiteParamsByCode(b1, b2, p)) << int(b1) << " " << int(b2);
  return p;
}

TEST(TlsClientKeys, PrfMatchesOpenSSL) {
  struct {
    const char* section;
    // The version chooses the PRF construction. The sbTLS1 row also passes 0x7104, yet its output
    // must be that of the MD5-SHA1 section, so the hash argument has no effect there.
    TSBVersion version;
    int32_t hash;
  } families[] = {{"MD5-SHA1", sbTLS1, 0x7104}, {"SHA256", sbTLS12, 0x7104}, {"SHA384", sbTLS12, 0x7105}};
  for (const auto& f : families) {
    auto cases = Vectors("prf.vec", f.section);
    ASSERT_EQ(cases.size(), 4u) << f.section;
    for (const auto& c : cases) {
      // The label is part of the seed; split it anywhere.
      ByteArray seed = c.Hex("Seed");
      // Taking 13 bytes for the label requires every recorded seed to be at least that long, since
      // first() does not check its range.
      ByteSpan label = ByteSpan(seed).first(13), rest = ByteSpan(seed).subspan(13);
      EXPECT_EQ(B(TLS1PRF(f.version, f.hash, c.Hex("Secret"), label, rest, std::stoi(c.Get("Length")))),
                c.Hex("Output"))
          << f.section << " line " << c.Line;
    }
  }
  // A requested length of zero is valid and gives an empty result, not an error.
  EXPECT_TRUE(TLS1PRF(sbTLS12, 0x7104, ByteArray(4, 1), Text("x"), {}, 0).empty());
  // A TLS 1.2 PRF hash must have an HMAC of the SHA-2 family.
  for (int32_t hash : {0x7101, 0x7FFF}) {
    // ADD_FAILURE is reached only if the call returns normally, so a hash that is accepted by
    // mistake cannot pass unnoticed.
    try {
      TLS1PRF(sbTLS12, hash, ByteArray(4, 1), Text("x"), {}, 12);
      ADD_FAILURE() << hash;
    } catch (const EElSSLError& e) {
      EXPECT_EQ(e.ErrorCode(), 73731);
    }
  }
}

TEST(TlsClientKeys, Tls10KeyBlockAndExporterMatchGnuTLS) {
  auto cases = Vectors("keys.vec", "TLS10-KEYS");
  ASSERT_EQ(cases.size(), 3u);
  for (const auto& c : cases) {
    TSSLSuiteParams s = Suite(0x00, 0x05);  // RSA_WITH_RC4_128_SHA
    const ByteArray cr = c.Hex("ClientRandom"), sr = c.Hex("ServerRandom");
    SecureBytes master = TLS1MasterSecret(sbTLS1, s, c.Hex("PreMaster"), cr, sr, false, {});
    // Fatal, because all the values below are derived from the master secret and would only repeat
    // the same failure.
    ASSERT_EQ(B(master), c.Hex("Master")) << c.Line;
    TSSLKeyBlock k = TLS1KeyBlock(sbTLS1, s, master, cr, sr);
    EXPECT_EQ(B(k.ClientWriteMACKey), c.Hex("ClientMAC"));
    EXPECT_EQ(B(k.ServerWriteMACKey), c.Hex("ServerMAC"));
    EXPECT_EQ(B(k.ClientWriteKey), c.Hex("ClientKey"));
    EXPECT_EQ(B(k.ServerWriteKey), c.Hex("ServerKey"));
    // RC4 is a stream cipher, so no IV is cut from the key block.
    EXPECT_TRUE(k.ClientWriteIV.empty());
    EXPECT_EQ(B(TLS1ExportKeyingMaterial(sbTLS1, s.PRFHash, master, cr, sr, Text("label"), Text("context"), 32)),
              c.Hex("ExportContext"));
    // An empty context must give the same output as no context at all, which differs from the
    // output for "context" above.
    EXPECT_EQ(B(TLS1ExportKeyingMaterial(sbTLS1, s.PRFHash, master, cr, sr, Text("label"), {}, 32)),
              c.Hex("ExportNoContext"));
  }
}

// Sizes of the key block cut by suite, and the export expansion.
TEST(TlsClientKeys, KeyBlockLayoutBySuite) {
  struct {
    uint8_t b1, b2;
    TSBVersion version;
    // Sizes for one direction; the block holds each of them twice. RSA_AES128_SHA256 needs 2 * (32
    // + 16 + 16) = 128 bytes. For the export rows the key size is the final one, while the block
    // supplies only 5 bytes per key.
    size_t mac, key, iv;
  } cases[] = {
      {0xC0, 0x30, sbTLS12, 0, 32, 4},   // ECDHE_RSA_AES256_GCM_SHA384: 72 bytes
      {0xCC, 0xA8, sbTLS12, 0, 32, 12},  // ChaCha20-Poly1305: 88 bytes
      {0xC0, 0x7C, sbTLS12, 0, 16, 4},   // Camellia-128-GCM: 40 bytes
      {0x00, 0x3C, sbTLS12, 32, 16, 16}, // RSA_AES128_SHA256
      {0x00, 0x03, sbTLS1, 16, 16, 0},   // export RC4: 5-byte keys made 16
      {0x00, 0x08, sbTLS1, 20, 8, 8},    // export DES: 5-byte keys made 8
  };
  const ByteArray master(48, 0x42), cr(32, 1), sr(32, 2);
  for (const auto& c : cases) {
    TSSLSuiteParams s = Suite(c.b1, c.b2);
    TSSLKeyBlock k = TLS1KeyBlock(c.version, s, master, cr, sr);
    EXPECT_EQ(k.ClientWriteMACKey.size(), c.mac) << int(c.b2);
    EXPECT_EQ(k.ServerWriteMACKey.size(), c.mac);
    EXPECT_EQ(k.ClientWriteKey.size(), c.key) << int(c.b2);
    EXPECT_EQ(k.ServerWriteKey.size(), c.key);
    EXPECT_EQ(k.ClientWriteIV.size(), c.iv) << int(c.b2);
    // TLS1KeyBlock writes the final key length back into the parameters. For suite 00 03 the table
    // row says 5, as SuiteParamsRows checks, and after the call 16 is expected here. Code that
    // needs the table's value must look the suite up again.
    EXPECT_EQ(s.CipherKeyLength, c.key);
    // Equal keys would mean that both directions were cut from the same place in the block.
    EXPECT_NE(B(k.ClientWriteKey), B(k.ServerWriteKey));
  }
  // Export keys: the PRF of the 5-byte key from the block with
  // "client write key" over client random then server random.
  TSSLSuiteParams s = Suite(0x00, 0x03);
  SecureBytes block = TLS1PRF(sbTLS1, s.PRFHash, master, SB_LABEL_KEY_EXPANSION, ByteArray(64, 2), 2 * (16 + 5));
  // The final export key is derived with the client random first.
  ByteArray seed(cr);
  seed.insert(seed.end(), sr.begin(), sr.end());
  SecureBytes want =
      TLS1PRF(sbTLS1, s.PRFHash, ByteSpan(block.data() + 32, 5), SB_LABEL_CLIENT_WRITE_KEY, seed, 16);
  // Key expansion takes the randoms the other way round, server first, so a second seed is needed.
  ByteArray srcr(sr);
  srcr.insert(srcr.end(), cr.begin(), cr.end());
  block = TLS1PRF(sbTLS1, s.PRFHash, master, SB_LABEL_KEY_EXPANSION, srcr, 2 * (16 + 5));
  // The 42-byte block is laid out as 16 + 16 bytes of MAC keys, then 5 + 5 bytes of cipher keys.
  // The client's short key is therefore at offset 32, and it acts as the PRF secret for the
  // 16-byte key.
  want = TLS1PRF(sbTLS1, s.PRFHash, ByteSpan(block.data() + 32, 5), SB_LABEL_CLIENT_WRITE_KEY, seed, 16);
  EXPECT_EQ(B(TLS1KeyBlock(sbTLS1, s, master, cr, sr).ClientWriteKey), B(want));
}

// The extended master secret hashes the session transcript: TLS 1.2 with
// the PRF hash, TLS 1.0/1.1 with MD5 followed by SHA-1 (36 bytes).
TEST(TlsClientKeys, ExtendedMasterSecretSeed) {
  const ByteArray pre(48, 3), messages = Text("client hello, server hello, certificate, client key exchange");
  TSSLSuiteParams s = Suite(0xC0, 0x30);
  ByteArray hash12 = TLS1HandshakeHash(sbTLS12, s.PRFHash, messages);
  EXPECT_EQ(hash12.size(), 48u);
  // The expected value is built without the two randoms: with the extended flag set, only the
  // transcript hash goes into the seed.
  EXPECT_EQ(B(TLS1MasterSecret(sbTLS12, s, pre, ByteArray(32, 1), ByteArray(32, 2), true, messages)),
            B(TLS1PRF(sbTLS12, s.PRFHash, pre, SB_LABEL_EXTENDED_MASTER_SECRET, hash12, 48)));
  ByteArray hash11 = TLS1HandshakeHash(sbTLS11, s.PRFHash, messages);
  ASSERT_EQ(hash11.size(), 36u);
  // The MD5 digest comes first; the remaining 20 of the 36 bytes belong to SHA-1.
  EXPECT_EQ(ByteArray(hash11.begin(), hash11.begin() + 16),
            TElHashFunction::Hash(0x7102, messages.data(), int32_t(messages.size())));
  EXPECT_NE(B(TLS1MasterSecret(sbTLS11, s, pre, ByteArray(32, 1), ByteArray(32, 2), true, messages)),
            B(TLS1MasterSecret(sbTLS11, s, pre, ByteArray(32, 1), ByteArray(32, 2), false, messages)));
  // Finished: 12 bytes whatever the hash; a NULL key exchange uses an empty secret.
  EXPECT_EQ(TLS1FinishedData(sbTLS12, s, ByteArray(48, 9), false, messages).size(), 12u);
  // The flag set to true selects the server's label. The function hashes the messages itself, so
  // the expected side uses the transcript hash computed above.
  EXPECT_EQ(TLS1FinishedData(sbTLS12, s, ByteArray(48, 9), true, messages),
            B(TLS1PRF(sbTLS12, s.PRFHash, ByteArray(48, 9), SB_LABEL_SERVER_FINISHED, hash12, 12)));
}

// The transcript hash is the providers' digest, for every PRF hash and
// length (empty, one block's edge, several blocks), and MD5 then SHA-1
// before TLS 1.2. A hash the record layer's digests lack (SHA-224, SHA3-256)
// is still the providers'.
TEST(TlsClientKeys, HandshakeHashIsTheDigest) {
  // The lengths sit on both sides of the padding limits. SHA-256 adds at least 9 bytes to a
  // 64-byte block, so 55 still fits in one block (55 + 9 = 64) and 56 needs a second. SHA-384 adds
  // at least 17 to a 128-byte block, which puts the same step between 111 and 112.
  for (size_t len : {0, 55, 56, 64, 111, 112, 128, 1000}) {
    ByteArray m(len);
    // The pattern repeats only after 256 bytes, so neighbouring blocks differ and a block that is
    // skipped or hashed twice changes the digest.
    for (size_t i = 0; i < len; ++i) m[i] = uint8_t(i * 7 + 1);
    for (int32_t h : {0x7104, 0x7105, 0x7106, 0x7107, 0x7112}) {
      const ByteArray expected = TElHashFunction::Hash(h, m.data(), int32_t(m.size()));
      // Without this, a hash that neither side supports could compare as two empty arrays and
      // pass.
      ASSERT_FALSE(expected.empty()) << h;
      EXPECT_EQ(TLS1HandshakeHash(sbTLS12, h, m), expected) << h << " " << len;
    }
    ByteArray both = TElHashFunction::Hash(0x7102, m.data(), int32_t(m.size()));
    const ByteArray sha1 = TElHashFunction::Hash(0x7101, m.data(), int32_t(m.size()));
    both.insert(both.end(), sha1.begin(), sha1.end());
    // The SHA-256 code is passed on purpose: before TLS 1.2 the hash argument must not influence
    // the result.
    EXPECT_EQ(TLS1HandshakeHash(sbTLS11, 0x7104, m), both) << len;
  }
}

TEST(TlsClientKeys, Rfc8448Section3) {
  auto cases = Vectors("keys.vec", "RFC8448-3");
  ASSERT_EQ(cases.size(), 1u);
  const auto& c = cases[0];
  const int32_t h = 0x7104;
  TSSLSuiteParams s = Suite(0x13, 0x01);
  struct {
    const char* secret;
    const char* key;
    const char* iv;
  } dirs[] = {{"ServerHandshakeTraffic", "ServerHandshakeKey", "ServerHandshakeIV"},
              {"ClientHandshakeTraffic", "ClientHandshakeKey", "ClientHandshakeIV"},
              {"ServerAppTraffic", "ServerAppKey", "ServerAppIV"}};
  for (const auto& d : dirs) {
    // Only the traffic secret and the suite go in; the key and the IV are two separate expansions
    // of that secret.
    TSSLTrafficKeys k = TLS13TrafficKeys(s, c.Hex(d.secret));
    EXPECT_EQ(B(k.Key), c.Hex(d.key)) << d.secret;
    EXPECT_EQ(B(k.IV), c.Hex(d.iv)) << d.secret;
  }
  EXPECT_EQ(TElSSLClass::HKDFExpandLabel(h, c.Hex("MasterSecret"), "res master", c.Hex("ClientFinishedHash"), 32),
            c.Hex("ResumptionMaster"));
  // Key update: "traffic upd" keeps the hash length.
  EXPECT_EQ(B(TLS13NextTrafficSecret(h, c.Hex("ServerAppTraffic"))),
            TElSSLClass::HKDFExpandLabel(h, c.Hex("ServerAppTraffic"), "traffic upd", {}, 32));
}

// Follows a resumption step by step: the resumption master secret and the ticket nonce give the
// PSK, the PSK gives the early secret, and the binder is computed from the PSK over the hash of
// the shortened hello.
TEST(TlsClientKeys, Rfc8448Section4Binder) {
  auto cases = Vectors("keys.vec", "RFC8448-4");
  ASSERT_EQ(cases.size(), 1u);
  const auto& c = cases[0];
  const int32_t h = 0x7104;
  ByteArray psk = TElSSLClass::HKDFExpandLabel(h, c.Hex("ResumptionMaster"), "resumption", c.Hex("TicketNonce"), 32);
  ASSERT_EQ(psk, c.Hex("PSK"));
  EXPECT_EQ(TElSSLClass::TLS13CalculateSecret(0, h, psk, {}), c.Hex("EarlySecret"));
  // The hello stops before its binders, since a binder cannot cover itself.
  const ByteArray hello = c.Hex("TruncatedHello");
  ByteArray helloHash = TElHashFunction::Hash(h, hello.data(), int32_t(hello.size()));
  EXPECT_EQ(TLS13Binder(h, psk, true, helloHash), c.Hex("Binder"));
  EXPECT_NE(TLS13Binder(h, psk, false, helloHash), c.Hex("Binder"));  // "ext binder" differs
}

TEST(TlsClientKeys, SuiteParamsRows) {
  TSSLSuiteParams p;
  EXPECT_FALSE(MakeSuiteParams(-1, p));
  EXPECT_FALSE(MakeSuiteParams(238, p));
  // Row 237 is the last valid index; one past it and negative values are refused above.
  ASSERT_TRUE(MakeSuiteParams(237, p));
  EXPECT_TRUE(p.IsTLS13());
  EXPECT_FALSE(FindSuiteParamsByCode(0x13, 0x06, p));
  p = Suite(0xC0, 0x30);
  EXPECT_TRUE(p.AEAD);
  EXPECT_EQ(p.PRFHash, 0x7105);
  // An AEAD suite authenticates with the cipher itself, so no MAC key is cut from the block.
  EXPECT_EQ(p.MACKeyLength, 0);
  p = Suite(0x00, 0x03);
  EXPECT_EQ(p.Export, 1);
  EXPECT_EQ(p.CipherKeyLength, 5);
}

}  // namespace
}  // namespace ovik
