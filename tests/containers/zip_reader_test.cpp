/*
 * Opens ZIP archives with the reader and checks listing, extraction and refusal. The input comes
 * from fixture files, from archives the writer builds in memory, and from archives whose bytes are
 * patched or cut afterwards. Patching works on fixed little-endian header offsets, so a replaced
 * name keeps its length and a moved record needs its offsets corrected. Tests of bad input expect
 * an exception and also look at what reached the disk or the output stream by then.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "containers/zip/zip_writer.h"
#include "crypto/hash/crc.h"
#include "zip_test_util.h"

namespace ovik {
namespace {

using ziptest::BuildZip;
using ziptest::Item;
using ziptest::ScratchDir;

std::string Fixture(const std::string& name) { return std::string(OVIK_TEST_DATA_DIR) + "/containers/" + name; }

// The contents the fixture script put into every archive.
std::map<std::string, ByteArray> FixtureContents() {
  // Numbers 1 to 3000, one per line: 9*2 + 90*3 + 900*4 + 2001*5 = 13,893 bytes. The fixtures hold
  // exactly this text, so changing the loop means rebuilding them.
  std::string seq;
  for (int i = 1; i <= 3000; ++i) seq += std::to_string(i) + "\n";
  return {{"src/a.txt", BytesOf("hello\n")},
          {"src/seq.txt", BytesOf(seq)},
          {"src/čšž.txt", BytesOf("x")},
          {"src/sub/b.bin", ziptest::Pattern(20000)}};
}

TEST(ZipReader, ArchivesOfOtherToolsReadBack) {
  auto want = FixtureContents();
  for (const char* f : {"infozip_deflate.zip", "infozip_stored.zip", "infozip_zip64.zip", "infozip_bzip2.zip",
                        "python_zip64.zip", "bsdtar.zip"}) {
    SCOPED_TRACE(f);
    TElZipReader r;
    r.OpenFile(Fixture(f), true);
    std::map<std::string, ByteArray> got;
    // Folder entries are skipped because FixtureContents lists files only. Comparing whole maps
    // then catches missing and surplus files as well as wrong contents.
    for (auto* e : r.GetAllEntries())
      if (!e->GetIsDirectory()) got[e->GetStoredPath()] = r.ExtractToBuffer(e);
    EXPECT_EQ(got, want);
    auto* seq = r.GetDirectory()->FindEntry("src/seq.txt");
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->GetSize(), int64_t(want["src/seq.txt"].size()));
    EXPECT_EQ(seq->GetCRC32(), 0x2d054fe3u);
  }
}

TEST(ZipReader, ExtractsToDisk) {
  ScratchDir dir;
  TElZipReader r;
  r.OpenFile(Fixture("infozip_deflate.zip"), true);
  r.Extract(r.GetDirectory(), dir.Path());
  for (auto& [name, data] : FixtureContents()) EXPECT_EQ(ReadFileBytes(dir / name), data) << name;
  // A target folder that does not exist yet is made.
  r.Extract(r.GetDirectory(), dir / "new/deeper");
  // The path stored in the archive is kept below the new folder, so the file lands under src/ and
  // not directly in deeper/.
  EXPECT_EQ(ReadFileBytes(dir / "new/deeper/src/a.txt"), BytesOf("hello\n"));
}

TEST(ZipReader, StreamedArchiveWithoutCentralDirectoryReadsSequentially) {
  // A stored entry with a data descriptor: its header says 0 bytes. Without
  // the central directory the reader must find the descriptor, not trust the 0.
  ByteArray data = BytesOf("stored data, sizes in the descriptor");
  ByteArray z = BuildZip({{"s.txt", data}, {"t.txt", BytesOf("second")}}, 0);
  // Rebuild the first entry as a streamed one.
  TElZipLocalFileHeader h;
  // This flag announces that CRC and sizes follow the data. The header's own size fields are left
  // unset here, so only the descriptor can tell where the entry ends.
  h.GeneralPurposeFlags = ZIP_FLAG_DATA_DESCRIPTOR;
  h.FileName = BytesOf("s.txt");
  ByteArray stream = h.SaveToBytes();
  stream.insert(stream.end(), data.begin(), data.end());
  TElZipDataDescriptor d;
  // Stored data has no end mark of its own, unlike a deflate stream, so the descriptor is written
  // with its signature in front.
  d.HasSignature = true;
  // CRC32Update works on the raw register: it starts at all ones, and the result is inverted to
  // get the value ZIP stores.
  d.CRC32 = CRC32Update(data.data(), int32_t(data.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF;
  d.CompressedSize = d.UncompressedSize = data.size();
  ByteArray desc = d.SaveToBytes();
  stream.insert(stream.end(), desc.begin(), desc.end());
  TElZipLocalFileHeader h2;
  h2.FileName = BytesOf("t.txt");
  h2.CompressedSize = h2.UncompressedSize = 6;
  ByteArray second = BytesOf("second");
  h2.CRC32 = CRC32Update(second.data(), 6, 0xFFFFFFFF) ^ 0xFFFFFFFF;
  ByteArray hb = h2.SaveToBytes();
  stream.insert(stream.end(), hb.begin(), hb.end());
  stream.insert(stream.end(), second.begin(), second.end());
  stream.resize(stream.size() + 30, 0);  // no end records anywhere
  TElMemoryStream s(stream);
  TElZipReader r;
  r.OpenStream(&s);
  auto* e = r.GetDirectory()->FindEntry("s.txt");
  ASSERT_NE(e, nullptr);
  // The header gave no size, so this number can only come from the descriptor behind the data.
  EXPECT_EQ(e->GetSize(), int64_t(data.size()));
  EXPECT_EQ(r.ExtractToBuffer(e), data);
  auto* t = r.GetDirectory()->FindEntry("t.txt");
  ASSERT_NE(t, nullptr);
  // Finding the second entry shows that the walk resumed right behind the descriptor of the first.
  EXPECT_EQ(r.ExtractToBuffer(t), second);
}

TEST(ZipReader, InfoZipStreamFromPipeWithoutCentralDirectory) {
  ByteArray z = ReadFileBytes(Fixture("infozip_streamed.zip"));
  size_t eocd = ziptest::FindEocd(z);
  // Offset 16 of the end record holds the start of the central directory. Resizing to it drops the
  // directory and the end record behind it, leaving only local entries.
  z.resize(ReadUInt32LE(z, eocd + 16));  // cut the central directory off
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  // Info-ZIP names an entry "-" when its data came from standard input.
  auto* e = r.GetDirectory()->FindEntry("-");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(r.ExtractToBuffer(e), FixtureContents()["src/seq.txt"]);
}

// Works on its own copy of the archive. The local header must carry the real compressed size, and
// cut must not exceed it, or the subtractions wrap around.
ByteArray TruncateEntryData(ByteArray z, size_t cut) {
  // Keeps the headers, drops `cut` bytes at the end of the first entry's data
  // and corrects every size and offset that points past them.
  uint32_t csize = ReadUInt32LE(z, 18);
  // The data follows the 30 fixed bytes, the name and the extra field. A 5-byte name with no extra
  // field puts it at offset 35.
  size_t dataStart = 30 + ReadUInt16LE(z, 26) + ReadUInt16LE(z, 28);
  z.erase(z.begin() + ptrdiff_t(dataStart + csize - cut), z.begin() + ptrdiff_t(dataStart + csize));
  // Only the compressed size shrinks. The uncompressed size at offset 22 stays, so the entry still
  // promises its full content.
  WriteUInt32LE(z, 18, csize - uint32_t(cut));
  // Searched after the erase, because the end record has moved forward by cut bytes.
  size_t eocd = ziptest::FindEocd(z);
  uint32_t cd = ReadUInt32LE(z, eocd + 16) - uint32_t(cut);
  WriteUInt32LE(z, eocd + 16, cd);
  WriteUInt32LE(z, cd + 20, csize - uint32_t(cut));
  // Starts at the second central header: the first entry's local header precedes the removed bytes
  // and keeps its offset. A central header is 46 bytes plus name, extra field and comment.
  for (size_t p = cd + 46 + ReadUInt16LE(z, cd + 28) + ReadUInt16LE(z, cd + 30) + ReadUInt16LE(z, cd + 32);
       p < eocd;) {
    // Offset 42 holds the position of the entry's local header, which moved forward by cut bytes.
    WriteUInt32LE(z, p + 42, ReadUInt32LE(z, p + 42) - uint32_t(cut));
    p += 46 + ReadUInt16LE(z, p + 28) + ReadUInt16LE(z, p + 30) + ReadUInt16LE(z, p + 32);
  }
  return z;
}

TEST(ZipReader, TruncatedDeflateStreamFails) {
  // The odd factor 13 makes the first 256 bytes all different, so deflate cannot shrink them away
  // and the stream stays longer than the 100 bytes removed.
  ByteArray z = TruncateEntryData(BuildZip({{"p.bin", ziptest::Pattern(200000, 13, 1)}, {"q", BytesOf("q")}}), 100);
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  auto* e = r.GetDirectory()->FindEntry("p.bin");
  ASSERT_NE(e, nullptr);
  try {
    r.ExtractToBuffer(e);
    FAIL() << "truncated data extracted";
  } catch (const Exception& ex) {
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // inflate code open.
    EXPECT_EQ(std::string(ex.what()).rfind("Decompression failed, inflate returned [", 0), 0u) << ex.what();
  }
  // The failure must not spoil the reader for other entries. This also proves that the offsets
  // were corrected properly.
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("q")), BytesOf("q"));
}

TEST(ZipReader, InflatingStopsAtTheDeclaredSize) {
  // An entry that declares 1,000 bytes but inflates to 50 MB.
  ByteArray z = BuildZip({{"bomb", ByteArray(50u << 20, 0)}});
  size_t eocd = ziptest::FindEocd(z);
  uint32_t cd = ReadUInt32LE(z, eocd + 16);
  // The uncompressed size sits at offset 22 of the local header and at 24 of the central one. Both
  // are changed so that they agree.
  WriteUInt32LE(z, 22, 1000);
  WriteUInt32LE(z, cd + 24, 1000);
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  TElMemoryStream out;
  auto* e = r.GetDirectory()->FindEntry("bomb");
  // Sending the output to a stream lets the test measure how much came out before the exception.
  e->OutputStream = &out;
  EXPECT_THROW(r.Extract(e, ""), EElZipError);
  // Leaves some slack beyond the declared 1,000 bytes, far below the 52,428,800 that full
  // inflation would give.
  EXPECT_LE(out.GetSize(), 1000 + 70000);
}

TEST(ZipReader, WholeEntryReadsAreCapped) {
  // 10 GB declared (through ZIP64): nothing is inflated or allocated.
  ByteArray z = BuildZip({{"huge", ByteArray(1000, 0)}, {"mimetype", ByteArray(300, 'm')}});
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  auto* e = r.GetDirectory()->FindEntry("huge");
  // Set on the opened entry; the archive bytes stay as they were. The cast comes before the shift
  // because 10,737,418,240 does not fit in 32 bits.
  e->SetSize(int64_t(10) << 30);
  EXPECT_THROW(r.ExtractToBuffer(e), EElZipError);
  // A "mimetype" longer than a media type can be is not read into memory.
  EXPECT_THROW(r.GetMimeType(), EElZipError);
}

ByteArray RawArchive(const std::vector<std::string>& names) {
  // Names as given, bypassing the writer's tree.
  std::vector<Item> items;
  for (size_t i = 0; i < names.size(); ++i) items.push_back({"n" + std::to_string(i), BytesOf("evil")});
  ByteArray z = BuildZip(items, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string from = "n" + std::to_string(i);
    std::string to = names[i];
    // Names are cut or padded to the placeholder's length: "d.txt" in place of "n0" becomes "d.".
    to.resize(from.size(), '_');  // same length: the offsets stay valid
    // Replaces the text only where a local header starts 30 bytes earlier or a central header 46
    // bytes earlier, so equal bytes inside file data are left alone.
    for (size_t p = 0; p + from.size() <= z.size(); ++p)
      if (std::equal(from.begin(), from.end(), z.begin() + ptrdiff_t(p)) &&
          (ReadUInt32LE(z, p - 30) == ZIP_SIG_LOCAL_HEADER || ReadUInt32LE(z, p - 46) == ZIP_SIG_CENTRAL_HEADER))
        std::copy(to.begin(), to.end(), z.begin() + ptrdiff_t(p));
  }
  return z;
}

TEST(ZipReader, ExtractionRefusesNamesLeavingTheFolder) {
  ScratchDir dir;
  std::string target = dir / "out";
  ::mkdir(target.c_str(), 0755);
  // Each bad name replaces a placeholder of its length in the finished archive.
  struct Case {
    // Covers a parent step, an absolute path, a parent step behind a folder, a drive letter and an
    // empty path component.
    const char* name;
  } cases[] = {{"../x"}, {"/etc/x"}, {"a/../../x"}, {"C:/x"}, {"a//x"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string n = c.name;
    // The good entry comes first, so a reader that checked names only while extracting would
    // already have written ok.txt.
    std::vector<Item> items = {{"ok.txt", BytesOf("fine")}, {std::string(n.size(), 'Q'), BytesOf("evil")}};
    ByteArray z = BuildZip(items, 0);
    std::string q(n.size(), 'Q');
    for (size_t p = 0; p + q.size() <= z.size(); ++p)
      if (std::equal(q.begin(), q.end(), z.begin() + ptrdiff_t(p))) std::copy(n.begin(), n.end(), z.begin() + ptrdiff_t(p));
    TElMemoryStream s(z);
    TElZipReader r;
    r.OpenStream(&s);
    try {
      r.Extract(r.GetDirectory(), target);
      FAIL() << "extracted";
    } catch (const EElZipFatalError& e) {
      EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_INVALID_PATH);
    }
    // Nothing at all was written: not the bad entry, not the good one.
    EXPECT_TRUE(std::filesystem::is_empty(target));
    // Both "../x" and "a/../../x" would resolve to this path from the target folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  }
}

TEST(ZipReader, ExtractionDoesNotFollowLinksOutOfTheFolder) {
  ScratchDir dir;
  std::string target = dir / "out", outside = dir / "outside";
  ::mkdir(target.c_str(), 0755);
  ::mkdir(outside.c_str(), 0755);
  ASSERT_EQ(::symlink(outside.c_str(), (target + "/link").c_str()), 0);
  // This link dangles, since outside/f does not exist. Opening it for writing would create the
  // file outside the target.
  ASSERT_EQ(::symlink((outside + "/f").c_str(), (target + "/file").c_str()), 0);
  for (const char* name : {"link/x.txt", "file"}) {
    SCOPED_TRACE(name);
    ByteArray z = BuildZip({{name, BytesOf("evil")}}, 0);
    TElMemoryStream s(z);
    TElZipReader r;
    // Agrees to go on when a file exists, so that question cannot be what stops the extraction.
    // Other events keep their preset action.
    r.OnUserActionNeeded = [](TElZipReader&, int32_t ev, const std::string&, TElZipArchiveDirectoryEntry*,
                              int32_t& a) { a = ev == SB_ZIP_EVENT_FILE_EXISTS ? SB_ZIP_ACTION_CONTINUE : a; };
    r.OpenStream(&s);
    EXPECT_THROW(r.Extract(r.GetDirectory(), target), EElZipFatalError);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
  }
}

TEST(ZipReader, DuplicateNamesAndFlatNames) {
  // Both names are cut to "d.", so the archive holds two entries with one name. The default mode
  // keeps both, the flat mode only one.
  ByteArray z = RawArchive({"d.txt", "d.txt"});
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  EXPECT_EQ(r.GetDirectory()->GetEntryCount(), 2);
  TElZipReader flat;
  flat.SetFlatNames(true);
  s.Seek(0, soBeginning);
  flat.OpenStream(&s);
  EXPECT_EQ(flat.GetDirectory()->GetEntryCount(), 1);
}

TEST(ZipReader, CodePageNamesWithoutUtf8Flag) {
  // Written through code page 852 without the flag, read back through it.
  TElZipWriter w;
  w.CreateArchive();
  w.SetCodePage("852");
  w.UseUTF8Filenames = false;
  w.AddFromBuffer(BytesOf("x"), 0, 1, "čšž.txt");
  TElMemoryStream out;
  w.SaveTo(&out);
  const ByteArray& z = out.Bytes();
  EXPECT_EQ(ReadUInt16LE(z, 6) & ZIP_FLAG_UTF8, 0u);
  // Code page 852 turns the three letters into one byte each, right behind the 30-byte header.
  // UTF-8 would take six bytes.
  EXPECT_EQ(ByteArray(z.begin() + 30, z.begin() + 33), (ByteArray{0x9F, 0xE7, 0xA7}));
  TElZipReader r;
  r.SetCodePage("852");
  out.Seek(0, soBeginning);
  r.OpenStream(&out);
  EXPECT_NE(r.GetDirectory()->FindEntry("čšž.txt"), nullptr);
  TElZipReader dos;
  dos.SetCodePage("437");
  out.Seek(0, soBeginning);
  dos.OpenStream(&out);
  // The same bytes 9F E7 A7 mean other letters in code page 437, which shows that the reader's own
  // setting decides the decoding.
  EXPECT_NE(dos.GetDirectory()->FindEntry("ƒτº.txt"), nullptr);
}

}  // namespace
}  // namespace ovik
