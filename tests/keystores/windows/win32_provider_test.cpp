// The Windows provider: the private key behind store certificates, the
// support queries, the shared instance and the operation context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "names/rdn.h"
#include "pki/x509/cert_context.h"
#include "win_test_support.h"

namespace ovik {
namespace {

using KeyPtr = std::unique_ptr<TElWin32CryptoKey>;


using wintest::Bytes;
using wintest::Str;

// Each test runs against freshly made roots and its own provider. Keys are locals of the test
// bodies, so they are destroyed before the provider, which lives in the fixture.
class Win32ProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    wintest::FreshRoots();
    Provider = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  }
  // The prompt is set through a free function and outlives the test that set it. The lambdas
  // installed below capture locals by reference, so leaving one in place would let a later test
  // call into a dead stack frame. TearDown also runs after a failed ASSERT.
  void TearDown() override { sysapi::SetPinPrompt(nullptr); }
  // The caller owns the result. The downcast holds because this provider creates its own key
  // class.
  KeyPtr NewKey(int32_t Algorithm) {
    return KeyPtr(static_cast<TElWin32CryptoKey*>(Provider->CreateKey(Algorithm, 0, nullptr)));
  }
  // A key for the first certificate of the user's MY store.
  KeyPtr CertificateKey(int32_t Algorithm) {
    const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
    // A previous context of 0 starts the enumeration, so this yields the first certificate. Tests
    // that import a second file must therefore empty the store first.
    const sysapi::PCCERT_CONTEXT c = sysapi::CertEnumCertificatesInStore(s, 0);
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_NE(c, 0u);
    KeyPtr k = NewKey(Algorithm);
    // The property carries the context handle as a 64-bit integer in a buffer. Duplicating adds a
    // reference, so the free on the next line gives up just the one that came from the
    // enumeration.
    k->SetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(), GetBufferFromInt64(int64_t(ovik::CertDuplicateCertificateContext(c))));
    ovik::CertFreeCertificateContext(c);
    sysapi::CertCloseStore(s, 0);
    return k;
  }
  void ImportPfx(const char* File, const std::string* Pin = nullptr) {
    std::vector<sysapi::TPfxImported> imported;
    // A failed ASSERT leaves this helper but not the calling test, which then goes on and fails at
    // the empty store.
    ASSERT_EQ(sysapi::ImportPfxToSystemStore("MY", wintest::Fixture(File), "pfx pass", false, Pin, imported), 0u);
  }
  std::unique_ptr<TElWin32CryptoProvider> Provider;
};

TEST_F(Win32ProviderTest, CertificateKeyThroughCryptoAPIAndCNG) {
  // The RSA key is expected to open through CryptoAPI and the EC key through CNG. The last column
  // selects which handles must be filled and how they are given back.
  struct {
    const char* Pfx;
    int32_t Algorithm, Bits;
    bool CNG;
  } const cases[] = {{"rsa.p12", 0x7401, 2048, false}, {"ec.p12", 0x7405, 256, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pfx);
    // SetUp has done this once already, but the second case needs it again: CertificateKey takes
    // the first certificate, which would otherwise still be the one of the previous case.
    wintest::FreshRoots();
    ImportPfx(c.Pfx);
    KeyPtr k = CertificateKey(c.Algorithm);
    EXPECT_TRUE(k->GetIsSecret());
    EXPECT_EQ(k->GetBits(), c.Bits);
    uintptr_t context = 0;
    sysapi::NCRYPT_KEY_HANDLE cng = 0;
    // There are two outputs. For a CNG key, cng receives the key and context the storage provider
    // it came from; for a CryptoAPI key, context is the CSP context and cng stays 0.
    ASSERT_TRUE(k->AcquireCertificateContext(context, cng, false));
    EXPECT_NE(context, 0u);
    EXPECT_EQ(cng != 0, c.CNG);
    if (c.CNG) {
      // The key is freed before the storage provider it belongs to. That provider handle goes back
      // through the handle manager, while a CSP context is released directly.
      EXPECT_EQ(ovik::NCryptFreeObject(cng), 0);
      GetCNGProviderHandleManager().ReleaseStorageProvider(context);
    } else {
      EXPECT_EQ(k->GetKeySpec(), sysapi::AT_KEYEXCHANGE);
      EXPECT_TRUE(sysapi::CryptReleaseContext(context, 0));
    }
    // A container of another name is asked for: nothing opens.
    k->SetKeyProp(SB_KEYPROP_WIN32_CONTAINERNAME(), Bytes("no such container"));
    if (!c.CNG) {
      EXPECT_FALSE(k->AcquireCertificateContext(context, cng, false));
    }
  }
}

TEST_F(Win32ProviderTest, PresenceNeedsNoPinAndCacheOpensOnce) {
  const std::string pin = "2468";
  ImportPfx("rsa.p12", &pin);
  int prompts = 0;
  // The prompt counts its calls and refuses each of them, so anything that needs the PIN fails
  // instead of passing unnoticed.
  sysapi::SetPinPrompt([&](const std::string&, std::string&) {
    ++prompts;
    return false;
  });
  Provider->GetWin32Options().SetCacheKeyContexts(true);
  KeyPtr k = CertificateKey(0x7401);
  // Asking whether a private key exists must neither prompt nor open a context that gets cached,
  // hence the zero checks before the size is read.
  EXPECT_TRUE(k->GetIsSecret());
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(k->GetCachedContext(), 0u);
  EXPECT_EQ(k->GetBits(), 2048);
  // The first GetBits opened the context and put it in the cache. The second must leave the same
  // handle there, which shows that nothing was reopened.
  const uintptr_t cached = k->GetCachedContext();
  EXPECT_NE(cached, 0u);
  EXPECT_EQ(k->GetBits(), 2048);
  EXPECT_EQ(k->GetCachedContext(), cached);
  // Not exportable: no private exponent, no export.
  EXPECT_EQ(k->GetKeyProp(SB_KEYPROP_RSA_D(), ByteArray{5}), ByteArray{5});
  // Starting from 7 shows that the call itself writes the 0.
  int32_t size = 7;
  k->ExportSecret(nullptr, size);
  EXPECT_EQ(size, 0);
  k->Reset();
  EXPECT_EQ(k->GetCachedContext(), 0u);
}

// The signature PIN reaches the CNG key opened for the certificate, not
// only a key the caller handed over.
TEST_F(Win32ProviderTest, SignaturePinReachesTheOpenedCNGKey) {
  const std::string pin = "2468";
  ImportPfx("ec.p12", &pin);
  // With a prompt that refuses, the signature below can succeed only if the PIN was already set on
  // the opened CNG handle.
  sysapi::SetPinPrompt([](const std::string&, std::string&) { return false; });
  Provider->GetWin32Options().SetSetCNGSmartCardPin(true);
  KeyPtr k = CertificateKey(0x7405);
  k->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), Bytes(pin));
  uintptr_t context = 0;
  sysapi::NCRYPT_KEY_HANDLE cng = 0;
  ASSERT_TRUE(k->AcquireCertificateContext(context, cng, false));
  ASSERT_NE(cng, 0u);
  const ByteArray digest(32, 0x5A);
  uint8_t sig[64];
  sysapi::DWORD n = 0;
  EXPECT_EQ(ovik::NCryptSignHash(cng, nullptr, digest.data(), 32, sig, sizeof sig, &n, 0), 0);
  // CNG returns an ECDSA signature as r followed by s without DER around them: 2 * 32 bytes for a
  // 256-bit key.
  EXPECT_EQ(n, 64u);
  ovik::NCryptFreeObject(cng);
  GetCNGProviderHandleManager().ReleaseStorageProvider(context);
}

TEST_F(Win32ProviderTest, CertificateWithoutKey) {
  wintest::FreshRoots();
  const sysapi::HCERTSTORE s = sysapi::CertOpenSystemStoreW(0, u"MY");
  const ByteArray der = wintest::Fixture("a.der");
  // Added from its encoding alone, the certificate is linked to no key container. The key object
  // must then report no secret and 0 bits, and both acquire calls must fail instead of throwing.
  ASSERT_TRUE(sysapi::CertAddEncodedCertificateToStore(s, sysapi::X509_ASN_ENCODING, der.data(),
                                                       sysapi::DWORD(der.size()), sysapi::CERT_STORE_ADD_NEW, nullptr));
  sysapi::CertCloseStore(s, 0);
  KeyPtr k = CertificateKey(0x7405);
  EXPECT_FALSE(k->GetIsSecret());
  EXPECT_EQ(k->GetBits(), 0);
  sysapi::HCRYPTPROV p = 0;
  EXPECT_FALSE(k->AcquireCertificateContextPub(p));
  EXPECT_FALSE(k->AcquireCertificateContextAES(p));
}

TEST_F(Win32ProviderTest, SupportTable) {
  KeyPtr win32 = NewKey(0x7401);
  TElCustomCryptoProvider* builtin = DefaultCryptoProviderManager()->GetDefaultCryptoProvider();
  std::unique_ptr<TElCustomCryptoKey> soft(builtin->CreateKey(0x7401, 0, nullptr));
  TElWin32CryptoProvider& p = *Provider;
  // The same operation is asked for with a key of this provider, with a key of the built-in one
  // and with no key. A foreign key alone turns the answer to no, and operation 6 is refused even
  // for an own key.
  EXPECT_TRUE(p.IsOperationSupported(4, 0x7401, 0, win32.get(), nullptr));
  EXPECT_FALSE(p.IsOperationSupported(6, 0x7401, 0, win32.get(), nullptr));
  EXPECT_FALSE(p.IsOperationSupported(4, 0x7401, 0, soft.get(), nullptr));
  EXPECT_TRUE(p.IsOperationSupported(4, 0x7401, 0, nullptr, nullptr));
  EXPECT_TRUE(p.IsOperationSupported(11, 0x7402, 0, nullptr, nullptr));
  // Symmetric and hash algorithms are refused while their options are off. The options are
  // switched on step by step further down and stay on, so the order of the checks matters.
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7005, 2));
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7104, 0));
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7FFF, 0));
  // A signature algorithm answers for its public-key algorithm.
  EXPECT_TRUE(p.IsAlgorithmSupported(GetAlgorithmByOID(HexToBinary("2A864886F70D01010B"), false), 0));
  EXPECT_EQ(p.GetAlgorithmClass(0x7401), SB_ALGCLASS_PUBLICKEY);

  p.GetWin32Options().SetUseForSymmetricOperations(true);
  for (int32_t mode : {0, 1, 2}) EXPECT_TRUE(p.IsAlgorithmSupported(0x7005, mode)) << mode;
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7005, 3));
  EXPECT_TRUE(p.IsAlgorithmSupported(0x7001, 0));
  EXPECT_TRUE(p.IsAlgorithmSupported(0x7022, 0));
  // The class follows the algorithm, not the provider that supports it.
  EXPECT_EQ(p.GetAlgorithmClass(0x7005), SB_ALGCLASS_BLOCK);
  EXPECT_EQ(GetIntegerPropFromBuffer(p.GetAlgorithmProperty(0x7005, 0, SB_ALGPROP_BLOCK_SIZE())), 16);
  // The FIPS option narrows what the symmetric option opened: 0x7001 was supported a few lines
  // above and is now refused, while 0x7005 stays.
  p.GetWin32Options().SetFIPSProvidersOnly(true);
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7001, 0));  // RC4: no FIPS entry anywhere
  EXPECT_TRUE(p.IsAlgorithmSupported(0x7005, 0));
  p.GetWin32Options().SetUseForHashingOperations(true);
  EXPECT_TRUE(p.IsAlgorithmSupported(0x7104, 0));
  EXPECT_FALSE(p.IsAlgorithmSupported(0x7102, 0));  // MD5 is not FIPS
}

TEST_F(Win32ProviderTest, ProviderSurface) {
  TElWin32CryptoProvider& p = *Provider;
  // An unset window handle reads as a four-byte zero, not as an empty buffer.
  EXPECT_EQ(p.GetProviderProp(SB_PROVPROP_WINDOW_HANDLE()), ByteArray(4, 0));
  p.SetProviderProp(SB_PROVPROP_WINDOW_HANDLE(), GetBufferFromInteger(0x1234));
  EXPECT_EQ(GetIntegerPropFromBuffer(p.GetProviderProp(SB_PROVPROP_WINDOW_HANDLE())), 0x1234);
  EXPECT_EQ(p.CreateObject(nullptr), nullptr);
  EXPECT_FALSE(p.ListKeyContainers(nullptr, nullptr));
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.CreateKey(0x7005, 0, nullptr); }), 88081);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.CreateKeyContainer({}, nullptr); }), 88066);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.RandomGenerateInt(5); }), 88067);
  // Released from its smart pointer because the provider takes the key by reference and clears the
  // caller's pointer. The refused DeleteKey must leave the key alive, since ReleaseKey frees it
  // further down.
  TElCustomCryptoKey* k = NewKey(0x7401).release();
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.DeleteKey(k); }), 88066);
  // A key of another provider is neither cloned nor freed here.
  TElCustomCryptoProvider* builtin = DefaultCryptoProviderManager()->GetDefaultCryptoProvider();
  TElCustomCryptoKey* soft = builtin->CreateKey(0x7401, 0, nullptr);
  // ReleaseKey ignores a foreign key without an error and leaves the pointer set, whereas CloneKey
  // throws. The built-in provider then frees its own key.
  p.ReleaseKey(soft);
  ASSERT_NE(soft, nullptr);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.CloneKey(soft, nullptr); }), 88070);
  builtin->ReleaseKey(soft);
  // With tracking on, the provider frees what callers left.
  p.GetOptions().SetTrackCreatedObjects(true);
  p.ReleaseKey(k);
  EXPECT_EQ(k, nullptr);
  // The result is dropped on purpose. The count of 1 is this key, left for the provider to free.
  p.CreateKey(0x7401, 0, nullptr);
  EXPECT_EQ(p.GetKeyCount(), 1);
  TElCustomCryptoContext* foreign = builtin->HashInit(0x7101, nullptr, nullptr);
  // Unlike a foreign key, a foreign context is refused with an error. It still belongs to the
  // built-in provider, which releases it next.
  EXPECT_EQ(wintest::ErrorCodeOf([&] { p.ReleaseCryptoContext(foreign); }), 88074);
  builtin->ReleaseCryptoContext(foreign);
}

TEST(Win32ProviderShared, ChosenForItsKeysAndSharedByThreads) {
  wintest::FreshRoots();
  std::vector<TElWin32CryptoProvider*> seen(4);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so no lock is needed. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetWin32CryptoProvider(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  TElWin32CryptoProvider* shared = seen[0];
  TElBuiltInCryptoProviderManager* m = DefaultCryptoProviderManager();
  const auto list = m->GetProviders();
  EXPECT_EQ(std::count(list.begin(), list.end(), shared), 1);
  EXPECT_NE(list.front(), shared);
  std::unique_ptr<TElCustomCryptoKey> win32(shared->CreateKey(0x7401, 0, nullptr));
  std::unique_ptr<TElCustomCryptoKey> soft(m->GetDefaultCryptoProvider()->CreateKey(0x7401, 0, nullptr));
  const ByteArray der = wintest::Fixture("rsa1024.der");
  soft->ImportSecret(der.data(), int32_t(der.size()));
  // Operation and algorithm are the same in both queries, so the owner of the key decides which
  // provider is chosen.
  EXPECT_EQ(m->GetSuitableProvider(4, 0x7401, 0, win32.get(), nullptr), shared);
  EXPECT_EQ(m->GetSuitableProvider(4, 0x7401, 0, soft.get(), nullptr), m->GetDefaultCryptoProvider());
  // The FIPS manager allows a Windows provider only in FIPS mode.
  TElFIPSCompliantCryptoProviderManager fips;
  // A separate provider is used so that FIPS mode is not switched on in the shared one, which
  // later tests in the process also use.
  auto own = TElCustomCryptoProvider::Create<TElWin32CryptoProvider>();
  EXPECT_FALSE(fips.IsProviderAllowed(own.get()));
  own->GetWin32Options().SetFIPSProvidersOnly(true);
  EXPECT_TRUE(fips.IsProviderAllowed(own.get()));
  EXPECT_FALSE(fips.IsProviderAllowed(m->GetDefaultCryptoProvider()));
}

// Whichever comes first, the default manager or the shared provider, the
// manager lists the provider once, after the built-in one.
TEST(Win32ProviderShared, ListedByTheDefaultManager) {
  InstallWin32CryptoProviderHooks();
  // Taken before the shared provider is asked for. Equal sizes afterwards show that asking for it
  // adds no further entry.
  const auto list = DefaultCryptoProviderManager()->GetProviders();
  TElWin32CryptoProvider* shared = GetWin32CryptoProvider();
  const auto again = DefaultCryptoProviderManager()->GetProviders();
  EXPECT_EQ(std::count(again.begin(), again.end(), shared), 1);
  EXPECT_EQ(list.size(), again.size());
  EXPECT_EQ(again.front(), DefaultCryptoProviderManager()->GetDefaultCryptoProvider());
}

TEST_F(Win32ProviderTest, ContextProperties) {
  KeyPtr key = NewKey(0x7401);
  // The contexts here are built directly, not through an Init call. The key is declared first and
  // so outlives the context that points to it.
  TElWin32CryptoContext rsa(0x7401, 0, key.get(), 5, Provider.get(), nullptr);
  EXPECT_EQ(Str(rsa.GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME())), "pkcs#1");
  EXPECT_EQ(GetIntegerPropFromBuffer(rsa.GetContextProp(SB_CTXPROP_SALT_SIZE())), 20);
  rsa.SetContextProp(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(false));
  EXPECT_TRUE(GetBoolFromBuffer(rsa.GetContextProp(SB_CTXPROP_USE_ALGORITHM_PREFIX())));
  EXPECT_FALSE(rsa.GetUseAlgorithmPrefix());
  rsa.SetContextProp(SB_CTXPROP_HASH_ALGORITHM(), ByteArray{});
  EXPECT_EQ(rsa.GetHashAlgorithm(), 0x7101);
  rsa.SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), Bytes("pss"));
  EXPECT_EQ(Str(rsa.GetContextProp(SB_CTXPROP_ALGORITHM_SCHEME())), "pss");
  // An unknown scheme name raises 88083, as an unknown padding name does for the symmetric context
  // below. Setting a padding on the RSA context fails with a different code, 88074.
  EXPECT_EQ(wintest::ErrorCodeOf([&] { rsa.SetContextProp(SB_CTXPROP_ALGORITHM_SCHEME(), Bytes("raw")); }), 88083);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { rsa.SetContextProp(SB_CTXPROP_PADDING_TYPE(), Bytes("pkcs#5")); }), 88074);
  EXPECT_EQ(rsa.GetContextProp(MakePropID("no-such"), ByteArray{3}), ByteArray{3});
  // Reading the padding of an RSA context returns the caller's default, although writing it
  // throws.
  EXPECT_EQ(rsa.GetContextProp(SB_CTXPROP_PADDING_TYPE(), ByteArray{4}), ByteArray{4});
  // The estimate does not follow the input: 0 bytes and 1048576 bytes both give 16640.
  EXPECT_EQ(rsa.EstimateOutputSize(0), 16640);
  EXPECT_EQ(rsa.EstimateOutputSize(1 << 20), 16640);
  EXPECT_EQ(rsa.GetKeySize(), 0);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { rsa.SetKeySize(1); }), 88091);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { rsa.Clone(); }), 88093);
  // Data that is not a digest yet goes through a digest context of the
  // provider chosen for digests.
  ASSERT_NE(rsa.GetHashContext(), nullptr);

  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
  // With the input declared to be a digest already, no digest context is created.
  TElWin32CryptoContext hashed(0x7401, 0, key.get(), 5, Provider.get(), &params);
  EXPECT_EQ(hashed.GetHashContext(), nullptr);

  TElWin32CryptoContext aes(0x7005, 0, nullptr, 1, Provider.get(), nullptr);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { aes.SetContextProp(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(1)); }), 88092);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { aes.GetContextProp(SB_CTXPROP_SALT_SIZE()); }), 88092);
  EXPECT_EQ(wintest::ErrorCodeOf([&] { aes.SetContextProp(SB_CTXPROP_PADDING_TYPE(), Bytes("zero")); }), 88083);
  // An empty name selects padding 0, whereas an unknown name throws.
  aes.SetContextProp(SB_CTXPROP_PADDING_TYPE(), ByteArray{});
  EXPECT_EQ(aes.GetPadding(), 0);
  aes.SetContextProp(SB_CTXPROP_PADDING_TYPE(), Bytes("pkcs#5"));
  EXPECT_EQ(aes.GetPadding(), 1);
  // This context has no key and reports 0, although the provider gives 16 as the block size
  // property of the same algorithm.
  EXPECT_EQ(aes.GetBlockSize(), 0);
}

}  // namespace
}  // namespace ovik
