/*
 * Checks small text helpers against fixed input and expected results: MIME encoded-words in both
 * directions, the text before a bar, date texts and wildcard listing. The listing test works in a
 * temporary folder named with the process id, so that parallel runs do not meet.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "app/text_utils.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

TEST(MimeWord, EncodeAndDecode) {
  struct Case {
    const char* text;
    const char* charset;
    const char* word;
  };
  // With no charset given, ASCII text stays as it is and other text becomes utf-8. The letter č is
  // C4 8D in utf-8 but E8 in iso-8859-2, so the base64 texts differ after "zmluva ".
  const Case cases[] = {
      {"report.pdf", "", "report.pdf"},
      {"zmluva č.1.pdf", "", "=?utf-8?b?em1sdXZhIMSNLjEucGRm?="},
      {"zmluva č.1.pdf", "iso-8859-2", "=?iso-8859-2?b?em1sdXZhIOguMS5wZGY=?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EncodeMimeWord(c.text, c.charset), c.word);
    EXPECT_EQ(DecodeMimeWord(c.word), c.text);
  }
  // Text that does not begin with an encoded-word comes back unchanged, even when one follows
  // later.
  EXPECT_EQ(DecodeMimeWord("plain name.pdf"), "plain name.pdf");
  EXPECT_EQ(DecodeMimeWord("x =?utf-8?b?eA==?="), "x =?utf-8?b?eA==?=");
}

// The words real servers send: B or Q in either case, any case of the
// charset name, a language suffix; malformed words are refused.
TEST(MimeWord, DecodesBAndQWordsOfAnyCase) {
  const std::pair<const char*, const char*> words[] = {
      {"=?UTF-8?B?em1sdXZhIMSNLjEucGRm?=", "zmluva č.1.pdf"},
      {"=?utf-8?B?eA==?=", "x"},
      {"=?UTF-8?Q?zmluva_=C4=8D.1.pdf?=", "zmluva č.1.pdf"},
      {"=?utf-8?q?a=3db_c?=", "a=b c"},
      {"=?ISO-8859-2?Q?zmluva_=E8.1.pdf?=", "zmluva č.1.pdf"},
      {"=?utf-8*sk?b?eA==?=", "x"},
      // Adjacent words: the white space between them is no part of the text.
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
      {"=?utf-8?q?a_?=\r\n\t=?utf-8?B?w6k=?=  =?ISO-8859-2?Q?=E8?=", "a éč"},
  };
  for (auto& [word, text] : words) EXPECT_EQ(DecodeMimeWord(word), text) << word;
  // Each word must decode by itself: the last case splits č into C4 and 8D over two words and is
  // refused, though the joined bytes would be valid utf-8.
  for (const char* bad : {"=?utf-8?Q?a=4?=", "=?utf-8?Q?a=ZZ?=", "=?utf-8?Q?a b?=", "=?utf-8?x?eA==?=",
                          "=?utf-8?B?e?A==?=", "=?utf-8?=", "=??b?eA==?=", "=?utf-8?Q?=C4?=",
                          "=?utf-8?q?a?= =?utf-8?x?b?=", "=?utf-8?q?a?= b?=", "=?utf-8?b?xA==?= =?utf-8?b?jQ==?="})
    EXPECT_THROW(DecodeMimeWord(bad), EConvertError) << bad;
}

TEST(TextUtils, BarAndDateTime) {
  EXPECT_EQ(TextBeforeBar("File|Web"), "File");
  EXPECT_EQ(TextBeforeBar("File"), "File");
  EXPECT_EQ(TextBeforeBar("|x"), "");
  EXPECT_EQ(DateTimeText(0), "");
  TDateTime noon = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
  EXPECT_EQ(DateTimeText(noon), "2024-05-01 12:00:00");
  EXPECT_EQ(DateTimeText(EncodeDateTime(2024, 5, 1, 12, 0, 0, 5)), "2024-05-01 12:00:00.005");
  EXPECT_EQ(ProgramFilesFolder(), "");
  EXPECT_EQ(SystemFolder().back(), '/');
}

TEST(TextUtils, ListDirectory) {
  namespace fs = std::filesystem;
  std::string dir = ::testing::TempDir() + "list_" + std::to_string(::getpid()) + "/";
  fs::remove_all(dir);
  fs::create_directories(dir + "sub1");
  fs::create_directories(dir + "sub2.x");
  WriteFileBytes(dir + "a.xml", ByteArray(1, 0));
  WriteFileBytes(dir + "b.txt", ByteArray(1, 0));
  // Deletes the list it is given, so it takes only those ListDirectory made itself (null last
  // argument). Sorting drops the file system's order.
  auto sorted = [](TStringList* l) {
    std::vector<std::string> v;
    for (int32_t i = 0; i < l->GetCount(); ++i) v.push_back((*l)[i]);
    std::sort(v.begin(), v.end());
    delete l;
    return v;
  };
  EXPECT_EQ(sorted(ListDirectory(dir + "*", true, nullptr)), (std::vector<std::string>{"sub1", "sub2.x"}));
  EXPECT_EQ(sorted(ListDirectory(dir + "*", false, nullptr)), (std::vector<std::string>{"a.xml", "b.txt"}));
  EXPECT_EQ(sorted(ListDirectory(dir + "*.xml", false, nullptr)), (std::vector<std::string>{"a.xml"}));
  TStringList given;
  // A caller's list is returned itself and must not go through sorted, which would delete this
  // stack object. A missing folder gives no entries and no exception.
  EXPECT_EQ(ListDirectory(dir + "nothing/*", false, &given), &given);
  EXPECT_EQ(given.GetCount(), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ovik
