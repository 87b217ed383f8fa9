// Provider managers, the built-in provider's answers and the key-material
// store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "asn1/oid_tables.h"
#include "crypto/front/builtin_context.h"
#include "crypto/front/builtin_provider.h"
#include "crypto/front/provider_manager.h"
#include "crypto/front/symmetric_crypto.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"

namespace ovik::test {
namespace manager_test {
namespace {

class TestProvider : public TElBuiltInCryptoProvider {
public:
  std::function<void()> OnAsk;
  bool Supports = true;
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) override {
    if (OnAsk) OnAsk();
    return Supports && TElBuiltInCryptoProvider::IsAlgorithmSupported(Algorithm, Mode);
  }
  bool IsOperationSupported(int32_t Op, int32_t Alg, int32_t Mode, TElCustomCryptoKey* Key, TElParams P) override {
    if (OnAsk) OnAsk();
    return Supports && TElBuiltInCryptoProvider::IsOperationSupported(Op, Alg, Mode, Key, P);
  }

protected:
  TestProvider() = default;
  friend class TElCustomCryptoProvider;
};

class ZeroBlockProvider : public TElBuiltInCryptoProvider {
public:
  ByteArray GetAlgorithmProperty(int32_t Algorithm, int32_t Mode, ByteSpan PropID) override {
    if (ToByteArray(PropID) == SB_ALGPROP_BLOCK_SIZE()) return GetBufferFromInteger(0);
    return TElBuiltInCryptoProvider::GetAlgorithmProperty(Algorithm, Mode, PropID);
  }

protected:
  ZeroBlockProvider() = default;
  friend class TElCustomCryptoProvider;
};

TEST(Manager, DefaultManagerSelectsTheBuiltInProvider) {
  auto* m = DefaultCryptoProviderManager();
  EXPECT_EQ(m, DefaultCryptoProviderManager());
  auto* p = m->GetSuitableProvider(7, 0x7104, 0, nullptr, nullptr);
  EXPECT_EQ(p, GetBuiltInExtendedCryptoProvider());
  EXPECT_EQ(m->GetDefaultCryptoProvider(), p);
  EXPECT_TRUE(m->IsAlgorithmSupported(0x7014, 0));  // IDEA on the extended provider only
  EXPECT_FALSE(GetBuiltInCryptoProvider()->IsAlgorithmSupported(0x7014, 0));
  EXPECT_EQ(m->GetAlgorithmClass(0x7FFE), 0);
  EXPECT_TRUE(m->GetAlgorithmProperty(0x7FFE, 0, SB_ALGPROP_BLOCK_SIZE()).empty());
  try {
    m->GetSuitableProviderForAlgorithm(0x7408, 0);
    FAIL();
  } catch (const EElCryptoProviderManagerError& e) {
    EXPECT_EQ(e.ErrorCode(), 88088);
    EXPECT_STREQ(e.what(), "Unsupported cryptographic operation. Operation: 0, Algorithm: 29704, Mode: 0.");
  }
  // Two threads asking for the manager at once get the same one.
  TElBuiltInCryptoProviderManager* seen[2] = {};
  std::thread a([&] { seen[0] = DefaultCryptoProviderManager(); });
  std::thread b([&] { seen[1] = DefaultCryptoProviderManager(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(Manager, RegistrationRules) {
  TElCustomCryptoProviderManager m;
  auto p1 = TElCustomCryptoProvider::Create<TestProvider>();
  auto p2 = TElCustomCryptoProvider::Create<TestProvider>();
  m.RegisterCryptoProvider(p1.get());
  EXPECT_EQ(m.GetDefaultCryptoProvider(), p1.get());  // the first one becomes the default
  m.RegisterCryptoProvider(p2.get());
  m.RegisterCryptoProvider(p2.get());
  EXPECT_EQ(m.GetCount(), 3);
  try {
    m.UnregisterCryptoProvider(p1.get());
    FAIL();
  } catch (const EElCryptoProviderManagerError& e) {
    EXPECT_EQ(e.ErrorCode(), 88087);
  }
  EXPECT_EQ(m.GetCount(), 3);
  m.UnregisterCryptoProvider(p2.get());  // the first entry only
  EXPECT_EQ(m.GetCount(), 2);
  m.UnregisterCryptoProvider(nullptr);
  // A disabled default provider still answers selections, not queries.
  p1->SetEnabled(false);
  p2->Supports = false;
  EXPECT_EQ(m.GetSuitableProvider(7, 0x7104, 0, nullptr, nullptr), p1.get());
  EXPECT_FALSE(m.IsAlgorithmSupported(0x7104, 0));
  // The default provider class already set: nothing changes.
  m.SetDefaultCryptoProviderType(typeid(TElBuiltInCryptoProvider));
  EXPECT_EQ(m.GetDefaultCryptoProvider(), p1.get());
  // A destroyed provider leaves the list; no dangling entry stays.
  p2.reset();
  EXPECT_EQ(m.GetCount(), 1);
  p1.reset();
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.GetDefaultCryptoProvider(), nullptr);
}

TEST(Manager, SetDefaultTypeRegistersTheSharedInstance) {
  TElCustomCryptoProviderManager m;
  auto p = TElCustomCryptoProvider::Create<TestProvider>();
  m.RegisterCryptoProvider(p.get());
  m.SetDefaultCryptoProviderType(typeid(TElBuiltInExtendedCryptoProvider));
  EXPECT_EQ(m.GetDefaultCryptoProvider(), GetBuiltInExtendedCryptoProvider());
  EXPECT_EQ(m.GetCount(), 2);
  m.SetDefaultCryptoProviderType(typeid(TestProvider));
  EXPECT_EQ(m.GetDefaultCryptoProvider(), p.get());
  m.UnregisterCryptoProvider(GetBuiltInExtendedCryptoProvider());
  // The shared provider records the default manager again, which still lists it.
  EXPECT_EQ(GetBuiltInExtendedCryptoProvider()->GetManager(), DefaultCryptoProviderManager());
}

// Provider classes of later layers, with and without a shared instance.
class LateProvider : public TElBuiltInCryptoProvider {
public:
  static TElCustomCryptoProvider* Instance() {
    static std::unique_ptr<LateProvider> shared = TElCustomCryptoProvider::Create<LateProvider>();
    return shared.get();
  }

protected:
  LateProvider() = default;
  friend class TElCustomCryptoProvider;
};

class LaterProvider : public LateProvider {
protected:
  LaterProvider() = default;
  friend class TElCustomCryptoProvider;
};

class UnsharedProvider : public TElBuiltInCryptoProvider {
public:
  static TElCustomCryptoProvider* Instance() { return TElCustomCryptoProvider::Instance(); }

protected:
  UnsharedProvider() = default;
  friend class TElCustomCryptoProvider;
};

TEST(Manager, RegisteredProviderClassesCanBecomeTheDefault) {
  RegisterCryptoProviderClass<LateProvider>();
  RegisterCryptoProviderClass<UnsharedProvider>();
  auto first = TElCustomCryptoProvider::Create<TestProvider>();
  {
    // Not listed: the class's shared instance joins the list as the default.
    TElCustomCryptoProviderManager m;
    m.RegisterCryptoProvider(first.get());
    m.SetDefaultCryptoProviderType(typeid(LateProvider));
    EXPECT_EQ(m.GetDefaultCryptoProvider(), LateProvider::Instance());
    EXPECT_EQ(m.GetCount(), 2);
    // A class nothing lists and whose shared instance cannot be made.
    try {
      m.SetDefaultCryptoProviderType(typeid(UnsharedProvider));
      FAIL();
    } catch (const EElCryptoProviderError& e) {
      EXPECT_EQ(e.GetCode(), 88086);
    }
    EXPECT_EQ(m.GetDefaultCryptoProvider(), LateProvider::Instance());
  }
  {
    // An instance of a derived class stands for its base class; so does a
    // listed built-in provider for the software provider base.
    TElCustomCryptoProviderManager m;
    auto later = TElCustomCryptoProvider::Create<LaterProvider>();
    m.RegisterCryptoProvider(first.get());
    m.RegisterCryptoProvider(later.get());
    m.SetDefaultCryptoProviderType(typeid(LateProvider));
    EXPECT_EQ(m.GetDefaultCryptoProvider(), later.get());
    m.SetDefaultCryptoProviderType(typeid(TElVividoriCryptoProvider));
    EXPECT_EQ(m.GetDefaultCryptoProvider(), later.get());
    EXPECT_EQ(m.GetCount(), 2);
    m.SetDefaultCryptoProviderType(typeid(TestProvider));  // listed, exact class
    EXPECT_EQ(m.GetDefaultCryptoProvider(), first.get());
    // The outside-store base has no shared instance.
    EXPECT_THROW(m.SetDefaultCryptoProviderType(typeid(TElExternalCryptoProvider)), EElCryptoProviderError);
    EXPECT_EQ(m.GetCount(), 2);
  }
}

// A provider listed by two managers leaves both when destroyed, whichever
// of them it records.
TEST(Manager, DestroyedProviderLeavesEveryManager) {
  auto a = std::make_unique<TElCustomCryptoProviderManager>();
  TElCustomCryptoProviderManager b;
  auto p = TElCustomCryptoProvider::Create<TestProvider>();
  auto q = TElCustomCryptoProvider::Create<TestProvider>();
  b.RegisterCryptoProvider(q.get());
  b.RegisterCryptoProvider(p.get());
  a->RegisterCryptoProvider(p.get());
  a.reset();  // p recorded a; now it records b
  EXPECT_EQ(p->GetManager(), &b);
  p.reset();
  EXPECT_EQ(b.GetCount(), 1);
}

// A provider that registers another provider while it answers must not
// dead-lock: providers are asked outside the manager's lock.
TEST(Manager, ProviderMayRegisterWhileAnswering) {
  TElCustomCryptoProviderManager m;
  auto p1 = TElCustomCryptoProvider::Create<TestProvider>();
  auto p2 = TElCustomCryptoProvider::Create<TestProvider>();
  m.RegisterCryptoProvider(p1.get());
  bool done = false;
  p1->OnAsk = [&] {
    if (!done) {
      done = true;
      m.RegisterCryptoProvider(p2.get());
    }
  };
  std::atomic<bool> finished{false};
  std::thread t([&] {
    EXPECT_TRUE(m.IsAlgorithmSupported(0x7104, 0));
    EXPECT_EQ(m.GetSuitableProvider(7, 0x7104, 0, nullptr, nullptr), p1.get());
    finished = true;
  });
  for (int i = 0; i < 100 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(finished.load()) << "dead-lock";
  t.join();
  EXPECT_EQ(m.GetCount(), 2);
}

TEST(BuiltInProvider, Answers) {
  auto* p = GetBuiltInCryptoProvider();
  EXPECT_FALSE(p->IsAlgorithmSupported(0x7408, 0));
  EXPECT_TRUE(p->IsAlgorithmSupported(0x7022, 0));
  EXPECT_TRUE(p->IsAlgorithmSupported(0x7308, 0));
  EXPECT_FALSE(p->IsOperationSupported(1, 0x7406, 0, nullptr, nullptr));
  EXPECT_TRUE(p->IsOperationSupported(7, 0x7104, 0, nullptr, nullptr));
  EXPECT_TRUE(p->IsOperationSupported(10, 0x7FFE, 0, nullptr, nullptr));
  EXPECT_FALSE(p->IsOperationSupported(12, 0x7104, 0, nullptr, nullptr));
  EXPECT_EQ(p->GetAlgorithmProperty(0x7104, 0, SB_ALGPROP_DIGEST_SIZE()), (ByteArray{0, 0, 1, 0}));
  EXPECT_EQ(p->GetAlgorithmProperty(0x7005, 0, SB_ALGPROP_BLOCK_SIZE()), (ByteArray{0, 0, 0, 16}));
  EXPECT_EQ(p->GetAlgorithmClass(0x7001), 2);
  EXPECT_EQ(p->GetAlgorithmClass(0x7005), 1);
  EXPECT_EQ(p->GetAlgorithmClass(0x7401), 3);
  for (int i = 0; i < 200; ++i) {
    int32_t v = p->RandomGenerateInt(10);
    EXPECT_TRUE(v > -10 && v < 10);
  }
  try {
    p->CreateKey(0x7406, 0, nullptr);
    FAIL();
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_STREQ(e.what(), "Unsupported algorithm (29702)");
  }
  // A public-key id without a registered operation class is refused.
  EXPECT_THROW(p->SignInit(0x7409, nullptr, true, nullptr), EElCryptoProviderError);
  // Contexts: estimates and read-only sizes.
  TElCustomCryptoKey* key = p->CreateKey(0x7005, 0, nullptr);
  key->SetValue(ByteArray(16, 1));
  key->SetIV(ByteArray(16, 2));
  TElCustomCryptoContext* c = p->EncryptInit(0x7005, 2, key, nullptr);
  c->SetPadding(1);
  EXPECT_EQ(c->EstimateOutputSize(16), 32);
  EXPECT_EQ(c->EstimateOutputSize(0), 32);
  EXPECT_EQ(c->GetKeySize(), 16);
  EXPECT_THROW(c->SetKeySize(8), EElBuiltInCryptoProviderError);
  EXPECT_THROW(c->SetContextProp(SB_CTXPROP_PADDING_TYPE(), ByteArray{'x'}), EElBuiltInCryptoProviderError);
  c->SetContextProp(SB_CTXPROP_MAC_ALGORITHM(), ByteArray{1});  // unknown rows are ignored
  try {
    c->GetContextProp(SB_CTXPROP_SALT_SIZE());
    FAIL();
  } catch (const EElBuiltInCryptoProviderError& e) {
    EXPECT_EQ(e.ErrorCode(), 88074);
  }
  c->SetPadding(0);
  EXPECT_EQ(c->EstimateOutputSize(16), 16);
  p->ReleaseCryptoContext(c);
  TElCustomCryptoContext* h = p->HashInit(0x7104, nullptr, nullptr);
  EXPECT_EQ(h->EstimateOutputSize(100), 32);
  EXPECT_THROW(h->GetBlockSize(), EElBuiltInCryptoProviderError);
  p->ReleaseCryptoContext(h);
  p->ReleaseKey(key);
  EXPECT_EQ(key, nullptr);
}

TEST(BuiltInProvider, TrackedObjectsAreFreedWithTheProvider) {
  auto p = TElCustomCryptoProvider::Create<TestProvider>();
  p->GetOptions().SetTrackCreatedObjects(true);
  p->CreateKey(0x7005, 0, nullptr);
  p->HashInit(0x7104, nullptr, nullptr);
  EXPECT_EQ(p->GetTrackedKeyCount(), 1u);
  EXPECT_EQ(p->GetTrackedContextCount(), 1u);
  p.reset();  // frees both (checked by the sanitizer runs)
}

// Without a block size from the provider no estimate is made.
TEST(BuiltInProvider, ZeroBlockSizeRaisesInEstimates) {
  auto p = TElCustomCryptoProvider::Create<ZeroBlockProvider>();
  auto c = TElSymmetricCrypto::Create(0x7005, cmCBC, p.get());
  EXPECT_THROW(c->EstimatedOutputSize(10, true), EElSymmetricCryptoError);
}

TEST(KeyMaterialStorage, ClonesAndSharedEntries) {
  TElKeyMaterialStorage s;
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(16, 5));
  s.Add(&km);
  s.Add(&km);
  s.Add(nullptr);
  EXPECT_EQ(s.GetCount(), 2);
  km.SetKey(ByteArray(16, 6));
  auto e0 = s.GetKeyMaterial(0);
  auto* sym = dynamic_cast<TElSymmetricKeyMaterial*>(e0.get());
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(sym->GetKey(), SecureBytes(16, 5));
  EXPECT_NE(s.GetKeyMaterial(0).get(), s.GetKeyMaterial(1).get());
  EXPECT_EQ(s.GetKeyMaterial(-1), nullptr);
  EXPECT_EQ(s.GetKeyMaterial(2), nullptr);
  s.Remove(2);
  s.Remove(0);
  EXPECT_EQ(sym->GetKey(), SecureBytes(16, 5));  // still alive for its holder
  TElKeyMaterialStorage t;
  t.ImportFrom(&s);
  EXPECT_EQ(t.GetCount(), 1);
  s.Clear();
  EXPECT_EQ(s.GetCount(), 0);
  TElKeyMaterial plain;
  EXPECT_EQ(plain.GetAlgorithm(), 0x7FFF);
  EXPECT_THROW(s.Add(&plain), ERozozuRazivuzeError);
}

// One thread removes while others read: entries stay valid for readers.
TEST(KeyMaterialStorage, RemovalWhileReading) {
  TElKeyMaterialStorage s;
  TElSymmetricKeyMaterial km;
  km.SetKey(ByteArray(32, 9));
  for (int i = 0; i < 200; ++i) s.Add(&km);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (int i = 0; i < 4; ++i) {
        if (auto e = s.GetKeyMaterial(i)) { EXPECT_EQ(e->GetBits(), 256); }
      }
    }
  });
  for (int i = 0; i < 200; ++i) s.Remove(0);
  stop = true;
  reader.join();
  EXPECT_EQ(s.GetCount(), 0);
}

}  // namespace
}  // namespace manager_test
}  // namespace ovik::test
