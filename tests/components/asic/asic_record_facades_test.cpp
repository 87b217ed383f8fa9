/*
 * Checks the wrappers for signature and archived-file records: which writes they refuse, with
 * which error code, and that a refused write leaves the earlier value in place. CodeOf turns each
 * write into a code, so refusals can be compared in tables or single lines. Clones and list
 * elements are shown to be copies, separate from the object they came from.
 */
#include "components/asic/asic_record_facades.h"

#include <gtest/gtest.h>

#include <functional>

namespace ovik {
namespace {

// Not 0, because the hexadecimal parser raises an error with code 0 and that refusal would then
// look like a passed write.
constexpr int32_t kPassed = -1;

// The code a refused write raised; kPassed when it passed.
int32_t CodeOf(const std::function<void()>& F) {
  // Exceptions of other types pass through and fail the test.
  try {
    F();
  } catch (const CoreException& e) {
    return e.GetCode();
  }
  return kPassed;
}

TEST(ASiCSignatureView, WritesAndRefusals) {
  TsbxASiCSignature s;
  s.SetSignatureType(castXAdES);
  s.SetLevel(aslExtendedT);
  s.SetHashAlgorithm("SHA384");
  s.SetPolicyHash("hex:0A0B");
  const struct {
    const char* What;
    std::function<void()> Write;
    int32_t Code;
  } kCases[] = {
      {"type unknown", [&] { s.SetSignatureType(castUnknown); }, 0x1000003},
      {"type 4", [&] { s.SetSignatureType(4); }, 0x1000003},
      {"level 23", [&] { s.SetLevel(23); }, 0x1000001},
      {"hash name", [&] { s.SetHashAlgorithm("SHA-NOPE"); }, 0x100004},
      {"policy hash algorithm", [&] { s.SetPolicyHashAlgorithm("NOPE"); }, 0x100004},
      // The hexadecimal parser's own error, code 0.
      {"policy hash text", [&] { s.SetPolicyHash("hex:0G"); }, 0},
  };
  for (const auto& k : kCases) EXPECT_EQ(CodeOf(k.Write), k.Code) << k.What;
  // Every refused write kept the value before it.
  EXPECT_EQ(s.GetSignatureType(), castXAdES);
  EXPECT_EQ(s.GetLevel(), aslExtendedT);
  EXPECT_EQ(s.GetHashAlgorithm(), "SHA384");
  // The hex: prefix is accepted on writing but not given back on reading.
  EXPECT_EQ(s.GetPolicyHash(), "0A0B");
  s.SetLevel(aslA);
  EXPECT_EQ(s.GetLevel(), aslA);
  s.SetHashAlgorithm("");
  EXPECT_EQ(s.GetHashAlgorithm(), "SHA256");

  // A clone is independent of its source.
  std::unique_ptr<TsbxASiCSignature> copy = s.Clone();
  copy->SetFileName("other.p7s");
  EXPECT_EQ(s.GetFileName(), "");
  EXPECT_EQ(copy->GetLevel(), aslA);
}

TEST(ArchivedFileView, PathsActionsAndLists) {
  TsbxArchivedFile folder;
  folder.SetFileName("dir/sub/");
  EXPECT_EQ(folder.GetFileName(), "sub");
  TsbxArchivedFile f;
  f.SetFileName("dir/a.txt");
  EXPECT_EQ(f.GetFileName(), "a.txt");
  EXPECT_EQ(f.GetFolder(), "dir");
  EXPECT_TRUE(f.GetNewFile());
  const TsbxActions action = f.GetAction();
  EXPECT_EQ(CodeOf([&] { f.SetAction(6); }), 0x2700005);
  EXPECT_EQ(CodeOf([&] { f.SetDataSource(3); }), 0x2700004);
  EXPECT_EQ(f.GetAction(), action);
  EXPECT_EQ(f.GetDataSource(), fdsFile);

  // A list holds copies; the same element gives the same view every time.
  TsbxArchivedFileList list;
  list.Add(&f);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_NE(list.GetItem(0)->Unwrap(), f.Unwrap());
  EXPECT_EQ(list.GetItem(0), list.GetItem(0));
  TsbxArchivedFile g;
  g.SetFileName("DIR/A.TXT");
  EXPECT_EQ(CodeOf([&] { list.Add(&g); }), 0x2700007);
}

}  // namespace
}  // namespace ovik
