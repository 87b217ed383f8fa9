/*
 * Drives CASiCProcessor through opening, listing, extracting, editing and saving, mostly with a
 * fixture that makes a CAdES-signed container in memory. Do_Open loads the input and enters edit
 * mode, in which files and signatures can be used; Do_Close leaves it, saving when passed true and
 * dropping changes when passed false. The tests also hold the failure rules: bad settings, a
 * damaged archive or a cancelled load leave no container open, and a failed save leaves the input
 * file as it was. The tools unzip and zipinfo serve as outside checks.
 */
#include "components/asic/asic_processor.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "components/pki/error_code.h"
#include "containers/asic/asic_test_util.h"

namespace ovik {
namespace {

using asictest::Doc;

std::vector<std::string> Paths(CArchivedFileCollection* files) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < files->GetCount(); ++i) r.push_back(files->GetFile(i)->GetPath());
  return r;
}

// A new fixture is built for each test. The container is made from signer in its initialiser, so
// signer must stay declared before it.
struct ProcessorTest : ::testing::Test {
  asictest::Signer signer;
  ByteArray container = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}, {"dir/b.txt", "two"}});
  CASiCProcessor p{nullptr, nullptr};
};

TEST_F(ProcessorTest, OpenListsFilesAndSignatures) {
  p.SetInputBytes(container);
  p.Do_Open();
  EXPECT_TRUE(p.GetEditMode());
  std::vector<std::string> paths = Paths(p.GetFiles());
  // Gives the position of a path in the list, or the list's size when it is absent, which is what
  // the comparison below relies on.
  auto at = [&](const std::string& s) { return std::find(paths.begin(), paths.end(), s) - paths.begin(); };
  for (const char* s : {"mimetype", "a.txt", "dir\\", "dir\\b.txt", "META-INF\\", "META-INF\\ASiCManifest.xml"})
    EXPECT_LT(at(s), int64_t(paths.size())) << s;
  EXPECT_LT(at("dir\\"), at("dir\\b.txt"));
  EXPECT_LT(at("META-INF\\"), at("META-INF\\ASiCManifest.xml"));
  for (int32_t i = 0; i < p.GetFiles()->GetCount(); ++i) EXPECT_EQ(p.GetFiles()->GetFile(i)->GetAction(), atKeep);

  ASSERT_EQ(p.GetASiCSignatures()->GetCount(), 1);
  CASiCSignature* s = p.GetASiCSignatures()->GetSignature(0);
  EXPECT_EQ(s->GetSignatureType(), castCAdES);
  // Signed names keep the archive's forward slash, unlike the listed paths, and each is followed
  // by CR LF, the last one too.
  EXPECT_EQ(s->GetSignedFiles(), "a.txt\r\ndir/b.txt\r\n");
  EXPECT_FALSE(s->GetIssuerRDN().empty());
  EXPECT_FALSE(s->GetSerialNumber().empty());
  EXPECT_EQ(s->GetFileName(), "signature.p7s");

  // Saved with no output settings: the container comes back as bytes.
  p.Do_Close(true);
  EXPECT_FALSE(p.GetEditMode());
  EXPECT_EQ(p.GetContainer(), nullptr);
  EXPECT_EQ(p.GetFiles()->GetCount(), 0);
  ByteArray saved = p.GetOutputBytes();
  ASSERT_FALSE(saved.empty());
  CASiCProcessor again(nullptr, nullptr);
  again.SetInputBytes(saved);
  again.Do_Open();
  EXPECT_EQ(Paths(again.GetFiles()), paths);
  again.Do_Close(false);
}

TEST_F(ProcessorTest, SettingsCheckedBeforeReading) {
  asictest::TempDir dir;
  asictest::WriteFile(dir / "in.asice", container);
  asictest::WriteFile(dir / "out.asice", container);
  TElMemoryStream stream(container);
  // An empty string leaves that setting out. Of the files named here, in.asice and out.asice exist
  // on disk, so the third row fails on a missing input and the fourth on an output that is already
  // there.
  const struct {
    const char* Input;
    bool Stream;
    const char* Output;
    int32_t Code;
    const char* Message;
  } kCases[] = {
      {"", false, "", 0x100002, "Neither input filename nor an input stream have been provided"},
      {"in.asice", true, "", 0x100002, "Either input filename or input stream should be specified, but not both"},
      {"missing.asice", false, "", 0x1000005, "The input file does not exist"},
      {"in.asice", false, "out.asice", 0x1000006, "The output file with this name already exists"},
  };
  for (const auto& c : kCases) {
    CASiCProcessor q(nullptr, nullptr);
    if (*c.Input) q.SetInputFile(dir / c.Input);
    if (c.Stream) q.SetInputStream(&stream);
    if (*c.Output) q.SetOutputFile(dir / c.Output);
    std::string msg;
    EXPECT_EQ(test::ErrorCodeOf([&] { q.Do_Open(); }, &msg), c.Code) << c.Message;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that allows further detail after the text.
    EXPECT_EQ(msg.rfind(c.Message, 0), 0u) << msg;
    EXPECT_EQ(q.GetContainer(), nullptr);
    EXPECT_FALSE(q.GetEditMode());
  }
}

TEST_F(ProcessorTest, StateErrors) {
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_Close(false); }, &msg), 0x100003);
  EXPECT_EQ(msg.rfind("The document is not opened", 0), 0u);
  p.SetInputBytes(container);
  p.Do_Open();
  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_Open(); }, &msg), 0x100003);
  EXPECT_EQ(msg.rfind("The component is already in edit mode", 0), 0u);
  p.Do_Close(false);
  EXPECT_TRUE(p.GetOutputBytes().empty());

  // A damaged archive: a load failure that keeps the reader's code.
  CASiCProcessor q(nullptr, nullptr);
  q.SetInputBytes(asictest::Bytes("PK not an archive"));
  msg.clear();
  test::ErrorCodeOf([&] { q.Do_Open(); }, &msg);
  EXPECT_EQ(msg.rfind("Failed to load the ASiC container", 0), 0u) << msg;
  EXPECT_EQ(q.GetContainer(), nullptr);
}

TEST_F(ProcessorTest, NewContainerForms) {
  std::string msg;
  // Without the extended setting and with no input document, a new container is refused. After
  // SetExtended(true) the same call gives an ASiC-E one, and a further call while that container
  // is open is an error.
  EXPECT_EQ(test::ErrorCodeOf([&] { p.OpenOrCreateContainer(true); }, &msg), 0x100002);
  EXPECT_EQ(msg.rfind("ASiC-S can only be used with a single input document", 0), 0u);
  p.CloseContainer();
  p.SetExtended(true);
  p.OpenOrCreateContainer(true);
  EXPECT_EQ(p.GetContainer()->GetSignatureForm(), asfASiCE);
  EXPECT_EQ(test::ErrorCodeOf([&] { p.OpenOrCreateContainer(false); }, &msg), 0x100003);
  p.CloseContainer();

  // Property names are matched without regard to case: the name is given in lower case here and in
  // mixed case below. A container created afterwards takes the changed setting over.
  EXPECT_EQ(p.GetConfigProp("useutf8filenames"), "True");
  p.SetConfigProp("UseUTF8Filenames", "false");
  EXPECT_FALSE(p.GetUseUTF8Filenames());
  EXPECT_FALSE(p.CreateContainer()->UseUTF8Filenames);
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// A source that fails halfway through the archive being written.
class TFailingStream : public TElMemoryStream {
public:
  TFailingStream() : TElMemoryStream(ByteArray(4096, 'x')) {}
  // Each read returns at most 1024 of the 4096 bytes, so the first succeeds and the second,
  // starting at position 1024, throws. Without the cap one large read could drain the stream and
  // the failure would not occur.
  int64_t Read(void* buffer, int64_t count) override {
    if (GetPosition() >= 1024) throw EStreamError("injected read failure");
    return TElMemoryStream::Read(buffer, std::min<int64_t>(count, 1024));
  }
};

TEST_F(ProcessorTest, FailedInPlaceSaveKeepsTheInput) {
  asictest::TempDir dir;
  const std::string path = dir / "in.asice";
  asictest::WriteFile(path, container);
  p.SetInputFile(path);
  // Input and output are the same file, so a save that wrote straight to the path would destroy
  // the container when it failed midway.
  p.SetOutputFile(path);
  p.Do_Open();
  TFailingStream source;
  // The stream is read when the container is written, so the error appears in Do_Close(true) and
  // not here; source must live until then.
  p.GetContainer()->AddFromStream(&source, "late.bin");
  std::string msg;
  msg.clear();
  test::ErrorCodeOf([&] { p.Do_Close(true); }, &msg);
  EXPECT_EQ(msg.rfind("Failed to compress the ASiC container", 0), 0u) << msg;
  EXPECT_TRUE(p.GetEditMode());  // still open: it may be closed without saving
  EXPECT_EQ(asictest::ReadFile(path), container);
  p.Do_Close(false);
  EXPECT_FALSE(p.GetEditMode());
  EXPECT_EQ(asictest::ReadFile(path), container);
  int status = -1;
  std::string out = test::RunTool("unzip -tqq '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST_F(ProcessorTest, Extraction) {
  asictest::TempDir dir;
  std::filesystem::create_directory(dir / "out");
  p.SetInputBytes(container);
  p.SetOutputPath(dir / "out");
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_ExtractFile("a.txt"); }, &msg), 0x100003);
  p.Do_Open();

  // Only root files the signature covers; never "mimetype" or files in folders.
  p.Do_ExtractFiles(0);
  EXPECT_EQ(asictest::ReadFile(dir / "out/a.txt"), asictest::Bytes("one"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/dir"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/mimetype"));
  msg.clear();
  // The container has one signature, at index 0, so 1 is the first index out of range.
  test::ErrorCodeOf([&] { p.Do_ExtractFiles(1); }, &msg);
  EXPECT_EQ(msg.rfind("Index out of bounds", 0), 0u) << msg;

  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_ExtractFile("dir"); }, &msg), 0x100007);
  EXPECT_EQ(msg.rfind("The archive entry is a directory", 0), 0u) << msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_ExtractFile("none.txt"); }, &msg), 0x100007);
  EXPECT_EQ(msg.rfind("The specified file was not found in archive", 0), 0u) << msg;
  p.Do_ExtractFile("dir/b.txt");  // the reader writes the entry by its own name
  EXPECT_EQ(asictest::ReadFile(dir / "out/b.txt"), asictest::Bytes("two"));
  p.Do_Close(false);
}

TEST_F(ProcessorTest, ExtractionStaysBelowOutputPath) {
  asictest::TempDir dir;
  std::filesystem::create_directories(dir / "a/b/out");
  // From a/b/out the entry name climbs two levels, so a plain join of the two paths would write
  // a/evil.txt. The final check looks in each folder from the temporary root down to the output
  // path.
  ByteArray evil = asictest::RawZip({{"mimetype", asictest::kMimeE}, {"../../evil.txt", asictest::Bytes("x")}});
  p.SetInputBytes(evil);
  p.SetOutputPath(dir / "a/b/out");
  p.Do_Open();
  int32_t tried = 0;
  for (int32_t i = 0; i < p.GetFiles()->GetCount(); ++i) {
    std::string path = p.GetFiles()->GetFile(i)->GetPath();
    // Listed paths use backslashes, so they are turned into the forward slashes of the archive
    // name before searching and extracting.
    for (char& c : path)
      if (c == '\\') c = '/';
    if (p.GetFiles()->GetFile(i)->GetDirectory() || path.find("evil") == std::string::npos) continue;
    EXPECT_THROW(p.Do_ExtractFile(path), Exception) << path;
    ++tried;
  }
  // Proves that the loop reached the entry; if the list had left it out, the loop would pass
  // without testing anything.
  EXPECT_EQ(tried, 1);
  EXPECT_THROW(p.Do_ExtractFile("../../evil.txt"), Exception);
  p.Do_Close(false);
  for (const char* where : {"evil.txt", "a/evil.txt", "a/b/evil.txt", "a/b/out/evil.txt"})
    EXPECT_FALSE(std::filesystem::exists(dir / where)) << where;
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

TEST(ASiCProcessorRemove, WholeSignatureFileGoes) {
  asictest::Signer signer;
  // Two digest algorithms give two signatures in the list that share one signature.p7s. Removing
  // index 1 therefore takes index 0 with it, along with the manifest, and leaves a.txt alone.
  ByteArray two = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}},
                                               {SB_ALGORITHM_DGST_SHA256, SB_ALGORITHM_DGST_SHA384});
  CASiCProcessor p(nullptr, nullptr);
  p.SetInputBytes(two);
  p.Do_Open();
  ASSERT_EQ(p.GetASiCSignatures()->GetCount(), 2);
  std::string msg;
  msg.clear();
  test::ErrorCodeOf([&] { p.RemoveSignature(2); }, &msg);
  EXPECT_EQ(msg.rfind("Index out of bounds", 0), 0u) << msg;
  p.RemoveSignature(1);
  EXPECT_EQ(p.GetASiCSignatures()->GetCount(), 0);
  EXPECT_EQ(p.GetContainer()->GetSignatureCount(), 0);
  p.Do_Close(true);
  ByteArray saved = p.GetOutputBytes();
  EXPECT_TRUE(asictest::EntryData(saved, "META-INF/signature.p7s").empty());
  EXPECT_TRUE(asictest::EntryData(saved, "META-INF/ASiCManifest.xml").empty());
  EXPECT_EQ(asictest::EntryData(saved, "a.txt"), asictest::Bytes("one"));
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

// Collects the non-empty lines as a set, so order and repeats do not count. With firstColumn a
// line is cut at its first tab; a line without a tab is kept whole, as find then returns npos.
std::set<std::string> Lines(const std::string& text, bool firstColumn) {
  std::set<std::string> r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) r.insert(firstColumn ? line.substr(0, line.find('\t')) : line);
  return r;
}

// The probe's file list names what zipinfo names, "mimetype" and META-INF included.
TEST_F(ProcessorTest, ProbeFilesMatchZipinfo) {
  asictest::TempDir dir;
  const std::string path = dir / "t.asice";
  // Folders the archive does not store are still listed (the tree makes
  // them), so each archive here stores its folders.
  ByteArray signedRoot = asictest::MakeCAdESContainer(signer, {{"a.txt", "one"}});
  std::filesystem::create_directories(dir / "src/dir/sub");
  asictest::WriteFile(dir / "src/mimetype", asictest::kMimeE);
  asictest::WriteFile(dir / "src/dir/sub/b.txt", asictest::Bytes("two"));
  int zipped = -1;
  // The mimetype entry goes in first and uncompressed, in a call of its own; the recursive call
  // then adds dir with entries for its folders. The && chain makes the exit status show a failure
  // of either step.
  test::RunTool("cd '" + dir.path + "/src' && zip -qX0 ../z.zip mimetype && zip -qXr ../z.zip dir", &zipped);
  ASSERT_EQ(zipped, 0);
  ByteArray explicitFolders = asictest::ReadFile(dir / "z.zip");
  for (const ByteArray& bytes : {signedRoot, explicitFolders}) {
    asictest::WriteFile(path, bytes);
    int status = -1;
    const std::string files = test::RunTool(std::string(OVIK_PROBE_PATH) + " asic files '" + path + "'", &status);
    ASSERT_EQ(status, 0) << files;
    const std::string names = test::RunTool("zipinfo -1 '" + path + "'", &status);
    ASSERT_EQ(status, 0) << names;
    EXPECT_EQ(Lines(files, true), Lines(names, false));
    EXPECT_NE(files.find("mimetype\t"), std::string::npos);
  }
}

}  // namespace
}  // namespace ovik

namespace ovik {
namespace {

struct TCancellingSink : IASiCProcessorEvents {
  int32_t Loaded = 0;
  void FireContainerLoaded(bool& Cancel) override {
    ++Loaded;
    Cancel = true;
  }
  void FireFileExtractionStart(const std::string&, int64_t, const std::string&, bool&, std::string&) override {}
};

TEST_F(ProcessorTest, CancelledLoadLeavesNothingOpen) {
  TCancellingSink sink;
  p.SetASiCSink(&sink);
  p.SetInputBytes(container);
  std::string msg;
  EXPECT_EQ(test::ErrorCodeOf([&] { p.Do_Open(); }, &msg), 0x100006);
  EXPECT_EQ(msg.rfind("Cancelled by the user", 0), 0u) << msg;
  EXPECT_EQ(sink.Loaded, 1);
  EXPECT_EQ(p.GetContainer(), nullptr);
  EXPECT_FALSE(p.GetEditMode());
  EXPECT_EQ(p.GetFiles()->GetCount(), 0);
  // Detaching the sink lets the same processor open the same input, and also keeps p, a fixture
  // member that outlives the local sink, from holding a dangling pointer.
  p.SetASiCSink(nullptr);
  p.Do_Open();  // nothing was left half open
  p.Do_Close(false);
}

}  // namespace
}  // namespace ovik
