/*
 * Tests the disk file system adapter through path rules, name masks and real files in a scratch
 * folder. The path and mask tests work on strings alone, while the other two set a base path first
 * and then pass names relative to it. Failures come back as SB_VFS_ERROR codes, with 0 for
 * success, so the tests compare return values instead of catching exceptions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "containers/vfs/disk_adapter.h"
#include "zip_test_util.h"

namespace ovik {
namespace {

using ziptest::ScratchDir;

TEST(VFSAdapter, NormalizePathWindowsForm) {
  TElDiskFileSystemAdapter a;
  // Setting the separators and WindowsPaths by hand lets the Windows rules be tested on a POSIX
  // host.
  a.PathSeparator = '\\';
  a.PathSeparator2 = '/';
  a.WindowsPaths = true;
  struct Case {
    // With useBase, the result must stay under base: "a\..\..\b" climbs one level too many, yet
    // gives "C:\root\b", and "D:\x" becomes a name below the base.
    const char *base, *path, *want;
    bool useBase;
  } cases[] = {
      {"C:\\root", "a\\..\\..\\b", "C:\\root\\b", true}, {"C:\\root", "\\x", "C:\\root\\x", true},
      {"C:\\root", "D:\\x", "C:\\root\\D:\\x", true},   {"", "a\\b\\..\\c", "a\\c", false},
      {"", "C:", "C:\\", false},                        {"\\\\server\\share", "x", "\\\\server\\share\\x", true},
      {"", "//server/share", "server\\share", false},
  };
  for (auto& c : cases) EXPECT_EQ(a.NormalizePath(c.base, c.path, c.useBase), c.want) << c.path;
  // Two trailing separators collapse to one.
  a.SetBasePath("C:\\root\\\\");
  EXPECT_EQ(a.GetBasePath(), "C:\\root\\");
  EXPECT_EQ(a.GetParentDirectory("\\x"), "\\");
  EXPECT_EQ(a.GetParentDirectory("x"), "");
}

TEST(VFSAdapter, Masks) {
  TElDiskFileSystemAdapter a;
  EXPECT_TRUE(a.MatchesMask("Report.TXT", "*.txt"));
  EXPECT_TRUE(a.MatchesMask("a1", "a?"));
  EXPECT_FALSE(a.MatchesMask("a12", "a?"));
  EXPECT_TRUE(a.MatchesMask("noext", "*.*"));
  // Matching ignores case until this call, so the same name and mask now fail.
  a.SetCaseSensitive(true);
  EXPECT_FALSE(a.MatchesMask("Report.TXT", "*.txt"));
}

TEST(VFSAdapter, DiskOperations) {
  ScratchDir dir;
  TElDiskFileSystemAdapter a;
  a.SetBasePath(dir.Path());
  EXPECT_EQ(a.CreateDirectory("a/b/c"), 0);
  EXPECT_TRUE(a.DirectoryExists("a/b/c"));
  // Written straight to disk, so the folders must really exist by now.
  WriteFileBytes(dir / "a/b/c/f.txt", BytesOf("f"));
  WriteFileBytes(dir / "a/g.log", BytesOf("g"));
  std::unique_ptr<TElVFSEntryInformationList> list;
  ASSERT_EQ(a.ListDirectory("a", "*.txt|*.log", true, list), 0);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < list->GetCount(); ++i) paths.push_back(list->GetItem(i)->Path);
  // Paths are relative to the listed folder "a", and its own files come before those of
  // subfolders.
  EXPECT_EQ(paths, (std::vector<std::string>{"g.log", "b/c/f.txt"}));
  EXPECT_EQ(a.ListDirectory("a", "", false, list), SB_VFS_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(a.ListDirectory("a", "regex:^g", false, list), 0);
  EXPECT_EQ(list->GetCount(), 1);
  EXPECT_EQ(a.DeleteDirectory("a/b"), SB_VFS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(a.RenameFile("a/g.log", "a/b/c/f.txt"), SB_VFS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(a.WriteFileTag("a/g.log", "t", "v"), SB_VFS_ERROR_NOT_SUPPORTED);
  TElStream* s = nullptr;
  EXPECT_EQ(a.OpenFile("a/missing", vfsRead, vfsShareDenyWrite, s), SB_VFS_ERROR_FILE_NOT_FOUND);
  // Truncation drops the one byte written earlier, hence size 0 below.
  ASSERT_EQ(a.OpenFile("a/g.log", vfsRead | vfsWrite | vfsTruncate | vfsAppend, vfsShareDenyWrite, s), 0);
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(a.GetOpenStreamCount(), 1);
  delete s;  // the stream leaves the adapter's list itself
  EXPECT_EQ(a.GetOpenStreamCount(), 0);
  int32_t err = 0;
  TElMemoryStream mem;
  uint8_t buf[4];
  // A short read returns the count and reports through err.
  EXPECT_EQ(a.ReadFile(&mem, buf, 0, 4, err), 0);
  EXPECT_EQ(err, SB_VFS_ERROR_READ_FAILED);
}

TEST(VFSAdapter, BasePathConfinesLinks) {
  ScratchDir dir;
  std::string root = dir / "root", outside = dir / "outside";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(outside.c_str(), 0755);
  WriteFileBytes(outside + "/canary", BytesOf("secret"));
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
  WriteFileBytes(root + "/in.txt", BytesOf("in"));
  TElDiskFileSystemAdapter a;
  a.SetBasePath(root);
  TElStream* s = nullptr;
  // The excess ".." is dropped at the base, so the existing outside file is reported as not found.
  EXPECT_EQ(a.OpenFile("../outside/canary", vfsRead, vfsShareDenyWrite, s), SB_VFS_ERROR_FILE_NOT_FOUND);
  // This name has no "..", so only following the link shows that it leaves the base.
  EXPECT_EQ(a.OpenFile("link/canary", vfsRead, vfsShareDenyWrite, s), SB_VFS_ERROR_REFUSED);
  ASSERT_EQ(a.OpenFile("in.txt", vfsRead, vfsShareDenyWrite, s), 0);
  a.CloseFile(s);
}

}  // namespace
}  // namespace ovik
