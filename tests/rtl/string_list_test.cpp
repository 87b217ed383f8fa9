#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "rtl/string_list.h"

namespace ovik {
namespace {

struct Counted : TObject {
  explicit Counted(int* c) : Count(c) {}
  ~Counted() override { ++*Count; }
  int* Count;
};

TEST(StringList, AddDeleteIndexesAndErrors) {
  TStringList l;
  EXPECT_EQ(l.Add("b"), 0);
  EXPECT_EQ(l.Add("a"), 1);
  l.Insert(0, "c");
  EXPECT_EQ(l.GetText(), "c\r\nb\r\na\r\n");
  EXPECT_EQ(l.IndexOf("B"), 1);  // case-insensitive by default
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf("B"), -1);
  l.Delete(1);
  EXPECT_EQ(l.ToStringArray(), (StringArray{"c", "a"}));
  l.Exchange(0, 1);
  l.Move(0, 1);
  EXPECT_EQ(l.ToStringArray(), (StringArray{"c", "a"}));
  EXPECT_THROW(l.Get(2), EListError);
  EXPECT_THROW(l.Delete(-1), EListError);
  EXPECT_THROW(l.Insert(3, "x"), EListError);
  EXPECT_EQ(l.GetCount(), 2);
}

TEST(StringList, SortedDuplicatesAndFind) {
  TStringList l;
  for (const char* s : {"pear", "Apple", "fig", "apple"}) l.Add(s);
  l.Sort();
  EXPECT_EQ(l.ToStringArray(), (StringArray{"Apple", "apple", "fig", "pear"}));  // stable
  TStringList s;
  s.SetSorted(true);
  s.SetDuplicates(dupIgnore);
  for (const char* x : {"m", "c", "x", "C", "a"}) s.Add(x);
  EXPECT_EQ(s.ToStringArray(), (StringArray{"a", "c", "m", "x"}));
  int32_t i;
  EXPECT_TRUE(s.Find("M", i));
  EXPECT_EQ(i, 2);
  EXPECT_FALSE(s.Find("d", i));
  EXPECT_EQ(i, 2);
  s.SetDuplicates(dupError);
  EXPECT_THROW(s.Add("x"), EListError);
  EXPECT_THROW(s.Insert(0, "b"), EListError);
  s.SetDuplicates(dupAccept);
  s.Add("c");
  EXPECT_EQ(s.GetCount(), 5);
}

TEST(StringList, NameValuePairs) {
  TStringList l;
  l.SetText("FILE=a.pdf\nHASH=x=y\nplain\n");
  EXPECT_EQ(l.GetName(0), "FILE");
  EXPECT_EQ(l.GetName(2), "");
  EXPECT_EQ(l.GetValue("hash"), "x=y");  // the first separator splits
  EXPECT_EQ(l.GetValueFromIndex(2), "");
  l.SetValue("File", "b.pdf");
  EXPECT_EQ(l.Get(0), "FILE=b.pdf");
  l.SetValue("NOTICE", "n");
  EXPECT_EQ(l.IndexOfName("notice"), 3);
  l.SetValue("HASH", "");  // an empty value deletes
  EXPECT_EQ(l.IndexOfName("HASH"), -1);
  EXPECT_EQ(l.GetCount(), 3);
}

TEST(StringList, TextLineBreaks) {
  struct Case {
    const char* text;
    StringArray lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\n", {""}},
  };
  for (auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    EXPECT_EQ(l.ToStringArray(), c.lines) << c.text;
  }
}

TEST(StringList, OwnedObjectsAreFreedOnce) {
  int freed = 0;
  {
    TStringList owner(true);
    owner.AddObject("a", new Counted(&freed));
    owner.AddObject("b", new Counted(&freed));
    owner.AddObject("c", new Counted(&freed));
    owner.Delete(0);
    EXPECT_EQ(freed, 1);
    TObject* kept = owner.ExtractObject(0);
    delete kept;
    EXPECT_EQ(freed, 2);
    TStringList view;  // not owning: references only
    view.Assign(owner);
    EXPECT_EQ(view.GetObject(1), owner.GetObject(1));
    TStringList other(true);
    other.Assign(owner);  // an owning list takes texts only
    EXPECT_EQ(other.GetObject(1), nullptr);
  }
  EXPECT_EQ(freed, 3);
}

TEST(StringList, FilesAndStreamsRoundTrip) {
  std::string path = testing::TempDir() + std::to_string(getpid()) + "_ovik_sl_test.txt";
  TStringList l;
  l.Add("Žltý kôň");
  l.Add("");
  l.Add("x=1");
  l.SetWriteBOM(true);
  l.SaveToFile(path);
  ByteArray raw = ReadFileBytes(path);
  ASSERT_GE(raw.size(), 3u);
  EXPECT_EQ(raw[0], 0xEF);
  TStringList r;
  r.LoadFromFile(path);
  EXPECT_EQ(r.ToStringArray(), l.ToStringArray());
  // UTF-16 with a byte-order mark is converted.
  ByteArray u16 = Utf8ToUtf16LE("a\r\nč", true);
  r.LoadFromBytes(u16);
  EXPECT_EQ(r.ToStringArray(), (StringArray{"a", "č"}));
  TElMemoryStream ms;
  l.SetWriteBOM(false);
  l.SaveToStream(ms);
  ms.SetPosition(0);
  r.LoadFromStream(ms);
  EXPECT_EQ(r.ToStringArray(), l.ToStringArray());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ovik
