// The built-in provider's RSA operations on a built-in key: every scheme,
// strict DigestInfo handling, PSS and OAEP parameters from the key, size
// estimates, and openssl as the peer.
#include <gtest/gtest.h>

#include <functional>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_errors.h"
#include "crypto/provider/provider_props.h"
#include "crypto/rsa/builtin_rsa_key.h"
#include "crypto/rsa/builtin_rsa_ops.h"
#include "crypto/rsa/rsa_digest.h"
#include "crypto/rsa/rsa_keys.h"
#include "crypto/rsa/rsa_prims.h"
#include "names/rdn.h"
#include "rsa_support.h"

namespace ovik {
namespace rsa_builtin_ops_test {
namespace {

using test::Fixture;
using test::RsaTempDir;
using test::RunOk;
using test::WriteBytes;

// Returns the text of the provider error f throws, or an empty string if it throws none. The code
// is stored only on a throw, so a caller's starting value shows that no error came.
std::string MessageOf(const std::function<void()>& f, int32_t* code = nullptr) {
  try {
    f();
  } catch (const ERozozuRazivuzeError& e) {
    if (code) *code = e.GetCode();
    return e.what();
  }
  return "";
}

// The encoded key stays beside the imported one because RawSign and the fresh key further down
// need its bytes. Operations get a pointer to Key and see later property changes, as the PSS test
// relies on, so an Fx must outlive them.
struct Fx {
  ByteArray Blob = Fixture("rsa_2048.der");
  TElBuiltInRSACryptoKey Key{nullptr};
  Fx() { Key.ImportSecret(Blob.data(), int32_t(Blob.size())); }
};

ByteArray Sign(TElBuiltInRSAPublicKeyCrypto& op, ByteSpan data) { return test::ProviderSign(op, data); }

// The signature goes in before the data, so an operation that learns its digest from the signature
// can know it before hashing. The result is 0 for a match and 1 for a well-formed signature over
// other data; a malformed one throws instead.
int32_t Verify(TElBuiltInRSAPublicKeyCrypto& op, ByteSpan data, ByteSpan sig) {
  op.VerifyInit(true, sig.data(), int32_t(sig.size()));
  op.VerifyUpdate(data.data(), int32_t(data.size()));
  return op.VerifyFinal();
}

// Builds the PKCS#1 v1.5 block by hand (00 01, FF bytes, 00, payload) so that tests can sign a
// DigestInfo the normal route would not write. With k = 256 and a payload of 49 bytes, the
// separator lands at index 206, after 204 bytes of FF.
ByteArray RawSign(const Fx& f, ByteSpan payload) {
  size_t k = f.Key.GetModulus().size();
  ByteArray em(k, 0xFF);
  em[0] = 0;
  em[1] = 1;
  em[k - payload.size() - 1] = 0;
  std::copy(payload.begin(), payload.end(), em.end() - long(payload.size()));
  ByteArray sig(k);
  int32_t size = int32_t(k);
  // The bare private operation takes the block as it stands, with its padding already in place.
  EXPECT_TRUE(RSAPrivateCRT(f.Blob.data(), int32_t(f.Blob.size()), em.data(), int32_t(k), sig.data(), size));
  return sig;
}

TEST(RsaBuiltInOps, Pkcs1SignVerifyWithOpenSSL) {
  Fx f;
  const ByteArray msg = BytesOf("signed through the built-in provider");
  TElBuiltInRSAPublicKeyCrypto op(StrToOID("1.2.840.113549.1.1.11"));
  op.SetKeyMaterial(&f.Key);
  ByteArray sig = Sign(op, msg);
  ASSERT_EQ(sig.size(), 256u);
  RsaTempDir d;
  WriteBytes(d / "m", msg);
  WriteBytes(d / "s", sig);
  // The last argument, false, gives the wrapped SubjectPublicKeyInfo form, which is what openssl
  // reads as a DER public key.
  WriteBytes(d / "pub", RSAEncodePublicKeyBytes(f.Key.GetModulus(), f.Key.GetPublicExponent(), false));
  // The slash binds tighter than the plus, so each d / "name" becomes a path before the command is
  // joined.
  EXPECT_TRUE(RunOk("openssl dgst -sha256 -verify " + d / "pub" + " -keyform DER -signature " + d / "s" + " " + d / "m"));

  TElBuiltInRSAPublicKeyCrypto v;  // rsaEncryption: the digest comes from the signature
  v.SetKeyMaterial(&f.Key);
  EXPECT_EQ(Verify(v, msg, sig), 0);
  EXPECT_FALSE(v.GetWeakHashAlgorithm());
  EXPECT_EQ(Verify(v, BytesOf("other"), sig), 1);
  // Once a digest is fixed, it must agree with the one the signature names. SHA-1 against SHA-256
  // is an error, not a result of 1.
  v.HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  int32_t code = -1;
  EXPECT_EQ(MessageOf([&] { Verify(v, msg, sig); }, &code), "Hash algorithm mismatch (28932)");

  // Without the NULL parameters: accepted. With garbage parameters: refused.
  ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {msg});
  // The lengths fit the absent NULL: 0x2f = 47 is 13 bytes of algorithm identifier plus 34 of
  // digest field. With the NULL it would be 49.
  ByteArray noNull = HexToBinary("302f300b0609608648016503040201" "0420");
  noNull.insert(noNull.end(), digest.begin(), digest.end());
  TElBuiltInRSAPublicKeyCrypto v2;
  v2.SetKeyMaterial(&f.Key);
  EXPECT_EQ(Verify(v2, msg, RawSign(f, noNull)), 0);
  // A two-byte octet string stands where the NULL belongs. The lengths still add up (0x33 = 51 =
  // 17 + 34), so the refusal comes from the parameters and not from broken DER.
  ByteArray garbage = HexToBinary("3033300f06096086480165030402010402abcd" "0420");
  garbage.insert(garbage.end(), digest.begin(), digest.end());
  EXPECT_EQ(MessageOf([&] { Verify(v2, msg, RawSign(f, garbage)); }), "Bad signature formatting");
  // A signature by another key does not open.
  ByteArray other = Fixture("rsa_md5_sig.bin");
  // One changed bit makes the opened block lose its padding, which has its own message, apart from
  // the formatting error of a block that opened but held a bad DigestInfo.
  other[10] ^= 1;
  EXPECT_EQ(MessageOf([&] { Verify(v2, msg, other); }), "Invalid signature");
  // MD5 from openssl: valid, flagged weak.
  ByteArray plain = Fixture("rsa_oaep_plain.bin");
  EXPECT_EQ(Verify(v2, plain, Fixture("rsa_md5_sig.bin")), 0);
  EXPECT_TRUE(v2.GetWeakHashAlgorithm());
}

TEST(RsaBuiltInOps, BareDigestAndRawSchemes) {
  Fx f;
  ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {BytesOf("x")});
  TElBuiltInRSAPublicKeyCrypto op(StrToOID("1.2.840.113549.1.1.11"));
  op.SetKeyMaterial(&f.Key);
  // Without the prefix the padded block carries the 32 digest bytes alone, and as the input is
  // declared a hash it isn't hashed again.
  op.UseAlgorithmPrefix = false;
  op.SetInputIsHash(true);
  ByteArray sig = Sign(op, digest);
  ByteArray recovered;
  // Opens the signature with the public key. Getting exactly the digest back shows that no
  // DigestInfo was wrapped around it.
  RSAExtractSignedData(recovered, f.Key.GetModulus().data(), int32_t(f.Key.GetModulus().size()),
                       f.Key.GetPublicExponent().data(), int32_t(f.Key.GetPublicExponent().size()), sig.data(),
                       int32_t(sig.size()));
  EXPECT_EQ(recovered, digest);
  op.SetInputIsHash(true);
  EXPECT_EQ(Verify(op, digest, sig), 0);
  TElBuiltInRSAPublicKeyCrypto raw;
  raw.SetKeyMaterial(&f.Key);
  // This property value moves the operation to scheme 3, the raw one. It accepts the signature
  // made above because both blocks hold just the bare bytes.
  raw.SetHashAlgorithmProperty(MakePropID("ssl-hash"));
  EXPECT_EQ(raw.GetScheme(), 3);
  raw.SetInputIsHash(true);
  EXPECT_EQ(Verify(raw, digest, sig), 0);
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245: 246 is
  // refused and 245 estimates a full 256-byte signature.
  EXPECT_EQ(MessageOf([&] { raw.EstimateOutputSize(246, 2); }), "Input too long");
  EXPECT_EQ(raw.EstimateOutputSize(245, 2), 256);
  // Outside the raw scheme the mode is what fails, even for an input of 10 bytes.
  EXPECT_EQ(MessageOf([&] { op.EstimateOutputSize(10, 2); }), "Only detached signing supported");
  EXPECT_EQ(op.EstimateOutputSize(245, 1), 256);
  int32_t code = 0;
  // An id that is no RSA operation is refused by the constructor itself, so no half-made object
  // remains.
  MessageOf([] { TElBuiltInRSAPublicKeyCrypto bad(int32_t(0x7401)); }, &code);
  EXPECT_EQ(code, 88081);
}

TEST(RsaBuiltInOps, PssAndOaepParametersFromTheKey) {
  Fx f;
  const ByteArray msg = BytesOf("pss message");
  TElBuiltInRSAPublicKeyCrypto pss(int32_t(11));
  pss.SetKeyMaterial(&f.Key);
  ByteArray sig = Sign(pss, msg);  // key defaults: SHA-1, salt 20, MGF1, trailer 1
  EXPECT_EQ(Verify(pss, msg, sig), 0);
  EXPECT_EQ(Verify(pss, BytesOf("no"), sig), 1);
  // MGF1 over another digest than the message's: each verifies only with its own.
  f.Key.SetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(SB_CERT_MGF1_SHA256));
  const ByteArray sig256 = Sign(pss, msg);
  EXPECT_EQ(Verify(pss, msg, sig256), 0);
  EXPECT_EQ(Verify(pss, msg, sig), 1);
  // Going back makes the first signature verify again, which pins the failures on the property
  // alone.
  f.Key.SetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(SB_CERT_MGF1_SHA1));
  EXPECT_EQ(Verify(pss, msg, sig256), 1);
  EXPECT_EQ(Verify(pss, msg, sig), 0);
  // The empty value is accepted when set and only reported when a signature needs it.
  f.Key.SetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), {});
  int32_t code = 0;
  EXPECT_EQ(MessageOf([&] { Sign(pss, msg); }, &code), "Unsupported property value (1/32767)");
  EXPECT_EQ(code, 88083);
  // Replaces the empty value, and sets the digest that OAEP below takes from this property.
  f.Key.SetKeyProp(SB_KEYPROP_MGF_ALGORITHM(), GetOIDByAlgorithm(SB_CERT_MGF1_SHA256));

  // OAEP: the openssl ciphertext with SHA-256 and a label, digest taken from the key's MGF.
  f.Key.SetKeyProp(SB_KEYPROP_STRLABEL(), BytesOf("ovik label"));
  TElBuiltInRSAPublicKeyCrypto oaep(int32_t(12));
  oaep.SetKeyMaterial(&f.Key);
  ByteArray c = Fixture("rsa_oaep_sha256_label.bin"), out(256);
  // Capacity going in, plaintext length coming out.
  int32_t size = int32_t(out.size());
  oaep.Decrypt(c.data(), int32_t(c.size()), out.data(), size);
  out.resize(size_t(size));
  EXPECT_EQ(out, Fixture("rsa_oaep_plain.bin"));
  c[5] ^= 1;
  // The successful decryption shrank both, so the full capacity is restored; otherwise a short
  // buffer could be the cause of the error.
  size = 256;
  out.resize(256);
  EXPECT_EQ(MessageOf([&] { oaep.Decrypt(c.data(), int32_t(c.size()), out.data(), size); }), "Decryption failed");
  // Round trip under PKCS#1 v1.5 encryption.
  TElBuiltInRSAPublicKeyCrypto v15;
  // A newly imported key, because f.Key still carries the label and mask digest set above.
  TElBuiltInRSACryptoKey fresh(nullptr);
  fresh.ImportSecret(f.Blob.data(), int32_t(f.Blob.size()));
  v15.SetKeyMaterial(&fresh);
  ByteArray ct(256), pt(256);
  size = 256;
  v15.Encrypt(msg.data(), int32_t(msg.size()), ct.data(), size);
  EXPECT_EQ(size, 256);
  int32_t psize = 256;
  v15.Reset();
  v15.Decrypt(ct.data(), size, pt.data(), psize);
  pt.resize(size_t(psize));
  EXPECT_EQ(pt, msg);
}

// New signatures never name MD2 or MD5, whichever way the digest is chosen;
// the raw scheme (TLS's MD5 and SHA-1 pair) names none and still signs.
TEST(RsaBuiltInOps, SigningRefusesMD2AndMD5) {
  Fx f;
  const ByteArray msg = BytesOf("weak digests");
  const ByteArray md5 = StrToOID("1.2.840.113549.2.5"), md2 = StrToOID("1.2.840.113549.2.2");
  // Setup runs after the key is attached and may be null, which leaves the digest to the
  // operation's OID. An empty Error means that signing must succeed.
  struct Case {
    const char* What;
    std::function<void(TElBuiltInRSAPublicKeyCrypto&)> Setup;
    ByteArray Oid;  // of the operation
    std::string Error;
  };
  const ByteArray sha256Rsa = StrToOID("1.2.840.113549.1.1.11");
  // The error names the digest and not the signature algorithm: 1.2.840.113549.1.1.4 is reported
  // as 1.2.840.113549.2.5. The two property rows start from a SHA-256 OID, so the property must
  // win over it for the refusal to come.
  const std::vector<Case> cases = {
      {"md5WithRSAEncryption", nullptr, StrToOID("1.2.840.113549.1.1.4"), "Unsupported algorithm (1.2.840.113549.2.5)"},
      {"md2WithRSAEncryption", nullptr, StrToOID("1.2.840.113549.1.1.2"), "Unsupported algorithm (1.2.840.113549.2.2)"},
      {"digest id MD5", [](auto& op) { op.HashAlgorithm = SB_ALGORITHM_DGST_MD5; }, StrToOID("1.2.840.113549.1.1.1"),
       "Unsupported algorithm (1.2.840.113549.2.5)"},
      {"hash-func-oid MD5", [&](auto& op) { op.SetHashFuncOID(md5); }, sha256Rsa,
       "Unsupported algorithm (1.2.840.113549.2.5)"},
      {"hash-algorithm MD2", [&](auto& op) { op.SetHashAlgorithmProperty(md2); }, sha256Rsa,
       "Unsupported algorithm (1.2.840.113549.2.2)"},
      {"bare MD5 digest", [](auto& op) {
         op.HashAlgorithm = SB_ALGORITHM_DGST_MD5;
         // No digest name would end up in this signature, yet the choice of MD5 is still refused.
         op.UseAlgorithmPrefix = false;
       }, sha256Rsa, "Unsupported algorithm (1.2.840.113549.2.5)"},
      {"PSS with MD5", [](auto& op) { op.HashAlgorithm = SB_ALGORITHM_DGST_MD5; },
       StrToOID("1.2.840.113549.1.1.10"), "Unsupported algorithm (1.2.840.113549.2.5)"},
      {"SHA-256", nullptr, sha256Rsa, ""},
      {"PSS with SHA-256", [](auto& op) { op.HashAlgorithm = SB_ALGORITHM_DGST_SHA256; },
       StrToOID("1.2.840.113549.1.1.10"), ""},
  };
  for (const Case& c : cases) {
    // A new operation per row keeps one row's digest settings out of the next.
    TElBuiltInRSAPublicKeyCrypto op(c.Oid);
    op.SetKeyMaterial(&f.Key);
    if (c.Setup) c.Setup(op);
    int32_t code = 0;
    EXPECT_EQ(MessageOf([&] { Sign(op, msg); }, &code), c.Error) << c.What;
    if (!c.Error.empty()) {
      EXPECT_EQ(code, 88081) << c.What;
    }
  }
  // Raw: 36 bytes of MD5 and SHA-1, signed as given.
  TElBuiltInRSAPublicKeyCrypto raw;
  raw.SetKeyMaterial(&f.Key);
  raw.SetHashAlgorithmProperty(MakePropID("ssl-hash"));
  raw.SetInputIsHash(true);
  // MD5 comes first, then SHA-1: 16 + 20 bytes.
  ByteArray pair = RSAComputeDigest(SB_ALGORITHM_DGST_MD5, {msg}), sha1 = RSAComputeDigest(SB_ALGORITHM_DGST_SHA1, {msg});
  pair.insert(pair.end(), sha1.begin(), sha1.end());
  ByteArray sig = Sign(raw, pair);
  EXPECT_EQ(Verify(raw, pair, sig), 0);
  // Verification still reads MD5 signatures made elsewhere.
  TElBuiltInRSAPublicKeyCrypto v(StrToOID("1.2.840.113549.1.1.4"));
  v.SetKeyMaterial(&f.Key);
  EXPECT_EQ(Verify(v, Fixture("rsa_oaep_plain.bin"), Fixture("rsa_md5_sig.bin")), 0);
}

// The same refusal through the built-in provider's signing context.
TEST(RsaBuiltInOps, ProviderSignFinalRefusesMD5) {
  auto* p = GetBuiltInExtendedCryptoProvider();
  RegisterBuiltInPublicKeyBindings();
  ByteArray blob = Fixture("rsa_2048.der");
  TElCustomCryptoKey* key = p->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  key->ImportSecret(blob.data(), int32_t(blob.size()));
  for (int32_t digest : {SB_ALGORITHM_DGST_MD5, SB_ALGORITHM_DGST_SHA256}) {
    // The digest travels as an OID in the parameters, which outlive the context made from them in
    // this round.
    TElRelativeDistinguishedName params;
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(digest));
    TElCustomCryptoContext* c = p->SignInit(SB_ALGORITHM_PK_RSA, key, true, &params);
    const ByteArray msg = BytesOf("through the provider");
    int32_t n = 0;
    // The output pointer is non-null but its size is 0, with n serving as both.
    p->SignUpdate(c, msg.data(), int32_t(msg.size()), &n, n);
    n = 0;
    // A null buffer only asks for the size. MD5 is refused already at this point, while SHA-256
    // reports 256, the modulus length. Catching the error as text lets the release below run in
    // both cases.
    std::string error = MessageOf([&] { p->SignFinal(c, nullptr, n); });
    p->ReleaseCryptoContext(c);
    if (digest == SB_ALGORITHM_DGST_MD5) {
      EXPECT_EQ(error, "Unsupported algorithm (1.2.840.113549.2.5)");
    } else {
      EXPECT_TRUE(error.empty() && n == 256) << error;
    }
  }
  // The key goes last, as the contexts of both rounds were made with it.
  p->ReleaseKey(key);
}

TEST(RsaBuiltInOps, RegistrationWithTheBuiltInProvider) {
  RegisterBuiltInRSA();
  std::unique_ptr<TElBuiltInCryptoKey> key(CreateKeyForAlgorithm(nullptr, SB_ALGORITHM_PK_RSA, 0));
  EXPECT_TRUE(dynamic_cast<TElBuiltInRSACryptoKey*>(key.get()));
  auto op = CreateBuiltInPublicKeyCrypto(SB_ALGORITHM_PK_RSA);
  EXPECT_TRUE(dynamic_cast<TElBuiltInRSAPublicKeyCrypto*>(op.get()));
  // Registering again keeps the view the contexts read their properties through.
  EXPECT_TRUE(dynamic_cast<IBuiltInRSAContextTarget*>(op.get()));
  auto pss = CreateBuiltInPublicKeyCrypto(11);
  // Must stop the test on failure, since the static_cast below relies on the type.
  ASSERT_TRUE(dynamic_cast<TElBuiltInRSAPublicKeyCrypto*>(pss.get()));
  EXPECT_EQ(static_cast<TElBuiltInRSAPublicKeyCrypto*>(pss.get())->GetScheme(), 2);
}

}  // namespace
}  // namespace rsa_builtin_ops_test
}  // namespace ovik
