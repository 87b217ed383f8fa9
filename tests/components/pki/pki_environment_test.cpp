/*
 * Checks when the process-wide environment runs its registration: once when eight threads race for
 * the first use, and not at all when the option is off at that moment. Both tests share the single
 * instance, so each starts with Cleanup and compares run counts with one read beforehand.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "components/pki/pki_environment.h"
#include "components/product/product_base.h"

namespace {

using namespace ovik;

TEST(PKIEnvironment, ConcurrentFirstUseRegistersOnce) {
  CPKIEnvironment& env = CPKIEnvironment::PKIEnvironment();
  env.Cleanup();
  const int32_t before = env.GetRegistrationRuns();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] { CPKIEnvironment::PKIEnvironment().InitIfNeeded(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(env.GetInitialized());
  EXPECT_EQ(env.GetRegistrationRuns(), before + 1);
  env.InitIfNeeded();
  EXPECT_EQ(env.GetRegistrationRuns(), before + 1);
  EXPECT_EQ(&CPKIEnvironment::PKIEnvironment(), &env);
}

TEST(PKIEnvironment, OptionOffAtFirstUseNeedsInit) {
  CPKIEnvironment& env = CPKIEnvironment::PKIEnvironment();
  CRozozuRazivuzeOptions& options = CRozozuRazivuzeOptions::Options();
  env.Cleanup();
  const int32_t before = env.GetRegistrationRuns();
  options.SetAutoRegisterRevocationRetrievers(false);
  env.InitIfNeeded();
  EXPECT_TRUE(env.GetInitialized());
  // Turning the option back on is not enough: the environment already counts as initialized, so
  // InitIfNeeded does nothing and an explicit Init has to register.
  options.SetAutoRegisterRevocationRetrievers(true);
  env.InitIfNeeded();
  EXPECT_EQ(env.GetRegistrationRuns(), before);
  env.Init();
  EXPECT_EQ(env.GetRegistrationRuns(), before + 1);
  EXPECT_TRUE(env.GetInitialized());
}

}  // namespace
