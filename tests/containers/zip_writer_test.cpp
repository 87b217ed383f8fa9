/*
 * Builds archives with the writer, in memory or on disk, and reads them back to check contents,
 * order and header fields. It covers adding entries and saving to a new target, the sequence of
 * BeginCompression, Compress and EndCompression, and saving over the archive that was opened.
 * Other tests make a step fail and check the error and the state left behind. The last one drives
 * the deflate units directly, without an archive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "containers/zip/zip_writer.h"
#include "zip_test_util.h"

namespace ovik {
namespace {

using ziptest::BuildZip;
using ziptest::ScratchDir;

TEST(ZipWriter, RoundTripsEveryMethod) {
  std::vector<ziptest::Item> items = {
      {"empty", {}}, {"small.txt", BytesOf("hello")}, {"čšž/data.bin", ziptest::Pattern(300000, 31, 5)}};
  // These are ZIP method numbers: 0 is stored, 8 deflate and 12 bzip2.
  for (uint32_t method : {0u, 8u, 12u}) {
    SCOPED_TRACE(method);
    ByteArray z = BuildZip(items, method);
    TElMemoryStream s(z);
    TElZipReader r;
    r.OpenStream(&s);
    for (auto& i : items) {
      auto* e = r.GetDirectory()->FindEntry(i.name);
      ASSERT_NE(e, nullptr) << i.name;
      EXPECT_EQ(r.ExtractToBuffer(e), i.data);
      // BuildZip turns UTF-8 names on by default, and the flag is then set even for plain ASCII
      // names such as "empty".
      EXPECT_TRUE(e->GetFlags() & ZIP_FLAG_UTF8);
      EXPECT_EQ(e->GetCompressionMethod(), method);
    }
  }
}

TEST(ZipWriter, ApplicationSequence) {
  TElMemoryStream out;
  TElZipWriter w;
  w.CreateArchive();
  w.SetCompressionAlgorithm(0);
  w.SetCompressionLevel(9);
  w.UseUTF8Filenames = true;
  // Fixes the target first; entries added afterwards are written by Compress, and EndCompression
  // closes the sequence.
  w.BeginCompression(&out);
  auto* meta = w.AddDirectory(nullptr, "META-INF");
  TElMemoryStream cfg(BytesOf("FILE=a.pdf\n"));
  // Passing meta as the parent puts the file at META-INF/dms.cfg. A null parent, as for a.pdf,
  // means the root.
  w.AddFromStream(meta, &cfg, "dms.cfg");
  ByteArray doc = BytesOf("%PDF-1.7");
  w.AddFromBufferEx(nullptr, doc, 0, doc.size(), "a.pdf");
  w.Compress();
  w.EndCompression();
  TElZipReader r;
  out.Seek(0, soBeginning);
  r.OpenStream(&out);
  std::vector<std::string> names;
  for (auto* e : r.GetAllEntries()) names.push_back(e->GetStoredPath());
  // Entries keep the order in which they were added. The folder comes before its content and is
  // stored with a trailing slash.
  EXPECT_EQ(names, (std::vector<std::string>{"META-INF/", "META-INF/dms.cfg", "a.pdf"}));
  auto* dir = r.GetDirectory()->FindEntry("META-INF/");
  EXPECT_TRUE(dir->GetIsDirectory());
  EXPECT_EQ(dir->GetSize(), 0);
  EXPECT_EQ(dir->GetCRC32(), 0u);
  // An end record of 22 bytes ends exactly at the end of the stream, so nothing follows it and it
  // has no comment.
  EXPECT_EQ(uint32_t(ReadUInt32LE(out.Bytes(), size_t(out.GetSize()) - 22)), ZIP_SIG_END_OF_CD);
}

TEST(ZipWriter, DuplicateNameIsRefused) {
  TElZipWriter w;
  w.CreateArchive();
  TElMemoryStream a(BytesOf("1")), b(BytesOf("2"));
  w.AddFromStream(&a, "a.txt");
  try {
    w.AddFromStream(&b, "a.txt");
    FAIL() << "second a.txt added";
  } catch (const EElZipError& e) {
    EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_ALREADY_IN_ARCHIVE);
  }
  // The refused entry leaves no trace in the directory; the first one stays.
  EXPECT_EQ(w.GetDirectory()->GetEntryCount(), 1);
}

// A source that fails half way, as a full disk or a broken medium would.
class FailingStream : public TElMemoryStream {
public:
  FailingStream() : TElMemoryStream(ByteArray(200000, 'f')) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Only the position at the start of a read is checked. A read that begins below 100,000 is
    // served in full, so the failure comes on a later read, after part of the data was delivered.
    if (GetPosition() >= 100000) throw EReadError("read failed");
    return TElMemoryStream::Read(buffer, count);
  }
};

TEST(ZipWriter, FailedInPlaceSaveKeepsTheArchive) {
  ScratchDir dir;
  std::string path = dir / "bundle.zip";
  WriteFileBytes(path, BuildZip({{"keep.txt", ziptest::Pattern(50000)}, {"more.txt", BytesOf("more")}}));
  ByteArray before = ReadFileBytes(path);
  {
    TElZipWriter w;
    w.OpenFile(path, false);
    // Removing an entry as well makes sure that a failed save undoes a real change, not just an
    // addition.
    w.GetDirectory()->RemoveChild(w.GetDirectory()->FindEntry("more.txt"));
    FailingStream bad;
    w.AddFromStream(&bad, "new.bin");
    EXPECT_THROW(w.Save(), Exception);
  }
  // Compared after the writer's scope has ended, so work done in its destructor is covered too.
  EXPECT_EQ(ReadFileBytes(path), before);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(ZipWriter, InPlaceSaveRewritesTheArchive) {
  ScratchDir dir;
  std::string path = dir / "bundle.zip";
  WriteFileBytes(path, BuildZip({{"a.txt", BytesOf("aaa")}, {"b.txt", ziptest::Pattern(70000)}}));
  {
    TElZipWriter w;
    w.OpenFile(path, false);
    w.GetDirectory()->RemoveChild(w.GetDirectory()->FindEntry("a.txt"));
    w.AddFromBuffer(BytesOf("ccc"), 0, 3, "c.txt");
    w.Save();
    // The writer goes on reading the new archive.
    EXPECT_EQ(w.ExtractToBuffer(w.GetDirectory()->FindEntry("b.txt")), ziptest::Pattern(70000));
  }
  // A separate reader opens the file after the writer is gone, which proves the result on disk and
  // not just the writer's state.
  TElZipReader r;
  r.OpenFile(path, true);
  EXPECT_EQ(r.GetDirectory()->FindEntry("a.txt"), nullptr);
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("c.txt")), BytesOf("ccc"));
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("b.txt")), ziptest::Pattern(70000));
}

TEST(ZipWriter, InPlaceSaveOfAStream) {
  TElMemoryStream s(BuildZip({{"a.txt", BytesOf("aaa")}, {"b.txt", BytesOf("bbb")}}));
  TElZipWriter w;
  w.OpenStream(&s);
  w.GetDirectory()->RemoveChild(w.GetDirectory()->FindEntry("a.txt"));
  // Save without a target writes back into the stream that was opened. The stream is rewound below
  // before the new reader opens it.
  w.Save();
  w.Close();
  TElZipReader r;
  s.Seek(0, soBeginning);
  r.OpenStream(&s);
  EXPECT_EQ(r.GetDirectory()->GetEntryCount(), 1);
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("b.txt")), BytesOf("bbb"));
}

TEST(ZipWriter, MethodChecks) {
  TElZipWriter w;
  w.CreateArchive();
  TElMemoryStream out;
  w.SetCompressionAlgorithm(99);
  // Method 99 is refused even though the archive has no entries yet.
  EXPECT_THROW(w.SaveTo(&out), EElZipError);
  // The writer stays usable after the failed save. Method 9 is reported with its own error code
  // once there is an entry to pack.
  w.SetCompressionAlgorithm(9);
  w.AddFromBuffer(BytesOf("x"), 0, 1, "x");
  try {
    w.SaveTo(&out);
    FAIL();
  } catch (const EElZipError& e) {
    EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_UNSUPPORTED_METHOD);
  }
  TElZipWriter seq;
  // Neither call is allowed without a preceding BeginCompression.
  EXPECT_THROW(seq.Compress(), EElZipError);
  EXPECT_THROW(seq.EndCompression(), EElZipError);
}

TEST(ZipWriter, MimetypeFirstAndStored) {
  TElZipWriter w;
  w.SetMimeType("application/vnd.etsi.asic-e+zip");
  w.CreateArchive();
  w.AddFromBuffer(BytesOf("doc"), 0, 3, "doc.txt");
  TElMemoryStream out;
  w.SaveTo(&out);
  const ByteArray& z = out.Bytes();
  // The first local header has 30 fixed bytes, so its name starts at offset 30. Container formats
  // rely on "mimetype" being there.
  EXPECT_EQ(StringOf(ByteSpan(z.data() + 30, 8)), "mimetype");
  // Offset 8 is the method; 0 means stored, so the media type can be read as plain text.
  EXPECT_EQ(ReadUInt16LE(z, 8), 0u);
  TElZipReader r;
  out.Seek(0, soBeginning);
  r.OpenStream(&out);
  EXPECT_EQ(r.GetMimeType(), "application/vnd.etsi.asic-e+zip");
  TElZipWriter late;
  late.CreateArchive();
  late.AddFromBuffer(BytesOf("doc"), 0, 3, "doc.txt");
  // With doc.txt already added, "mimetype" could no longer be the first entry, so the call is
  // refused.
  EXPECT_THROW(late.SetMimeType("x/y"), EElZipError);
}

TEST(ZipWriter, DeflateUnitEdgeCases) {
  // No input at all still gives a complete raw deflate stream.
  TElZipDeflateCompressingUnit c;
  ByteArray packed;
  c.OnOutput = [&](TElArcProcessingUnit&, const uint8_t* b, int32_t off, int32_t n) {
    packed.insert(packed.end(), b + off, b + off + n);
  };
  c.Begin();
  // Finish has to emit a closing block even though nothing was fed in; without it the decompressor
  // would see a stream with no end.
  c.Finish();
  TElZipDeflateDecompressingUnit d;
  ByteArray plain;
  d.OnOutput = [&](TElArcProcessingUnit&, const uint8_t* b, int32_t off, int32_t n) {
    plain.insert(plain.end(), b + off, b + off + n);
  };
  packed.insert(packed.end(), {1, 2, 3});  // bytes after the stream's end are ignored
  d.Begin();
  int32_t n = int32_t(packed.size());
  d.ProcessBlock(packed.data(), 0, n);
  d.Finish();
  EXPECT_TRUE(plain.empty());
  // The CRC-32 of no bytes is 0, so the trailing 1, 2, 3 were not counted either.
  EXPECT_EQ(d.GetCRC(), 0u);
  // A corrupt stream names zlib's data error.
  TElZipDeflateDecompressingUnit bad;
  bad.Begin();
  // The low three bits of the first byte are 1, 1, 1: a final block of type 3, which deflate does
  // not allow. zlib therefore fails at once with Z_DATA_ERROR, -3.
  ByteArray junk = {0xFF, 0xFF, 0xFF, 0xFF};
  n = 4;
  try {
    bad.ProcessBlock(junk.data(), 0, n);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Decompression failed, inflate returned [-3]");
  }
}

}  // namespace
}  // namespace ovik
