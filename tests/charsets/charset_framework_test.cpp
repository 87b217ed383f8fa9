// The charset framework: registry and names, the converter and its options,
// conversion buffers and string streams.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/text.h"
#include "charsets/charset.h"
#include "charsets/conv_buffer.h"
#include "charsets/table_charset.h"
#include "charsets/unicode_charsets.h"

namespace ovik {
namespace charset_framework_test {
namespace {

ByteArray Hex(const char* h) { return HexToBinary(h); }
std::string ToHex(const ByteArray& b) { return BinaryToHex(b); }

ByteArray Conv(const char* from, const char* to, const ByteArray& in, uint8_t options = 0) {
  TPlConverter c(from, to);
  return c.Convert(in, options);
}

TEST(CharsetRegistry, NamesAndAliases) {
  struct Case {
    const char* name;
    const char* canonical;
  } cases[] = {
      {"UTF-8", "utf-8"},          {"utf8", "utf-8"},           {"65001", "utf-8"},
      {"x-no-such-charset", "utf-8"}, {"", "utf-16"},           {"unicode", "utf-16"},
      {"unicodeFFFE", "utf-16BE"}, {"1201", "utf-16BE"},        {"LATIN1", "iso-8859-1"},
      {"latin1", "iso-8859-1"},    {"20127", "us-ascii"},       {"CP1250", "windows-1250"},
      {"x-cp1250", "windows-1250"}, {"1250", "windows-1250"},   {"Logical", "iso-8859-8-i"},
      {"38598", "iso-8859-8-i"},   {"ibm437", "ibm437"},        {"852", "ibm852"},
      {"big5", "big5"},            {"imap4-utf-7", "imap4-utf-7"}, {"UTF7", "utf-7"},
      {"utf-32BE", "utf-32BE"},    {"koi8-r", "koi8-r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateCharset(c.name)->GetName(), c.canonical) << c.name;
  }
  EXPECT_EQ(GetCharsetNameByAlias("LaTiN1"), "iso-8859-1");
  EXPECT_EQ(GetCharsetNameByAlias("20127"), "us-ascii");
  EXPECT_EQ(GetCharsetNameByAlias("nothing-like-this"), "iso-8859-1");
  EXPECT_FALSE(IsCharsetRegistered("x-bogus"));
  EXPECT_TRUE(IsCharsetRegistered("Windows-1252"));
  EXPECT_EQ(CreateCharset("iso-8859-8-i")->GetDescription(), "Hebrew-Logical (ISO-8859-8-i)");
  EXPECT_EQ(CreateCharset("iso-8859-8")->GetDescription(), "Hebrew-Visual (ISO-8859-8)");
}

// No alias may be claimed twice: a charset sharing one would be unreachable.
TEST(CharsetRegistry, EveryRegisteredClassIsIndexed) {
  int classes = 0;
  EnumCharsets([&](const std::string&, const std::string&, const std::string&, TPlCharsetClass,
                   TPlCharsetCreateFunction) { ++classes; });
  auto infos = GetCharsetInfos();
  EXPECT_EQ(int(infos.size()), classes);
  for (const auto* info : infos) {
    for (const auto& alias : SplitString(info->Aliases, ','))
      EXPECT_EQ(GetCharsetNameByAlias(alias), info->Name) << alias;
    EXPECT_FALSE(info->Category.empty()) << info->Name;
    EXPECT_FALSE(info->Description.empty()) << info->Name;
  }
}

TEST(CharsetRegistry, FirstRegisteredKeepsASharedAlias) {
  // Registered after the index is built, so never indexed: the index is frozen.
  struct TLate : TPlISO_8859_1 {
    std::string GetAliases() override { return "late-charset,latin1"; }
  };
  GetCharsetInfos();
  RegisterCharset(PlCharsetClassOf<TLate>());
  EXPECT_FALSE(IsCharsetRegistered("late-charset"));
  EXPECT_EQ(GetCharsetNameByAlias("latin1"), "iso-8859-1");
  UnregisterCharset(PlCharsetClassOf<TLate>());
}

TEST(CharsetRegistry, SystemCharsetFromLocale) {
  const char* saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "sk_SK.CP1250", 1);
  EXPECT_EQ(GetSystemCharsetName(), "windows-1250");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(GetSystemCharsetName(), "utf-8");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetSystemCharsetName(), "iso-8859-1");
  if (saved) setenv("LC_ALL", keep.c_str(), 1); else unsetenv("LC_ALL");
}

TEST(CharsetConverter, ErrorOptions) {
  EXPECT_EQ(ToHex(Conv("utf-8", "us-ascii", Hex("41C3A942"))), "413F42");
  EXPECT_EQ(ToHex(Conv("utf-8", "us-ascii", Hex("41C3A942"), pcoPassThrough)), "4142");
  try {
    Conv("utf-8", "us-ascii", Hex("C3A9"), pcoRaiseErrors);
    FAIL();
  } catch (const EPlConvError& e) {
    EXPECT_STREQ(e.what(), "US-ASCII (7 bit) ecoding error: Illegal character");
  }
  // An odd byte at the end of UTF-16 input.
  EXPECT_EQ(ToHex(Conv("utf-16", "utf-8", Hex("FF"))), "3F");
  EXPECT_EQ(ToHex(Conv("utf-16", "utf-8", Hex("FF"), pcoPassThrough)), "C3BF");
  try {
    Conv("utf-8", "utf-16", Hex("41FF"), pcoRaiseErrors);
    FAIL();
  } catch (const EPlConvError& e) {
    EXPECT_STREQ(e.what(), "Unicode (UTF-8) decoding error: Illegal character");
  }
  EXPECT_TRUE(Conv("utf-8", "utf-16", ByteArray()).empty());
}

TEST(CharsetConverter, HeadersAndStreams) {
  EXPECT_EQ(ToHex(Conv("utf-8", "utf-16BE", Hex("41"), pcoWriteHeader)), "FEFF0041");
  EXPECT_EQ(ToHex(Conv("utf-8", "utf-8", Hex("41"), pcoWriteHeader)), "EFBBBF41");
  // Byte-order marks are consumed while decoding and switch the order.
  EXPECT_EQ(ToHex(Conv("utf-16", "utf-8", Hex("FEFF0041"))), "41");
  EXPECT_EQ(ToHex(Conv("utf-32", "utf-8", Hex("0000FEFF00000041"))), "41");

  TPlConverter c("iso-8859-2", "utf-8");
  TElMemoryStream in(Hex("41B5C8"));
  TElMemoryStream out;
  c.ConvertStream(&in, &out, 0, 2);  // at most two characters
  EXPECT_EQ(ToHex(out.Bytes()), "41C4BE");
  c.ConvertStream(&in, &out, pcoContinue);
  EXPECT_EQ(ToHex(out.Bytes()), "41C4BEC48C");
}

TEST(CharsetConverter, ConcurrentFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &results] {
      results[size_t(i)] = ToHex(Conv("utf-8", "windows-1250", BytesOf("\xC5\xBE\xC5\xA5")));
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "9E9D");
}

TEST(CharsetBuffer, CursorOperations) {
  TPlAnsiStringStream s;
  s.LoadFromBytes(Hex("010203"));
  TPlConvBuffer b;
  bool ok;
  b.GetByte(&s, ok);
  b.GetByte(&s, ok);
  b.GetByte(&s, ok);
  b.UngetByte();
  EXPECT_EQ(b.Restart(true), 2);
  EXPECT_EQ(b.GetByte(&s, ok), 3);

  TPlAnsiStringStream one;
  one.LoadFromBytes(Hex("AA"));
  TPlConvBuffer w;
  w.GetWord(&one, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(w.GetByte(&one, ok), 0xAA);
  EXPECT_TRUE(ok);

  TPlAnsiStringStream esc;
  esc.LoadFromBytes(Hex("1B2441"));
  TPlConvBuffer m;
  const uint8_t pat[3] = {0x1B, 0x24, 0x42};
  EXPECT_FALSE(m.Match(&esc, pat, 0));
  EXPECT_EQ(m.GetByte(&esc, ok), 0x1B);
  EXPECT_EQ(m.GetByte(&esc, ok), 0x24);
  EXPECT_EQ(m.GetByte(&esc, ok), 0x41);

  TPlConvBuffer p;
  const uint8_t three[3] = {1, 2, 3};
  p.Put(three, 3);
  EXPECT_EQ(p.RevokeByte(), 3);
  TElMemoryStream dst;
  p.Flush(&dst);
  EXPECT_EQ(ToHex(dst.Bytes()), "0102");
}

TEST(CharsetBuffer, StringStreamsAndPool) {
  TPlWideStringStream w;
  w.SetSize(5);
  EXPECT_EQ(w.GetSize(), 6);
  EXPECT_EQ(w.GetBytes().size(), 6u);
  TPlAnsiStringStream a;
  a.SetSize(5);
  EXPECT_EQ(a.GetBytes().size(), 5u);
  TPlAnsiStringStream e;
  e.Seek(4, soBeginning);
  EXPECT_EQ(e.GetSize(), 4);
  uint8_t ten[10] = {};
  e.Write(ten, 10);
  EXPECT_EQ(e.GetSize(), 14);
  w.LoadFromWideString("A\xC5\xBE");
  EXPECT_EQ(ToHex(w.GetBytes()), "41007E01");

  TPlAnsiStringStreamPool pool;
  auto* s1 = pool.Acquire();
  auto* s2 = pool.Acquire();
  EXPECT_NE(s1, s2);
  pool.Release(s1);
  pool.Release(s2);
  EXPECT_EQ(pool.Acquire(), s2);
}

TEST(CharsetBuffer, BufferToUtf16RespectsRoom) {
  auto cs = CreateCharset("utf-8");
  const ByteArray emoji = Hex("F09F9880");
  char16_t out[4];
  int32_t room = 1;
  EXPECT_EQ(cs->ConvertBufferToUTF16(emoji.data(), 4, true, 0, out, room), 0);
  EXPECT_EQ(room, 0);
  room = 4;
  EXPECT_EQ(cs->ConvertBufferToUTF16(emoji.data(), 4, true, 0, out, room), 4);
  EXPECT_EQ(room, 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
}

}  // namespace
}  // namespace charset_framework_test
}  // namespace ovik
