// Signing and verifying with the key behind a store certificate; openssl
// checks every signature made here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_digest.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"
#include "pki/x509/cert_context.h"
#include "rtl/streams.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using SignKeyPtr = std::unique_ptr<TElWin32CryptoKey>;
using wintest::Bytes;
using wintest::ErrorCodeOf;

// The stream is closed when the function returns, so an openssl command started afterwards finds
// the complete file. An empty span is not written, as its data pointer may be null.
void WriteFile(const std::string& Path, ByteSpan Data) {
  TElFileStream f(Path, fmCreate);
  if (!Data.empty()) f.Write(Data.data(), int64_t(Data.size()));
}

ByteArray ReadWholeFile(const std::string& Path) {
  TElFileStream f(Path, fmOpenRead);
  ByteArray b(size_t(f.GetSize()));
  if (!b.empty()) f.Read(b.data(), int64_t(b.size()));
  return b;
}

// The defaults describe a PKCS#1 signature over a SHA-256 digest. Salt has an effect only together
// with PSS, because Params leaves it out otherwise.
struct TSignOptions {
  int32_t HashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  bool PSS = false;
  int32_t Salt = 20;
  bool Prefix = true;
  bool Plain = false;
};

// Sign and Decrypt drive the provider, while OpenSSLVerifies judges the result independently. Dir
// holds the files exchanged with openssl, and pub.pem in it always belongs to the key written
// last.
class Win32SignTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = wintest::FreshRoots();
    Provider = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
    // The temporary bytes behind the span live until the end of this statement, which is long
    // enough for the digest to be computed.
    Digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA256, {ByteSpan(Bytes("abc"))});
  }
  void TearDown() override { sysapi::SetPinPrompt(nullptr); }

  void ImportPfx(const char* File, const std::string* Pin = nullptr) {
    std::vector<sysapi::TPfxImported> imported;
    ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", wintest::Fixture(File), "pfx pass", false, Pin, imported), 0u);
    // The certificate's public key, for openssl.
    wintest::Shell("openssl pkcs12 -in " + std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/" + File +
                   " -nokeys -passin 'pass:pfx pass' 2>/dev/null | openssl x509 -pubkey -noout > " + Dir +
                   "/pub.pem");
  }
  SignKeyPtr CertificateKey(int32_t Algorithm, TElWin32CryptoProvider* P = nullptr) {
    // A key works just with the provider that created it, so a test that uses the shared provider
    // has to pass it here.
    if (P == nullptr) P = Provider.get();
    const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
    const sysapi::PCCERT_CONTEXT c = sysapi::CertEnumCertificatesInStore(s, 0);
    EXPECT_NE(c, 0u);
    SignKeyPtr k(static_cast<TElWin32CryptoKey*>(P->CreateKey(Algorithm, 0, nullptr)));
    // The duplicate is a reference of its own; the free below returns the one from the
    // enumeration.
    k->SetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(),
                  GetBufferFromInt64(int64_t(ovik::CertDuplicateCertificateContext(c))));
    ovik::CertFreeCertificateContext(c);
    sysapi::CertCloseStore(s, 0);
    return k;
  }
  static std::unique_ptr<TElRelativeDistinguishedName> Params(const TSignOptions& o) {
    auto params = std::make_unique<TElRelativeDistinguishedName>();
    TElRelativeDistinguishedName& p = *params;
    // The tests hand over a finished digest, so the provider must not hash the input again.
    p.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
    // The digest algorithm travels as an OID, not as the numeric constant.
    p.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(o.HashAlgorithm));
    p.Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(o.Prefix));
    if (o.PSS) {
      p.Add(SB_CTXPROP_ALGORITHM_SCHEME(), Bytes("pss"));
      p.Add(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(o.Salt));
    }
    if (o.Plain) p.Add(SB_CTXPROP_ECDSA_PLAIN(), GetBufferFromBool(true));
    return params;
  }
  // Init, update, the size round and the signing round.
  ByteArray Sign(TElWin32CryptoKey* Key, ByteSpan Input, const TSignOptions& o = {},
                 TElCustomCryptoProvider* P = nullptr) {
    if (P == nullptr) P = Provider.get();
    // Declared before the guard and therefore destroyed after it: the parameters outlive the
    // context that was created from them.
    const auto p = Params(o);
    TElCustomCryptoContext* c = P->SignInit(Key->GetAlgorithm(), Key, true, p.get());
    // Releases the context on every way out. Several tests expect an update or final call to
    // throw, and the context would leak without this.
    struct Guard {
      TElCustomCryptoProvider* P;
      TElCustomCryptoContext* C;
      ~Guard() { P->ReleaseCryptoContext(C); }
    } guard{P, c};
    int32_t n = 1;
    uint8_t probe = 0;
    P->SignUpdate(c, Input.data(), int32_t(Input.size()), &probe, n);
    int32_t size = 0;
    // A null buffer asks for the size. The answer may be far above the real length, 16384 for a
    // signature of 256 bytes, so the second call reports the true size and the buffer is cut to
    // it.
    P->SignFinal(c, nullptr, size);
    ByteArray out(size_t(size), 0);
    P->SignFinal(c, out.data(), size);
    out.resize(size_t(size));
    return out;
  }
  // The size round, then the decryption.
  ByteArray Decrypt(TElWin32CryptoKey* Key, ByteSpan Input, TElParams Params) {
    int32_t size = 0;
    Provider->Decrypt(SB_ALGORITHM_PK_RSA, 0, Key, Input.data(), int32_t(Input.size()), nullptr, size, Params);
    // The cast is written out because ByteArray out(size_t(size)) would declare a function named
    // out.
    ByteArray out(static_cast<size_t>(size));
    Provider->Decrypt(SB_ALGORITHM_PK_RSA, 0, Key, Input.data(), int32_t(Input.size()), out.data(), size, Params);
    out.resize(static_cast<size_t>(size));
    return out;
  }
  bool OpenSSLVerifies(ByteSpan Signature, const std::string& Options) {
    // The digest comes from the member, not from the caller. A test that signs something else must
    // set Digest before it checks the signature.
    WriteFile(Dir + "/digest.bin", Digest);
    WriteFile(Dir + "/sig.bin", Signature);
    const std::string out = wintest::Shell("openssl pkeyutl -verify -pubin -inkey " + Dir + "/pub.pem -in " + Dir +
                                           "/digest.bin -sigfile " + Dir + "/sig.bin " + Options + " 2>&1");
    // The verdict is read from openssl's text, which is why the command merges its error stream
    // into the output. A command that fails for another reason counts as not verified.
    return out.find("Signature Verified Successfully") != std::string::npos;
  }

  std::string Dir;
  ByteArray Digest;
  std::unique_ptr<TElWin32CryptoProvider> Provider;
};

// The RSA certificate key through CryptoAPI (PKCS#1), through CNG (PSS),
// and a DigestInfo signed as its own digest.
TEST_F(Win32SignTest, RSASignaturesVerifyWithOpenSSL) {
  ImportPfx("rsa.p12");
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  const ByteArray pkcs1 = Sign(k.get(), Digest);
  // A signature is as long as the modulus: 2048 / 8 = 256 bytes.
  ASSERT_EQ(pkcs1.size(), 256u);
  EXPECT_TRUE(OpenSSLVerifies(pkcs1, "-pkeyopt digest:sha256"));

  TSignOptions pss;
  pss.PSS = true;
  // Differs from the default of 20, so a salt size that was ignored on the way would show.
  pss.Salt = 32;
  const ByteArray p = Sign(k.get(), Digest, pss);
  EXPECT_TRUE(OpenSSLVerifies(p, "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));
  // The counter-check with 20 must fail. It proves that openssl really compares the salt length
  // and that the success above means something.
  EXPECT_FALSE(OpenSSLVerifies(p, "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20"));

  // A DigestInfo naming SHA-256 is unpacked even when SHA-1 was asked for.
  TSignOptions raw;
  raw.Prefix = false;
  raw.HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  // PKCS#1 v1.5 signatures contain no random part, so the same digest under the same key must give
  // the same bytes, and comparing with the first signature is enough.
  EXPECT_EQ(Sign(k.get(), RSAEncodeDigestInfo(SB_ALGORITHM_DGST_SHA256, Digest), raw), pkcs1);
}

// PSS outside Windows: the exported key signs elsewhere, with the salt size
// asked for; a key Windows will not export is refused.
TEST_F(Win32SignTest, PSSByExportKeepsTheSaltSize) {
  // With CNG ruled out for PSS, the provider has to export the key and sign elsewhere. That works
  // for the secret imported below and fails for the key in the store.
  Provider->GetWin32Options().SetUseCNGForPSSAndOAEP(false);
  TSignOptions pss;
  pss.PSS = true;
  pss.Salt = 32;
  const std::string der = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/rsa2048.der";
  // No certificate is imported at this point, so the public key for openssl is derived from the
  // key file itself.
  wintest::Shell("openssl rsa -inform DER -in " + der + " -pubout -out " + Dir + "/pub.pem 2>/dev/null");
  const ByteArray secret = wintest::Fixture("rsa2048.der");
  SignKeyPtr k(static_cast<TElWin32CryptoKey*>(Provider->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr)));
  k->ImportSecret(secret.data(), int32_t(secret.size()));
  const ByteArray sig = Sign(k.get(), Digest, pss);
  EXPECT_TRUE(OpenSSLVerifies(sig, "-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32"));

  ImportPfx("rsa.p12");
  SignKeyPtr store = CertificateKey(SB_ALGORITHM_PK_RSA);
  // The store key was imported as not exportable, so the signing ends with an error instead of
  // falling back to another padding.
  EXPECT_EQ(ErrorCodeOf([&] { Sign(store.get(), Digest, pss); }), 88107);
}

TEST_F(Win32SignTest, SizeRoundsAndRefusals) {
  ImportPfx("rsa.p12");
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  const auto p = Params({});
  // A missing key is refused at Init, and so is a call with false as the third argument, each with
  // its own code.
  EXPECT_EQ(ErrorCodeOf([&] { Provider->SignInit(SB_ALGORITHM_PK_RSA, nullptr, true, p.get()); }), 88070);
  EXPECT_EQ(ErrorCodeOf([&] { Provider->SignInit(SB_ALGORITHM_PK_RSA, k.get(), false, p.get()); }), 88066);
  TElCustomCryptoContext* c = Provider->SignInit(SB_ALGORITHM_PK_RSA, k.get(), true, p.get());
  int32_t n = 0;
  Provider->SignUpdate(c, Digest.data(), int32_t(Digest.size()), &n, n);
  int32_t size = 0;
  Provider->SignFinal(c, nullptr, size);
  // The size round gives an upper bound, not the length of this signature. The buffer must still
  // have that much room: 16383 is refused although 256 bytes are written in the end.
  EXPECT_EQ(size, 16384);
  ByteArray out(16384);
  size = 16383;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->SignFinal(c, out.data(), size); }), 88080);
  // The refused call must not use up the context: the same one now signs with enough room.
  size = 16384;
  Provider->SignFinal(c, out.data(), size);
  EXPECT_EQ(size, 256);
  Provider->ReleaseCryptoContext(c);
}

TEST_F(Win32SignTest, ECAndDSAGiveDER) {
  ImportPfx("ec.p12");
  SignKeyPtr ec = CertificateKey(SB_ALGORITHM_PK_ECDSA);
  EXPECT_TRUE(OpenSSLVerifies(Sign(ec.get(), Digest), ""));
  TSignOptions plain;
  plain.Plain = true;
  // The plain form is r and s side by side, 2 * 32 bytes for this key, without the DER wrapping
  // that the default adds.
  EXPECT_EQ(Sign(ec.get(), Digest, plain).size(), 64u);

  // Empties the store, so that the first certificate CertificateKey finds is the DSA one.
  wintest::FreshRoots();
  ImportPfx("dsa.p12");
  SignKeyPtr dsa = CertificateKey(SB_ALGORITHM_PK_DSA);
  TSignOptions sha1;
  sha1.HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  // Replaces the fixture's digest, because OpenSSLVerifies writes the member to the file that
  // openssl checks.
  Digest = RSAComputeDigest(SB_ALGORITHM_DGST_SHA1, {ByteSpan(Bytes("abc"))});
  const ByteArray sig = Sign(dsa.get(), Digest, sha1);
  // 0x30 is the DER tag of a SEQUENCE, here the one around r and s.
  EXPECT_EQ(sig[0], 0x30);
  EXPECT_TRUE(OpenSSLVerifies(sig, ""));
}

// A refused PIN ends the signing at once; a stored PIN signs; the cache
// keeps the first signing's context for the later ones.
TEST_F(Win32SignTest, ProtectedKeyPinAndContextCache) {
  const std::string pin = "2468";
  ImportPfx("rsa.p12", &pin);
  int prompts = 0;
  std::string answer;
  // An empty answer stands for a refusal. The lambda refers to the variable, so setting it later
  // turns the same prompt into one that gives the PIN.
  sysapi::SetPinPrompt([&](const std::string&, std::string& Pin) {
    ++prompts;
    Pin = answer;
    return !answer.empty();
  });
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  try {
    Sign(k.get(), Digest);
    // Reached only if nothing was thrown; without it a signature made without the PIN would pass.
    ADD_FAILURE() << "signed without a PIN";
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88113);
    // 1223 is the Win32 error for an operation cancelled by the user, passed on from the refused
    // prompt.
    EXPECT_STREQ(e.what(), "Signing failed: Win32 error: 1223");
  }
  // Exactly one prompt: after the refusal the provider must not try another route that asks again.
  EXPECT_EQ(prompts, 1);

  answer = pin;
  for (bool cache : {false, true}) {
    SCOPED_TRACE(cache);
    Provider->GetWin32Options().SetCacheKeyContexts(cache);
    SignKeyPtr key = CertificateKey(SB_ALGORITHM_PK_RSA);
    EXPECT_TRUE(OpenSSLVerifies(Sign(key.get(), Digest), "-pkeyopt digest:sha256"));
    const uintptr_t first = key->GetCachedContext();
    // With the cache off no context stays behind after signing; with it on the first signing
    // leaves one.
    EXPECT_EQ(first != 0, cache);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(OpenSSLVerifies(Sign(key.get(), Digest), "-pkeyopt digest:sha256"));
    // The handle must be unchanged after two more signatures. With the cache off this compares 0
    // with 0.
    EXPECT_EQ(key->GetCachedContext(), first);
  }
  // Without a prompt, the stored PIN is the one thing that can unlock the key. The key is a new
  // object, so it cannot profit from a context cached by the earlier ones.
  sysapi::SetPinPrompt(nullptr);
  SignKeyPtr stored = CertificateKey(SB_ALGORITHM_PK_RSA);
  stored->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), Bytes(pin));
  EXPECT_TRUE(OpenSSLVerifies(Sign(stored.get(), Digest), "-pkeyopt digest:sha256"));
}

// Each failing context reports its own failure, whatever another thread does.
TEST_F(Win32SignTest, FailureTextsStayWithTheirContext) {
  const std::string pin = "2468";
  ImportPfx("rsa.p12", &pin);
  sysapi::SetPinPrompt([](const std::string&, std::string&) { return false; });
  SignKeyPtr cancelled = CertificateKey(SB_ALGORITHM_PK_RSA);
  SignKeyPtr missing = CertificateKey(SB_ALGORITHM_PK_RSA);
  // A container name that does not exist makes this key fail before any PIN is needed, so the two
  // threads fail for different reasons.
  missing->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), Bytes("no such container"));
  std::string texts[2];
  auto run = [&](TElWin32CryptoKey* Key, std::string& Text) {
    for (int i = 0; i < 20; ++i) {
      try {
        Sign(Key, Digest);
      } catch (const EElCryptoProviderError& e) {
        // The first text is kept. A different one later turns it into "mixed", which no message
        // equals, so it stays that way until the check.
        if (Text.empty() || Text == e.what()) Text = e.what();
        else Text = "mixed";
      }
    }
  };
  // Each thread has its own key and its own text, while the provider is shared. std::ref is needed
  // because std::thread copies its arguments.
  std::thread a(run, cancelled.get(), std::ref(texts[0]));
  std::thread b(run, missing.get(), std::ref(texts[1]));
  a.join();
  b.join();
  EXPECT_EQ(texts[0], "Signing failed: Win32 error: 1223");
  EXPECT_EQ(texts[1], "Signing failed: Failed to acquire key context");
}

TEST_F(Win32SignTest, VerifyKeepsItsResultAndRefusesLongDSAValues) {
  ImportPfx("rsa.p12");
  Provider->GetWin32Options().SetUseForNonPrivateOperations(true);
  ByteArray sig = Sign(CertificateKey(SB_ALGORITHM_PK_RSA).get(), Digest);
  // A fresh key: its certificate's CSP has no SHA-256.
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  const auto p = Params({});
  for (bool good : {true, false}) {
    ByteArray s = sig;
    // One flipped bit makes the signature invalid while its length stays right, so the failure
    // comes from the comparison itself.
    if (!good) s[10] ^= 1;
    TElCustomCryptoContext* c = Provider->VerifyInit(SB_ALGORITHM_PK_RSA, k.get(), s.data(), int32_t(s.size()), p.get());
    int32_t n = 1;
    Provider->VerifyUpdate(c, Digest.data(), int32_t(Digest.size()), &n, n);
    EXPECT_EQ(Provider->VerifyFinal(c, nullptr, n), good ? 0 : 1);
    // The second call must repeat the verdict, 0 for valid and 1 for invalid, from the same
    // context.
    EXPECT_EQ(Provider->VerifyFinal(c, nullptr, n), good ? 0 : 1);
    Provider->ReleaseCryptoContext(c);
  }

  wintest::FreshRoots();
  ImportPfx("dsa.p12");
  SignKeyPtr dsa = CertificateKey(SB_ALGORITHM_PK_DSA);
  // SEQUENCE { INTEGER r (21 bytes), INTEGER s (20 bytes) }
  ByteArray der = {0x30, 2 + 21 + 2 + 20, 0x02, 21};
  der.insert(der.end(), 21, 0x11);
  der.push_back(0x02);
  der.push_back(20);
  der.insert(der.end(), 20, 0x22);
  TSignOptions sha1;
  sha1.HashAlgorithm = SB_ALGORITHM_DGST_SHA1;
  const auto q = Params(sha1);
  TElCustomCryptoContext* c = Provider->VerifyInit(SB_ALGORITHM_PK_DSA, dsa.get(), der.data(), int32_t(der.size()), q.get());
  int32_t n = 1;
  const ByteArray d(20, 0x33);
  Provider->VerifyUpdate(c, d.data(), int32_t(d.size()), &n, n);
  // The oversized value is refused with an error when the verification is finished, not reported
  // as an ordinary mismatch. The digest can be arbitrary, since it never comes to a comparison.
  EXPECT_EQ(ErrorCodeOf([&] { Provider->VerifyFinal(c, nullptr, n); }), 88110);
  Provider->ReleaseCryptoContext(c);
}

using Win32DecryptTest = Win32SignTest;

// openssl's ciphertexts for the certificate decrypt to the input: PKCS#1
// v1.5 through CryptoAPI, OAEP through the KSP, also when a CryptoAPI
// context is cached (never as PKCS#1 in its place).
TEST_F(Win32DecryptTest, OpenSSLCiphertextsDecrypt) {
  ImportPfx("rsa.p12");
  WriteFile(Dir + "/plain.bin", Bytes("store key secret"));
  // Each row pairs openssl's options with the settings our side needs. The label is given to
  // openssl in hex, so 616263 matches "abc".
  struct {
    const char* Options;
    bool OAEP;
    int32_t Hash;
    const char* Label;
  } const cases[] = {
      {"", false, SB_ALGORITHM_DGST_SHA1, ""},
      {"-pkeyopt rsa_padding_mode:oaep", true, SB_ALGORITHM_DGST_SHA1, ""},
      {"-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_oaep_label:616263", true,
       SB_ALGORITHM_DGST_SHA256, "abc"},
  };
  for (bool cache : {false, true}) {
    Provider->GetWin32Options().SetCacheKeyContexts(cache);
    // One key serves the three cases in order. With the cache on, the PKCS#1 case comes first and
    // leaves a CryptoAPI context behind, which the OAEP cases must then not use.
    SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Options) + (cache ? " cached" : ""));
      wintest::Shell("openssl pkeyutl -encrypt -pubin -inkey " + Dir + "/pub.pem -in " + Dir + "/plain.bin -out " +
                     Dir + "/enc.bin " + c.Options);
      const ByteArray enc = ReadWholeFile(Dir + "/enc.bin");
      TElRelativeDistinguishedName p;
      p.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(c.Hash));
      if (c.OAEP) p.Add(SB_CTXPROP_ALGORITHM_SCHEME(), Bytes("oaep"));
      // Set for each case, even when empty, because the label is stored on the key and would
      // otherwise carry over to the next one.
      k->SetKeyProp(SB_KEYPROP_STRLABEL(), Bytes(c.Label));
      EXPECT_EQ(wintest::Str(Decrypt(k.get(), enc, &p)), "store key secret");
    }
    if (cache) {
      // Confirms that a context really was cached, without which the second pass would test
      // nothing new.
      EXPECT_NE(k->GetCachedContext(), 0u);
    }
  }
}

// OAEP outside Windows: the exported key decrypts elsewhere with the label.
TEST_F(Win32DecryptTest, OAEPByExport) {
  // As with PSS, switching CNG off leaves export as the way to OAEP.
  Provider->GetWin32Options().SetUseCNGForPSSAndOAEP(false);
  const std::string der = std::string(OVIK_TEST_DATA_DIR) + "/keystores/windows/rsa2048.der";
  WriteFile(Dir + "/plain.bin", Bytes("exported"));
  wintest::Shell("openssl pkeyutl -encrypt -keyform DER -inkey " + der + " -in " + Dir + "/plain.bin -out " + Dir +
                 "/enc.bin -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_oaep_label:616263");
  const ByteArray enc = ReadWholeFile(Dir + "/enc.bin");
  const ByteArray secret = wintest::Fixture("rsa2048.der");
  SignKeyPtr k(static_cast<TElWin32CryptoKey*>(Provider->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr)));
  k->ImportSecret(secret.data(), int32_t(secret.size()));
  // The label has to equal the one used for encryption, because OAEP decryption checks it.
  k->SetKeyProp(SB_KEYPROP_STRLABEL(), Bytes("abc"));
  TElRelativeDistinguishedName p;
  p.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(SB_ALGORITHM_DGST_SHA256));
  p.Add(SB_CTXPROP_ALGORITHM_SCHEME(), Bytes("oaep"));
  EXPECT_EQ(wintest::Str(Decrypt(k.get(), enc, &p)), "exported");

  ImportPfx("rsa.p12");
  SignKeyPtr store = CertificateKey(SB_ALGORITHM_PK_RSA);
  // The store key cannot be exported and gives the same code as the refused PSS signature.
  EXPECT_EQ(ErrorCodeOf([&] { Decrypt(store.get(), enc, &p); }), 88107);
}

// Encryption with the certificate's public key: openssl decrypts it with
// the private key; only with the option on; a short output buffer is
// refused before anything is written to it.
TEST_F(Win32DecryptTest, EncryptFinalWithTheCertificateKey) {
  ImportPfx("rsa.p12");
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  const ByteArray plain = Bytes("to the certificate");
  EXPECT_EQ(ErrorCodeOf([&] { Provider->EncryptInit(SB_ALGORITHM_PK_RSA, 0, k.get(), nullptr); }), 88067);
  Provider->GetWin32Options().SetUseForNonPrivateOperations(true);
  TElCustomCryptoContext* c = Provider->EncryptInit(SB_ALGORITHM_PK_RSA, 0, k.get(), nullptr);
  int32_t n = 1;
  uint8_t probe = 0;
  Provider->EncryptUpdate(c, plain.data(), int32_t(plain.size()), &probe, n);
  // RSA encryption gives no output until the final call, so the update sets the count to 0 even
  // though one byte of room was offered.
  EXPECT_EQ(n, 0);
  int32_t size = 0;
  Provider->EncryptFinal(c, nullptr, size);
  // Here the size round gives the exact length, the 256 bytes of a 2048-bit modulus.
  EXPECT_EQ(size, 256);
  // The buffer is larger than needed and filled with 0xEE, so that any byte written by the refused
  // call would show.
  ByteArray out(300, 0xEE);
  int32_t one = 1;
  EXPECT_EQ(ErrorCodeOf([&] { Provider->EncryptFinal(c, out.data(), one); }), 88080);
  EXPECT_EQ(out, ByteArray(300, 0xEE));
  // The context survives the refusal, and size still holds the 256 from the size round.
  Provider->EncryptFinal(c, out.data(), size);
  ASSERT_EQ(size, 256);
  out.resize(256);
  Provider->ReleaseCryptoContext(c);
  WriteFile(Dir + "/enc.bin", out);
  wintest::Shell("openssl pkcs12 -in " + std::string(OVIK_TEST_DATA_DIR) +
                 "/keystores/windows/rsa.p12 -nocerts -nodes -passin 'pass:pfx pass' -out " + Dir + "/key.pem 2>/dev/null");
  EXPECT_EQ(wintest::Shell("openssl pkeyutl -decrypt -inkey " + Dir + "/key.pem -in " + Dir + "/enc.bin"),
            "to the certificate");
}

// A content-encryption key openssl wrapped for the certificate unwraps
// inside the CSP under the key spec of the key-provider information (the
// certificate has no key-spec property).
TEST_F(Win32DecryptTest, DecryptKeyThroughASimpleBlob) {
  ImportPfx("rsa.p12");
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA);
  // Writes a key of the wanted size and lets openssl encrypt it to the certificate. The repeated
  // byte 0x3C lets the test name the same key again further down.
  const auto wrap = [&](size_t Size) {
    WriteFile(Dir + "/cek.bin", ByteArray(Size, 0x3C));
    wintest::Shell("openssl pkeyutl -encrypt -pubin -inkey " + Dir + "/pub.pem -in " + Dir + "/cek.bin -out " + Dir +
                   "/cek.enc");
    return ReadWholeFile(Dir + "/cek.enc");
  };
  const ByteArray rsaOID = GetOIDByAlgorithm(SB_ALGORITHM_PK_RSA);
  const ByteArray aes = GetOIDByAlgorithm(SB_ALGORITHM_CNT_AES256), rc4 = GetOIDByAlgorithm(SB_ALGORITHM_CNT_RC4);
  const ByteArray iv(16, 0x11);
  // The AES parameters are a DER OCTET STRING: tag 0x04, length 0x10, then the 16 bytes of the IV.
  ByteArray params{0x04, 0x10};
  params.insert(params.end(), iv.begin(), iv.end());
  const auto unwrap = [&](ByteSpan Enc, ByteSpan OID, ByteSpan Params, TElCustomCryptoKey* Key) {
    return std::unique_ptr<TElCustomCryptoKey>(Provider->DecryptKey(Enc.data(), int32_t(Enc.size()), OID, Params,
                                                                    Key, rsaOID, {}, nullptr));
  };
  const auto keyParam = [](TElCustomCryptoKey* Key, sysapi::DWORD Param) {
    ByteArray v(32);
    // In and out: the room in the buffer before the call, the length of the value after it.
    sysapi::DWORD n = sysapi::DWORD(v.size());
    EXPECT_TRUE(sysapi::CryptGetKeyParam(static_cast<TElWin32CryptoKey*>(Key)->GetKeyHandle(), Param, v.data(), &n, 0));
    v.resize(n);
    return v;
  };

  const ByteArray enc = wrap(32);
  auto key = unwrap(enc, aes, params, k.get());
  ASSERT_NE(key, nullptr);
  // The algorithm identifier is a DWORD in little-endian order, so these bytes read 0x6610.
  EXPECT_EQ(keyParam(key.get(), sysapi::KP_ALGID), (ByteArray{0x10, 0x66, 0, 0}));
  EXPECT_EQ(keyParam(key.get(), sysapi::KP_IV), iv);
  // The IV must be both on the key inside the CSP, as checked above, and on the key object.
  EXPECT_EQ(key->GetIV(), iv);
  auto stream = unwrap(wrap(16), rc4, {}, k.get());
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->GetIV().empty());

  // The unwrapped key stays in the CSP and decrypts openssl's content there.
  WriteFile(Dir + "/content.bin", Bytes("content under the unwrapped key"));
  // openssl encrypts under the known key bytes. Decrypting with the handle then proves that the
  // CSP holds exactly this key.
  wintest::Shell("openssl enc -aes-256-cbc -K " + BinaryToHexLower(ByteArray(32, 0x3C)) + " -iv " +
                 BinaryToHexLower(iv) + " -in " + Dir + "/content.bin -out " + Dir + "/content.enc");
  const ByteArray content = ReadWholeFile(Dir + "/content.enc");
  // The provider does symmetric work only with this option on; the unwrapping above did not need
  // it.
  Provider->GetWin32Options().SetUseForSymmetricOperations(true);
  int32_t size = 0;
  Provider->Decrypt(SB_ALGORITHM_CNT_AES256, 0, key.get(), content.data(), int32_t(content.size()), nullptr, size,
                    nullptr);
  ByteArray plain(size_t(size), 0);
  Provider->Decrypt(SB_ALGORITHM_CNT_AES256, 0, key.get(), content.data(), int32_t(content.size()), plain.data(), size,
                    nullptr);
  // The text has 31 bytes and its CBC ciphertext 32, so the buffer is cut to the size reported
  // after the padding is removed.
  plain.resize(size_t(size));
  EXPECT_EQ(wintest::Str(plain), "content under the unwrapped key");

  // A 16-byte key is no AES-256 key; a hash is no cipher; the built-in
  // provider's key is not this provider's.
  const auto message = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const EElCryptoProviderError& e) {
      return std::to_string(e.GetCode()) + " " + e.what();
    }
    // Spelled as std::string because both return statements of the lambda must have the same type.
    return std::string("no error");
  };
  // A wrapped key of 16 bytes decrypts as RSA but does not fit AES-256, so the failure comes from
  // turning it into a key.
  EXPECT_EQ(message([&] { unwrap(wrap(16), aes, params, k.get()); }), "0 Key decryption failed");
  EXPECT_EQ(ErrorCodeOf([&] { unwrap(enc, GetOIDByAlgorithm(SB_ALGORITHM_DGST_SHA256), {}, k.get()); }), 88081);
  TElCustomCryptoKey* builtin = GetBuiltInCryptoProvider()->CreateKey(SB_ALGORITHM_PK_RSA, 0, nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { unwrap(enc, aes, params, builtin); }), 88070);
  // The refused call did not take the key over; its own provider frees it.
  GetBuiltInCryptoProvider()->ReleaseKey(builtin);
}

// The manager hands a store certificate's key to the shared provider.
TEST_F(Win32SignTest, ManagerChoosesTheWindowsProvider) {
  ImportPfx("rsa.p12");
  TElWin32CryptoProvider* shared = GetWin32CryptoProvider();
  // Created by the shared provider, not by the fixture's, because the manager chooses by the key's
  // owner and can only offer a provider from its list.
  SignKeyPtr k = CertificateKey(SB_ALGORITHM_PK_RSA, shared);
  const auto p = Params({});
  TElCustomCryptoProvider* chosen =
      DefaultCryptoProviderManager()->GetSuitableProvider(SB_OPTYPE_SIGN_DETACHED, SB_ALGORITHM_PK_RSA, 0, k.get(), p.get());
  ASSERT_EQ(chosen, shared);
  int32_t size = 0;
  // The one-call form follows the same two rounds as Sign above: a null buffer for the size, then
  // the signature and its true length.
  chosen->Sign(SB_ALGORITHM_PK_RSA, k.get(), true, Digest.data(), int32_t(Digest.size()), nullptr, size, p.get());
  ByteArray out(static_cast<size_t>(size));
  chosen->Sign(SB_ALGORITHM_PK_RSA, k.get(), true, Digest.data(), int32_t(Digest.size()), out.data(), size, p.get());
  out.resize(size_t(size));
  EXPECT_TRUE(OpenSSLVerifies(out, "-pkeyopt digest:sha256"));
}

}  // namespace
}  // namespace ovik
