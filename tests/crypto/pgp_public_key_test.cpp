// OpenPGP public key packets: gpg's exports (tests/data/xml/dsig/sig,
// make_signatures_pgp.sh) give gpg's fingerprint and their RSA or DSA key;
// every malformed form is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "crypto/pgp/pgp_public_key.h"
#include "crypto/pubkey/dsa_key_material.h"
#include "crypto/pubkey/public_key_material.h"
#include "crypto/pubkey/rsa_key_material.h"
#include "rtl/bytes.h"

namespace ovik {
namespace {

// A file that cannot be opened gives an empty string here, not an error; the size check in
// FirstPacket is what reports it.
std::string ReadPGPFixture(const std::string& name) {
  std::ifstream in(std::string(OVIK_TEST_DATA_DIR) + "/xml/dsig/sig/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first packet of an export (old-format header, as gpg writes keys).
ByteArray FirstPacket(const std::string& file) {
  std::string d = ReadPGPFixture(file);
  EXPECT_GE(d.size(), 3u);
  EXPECT_EQ(uint8_t(d[0]), 0x99);
  // 0x99 marks an old-format public key packet with a two-octet big-endian length. Length octets
  // 0x01 0x0D, for example, give 3 + 269 = 272 octets, header included.
  size_t n = 3 + (size_t(uint8_t(d[1])) << 8 | uint8_t(d[2]));
  // Whatever follows the key in the export is dropped, since LoadFromBuffer refuses even one
  // trailing byte. The min keeps the end iterator inside a short file.
  return ByteArray(d.begin(), d.begin() + std::min(n, d.size()));
}

TEST(PGPPublicKey, GpgExportsGiveTheirFingerprintAndKey) {
  for (const char* name : {"pgp_rsa", "pgp_dsa"}) {
    SCOPED_TRACE(name);
    TElPGPPublicKey key;
    key.LoadFromBuffer(FirstPacket(std::string(name) + ".pub"));
    std::string fpr = ReadPGPFixture(std::string(name) + ".fpr");
    fpr = fpr.substr(0, fpr.find('\n'));
    EXPECT_EQ(BinaryToHex(key.GetFingerprint()), fpr);
    // The key ID is the low 8 octets of the 20-octet fingerprint, so it is the last 16 of the 40
    // hex digits.
    EXPECT_EQ(BinaryToHex(key.GetKeyID()), fpr.substr(24));
    EXPECT_FALSE(key.GetIsSubkey());
    std::unique_ptr<TElPublicKeyMaterial> material = key.ExportKeyMaterial();
    ASSERT_NE(material, nullptr);
    if (std::string(name) == "pgp_rsa") {
      auto* rsa = dynamic_cast<TElRSAKeyMaterial*>(material.get());
      ASSERT_NE(rsa, nullptr);
      EXPECT_EQ(rsa->GetBits(), 2048);
    } else {
      auto* dsa = dynamic_cast<TElDSAKeyMaterial*>(material.get());
      ASSERT_NE(dsa, nullptr);
      EXPECT_EQ(dsa->GetBits(), 2048);
    }
  }
}

TEST(PGPPublicKey, MalformedPacketsRefused) {
  const ByteArray good = FirstPacket("pgp_rsa.pub");
  // Each change works on its own copy of the good packet, so a case differs from it in one
  // respect. The 2048-bit n has the count 0x0800: a low octet of 0x01 makes it 2049 and 0x07FF
  // makes it 2047, and neither agrees with the top set bit of n.
  auto with = [&](const std::function<void(ByteArray&)>& change) {
    ByteArray p = good;
    change(p);
    return p;
  };
  // Offsets in the body (after the 3-byte header): 0 version, 5 algorithm,
  // 6 the bit count of n.
  const std::pair<const char*, ByteArray> kBad[] = {
      {"empty", {}},
      {"truncated", with([](ByteArray& p) { p.pop_back(); })},
      {"trailing byte", with([](ByteArray& p) { p.push_back(0); })},
      {"not a packet", with([](ByteArray& p) { p[0] = 0x19; })},
      {"secret key tag", with([](ByteArray& p) { p[0] = 0x95; })},
      {"indeterminate length", with([](ByteArray& p) { p[0] = 0x9B; })},
      {"version 3", with([](ByteArray& p) { p[3] = 3; })},
      {"bit count too high", with([](ByteArray& p) { p[3 + 7] = 0x01; })},
      {"bit count too low", with([](ByteArray& p) { p[3 + 6] = 0x07, p[3 + 7] = 0xFF; })},
      {"new-format partial length", ByteArray{0xC6, 0xE1, 0x04}},
  };
  for (const auto& [what, packet] : kBad) {
    SCOPED_TRACE(what);
    TElPGPPublicKey key;
    EXPECT_THROW(key.LoadFromBuffer(packet), EElPublicKeyCryptoError);
    // A refused load must leave no key material to export.
    EXPECT_EQ(key.ExportKeyMaterial(), nullptr);
  }
  // The same key under a new-format header and as a subkey.
  ByteArray body(good.begin() + 3, good.end());
  // 0xCE is the new-format header for tag 14, a subkey. With a first length octet of 0xC0 the
  // length is the second octet plus 192, which covers 192 to 447; a body of 269 octets is written
  // as 0xC0 0x4D.
  ByteArray subkey = {0xCE, 0xC0, uint8_t(body.size() - 192)};
  subkey.insert(subkey.end(), body.begin(), body.end());
  TElPGPPublicKey key;
  key.LoadFromBuffer(subkey);
  EXPECT_TRUE(key.GetIsSubkey());
  TElPGPPublicKey primary;
  primary.LoadFromBuffer(good);
  // A version 4 fingerprint is hashed over the body behind a fixed prefix, so neither the header
  // format nor the tag may change it.
  EXPECT_EQ(key.GetFingerprint(), primary.GetFingerprint());
}

}  // namespace
}  // namespace ovik
