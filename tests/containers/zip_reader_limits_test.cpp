// Hostile shapes of archives: deep and long names, entries sharing data,
// and "." components as tar-like tools write them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "containers/zip/zip_reader.h"
#include "crypto/hash/crc.h"
#include "../support/run_tool.h"
#include "zip_test_util.h"

namespace ovik {
namespace {

using ziptest::ScratchDir;

struct RawEntry {
  std::string name;
  ByteArray data;
  // Where the central header points; -1 writes a local header for the entry.
  int64_t at = -1;
};

void Put16(ByteArray& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(ByteArray& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }
void PutBytes(ByteArray& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Stored entries with the names as given: no tree, no checks.
ByteArray RawZip(const std::vector<RawEntry>& entries) {
  ByteArray z, cd;
  for (auto& e : entries) {
    uint32_t crc = CRC32Update(e.data.data(), int32_t(e.data.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF;
    uint32_t at = e.at >= 0 ? uint32_t(e.at) : uint32_t(z.size());
    if (e.at < 0) {
      Put32(z, ZIP_SIG_LOCAL_HEADER);
      Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, 0x5821);
      Put32(z, crc), Put32(z, uint32_t(e.data.size())), Put32(z, uint32_t(e.data.size()));
      Put16(z, uint32_t(e.name.size())), Put16(z, 0);
      PutBytes(z, e.name);
      z.insert(z.end(), e.data.begin(), e.data.end());
    }
    Put32(cd, ZIP_SIG_CENTRAL_HEADER);
    Put16(cd, 20), Put16(cd, 10), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0x5821);
    Put32(cd, crc), Put32(cd, uint32_t(e.data.size())), Put32(cd, uint32_t(e.data.size()));
    Put16(cd, uint32_t(e.name.size())), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0);
    Put32(cd, e.name.empty() || e.name.back() != '/' ? 0 : 0x10);
    Put32(cd, at);
    PutBytes(cd, e.name);
  }
  uint32_t cdOffset = uint32_t(z.size());
  z.insert(z.end(), cd.begin(), cd.end());
  Put32(z, ZIP_SIG_END_OF_CD);
  Put16(z, 0), Put16(z, 0), Put16(z, uint32_t(entries.size())), Put16(z, uint32_t(entries.size()));
  Put32(z, uint32_t(cd.size())), Put32(z, cdOffset), Put16(z, 0);
  return z;
}

std::string Repeat(const std::string& part, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += part;
  return s;
}

// Files under a folder, relative name to contents (folders as "name/").
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  return out;
}

TEST(ZipReaderLimits, DotComponentsExtractAsUnzipDoes) {
  if (std::system("command -v bsdtar >/dev/null && command -v unzip >/dev/null") != 0) GTEST_SKIP() << "bsdtar or unzip missing";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src/sub");
  WriteFileBytes(dir / "src/a.txt", BytesOf("hello\n"));
  WriteFileBytes(dir / "src/sub/b.bin", ziptest::Pattern(5000));
  // bsdtar names everything of "." as "./", "./a.txt", "./sub/", ...
  int status = 0;
  test::RunTool("cd " + dir.Path() + "/src && bsdtar --format zip -cf ../dot.zip . 2>&1", &status);
  ASSERT_EQ(status, 0);
  test::RunTool("unzip -q " + dir.Path() + "/dot.zip -d " + dir.Path() + "/by_unzip 2>&1", &status);
  ASSERT_EQ(status, 0);
  TElZipReader r;
  r.OpenFile(dir / "dot.zip", true);
  r.Extract(r.GetDirectory(), dir / "ours");
  auto want = Tree(dir / "by_unzip");
  EXPECT_EQ(want.size(), 3u);
  EXPECT_EQ(Tree(dir / "ours"), want);
  ASSERT_NE(r.GetDirectory()->FindEntry("./sub/b.bin"), nullptr);
  EXPECT_EQ(r.GetDirectory()->FindEntry("./sub/b.bin"), r.GetDirectory()->FindEntry("sub/b.bin"));
  // Flat names stay whole: "./x" and "x" are two entries.
  ByteArray flatZip = RawZip({{"x", BytesOf("1")}, {"./x", BytesOf("2")}});
  TElMemoryStream flatStream(flatZip);
  TElZipReader flat;
  flat.SetFlatNames(true);
  flat.OpenStream(&flatStream);
  ASSERT_EQ(flat.GetDirectory()->GetEntryCount(), 2);
  EXPECT_EQ(flat.ExtractToBuffer(flat.GetDirectory()->GetEntries(0)), BytesOf("1"));
  EXPECT_EQ(flat.ExtractToBuffer(flat.GetDirectory()->GetEntries(1)), BytesOf("2"));
  // "." is skipped, but ".." and absolute names still are not.
  for (const char* bad : {"./../x", "./a/../../x", "/./x"}) {
    SCOPED_TRACE(bad);
    ByteArray z = RawZip({{"ok.txt", BytesOf("ok")}, {bad, BytesOf("evil")}});
    TElMemoryStream s(z);
    TElZipReader evil;
    evil.OpenStream(&s);
    EXPECT_THROW(evil.Extract(evil.GetDirectory(), dir / "evil"), EElZipFatalError);
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  }
}

TEST(ZipReaderLimits, NamesBeyondTheDepthLimitAreRefused) {
  // Folders past the limit fail the open with a clear error; at the limit
  // the name is read.
  for (size_t depth : {size_t(kMaxZipPathDepth) + 1, size_t(32000)}) {
    SCOPED_TRACE(depth);
    ByteArray z = RawZip({{Repeat("a/", depth) + "f", BytesOf("x")}});
    TElMemoryStream s(z);
    TElZipReader r;
    try {
      r.OpenStream(&s);
      FAIL() << "opened";
    } catch (const EElZipFatalError& e) {
      EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_INVALID_PATH);
      EXPECT_STREQ(e.what(), "Entry name has more than 1024 folders");
    }
  }
  ByteArray z = RawZip({{Repeat("a/", kMaxZipPathDepth) + "f", BytesOf("x")}});
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  EXPECT_EQ(r.GetAllEntries().size(), size_t(kMaxZipPathDepth) + 1);
}

TEST(ZipReaderLimits, TreeOfALongNameTakesMemoryInProportionToIt) {
  // 1,024 folders of 60 characters: a 61 KB name. A node that kept its
  // whole path would hold 31 MB between them.
  std::string name = Repeat(std::string(60, 'd') + "/", kMaxZipPathDepth) + "f";
  ByteArray z = RawZip({{name, BytesOf("x")}});
  TElMemoryStream s(z);
  TElZipReader r;
  size_t before = mallinfo2().uordblks;
  r.OpenStream(&s);
  size_t after = mallinfo2().uordblks;
  EXPECT_LT(after - before, size_t(4) << 20) << "bytes held by the open archive";
  auto* e = r.GetDirectory()->FindEntry(name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetFullPath(), name);
  EXPECT_EQ(e->GetRelativePath(), name);
  EXPECT_EQ(e->GetParent()->GetFullPath(), name.substr(0, name.size() - 1));
}

TEST(ZipReaderLimits, DeepFoldersExtractWithOneCheckPerFolder) {
  if (test::RunTool("command -v strace | wc -l") != "1\n") GTEST_SKIP() << "strace missing";
  // 300 nested folders and a file: the system calls stay a few per folder.
  // Resolving every parent again for each one takes tens of thousands. The
  // calls of a one-file archive are taken off: what the program does to
  // start (many more under the sanitizers) is no part of the folders' cost.
  const size_t depth = 300;
  ScratchDir dir;
  auto traced = [&](const std::string& name, const std::string& path) {
    WriteFileBytes(dir / (name + ".zip"), RawZip({{path, BytesOf("x")}}));
    int status = 0;
    const std::string log = dir / (name + ".trace");
    // LeakSanitizer cannot run under ptrace; the leak check of extraction is
    // the other extraction tests' job.
    test::RunTool("LSAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + log + " " OVIK_PROBE_PATH " zip extract " +
                      dir.Path() + "/" + name + ".zip " + dir.Path() + "/" + name + " 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << name;
    EXPECT_EQ(ReadFileBytes(dir / (name + "/" + path)), BytesOf("x")) << name;
    size_t calls = 0;
    std::ifstream f(log);
    for (std::string line; std::getline(f, line);) ++calls;
    return calls;
  };
  const size_t flat = traced("flat", "f");
  const size_t deep = traced("deep", Repeat("d/", depth) + "f");
  EXPECT_GT(flat, 0u);
  EXPECT_LT(deep, flat + 20 * depth) << "system calls";
}

// Two entries of one name: readers disagree on which one they show. Asked
// to, opening refuses them; with folded case also names equal but for case.
TEST(ZipReaderLimits, DuplicateNamesAreRefusedWhenAsked) {
  const struct {
    std::vector<std::string> names;
    bool flat;
    bool refusedExact, refusedFolded;
  } kCases[] = {
      {{"doc.txt", "doc.txt"}, false, true, true},
      {{"doc.txt", "doc.txt"}, true, true, true},
      {{"sub/doc.txt", "sub\\doc.txt"}, false, true, true},
      {{"sub/", "sub/"}, false, true, true},
      {{"doc.txt", "DOC.txt"}, false, false, true},
      {{"doc.txt", "DOC.txt"}, true, false, true},
      {{"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.txt"}, false, false, true},
      {{"doc.txt", "doc.txt.bak", "sub/doc.txt", "sub/"}, false, false, false},
  };
  for (const auto& c : kCases) {
    std::vector<RawEntry> entries;
    for (const auto& n : c.names) entries.push_back({n, BytesOf(n)});
    ByteArray z = RawZip(entries);
    // Names outside ASCII are marked as UTF-8 (general purpose flag bit 11)
    // in both headers.
    for (size_t at = 0; at + 4 <= z.size(); ++at) {
      const uint32_t sig = LoadLE32(z.data() + at);
      if (sig == ZIP_SIG_LOCAL_HEADER) z[at + 7] |= 0x08;
      if (sig == ZIP_SIG_CENTRAL_HEADER) z[at + 9] |= 0x08;
    }
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(c.names[1] + " mode " + std::to_string(mode));
      TElMemoryStream s(z);
      TElZipReader r;
      r.SetFlatNames(c.flat);
      r.RefuseDuplicateNames = mode > 0;
      r.FoldCaseNames = mode == 2;
      const bool refused = mode == 1 ? c.refusedExact : mode == 2 && c.refusedFolded;
      try {
        r.OpenStream(&s);
        EXPECT_FALSE(refused);
      } catch (const EElZipFatalError& e) {
        EXPECT_TRUE(refused) << e.what();
        EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_DUPLICATE_NAME);
        EXPECT_NE(std::string(e.what()).find("more than one entry named"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(ZipReaderLimits, EntriesSharingDataAreRefused) {
  ScratchDir dir;
  // 200 central headers for one local header of 64 KiB: 200 times the data
  // on extraction.
  std::vector<RawEntry> shared = {{"bomb.bin", ByteArray(65536, 'b')}};
  for (int i = 1; i < 200; ++i) shared.push_back({"bomb.bin", ByteArray(65536, 'b'), 0});
  // A local header inside the data of the entry before it: "outer" holds
  // all of "x".
  ByteArray inner = RawZip({{"x", BytesOf("x")}});
  inner.resize(30 + 1 + 1);
  std::vector<RawEntry> quoted = {{"outer", inner}, {"x", BytesOf("x"), 30 + 5}};
  std::filesystem::create_directories(dir / "out");
  for (auto* entries : {&shared, &quoted}) {
    ByteArray z = RawZip(*entries);
    TElMemoryStream s(z);
    TElZipReader r;
    r.OpenStream(&s);
    ASSERT_EQ(r.GetAllEntries().size(), entries->size());
    try {
      r.Extract(r.GetDirectory(), dir / "out");
      FAIL() << "extracted";
    } catch (const EElZipFatalError& e) {
      EXPECT_EQ(e.GetCode(), SB_ZIP_ERROR_INVALID_HEADER);
      EXPECT_STREQ(e.what(), "Entries of the archive overlap (a possible ZIP bomb)");
    }
    // Nothing is written.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    EXPECT_THROW(r.ExtractToBuffer(r.GetAllEntries()[0]), EElZipFatalError);
    // Unzip refuses them as well.
    WriteFileBytes(dir / "bomb.zip", z);
    int status = 0;
    std::string msg = test::RunTool("unzip -tq " + dir.Path() + "/bomb.zip 2>&1", &status);
    EXPECT_NE(status, 0) << msg;
  }
  // Entries side by side are fine.
  ByteArray z = RawZip({{"a", BytesOf("a")}, {"b", BytesOf("b")}});
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("b")), BytesOf("b"));
}

TEST(ZipReaderLimits, ExtractionStopsAtTheTotalSizeLimit) {
  ScratchDir dir;
  ByteArray z = RawZip({{"a.bin", ByteArray(40000, 'a')}, {"b.bin", ByteArray(40000, 'b')}});
  TElMemoryStream s(z);
  TElZipReader r;
  r.OpenStream(&s);
  r.MaxExtractedSize = 60000;
  try {
    r.Extract(r.GetDirectory(), dir / "out");
    FAIL() << "extracted";
  } catch (const EElZipFatalError& e) {
    EXPECT_STREQ(e.what(), "Extracted data would exceed the limit of 60000 bytes");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "out/a.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/b.bin"));
  // Each extraction starts its own count.
  EXPECT_EQ(r.ExtractToBuffer(r.GetDirectory()->FindEntry("b.bin")).size(), 40000u);
  r.MaxExtractedSize = 0;
  r.Extract(r.GetDirectory(), dir / "all");
  EXPECT_TRUE(std::filesystem::exists(dir / "all/b.bin"));
}

}  // namespace
}  // namespace ovik
