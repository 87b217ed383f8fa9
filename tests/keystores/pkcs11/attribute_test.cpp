// Attribute templates and the typed readers.
#include <gtest/gtest.h>

#include <cstring>

#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "rtl/exceptions.h"

namespace ovik {
namespace {

// Covers the adders and the list's own bookkeeping. The two constructor layouts matter here: the
// second list stores an integer as eight bytes, while AddInteger uses as few bytes as the value
// needs.
TEST(PKCS11Template, Adders) {
  TElPKCS11AttributeList l(1, 8, 4, false);
  const uint32_t values[] = {255, 256, 65535, 65536, 0xFFFFFF, 0x1000000};
  const size_t sizes[] = {1, 2, 2, 3, 3, 4};
  // AddInteger returns the index of the new entry, which GetValue takes. The sizes sit on each
  // side of a byte boundary: 255 fits one byte, 256 needs two, 0x1000000 needs four.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(l.GetValue(l.AddInteger(1, values[i])).size(), sizes[i]);
  TElPKCS11AttributeList w(8, 8, 8, true);
  EXPECT_EQ(w.GetValue(w.AddULong(0, 1)), (ByteArray{1, 0, 0, 0, 0, 0, 0, 0}));
  w.InsertBoolean(0, 1, true);
  w.Add(1, ByteArray{9});
  // The types are now 1, 0, 1, because the insert at 0 moved the AddULong entry to index 1. With a
  // duplicated type, IndexOf gives the first match.
  EXPECT_EQ(w.IndexOf(1), 0);
  EXPECT_EQ(w.GetType(1), 0u);
  TElPKCS11AttributeList copy(1, 8, 4, false);
  copy.Assign(w);
  EXPECT_EQ(copy.GetCount(), 3);
  // Indexes run from 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(copy.Delete(3), Exception);
}

TEST(PKCS11Template, WindowsLayoutOfOneEntry) {
  TElPKCS11AttributeList l(1, 8, 4, false);
  int32_t size = 0;
  l.WriteTemplate(nullptr, size);
  EXPECT_EQ(size, 0);
  l.AddULong(p11::CKA_CLASS, p11::CKO_PRIVATE_KEY);
  l.WriteTemplate(nullptr, size);
  // A null block only asks for the size: 16 bytes of record, 4 of value and up to 3 of padding
  // make 23.
  EXPECT_EQ(size, 23);
  int32_t small = 22;
  alignas(8) uint8_t block[64] = {};
  // The check is against the estimate, so 22 is refused although this aligned block ends up using
  // only 20.
  EXPECT_THROW(l.WriteTemplate(block, small), ERozozuRazivuzeError);
  l.WriteTemplate(block, size);
  EXPECT_EQ(size, 20);
  uint64_t p = 0;
  // The record is packed: a 4-byte type, the 8-byte pointer at offset 4, the 4-byte length at
  // offset 12. The value follows at 16.
  std::memcpy(&p, block + 4, 8);
  EXPECT_EQ(p, reinterpret_cast<uint64_t>(block + 16));
  EXPECT_EQ(block[12], 4);
  EXPECT_EQ(block[16], 3);
}

// Odd-length values with an 8-byte CK_ULONG need up to 7 bytes of padding
// each; a block of the reported size must hold them wherever it starts.
TEST(PKCS11Template, PaddingForEightByteULongFitsTheEstimate) {
  TElPKCS11AttributeList l(8, 8, 8, true);
  // Value lengths cycle through 1, 3, 5 and 7, so an entry seldom ends where the next may start.
  for (uint32_t i = 0; i < 20; ++i) l.Add(i, ByteArray(1 + 2 * (i % 4), uint8_t(i)));
  int32_t size = 0;
  l.WriteTemplate(nullptr, size);
  for (size_t shift : {0, 1, 3, 7}) {
    std::vector<uint8_t> raw(size + 16 + shift);
    // This comes to 16 for each shift, since raw was sized as size + 16 + shift.
    const size_t guard = raw.size() - shift - size;  // bytes past the block
    uint8_t* block = raw.data() + shift;
    std::memset(raw.data(), 0xEE, raw.size());
    int32_t used = size;
    l.WriteTemplate(block, used);
    EXPECT_LE(used, size);
    for (size_t k = 0; k < guard; ++k) ASSERT_EQ(block[size + k], 0xEE) << shift;
    // Every record points at its own value, aligned to 8.
    for (int32_t i = 0; i < l.GetCount(); ++i) {
      TPKCS11Attribute rec(8, 8, 8, true);
      rec.Deserialize(ByteSpan(block + i * 24, 24));
      EXPECT_EQ(rec.type, uint64_t(i));
      EXPECT_EQ(rec.pValue % 8, 0u);
      EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(rec.pValue), l.GetValue(i).data(), rec.ulValueLen), 0);
    }
  }
}

TEST(PKCS11Template, Dates) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Covers a leap day, a plain date, seven digits, a letter, month 13 and 30 February.
  const Case cases[] = {{"20240229", true}, {"20230131", true}, {"2023013", false},
                        {"2023a131", false}, {"20231301", false}, {"20230230", false}};
  for (const Case& c : cases) {
    TDateTime d = 0;
    EXPECT_EQ(TElPKCS11Utils::DecodeDate(BytesOf(c.text), d), c.ok) << c.text;
  }
  TDateTime d = 0;
  ASSERT_TRUE(TElPKCS11Utils::DecodeDate(BytesOf("20240229"), d));
  int y, m, day;
  DecodeDate(d, y, m, day);
  EXPECT_EQ(y * 10000 + m * 100 + day, 20240229);
}

TEST(PKCS11Template, KeyTypes) {
  EXPECT_EQ(TElPKCS11Utils::KeyTypeToAlgorithm(p11::CKK_EC), 0x7406u);
  EXPECT_EQ(TElPKCS11Utils::KeyTypeToAlgorithm(p11::CKK_RSA), 0x7401u);
  EXPECT_EQ(TElPKCS11Utils::KeyTypeToAlgorithm(p11::CKK_DES2), 0x7FFFu);
  // A key type that is not in the table gives the same result as CKK_DES2 and does not throw.
  EXPECT_EQ(TElPKCS11Utils::KeyTypeToAlgorithm(~uint64_t(0)), 0x7FFFu);
}

}  // namespace
}  // namespace ovik
