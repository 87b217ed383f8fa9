/*
 * Exercises the engine's settings, the messages and keys it encodes, and its static helpers for
 * signature schemes and key share secrets. The settings tests apply a predefined configuration or
 * single setters to a local engine and read the result back, often by walking the suite catalogue.
 * The key tests hand the engine's output to OpenSSL or to a Python script and compare what comes
 * back. Bad input is covered next to good input, because some calls throw, some ignore the request
 * and some return a substitute result.
 */
#include "net/tls/tls_engine_base.h"

#include <gtest/gtest.h>

#include "crypto/pubkey/ec_key_material.h"
#include "crypto/pubkey/eddsa_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/hash_test_support.h"
#include "../../support/run_tool.h"

namespace ovik {
namespace {

// Counts indexes, not catalogue rows, so an enabled index without a row counts too. The getter
// throws from 242 on, which SB_SUITE_COUNT therefore must not exceed.
int CountEnabled(const TElSSLClass& e) {
  int n = 0;
  for (int i = 0; i < SB_SUITE_COUNT; ++i) n += e.GetCipherSuiteEnabled(i);
  return n;
}

// No configuration a caller gets without asking for insecurity enables RC4,
// 3DES or static (EC)DH suites, and the strict one speaks TLS 1.2 and 1.3.
TEST(TlsEngineBase, DefaultsLeaveWeakSuitesOff) {
  struct Case {
    const char* name;
    int config;  // -1: as constructed
    // A bit mask: 48 is 16 + 32, TLS 1.2 and 1.3. 28 is 4 + 8 + 16, which gives up the highest of
    // those bits and takes in two lower ones.
    TSBVersions versions;
  } cases[] = {{"constructed", -1, 48},
               {"default", spcDefault, 48},
               {"compatible", spcCompatible, 28},
               {"highly secure", spcHighlySecure, 48}};
  for (const auto& c : cases) {
    // A new engine for each case, so that nothing left by the previous configuration can hide a
    // wrong default.
    TElSSLClass e;
    if (c.config >= 0) e.ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration(c.config));
    EXPECT_EQ(e.GetVersions(), c.versions) << c.name;
    for (const auto& r : CipherSuiteRows()) {
      // Weak suites may exist in the catalogue; what counts is that none of them is switched on.
      if (!e.GetCipherSuiteEnabled(r.Index)) continue;
      EXPECT_NE(r.Cipher, eaRC4) << c.name << " " << GetCipherSuiteName(r.Index);
      EXPECT_NE(r.Cipher, ea3DES) << c.name << " " << GetCipherSuiteName(r.Index);
      EXPECT_TRUE(r.KeyExchange != kaDH && r.KeyExchange != kaECDH_ECDSA && r.KeyExchange != kaECDH_RSA)
          << c.name << " " << GetCipherSuiteName(r.Index);
    }
    // The strong suites stay: TLS 1.3 AES-GCM and ECDHE-RSA-AES128-GCM.
    EXPECT_TRUE(e.GetCipherSuiteEnabled(237) && e.GetCipherSuiteEnabled(238) && e.GetCipherSuiteEnabled(145))
        << c.name;
  }
  TElSSLClass e;
  e.ApplyPredefinedConfiguration(spcHighlySecure);
  EXPECT_EQ(e.GetRenegotiationAttackPreventionMode(), rapmStrict);
  EXPECT_FALSE(e.IsVersionEnabled(sbTLS1));
  EXPECT_FALSE(e.IsVersionEnabled(sbTLS11));
}

TEST(TlsEngineBase, PredefinedConfigurations) {
  TElSSLClass e;
  e.ApplyPredefinedConfiguration(spcDefault);
  // 68 listed, less the RC4, 3DES and static (EC)DH ones among them.
  EXPECT_EQ(CountEnabled(e), 58);
  for (int i : {239, 240, 241}) EXPECT_FALSE(e.GetCipherSuiteEnabled(i));
  // Reuses the engine on purpose: a configuration replaces the earlier choice of suites and
  // versions instead of adding to it.
  e.ApplyPredefinedConfiguration(spcComprehensiveInsecure);
  // 242 indexes less the six checked below make 236. The indexes 5, 6, 8 and 10, which have no
  // row, are thus reported as enabled, and code that walks enabled indexes must cope with a null
  // row.
  EXPECT_EQ(CountEnabled(e), 236);
  EXPECT_EQ(e.GetVersions(), 63);
  for (int i : {0, 1, 2, 227, 228, 229}) EXPECT_FALSE(e.GetCipherSuiteEnabled(i));
  // Priorities come back with every configuration.
  e.SetCipherSuitePriority(237, 99);
  e.ApplyPredefinedConfiguration(spcDefault);
  // 5 again, not the 99 set above. Suite 240, which this configuration leaves disabled, comes out
  // with priority 0.
  EXPECT_EQ(e.GetCipherSuitePriority(237), 5);
  EXPECT_EQ(e.GetCipherSuitePriority(109), 4);
  EXPECT_EQ(e.GetCipherSuitePriority(12), 3);
  EXPECT_EQ(e.GetCipherSuitePriority(3), 2);
  EXPECT_EQ(e.GetCipherSuitePriority(30), 1);
  EXPECT_EQ(e.GetCipherSuitePriority(240), 0);
  // Set to another mode first, so that the rapmCompatible read below can only come from applying
  // configuration 9. The versions are then the same as for spcDefault.
  e.SetRenegotiationAttackPreventionMode(rapmAuto);
  e.ApplyPredefinedConfiguration(TSBSSLPredefinedConfiguration(9));
  EXPECT_EQ(e.GetRenegotiationAttackPreventionMode(), rapmCompatible);
  EXPECT_EQ(e.GetVersions(), 48);
}

TEST(TlsEngineBase, SettingsBoundsAndFilters) {
  TElSSLClass e;
  // 241 is the last valid index and 242 the first to throw. The message is compared as well, since
  // it carries the offending index.
  EXPECT_NO_THROW(e.GetCipherSuiteEnabled(241));
  try {
    e.GetCipherSuiteEnabled(242);
    ADD_FAILURE();
  } catch (const EElSSLError& x) {
    EXPECT_STREQ(x.what(), "Invalid cipher suite index [242]");
  }
  EXPECT_THROW(e.SetCipherSuitePriority(-1, 0), EElSSLError);
  try {
    e.SetCompressionAlgorithmEnabled(2, true);
    ADD_FAILURE();
  } catch (const EElSSLError& x) {
    EXPECT_STREQ(x.what(), "Invalid compression algorithm index [2]");
  }
  // Indexes 0 and 1 are the valid ones, and of these 0 alone is on in a new engine.
  EXPECT_TRUE(e.GetCompressionAlgorithmEnabled(0));
  EXPECT_FALSE(e.GetCompressionAlgorithmEnabled(1));
  EXPECT_THROW(e.SetMTU(89), EElSSLError);
  // The refused 89 leaves the initial 2048 in place; 90 is the smallest value accepted.
  EXPECT_EQ(e.GetMTU(), 2048);
  e.SetMTU(90);
  EXPECT_EQ(e.GetMTU(), 90);
  // No timer on a stream engine: the timeout keeps its value.
  e.SetRetransmissionTimeout(500);
  EXPECT_EQ(e.GetRetransmissionTimeout(), 0);
  EXPECT_EQ(e.GetRetransmissionTimer(), nullptr);

  // Datagram mode keeps the stream-cipher and null suites below 72 as they are.
  e.SetDTLSMode(true);
  for (int i : {0, 4, 64}) {
    const bool before = e.GetCipherSuiteEnabled(i);
    // Asks for the opposite of the current state, so the check works whatever the default is. The
    // request is dropped without an exception: a caller who needs to know has to read the setting
    // back.
    e.SetCipherSuiteEnabled(i, !before);
    EXPECT_EQ(e.GetCipherSuiteEnabled(i), before) << i;
  }
  // 84 lies above the filtered range, which shows that datagram mode does not block every change.
  e.SetCipherSuiteEnabled(84, true);
  EXPECT_TRUE(e.GetCipherSuiteEnabled(84));

  TElSSLClass copy;
  // The datagram mode and MTU travel with the suite choices, so the copy behaves like the source
  // from then on.
  copy.AssignSettings(e);
  EXPECT_TRUE(copy.GetCipherSuiteEnabled(84));
  EXPECT_TRUE(copy.GetDTLSMode());
  EXPECT_EQ(copy.GetMTU(), 90);

  EXPECT_TRUE(TElSSLClass::IsVersionInSet(sbTLS12, 48));
  // A version number beyond the known ones is in no set, even when all eight low bits are on.
  EXPECT_FALSE(TElSSLClass::IsVersionInSet(TSBVersion(9), 0xFF));
  EXPECT_TRUE(TElSSLClass::IsTLS13CipherSuite(237));
  EXPECT_FALSE(TElSSLClass::IsTLS13CipherSuite(236));
}

TEST(TlsEngineBase, HeartbeatMessages) {
  TElSSLClass e;
  ByteArray req = e.BuildHeartbeatRequest();
  // 1 type byte, 2 length bytes, 16 bytes of payload and 16 of padding make 35.
  ASSERT_EQ(req.size(), 35u);
  EXPECT_EQ(req[0], 1);
  EXPECT_EQ(req[1], 0);
  EXPECT_EQ(req[2], 16);
  // The engine keeps the payload it sent, from offset 3 to 18, so that the peer's echo can be
  // matched to it.
  EXPECT_EQ(e.GetHeartbeatPayload(), ByteArray(req.begin() + 3, req.begin() + 19));
  ByteArray resp = TElSSLClass::BuildHeartbeatResponse(ByteArray{9, 8, 7});
  // 1 + 2 + 3 + 16 = 22: the response repeats the payload of the request and adds its own padding.
  // The padding is counted but its content is not compared.
  ASSERT_EQ(resp.size(), 22u);
  EXPECT_EQ(ByteArray(resp.begin(), resp.begin() + 6), (ByteArray{2, 0, 3, 9, 8, 7}));
}

// The least a handler can be: it reports the type it was built with, which is the key
// FindCertificateTypeHandler searches by.
struct FakeHandler : TElSSLCertificateTypeHandler {
  explicit FakeHandler(uint8_t t) : Type(t) {}
  uint8_t GetCertificateType() override { return Type; }
  uint8_t Type;
};

TEST(TlsEngineBase, CertificateTypeHandlers) {
  TElSSLClass e;
  FakeHandler a(0), b(2);
  EXPECT_EQ(e.FindCertificateTypeHandler(2), nullptr);
  EXPECT_EQ(e.AddCertificateTypeHandler(&a), 0);
  EXPECT_EQ(e.AddCertificateTypeHandler(&b), 1);
  // Adding a handler twice does not register it twice: the call returns the position it already
  // has.
  EXPECT_EQ(e.AddCertificateTypeHandler(&a), 0);
  EXPECT_EQ(e.FindCertificateTypeHandler(2), &b);
  e.RemoveCertificateTypeHandler(&b);
  EXPECT_EQ(e.FindCertificateTypeHandler(2), nullptr);
}

TEST(TlsSignatureSchemes, DecodeBothRsaPssPssCodePairs) {
  struct Case {
    uint16_t scheme;
    int32_t hash, pk;
    bool pss;
    // 0 for a scheme that names no curve. 0x0403 is bound to 0x620D, so there the scheme decides
    // the curve as well as the hash.
    int32_t curve;
  } cases[] = {{0x0809, 0x7104, 0x7401, true, 0}, {0x080A, 0x7105, 0x7401, true, 0},
               {0x080B, 0x7106, 0x7401, true, 0}, {0x0810, 0x7105, 0x7401, true, 0},
               {0x0811, 0x7106, 0x7401, true, 0}, {0x0403, 0x7104, 0x7406, false, 0x620D},
               {0x0808, 0x7106, 0x740B, false, 0x6250}, {0x0201, 0x7101, 0x7401, false, 0}};
  for (const auto& c : cases) {
    int32_t h = 0, pk = 0, curve = -1;
    // The outputs start out wrong, pss inverted and curve at -1, so a decoder that forgot to write
    // one of them would fail.
    bool pss = !c.pss;
    ASSERT_TRUE(TElSSLClass::DecodeSignatureScheme(c.scheme, h, pk, pss, curve)) << std::hex << c.scheme;
    EXPECT_EQ(h, c.hash) << std::hex << c.scheme;
    EXPECT_EQ(pk, c.pk) << std::hex << c.scheme;
    EXPECT_EQ(pss, c.pss) << std::hex << c.scheme;
    EXPECT_EQ(curve, c.curve) << std::hex << c.scheme;
  }
  int32_t h = 0, pk = 0, curve = 0;
  bool pss = true;
  EXPECT_FALSE(TElSSLClass::DecodeSignatureScheme(0x0203, h, pk, pss, curve));
  // A refused scheme overwrites hash and key type with 0x7FFF instead of leaving the caller's
  // values.
  EXPECT_EQ(h, 0x7FFF);
  EXPECT_EQ(pk, 0x7FFF);
  // Every scheme the engine offers for TLS 1.3 is one it understands, but
  // ECDSA with SHA-1.
  for (uint16_t s : SB_TLS13_SIGNATURE_SCHEMES)
    EXPECT_EQ(TElSSLClass::DecodeSignatureScheme(s, h, pk, pss, curve), s != 0x0203) << std::hex << s;
}

TEST(TlsSignatureSchemes, Suitability) {
  TElRSAKeyMaterial rsa;
  // The key material is empty: suitability depends on the kind of key, not on a modulus. With the
  // last argument true, 0x0401 is refused while the PSS schemes pass, in keeping with TLS 1.3,
  // which bars PKCS #1 v1.5 from handshake signatures.
  EXPECT_TRUE(TElSSLClass::IsSignatureSchemeSuitable(0x0401, &rsa, false));
  EXPECT_FALSE(TElSSLClass::IsSignatureSchemeSuitable(0x0401, &rsa, true));
  EXPECT_FALSE(TElSSLClass::IsSignatureSchemeSuitable(0x0201, &rsa, true));
  EXPECT_TRUE(TElSSLClass::IsSignatureSchemeSuitable(0x080A, &rsa, true));
  EXPECT_TRUE(TElSSLClass::IsSignatureSchemeSuitable(0x0810, &rsa, true));
  EXPECT_FALSE(TElSSLClass::IsSignatureSchemeSuitable(0x0403, &rsa, false));
  TElECKeyMaterial p384;
  p384.SetCurve(0x620E);
  // The curve has to match the scheme: 0x0403 belongs to 0x620D and is refused for a 0x620E key
  // even with the last argument false. 0x0503 fits.
  EXPECT_FALSE(TElSSLClass::IsSignatureSchemeSuitable(0x0403, &p384, false));
  EXPECT_TRUE(TElSSLClass::IsSignatureSchemeSuitable(0x0503, &p384, true));
  // A null key is an ordinary "no", not an error.
  EXPECT_FALSE(TElSSLClass::IsSignatureSchemeSuitable(0x0401, nullptr, false));
}

// OpenSSL reads the raw public keys as the same keys.
TEST(TlsEngineBase, RawPublicKeysReadByOpenSSL) {
  TElECKeyMaterial ec;
  ec.SetCurve(0x620D);
  ec.GenerateKey(0);
  TElRSAKeyMaterial rsa;
  rsa.GenerateKey(1024);
  struct {
    TElPublicKeyMaterial* key;
    std::string expect;
  } cases[] = {{&ec, "pub:" + BinaryToHexLower(ec.GetQ())}, {&rsa, BinaryToHexLower(rsa.GetPublicModulus())}};
  for (auto& c : cases) {
    ByteArray spki = TElSSLClass::EncodeRawPublicKey(c.key);
    std::string path = test::WriteTempFile(spki, "rawpk");
    // tr strips spaces, colons and line breaks, so the hex dump becomes one unbroken run that can
    // be searched. Error output is merged in to let the check for "unable" below see it.
    std::string text = ovik::test::RunTool("openssl pkey -pubin -inform DER -in " + path +
                                           " -noout -text 2>&1 | tr -d ' :\\n'");
    // The hex dump of OpenSSL may start with a sign byte.
    std::string want = c.expect;
    // The label "pub:" loses its colon in the tool's output, so it must lose it here too.
    want.erase(std::remove(want.begin(), want.end(), ':'), want.end());
    // Comparing the last 64 hex digits, 32 bytes, keeps clear of whatever precedes the number. For
    // the EC key that is the second coordinate of the point, for RSA the low end of the modulus.
    EXPECT_NE(text.find(want.substr(want.size() - 64)), std::string::npos) << text;
    EXPECT_EQ(text.find("unable"), std::string::npos) << text;
  }
}

// Peer values that pin the secret (0, 1, p - 1) or lie outside the group
// are never used.
TEST(TlsKeyShares, DHPublicValueRange) {
  const ByteArray p = GetFFDHEPrime(256);
  auto minus = [&](uint8_t k) {
    ByteArray v = p;
    // No borrow is carried, which is fine because the prime ends in 0xFF bytes and k is at most 2.
    v.back() = uint8_t(v.back() - k);
    return v;
  };
  // Pads to the full length of p, since a value of any other length is refused on that ground
  // alone.
  auto small = [&](uint8_t k) {
    ByteArray v(p.size() - 1, 0);
    v.push_back(k);
    return v;
  };
  ByteArray high = small(0);
  // The largest byte is 1 and the rest 0: still below p, whose first byte is 0xFF.
  high[0] = 1;
  struct Case {
    const char* name;
    ByteArray y;
    // "256" and "high" end in a zero byte and are valid, so a check that looked at the last byte
    // alone would fail. "long" is the valid value 2 behind an extra zero byte and is refused for
    // its length.
    bool ok;
  } cases[] = {{"0", small(0), false},       {"1", small(1), false},    {"2", small(2), true},
               {"256", [&] { auto v = small(0); v[v.size() - 2] = 1; return v; }(), true},
               {"high", high, true},         {"p-2", minus(2), true},   {"p-1", minus(1), false},
               {"p", p, false},              {"short", ByteArray(p.begin() + 1, p.end()), false},
               {"long", [&] { auto v = small(2); v.insert(v.begin(), 0); return v; }(), false}};
  for (const auto& c : cases) EXPECT_EQ(TElSSLClass::IsValidDHPublicValue(c.y, p), c.ok) << c.name;

  TElSSLKeyShareInfo own;
  own.Group = 256;
  own.PrivateKey = SecureBytes(32, 5);
  for (const ByteArray& bad : {minus(1), small(1), ByteArray(p.begin() + 1, p.end())}) {
    SecureBytes s = TElSSLClass::CalculateDHKeyShareSecret(own, bad);
    // A refused peer value causes no exception and no empty result: 32 bytes come back, where a
    // proper secret for group 256 has 256. A group without a prime, 300 below, is treated alike.
    EXPECT_EQ(s.size(), 32u);
  }
  own.Group = 300;
  EXPECT_EQ(TElSSLClass::CalculateDHKeyShareSecret(own, small(2)).size(), 32u);
}

// Our share against one made by python3-cryptography: both sides must
// agree on the secret.
TEST(TlsKeyShares, SecretsAgreeWithPythonCryptography) {
  // Takes the group, our public key in hex and the prime, and prints its own public key on the
  // first line and the secret on the second. For DH it pads the secret with leading zeros to the
  // length of the prime, as TLS 1.3 demands; an unpadded one would differ whenever the top byte
  // happened to be 0.
  const char* script = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import x25519, ec, dh
from cryptography.hazmat.primitives import serialization as se
group, peer = sys.argv[1], bytes.fromhex(sys.argv[2])
if group == '29':
    k = x25519.X25519PrivateKey.generate()
    pub = k.public_key().public_bytes(se.Encoding.Raw, se.PublicFormat.Raw)
    s = k.exchange(x25519.X25519PublicKey.from_public_bytes(peer))
elif group == '23':
    k = ec.generate_private_key(ec.SECP256R1())
    pub = k.public_key().public_bytes(se.Encoding.X962, se.PublicFormat.UncompressedPoint)
    s = k.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer))
else:
    p = int(sys.argv[3], 16)
    params = dh.DHParameterNumbers(p, 2).parameters()
    k = params.generate_private_key()
    n = (p.bit_length() + 7) // 8
    pub = k.public_key().public_numbers().y.to_bytes(n, 'big')
    s = k.exchange(dh.DHPublicNumbers(int.from_bytes(peer, 'big'), params.parameter_numbers()).public_key())
    s = s.rjust(n, b'\0')
print(pub.hex())
print(s.hex())
)PY";
  for (int group : {29, 23, 256}) {
    auto own = GetSSLEnvironment().GetKeyShareProvider().TakeKeyShare(group);
    ASSERT_NE(own, nullptr);
    // The quoted 'EOF' stops the shell from expanding anything inside the script, and the double
    // quotes around the substitution keep its line breaks. The prime is passed for every group but
    // read in the DH branch alone.
    std::string cmd = "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "\nEOF\n)\" " +
                      std::to_string(group) + " " + BinaryToHex(own->PublicKey) + " " + GetFFDHEPrimeHex(256);
    std::string out = ovik::test::RunTool(cmd);
    size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    ByteArray peer = HexToBinary(out.substr(0, nl));
    ByteArray expected = HexToBinary(ovik::test::Chomp(out.substr(nl + 1)));
    // X25519 goes through the same function as the NIST curve; the finite-field group has its own.
    SecureBytes ours = group == 256 ? TElSSLClass::CalculateDHKeyShareSecret(*own, peer)
                                    : TElSSLClass::CalculateECKeyShareSecret(*own, peer);
    EXPECT_EQ(BinaryToHex(ours), BinaryToHex(expected)) << group;
    EXPECT_EQ(ours.size(), group == 256 ? 256u : 32u);
  }
}

}  // namespace
}  // namespace ovik
