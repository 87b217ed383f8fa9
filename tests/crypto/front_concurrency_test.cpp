// Several threads hash and encipher through the default manager while
// others look providers up and register and remove providers (run under
// ThreadSanitizer in the tsan build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crypto/front/builtin_provider.h"
#include "crypto/front/hash_function.h"
#include "crypto/front/provider_manager.h"
#include "crypto/front/symmetric_crypto.h"
#include "hash_test_support.h"

namespace ovik::test {
namespace {

TEST(FrontConcurrency, HashAndCipherWhileProvidersAreLookedUp) {
  auto* m = DefaultCryptoProviderManager();
  ByteArray msg = RandomBytes(20000, 1);
  ByteArray want = DigestByName("sha256", msg);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        if (TElHashFunction::Hash(0x7104, msg.data(), int32_t(msg.size())) != want) ++failures;
        TElSymmetricKeyMaterial km;
        km.SetKey(ByteArray(32, uint8_t(t)));
        km.SetIV(ByteArray(16, uint8_t(i)));
        TElSymmetricCryptoFactory f;
        auto c = f.CreateInstance(0x7007, cmCBC);
        c->SetKeyMaterial(&km);
        SecureBytes back = c->Decrypt(c->Encrypt(msg));
        if (ByteArray(back.begin(), back.end()) != msg) ++failures;
      }
    });
  threads.emplace_back([&] {
    while (!stop) {
      m->GetSuitableProvider(7, 0x7104, 0, nullptr, nullptr);
      m->IsAlgorithmSupported(0x7007, 2);
      // No provider has it: every listed one is asked, the short-lived
      // ones of the next thread too.
      m->IsAlgorithmSupported(0x7408, 0);
      m->GetAlgorithmClass(0x7408);
      m->GetAlgorithmClass(0x7001);
      (void)m->GetProviders();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      auto p = TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>();
      m->RegisterCryptoProvider(p.get());
      m->GetSuitableProviderForAlgorithm(0x7005, 0);
      if (i % 2) m->UnregisterCryptoProvider(p.get());
      p.reset();  // its destructor takes it off the list
    }
  });
  for (int t = 0; t < 3; ++t) threads[size_t(t)].join();
  stop = true;
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m->GetDefaultCryptoProvider(), GetBuiltInExtendedCryptoProvider());
}

// Answers slowly, so that its owner frees it while a manager is asking it.
std::atomic<bool> gAsked{false};
std::atomic<bool> gGone{false};
std::atomic<int> gAnswersAfterFree{0};

class SlowProvider : public TElBuiltInCryptoProvider {
public:
  ~SlowProvider() override { gGone = true; }
  bool IsAlgorithmSupported(int32_t Algorithm, int32_t Mode) override {
    gAsked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (gGone) ++gAnswersAfterFree;
    ++FAnswers;  // a freed provider here is a use after free under ASan
    return TElBuiltInCryptoProvider::IsAlgorithmSupported(Algorithm, Mode);
  }

protected:
  SlowProvider() = default;
  friend class TElCustomCryptoProvider;

private:
  int FAnswers = 0;
};

// Freeing a provider waits for the call a manager is running on it, whether
// or not it was unregistered first.
TEST(FrontConcurrency, ProviderFreedWhileAskedOutlivesTheCall) {
  for (bool unregisterFirst : {false, true}) {
    SCOPED_TRACE(unregisterFirst ? "unregistered first" : "still listed");
    TElCustomCryptoProviderManager m;
    auto first = TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>();
    auto slow = TElCustomCryptoProvider::Create<SlowProvider>();
    m.RegisterCryptoProvider(first.get());
    m.RegisterCryptoProvider(slow.get());
    gAsked = false;
    gGone = false;
    gAnswersAfterFree = 0;
    // No provider has 0x7408, so the slow one is asked after the first.
    std::thread asker([&] { EXPECT_FALSE(m.IsAlgorithmSupported(0x7408, 0)); });
    while (!gAsked) std::this_thread::yield();
    if (unregisterFirst) m.UnregisterCryptoProvider(slow.get());
    slow.reset();
    EXPECT_TRUE(gGone.load());
    asker.join();
    EXPECT_EQ(gAnswersAfterFree.load(), 0);
    EXPECT_EQ(m.GetCount(), 1);
  }
}

// Enabled and the provider's manager change while other threads select
// and read them (ThreadSanitizer checks the accesses).
TEST(FrontConcurrency, EnabledAndManagerChangeWhileRead) {
  TElCustomCryptoProviderManager m;
  auto first = TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>();
  auto other = TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>();
  m.RegisterCryptoProvider(first.get());
  m.RegisterCryptoProvider(other.get());
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop) {
      m.IsAlgorithmSupported(0x7005, 2);
      auto* chosen = m.GetSuitableProviderForAlgorithm(0x7104, 0);
      if (chosen != first.get()) ++wrong;
      auto* seen = other->GetManager();
      if (seen != &m && seen != nullptr) ++wrong;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    other->SetEnabled(i % 2 == 0);
    first->SetEnabled(i % 3 == 0);
    if (i % 2) m.UnregisterCryptoProvider(other.get());
    else m.RegisterCryptoProvider(other.get());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ovik::test
