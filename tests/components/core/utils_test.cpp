/*
 * Checks the helpers of CDavUtils and Converter group by group: dates and file times, splitting
 * and joining, integer ranges, binary data, indexed property names, by-reference arguments and
 * files. Results are compared with fixed values, and ErrorOf turns an exception into its message
 * so that error texts can be compared in the same way. Where only the type of an exception
 * matters, EXPECT_THROW is used. Files is the test that writes to disk, and it deletes what it
 * wrote.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "components/core/dav_utils.h"

namespace ovik {
namespace {

using U = CDavUtils;

// Catches any std::exception, so it checks the text but not the type.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DavUtils, DateTimeTexts) {
  TDateTime t = EncodeDateTime(2024, 3, 1, 14, 5, 9, 0);
  EXPECT_EQ(U::DateTimeToString(t), "2024-03-01 14:05:09");
  // Milliseconds are printed, padded to three digits, only when there are any.
  EXPECT_EQ(U::DateTimeToString(EncodeDateTime(2024, 3, 1, 14, 5, 9, 7)), "2024-03-01 14:05:09.007");
  EXPECT_EQ(U::DateTimeToString(0), "");
  EXPECT_THROW(U::DateTimeToString(1e300), EConvertError);

  struct Case {
    const char* text;
    TDateTime want;
  } cases[] = {
      {"2024-03-01 14:05:09.007", EncodeDateTime(2024, 3, 1, 14, 5, 9, 7)},
      {"2024-03-01 14:05:09", t},
      {"2024-03-01", EncodeDate(2024, 3, 1)},
      {"2024-3-1 14:05", EncodeDateTime(2024, 3, 1, 14, 5, 0, 0)},
      {"20240301140509", t},
      {"20240301140509.250", EncodeDateTime(2024, 3, 1, 14, 5, 9, 250)},
      {"20240301", EncodeDate(2024, 3, 1)},
      {"0.5", 0.5},  // a number is the date-time value itself
      {"", 0},
  };
  // Compared in whole milliseconds, because a floating-point date may differ in its last bits
  // depending on how it was computed.
  for (auto& c : cases) EXPECT_EQ(DateTimeToMSecs(U::StringToDateTime(c.text)), DateTimeToMSecs(c.want)) << c.text;
  EXPECT_EQ(ErrorOf([] { U::StringToDateTime("abc"); }), "Cannot convert \"abc\" to date/time");
  // Not a calendar date, and as a number far past year 9999: refused.
  EXPECT_EQ(ErrorOf([] { U::StringToDateTime("20240230"); }), "Cannot convert \"20240230\" to date/time");
  EXPECT_THROW(U::StringToDateTime("1e300"), CoreException);
}

TEST(DavUtils, FileTimes) {
  // File times count 100-nanosecond ticks from the start of 1601. One millisecond is 10000 ticks,
  // so the 7 ms of the last row appear as 70000 at its end.
  struct Case {
    TDateTime dt;
    int64_t ft;
  } cases[] = {
      {EncodeDate(1601, 1, 1), 0},
      {EncodeDate(1970, 1, 1), 116444736000000000LL},
      {EncodeDateTime(2024, 3, 1, 14, 5, 9, 7), 133537755090070000LL},
  };
  for (auto& c : cases) {
    EXPECT_EQ(U::DateTimeToFileTime(c.dt), c.ft);
    EXPECT_EQ(DateTimeToMSecs(U::FileTimeToDateTime(c.ft)), DateTimeToMSecs(c.dt));
  }
  // Sub-millisecond ticks are dropped.
  EXPECT_EQ(DateTimeToMSecs(U::FileTimeToDateTime(116444736000009999LL)),
            DateTimeToMSecs(EncodeDate(1970, 1, 1)));
}

TEST(DavUtils, SplitJoinAndPositions) {
  using SA = StringArray;
  // A separator at the end yields one more, empty item; with true as the last argument the empty
  // items are left out.
  EXPECT_EQ(U::StringSplit("a,,b,", ',', false), (SA{"a", "", "b", ""}));
  EXPECT_EQ(U::StringSplit("a,,b,", ',', true), (SA{"a", "b"}));
  EXPECT_EQ(U::StringSplit("", ',', false), (SA{""}));
  EXPECT_EQ(U::StringSplit("", ',', true), SA{});
  EXPECT_EQ(U::StringSplitS("a::b::", "::", false), (SA{"a", "b", ""}));
  EXPECT_EQ(ErrorOf([] { U::StringSplitS("a", "", false); }), "Separator cannot be empty");
  EXPECT_EQ(U::StringJoin({"", "a"}, ','), "a");
  EXPECT_EQ(U::StringJoin({"a", "", "b"}, ','), "a,,b");
  // The third argument is the number of items to join; a number above the size, as in the next
  // line, is cut down to it.
  EXPECT_EQ(U::StringJoin({"a", "b", "c"}, ',', 2), "a,b");
  EXPECT_EQ(U::StringJoin({"a"}, ',', 5), "a");
  EXPECT_EQ(U::StringJoin({"a"}, ',', 0), "");

  EXPECT_EQ(U::StringIndexOf("abcabc", "c"), 2);
  EXPECT_EQ(U::StringIndexOf("abcabc", "x"), -1);
  // The search starts at index 3, but the result still counts from the start of the string.
  EXPECT_EQ(U::StringIndexOf("abcabc", "c", 3), 5);
  EXPECT_EQ(U::StringIndexOf("abcabc", "", 0), -1);
  EXPECT_EQ(U::StringIndexOf("abcabc", "c", -1), -1);
  // The last "bc" begins at 4, before the start index, so it is not found.
  EXPECT_EQ(U::StringIndexOf("abcabc", "bc", 5), -1);
  EXPECT_EQ(U::StringSubstring("hello", 1, 3), "ell");
  EXPECT_EQ(U::StringSubstring("hello", 3), "lo");
  EXPECT_EQ(U::StringSubstring("hello", 9), "");
  EXPECT_EQ(U::StringTrim("\t a \r\n"), "a");
  // The second argument is a minimum width: 255 is padded to 00FF, while -1 keeps all its eight
  // digits.
  EXPECT_EQ(U::IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(U::IntToHex(255, 4), "00FF");
  EXPECT_EQ(U::StrToInt64Def("12x", -3), -3);
  EXPECT_THROW(U::StrToInt("x"), EConvertError);
  EXPECT_DOUBLE_EQ(U::StrToFloat("2.5"), 2.5);
  EXPECT_EQ(U::FloatToStr(2.5), "2.5");
  EXPECT_EQ(U::BoolToStr(true), "true");
}

TEST(DavUtils, IntegerRanges) {
  // Both ends of a range are included. Blanks are ignored, empty parts are skipped, and a leading
  // minus is a sign, so -5 is one number.
  EXPECT_EQ(U::ParseIntegerRange("1-3, 7"), (DavIntegerArray{1, 2, 3, 7}));
  EXPECT_EQ(U::ParseIntegerRange(""), DavIntegerArray{});
  EXPECT_EQ(U::ParseIntegerRange("-5,,2"), (DavIntegerArray{-5, 2}));
  EXPECT_EQ(U::ParseIntegerRange(" 4 - 5 "), (DavIntegerArray{4, 5}));
  // A backward range, text that is not a number and a range of two billion values are all refused,
  // with the whole input quoted.
  for (const char* bad : {"3-1", "a", "1-b", "1-2000000000"})
    EXPECT_EQ(ErrorOf([&] { U::ParseIntegerRange(bad); }), std::string("Invalid integer range: ") + bad);
}

TEST(DavUtils, BinaryValues) {
  ByteArray b = {0x01, 0xAB};
  // Only one byte is left after offset 1, so the count of 5 is cut down; CloneArray raises in such
  // a case.
  EXPECT_EQ(U::BinaryToString(b, 1, 5), "AB");
  EXPECT_EQ(U::BinaryToString(b, 2, 1), "");
  EXPECT_EQ(U::StringToBinary("01ab"), b);
  EXPECT_EQ(U::StringToBinary(""), ByteArray{});
  EXPECT_EQ(ErrorOf([] { U::StringToBinary("G0"); }), "String contains non-hexadecimal characters: G");
  // The message must quote the whole character, not just the first of its UTF-8 bytes.
  EXPECT_EQ(ErrorOf([] { U::StringToBinary("0č"); }), "String contains non-hexadecimal characters: č");
  EXPECT_EQ(ErrorOf([] { U::StringToBinary("ABC"); }), "String is of uneven length");
  EXPECT_EQ(U::CloneArray(b, 1, 1), ByteArray{0xAB});
  // An offset past the end is accepted here because nothing is to be copied.
  EXPECT_EQ(U::CloneArray(b, 5, 0), ByteArray{});
  EXPECT_THROW(U::CloneArray(b, 1, 2), EArgumentError);
  EXPECT_EQ(U::CloneArray(nullptr, 4), ByteArray{});
  ByteArray t(4, 0);
  U::CopyArray(b, 0, t, 2, 2);
  EXPECT_EQ(t, (ByteArray{0, 0, 0x01, 0xAB}));
  // Two bytes from index 3 would end at 5, past the four bytes of t.
  EXPECT_THROW(U::CopyArray(b, 0, t, 3, 2), EArgumentError);
  EXPECT_EQ(U::ResizeArray(b, 3), (ByteArray{0x01, 0xAB, 0}));
  EXPECT_EQ(U::ResizeArray(StringArray{"a", "b"}, 1), StringArray{"a"});
  // Out-of-range arguments are adjusted, not refused: -3 becomes the start, and a count of 9
  // shrinks to what is left.
  EXPECT_EQ(Converter::GetNormalizedCopy(b, -3, 1), ByteArray{0x01});
  EXPECT_EQ(Converter::GetNormalizedCopy(b, 1, 9), ByteArray{0xAB});
  EXPECT_EQ(Converter::GetNormalizedCopy(b, 9, -1), ByteArray{});
  EXPECT_EQ(Converter::GetBytes("Ž", ""), (ByteArray{0xC5, 0xBD}));
  EXPECT_EQ(Converter::GetBytes("aŽ", "UTF-16LE"), (ByteArray{'a', 0, 0x7D, 0x01}));
  // ISO-8859-1 has no such letter, so one question mark replaces it and the rest is kept.
  EXPECT_EQ(Converter::GetBytes("aŽb", "ISO-8859-1"), (ByteArray{'a', '?', 'b'}));
  // Declared outside the try so that it can be checked afterwards; if nothing is raised, its code
  // is not 700 and the test fails.
  CoreException e("");
  try {
    Converter::GetBytes("a", "no-such-charset");
  } catch (const CoreException& x) {
    e = x;
  }
  EXPECT_EQ(e.GetCode(), 700);
  // Compares only the start of the text, as the rest comes from the underlying error.
  EXPECT_EQ(std::string(e.what()).rfind("System error: ", 0), 0u);
}

TEST(DavUtils, IndexedPropertiesAndByRefArguments) {
  // There must be a name before the bracket for this to count as indexed.
  EXPECT_TRUE(U::IsIndexedProperty("A[1]"));
  EXPECT_FALSE(U::IsIndexedProperty("[1]"));
  EXPECT_FALSE(U::IsIndexedProperty("Abc"));
  EXPECT_EQ(U::DecodeIndexedProperty(" Items [ 2 ]"), std::make_pair(std::string("Items"), std::string("2")));
  EXPECT_EQ(U::DecodeIndexedProperty("Plain"), std::make_pair(std::string("Plain"), std::string()));
  // With true the quotes are removed first and then the blanks inside them; with false the index
  // stays as written.
  EXPECT_EQ(U::GetIndexedPropertyIndex("Items[\" a b \"]", true), "a b");
  EXPECT_EQ(U::GetIndexedPropertyIndex("Items[\"a b\"]", false), "\"a b\"");
  EXPECT_EQ(U::GetIndexedPropertyIndex("A[1]", true), "1");
  EXPECT_EQ(U::GetIndexedPropertyIndex("[1]", true), "");
  EXPECT_EQ(U::GetIndexedPropertyName("Items[x]"), "Items");
  EXPECT_EQ(U::GetIndexedPropertyIndexInt("Items[12]"), 12);
  EXPECT_THROW(U::GetIndexedPropertyIndexInt("Items"), EConvertError);

  EXPECT_EQ(U::UnpackByRefString(U::PackByRefString("s")), "s");
  EXPECT_EQ(U::UnpackByRefInteger(U::PackByRefInteger(-4)), -4);
  EXPECT_TRUE(U::UnpackByRefBoolean(U::PackByRefBoolean(true)));
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefString({}); }), "Cannot unpack by-reference string variable");
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefInteger({1, 2}); }), "Cannot unpack by-reference integer variable");
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefInt64({}); }), "Cannot unpack by-reference 64-bit integer variable");
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefBoolean({}); }), "Cannot unpack by-reference boolean variable");
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefSmallInt({}); }), "Cannot unpack by-reference integer variable");
  EXPECT_EQ(ErrorOf([] { U::UnpackByRefDateTime({}); }), "Cannot unpack by-reference date-time variable");

  // FreeAndNil changes the caller's own pointer, so p is null afterwards and cannot be freed twice
  // through it.
  int* p = new int(3);
  U::FreeAndNil(p);
  EXPECT_EQ(p, nullptr);
}

TEST(DavUtils, Files) {
  // The process id in the name keeps test runs going on at the same time from using the same file.
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_davutils.bin";
  {
    // The block destroys w before the file's size and content are read.
    auto w = U::OpenFileForWriting(path);
    w->WriteBytes(ByteArray{1, 2, 3});
  }
  EXPECT_TRUE(U::FileExists(path));
  EXPECT_EQ(U::GetFileSize(path), 3);
  EXPECT_EQ(U::OpenFileForReading(path)->ReadBytes(), (ByteArray{1, 2, 3}));
  EXPECT_EQ(U::GetFileName(path), std::to_string(getpid()) + "_ovik_davutils.bin");
  EXPECT_EQ(U::GetFileName("noslash"), "noslash");
  // A directory gives -1, just as a file that does not exist does below.
  EXPECT_EQ(U::GetFileSize(testing::TempDir()), -1);
  EXPECT_TRUE(U::DeleteFile(path));
  // Deleting a missing file is reported as false, whereas opening one for reading raises.
  EXPECT_FALSE(U::DeleteFile(path));
  EXPECT_EQ(U::GetFileSize(path), -1);
  EXPECT_THROW(U::OpenFileForReading(path), EFOpenError);
}

}  // namespace
}  // namespace ovik
