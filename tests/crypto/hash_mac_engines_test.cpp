// The MAC engines: UMAC against the RFC 4418 vectors, the GOST 28147-89 MAC
// and keyed BLAKE2.
#include <gtest/gtest.h>

#include "crypto/hash/gost94.h"
#include "crypto/hash/umac.h"
#include "hash_test_support.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace {

// Checks the MAC engines by comparing tags with stored vectors, with outside tools and with the
// engines' own results for copied state. Each run takes the same path: key the engine, feed the
// message through Update, then compare the result of Finish, mostly as lower-case hex. UMAC takes
// its key and tag length at construction and its nonce at Finish, while the GOST MAC needs SetKey
// and Reset before the first Update. Random inputs come from fixed seeds, so a failure repeats.
TEST(HashMacEngines, UmacRfcVectors) {
  ByteArray key = BytesOf("abcdefghijklmnop"), nonce = BytesOf("bcdefghi");
  for (const auto& r : test::ReadVecFile("hash_umac.vec")) {
    std::string unit = r.Get("Ascii");
    size_t rep = std::stoul(r.Get("Repeat"));
    for (int len : {4, 8, 12}) {
      TElUMAC mac(key, len);
      // Fed in uneven pieces of the repeated text.
      std::string piece;
      while (piece.size() < 3000) piece += unit;
      size_t left = rep * unit.size(), pos = 0;
      while (left) {
        // Each piece is cut to whole units because every Update reads from the start of the buffer
        // again. With a 3-byte unit the first piece is 1000 - 1 = 999 bytes; at pos 999 the next
        // is 1015 - 1 = 1014. The largest is 1018 bytes, well inside the 3000-byte buffer.
        size_t n = std::min<size_t>(left, 1000 + (pos % 7) * 3);
        n -= n % unit.size();
        if (n == 0) n = left;
        mac.Update(piece.data(), n);
        left -= n;
        pos += n;
      }
      EXPECT_EQ(BinaryToHexLower(mac.Finish(nonce)), r.Get("Tag" + std::to_string(len)))
          << unit << " x " << rep << " tag " << len;
    }
  }
}

TEST(HashMacEngines, UmacCloneAndErrors) {
  ByteArray key = test::RandomBytes(16, 1), msg = test::RandomBytes(5000, 2);
  TElUMAC a(key, 16);
  a.Update(msg.data(), 2500);
  // The copy is taken in mid-block: 2500 bytes are two 1024-byte UMAC blocks and 452 bytes over.
  // It must carry those pending bytes, and must not share them with the first engine, which is
  // updated before it.
  TElUMAC b = a;
  a.Update(msg.data() + 2500, 2500);
  b.Update(msg.data() + 2500, 2500);
  ByteArray ta = a.Finish(BytesOf("n1")), tb = b.Finish(BytesOf("n1"));
  EXPECT_EQ(ta, tb);
  TElUMAC c(key, 16);
  c.Update(msg.data(), msg.size());
  EXPECT_EQ(c.Finish(BytesOf("n1")), ta);
  EXPECT_THROW(TElUMAC(ByteArray(15), 8), EArgumentError);
  EXPECT_THROW(TElUMAC(key, 6), EArgumentError);
  TElUMAC d(key, 4);
  // The constructor gets valid arguments here, so the error can come only from Finish, where the
  // empty nonce is first seen.
  EXPECT_THROW(d.Finish(ByteArray{}), EArgumentError);
}

TEST(HashMacEngines, GostMacBehaviour) {
  ByteArray key = test::RandomBytes(32, 3), msg = test::RandomBytes(100, 4);
  TElGost28147MAC m(GostR3411CryptoProParamSet());
  m.SetKey(key);
  m.Reset();
  m.Update(msg.data(), 37);
  TElGost28147MAC copy(GostR3411CryptoProParamSet());
  // The target gets no SetKey call, so the copied state has to include the key. After 37 bytes it
  // also includes a partial block of 5 bytes, since 37 = 4 * 8 + 5.
  copy.CopyStateFrom(m);
  m.Update(msg.data() + 37, 63);
  copy.Update(msg.data() + 37, 63);
  ByteArray t = m.Finish();
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(copy.Finish(), t);
  // A one-byte change anywhere and a different IV both change the value.
  TElGost28147MAC n(GostR3411CryptoProParamSet());
  n.SetKey(key);
  // Byte 99 lies in the short last block (100 = 12 * 8 + 4), so the padded tail must count too.
  msg[99] ^= 1;
  n.Reset();
  n.Update(msg.data(), msg.size());
  EXPECT_NE(n.Finish(), t);
  // The new IV is set before Reset, and the message byte is flipped back below, so the IV is the
  // sole difference from the run that gave t.
  n.SetIV(ByteArray(8, 1));
  n.Reset();
  msg[99] ^= 1;
  n.Update(msg.data(), msg.size());
  EXPECT_NE(n.Finish(), t);
  EXPECT_THROW(n.SetKey(ByteArray(31)), EArgumentError);
  EXPECT_THROW(n.SetIV(ByteArray(7)), EArgumentError);
}

// Against the GOST engine for openssl (libengine-gost-openssl), which uses
// the CryptoPro-A table for its MAC.
TEST(HashMacEngines, GostMacAgreesWithOpensslGostEngine) {
  if (test::RunCommand("openssl engine gost 2>/dev/null").find("gost") == std::string::npos)
    GTEST_SKIP() << "openssl GOST engine not installed";
  ByteArray key = test::RandomBytes(32, 12), msg = test::RandomBytes(100, 13);
  // The lengths sit on and around the 8-byte block: empty, one byte short, exact, one byte over,
  // and several blocks with a partial tail.
  for (size_t n : {0, 1, 7, 8, 9, 16, 17, 100}) {
    ByteArray part(msg.begin(), msg.begin() + long(n));
    std::string path = test::WriteTempFile(part, "gostmac");
    std::string out = test::RunCommand("openssl dgst -engine gost -mac gost-mac -macopt hexkey:" +
                                       BinaryToHexLower(key) + " -macopt size:8 " + path + " 2>/dev/null");
    std::string want = out.substr(out.find("= ") + 2, 16);
    TElGost28147MAC mac(Gost28147CryptoProAParamSet());
    mac.SetKey(key);
    mac.Reset();
    mac.Update(part.data(), part.size());
    EXPECT_EQ(BinaryToHexLower(mac.Finish()), want) << n;
  }
}

TEST(HashMacEngines, KeyedBlake2AgreesWithHashlib) {
  ByteArray key = test::RandomBytes(32, 5), msg = test::RandomBytes(300, 6);
  std::string path = test::WriteTempFile(msg, "blake2key");
  // Both lengths are below the full 64 and 32 bytes. BLAKE2 mixes the digest length into its
  // starting state, so cutting down a longer digest would not give these values.
  for (auto [fn, out] : {std::pair{"blake2b", 48}, std::pair{"blake2s", 20}}) {
    std::string want = test::RunCommand(
        std::string("/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.") + fn +
        "(open(sys.argv[1],'rb').read(),key=bytes.fromhex(sys.argv[2]),digest_size=int(sys.argv[3])).hexdigest())\" " +
        path + " " + BinaryToHexLower(key) + " " + std::to_string(out));
    ByteArray got;
    if (std::string(fn) == "blake2b") {
      TBlake2BContext c;
      Blake2BInitialize(c, uint32_t(out), key);
      Blake2BUpdate(c, msg.data(), 150);
      Blake2BUpdate(c, msg.data() + 150, 150);
      got = Blake2BFinalize(c);
    } else {
      TBlake2SContext c;
      Blake2SInitialize(c, uint32_t(out), key);
      Blake2SUpdate(c, msg.data(), uint32_t(msg.size()));
      got = Blake2SFinalize(c);
    }
    EXPECT_EQ(BinaryToHexLower(got) + "\n", want) << fn;
  }
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Past 2^17 bytes of L1 output (16 MiB of message) the 128-bit polynomial
// takes over; checked against the big-integer reference script.
TEST(HashMacEngines, UmacLongMessagesAgreeWithReference) {
  ByteArray key = test::RandomBytes(16, 8), nonce = test::RandomBytes(12, 9);
  // Each 1024-byte block gives 8 bytes of L1 output. The first size gives 16384 * 8 = 2^17 bytes,
  // the last that stays with the 64-bit polynomial; the others go past it and end in a short
  // block.
  for (size_t n : {size_t(16384) * 1024, size_t(16385) * 1024 + 8, size_t(16386) * 1024 + 100}) {
    ByteArray msg = test::RandomBytes(n, uint32_t(n));
    std::string path = test::WriteTempFile(msg, "umac");
    for (int len : {4, 16}) {
      std::string want = test::RunCommand("/usr/bin/python3 " + std::string(OVIK_TEST_DATA_DIR) +
                                          "/crypto/hash_umac_reference.py " + BinaryToHexLower(key) + " " +
                                          BinaryToHexLower(nonce) + " " + std::to_string(len) + " " + path);
      TElUMAC mac(key, len);
      // The first call stops 24 bytes short of a block, so the second must complete that block
      // before it reaches the long run of full ones.
      mac.Update(msg.data(), 1000);
      mac.Update(msg.data() + 1000, msg.size() - 1000);
      EXPECT_EQ(BinaryToHexLower(mac.Finish(nonce)) + "\n", want) << n << " tag " << len;
    }
  }
}

}  // namespace
}  // namespace ovik
