// The OCSP response list: private copies, identity by bytes, duplicates and
// export.
#include <gtest/gtest.h>

#include "ocsp_test_support.h"
#include "pki/ocsp/ocsp_storage.h"

namespace {

using namespace ovik;
using namespace ocsp_test;

std::vector<ByteArray> Contents(const TElOCSPResponseStorage& s) {
  std::vector<ByteArray> out;
  for (int32_t i = 0; i < s.GetCount(); ++i) out.push_back(s.GetResponse(i)->GetData());
  return out;
}

TEST(OCSPResponseStorage, CopiesDuplicatesAndOrder) {
  auto a = LoadResponse("rsa_all.der");
  auto b = LoadResponse("ec_unknown.der");
  auto c = LoadResponse("pss_all.der");
  auto aBasic = LoadResponse("basic_rsa_all.der");

  TElOCSPResponseStorage s;
  EXPECT_EQ(s.Add(a.get()), 0);
  EXPECT_EQ(s.Add(a.get()), 1);
  EXPECT_NE(s.GetResponse(0), a.get());  // a copy, not the caller's object
  EXPECT_EQ(s.IndexOf(a.get()), 0);
  EXPECT_EQ(s.IndexOf(b.get()), -1);
  s.RemoveDuplicates();
  EXPECT_EQ(s.GetCount(), 1);

  s.Clear();
  for (auto* r : {a.get(), b.get(), a.get(), c.get(), b.get()}) s.Add(r);
  s.RemoveDuplicates();
  EXPECT_EQ(Contents(s), (std::vector<ByteArray>{a->GetData(), b->GetData(), c->GetData()}));

  // The same answer as a complete response and as its bare basic response
  // are two different stored objects.
  s.Clear();
  s.Add(a.get());
  s.Add(aBasic.get());
  s.RemoveDuplicates();
  EXPECT_EQ(s.GetCount(), 2);
  EXPECT_EQ(s.IndexOf(aBasic.get()), 1);

  // Removing shifts the later entries down.
  s.Add(c.get());
  s.Remove(1);
  EXPECT_EQ(Contents(s), (std::vector<ByteArray>{a->GetData(), c->GetData()}));
}

TEST(OCSPResponseStorage, ExportGivesIndependentCopies) {
  auto source = std::make_unique<TElOCSPResponseStorage>();
  for (const char* f : {"rsa_all.der", "ec_all_keyid.der", "ed25519_good.der"}) source->Add(LoadResponse(f).get());
  TElOCSPResponseStorage target;
  source->ExportTo(&target);
  ASSERT_EQ(target.GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(OCSPResponsesEqual(target.GetResponse(i), source->GetResponse(i)));
  const std::vector<ByteArray> before = Contents(target);
  source->Remove(0);
  source.reset();
  EXPECT_EQ(Contents(target), before);
  EXPECT_EQ(target.GetResponse(0)->GetResponseCount(), 3);

  // Into itself: one more copy of each entry there at the start.
  target.ExportTo(&target);
  EXPECT_EQ(target.GetCount(), 6);
  target.RemoveDuplicates();
  EXPECT_EQ(Contents(target), before);
}

TEST(OCSPResponseStorage, FailuresLeaveTheListAsItWas) {
  TElOCSPResponseStorage s;
  s.Clear();
  EXPECT_EQ(s.GetCount(), 0);
  TElOCSPResponse empty;
  EXPECT_THROW(s.Add(&empty), EElOCSPError);
  EXPECT_THROW(s.Add(nullptr), EElOCSPError);
  EXPECT_EQ(s.GetCount(), 0);
  s.Add(LoadResponse("rsa_all.der").get());
  EXPECT_THROW(s.Remove(1), EListError);
  EXPECT_THROW(s.Remove(-1), EListError);
  EXPECT_THROW(s.GetResponse(1), EListError);
  EXPECT_EQ(s.GetCount(), 1);
  // A storage is not a response.
  TElOCSPResponse r;
  EXPECT_THROW(r.Assign(&s), ERozozuRazivuzeError);
}

}  // namespace
