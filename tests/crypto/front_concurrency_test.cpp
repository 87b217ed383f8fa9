// Several threads hash and encipher through the default manager while
// others look providers up and register and remove providers (run under
// ThreadSanitizer in the tsan build).
#include <gtest/gtest.h>

#include <atomic>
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
      m->GetAlgorithmClass(0x7001);
      (void)m->GetProviders();
    }
  });
  threads.emplace_back([&] {
    while (!stop) {
      auto p = TElCustomCryptoProvider::Create<TElBuiltInCryptoProvider>();
      m->RegisterCryptoProvider(p.get());
      m->GetSuitableProviderForAlgorithm(0x7005, 0);
      p.reset();  // its destructor takes it off the list
    }
  });
  for (int t = 0; t < 3; ++t) threads[size_t(t)].join();
  stop = true;
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m->GetDefaultCryptoProvider(), GetBuiltInExtendedCryptoProvider());
}

}  // namespace
}  // namespace ovik::test
