#include "components/asic/archived_file.h"

#include <gtest/gtest.h>

#include "components/core/core_exception.h"
#include "containers/zip/zip_entry.h"
#include "components/pki/error_code.h"

namespace ovik {
namespace {

TEST(ArchiveUtils, EncryptionAlgorithmTables) {
  const struct {
    const char* Name;
    uint32_t Id;
  } kByName[] = {{"aes256", 26128}, {"DES", 26113},  {"3des168", 26115}, {"3DES", 26115},
                 {"3des112", 26121}, {"rc2", 26370},  {"26370", 26370},   {"26113", 26113},
                 {"26114", 0xFFFF},  {"Twofish", 26401}, {"", 0xFFFF},    {"AES 256", 0xFFFF}};
  for (const auto& c : kByName) EXPECT_EQ(CArchiveUtils::GetEncryptionAlgorithm(std::string(c.Name)), c.Id) << c.Name;

  const struct {
    uint32_t Id;
    const char* Name;
    uint32_t Bits;
  } kById[] = {{26114, "RC2", 64},       {26370, "RC2", 64},     {26115, "3DES", 192}, {26121, "3DES112", 128},
               {26128, "AES256", 256},   {26400, "BLOWFISH", 128}, {26625, "RC4", 64},  {0x6611, "Unknown", 0}};
  for (const auto& c : kById) {
    EXPECT_EQ(CArchiveUtils::GetEncryptionAlgorithm(c.Id), c.Name) << c.Id;
    EXPECT_EQ(CArchiveUtils::GetEncryptionKeyLengthByAlgorithm(c.Id), c.Bits) << c.Id;
  }
}

// A tree as a reader builds it: docs/, docs/a.pdf, docs/sub/b.txt, top.txt.
struct ArchiveTree {
  TElZipArchiveDirectoryEntry Root{nullptr};
  ArchiveTree() {
    Root.SetIsDirectory(true);
    Root.AddPath("docs/a.pdf");
    Root.AddPath("docs/sub/b.txt");
    Root.AddPath("top.txt");
  }
  // Depth-first, each child before its own children.
  void Fill(CArchivedFileCollection& list, TElZipArchiveDirectoryEntry* e) {
    for (int32_t i = 0; i < e->GetEntryCount(); ++i) {
      TElZipArchiveDirectoryEntry* c = e->GetEntries(i);
      CArchivedFile f;
      f.AssignFile(c);
      f.SetAction(atKeep);
      list.Add(&f);
      if (c->GetIsDirectory()) Fill(list, c);
    }
  }
};

std::unique_ptr<CArchivedFile> NewFile(const std::string& name) {
  auto f = std::make_unique<CArchivedFile>();
  f->SetFileName(name);
  f->SetAction(atAdd);
  return f;
}

TEST(ArchivedFile, PathParts) {
  const struct {
    const char* Name;  // set on a new record without folder
    const char* Path, *File, *Folder;
  } kCases[] = {{"docs\\a.pdf", "docs\\a.pdf", "a.pdf", "docs"},
                {"docs/sub/a.pdf", "docs\\sub\\a.pdf", "a.pdf", "docs\\sub"},
                {"docs\\", "docs\\", "docs", ""},
                {"a.pdf", "a.pdf", "a.pdf", ""}};
  for (const auto& c : kCases) {
    CArchivedFile f;
    f.SetFileName(c.Name);
    EXPECT_EQ(f.GetPath(), c.Path);
    EXPECT_EQ(f.GetFileName(), c.File) << c.Name;
    EXPECT_EQ(f.GetFolder(), c.Folder) << c.Name;
  }
  CArchivedFile f;
  f.SetFileName("docs\\a.pdf");
  f.SetFileName("B.PDF");
  EXPECT_EQ(f.GetPath(), "docs\\B.PDF");
}

TEST(ArchivedFile, ArchivedRecordRefusesChanges) {
  ArchiveTree t;
  CArchivedFile f;
  f.AssignFile(t.Root.FindEntry("docs/a.pdf"));
  EXPECT_EQ(f.GetPath(), "docs\\a.pdf");
  EXPECT_FALSE(f.GetNewFile());
  EXPECT_EQ(f.GetEncryptionType(), aetNoEncryption);
  f.SetFileName("A.PDF");  // same name in other case: nothing
  EXPECT_EQ(f.GetPath(), "docs\\a.pdf");
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { f.SetFileName("b.pdf"); }, &msg), 0x100004);
  EXPECT_EQ(msg, "Cannot modify file in archive (1048580/0x00100004)");
  EXPECT_EQ(test::ErrorCodeOf([&] { f.SetMTime("2024-03-01 14:05:09"); }), 0x100004);
  EXPECT_EQ(f.GetPath(), "docs\\a.pdf");
}

TEST(ArchivedFile, StrongEncryptionFromEntry) {
  ArchiveTree t;
  TElZipArchiveDirectoryEntry* e = t.Root.FindEntry("top.txt");
  e->SetEncrypted(true);
  e->SetStrongEncrypted(true);
  CArchivedFile f;
  f.AssignFile(e);
  EXPECT_EQ(f.GetEncryptionType(), aetStrong);
  EXPECT_EQ(f.GetEncryptionAlgorithm(), "");
  e->HasStrongEncryptionData = true;
  e->GetStrongEncryptionData().AlgID = 0x6610;
  e->GetStrongEncryptionData().BitLen = 256;
  f.AssignFile(e);
  EXPECT_EQ(f.GetEncryptionAlgorithm(), "AES256");
  EXPECT_EQ(f.GetEncryptionKeyLength(), 256u);
  e->SetStrongEncrypted(false);
  f.AssignFile(e);
  EXPECT_EQ(f.GetEncryptionType(), aetGeneric);
  EXPECT_EQ(f.GetEncryptionAlgorithm(), "");
}

TEST(ArchivedFile, SourceAndActionRules) {
  CArchivedFile f;
  EXPECT_EQ(test::ErrorCodeOf([&] { f.SetDataSource(3); }), 0x2700004);
  EXPECT_EQ(test::ErrorCodeOf([&] { f.SetAction(6); }), 0x2700005);
  EXPECT_EQ(test::ErrorCodeOf([&] { f.SetAction(-1); }), 0x2700005);
  EXPECT_EQ(f.GetAction(), atKeep);
  EXPECT_EQ(f.GetDataSource(), fdsFile);

  ArchiveTree t;
  CArchivedFile archived;
  archived.AssignFile(t.Root.FindEntry("top.txt"));
  archived.SetCheckAction(true);
  f.SetCheckAction(true);
  // (new record, archived record) x action: accepted?
  const struct {
    int32_t Action;
    bool New, Archived;
  } kRules[] = {{atAdd, true, true},      {atKeep, false, true},    {atUpdate, false, true},
                {atDelete, false, true},  {atExtract, false, false}, {atSkip, false, false}};
  for (const auto& r : kRules) {
    EXPECT_EQ(test::ErrorCodeOf([&] { f.SetAction(r.Action); }) == 0, r.New) << r.Action;
    EXPECT_EQ(test::ErrorCodeOf([&] { archived.SetAction(r.Action); }) == 0, r.Archived) << r.Action;
  }
}

TEST(ArchivedFile, ReaderRecordsTakeOnlyExtractAndSkip) {
  CArchivedFileCollection list;
  list.SetReader(true);
  CArchivedFile proto;
  proto.SetFileName("a.txt");
  list.Add(&proto);
  CArchivedFile* f = list.GetFile(0);
  EXPECT_TRUE(f->GetReader());
  EXPECT_EQ(f->GetOwner(), &list);
  f->SetCheckAction(true);
  for (int32_t a = atAdd; a <= atSkip; ++a)
    EXPECT_EQ(test::ErrorCodeOf([&] { f->SetAction(a); }) == 0, a == atExtract || a == atSkip) << a;
}

TEST(ArchivedFile, DeletingAnArchivedFolder) {
  ArchiveTree t;
  CArchivedFileCollection list;
  t.Fill(list, &t.Root);
  ASSERT_EQ(list.GetCount(), 5);  // docs\, docs\a.pdf, docs\sub\, docs\sub\b.txt, top.txt
  for (const char* n : {"docs\\new.pdf", "docs\\sub\\new2.pdf", "docsx\\c.pdf"}) list.Add(NewFile(n).get());

  CArchivedFile* docs = list.GetFile(0);
  ASSERT_EQ(docs->GetPath(), "docs\\");
  ASSERT_TRUE(docs->GetDirectory());
  docs->DeleteFile();  // marks only the record itself
  EXPECT_EQ(docs->GetAction(), atDelete);
  EXPECT_EQ(list.GetFile(1)->GetAction(), atKeep);
  EXPECT_EQ(list.GetCount(), 8);

  docs->SetAction(atKeep);
  docs->SetAction(atDelete);  // the folder with everything under it
  std::vector<std::pair<std::string, int32_t>> got;
  for (int32_t i = 0; i < list.GetCount(); ++i) got.emplace_back(list.GetFile(i)->GetPath(), list.GetFile(i)->GetAction());
  std::vector<std::pair<std::string, int32_t>> want = {{"docs\\", atDelete},         {"docs\\a.pdf", atDelete},
                                                       {"docs\\sub\\", atDelete},    {"docs\\sub\\b.txt", atDelete},
                                                       {"top.txt", atKeep},          {"docsx\\c.pdf", atAdd}};
  EXPECT_EQ(got, want);
}

TEST(ArchivedFile, CheckingCollection) {
  ArchiveTree t;
  CArchivedFileCollection list;
  t.Fill(list, &t.Root);
  auto dup = NewFile("TOP.TXT");
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { list.Add(dup.get()); }, &msg), 0x2700007);
  EXPECT_EQ(msg, "The archive already contains file with this name (40894471/0x02700007)");
  EXPECT_EQ(test::ErrorCodeOf([&] { list.Clear(); }), 0x2700006);
  EXPECT_EQ(test::ErrorCodeOf([&] { list.RemoveAt(4); }), 0x2700006);
  EXPECT_EQ(list.GetCount(), 5);

  // Simple mode: a plain list.
  CArchivedFileCollection simple;
  simple.SetSimpleMode(true);
  simple.Add(NewFile("a.txt").get());
  simple.Add(NewFile("A.TXT").get());
  EXPECT_EQ(simple.GetCount(), 2);
  EXPECT_EQ(simple.GetFile(0)->GetOwner(), nullptr);
  t.Fill(simple, &t.Root);
  simple.Clear();
  EXPECT_EQ(simple.GetCount(), 0);
}

TEST(ArchivedFile, AssignChecksClass) {
  auto a = NewFile("x\\y.txt");
  a->SetMTime("2024-03-01 14:05:09.007");
  CArchivedFile b;
  b.Assign(a.get());
  EXPECT_EQ(b.GetPath(), "x\\y.txt");
  EXPECT_EQ(b.GetMTime(), "2024-03-01 14:05:09.007");
  CStringNameValuePair other;
  EXPECT_THROW(b.Assign(&other), Exception);
  CArchivedFileCollection list;
  CStringNameValuePairCollection pairs;
  EXPECT_THROW(list.Assign(&pairs), Exception);
}

}  // namespace
}  // namespace ovik
