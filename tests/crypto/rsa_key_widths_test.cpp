// RSA keys whose integers are wider than the private operations hold them,
// or whose public part belongs to no key: every key form refuses them when
// it loads, and the signing routes that take a key blob refuse them too,
// with no write outside a fixed array and no endless retry. Keys larger
// than the provider works with are refused for their size before their
// check; genuine keys with unusual exponents, or with primes that split n
// unevenly, still sign.
#include <gtest/gtest.h>

#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/pubkey/public_key_crypto.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/provider/provider_props.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/rsa_der.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/lint_holder.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "hash_test_support.h"
#include "rsa_support.h"
#include "rtl/cpu.h"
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
    // Primes no product of which is n: their check and use would cost many
    // times a genuine key's of the size.
    {"p and q as wide as n", "rsa_2048.der",
     [](TRSAKeyComponents& k) {
       k.P = Wide(StripZeros(k.N).size(), 23);
       k.Q = Wide(StripZeros(k.N).size(), 24);
     }},
    {"q of two bytes", "rsa_2048.der", [](TRSAKeyComponents& k) { k.Q = Wide(2, 27); }},
    {"twenty further primes as wide as n", "rsa_3prime_1024.der",
     [](TRSAKeyComponents& k) {
       const size_t n = StripZeros(k.N).size();
       k.Others.assign(20, TRSAOtherPrime{Wide(n, 28), Wide(n - 1, 29), Wide(n - 1, 30)});
     }},
    {"a thousand further primes of two bytes", "rsa_3prime_1024.der",
     [](TRSAKeyComponents& k) { k.Others.assign(1000, TRSAOtherPrime{Wide(2, 31), Wide(1, 32), Wide(1, 33)}); }},
    // Primes of the widths of factors of n, one more than openssl allows at
    // 1,024 bits (four): their widths alone would fit.
    {"four primes of a quarter of n at 1,024 bits", "rsa_3prime_1024.der",
     [](TRSAKeyComponents& k) {
       const size_t w = StripZeros(k.N).size() / 4;
       k.P = Wide(w, 39);
       k.Q = Wide(w, 40);
       k.DP = k.DQ = k.QInv = Wide(w - 1, 41);
       k.Others.assign(2, TRSAOtherPrime{Wide(w, 42), Wide(w - 1, 43), Wide(w - 1, 44)});
     }},
};

// The key blob of the fixture with the change made.
ByteArray Crafted(const Widening& w) {
  TRSAKeyComponents k;
  EXPECT_TRUE(RSADecodePrivateKeyComponents(test::Fixture(w.Fixture), k));
  w.Apply(k);
  return Pkcs1(k);
}

// The key fails its check, and the raw routes over a key blob (as "ovik-probe
// rsa sign" takes it) sign nothing with it.
void ExpectRefusedForSigning(const ByteArray& blob, const ByteArray& info) {
  EXPECT_FALSE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
  EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, ByteSpan(info).first(32), blob, nullptr).empty());
  ByteArray out(8192);
  int32_t size = int32_t(out.size());
  EXPECT_FALSE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), blob.data(), int32_t(blob.size()),
                                         out.data(), size));
}

TEST(RsaKeyWidths, OverWideIntegersAreRefusedByEveryFormAndRoute) {
  const ByteArray info = test::RandomBytes(51, 12);
  for (const Widening& w : kWidenings) {
    SCOPED_TRACE(w.Name);
    const ByteArray blob = Crafted(w);
    TRSAKeyComponents k;
    EXPECT_FALSE(RSADecodePrivateKeyComponents(blob, k));
    ExpectRefusedForSigning(blob, info);
    ByteArray out(8192);
    int32_t size = int32_t(out.size());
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

// --- primes that split n unevenly ----------------------------------------------------

// The key material of the key blob signs Message with SHA-256 as Want on
// every processor route (the AVX-512 one where the processor has it, and
// the portable one).
void ExpectSignsOnEveryProcessorRoute(const ByteArray& Blob, const ByteArray& Message, const ByteArray& Want) {
  const uint32_t saved = GetCpuFeatureMask();
  for (uint32_t mask : {0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(testing::Message() << "feature mask " << std::hex << mask);
    SetCpuFeatureMask(mask);
    TElRSAKeyMaterial km;
    km.LoadSecret(Blob.data(), int32_t(Blob.size()));
    EXPECT_TRUE(km.GetValid());
    TElRSAPublicKeyCrypto op;
    op.SetKeyMaterial(&km);
    op.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    EXPECT_EQ(op.SignDetachedBytes(Message), Want);
  }
  SetCpuFeatureMask(saved);
}


const std::string kProbe = OVIK_PROBE_PATH;

// The work the check and a private operation of a key do on its primes: a
// Miller-Rabin round and an exponentiation modulo each prime cost the cube
// of its width. Bounded by the cube of n's width (with a byte per further
// prime), the cost of the exponentiation with d of a key of n's size,
// however the primes split n, and none has more primes than openssl allows.
void ExpectGenuineKeysCost(const TRSAKeyComponents& k) {
  std::vector<size_t> widths{StripZeros(k.P).size(), StripZeros(k.Q).size()};
  for (const TRSAOtherPrime& o : k.Others) widths.push_back(StripZeros(o.R).size());
  double work = 0;
  for (size_t w : widths) work += double(w) * double(w) * double(w);
  const double n = double(StripZeros(k.N).size() + widths.size() - 1);
  EXPECT_LE(widths.size(), RSAMaxPrimes(k.N));
  EXPECT_LE(work, n * n * n);
}

// Genuine keys whose primes split n unevenly (made by openssl and Python's
// cryptography package, see rsa_make_unbalanced.py) pass openssl's check
// and sign byte for byte as openssl does on every route: the raw blob
// ("rsa sign"), the key material from PKCS#1 and PKCS#8, DER and PEM ("pk
// sign"), a PFX openssl made ("pfx"), and a CMS message openssl verifies
// ("cms sign"), in-process on every processor route; and they decrypt.
TEST(RsaKeyWidths, UnevenPrimesOfGenuineKeysSignOnEveryRoute) {
  test::RsaTempDir d;
  const std::string msg = d / "m.txt", sig = d / "s.bin", pfx = d / "k.pfx", cert = d / "c.pem";
  const ByteArray m = BytesOf("uneven primes sign");
  test::WriteBytes(msg, m);
  for (const char* name : {"rsa_unbalanced_720_1328.der", "rsa_unbalanced_683_1365.der", "rsa_unbalanced_512_1536.der",
                           "rsa_unbalanced_128_1920.der", "rsa_unbalanced_1024_2048.der",
                           "rsa_unbalanced_512_256_256.der"}) {
    SCOPED_TRACE(name);
    const ByteArray blob = test::Fixture(name);
    const std::string der = d / "k.der";
    test::WriteBytes(der, blob);
    ASSERT_EQ(test::RunCmd("openssl rsa -check -noout -inform DER -in " + der + " 2>&1"), "RSA key ok\n");
    ASSERT_TRUE(test::RunOk("openssl dgst -sha256 -sign " + der + " -keyform DER -out " + sig + " " + msg));
    const ByteArray want = test::ReadBytes(sig);
    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
    EXPECT_TRUE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
    ExpectGenuineKeysCost(k);
    ExpectSignsOnEveryProcessorRoute(blob, m, want);
    EXPECT_EQ(test::RunCmd(kProbe + " rsa sign pkcs1 sha256 " + der + " " + msg + " 2>&1"), std::string(want.begin(), want.end()));
    const std::pair<const char*, std::string> forms[] = {
        {"PKCS#1", der},
        {"PKCS#8", "openssl pkcs8 -topk8 -nocrypt -inform DER -in " + der + " -outform DER"},
        {"PKCS#1 PEM", "openssl rsa -traditional -inform DER -in " + der},
        {"PKCS#8 PEM", "openssl pkey -inform DER -in " + der},
    };
    for (const auto& [form, make] : forms) {
      SCOPED_TRACE(form);
      const std::string file = d / "form";
      if (make != der) {
        ASSERT_TRUE(test::RunOk(make + " -out " + file));
      }
      EXPECT_EQ(test::RunCmd(kProbe + " pk sign rsa " + (make == der ? der : file) + " " + msg + " 2>&1"),
                std::string(want.begin(), want.end()));
    }
    const std::string pem = d / "k.pem";
    ASSERT_TRUE(test::RunOk("openssl pkey -inform DER -in " + der + " -out " + pem));
    ASSERT_TRUE(test::RunOk("openssl req -x509 -new -key " + pem + " -subj /CN=Uneven -days 30 -out " + cert));
    ASSERT_TRUE(test::RunOk("openssl pkcs12 -export -inkey " + pem + " -in " + cert + " -passout pass:pw -out " + pfx));
    EXPECT_EQ(test::RunCmd(kProbe + " pfx " + pfx + " --pass pw 2>&1"),
              "subject: CN=Uneven key: yes\nmac: sha256 iterations: 2048\n");
    EXPECT_EQ(test::RunCmd(kProbe + " pfx sign " + pfx + " --pass pw " + msg + " 2>&1"), std::string(want.begin(), want.end()));
    // And decrypts what openssl encrypts to it.
    const std::string ct = d / "c.bin";
    for (const char* oaep : {"", " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"}) {
      SCOPED_TRACE(oaep);
      ASSERT_TRUE(test::RunOk("openssl pkeyutl -encrypt -keyform DER -inkey " + der + oaep + " -in " + msg +
                              " -out " + ct));
      EXPECT_EQ(test::RunCmd(kProbe + " rsa decrypt " + (*oaep ? "oaep" : "pkcs1") + " sha256 " + der + " < " + ct +
                             " 2>&1"),
                "uneven primes sign");
    }
    const std::string cms = d / "m.p7";
    ASSERT_TRUE(test::RunOk(kProbe + " cms sign " + msg + " " + cert + " " + pem + " > " + cms));
    EXPECT_TRUE(test::RunOk("openssl cms -verify -binary -inform DER -in " + cms + " -noverify -out /dev/null"));
  }
}

// Sound keys with more primes than openssl allows for their size (openssl:
// "invalid multi prime key") are refused when read, and a crafted key
// whose primes have the widths of factors of n (so no fixed share of n
// bounds a prime) reaches the check at no more than a genuine key's cost,
// and is refused there.
TEST(RsaKeyWidths, PrimesAreBoundedByTheirCountAndTotalWidth) {
  test::RsaTempDir d;
  const ByteArray info = test::RandomBytes(51, 45);
  for (const char* name : {"rsa_overcount_3x256.der", "rsa_overcount_5_primes_1024.der"}) {
    SCOPED_TRACE(name);
    const ByteArray blob = test::Fixture(name);
    const std::string der = d / "k.der";
    test::WriteBytes(der, blob);
    EXPECT_NE(test::RunCmd("openssl rsa -check -noout -inform DER -in " + der + " 2>&1")
                  .find("invalid multi prime key"),
              std::string::npos);
    TRSAKeyComponents k;
    EXPECT_FALSE(RSADecodePrivateKeyComponents(blob, k));
    EXPECT_FALSE(test::RunOk(kProbe + " rsa sign pkcs1 sha256 " + der + " " + der));
  }
  const Widening crafted[] = {
      {"p of three quarters of n, q of a quarter", "rsa_2048.der",
       [](TRSAKeyComponents& k) {
         k.P = Wide(StripZeros(k.N).size() * 3 / 4, 25);
         k.Q = Wide(StripZeros(k.N).size() / 4, 26);
         k.DQ = Wide(StripZeros(k.Q).size() - 1, 52);
       }},
      {"p a byte short of n, q of two bytes", "rsa_2048.der",
       [](TRSAKeyComponents& k) {
         k.P = Wide(StripZeros(k.N).size() - 1, 46);
         k.Q = Wide(2, 47);
         k.DQ = k.QInv = Wide(1, 48);
       }},
      {"p of one byte, q as wide as n", "rsa_2048.der",
       [](TRSAKeyComponents& k) {
         k.Q = Wide(StripZeros(k.N).size(), 49);
         k.P = Wide(1, 50);
         k.DP = k.QInv = Wide(1, 51);
       }},
  };
  for (const Widening& w : crafted) {
    SCOPED_TRACE(w.Name);
    const ByteArray blob = Crafted(w);
    TRSAKeyComponents read;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, read));
    ExpectGenuineKeysCost(read);
    ExpectRefusedForSigning(blob, info);
  }
}

// A key completed from n, e and its primes (the XML form with P and Q only)
// is refused on the widths and the public parts before any work on the
// secrets: d and qInv cost the cube of the primes' widths, and a prime
// wider than a factor of n would make the refusal cost far more than a
// genuine key of n's size. Genuine keys, even and uneven, complete to the
// CRT parts they were made with.
TEST(RsaKeyWidths, CompletionRefusesPartsOfNoKeyBeforeWork) {
  struct Case {
    const char* Name;
    const char* Fixture;
    std::function<void(TRSAKeyComponents&)> Change;
    bool Genuine;
  } cases[] = {
      {"genuine, even primes", "rsa_2048.der", nullptr, true},
      {"genuine, 128/1920 bits", "rsa_unbalanced_128_1920.der", nullptr, true},
      {"genuine, 512/1536 bits", "rsa_unbalanced_512_1536.der", nullptr, true},
      {"odd n of no key, p of 3,000 bytes", "rsa_2048.der",
       [](TRSAKeyComponents& k) {
         k.N = Wide(256, 61);
         k.N.back() |= 1;
         k.P = Wide(3000, 62);
       },
       false},
      {"p of 3,000 bytes beside a genuine n", "rsa_2048.der", [](TRSAKeyComponents& k) { k.P = Wide(3000, 63); },
       false},
      {"p and q each as wide as n", "rsa_2048.der",
       [](TRSAKeyComponents& k) { k.P = k.Q = Wide(StripZeros(k.N).size(), 64); }, false},
      {"e of 3,000 bytes", "rsa_2048.der",
       [](TRSAKeyComponents& k) {
         k.E = Wide(3000, 65);
         k.E.back() |= 1;
       },
       false},
      {"d wider than n", "rsa_2048.der", [](TRSAKeyComponents& k) { k.D = Wide(StripZeros(k.N).size() + 1, 66); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture(c.Fixture), k));
    const TRSAKeyComponents made = k;
    k.D.clear();
    if (c.Change) c.Change(k);
    const SecureBytes given(k.D.begin(), k.D.end());
    SecureBytes d = given, dp, dq, qi;
    EXPECT_EQ(RSAPrivatePartsFit(k.N, k.E, k.D, k.P, k.Q), c.Genuine);
    ASSERT_EQ(RSACompletePrivateParts(k.N, k.E, k.P, k.Q, d, dp, dq, qi), c.Genuine);
    if (c.Genuine) {
      EXPECT_EQ(ToByteArray(dp), StripZeros(made.DP));
      EXPECT_EQ(ToByteArray(dq), StripZeros(made.DQ));
      EXPECT_EQ(ToByteArray(qi), StripZeros(made.QInv));
    } else {
      EXPECT_TRUE(dp.empty() && dq.empty() && qi.empty());
      EXPECT_EQ(d, given);
    }
    // The same parts as an XML key of modulus, exponent and primes.
    std::string xml = "<RSAKeyValue><Modulus>" + Base64Encode(k.N) + "</Modulus><Exponent>" + Base64Encode(k.E) +
                      "</Exponent>";
    if (!k.D.empty()) xml += "<D>" + Base64Encode(k.D) + "</D>";
    xml += "<P>" + Base64Encode(k.P) + "</P><Q>" + Base64Encode(k.Q) + "</Q></RSAKeyValue>";
    TElRSAKeyMaterial m;
    if (c.Genuine) {
      m.LoadFromXML(xml);
      EXPECT_TRUE(m.GetValid());
      EXPECT_EQ(m.GetPublicModulus(), StripZeros(made.N));
    } else {
      EXPECT_THROW(m.LoadFromXML(xml), EElPublicKeyCryptoError);
    }
  }
}


// --- public parts -------------------------------------------------------------------

// Big-endian V + 2.
ByteArray PlusTwo(ByteArray v) {
  unsigned carry = 2;
  for (size_t i = v.size(); i-- > 0 && carry;) {
    const unsigned t = v[i] + carry;
    v[i] = uint8_t(t);
    carry = t >> 8;
  }
  if (carry) v.insert(v.begin(), uint8_t(carry));
  return v;
}

struct PublicFault {
  const char* Name;
  std::function<void(TRSAKeyComponents&)> Apply;
};

const PublicFault kPublicFaults[] = {
    {"e = 0", [](TRSAKeyComponents& k) { k.E = {0}; }},
    {"e = 1", [](TRSAKeyComponents& k) { k.E = {1}; }},
    {"e = 2", [](TRSAKeyComponents& k) { k.E = {2}; }},
    {"e = 65536", [](TRSAKeyComponents& k) { k.E = {1, 0, 0}; }},
    {"e = 65538", [](TRSAKeyComponents& k) { k.E = {1, 0, 2}; }},
    {"e = n", [](TRSAKeyComponents& k) { k.E = StripZeros(k.N); }},
    {"e = n + 2", [](TRSAKeyComponents& k) { k.E = PlusTwo(StripZeros(k.N)); }},
    {"n even", [](TRSAKeyComponents& k) { k.N.back() ^= 1; }},
};

ByteArray ShortForm(const TRSAKeyComponents& k) { return Seq({Version(0), UInt(k.N), UInt(k.E), UInt(k.D)}); }

// The store's key blob of a genuine key with its exponent field replaced.
ByteArray BlobWithExponent(uint32_t e) {
  const ByteArray der = test::Fixture("rsa_2048.der");
  ByteArray blob(4096);
  int32_t size = int32_t(blob.size());
  EXPECT_TRUE(WritePrivateKeyBlob(der.data(), int32_t(der.size()), blob.data(), size, kbkRSA));
  blob.resize(size_t(std::max(size, 0)));
  if (blob.size() > 20)
    for (int i = 0; i < 4; i++) blob[16 + size_t(i)] = uint8_t(e >> (8 * i));
  return blob;
}

TEST(RsaPublicParts, KeysOfNoRSAKeyAreRefusedByEveryFormAndRoute) {
  const ByteArray info = test::RandomBytes(51, 14);
  TRSAKeyComponents genuine;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture("rsa_2048.der"), genuine));
  for (const PublicFault& f : kPublicFaults) {
    SCOPED_TRACE(f.Name);
    TRSAKeyComponents k = genuine;
    f.Apply(k);
    const ByteArray blob = Pkcs1(k), shortForm = ShortForm(k);
    const ByteArray plain = RSAEncodePublicKeyBytes(k.N, k.E, true), spki = RSAEncodePublicKeyBytes(k.N, k.E, false);
    TRSAKeyComponents out;
    EXPECT_FALSE(RSAPublicPartsUsable(k.N, k.E));
    EXPECT_FALSE(RSADecodePrivateKeyComponents(blob, out));
    EXPECT_FALSE(RSADecodePrivateKeyComponents(shortForm, out));
    EXPECT_FALSE(RSAIsValidPrivateKeyBlob(blob.data(), int32_t(blob.size())));
    ByteArray n, e;
    EXPECT_FALSE(RSADecodePublicKeyComponents(plain, n, e, true));
    EXPECT_FALSE(RSADecodePublicKeyComponents(spki, n, e, false));
    // The raw routes over a key blob ("ovik-probe rsa sign" and "rsa decrypt", the store's keys).
    EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, ByteSpan(info).first(32), blob, nullptr).empty());
    for (const ByteArray* b : {&blob, &shortForm}) {
      ByteArray sig(512);
      int32_t size = int32_t(sig.size());
      EXPECT_FALSE(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), b->data(), int32_t(b->size()),
                                             sig.data(), size));
      size = int32_t(sig.size());
      EXPECT_FALSE(RSADecryptWithPrivateKeyBlob(sig.data(), 256, b->data(), int32_t(b->size()), sig.data(), size));
    }
    ByteArray msBlob(4096);
    int32_t msSize = int32_t(msBlob.size());
    EXPECT_FALSE(WritePrivateKeyBlob(blob.data(), int32_t(blob.size()), msBlob.data(), msSize, kbkRSA));
    // Every file form of the key material, public and private.
    for (const Form& form : kForms) {
      SCOPED_TRACE(form.Name);
      const ByteArray file = form.Make(blob);
      TElRSAKeyMaterial m;
      EXPECT_EQ(test::ErrorOf([&] { m.LoadSecret(file.data(), int32_t(file.size())); }), "Invalid secret key");
      EXPECT_FALSE(m.GetIsSecretKey());
    }
    for (const ByteArray& file : {spki, Pem("PUBLIC KEY", spki)}) {
      TElRSAKeyMaterial m;
      EXPECT_EQ(test::ErrorOf([&] { m.LoadPublic(file.data(), int32_t(file.size())); }), "Invalid public key");
    }
    TElRSAKeyMaterial fromParts;
    EXPECT_EQ(test::ErrorOf([&] {
                fromParts.LoadPublicComponents(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()));
              }),
              "Invalid public key");
    // The parts set one by one on a genuine key: refused, the key unchanged.
    TElBuiltInRSACryptoKey key(nullptr);
    const ByteArray good = Pkcs1(genuine);
    key.ImportSecret(good.data(), int32_t(good.size()), nullptr);
    const bool modulus = k.N != genuine.N;
    EXPECT_EQ(test::ErrorOf([&] {
                key.SetKeyProp(modulus ? SB_KEYPROP_RSA_M() : SB_KEYPROP_RSA_E(), modulus ? k.N : k.E);
              }),
              "Invalid public key");
    EXPECT_EQ(key.GetKeyProp(SB_KEYPROP_RSA_E(), {}), StripZeros(genuine.E));
    EXPECT_EQ(key.GetKeyProp(SB_KEYPROP_RSA_M(), {}), StripZeros(genuine.N));
  }
  // The store's key blobs carry e as a 32-bit field.
  for (uint32_t e : {0u, 1u, 2u, 65536u}) {
    SCOPED_TRACE(e);
    const ByteArray blob = BlobWithExponent(e);
    SecureBytes der;
    int32_t type = 0;
    EXPECT_NE(BlobToKeyBytes(blob, der, type), 0);
  }
  SecureBytes der;
  int32_t type = 0;
  EXPECT_EQ(BlobToKeyBytes(BlobWithExponent(65537), der, type), 0);
}

// The blinding of a key whose exponent leaves nothing to invert gives up
// after a bounded number of draws, and the private operation fails.
TEST(RsaPublicParts, BlindingGivesUpAfterItsDraws) {
  TRSAKeyComponents k;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture("rsa_2048.der"), k));
  const ByteArray x = test::RandomBytes(200, 15);
  for (const ByteArray& e : {ByteArray{0}, ByteArray{0, 0, 0}}) {
    TElRSAAntiTimingParams b;
    b.Init(k.N.data(), int32_t(k.N.size()), e.data(), int32_t(e.size()));
    TLIntHolder vi, vf;
    EXPECT_FALSE(b.GetNextBlindingPair(vi, vf));
    EXPECT_EQ(b.GetDraws(), TElRSAAntiTimingParams::BlindingDraws);
    ByteArray out(256);
    int32_t size = int32_t(out.size());
    EXPECT_FALSE(RSAPrivateOperation(x.data(), int32_t(x.size()), k.N.data(), int32_t(k.N.size()), e.data(),
                                     int32_t(e.size()), k.D.data(), int32_t(k.D.size()), out.data(), size, &b));
    EXPECT_EQ(b.GetDraws(), 2 * TElRSAAntiTimingParams::BlindingDraws);
    const ByteArray blob = Pkcs1(k);
    size = int32_t(out.size());
    EXPECT_FALSE(RSAPrivateCRT(blob.data(), int32_t(blob.size()), x.data(), int32_t(x.size()), out.data(), size, &b));
    EXPECT_EQ(b.GetDraws(), 3 * TElRSAAntiTimingParams::BlindingDraws);
  }
  TElRSAAntiTimingParams b;
  b.Init(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()));
  TLIntHolder vi, vf;
  EXPECT_TRUE(b.GetNextBlindingPair(vi, vf));
  EXPECT_GE(b.GetDraws(), 1u);
  EXPECT_LT(b.GetDraws(), uint64_t(TElRSAAntiTimingParams::BlindingDraws));
}

// A crafted 14 KB key (a 3,200-byte modulus, 1,600-byte primes) is refused
// for its size at once, with the key check on as with it off: the check of
// its parts alone would cost far more than a second.
TEST(RsaPublicParts, SizeLimitComesBeforeTheKeyCheck) {
  TRSAKeyComponents k;
  k.N = Wide(3200, 16);
  k.N.back() |= 1;
  k.E = {1, 0, 1};
  k.D = Wide(3200, 17);
  k.P = Wide(1600, 18);
  k.Q = Wide(1600, 19);
  k.P.back() |= 1;
  k.Q.back() |= 1;
  k.DP = Wide(1599, 20);
  k.DQ = Wide(1599, 21);
  k.QInv = Wide(1599, 22);
  const ByteArray blob = Pkcs1(k);
  ASSERT_GT(blob.size(), 13000u);
  const bool saved = GetCheckKeyIntegrityBeforeUse();
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "key check on" : "key check off");
    SetCheckKeyIntegrityBeforeUse(check);
    TElRSAKeyMaterial m;
    m.LoadSecret(blob.data(), int32_t(blob.size()));
    ASSERT_TRUE(m.GetIsSecretKey());
    EXPECT_FALSE(m.GetValid());
    TElRSAPublicKeyCrypto op;
    op.SetKeyMaterial(&m);
    op.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    const ByteArray msg = BytesOf("sign me");
    EXPECT_EQ(test::ErrorOf([&] { op.SignDetachedBytes(msg); }), "Public key is too long");
  }
  SetCheckKeyIntegrityBeforeUse(saved);
}

// The raw operations over a key blob or a bare modulus (the probe's, the
// store stand-in's, the CMS and PDF recovery of a certificate's signature)
// refuse a modulus above their limit before any arithmetic, as the
// providers do; the limit is a setting.
TEST(RsaPublicParts, RawRoutesRefuseAModulusAboveTheirLimit) {
  // By default the widest key a store's blob carries; the rows run at a
  // lower limit to keep the work small.
  ASSERT_EQ(RSAGetMaxModulusBits(), 16384);
  RSASetMaxModulusBits(8192);
  const ByteArray info = test::RandomBytes(51, 34), two{2};
  for (size_t bytes : {1024u, 1025u}) {
    SCOPED_TRACE(bytes);
    const bool over = bytes > 1024;
    ByteArray n = Wide(bytes, 35), d = Wide(bytes - 1, 36);
    n.back() |= 1;
    const ByteArray e{1, 0, 1}, blob = Seq({Version(0), UInt(n), UInt(e), UInt(d)});
    ByteArray out(bytes);
    int32_t size = int32_t(out.size());
    EXPECT_EQ(RSASignWithPrivateKeyBlob(info.data(), int32_t(info.size()), blob.data(), int32_t(blob.size()),
                                        out.data(), size),
              !over);
    EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, ByteSpan(info).first(32), blob, nullptr).empty(), over);
    size = int32_t(out.size());
    EXPECT_EQ(RSASignPSSWithPrivateKeyBlob(info.data(), 32, SB_ALGORITHM_DGST_SHA256, 32, blob.data(),
                                           int32_t(blob.size()), out.data(), size),
              !over);
    size = int32_t(out.size());
    EXPECT_EQ(RSAPrivateOperation(two.data(), 1, n.data(), int32_t(n.size()), e.data(), 3, d.data(),
                                  int32_t(d.size()), out.data(), size),
              !over);
    size = int32_t(out.size());
    EXPECT_EQ(RSAPublicOperation(two.data(), 1, n.data(), int32_t(n.size()), e.data(), 3, out.data(), size), !over);
    // The recovery of a signature under a certificate's key (with e = 1
    // the signature is its own block): the block's data, or nothing.
    ByteArray block(bytes, 0xFF), recovered;
    block[0] = 0;
    block[1] = 1;
    block[bytes - 33] = 0;
    const uint8_t one = 1;
    RSAExtractSignedData(recovered, n.data(), int32_t(n.size()), &one, 1, block.data(), int32_t(block.size()));
    EXPECT_EQ(recovered.size(), over ? 0u : 32u);
  }
  // No limit: the wider modulus is worked with again.
  RSASetMaxModulusBits(0);
  ByteArray n = Wide(1025, 35), out(1025);
  n.back() |= 1;
  int32_t size = int32_t(out.size());
  const ByteArray e{1, 0, 1};
  EXPECT_TRUE(RSAPublicOperation(two.data(), 1, n.data(), int32_t(n.size()), e.data(), 3, out.data(), size));
  RSASetMaxModulusBits(16384);
  // A key's blinding object keeps its set-up from one signature to the next:
  // a limit lowered in between still refuses the key, and signs again once
  // raised.
  {
    const ByteArray blob = test::Fixture("rsa_2048.der");
    TRSAKeyComponents k;
    ASSERT_TRUE(RSADecodePrivateKeyComponents(blob, k));
    TElRSAAntiTimingParams kept;
    kept.Init(k.N.data(), int32_t(k.N.size()), k.E.data(), int32_t(k.E.size()));
    const ByteSpan digest = ByteSpan(info).first(32);
    const ByteArray want = RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, blob, &kept);
    ASSERT_FALSE(want.empty());
    RSASetMaxModulusBits(2047);
    EXPECT_TRUE(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, blob, &kept).empty());
    RSASetMaxModulusBits(16384);
    EXPECT_EQ(RSASignDigestPKCS1(SB_ALGORITHM_DGST_SHA256, digest, blob, &kept), want);
  }
  // Above 3,072 bits of modulus a public exponent is at most 64 bits wide,
  // when a key is read and on the raw public route (openssl: "bad e value").
  for (size_t bytes : {384u, 385u}) {
    for (size_t eBytes : {8u, 9u}) {
      SCOPED_TRACE(std::to_string(bytes) + " " + std::to_string(eBytes));
      ByteArray m = Wide(bytes, 37), w = Wide(eBytes, 38), o(bytes);
      m.back() |= 1;
      w.back() |= 1;
      const bool refused = bytes > 384 && eBytes > 8;
      EXPECT_EQ(RSAPublicPartsUsable(m, w), !refused);
      int32_t osize = int32_t(o.size());
      EXPECT_EQ(RSAPublicOperation(two.data(), 1, m.data(), int32_t(m.size()), w.data(), int32_t(w.size()),
                                   o.data(), osize),
                !refused);
    }
  }
}

// Genuine keys with unusual exponents keep signing, byte for byte as
// openssl does, on every processor route: e = 3, e = 2^32 + 1 (made by
// openssl) and a large prime e of 1,000 bits (accepted by openssl's check).
TEST(RsaPublicParts, GenuineKeysWithUnusualExponentsSign) {
  test::RsaTempDir d;
  std::vector<std::string> keys = {d / "e3.der", d / "e2p32.der", d / "ebig.der"};
  test::WriteBytes(keys[0], test::Fixture("rsa_e3_2048.der"));
  ASSERT_TRUE(test::RunOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pkeyopt "
                          "rsa_keygen_pubexp:4294967297 -out " + d / "g.pem"));
  ASSERT_TRUE(test::RunOk("openssl rsa -traditional -in " + d / "g.pem" + " -outform DER -out " + keys[1]));
  TRSAKeyComponents base;
  ASSERT_TRUE(RSADecodePrivateKeyComponents(test::Fixture("rsa_2048.der"), base));
  TLIntHolder prime;
  LIntGeneratePrime(prime, 1000 / 32, true, nullptr, nullptr, true);
  const ByteArray e = LIntBytes(prime);
  SecureBytes dd, dp, dq, qi;
  ASSERT_TRUE(RSACompletePrivateParts(base.N, e, base.P, base.Q, dd, dp, dq, qi));
  TRSAKeyComponents big{base.N, e, ToByteArray(dd), base.P, base.Q, ToByteArray(dp), ToByteArray(dq), ToByteArray(qi), {}};
  test::WriteBytes(keys[2], Pkcs1(big));
  const std::string msg = d / "m.bin", sig = d / "s.bin";
  const ByteArray m = BytesOf("genuine keys keep signing");
  test::WriteBytes(msg, m);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_EQ(test::RunCmd("openssl rsa -check -noout -inform DER -in " + key + " 2>&1"), "RSA key ok\n");
    ASSERT_TRUE(test::RunOk("openssl dgst -sha256 -sign " + key + " -keyform DER -out " + sig + " " + msg));
    ExpectSignsOnEveryProcessorRoute(test::ReadBytes(key), m, test::ReadBytes(sig));
  }
}

}  // namespace
}  // namespace ovik
