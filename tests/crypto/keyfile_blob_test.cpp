// CryptoAPI key blobs: openssl's blobs both ways, result codes, and no
// writer of blobs protected by a built-in secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asn1/oid_tables.h"
#include "crypto/algid/algorithm_identifier.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/keyfile/pem.h"
#include "keyfile_support.h"

namespace ovik::test {
namespace {

// Converts RSA and DSA fixture keys between DER and CryptoAPI blobs and compares the results with
// stored openssl blobs. This helper supplies the DER side by decoding a PEM fixture, with a
// password if it is encrypted. The other tests damage a good blob to pin down the result codes,
// and check that a GOST algorithm is refused as a blob target.
ByteArray TraditionalDer(const char* name, const char* pw = "") {
  SecureBytes der;
  std::string label;
  EXPECT_EQ(PEMDecodeBytes(KeyfileFixture(name), pw, der, label), 0);
  return ByteArray(der.begin(), der.end());
}

TEST(KeyfileBlob, RsaBlobMatchesOpensslBothWays) {
  ByteArray der = TraditionalDer("rsa_trad_plain.pem"), theirs = KeyfileFixture("rsa_blob.bin");
  int32_t size = 0;
  // The call without a buffer fails but reports the size needed. The second call takes size as the
  // capacity and leaves the length in it, to which the blob is then trimmed.
  EXPECT_FALSE(WritePrivateKeyBlob(der.data(), int32_t(der.size()), nullptr, size, kbkRSA));
  ByteArray blob(static_cast<size_t>(size));
  ASSERT_TRUE(WritePrivateKeyBlob(der.data(), int32_t(der.size()), blob.data(), size, kbkRSA));
  blob.resize(size_t(size));
  EXPECT_EQ(blob, theirs);
  SecureBytes key;
  int32_t type = 0;
  ASSERT_EQ(BlobToKeyBytes(theirs, key, type), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(ByteArray(key.begin(), key.end()), der);
}

TEST(KeyfileBlob, DssBlobReadsAndWrites) {
  ByteArray der = TraditionalDer("dsa_trad_des3.pem", "pw"), theirs = KeyfileFixture("dsa_blob.bin");
  SecureBytes key;
  int32_t type = 0;
  ASSERT_EQ(BlobToKeyBytes(theirs, key, type), 0);
  EXPECT_EQ(ByteArray(key.begin(), key.end()), der);  // y recomputed from g, x and p
  int32_t size = 4096;
  ByteArray blob(4096);
  ASSERT_TRUE(WritePrivateKeyBlob(der.data(), int32_t(der.size()), blob.data(), size, kbkDSA));
  ASSERT_EQ(size_t(size), theirs.size());
  // All but the 20 random seed bytes are openssl's.
  EXPECT_EQ(ByteArray(blob.begin(), blob.begin() + size - 20), ByteArray(theirs.begin(), theirs.end() - 20));
  // The tail is a 4-byte counter followed by the 20 seed bytes, hence the offset of 24. All ones
  // in the counter tells CryptoAPI readers that no seed is available.
  EXPECT_EQ(LoadLE32(blob.data() + size - 24), 0xFFFFFFFFu);
}

TEST(KeyfileBlob, ResultCodes) {
  ByteArray rsa = KeyfileFixture("rsa_blob.bin");
  auto code = [](ByteArray b) {
    SecureBytes k;
    int32_t t = 0;
    return BlobToKeyBytes(b, k, t);
  };
  // Changes one byte in a fresh copy, so the cases do not add up. The header holds the type at 0,
  // the version at 1, two reserved bytes at 2 and the algorithm at 4.
  auto with = [&](size_t at, uint8_t v) { ByteArray b = rsa; b[at] = v; return b; };
  EXPECT_EQ(code(ByteArray(7, 7)), 0x2102);
  EXPECT_EQ(code(with(0, 2)), 0x2101);
  EXPECT_EQ(code(with(1, 3)), 0x2103);
  EXPECT_EQ(code(with(2, 1)), 0x2102);
  EXPECT_EQ(code(with(0, 6)), 0x2102);  // public blob with the "RSA2" magic
  EXPECT_EQ(code(ByteArray(rsa.begin(), rsa.end() - 1)), 0x2102);
  ByteArray gost = rsa;
  StoreLE32(gost.data() + 4, 0x2E23);  // GOST key transfer is not taken
  EXPECT_EQ(code(gost), 0x2102);
  ByteArray dss1 = KeyfileFixture("dsa_blob.bin");
  StoreLE32(dss1.data() + 8, 0x31535344);
  EXPECT_EQ(code(dss1), 0x2102);
  SecureBytes k;
  int32_t t = 0;
  // After the 8-byte header (type 1, version 2, reserved 0, algorithm 0x6601) the remaining bytes
  // 01 02 come back unchanged as the key.
  EXPECT_EQ(BlobToKeyBytes(HexToBinary("01020000016600000102"), k, t), 0);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(ByteArray(k.begin(), k.end()), HexToBinary("0102"));
  int32_t size = 0;
  // A missing output buffer has its own code and still yields the size, so a caller can ask first
  // and allocate after.
  EXPECT_EQ(BlobToKey(rsa.data(), int32_t(rsa.size()), nullptr, size, t), 0x2104);
  EXPECT_GT(size, 0);
}

// Only RSA and DSA keys become blobs: no code path writes a key wrapped
// under a built-in key-encryption key.
TEST(KeyfileBlob, NoBlobUnderBuiltInSecret) {
  ByteArray der = TraditionalDer("rsa_trad_plain.pem");
  auto gost = TElAlgorithmIdentifier::CreateByAlgorithmOID(StrToOID("1.2.643.2.2.19"));
  ASSERT_NE(gost, nullptr);
  int32_t size = 4096;
  ByteArray out(4096);
  EXPECT_FALSE(KeyToBlob(der.data(), int32_t(der.size()), out.data(), size, gost.get()));
  EXPECT_EQ(size, 0);
  auto rsa = TElAlgorithmIdentifier::CreateByAlgorithm(0);
  // The refused call set size to 0, so the capacity must be restored. The same DER now succeeds,
  // which ties the refusal to the algorithm and not to the key data.
  size = 4096;
  EXPECT_TRUE(KeyToBlob(der.data(), int32_t(der.size()), out.data(), size, rsa.get()));
  // Searches the raw text of the sources, so a mark in a comment fails the test as well. The
  // source tree must be present at run time.
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(OVIK_SOURCE_DIR) + "/crypto")) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path());
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    for (const char* mark : {"MAG1", "0x3147414D", "0x2E1E", "0x2E23", "CALG_GR3410"})
      EXPECT_EQ(text.find(mark), std::string::npos) << e.path() << " " << mark;
  }
}

}  // namespace
}  // namespace ovik::test
