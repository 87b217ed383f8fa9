/*
 * Checks that wiping overwrites content before it is cut off or deleted, and that a folder wipe
 * stays within its folder. A stream that records its writes shows the overwriting itself; the
 * other tests look at what is left on disk. The fixture gives each test an empty folder and calls
 * DocMngSetDefaults first, because the wipe settings and the deletion list are globals shared with
 * the module under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/doc_mng_module.h"
#include "app/wipe.h"
#include "rtl/streams.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

// A memory stream that records every write.
class TRecordingStream : public TElMemoryStream {
public:
  // Keeps a copy of the bytes before passing them on, so what was written can still be compared
  // after the stream has been truncated to zero.
  int64_t Write(const void* buffer, int64_t count) override {
    Writes.push_back(count);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    Data.insert(Data.end(), p, p + count);
    return TElMemoryStream::Write(buffer, count);
  }
  std::vector<int64_t> Writes;
  ByteArray Data;
};

class Wipe : public ::testing::Test {
protected:
  void SetUp() override {
    DocMngSetDefaults();
    dir = ::testing::TempDir() + "wipe_" + std::to_string(::getpid()) + "/";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The stream test ends with this global set to false, so it is switched on again for whatever
    // runs next.
    GDelFileContent = true;
    fs::remove_all(dir);
  }
  std::string dir;
};

TEST_F(Wipe, StreamIsOverwrittenBlockByBlockThenTruncated) {
  for (bool content : {true, false}) {
    SCOPED_TRACE(content);
    GDelFileContent = content;
    TRecordingStream s;
    ByteArray data(70000, 0xA5);
    s.Write(data.data(), int64_t(data.size()));
    // Drops the records of the filling write; the stream itself keeps its 70000 bytes, and from
    // here on the records show WipeStream's writes alone.
    s.Writes.clear();
    s.Data.clear();
    WipeStream(&s);
    EXPECT_EQ(s.GetSize(), 0);
    if (content) {
      // 70000 bytes take one full block of 65536 and a rest of 70000 - 65536 = 4464, so the last
      // write must not run past the old end.
      EXPECT_EQ(s.Writes, (std::vector<int64_t>{65536, 4464}));
      ByteArray expected = GWipeBuffer;
      // The short last block starts again at the front of GWipeBuffer instead of continuing from
      // where the first block ended.
      expected.insert(expected.end(), GWipeBuffer.begin(), GWipeBuffer.begin() + 4464);
      EXPECT_EQ(s.Data, expected);
    } else {
      EXPECT_TRUE(s.Writes.empty());
    }
  }
}

TEST_F(Wipe, FileStreamStaysOpenOrGoesWithItsFile) {
  std::string path = dir + "doc.pdf";
  WriteFileBytes(path, ByteArray(70000, 0xA5));
  auto s = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  // With false the file is emptied and the stream stays usable; with true, below, the pointer is
  // reset and the file removed.
  WipeFreeAndDelete(s, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), 0);
  WipeFreeAndDelete(s, true);
  EXPECT_FALSE(s);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Wipe, DirectoryIsEmptiedAndKept) {
  fs::create_directories(dir + "a/sub");
  WriteFileBytes(dir + "a/f1", ByteArray(10, 1));
  WriteFileBytes(dir + "a/sub/f2", ByteArray(10, 2));
  WipeDirectory(dir + "a/");
  EXPECT_TRUE(fs::is_directory(dir + "a"));
  EXPECT_TRUE(fs::is_empty(dir + "a"));
  WipeDirectory(dir + "missing/");  // nothing
  WipeDirectory("");
}

// Links inside the folder are removed as links: what they name elsewhere,
// a file or a folder, keeps its content.
TEST_F(Wipe, DirectoryWalkNeverFollowsLinks) {
  fs::create_directories(dir + "outside/inner");
  ByteArray secret = {'k', 'e', 'e', 'p'};
  WriteFileBytes(dir + "outside/file", secret);
  WriteFileBytes(dir + "outside/inner/file", secret);
  fs::create_directories(dir + "work/sub");
  fs::create_symlink(dir + "outside/file", dir + "work/link_to_file");
  // This link sits one level down, so the recursive part of the walk is checked as well as the top
  // folder.
  fs::create_symlink(dir + "outside/inner", dir + "work/sub/link_to_folder");
  WipeDirectory(dir + "work/");
  EXPECT_TRUE(fs::is_empty(dir + "work"));
  EXPECT_EQ(ReadFileBytes(dir + "outside/file"), secret);
  EXPECT_EQ(ReadFileBytes(dir + "outside/inner/file"), secret);
  // A link named for deletion goes itself.
  fs::create_symlink(dir + "outside/file", dir + "link");
  WipeAndDeleteFile(dir + "link");
  EXPECT_FALSE(fs::is_symlink(dir + "link"));
  EXPECT_EQ(ReadFileBytes(dir + "outside/file"), secret);
}

TEST_F(Wipe, FinalizationWipesListedFilesAndTheStartPage) {
  std::string a = dir + "a.tmp";
  WriteFileBytes(a, ByteArray(100, 7));
  // The listed name is padded with spaces, so the file goes away only if the name is trimmed
  // before use. The empty and the never-made entries after it must not stop the run.
  GDelFileList.push_back({"  " + a + " ", nullptr});
  GDelFileList.push_back({"", nullptr});
  GDelFileList.push_back({dir + "never-made", nullptr});
  GWEBDirectory = dir;
  WriteStartPage(StartPageTemplate);
  ASSERT_TRUE(fs::exists(dir + "Oviktmp.html"));
  DocMngFinalization();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(dir + "Oviktmp.html"));
  EXPECT_TRUE(GDelFileList.empty());
}

}  // namespace
}  // namespace ovik
