// The key material base: background generation and its failures, PEM
// detection and the XML key-value helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pk_support.h"

namespace ovik {
namespace {

using namespace ovik::test;

// A generation that ends in a severe error, or in an ordinary one.
class TFailingMaterial : public TElRSAKeyMaterial {
public:
  explicit TFailingMaterial(bool Severe) : FSevere(Severe) {}
  void GenerateKey(int32_t) override {
    if (FSevere) throw EAssertionFailed("generator state broken");
    throw EElPublicKeyCryptoError(0, "no primes today");
  }

private:
  bool FSevere;
};

std::string EndGenerateWithin(TElPublicKeyMaterial* M, std::chrono::milliseconds Limit) {
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> f = done->get_future();
  std::thread([M, done] {
    try {
      M->EndGenerate();
      done->set_value("");
    } catch (const std::exception& e) {
      done->set_value(e.what());
    }
  }).detach();
  if (f.wait_for(Limit) != std::future_status::ready) return "timed out";
  return f.get();
}

TEST(PkMaterial, BackgroundGenerationMakesAKey) {
  TElRSAKeyMaterial m;
  m.BeginGenerate(1024);
  EXPECT_TRUE(m.GetBusy());
  EXPECT_THROW(m.BeginGenerate(1024), EElPublicKeyCryptoError);
  m.Generate(512);  // ignored while busy
  m.EndGenerate();
  EXPECT_FALSE(m.GetBusy());
  EXPECT_EQ(m.GetBits(), 1024);
  EXPECT_TRUE(m.GetValid());
  try {
    m.EndGenerate();
    ADD_FAILURE();
  } catch (const EElPublicKeyCryptoError& e) {
    EXPECT_STREQ(e.what(), "No async operation pending");
  }
}

TEST(PkMaterial, FailedBackgroundGenerationEndsTheWait) {
  for (bool severe : {true, false}) {
    SCOPED_TRACE(severe ? "severe" : "ordinary");
    // Leaked on a time-out: the waiting thread may still use it.
    auto* m = new TFailingMaterial(severe);
    m->BeginGenerate(1024);
    // A generous bound: it tells a wait that ends from one that hangs.
    std::string r = EndGenerateWithin(m, std::chrono::milliseconds(30000));
    ASSERT_NE(r, "timed out");
    EXPECT_EQ(r, "Async operation failed");
    EXPECT_EQ(m->GetAsyncErrorMessage(), severe ? "generator state broken" : "no primes today");
    EXPECT_FALSE(m->GetBusy());
    delete m;
  }
}

TEST(PkMaterial, PEMDetection) {
  struct Case {
    std::string Text;
    bool PEM;
  } cases[] = {
      {"-----BEGIN PUBLIC KEY-----", true}, {"\r\n \t-----BEGIN X", true}, {"-----", false},
      {"  -----", false},                   {"0\x82\x01", false},           {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TElPublicKeyMaterial::IsPEM(c.Text.data(), int32_t(c.Text.size())), c.PEM) << c.Text;
}

TEST(PkMaterial, XMLHelpers) {
  EXPECT_EQ(EncodeXMLBase64(ByteArray{0, 0, 1, 0, 1}), "AQAB");
  EXPECT_EQ(EncodeXMLBase64(ByteArray{0, 0}), "");
  SecureBytes d = DecodeXMLBase64(" AQ\r\n A B ");
  EXPECT_EQ(ByteArray(d.begin(), d.end()), (ByteArray{1, 0, 1}));
  EXPECT_THROW(DecodeXMLBase64("A*AB"), EElPublicKeyCryptoError);
  auto v = ReadXMLKeyValue("<!-- c --><ds:K><A>AQAB</A><Skip>zz</Skip><B/></ds:K>", "K", {"A", "B"});
  EXPECT_EQ(ByteArray(v[0].begin(), v[0].end()), (ByteArray{1, 0, 1}));
  EXPECT_TRUE(v[1].empty());
  for (const char* bad : {"<L><A>AQAB</A></L>", "<!-- open <K></K>", "<K><A>AQAB</K>", "<K><A>AQAB</A>"})
    EXPECT_THROW(ReadXMLKeyValue(bad, "K", {"A"}), EElPublicKeyCryptoError) << bad;
}

}  // namespace
}  // namespace ovik
