// Found by fuzzing: an explicit binary-field EC domain whose degree m is
// 2^31 - 1 was accepted, and building its field polynomial took 256 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/algid/algorithm_identifier.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

// id-ecPublicKey with specified parameters: characteristic-two field of
// degree m (four content octets), trinomial basis k = 1, a = b = 1,
// base 04 01 01, order 7.
ByteArray BinaryDomain(uint32_t m) {
  char deg[9];
  std::snprintf(deg, sizeof deg, "%08x", m);
  return HexToBinary("303f06072a8648ce3d02013034020101301f06072a8648ce3d010230140204" + std::string(deg) +
                    "06092a8648ce3d0102030202010130060401010401010403040101020107");
}

TEST(FuzzFixAlgIdEC, BinaryFieldDegreeIsBounded) {
  // The input the fuzzer found, as received.
  EXPECT_EQ(BinaryDomain(0x7FFFFFFF),
            HexToBinary("303f06072a8648ce3d02013034020101301f06072a8648ce3d0102301402047fffffff06092a8648ce3d010203"
                       "0202010130060401010401010403040101020107"));
  struct Case {
    uint32_t M;
    bool Accepted;
  } cases[] = {{0x7FFFFFFF, false}, {0, false}, {0xFFFFFFF7, false}, {662, false}, {163, true}, {661, true}};
  for (const Case& c : cases) {
    ByteArray der = BinaryDomain(c.M);
    SCOPED_TRACE(c.M);
    if (!c.Accepted) {
      try {
        TElAlgorithmIdentifier::CreateFromBuffer(der.data(), int32_t(der.size()));
        ADD_FAILURE() << "accepted";
      } catch (const EElAlgorithmIdentifierError& e) {
        EXPECT_STREQ(e.what(), "Invalid algorithm identifier parameters");
      }
      continue;
    }
    auto id = TElAlgorithmIdentifier::CreateFromBuffer(der.data(), int32_t(der.size()));
    auto* ec = dynamic_cast<TElECAlgorithmIdentifier*>(id.get());
    ASSERT_NE(ec, nullptr);
    EXPECT_TRUE(ec->SpecifiedCurve);
    EXPECT_EQ(ec->M, int32_t(c.M));
    EXPECT_EQ(ec->K1, 1);
  }
}

}  // namespace
}  // namespace ovik
