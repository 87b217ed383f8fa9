// Text writers: byte-order marks, buffering and encodings.
#include <gtest/gtest.h>

#include "rtl/text.h"
#include "xmldoc/text/text_writer.h"

namespace ovik {
namespace {

TEST(XmlDocTextWriter, ByteOrderMark) {
  TElMemoryStream ms;
  {
    TOTextWriter w(&ms, false, UTF8Encoding(), true);
    w.WriteString("");
    w.EnsureTempStringWritten();
    EXPECT_EQ(ms.GetSize(), 0);  // an empty text writes nothing, not even the mark
    w.WriteString("a");
  }
  EXPECT_EQ(ms.Bytes(), (ByteArray{0xEF, 0xBB, 0xBF, 'a'}));
  TElMemoryStream ansi;
  {
    TOTextWriter w(&ansi, false, SystemAnsiEncoding(), true);
    w.WriteString("a");
  }
  EXPECT_EQ(ansi.Bytes(), (ByteArray{'a'}));
}

TEST(XmlDocTextWriter, ReusedWriterMarksEveryStream) {
  TElMemoryStream first, second;
  TOTextWriter w(8192);
  w.InitStream(&first, false, UTF8Encoding(), true);
  w.WriteString("1");
  w.InitStream(&second, false);  // keeps encoding and mark setting
  w.WriteString("2");
  w.ReleaseDocument();
  EXPECT_EQ(first.Bytes(), (ByteArray{0xEF, 0xBB, 0xBF, '1'}));
  EXPECT_EQ(second.Bytes(), (ByteArray{0xEF, 0xBB, 0xBF, '2'}));
  EXPECT_TRUE(w.GetBOMWritten());
}

// Counts the writes that reach the stream.
class TCountingStream : public TElMemoryStream {
public:
  int64_t Write(const void* buffer, int64_t count) override {
    ++Writes;
    return TElMemoryStream::Write(buffer, count);
  }
  int Writes = 0;
};

TEST(XmlDocTextWriter, Buffering) {
  TCountingStream s;
  TOTextWriter w(&s, false, UTF8Encoding(), false, 4);
  w.WriteString("abcd");  // exactly the buffer: kept
  EXPECT_EQ(s.Writes, 0);
  w.WriteString("efghi");  // longer than the buffer: flush, then straight out
  EXPECT_EQ(s.Writes, 2);
  w.WriteChar(u'j');
  w.SetEncoding(EncodingOfCodePage(28592));  // text so far keeps UTF-8
  w.WriteString("\xC5\xA0");               // S with caron
  w.ReleaseDocument();
  EXPECT_EQ(s.Bytes(), (ByteArray{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0xA9}));
}

TEST(XmlDocTextWriter, SurrogatePairAcrossBufferFlush) {
  TElMemoryStream s;
  TOTextWriter w(&s, false, UTF8Encoding(), false, 2);
  w.WriteChar(u'a');
  w.WriteChar(0xD83D);
  w.WriteChar(0xDE00);  // flushes "a" and the high half first
  w.ReleaseDocument();
  EXPECT_EQ(StringOf(s.Bytes()), "a\xF0\x9F\x98\x80");
}

TEST(XmlDocTextWriter, DirectWriter) {
  TODirectTextWriter w(16);
  w.WriteString(std::string(100, 'x'));
  EXPECT_EQ(w.GetCapacity(), 100u);
  w.WriteChar(u'y');
  EXPECT_EQ(w.GetCapacity(), 116u);
  EXPECT_EQ(w.GetDataString(), std::string(100, 'x') + "y");
}

TEST(XmlDocTextWriter, ReopenFile) {
  TOTextWriter w;
  EXPECT_THROW(w.ReopenFile(), EOTextWriter);
}

}  // namespace
}  // namespace ovik
