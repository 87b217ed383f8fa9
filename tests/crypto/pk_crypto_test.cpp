// Public-key operation objects made by the factory: RSA signatures both
// ways with openssl, stream verification, the size protocol, a provider that
// takes a digest choice for PKCS#1 v1.5, and background generation.
#include <gtest/gtest.h>

#include <chrono>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/pubkey/public_key_factory.h"
#include "crypto/pubkey/rsa_public_key_crypto.h"
#include "crypto/rsa/rsa_digest.h"
#include "pk_support.h"
#include "rtl/streams.h"
#include "support/cpu_time.h"

namespace ovik {
namespace {

using namespace ovik::test;
using Clock = std::chrono::steady_clock;

// Builds a SHA-256 operation, with the PSS scheme or PKCS#1 v1.5. Key stays with the caller and
// has to outlive the returned object, which is why the tests declare the key first.
std::unique_ptr<TElRSAPublicKeyCrypto> RSAOp(bool PSS, TElPublicKeyMaterial* Key) {
  TElPublicKeyCryptoFactory f;
  std::unique_ptr<TElPublicKeyCrypto> c = f.CreateInstanceByAlgorithm(PSS ? 11 : SB_ALGORITHM_PK_RSA);
  // Ownership leaves the base-class pointer here and is taken up again by the derived-class
  // pointer that is returned.
  auto* rsa = dynamic_cast<TElRSAPublicKeyCrypto*>(c.release());
  EXPECT_NE(rsa, nullptr);
  rsa->SetKeyMaterial(Key);
  rsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  // The salt length has to match the rsa_pss_saltlen:32 that the openssl commands name, or the two
  // sides would not accept each other's signatures.
  if (PSS) rsa->SetSaltSize(32);
  return std::unique_ptr<TElRSAPublicKeyCrypto>(rsa);
}

TEST(PkCrypto, SignaturesCrossCheckWithOpenSSL) {
  RsaTempDir dir;
  auto key = LoadFixtureKey();
  std::string pub = PkFixturePath("rsa_2048_pub.pem");
  // The key file stays encrypted on disk, so openssl gets the passphrase on its command line when
  // it signs.
  WriteBytes(dir / "key.pem", PkFixture("rsa_2048_des3.p8.pem"));
  ByteArray msg = BytesOf("the data that is signed");
  WriteBytes(dir / "msg", msg);
  struct Case {
    const char* Name;
    bool PSS;
    std::string Opts;
  } cases[] = {
      {"pkcs1", false, ""},
      {"pss", true, " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto op = RSAOp(c.PSS, key.get());
    WriteBytes(dir / "ours.sig", op->SignDetachedBytes(msg));
    EXPECT_TRUE(RunOk("openssl dgst -sha256" + c.Opts + " -verify '" + pub + "' -signature '" + (dir / "ours.sig") +
                      "' '" + (dir / "msg") + "'"));
    // This has to be fatal: the signature is read back next, and in the second round a failed
    // command would leave the file of the first round in place.
    ASSERT_TRUE(RunOk("openssl dgst -sha256" + c.Opts + " -passin pass:secret -sign '" + (dir / "key.pem") +
                      "' -out '" + (dir / "theirs.sig") + "' '" + (dir / "msg") + "'"));
    ByteArray theirs = ReadBytes(dir / "theirs.sig");
    // The verifier gets a key loaded from the public PEM alone, so verification cannot lean on
    // private values.
    TElRSAKeyMaterial pubKey;
    ByteArray pubPem = PkFixture("rsa_2048_pub.pem");
    pubKey.LoadPublic(pubPem.data(), int32_t(pubPem.size()));
    auto verifier = RSAOp(c.PSS, &pubKey);
    // Verification reports through its result: 0 means the signature matches and 1 means it does
    // not.
    EXPECT_EQ(verifier->VerifyDetached(msg.data(), int32_t(msg.size()), theirs.data(), int32_t(theirs.size())), 0);
    // A well-formed signature over other data is a result, not an error.
    ByteArray other = BytesOf("other data");
    EXPECT_EQ(verifier->VerifyDetached(other.data(), int32_t(other.size()), theirs.data(), int32_t(theirs.size())), 1);
  }
}

TEST(PkCrypto, SizeProtocolAndSchemeChecks) {
  auto key = LoadFixtureKey();
  auto op = RSAOp(false, key.get());
  ByteArray msg = BytesOf("abc");
  int32_t size = 0;
  // A null output buffer asks for the size only: a 2048-bit modulus gives 2048 / 8 = 256 octets.
  op->SignDetached(msg.data(), 3, nullptr, size);
  EXPECT_EQ(size, 256);
  ByteArray sig(1);
  int32_t one = 1;
  // The message is compared as well as the type, so the exception is caught by hand, and
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    op->SignDetached(msg.data(), 3, sig.data(), one);
    ADD_FAILURE();
  } catch (const EElPublicKeyCryptoError& e) {
    EXPECT_STREQ(e.what(), "Output buffer is too small");
  }
  auto pss = RSAOp(true, key.get());
  // PSS is a signature scheme only, so an operation set up for it has to refuse encryption.
  EXPECT_THROW(pss->EncryptBytes(msg), EElPublicKeyCryptoError);
  // Encryption round trip through the same object family.
  ByteArray ct = op->EncryptBytes(msg);
  SecureBytes pt = op->DecryptBytes(ct);
  EXPECT_EQ(ByteArray(pt.begin(), pt.end()), msg);
  TElPublicKeyCryptoFactory f;
  // The two ways of creating an object fail differently: the factory returns null for an algorithm
  // number it does not serve, while CreateFromOID throws. The OID used here belongs to DSA with
  // SHA-1, not to RSA.
  EXPECT_EQ(f.CreateInstanceByAlgorithm(0x7409), nullptr);
  EXPECT_THROW(TElRSAPublicKeyCrypto::CreateFromOID(StrToOID("1.2.840.10040.4.3"), nullptr), EElPublicKeyCryptoError);
}

// A stream that ends before the count must fail, and at once.
TEST(PkCrypto, StreamVerificationRefusesAShortStream) {
  auto key = LoadFixtureKey();
  auto op = RSAOp(false, key.get());
  ByteArray data(10, 0x41);
  ByteArray sig = op->SignDetachedBytes(data);
  TElMemoryStream in{ByteArray(data)}, sigs{ByteArray(sig)};
  EXPECT_EQ(op->VerifyDetachedStream(in, sigs, 10, 0), 0);
  // The successful call has read both streams, so they are rewound; otherwise the next call would
  // fail for lack of any data and not because the count is too high.
  in.SetPosition(0);
  sigs.SetPosition(0);
  // Processor time is measured because a loop that keeps retrying empty reads would burn it, while
  // a busy machine that merely delays the test does not add to it.
  double start = ovik_test::ThreadCpuSeconds();
  // The stream holds 10 octets and 1000 are asked for, so the read has to fail after the first 10.
  EXPECT_THROW(op->VerifyDetachedStream(in, sigs, 1000, 0), EReadError);
  EXPECT_LT(ovik_test::ThreadCpuSeconds() - start, 1.0) << "processor seconds";
  // The object stays usable.
  in.SetPosition(0);
  sigs.SetPosition(0);
  EXPECT_EQ(op->VerifyDetachedStream(in, sigs), 0);
}

// The built-in provider, except that its contexts fall back to PKCS#1 v1.5
// whenever a digest is chosen, as a provider may do.
class TResettingContext : public TElCustomCryptoContext {
public:
  // Inner is borrowed as far as this class is concerned: no destructor frees it, and
  // TResettingProvider releases it together with the wrapper.
  TResettingContext(TElCustomCryptoProvider* P, TElCustomCryptoContext* Inner)
      : TElCustomCryptoContext(P), FInner(Inner) {}
  int32_t GetAlgorithm() override { return FInner->GetAlgorithm(); }
  int32_t GetAlgorithmClass() override { return FInner->GetAlgorithmClass(); }
  int32_t GetKeySize() override { return FInner->GetKeySize(); }
  void SetKeySize(int32_t v) override { FInner->SetKeySize(v); }
  int32_t GetBlockSize() override { return FInner->GetBlockSize(); }
  void SetBlockSize(int32_t v) override { FInner->SetBlockSize(v); }
  int32_t GetDigestSize() override { return FInner->GetDigestSize(); }
  void SetDigestSize(int32_t v) override { FInner->SetDigestSize(v); }
  int32_t GetMode() override { return FInner->GetMode(); }
  void SetMode(int32_t v) override { FInner->SetMode(v); }
  int32_t GetPadding() override { return FInner->GetPadding(); }
  void SetPadding(int32_t v) override { FInner->SetPadding(v); }
  ByteArray GetContextProp(ByteSpan id, ByteSpan def) override { return FInner->GetContextProp(id, def); }
  // The order of calls decides the outcome. A scheme set before the digest is overwritten with
  // PKCS#1 v1.5, while one set after the digest stays, so a caller that wants PSS has to set the
  // scheme again after choosing a digest.
  void SetContextProp(ByteSpan id, ByteSpan v) override {
    FInner->SetContextProp(id, v);
    if (ToByteArray(id) == SB_CTXPROP_HASH_ALGORITHM()) FInner->SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pkcs#1"));
  }
  TElCustomCryptoContext* Clone(TElParams) override { return nullptr; }
  int32_t EstimateOutputSize(int64_t n) override { return FInner->EstimateOutputSize(n); }
  TElCustomCryptoContext* FInner;
};

// Signing contexts are wrapped when they are opened and unwrapped before each call into the base
// class, which thus works on the context it made itself. The remaining operations are inherited
// unchanged.
class TResettingProvider : public TElBuiltInCryptoProvider {
public:
  TResettingProvider() = default;
  TElCustomCryptoContext* SignInit(int32_t A, TElCustomCryptoKey* K, bool D, TElParams P) override {
    return new TResettingContext(this, TElBuiltInCryptoProvider::SignInit(A, K, D, P));
  }
  void SignUpdate(TElCustomCryptoContext* C, const void* In, int32_t InSize, void* Out, int32_t& OutSize,
                  TElParams P) override {
    TElBuiltInCryptoProvider::SignUpdate(Inner(C), In, InSize, Out, OutSize, P);
  }
  void SignFinal(TElCustomCryptoContext* C, void* Out, int32_t& OutSize, TElParams P) override {
    TElBuiltInCryptoProvider::SignFinal(Inner(C), Out, OutSize, P);
  }
  // Contexts that were not wrapped go straight to the base class. For a wrapped one the inner
  // context is released first, because it can be reached only through the wrapper, and the
  // caller's pointer is then cleared.
  void ReleaseCryptoContext(TElCustomCryptoContext*& C) override {
    auto* w = dynamic_cast<TResettingContext*>(C);
    if (!w) return TElBuiltInCryptoProvider::ReleaseCryptoContext(C);
    TElBuiltInCryptoProvider::ReleaseCryptoContext(w->FInner);
    delete w;
    C = nullptr;
  }

private:
  // Returns C itself when it is not a wrapper, which includes null, since dynamic_cast of a null
  // pointer gives null.
  static TElCustomCryptoContext* Inner(TElCustomCryptoContext* C) {
    auto* w = dynamic_cast<TResettingContext*>(C);
    return w ? w->FInner : C;
  }
};

TEST(PkCrypto, DigestChosenOnAnOpenPSSContextKeepsPSS) {
  RsaTempDir dir;
  // Declared before the key and the operation, so it is destroyed after both of them, which hold a
  // pointer to it.
  auto provider = TElCustomCryptoProvider::Create<TResettingProvider>();
  TElRSAKeyMaterial key(provider.get());
  ByteArray p8 = PkFixture("rsa_2048_des3.p8.pem");
  key.SetPassphrase("secret");
  key.LoadSecret(p8.data(), int32_t(p8.size()));
  auto op = TElRSAPublicKeyCrypto::CreateFromAlgorithm(11, provider.get());
  op->SetKeyMaterial(&key);
  // The operation gets the finished digest and must not hash it again; openssl pkeyutl likewise
  // takes the digest as its input below.
  op->SetInputIsHash(true);
  op->SetSaltSize(32);
  ByteArray digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {BytesOf("signed digest")});
  op->SignInit(true);
  // The digest is chosen after SignInit on purpose: the context is already open, so the choice
  // reaches TResettingContext and switches it to PKCS#1 v1.5. The operation has to put PSS back
  // before it signs.
  op->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  op->SignUpdate(digest.data(), int32_t(digest.size()));
  op->SignFinal();
  ByteArray sig(op->GetOutput().begin(), op->GetOutput().end());
  // The size says nothing about the scheme, as both give 256 octets with this key. Only the PSS
  // verification by openssl below tells them apart.
  ASSERT_EQ(sig.size(), 256u);
  WriteBytes(dir / "digest", digest);
  WriteBytes(dir / "sig", sig);
  EXPECT_TRUE(RunOk("openssl pkeyutl -verify -pubin -inkey '" + PkFixturePath("rsa_2048_pub.pem") +
                    "' -in '" + (dir / "digest") + "' -sigfile '" + (dir / "sig") +
                    "' -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));
}

}  // namespace
}  // namespace ovik
