// The provider framework: property-value forms and parameter lists, the
// provider base (identity, one-shot operations, refusals, unregistering on
// destruction), the symmetric key blob and the built-in key base classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "asn1/oid_tables.h"
#include "crypto/front/provider_manager.h"
#include "crypto/provider/builtin_key.h"
#include "crypto/provider/crypto_provider.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "names/rdn.h"
#include "hash_test_support.h"

namespace ovik {
namespace {

TEST(ProviderProps, IdentifiersCarryTheProjectDomain) {
  EXPECT_EQ(StringOf(SB_CTXPROP_PADDING_TYPE()), "padding-type@ovik.dev");
  EXPECT_EQ(StringOf(SB_KEYPROP_NOLENGTHCHECKS()), "nolengthchecks@ovik.dev");
  EXPECT_EQ(&SB_KEYPROP_UID(), &SB_KEYPROP_UID());
}

TEST(ProviderUtils, ValueForms) {
  EXPECT_EQ(GetIntegerPropFromBuffer(ByteArray{0, 0, 1, 0}, 7), 256);
  EXPECT_EQ(GetIntegerPropFromBuffer(ByteArray{0, 1, 0}, 7), 7);
  EXPECT_EQ(GetIntegerPropFromBuffer(ByteArray{0, 0, 0, 1, 0}, 7), 7);
  EXPECT_EQ(GetInt64PropFromBuffer({}, -1), int64_t(-1));
  EXPECT_EQ(GetInt64PropFromBuffer(GetBufferFromInt64(0x0102030405060708), 0), 0x0102030405060708);
  EXPECT_EQ(GetHexStringFromInt64(0xAB), "00000000000000AB");
  EXPECT_EQ(GetInt64PropFromHexString("00000000000000AB", 5), 0xAB);
  EXPECT_EQ(GetInt64PropFromHexString("00000000000000ab", 5), 0xAB);
  EXPECT_EQ(GetInt64PropFromHexString("0000000000000AB", 5), 5);
  EXPECT_EQ(GetInt64PropFromHexString("zz000000000000AB", 5), 0xAB);
  EXPECT_TRUE(GetBoolFromBuffer(ByteArray{1}, false));
  EXPECT_FALSE(GetBoolFromBuffer(ByteArray{0}, true));
  EXPECT_TRUE(GetBoolFromBuffer(ByteArray{2}, true));
  EXPECT_TRUE(GetBoolFromBuffer(ByteArray{1, 0}, true));
  EXPECT_FALSE(GetBoolFromBuffer(ByteArray{1, 0}, false));
  EXPECT_EQ(GetBufferFromBool(true), ByteArray{1});
  EXPECT_EQ(GetInt64FromBuffer(ByteArray{1, 2}), 0x0102);
  EXPECT_EQ(GetInt64FromBuffer({}), 0);
  EXPECT_EQ(GetCompactBufferFromInt64(0), ByteArray(8, 0));
  EXPECT_EQ(BinaryToHex(GetCompactBufferFromInt64(0x1234)), "0000000000001234");
  EXPECT_EQ(GetBufferFromInteger(-2), (ByteArray{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(ProviderUtils, ParameterLists) {
  ByteArray id = BytesOf("flag@ovik.dev");
  EXPECT_TRUE(GetBoolParam(nullptr, id, true));
  TElRelativeDistinguishedName p;
  EXPECT_FALSE(GetBoolParam(&p, id, false));
  p.Add(id, ByteArray{1});
  p.Add(id, ByteArray{0});
  EXPECT_TRUE(GetBoolParam(&p, id, false));
  EXPECT_EQ(GetBufferParam(&p, id), ByteArray{1});
  EXPECT_EQ(GetBufferParam(&p, BytesOf("other"), BytesOf("d")), BytesOf("d"));
}

TEST(ProviderUtils, SymmetricAlgorithmParameters) {
  int32_t bits = -1;
  ByteArray iv = BytesOf("keep");
  ByteArray rc2 = StrToOID("1.2.840.113549.3.2"), aes = StrToOID("2.16.840.1.101.3.4.1.2");
  ByteArray ivBytes = test::RandomBytes(8, 1);
  ByteArray params = HexToBinary("300d02013a0408" + BinaryToHexLower(ivBytes));
  EXPECT_TRUE(ParseSymmetricAlgorithmParams(rc2, params, bits, iv));
  EXPECT_EQ(bits, 128);
  EXPECT_EQ(iv, ivBytes);
  EXPECT_TRUE(ParseSymmetricAlgorithmParams(rc2, HexToBinary("0408" + BinaryToHexLower(ivBytes)), bits, iv));
  EXPECT_EQ(bits, 32);
  EXPECT_FALSE(ParseSymmetricAlgorithmParams(rc2, HexToBinary("300c02013a0407" + std::string(14, '1')), bits, iv));
  EXPECT_EQ(bits, 128);
  ByteArray aesIv = test::RandomBytes(16, 2);
  EXPECT_TRUE(ParseSymmetricAlgorithmParams(aes, HexToBinary("0410" + BinaryToHexLower(aesIv)), bits, iv));
  EXPECT_EQ(iv, aesIv);
  EXPECT_TRUE(ParseSymmetricAlgorithmParams(aes, HexToBinary("0500"), bits, iv));
  EXPECT_EQ(iv, aesIv);
  EXPECT_FALSE(ParseSymmetricAlgorithmParams(StrToOID("1.2.840.113549.3.4"), HexToBinary("0500"), bits, iv));
  EXPECT_FALSE(ParseSymmetricAlgorithmParams(aes, HexToBinary("3005"), bits, iv));
  EXPECT_EQ(GetRC2KeyBitsFromVersion(ByteArray{58}), 128);
  EXPECT_EQ(GetRC2KeyBitsFromVersion(ByteArray{120}), 64);
  EXPECT_EQ(GetRC2KeyBitsFromVersion(ByteArray{160}), 40);
}

TEST(ProviderUtils, OperationCodeTests) {
  std::vector<uint32_t> keyless, keyed, secret;
  for (uint32_t op = 0; op < 40; ++op) {
    if (IsKeylessOperation(op)) keyless.push_back(op);
    if (IsKeyedOperation(op)) keyed.push_back(op);
    if (IsSecretKeyOperation(op)) secret.push_back(op);
  }
  EXPECT_EQ(keyless, (std::vector<uint32_t>{0, 10, 12}));
  EXPECT_EQ(keyed, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(secret, (std::vector<uint32_t>{2, 3, 4, 9}));
}

TEST(ProviderBlob, EncodeAndDecode) {
  ByteArray key = test::RandomBytes(16, 1), iv = test::RandomBytes(16, 2);
  int32_t size = 0;
  EncodeSymmetricKeyBlob(0x7005, key, iv, nullptr, size);
  ASSERT_EQ(size, 70);
  uint8_t one[1];
  size = 1;
  try {
    EncodeSymmetricKeyBlob(0x7005, key, iv, one, size);
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88080);
  }
  ByteArray blob(70);
  size = 70;
  EncodeSymmetricKeyBlob(0x7005, key, iv, blob.data(), size);
  EXPECT_EQ(BinaryToHexLower(ByteSpan(blob.data(), 4)), "70050010");
  int32_t alg = 0;
  SecureBytes k;
  ByteArray v;
  DecodeSymmetricKeyBlob(blob.data(), 70, alg, k, v);
  EXPECT_EQ(alg, 0x7005);
  EXPECT_EQ(ToByteArray(k), key);
  EXPECT_EQ(v, iv);
  auto bad = [&](ByteArray b) {
    try {
      DecodeSymmetricKeyBlob(b.data(), int32_t(b.size()), alg, k, v);
      return false;
    } catch (const EElCryptoProviderError& e) {
      return e.GetCode() == 88070;
    }
  };
  ByteArray changed = blob;
  changed.back() ^= 1;
  EXPECT_TRUE(bad(changed));
  EXPECT_TRUE(bad(ByteArray(blob.begin(), blob.begin() + 37)));
  ByteArray short8(62);
  size = 62;
  EncodeSymmetricKeyBlob(0x7005, key, ByteArray(8, 1), short8.data(), size);
  EXPECT_TRUE(bad(short8));
  ByteArray noIv(54);
  size = 54;
  EncodeSymmetricKeyBlob(0x7005, key, {}, noIv.data(), size);
  DecodeSymmetricKeyBlob(noIv.data(), 54, alg, k, v);
  EXPECT_TRUE(v.empty());
  for (size_t len : {0, 1, 56, 57}) {
    ByteArray other(len + 38);
    size = int32_t(other.size());
    EncodeSymmetricKeyBlob(0x7099, ByteArray(len, 3), {}, other.data(), size);
    EXPECT_EQ(bad(other), len == 0 || len == 57) << len;
  }
}

// ---- a provider of the tests ---------------------------------------------------------------

int gReleasedContexts = 0;

class TestContext : public TElCustomCryptoContext {
public:
  using TElCustomCryptoContext::TElCustomCryptoContext;
  int32_t GetAlgorithm() override { return 0; }
  int32_t GetAlgorithmClass() override { return 0; }
  int32_t GetKeySize() override { return 0; }
  void SetKeySize(int32_t) override {}
  int32_t GetBlockSize() override { return 0; }
  void SetBlockSize(int32_t) override {}
  int32_t GetDigestSize() override { return 0; }
  void SetDigestSize(int32_t) override {}
  int32_t GetMode() override { return 0; }
  void SetMode(int32_t) override {}
  int32_t GetPadding() override { return 0; }
  void SetPadding(int32_t) override {}
  ByteArray GetContextProp(ByteSpan, ByteSpan d) override { return ToByteArray(d); }
  void SetContextProp(ByteSpan, ByteSpan) override {}
  TElCustomCryptoContext* Clone(TElParams) override { return nullptr; }
  int32_t EstimateOutputSize(int64_t n) override { return int32_t(n + 5); }
  ByteArray Data;
};

class TestKey : public TElBuiltInCryptoKey {
public:
  using TElBuiltInCryptoKey::TElBuiltInCryptoKey;
  bool GetIsPublic() override { return true; }
  bool GetIsSecret() override { return false; }
  bool GetIsExportable() override { return false; }
  bool GetIsPersistent() override { return false; }
  bool GetIsValid() override { return true; }
  int32_t GetBits() override { return 0; }
  int32_t GetAlgorithm() override { return 0; }
  TElCustomCryptoKeyContainer* GetKeyStorage() override { return nullptr; }
  void Generate(int32_t, TElParams, const TSBKeyGenerationCallback&) override {}
  void ImportPublic(const void*, int32_t, TElParams) override {}
  void ImportSecret(const void*, int32_t, TElParams) override {}
  void ExportPublic(void*, int32_t& s, TElParams) override { s = 0; }
  void ExportSecret(void*, int32_t& s, TElParams) override { s = 0; }
  TElCustomCryptoKey* Clone(TElParams) override { return new TestKey(GetCryptoProvider()); }
  TElCustomCryptoKey* ClonePublic(TElParams) override { return nullptr; }
  void ClearPublic() override {}
  void ClearSecret() override {}
};

#define OVIK_NOT_HERE { throw EElCryptoProviderError(cperr::MethodNotImplemented, "Method not implemented"); }

class TestProvider : public TElVividoriCryptoProvider {
public:
  int32_t GetAlgorithmClass(int32_t) override { return 0; }
  int32_t GetAlgorithmClassByOID(ByteSpan, ByteSpan) override { return 0; }
  TElCustomCryptoKey* CreateKey(int32_t, int32_t, TElParams) override { return new TestKey(this); }
  TElCustomCryptoKey* CreateKeyByOID(ByteSpan, ByteSpan, TElParams) override OVIK_NOT_HERE
  TElCustomCryptoKey* CloneKey(TElCustomCryptoKey* k, TElParams p) override { return k->Clone(p); }
  void ReleaseKey(TElCustomCryptoKey*& k, TElParams) override { delete k; k = nullptr; }
  void DeleteKey(TElCustomCryptoKey*& k, TElParams p) override { ReleaseKey(k, p); }
  TElCustomCryptoKey* DecryptKey(const void*, int32_t, ByteSpan, ByteSpan, TElCustomCryptoKey*, ByteSpan, ByteSpan,
                                 TElParams, const TSBProgressFunc&, void*) override OVIK_NOT_HERE
  TElCustomCryptoObject* CreateObject(TElParams) override OVIK_NOT_HERE
  TElCustomCryptoObject* CloneObject(TElCustomCryptoObject*, TElParams) override OVIK_NOT_HERE
  void ReleaseObject(TElCustomCryptoObject*&, TElParams) override OVIK_NOT_HERE
  void DeleteObject(TElCustomCryptoObject*&, TElParams) override OVIK_NOT_HERE
  TElCustomCryptoKeyContainer* CreateKeyContainer(ByteSpan, TElParams) override OVIK_NOT_HERE
  TElCustomCryptoKeyContainer* OpenKeyContainer(ByteSpan, int32_t, int32_t, TElParams) override OVIK_NOT_HERE
  void ReleaseKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) override OVIK_NOT_HERE
  void DeleteKeyContainer(TElCustomCryptoKeyContainer*&, TElParams) override OVIK_NOT_HERE
  bool ListKeyContainers(TElStringList*, TElParams) override { return false; }
  bool ListKeyContainers(TElStringList*, int32_t, int32_t, TElParams) override { return false; }
  TElCustomCryptoContext* EncryptInit(int32_t, int32_t, TElCustomCryptoKey*, TElParams) override {
    return new TestContext(this);
  }
  TElCustomCryptoContext* EncryptInitByOID(ByteSpan, ByteSpan, int32_t, TElCustomCryptoKey*, TElParams) override {
    return new TestContext(this);
  }
  TElCustomCryptoContext* DecryptInit(int32_t, int32_t, TElCustomCryptoKey*, TElParams) override OVIK_NOT_HERE
  TElCustomCryptoContext* DecryptInitByOID(ByteSpan, ByteSpan, int32_t, TElCustomCryptoKey*, TElParams) override
      OVIK_NOT_HERE
  TElCustomCryptoContext* SignInit(int32_t, TElCustomCryptoKey*, bool, TElParams) override OVIK_NOT_HERE
  TElCustomCryptoContext* SignInitByOID(ByteSpan, ByteSpan, TElCustomCryptoKey*, bool, TElParams) override
      OVIK_NOT_HERE
  TElCustomCryptoContext* VerifyInit(int32_t, TElCustomCryptoKey*, const void*, int32_t, TElParams) override {
    return new TestContext(this);
  }
  TElCustomCryptoContext* VerifyInitByOID(ByteSpan, ByteSpan, TElCustomCryptoKey*, const void*, int32_t,
                                          TElParams) override OVIK_NOT_HERE
  // Encryption of the test provider: the input, then one byte 0xEE.
  void EncryptUpdate(TElCustomCryptoContext*, const void* in, int32_t n, void* out, int32_t& size,
                     TElParams) override {
    if (!out) { size = n; return; }
    if (size < n) throw EElCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
    memcpy(out, in, size_t(n));
    size = n;
  }
  void DecryptUpdate(TElCustomCryptoContext*, const void*, int32_t, void*, int32_t&, TElParams) override OVIK_NOT_HERE
  void SignUpdate(TElCustomCryptoContext*, const void*, int32_t, void*, int32_t&, TElParams) override OVIK_NOT_HERE
  void VerifyUpdate(TElCustomCryptoContext*, const void*, int32_t n, void*, int32_t& size, TElParams) override {
    size = n;
  }
  void EncryptFinal(TElCustomCryptoContext*, void* out, int32_t& size, TElParams) override {
    if (!out) { size = 1; return; }
    if (size < 1) throw EElCryptoProviderError(cperr::BufferTooSmall, "Buffer too small");
    static_cast<uint8_t*>(out)[0] = 0xEE;
    size = 1;
  }
  void DecryptFinal(TElCustomCryptoContext*, void*, int32_t&, TElParams) override OVIK_NOT_HERE
  void SignFinal(TElCustomCryptoContext*, void*, int32_t&, TElParams) override OVIK_NOT_HERE
  int32_t VerifyFinal(TElCustomCryptoContext*, void*, int32_t& size, TElParams) override {
    size = 0;
    return SB_VR_SUCCESS;
  }
  TElCustomCryptoContext* HashInit(int32_t, TElCustomCryptoKey*, TElParams) override { return new TestContext(this); }
  TElCustomCryptoContext* HashInitByOID(ByteSpan, ByteSpan, TElCustomCryptoKey*, TElParams) override OVIK_NOT_HERE
  ByteArray HashFinal(TElCustomCryptoContext* c, TElParams) override { return static_cast<TestContext*>(c)->Data; }
  void HashUpdate(TElCustomCryptoContext* c, const void* b, int32_t n, TElParams) override {
    auto* p = static_cast<const uint8_t*>(b);
    static_cast<TestContext*>(c)->Data.insert(static_cast<TestContext*>(c)->Data.end(), p, p + n);
    if (n == 13) throw EElCryptoProviderError(cperr::UnsupportedOperation, "Unsupported operation");
  }
  void ReleaseCryptoContext(TElCustomCryptoContext*& c) override {
    delete c;
    c = nullptr;
    ++gReleasedContexts;
  }
  void RandomInit(const void*, int32_t) override {}
  void RandomSeed(const void*, int32_t) override {}
  void RandomGenerate(void*, int32_t) override {}
  int32_t RandomGenerateInt(int32_t) override { return 0; }
};

TEST(Provider, IdentityOptionsAndOwnership) {
  auto a = TElCustomCryptoProvider::Create<TestProvider>();
  auto b = TElCustomCryptoProvider::Create<TestProvider>();
  EXPECT_EQ(a->GetProviderID().size(), 16u);
  EXPECT_NE(a->GetProviderID(), b->GetProviderID());
  EXPECT_TRUE(a->GetEnabled());
  TElCustomCryptoProviderOptions opts;
  opts.SetMaxPublicKeySize(1024);
  opts.SetTrackCreatedObjects(true);
  auto c = TElCustomCryptoProvider::CreateWithOptions<TestProvider>(&opts);
  opts.SetMaxPublicKeySize(5);
  EXPECT_EQ(c->GetOptions().GetMaxPublicKeySize(), 1024);
  EXPECT_TRUE(c->GetOptions().GetTrackCreatedObjects());
  EXPECT_TRUE(c->GetOptions().GetGenerateKeyIDs());
  TElCustomCryptoKey* key = a->CreateKey(0x7005, 0, nullptr);
  TElCustomCryptoKey* clone = a->CloneKey(key, nullptr);
  EXPECT_TRUE(a->OwnsObject(key));
  EXPECT_TRUE(a->OwnsObject(clone));
  EXPECT_FALSE(b->OwnsObject(key));
  EXPECT_FALSE(a->OwnsObject(static_cast<const TElCustomCryptoKey*>(nullptr)));
  a->ReleaseKey(key, nullptr);
  a->ReleaseKey(clone, nullptr);
  EXPECT_EQ(key, nullptr);
}

TEST(Provider, BaseRefusals) {
  auto p = TElCustomCryptoProvider::Create<TestProvider>();
  try {
    p->GetProviderProp(ByteArray{0x61, 0x62});
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88082);
    EXPECT_STREQ(e.what(), "Unsupported property (6162)");
  }
  try {
    p->GetAlgorithmProperty(0x7005, 0, SB_ALGPROP_BLOCK_SIZE());
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Unsupported algorithm (28677)");
  }
  try {
    p->GetAlgorithmPropertyByOID(StrToOID("1.2.3.4"), {}, 0, SB_ALGPROP_BLOCK_SIZE());
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88081);
    EXPECT_STREQ(e.what(), "Unsupported algorithm (1.2.3.4)");
  }
  try {
    p->Clone();
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88086);
  }
  EXPECT_THROW(TElCustomCryptoProvider::Instance(), EElCryptoProviderError);
  EXPECT_FALSE(p->IsAlgorithmSupported(0x7005, 0));
  TestKey k(p.get());
  try {
    k.ChangeAlgorithm(1);
    FAIL();
  } catch (const EElCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88089);
  }
  EXPECT_THROW(k.Equals(&k, false), EElBuiltInCryptoProviderError);
  EXPECT_THROW(k.PrepareForSigning(), EElBuiltInCryptoProviderError);
  EXPECT_EQ(k.GetKeyID(), "0000000000000000");
  EXPECT_EQ(k.GetKeyProp(SB_KEYPROP_UID(), BytesOf("dflt")), BytesOf("dflt"));
  EXPECT_TRUE(k.GetKeyProp(SB_KEYPROP_UID()).empty());
  k.SetKeyProp(SB_KEYPROP_UID(), BytesOf("x"));
  bool found = true;
  EXPECT_EQ(k.GetKeyAttribute("a", found, BytesOf("d")), BytesOf("d"));
  EXPECT_FALSE(found);
}

TEST(Provider, OneShotOperationsReleaseTheirContexts) {
  auto p = TElCustomCryptoProvider::Create<TestProvider>();
  gReleasedContexts = 0;
  ByteArray in = BytesOf("0123456789");
  int32_t size = 0;
  p->Encrypt(0x7005, 0, nullptr, in.data(), 10, nullptr, size);
  EXPECT_EQ(size, 15);
  EXPECT_EQ(gReleasedContexts, 1);
  ByteArray out(20);
  size = 20;
  p->Encrypt(0x7005, 0, nullptr, in.data(), 10, out.data(), size);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(out[10], 0xEE);
  size = 10;  // no room for the final byte
  EXPECT_THROW(p->Encrypt(0x7005, 0, nullptr, in.data(), 10, out.data(), size), EElCryptoProviderError);
  EXPECT_EQ(gReleasedContexts, 3);
  size = 0;
  EXPECT_EQ(p->Verify(0x7401, nullptr, in.data(), 10, nullptr, size), SB_VR_FAILURE);
  EXPECT_EQ(size, 15);
  EXPECT_EQ(p->VerifyDetached(0x7401, nullptr, in.data(), 10, in.data(), 3), SB_VR_SUCCESS);
  EXPECT_EQ(p->Hash(0x7104, nullptr, in.data(), 10), in);
  EXPECT_THROW(p->Hash(0x7104, nullptr, ByteArray(13).data(), 13), EElCryptoProviderError);
  EXPECT_EQ(gReleasedContexts, 7);
}

// A manager of the tests: the list the unregister hook works on.
struct TestManager {
  std::vector<TElCustomCryptoProvider*> Providers;
};

void Unregister(TElCustomCryptoProviderManager* m, TElCustomCryptoProvider* p) {
  auto& list = reinterpret_cast<TestManager*>(m)->Providers;
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
  p->SetManager(nullptr);
}

TEST(Provider, DestroyedProviderLeavesItsManager) {
  SetCryptoProviderUnregisterHook(&Unregister);
  TestManager manager;
  auto* asManager = reinterpret_cast<TElCustomCryptoProviderManager*>(&manager);
  auto keep = TElCustomCryptoProvider::Create<TestProvider>();
  {
    auto p = TElCustomCryptoProvider::Create<TestProvider>();
    p->SetManager(asManager);
    keep->SetManager(asManager);
    manager.Providers = {keep.get(), p.get()};
  }
  // Asking the manager now touches only live providers (ASan would report
  // a freed one).
  ASSERT_EQ(manager.Providers.size(), 1u);
  for (TElCustomCryptoProvider* p : manager.Providers) EXPECT_EQ(p->GetProviderID().size(), 16u);
  keep.reset();
  EXPECT_TRUE(manager.Providers.empty());
  // Give the hook back to the real managers for the rest of the process.
  InstallCryptoProviderManagerHooks();
}

TEST(Provider, PublicKeyOperationBase) {
  TElBuiltInPublicKeyCrypto op;
  EXPECT_EQ(TElBuiltInPublicKeyCrypto::GetName(), "Empty");
  try {
    op.EstimateOutputSize(10, 0);
    FAIL();
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_EQ(e.GetCode(), 88067);
  }
  int32_t size = 0;
  EXPECT_THROW(op.Encrypt(nullptr, 0, nullptr, size), EElBuiltInCryptoProviderError);
  op.WriteToOutput("abc", 3);
  EXPECT_EQ(op.GetOutput().size(), 3u);
  op.ResetOutput();
  EXPECT_TRUE(op.GetOutput().empty());
  EXPECT_EQ(CreateKeyForAlgorithm(nullptr, 0x7099, 0), nullptr);
  EXPECT_EQ(StringOf(SB_BUILTIN_KEYFORMAT_OAEP()), "oaep");
}

}  // namespace
}  // namespace ovik
