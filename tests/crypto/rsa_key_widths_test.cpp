// RSA keys whose integers are wider than the private operations hold them:
// every key form refuses them when it loads, and the signing routes that
// take a key blob refuse them too, with no write outside a fixed array.
#include <gtest/gtest.h>

#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "hash_test_support.h"
#include "rsa_support.h"
#include "support/error_of.h"

namespace ovik {
namespace {

using namespace rsa_der;

// Random bytes of the given length with a non-zero top byte.
ByteArray Wide(size_t n, uint32_t seed) {
  ByteArray b = test::RandomBytes(n, seed);
  b[0] |= 0x80;
  return b;
}

ByteArray Version(uint8_t v) { return Tlv(0x02, ByteArray{v}); }

ByteArray Pkcs1(const TRSAKeyComponents& k) {
  if (k.Others.empty())
    return Seq({Version(0), UInt(k.N), UInt(k.E), UInt(k.D), UInt(k.P), UInt(k.Q), UInt(k.DP), UInt(k.DQ),
                UInt(k.QInv)});
  ByteArray infos;
  for (const TRSAOtherPrime& o : k.Others) {
    ByteArray one = Seq({UInt(o.R), UInt(o.D), UInt(o.T)});
    infos.insert(infos.end(), one.begin(), one.end());
  }
  return Seq({Version(1), UInt(k.N), UInt(k.E), UInt(k.D), UInt(k.P), UInt(k.Q), UInt(k.DP), UInt(k.DQ),
              UInt(k.QInv), Tlv(0x30, infos)});
}

ByteArray Pkcs8(ByteSpan pkcs1) {
  const uint8_t oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  const uint8_t null[] = {0x05, 0x00};
  return Seq({Version(0), Seq({Tlv(0x06, oid), null}), Tlv(0x04, pkcs1)});
}

ByteArray Pem(const std::string& label, ByteSpan der) {
  const std::string b64 = Base64Encode(der);
  std::string text = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) text += b64.substr(i, 64) + "\n";
  text += "-----END " + label + "-----\n";
  return BytesOf(text);
}

struct Form {
  const char* Name;
  std::function<ByteArray(ByteSpan)> Make;
};

const Form kForms[] = {
    {"PKCS#1", [](ByteSpan k) { return ToByteArray(k); }},
    {"PKCS#8", [](ByteSpan k) { return Pkcs8(k); }},
    {"PKCS#1 PEM", [](ByteSpan k) { return Pem("RSA PRIVATE KEY", k); }},
    {"PKCS#8 PEM", [](ByteSpan k) { return Pem("PRIVATE KEY", Pkcs8(k)); }},
};

struct Widening {
  const char* Name;
  const char* Fixture;
  std::function<void(TRSAKeyComponents&)> Apply;
};

const Widening kWidenings[] = {
    {"p of 6,000 bytes", "rsa_2048.der", [](TRSAKeyComponents& k) { k.P = Wide(6000, 1); }},
    {"p of 3,100 bytes", "rsa_2048.der", [](TRSAKeyComponents& k) { k.P = Wide(3100, 2); }},
    {"p a byte wider than n", "rsa_2048.der", [](TRSAKeyComponents& k) { k.P = Wide(StripZeros(k.N).size() + 1, 3); }},
    {"q of 3,300 bytes", "rsa_2048.der", [](TRSAKeyComponents& k) { k.Q = Wide(3300, 4); }},
    {"d a byte wider than n", "rsa_2048.der", [](TRSAKeyComponents& k) { k.D = Wide(StripZeros(k.N).size() + 1, 5); }},
    {"dp wider than p", "rsa_2048.der", [](TRSAKeyComponents& k) { k.DP = Wide(StripZeros(k.P).size() + 1, 6); }},
    {"dq of 6,000 bytes", "rsa_2048.der", [](TRSAKeyComponents& k) { k.DQ = Wide(6000, 7); }},
    {"qInv wider than p", "rsa_2048.der", [](TRSAKeyComponents& k) { k.QInv = Wide(StripZeros(k.P).size() + 1, 8); }},
    {"third prime of 3,300 bytes", "rsa_3prime_1024.der", [](TRSAKeyComponents& k) { k.Others[0].R = Wide(3300, 9); }},
    {"third prime's exponent wider than it", "rsa_3prime_1024.der",
     [](TRSAKeyComponents& k) { k.Others[0].D = Wide(StripZeros(k.Others[0].R).size() + 1, 10); }},
    {"third prime's coefficient wider than it", "rsa_3prime_1024.der",
     [](TRSAKeyComponents& k) { k.Others[0].T = Wide(StripZeros(k.Others[0].R).size() + 1, 11); }},
};

TEST(RsaKeyWidths, OverWideIntegersAreRefusedByEveryFormAndRoute) {
  const ByteArray info = test::RandomBytes(51, 12);
  for (const Widening& w : kWidenings) {
    SCOPED_TRACE(w.Name);
    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture(w.Fixture), k));
    w.Apply(k);
    const ByteArray blob = Pkcs1(k);
    EXPECT_FALSE(RSADecodePrivateKeyComponents(blob, k));
    EXPECT_FALSE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
    // The raw routes over a key blob, as "ovik-probe rsa sign" takes it.
    EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, ByteSpan(info).first(32), blob, nullptr).empty());
    ByteArray out(8192);
    int32_t size = int32_t(out.size());
    EXPECT_FALSE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), blob.data(), int32_t(blob.size()),
                                           out.data(), size));
    size = int32_t(out.size());
    EXPECT_FALSE(RSAPrivateCRT(blob.data(), int32_t(blob.size()), info.data(), int32_t(info.size()), out.data(), size));
    for (const Form& f : kForms) {
      SCOPED_TRACE(f.Name);
      const ByteArray file = f.Make(blob);
      TElRSAKeyMaterial m;
      EXPECT_EQ(test::ErrorOf([&] { m.LoadSecret(file.data(), int32_t(file.size())); }), "Invalid secret key");
      EXPECT_FALSE(m.GetIsSecretKey());
    }
  }
}

// Widths count significant bytes: leading zeros in front of an integer (a
// non-minimal encoding) change nothing, and the key signs as before.
TEST(RsaKeyWidths, LeadingZerosDoNotWidenAnInteger) {
  const ByteArray fixture = test::Fixture("rsa_2048.der");
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(fixture, k));
  const ByteArray info = test::RandomBytes(51, 13);
  auto sign = [&](ByteSpan blob) {
    ByteArray out(512);
    int32_t size = int32_t(out.size());
    EXPECT_TRUE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), blob.data(), int32_t(blob.size()),
                                          out.data(), size));
    out.resize(size_t(std::max(size, 0)));
    return out;
  };
  const ByteArray want = sign(fixture);
  for (ByteArray* part : {&k.P, &k.DP, &k.QInv}) part->insert(part->begin(), 8, 0);
  const ByteArray padded = Pkcs1(k);
  EXPECT_TRUE(RSAIsValidPrivateKeyBlob(padded.data(), int32_t(padded.size())));
  EXPECT_EQ(sign(padded), want);
}

}  // namespace
}  // namespace ovik
