// Secret-independent control flow and memory access, checked by valgrind's
// memcheck with the secrets marked undefined (see memcheck_support.h): the
// GCM engine's key and text on each processor path.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "memcheck_support.h"
#include "rtl/cpu.h"

namespace ovik {
namespace secret_memcheck_test {
namespace {

using enginetest::EngineRun;
using enginetest::RunEngine;

// The processor paths of GCM: the carry-less multiply (with AES-NI where
// the processor has it), AES-NI with the portable GHASH, and no features.
const test::CpuPath kGcmPaths[] = {
    {"pclmul", 1u << cfPCLMUL, 0},
    {"aes-ni without pclmul", 1u << cfAESNI, (1u << cfPCLMUL) | (1u << cfVPCLMUL)},
    {"portable", 0, ~0u},
};

TEST(SecretMemcheck, GcmKeyAndTextStayOutOfBranchesAndAddresses) {
  OVIK_UNDER_MEMCHECK();
  test::ForEachCpuPath(kGcmPaths, [](const char* path) {
    // A 60-byte nonce goes through GHASH too; the text spans the eight-block
    // loops and a partial block.
    for (size_t keyLen : {16, 32}) {
      EngineRun r{int32_t(0x7005 + (keyLen - 16) / 8), SYM_MODE_GCM, test::RandomBytes(keyLen, 1), {}};
      r.Nonce = test::RandomBytes(keyLen == 16 ? 12 : 60, 2);
      r.AAD = test::RandomBytes(37, 3);
      ByteArray text = test::RandomBytes(16 * 9 + 5, 4);
      const ByteArray want = RunEngine(r, true, text);
      const unsigned before = test::MemcheckErrors();
      test::MarkSecret(r.Key.data(), r.Key.size());
      test::MarkSecret(text.data(), text.size());
      ByteArray got = RunEngine(r, true, text);
      test::MarkPublic(got.data(), got.size());
      EXPECT_EQ(test::MemcheckErrors(), before) << path << ", key of " << keyLen << " bytes";
      EXPECT_EQ(got, want) << path;
    }
  });
}

}  // namespace
}  // namespace secret_memcheck_test
}  // namespace ovik
