// Bundles: the strict reader (names, sizes, configuration records, digests)
// and the writers, against bundles made by Python's zipfile and read back by it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/run_tool.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

struct TItem {
  std::string name;
  std::string data;
};

// Every byte is written as a \x escape, so quotes, line ends and NUL bytes in a name or content
// cannot break the generated script: "A'" becomes b'\x41\x27'.
std::string PyBytes(const std::string& s) {
  std::string out = "b'";
  char buf[8];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  }
  return out + "'";
}

// Writes a ZIP with Python's zipfile; names are bytes taken as they stand
// (a NUL byte is patched in afterwards, zipfile cuts names at NUL).
void PyZip(const std::string& path, const std::vector<TItem>& items, bool deflate = false) {
  // The script collects in fix the pairs of placeholder name and real name that are swapped after
  // the archive is closed.
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w'," +
                       std::string(deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + ")\nfix=[]\n";
  for (auto& i : items) {
    std::string name = i.name;
    if (name.find('\0') != std::string::npos) {
      // The placeholder is as long as the real name, so the later byte replacement shifts no
      // offset and no length field. "a\0b.pdf" is written as "a#b.pdf" and then patched wherever
      // the archive spells the name, in the local header and in the central directory.
      for (char& c : name)
        if (c == '\0') c = '#';
      script += "fix.append((" + PyBytes(name) + "," + PyBytes(i.name) + "))\n";
    }
    // writestr takes the method from the ZipInfo it is given, not from the archive, so the
    // archive's method has to be copied over or deflate would have no effect.
    script += "zi=zipfile.ZipInfo(" + PyBytes(name) + ".decode('utf-8'))\nzi.compress_type=z.compression\n"
              "z.writestr(zi," + PyBytes(i.data) + ")\n";
  }
  script += "z.close()\nd=open(sys.argv[1],'rb').read()\nfor a,b in fix: d=d.replace(a,b)\n"
            "open(sys.argv[1],'wb').write(d)\n";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python runs it.
  std::ofstream(path + ".py") << script;
  int status = -1;
  test::RunTool("/usr/bin/python3 " + path + ".py " + path, &status);
  // ASSERT needs a function returning void and leaves only this helper: after a failure here the
  // calling test still runs on to its own checks.
  ASSERT_EQ(status, 0);
}

// Each argument becomes one line ending in CR LF; an empty argument makes a blank line, which the
// reader counts as a line of its own.
std::string Cfg(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

// Bytes of a hexadecimal text as octal escapes of printf(1).
std::string Octal(const std::string& hex) {
  // Always three digits, so a digit that follows is not drawn into the escape: the octet 30 hex
  // becomes \060.
  std::string out;
  char buf[8];
  for (uint8_t b : HexToBinary(hex)) {
    std::snprintf(buf, sizeof buf, "\\%03o", b);
    out += buf;
  }
  return out;
}

// Points the extraction folder into the test's own root, so that DmsEmpty sees what the reader
// unpacked in this test and nothing else. The base SetUp has to come first because it sets root.
class BundleTest : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngSetDefaults();
    DocMngSysDirectory = root + "DMS/";
    fs::create_directories(DocMngSysDirectory);
  }
  // Reads path as a local job; the error text when it fails.
  std::string Read(TDocMng& job, const std::string& path) {
    // Opened for writing too, since SaveQCFG later writes the answer back over the same bundle.
    auto s = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    try {
      job.ReadZipAQCFG(true, s);
    } catch (const std::exception&) {
      // The text comes from the job and not from the exception, so the tests compare what the job
      // itself reports.
      return job.DocMngError();
    }
    return std::string();
  }
  bool DmsEmpty() { return fs::is_empty(DocMngSysDirectory); }
};

// One document takes up to six lines: FILE, HASH and NOTICE for the document, then the same three
// for its signature. The rows show that keys match in any letter case, that a repeated HASH line
// does not fail the read, and that blanks around each path segment and around the media type are
// dropped, so "docs/ sub /b.txt" is found as docs/sub/b.txt.
TEST_F(BundleTest, ReadsFoldersConfigurationIniAndMimetype) {
  std::string zip = root + "in.qcfg";
  PyZip(zip, {{"mimetype", "application/vnd.etsi.asic-e+zip"},
              {" a.pdf ", "%PDF-1.7 a"},
              {"docs/ sub /b.txt", "text b"},
              {"META-INF/dms.cfg", Cfg({"FILE=a.pdf", "HASH=", "HASH=ignored", "NOTICE=Content-Type: application/pdf",
                                        "file=", "hash=", "notice=Content-Type:  application/pdf \t",
                                        "FILE=docs/sub/b.txt", "HASH=", "NOTICE=text/plain", "FILE=b.ASiCE", "HASH=",
                                        "NOTICE=Content-Type: application/vnd.etsi.asic-e+zip"})},
              {"META-INF/settings.ini", "[Ovik]\nFisWidget=1\n"},
              {"META-INF/signatures.p7s", "ignored"},
              {"meta-inf/c.xml", "<c/>"}});
  TDocMng job;
  ASSERT_EQ(Read(job, zip), "");
  auto& list = job.FileList();
  // Eight entries go in and two come out: the mimetype entry and everything under META-INF, in
  // either letter case, stay off the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].second->FFileName, "a.pdf");
  // An empty signature FILE with a PDF media type means the signature goes into the document
  // itself.
  EXPECT_EQ(list[0].second->FSigType, STpdf);
  EXPECT_EQ(list[0].second->FMimeSigFile, "application/pdf");
  EXPECT_EQ(list[0].second->FFileStream->ReadBytes(), BytesOf("%PDF-1.7 a"));
  EXPECT_EQ(list[1].second->FFileName, "docs/sub/b.txt");
  EXPECT_EQ(list[1].second->FMimeFile, "text/plain");
  EXPECT_EQ(list[1].second->FSigType, STasice);
  // The configuration names b.ASiCE, but the bundle holds no such entry, so there is no stream to
  // open.
  EXPECT_EQ(list[1].second->FSigFileStream, nullptr);
  EXPECT_TRUE(job.isForSig);
  ASSERT_TRUE(job.ReloadIni());
  EXPECT_EQ(job.SettingsIniFile()->ReadString("Ovik", "FisWidget", ""), "1");
  // A SHA-512 DigestInfo is 19 octets of prefix and 64 of digest. Those 83 octets give 111 Base64
  // characters without padding, and the leading octets 30 51 come out as "MF".
  EXPECT_EQ(job.cfgDId().size(), 111u);
  EXPECT_EQ(job.cfgDId().substr(0, 2), "MF");
}

// Without META-INF/dms.cfg nothing is marked for signing. The entry ending in .DSId names its
// document, here doc.pdf, yet stays on the list itself, while MimeType is dropped although its
// letter case differs from the usual one.
TEST_F(BundleTest, WithoutConfigurationDSIdNamesTheDocument) {
  std::string zip = root + "in.zip";
  PyZip(zip, {{"doc.pdf", "%PDF"}, {"doc.pdf.DSId", "x"}, {"MimeType", "x"}});
  TDocMng job;
  ASSERT_EQ(Read(job, zip), "");
  EXPECT_EQ(job.SigDocFile(), "doc.pdf");
  ASSERT_EQ(job.FileList().size(), 2u);
  for (auto& [n, e] : job.FileList()) EXPECT_EQ(e->FSigType, noSType);
  EXPECT_FALSE(job.isForSig);
}

TEST_F(BundleTest, ConfigurationRecordsAsATable) {
  struct Case {
    std::string cfg;
    std::string error;  // "" = accepted
  } cases[] = {
      {Cfg({"FILE=a.pdf", "HASH=", "NOTICE=application/pdf"}), "Error CFG Sig FILE is last [3]"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf", ""}), "Error CFG FILE is missing [5]"},
      {Cfg({"FILE=a.pdf"}), "Error CFG FILE is last [1]"},
      {Cfg({"HASH="}), "Error CFG FILE is missing [0]"},
      {Cfg({"FILE=a.pdf", "NOTICE=x"}), "Error CFG HASH is missing [1]"},
      {Cfg({"FILE=a.pdf", "HASH=", "NOTICE=x", "HASH="}), "Error CFG Sig FILE is missing [3]"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=", "NOTICE=x"}), "Error CFG Sig HASH is missing [3]"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH="}), "Error unknown sigMimeType "},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=content-type: application/pdf"}), ""},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=Content-type: application/xhtml+xml"}),
       "Error unknown sigMimeType Content-type: application/xhtml+xml"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=a.p7s", "HASH=", "NOTICE=Content-Type: application/pkcs7-signature"}),
       "Application support signature creation of PAdES and ASiC-E. Unsupported: application/pkcs7-signature"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=a.pdf.tst", "HASH=", "NOTICE=application/vnd.etsi.timestamp-token"}),
       "Application support signature creation of PAdES and ASiC-E. Unsupported: "
       "application/vnd.etsi.timestamp-token"},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=a.ASiCE", "HASH=", "NOTICE=application/xml"}), ""},
      {Cfg({"FILE=a.pdf", "HASH=", "FILE=../a.ASiCE", "HASH=", "NOTICE=application/vnd.etsi.asic-e+zip"}),
       "Error CFG Sig FILE name refused: ../a.ASiCE"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    // Each row overwrites the same bundle, and a fresh job reads it, so no error text carries over
    // from the row before.
    std::string zip = root + "t.qcfg";
    PyZip(zip, {{"a.pdf", "%PDF"}, {"META-INF/dms.cfg", c.cfg}});
    TDocMng job;
    std::string err = Read(job, zip);
    EXPECT_EQ(err, c.error.empty() ? "" : "DocMng ReadCfg Error " + c.error);
  }
}

// A HASH line is compared with the document's content. One changed letter fails, an empty line
// skips the check, and an MD5 identifier is refused although it matches the content exactly.
TEST_F(BundleTest, HashLinesAreCheckedWithStrongDigestsOnly) {
  std::string doc = root + "a.pdf";
  std::ofstream(doc) << "%PDF-1.7 contract";
  // The file DId as an outside tool makes it: prefix, SHA-512, Base64url.
  std::string did = test::Chomp(test::RunTool(
      "(printf '" + Octal("3051300d060960864801650304020305000440") + "'; "
      "openssl dgst -sha512 -binary " + doc + ") | basenc --base64url -w0 | tr -d '='"));
  // Checked before use, because a failed openssl or basenc would give a short text, and the
  // refusals below would then pass for the wrong reason.
  ASSERT_EQ(did.size(), 111u);
  std::string md5 = test::Chomp(test::RunTool(
      "(printf '" + Octal("3020300c06082a864886f70d020505000410") + "'; "
      "openssl dgst -md5 -binary " + doc + ") | basenc --base64url -w0 | tr -d '='"));
  struct Case {
    std::string content, hash, error;
  } cases[] = {
      {"%PDF-1.7 contract", did, ""},
      {"%PDF-1.7 contracT", did, "Error CheckDId docFile fileName: a.pdf"},
      {"%PDF-1.7 contract", md5, "Error CheckDId docFile fileName: a.pdf"},
      {"anything", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.hash);
    std::string zip = root + "h.qcfg";
    // The joined HASH text is a temporary that lives until the whole PyZip call ends; Cfg has
    // copied it into its own string long before that.
    PyZip(zip, {{"a.pdf", c.content},
                {"META-INF/dms.cfg", Cfg({"FILE=a.pdf", ("HASH=" + c.hash).c_str(), "FILE=", "HASH=",
                                          "NOTICE=application/pdf"})}});
    TDocMng job;
    EXPECT_EQ(Read(job, zip), c.error.empty() ? "" : "DocMng ReadCfg Error " + c.error);
  }
}

TEST_F(BundleTest, HostileNamesAreRefusedBeforeExtraction) {
  // The length is given because a plain literal would end at the NUL and leave just "a".
  std::string nul("a\0b.pdf", 7);
  // The names with blanks matter because the reader trims each segment: " .. /x.pdf" turns into
  // "../x.pdf" and "a/ /b.pdf" gets an empty segment. A check made on the untrimmed text would
  // miss both.
  std::vector<std::string> all = {"../x.pdf", "/x",       "a/../../b.pdf", nul,        "a\\b.pdf",
                                  "a//b.pdf", "./a.pdf", "a/ /b.pdf",     " .. /x.pdf"};
  for (auto& name : all) {
    SCOPED_TRACE(name);
    std::string zip = root + "n.qcfg";
    // The acceptable entry stands first, so a reader that unpacked while it checked would already
    // have put ok.pdf into the folder.
    PyZip(zip, {{"ok.pdf", "%PDF"}, {name, "%PDF"}});
    TDocMng job;
    EXPECT_NE(Read(job, zip).find("Error bundle entry name refused"), std::string::npos);
    // Looked at while the job is still alive, so an empty folder cannot be the result of its
    // destructor tidying up.
    EXPECT_TRUE(DmsEmpty());
  }
}

TEST_F(BundleTest, SizesAndCountsAreCapped) {
  std::string bomb = root + "bomb.qcfg";
  // 8 MiB of zeros deflate to a few kilobytes, so only a limit on the unpacked size can stop this
  // entry.
  PyZip(bomb, {{"zeros.pdf", std::string(8 << 20, '\0')}}, true);
  std::string many = root + "many.qcfg";
  ASSERT_EQ(system(("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                    "for i in range(100000): z.writestr('e%d' % i, b'')\" " + many).c_str()), 0);
  {
    TDocMng job;
    // The limit belongs to this one job and is set to 1 MiB before the read; the jobs below run
    // with the default limits.
    job.Limits.MaxEntrySize = 1 << 20;
    EXPECT_NE(Read(job, bomb).find("Error bundle entry is larger than allowed: zeros.pdf"), std::string::npos);
    EXPECT_TRUE(DmsEmpty());
  }
  {
    TDocMng job;
    // 100000 empty entries have no content to speak of, so it is their number that trips the
    // limit, under the default settings.
    EXPECT_NE(Read(job, many).find("Error bundle holds too many entries"), std::string::npos);
    EXPECT_TRUE(DmsEmpty());
  }
  {
    TDocMng job;  // within the limits the same bundle is read
    EXPECT_EQ(Read(job, bomb), "");
  }
}

// Any page may post a bundle of many tiny documents: reading one costs a
// few file opens per entry. The reader runs under strace, which stops it
// at a budget of opens that trying every number taken before would pass
// many times over.
TEST_F(BundleTest, ManyEntriesAreReadInLinearWork) {
  // Trying each taken number for every new file would cost about 5000 * 4999 / 2, or 12.5 million
  // opens. The budget is 5 * 5000 = 25000, so linear work fits and quadratic work is cut short
  // early.
  const int32_t entries = 5000;
  const std::string many = root + "many.qcfg";
  ASSERT_EQ(system(("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                    "for i in range(" + std::to_string(entries) + "): z.writestr('d/e%d.txt' % i, b'x')\" " + many)
                       .c_str()),
            0);
  const std::string budget = std::to_string(5 * entries);
  int status = -1;
  // strace kills the probe when it reaches the budget. The lines it had printed by then are still
  // counted, so a reader that does too much shows up as a count below 5000 rather than as a test
  // that hangs.
  const std::string out = test::RunTool("strace -f -qq -o /dev/null -e trace=openat "
                                        "-e inject=openat:signal=SIGKILL:when=" + budget + " " OVIK_PROBE_PATH
                                        " app bundle read " + many + " 2>&1 | grep -c ' file=d/e'",
                                        &status);
  EXPECT_EQ(out, std::to_string(entries) + "\n");
}

// Entries of a ZIP as Python reads them: name, flag bits, method, content.
std::string PyList(const std::string& zip) {
  // 0x800 is the flag bit for UTF-8 names and method 0 means stored. Reading the content also
  // makes Python verify each CRC, so a damaged entry spoils the output.
  return test::RunTool("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n"
                       "for i in z.infolist(): print(i.filename, hex(i.flag_bits & 0x800), i.compress_type, "
                       "repr(z.read(i)))\" " + zip);
}

// The set of files decides how they are to be signed. If all are PDF, in any letter case, each is
// signed in place and its signature FILE is empty. If one is not, all share one container named
// after the first file, so a.pdf with n.txt gives a.pdf.ASiCE for both. A lone .ASiCE file is its
// own container, and an unknown extension is listed as application/octet-stream.
TEST_F(BundleTest, CreateWritesStoredEntriesAndRecords) {
  std::string a = root + "a.pdf", b = root + "B.PDF", t = root + "n.txt", x = root + "x.ASiCE", u = root + "u.xyz";
  for (auto& p : {a, b, t, x, u}) std::ofstream(p) << "data";
  struct Case {
    std::vector<std::string> files;
    std::string cfg;
  } cases[] = {
      {{a, b}, "FILE=a.pdf\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\nFILE=\r\nHASH=\r\n"
               "NOTICE=Content-Type: application/pdf\r\nFILE=B.PDF\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n"
               "FILE=\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n"},
      {{a, t}, "FILE=a.pdf\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\nFILE=a.pdf.ASiCE\r\nHASH=\r\n"
               "NOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\nFILE=n.txt\r\nHASH=\r\n"
               "NOTICE=Content-Type: text/plain\r\nFILE=a.pdf.ASiCE\r\nHASH=\r\n"
               "NOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n"},
      {{x}, "FILE=x.ASiCE\r\nHASH=\r\nNOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\nFILE=x.ASiCE\r\n"
            "HASH=\r\nNOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n"},
      {{u}, "FILE=u.xyz\r\nHASH=\r\nNOTICE=Content-Type: application/octet-stream\r\nFILE=u.xyz.ASiCE\r\nHASH=\r\n"
            "NOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cfg);
    // Owns the streams that files refers to by plain pointer. The pointers stay good while this
    // vector grows, because only the unique_ptrs move and not the streams.
    std::vector<std::unique_ptr<TElFileStream>> streams;
    std::vector<std::pair<std::string, TElStream*>> files;
    for (auto& f : c.files) {
      streams.push_back(std::make_unique<TElFileStream>(f, fmOpenRead));
      files.push_back({f, streams.back().get()});
    }
    std::string out = root + "out.qcfg";
    {
      // The inner block closes the output file before Python opens it.
      TElFileStream s(out, fmCreate);
      CreateQCFG(s, files);
    }
    std::string expect;
    // Entries keep the order of the input and only the last part of each path; the META-INF folder
    // and its configuration follow them.
    for (auto& f : c.files) expect += fs::path(f).filename().string() + " 0x800 0 b'data'\n";
    std::string pyCfg;
    // Python prints CR and LF inside a bytes value as \r and \n, so the expected text has to be
    // spelled the same way.
    for (char ch : c.cfg) pyCfg += ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : std::string(1, ch);
    expect += "META-INF/ 0x800 0 b''\nMETA-INF/dms.cfg 0x800 0 b'" + pyCfg + "'\n";
    EXPECT_EQ(PyList(out), expect);
  }
}

// The answer holds the documents and an entry for each folder above them, but no META-INF. The
// third record names A.PDF, which differs from a.pdf in letter case alone, and it adds no second
// entry.
TEST_F(BundleTest, SaveWritesResultTreeAndKeepsTheBundleOnFailure) {
  std::string zip = root + "job.qcfg";
  PyZip(zip, {{"a.pdf", "A"}, {"dir/sub/file.pdf", "F"},
              {"META-INF/dms.cfg", Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf",
                                        "FILE=dir/sub/file.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf",
                                        "FILE=A.PDF", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf"})}});
  std::string copy = root + "copy.qcfg";
  fs::copy_file(zip, copy);
  {
    TDocMng job;
    ASSERT_EQ(Read(job, zip), "");
    // A result stream that cannot be read fails the save half way.
    job.FileList()[1].second->FFileStream = std::make_shared<TElFileStream>(root, fmOpenRead);
    // The first document can still be written before the second one fails, so the comparison below
    // shows that a half-made answer never reaches the bundle.
    EXPECT_ANY_THROW(job.SaveQCFG());
    EXPECT_EQ(job.DocMngError().rfind("DocMng WriteQCfg Error ", 0), 0u);
    EXPECT_EQ(ReadFileBytes(zip), ReadFileBytes(copy));
    // The working file beside the bundle has to be gone after a failure as well.
    EXPECT_FALSE(fs::exists(zip + ".tmp0"));
  }
  TDocMng job;
  // Reading the same path again works only because the failed save left it whole.
  ASSERT_EQ(Read(job, zip), "");
  job.SaveQCFG();
  EXPECT_EQ(PyList(zip), "a.pdf 0x800 0 b'A'\ndir/ 0x800 0 b''\ndir/sub/ 0x800 0 b''\ndir/sub/file.pdf 0x800 0 b'F'\n");
  // The job's stream now reads the new file.
  EXPECT_EQ(job.GetZIPStream()->ReadBytes(), ReadFileBytes(zip));
}

// Two files under one name in a job's answer (made here, as the reader
// refuses such a bundle) fail the save with the name: neither is left out
// without a word, and the bundle keeps what it held.
TEST_F(BundleTest, TwoFilesUnderOneAnswerNameFailTheSave) {
  // Names collide without regard to letter case, and signature files count as well as documents:
  // B.PDF as a signature file meets the document b.pdf, and A.pdf meets a.pdf.
  std::string zip = root + "two.qcfg";
  PyZip(zip, {{"a.pdf", "A"}, {"b.pdf", "B"},
              {"META-INF/dms.cfg", Cfg({"FILE=a.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf",
                                        "FILE=b.pdf", "HASH=", "FILE=", "HASH=", "NOTICE=application/pdf"})}});
  const ByteArray posted = ReadFileBytes(zip);
  struct Case {
    std::vector<std::pair<std::string, std::string>> Added;  // entries added: document, signature file
    std::string Name;
  } cases[] = {{{{"c.pdf", "B.PDF"}}, "B.PDF"},
               {{{"A.pdf", ""}}, "A.pdf"},
               // An identifier beside b.pdf, and a signature file under its name.
               {{{"b.pdf.DSId", ""}, {"c.pdf", "b.pdf.DSId"}}, "b.pdf.DSId"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDocMng job;
    ASSERT_EQ(Read(job, zip), "");
    for (auto& [doc, sig] : c.Added) {
      auto e = std::make_unique<TFileAndSigFile>();
      // The entry is marked as part of the job, like those the reader makes, so that the save
      // takes it into the answer.
      e->FInJob = true;
      e->FFileName = doc;
      e->FFileStream = job.GetTmpFStream(".x", false);
      e->FSigFileName = sig;
      if (!sig.empty()) e->FSigFileStream = job.GetTmpFStream(".x", false);
      job.FileList().push_back({doc, std::move(e)});
    }
    EXPECT_ANY_THROW(job.SaveQCFG());
    // The word Error stands twice because the prefix ends with it and the message begins with it.
    EXPECT_EQ(job.DocMngError(), "DocMng WriteQCfg Error Error answer names collide: " + c.Name);
    EXPECT_EQ(ReadFileBytes(zip), posted);
  }
}

// An error recorded in a local job leaves the user's bundle alone. In a web job it replaces the
// whole content with a single error.txt, since the bundle is the answer the caller gets back.
TEST_F(BundleTest, ErrorAnswerIsValidUtf8AndOnlyForWebJobs) {
  std::string zip = root + "e.qcfg";
  PyZip(zip, {{"a.pdf", "A"}});
  ByteArray before = ReadFileBytes(zip);
  {
    TDocMng local;
    ASSERT_EQ(Read(local, zip), "");
    local.SetDocMngError("DocMng WriteQCfg Error disk full");
    local.SaveQCFG();
    EXPECT_EQ(ReadFileBytes(zip), before);
  }
  TElFileStream posted(zip, fmOpenReadWrite);
  TDocMng web;
  // This overload takes the stream of the request by pointer and makes a web job; posted stays
  // owned by the test.
  ASSERT_TRUE(web.ReadZipAQCFG(&posted));
  web.SetDocMngError("Chyba \xC5\xA0 \xED\xA0\x80 end");  // Š, then a lone surrogate
  web.SaveQCFG();
  // The text starts with the UTF-8 byte order mark EF BB BF. The two octets of the valid letter
  // pass unchanged, and the three octets of the surrogate become one replacement character, EF BF
  // BD.
  EXPECT_EQ(PyList(zip), "error.txt 0x800 0 b'\\xef\\xbb\\xbfChyba \\xc5\\xa0 \\xef\\xbf\\xbd end'\n");
  EXPECT_EQ(posted.ReadBytes(), ReadFileBytes(zip));  // the handler's stream reads the answer
}

}  // namespace
}  // namespace ovik
