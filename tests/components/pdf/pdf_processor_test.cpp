// The processor base and the decryption processor over real files: input
// and output, temporary files, configuration names, attachments, actions,
// and opening protected documents.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include "components/pki/records/certificate_record.h"
#include "support/run_tool.h"
#include "test_processor.h"

namespace ovik {
namespace {

using test::CodeOf;
using test::RunTool;
using test::TScratchDir;
using test::TTestPDFProcessor;

// The constant ends in a slash, so fixture paths are appended to it without a separator.
const std::string kData = OVIK_TEST_DATA_DIR "/";
const std::string kFields = kData + "components/pdf/fields.pdf";
const std::string kPages = kData + "pdf/document/pages.pdf";

// Uses lstat, so a symbolic link counts as present even when its target is gone; the link itself
// is examined, not what it points to.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Refused inputs are tried in both open modes, so the read-only and the working-copy path must
// agree on code, message and a null stream. The messages repeat the code in decimal and hex:
// 0x100002 is 1048578.
TEST(PDFProcessor, InputChecksAndSources) {
  const ByteArray bytes = ReadFileBytes(kFields);
  TElMemoryStream stream(ReadFileBytes(kPages));
  struct Case {
    std::string File;
    bool Stream;
    bool Bytes;
    int32_t Code;
    std::string Message;
  };
  // The second row also sets the bytes, yet the message names the file and the stream: bytes on
  // top of them do not change the conflict reported.
  const Case cases[] = {
      {"", false, false, 0x100002, "Neither input filename nor an input stream have been provided (1048578/0x00100002)"},
      {kFields, true, true, 0x100002,
       "Either input filename or input stream should be specified, but not both (1048578/0x00100002)"},
      {"/nonexistent/in.pdf", false, false, 0x1900001, "The input file does not exist (26214401/0x01900001)"},
  };
  for (const Case& c : cases) {
    for (bool update : {false, true}) {
      TTestPDFProcessor p;
      p.SetInputFile(c.File);
      if (c.Stream) p.SetInputStream(&stream);
      if (c.Bytes) p.SetInputBytes(bytes);
      std::string message;
      EXPECT_EQ(CodeOf([&] { p.Open(update); }, &message), c.Code);
      EXPECT_EQ(message, c.Message);
      EXPECT_EQ(p.GetPDFStream(), nullptr);
    }
  }
  // File over bytes, stream over bytes; a read-only stream input is read in place.
  TTestPDFProcessor p;
  p.SetInputBytes(bytes);
  p.SetInputFile(kPages);
  p.Open(false);
  EXPECT_EQ(p.GetPages()->GetCount(), 7);
  p.Close(false);
  // The file name has to go before the stream comes in, since the two together are refused with
  // 0x100002. The bytes set at the start are still there, which is what makes this open a test of
  // stream over bytes.
  p.SetInputFile("");
  p.SetInputStream(&stream);
  stream.SetPosition(0);
  p.Open(false);
  EXPECT_EQ(p.GetPDFStream(), &stream);
  EXPECT_EQ(p.GetPages()->GetCount(), 7);
  p.Close(false);
  // An update copy leaves the caller's stream where it was.
  stream.SetPosition(5);
  p.Open(true);
  EXPECT_NE(p.GetPDFStream(), &stream);
  EXPECT_EQ(stream.GetPosition(), 5);
  p.Close(false);
  // The input stream has just opened without trouble, so the refusal comes from the output side: a
  // file and a stream together are a conflict there too, with the same code as for input.
  p.SetOutputFile("/tmp/x.pdf");
  TElMemoryStream out;
  p.SetOutputStream(&out);
  EXPECT_EQ(CodeOf([&] { p.Open(true); }), 0x100002);
}

TEST(PDFProcessor, TemporaryFileNames) {
  TScratchDir tp;
  TTestPDFProcessor p;
  p.SetConfigProp("TempPath", tp.Path);
  p.SetInputFile("/some/where/report.pdf");
  // Keeps the returned streams alive until the test ends. The names climb because the earlier
  // files still occupy theirs: report.tmp, then report.tmp1, then report.tmp2. The input path need
  // not exist; its base name is what counts.
  std::vector<std::unique_ptr<TElStream>> held;
  for (const char* name : {"report.tmp", "report.tmp1", "report.tmp2"}) {
    held.push_back(p.MakeTempFileName());
    EXPECT_EQ(p.GetTempFile(), tp.Path + "/" + name);
    struct stat st;
    ASSERT_EQ(::lstat(p.GetTempFile().c_str(), &st), 0);
    // Masking with 0777 drops the file type bits; what is left must be read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // No usable extension: the counter runs on the name itself and ends.
  for (const char* in : {"/x/README", "/x/notes."}) {
    p.SetInputFile(in);
    // Cuts the three characters of "/x/", so the expected names are README and README1, then
    // notes. and notes.1, with the final dot kept.
    std::string base = std::string(in).substr(3);
    held.push_back(p.MakeTempFileName());
    EXPECT_EQ(p.GetTempFile(), tp.Path + "/" + base);
    held.push_back(p.MakeTempFileName());
    EXPECT_EQ(p.GetTempFile(), tp.Path + "/" + base + "1");
  }
  p.SetInputFile("");
  held.push_back(p.MakeTempFileName());
  EXPECT_EQ(p.GetTempFile(), tp.Path + "/temp.tmp");
  // A trailing slash in the setting must not be doubled in the result. The match below covers the
  // whole string, so a second slash would fail it.
  p.SetConfigProp("TempPath", tp.Path + "/");
  std::string scratch;
  held.push_back(p.MakeTempStreamFileName(scratch));
  EXPECT_TRUE(std::regex_match(scratch, std::regex(tp.Path + "/sbxt[0-9A-F]{8}\\.tmp"))) << scratch;
  // A folder that is not there: the open fails and leaves no stream.
  TTestPDFProcessor q;
  q.SetConfigProp("TempPath", tp.Path + "/missing");
  q.SetInputFile(kFields);
  std::string message;
  CodeOf([&] { q.Open(true); }, &message);
  // With a start position of 0, rfind can match at the beginning alone, so this is a prefix test
  // and the rest of the message is free to vary.
  EXPECT_EQ(message.rfind("Failed to create a temporary file", 0), 0u) << message;
  EXPECT_EQ(q.GetPDFStream(), nullptr);
}

TEST(PDFProcessor, PlantedLinkIsNeverFollowed) {
  TScratchDir tp, other;
  const std::string target = other.Path + "/precious";
  WriteFileBytes(target, BytesOf("keep me"));
  // The link sits on fields.tmp, the first name tried for fields.pdf. The working copy therefore
  // has to land on fields.tmp1, and neither writing nor cleaning up may touch the link or its
  // target.
  ASSERT_EQ(::symlink(target.c_str(), (tp.Path + "/fields.tmp").c_str()), 0);
  TTestPDFProcessor p;
  p.SetConfigProp("TempPath", tp.Path);
  p.SetInputFile(kFields);
  p.Open(true);
  EXPECT_EQ(p.GetTempFile(), tp.Path + "/fields.tmp1");
  p.Close(true);
  EXPECT_EQ(StringOf(ReadFileBytes(target)), "keep me");
  // After the close the folder holds the link alone: the working copy is gone and the link was not
  // taken for one.
  EXPECT_EQ(tp.Entries(), std::vector<std::string>{"fields.tmp"});
  // No output file or stream was set, so the result is read back as bytes. Nothing was changed in
  // the document, and the saved copy equals the input byte for byte.
  EXPECT_EQ(p.GetOutputBytes(), ReadFileBytes(kFields));
}

TEST(PDFProcessor, WorkingFilesGoOnEveryPath) {
  TScratchDir tp, out;
  const ByteArray input = ReadFileBytes(kFields);
  // A fresh processor is made for each way of ending, so that its destruction at the bottom of the
  // loop is part of what is tested. Whatever the path, the temporary folder must then be empty.
  for (int path = 0; path < 4; ++path) {
    auto p = std::make_unique<TTestPDFProcessor>();
    p->SetConfigProp("TempPath", tp.Path);
    p->SetInputFile(kFields);
    p->Open(true);
    EXPECT_FALSE(tp.Entries().empty());
    switch (path) {
      case 0:  // success
        p->SetOutputFile(out.Path + "/ok.pdf");
        p->Close(true);
        EXPECT_EQ(ReadFileBytes(out.Path + "/ok.pdf"), input);
        break;
      case 1:  // not saved: no output
        p->SetOutputFile(out.Path + "/none.pdf");
        p->Close(false);
        EXPECT_FALSE(Exists(out.Path + "/none.pdf"));
        break;
      case 2:  // the output cannot be written: stream and copy still go
        p->SetOutputFile(out.Path + "/missing/dir/out.pdf");
        // In these tests -1 from CodeOf stands for no error at all. The close has to report the
        // failed write and still let go of its stream.
        EXPECT_NE(CodeOf([&] { p->Close(true); }), -1);
        EXPECT_EQ(p->GetPDFStream(), nullptr);
        break;
      case 3:  // destroyed while open
        break;
    }
    // For the path that never calls Close, this destruction is the one chance to remove the
    // working copy; for the others it must cope with a copy already gone.
    p.reset();
    EXPECT_EQ(tp.Entries(), std::vector<std::string>{}) << path;
  }
  EXPECT_EQ(out.Entries(), std::vector<std::string>{"ok.pdf"});
  // A name given up is not deleted again once another processor holds it.
  auto first = std::make_unique<TTestPDFProcessor>();
  TTestPDFProcessor second;
  for (TTestPDFProcessor* p : {first.get(), &second}) {
    p->SetConfigProp("TempPath", tp.Path);
    p->SetInputFile(kFields);
  }
  first->Open(true);
  first->Close(false);
  second.Open(true);
  // The first close released the name, so the second processor gets the same one, while the first
  // still reports it. Destroying the first now must leave the file alone, because it belongs to
  // the second.
  EXPECT_EQ(second.GetTempFile(), first->GetTempFile());
  first.reset();
  EXPECT_TRUE(Exists(second.GetTempFile()));
  second.Close(false);
}

// Expected permission bits from qpdf's own account of the file.
int32_t QpdfPermissions(const std::string& text) {
  const std::pair<const char*, int32_t> lines[] = {
      {"modify annotations: allowed", 0x01},      {"modify document assembly: allowed", 0x02},
      {"extract for any purpose: allowed", 0x04}, {"extract for accessibility: allowed", 0x08},
      {"modify forms: allowed", 0x10},            {"print high resolution: allowed", 0x20},
      {"print low resolution: allowed", 0x40},    {"modify other: allowed", 0x80},
  };
  // Bits are gathered by plain substring search, and a line that says anything but "allowed" adds
  // nothing. Forms and low resolution print allowed together, for example, give 0x10 + 0x40 =
  // 0x50.
  int32_t r = 0;
  for (const auto& [line, bit] : lines)
    if (text.find(line) != std::string::npos) r |= bit;
  return r;
}

// Encrypts the same fixture with qpdf in several schemes, then opens the results with the right
// passwords, a wrong one, and one supplied by the event handler.
TEST(PDFProcessor, PasswordDocumentsAgreeWithQpdf) {
  TScratchDir dir;
  struct Case {
    const char* Args;
    const char* Algorithm;
    int32_t RC4Bits;
    bool Hardened;
  };
  // Args is placed after the user password "u" and the owner password "o" on the qpdf command
  // line. RC4Bits is 0 for the AES rows, and Hardened is false for the --force-R5 row alone.
  const Case cases[] = {
      {"40 --print=n --modify=n", "RC4", 40, true},
      {"128 --use-aes=n --print=none --modify=none", "RC4", 128, true},
      {"128 --use-aes=y --print=none --modify=none", "AES128", 0, true},
      {"256 --force-R5 --print=none --modify=none", "AES256", 0, false},
      {"256 --print=none --modify=none", "AES256", 0, true},
      // Objects in object streams: the credentials are asked for while opening.
      {"256 --print=none --modify=none --extract=n -- --object-streams=generate", "AES256", 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = dir.Path + "/e" + std::to_string(n++) + ".pdf";
    int status = 0;
    std::string args = c.Args;
    // The encryption options of qpdf must be closed by "--". The object stream row brings its own,
    // because a general option follows it; the rest get theirs here.
    if (args.find(" -- ") == std::string::npos) args += " --";
    RunTool("qpdf --allow-weak-crypto --encrypt u o " + args + " '" + kFields + "' '" + file + "'", &status);
    ASSERT_EQ(status, 0) << c.Args;
    for (const char* password : {"u", "o"}) {
      // The expected bits are asked for again with the password under test, so both sides of the
      // comparison opened the document the same way.
      const int32_t expected = QpdfPermissions(RunTool("qpdf --show-encryption --password=" +
                                                       std::string(password) + " '" + file + "'"));
      TTestPDFProcessor p;
      p.SetInputFile(file);
      p.SetPassword(password);
      p.Open(false);
      const CPDFDocumentInfo* info = p.GetDocumentInfo();
      EXPECT_EQ(info->GetEncryptionType(), petPassword);
      EXPECT_EQ(info->GetEncryptionAlgorithm(), c.Algorithm) << c.Args;
      EXPECT_EQ(p.GetConfigProp("RC4KeyBits"), std::to_string(c.RC4Bits)) << c.Args;
      EXPECT_EQ(p.GetConfigProp("HardenedKeyGeneration"), c.Hardened ? "True" : "False") << c.Args;
      EXPECT_EQ(info->GetPermissions(), expected) << c.Args << " " << password;
      // One encryption event is raised even when the password set beforehand is right; its
      // NeedCredential flag tells this case from the one where something is still missing.
      ASSERT_EQ(p.Encrypted.size(), 1u);
      EXPECT_FALSE(p.Encrypted[0].NeedCredential);
      EXPECT_EQ(p.GetPages()->GetCount(), 3);
      p.Close(false);
    }
    // A wrong password without a handler: one event, then the error.
    TTestPDFProcessor wrong;
    wrong.SetInputFile(file);
    wrong.SetPassword("nope");
    std::string message;
    EXPECT_EQ(CodeOf([&] { wrong.Open(false); }, &message), 0x1900005);
    EXPECT_EQ(message, "Invalid password (26214405/0x01900005)");
    ASSERT_EQ(wrong.Encrypted.size(), 1u);
    EXPECT_TRUE(wrong.Encrypted[0].NeedCredential);
    // A handler that supplies the password is asked once.
    TTestPDFProcessor asked;
    asked.SetInputFile(file);
    // The password is set from inside the event, and clearing skip lets the load go on with it. A
    // second event would mean that the new password had not been picked up.
    asked.OnEncrypted = [&](bool& skip) {
      asked.SetPassword("u");
      skip = false;
    };
    asked.Open(false);
    EXPECT_EQ(asked.Encrypted.size(), 1u);
    asked.Close(false);
  }
}

TEST(PDFProcessor, CertificateEncryptedDocument) {
  const std::string dir = kData + "pdf/security/";
  // The PKCS #12 file is opened with its password and brings the private key; the PEM certificate
  // below comes without one and so cannot decrypt.
  CCertificate withKey(dir + "ee.p12", "pw");
  CCertificate withoutKey(dir + "ee.pem");
  TTestPDFProcessor p;
  p.SetInputFile(dir + "pubsec.pdf");
  p.SetDecryptionCertificate(&withKey);
  p.Open(false);
  ASSERT_EQ(p.Encrypted.size(), 1u);
  EXPECT_TRUE(p.Encrypted[0].CertUsed);
  EXPECT_FALSE(p.Encrypted[0].NeedCredential);
  EXPECT_NE(p.Encrypted[0].IssuerRDN.find("PDF Recipient"), std::string::npos);
  EXPECT_EQ(p.GetDocumentInfo()->GetEncryptionType(), petCertificate);
  EXPECT_EQ(p.GetDocumentInfo()->GetEncryptionAlgorithm(), "AES256");
  p.Close(false);

  TTestPDFProcessor q;
  q.SetInputFile(dir + "pubsec.pdf");
  q.SetDecryptionCertificate(&withoutKey);
  std::string message;
  // Failing to decrypt with a certificate has its own code, 0x1900006, apart from the 0x1900005 of
  // a wrong password. The event was still raised once, and says that a credential is needed.
  EXPECT_EQ(CodeOf([&] { q.Open(false); }, &message), 0x1900006);
  EXPECT_EQ(message, "Failed to decrypt the file (26214406/0x01900006)");
  ASSERT_EQ(q.Encrypted.size(), 1u);
  EXPECT_TRUE(q.Encrypted[0].NeedCredential);
}

// A file the library encrypted for a recipient, with restricted permissions.
TEST(PDFProcessor, CertificateEncryptedByTheLibrary) {
  TScratchDir dir;
  const std::string sec = kData + "pdf/security/";
  const std::string file = dir.Path + "/cert.pdf";
  int status = 0;
  // Print, fill in forms and accessibility only, in the recipient entry's layout.
  RunTool(std::string(OVIK_PROBE_PATH) + " pdf encrypt '" + kFields + "' '" + file + "' --recipient " + sec +
              "ee.pem --aes256 --perms " + std::to_string(0x04000000 | 0x00010000 | 0x00020000),
          &status);
  ASSERT_EQ(status, 0);
  CCertificate withKey(sec + "ee.p12", "pw");
  TTestPDFProcessor p;
  p.SetInputFile(file);
  p.SetDecryptionCertificate(&withKey);
  p.Open(false);
  EXPECT_EQ(p.GetDocumentInfo()->GetEncryptionType(), petCertificate);
  // These are the bits of QpdfPermissions: low resolution print, forms and accessibility, 0x58
  // together. The values given to the encrypting command use a different layout, so they must have
  // been translated on loading.
  EXPECT_EQ(p.GetDocumentInfo()->GetPermissions(), 0x40 | 0x10 | 0x08);
  // The field count and the attachment text show that the content itself was decrypted, beyond the
  // facts read from the encryption dictionary.
  EXPECT_EQ(p.GetConfigProp("EmptySignatureFieldCount"), "2");
  EXPECT_EQ(StringOf(p.Do_GetAttachedBytes(0)), "field fixture data\n");
  p.Close(false);
}

TEST(PDFProcessor, ConfigurationNames) {
  TTestPDFProcessor p;
  // With no document open, counts are "0" and indexed names give an empty string instead of an
  // error. The lower-case name shows that case is ignored in lookups.
  EXPECT_EQ(p.GetConfigProp("PageInfoCount"), "0");
  EXPECT_EQ(p.GetConfigProp("PageInfoWidth[0]"), "");
  EXPECT_EQ(p.GetConfigProp("signaturedtstime[0]"), "");
  EXPECT_EQ(p.GetConfigProp("EnableOldSignatures"), "False");
  p.SetConfigProp("enableoldsignatures", "yes");
  EXPECT_EQ(p.GetConfigProp("EnableOldSignatures"), "True");
  // The code here is 0, not -1: the bad boolean does raise an error, but one that carries no code.
  EXPECT_EQ(CodeOf([&] { p.SetConfigProp("EnableOldSignatures", "maybe"); }), 0);
  std::string message;
  CodeOf([&] { p.SetConfigProp("XMPMetadataContent", "00"); }, &message);
  EXPECT_EQ(message, "The document is not opened");
  CodeOf([&] { p.GetConfigProp("NoSuchName"); }, &message);
  EXPECT_EQ(message, "Unknown config property name: NoSuchName");

  p.SetInputFile(kPages);
  p.Open(false);
  // The boxes and rotations reported by pdfinfo serve as the independent reference for the seven
  // pages.
  const std::string boxes = RunTool("pdfinfo -f 1 -l 7 -box '" + kPages + "'");
  for (int i = 0; i < 7; ++i) {
    auto get = [&](const std::string& name) { return p.GetConfigProp("PageInfo" + name + "[" + std::to_string(i) + "]"); };
    std::smatch m;
    // The page number is padded by pdfinfo, hence one or more blanks before it; the blank after it
    // ends the number, so 1 cannot match the start of 10.
    const std::string page = "Page +" + std::to_string(i + 1) + " ";
    ASSERT_TRUE(std::regex_search(boxes, m, std::regex(page + "rot: +([0-9]+)")));
    EXPECT_EQ(get("Rotate"), m[1].str());
    for (const char* box : {"Media", "Crop"}) {
      const std::string n = "([-0-9.]+) +";
      ASSERT_TRUE(std::regex_search(boxes, m, std::regex(page + box + "Box: +" + n + n + n + "([-0-9.]+)")));
      const char* corners[] = {"LLX", "LLY", "URX", "URY"};
      // Capture groups count from 1, so corner k is group k + 1. Corners are reported as whole
      // numbers, and nearbyint in its default mode sends halves to the even neighbour: 842.5
      // becomes 842.
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(get(std::string(box) + corners[k]), std::to_string(int(std::nearbyint(std::stod(m[k + 1].str())))))
            << i << box << corners[k];
    }
  }
  EXPECT_EQ(p.GetConfigProp("pageinfowidth[0]"), p.GetConfigProp("PageInfoWidth[0]"));
  // An index must be plain decimal digits between brackets: letters, a missing bracket, a hex
  // prefix and a leading blank are all refused, with the same code as a name that does not exist.
  for (const char* bad : {"PageInfoWidth[x]", "PageInfoWidth0]", "PageInfoWidth[0x1]", "PageInfoWidth[ 1]",
                          "PageInfoNothing[0]", "SignatureWidth[0]"})
    EXPECT_EQ(CodeOf([&] { p.GetConfigProp(bad); }), 0x100004) << bad;
  // A negative index has a code of its own. Index 7, one past the last of the seven pages, shares
  // its code with the malformed names above.
  EXPECT_EQ(CodeOf([&] { p.GetConfigProp("PageInfoWidth[-1]"); }), 0xB0003);
  CodeOf([&] { p.GetConfigProp("PageInfoWidth[7]"); }, &message);
  EXPECT_EQ(message, "Property index out of bound (1048580/0x00100004)");
  p.Close(false);

  p.SetInputFile(kFields);
  p.Open(false);
  EXPECT_EQ(p.GetConfigProp("EmptySignatureFieldCount"), "2");
  // Name is appended to "EmptySignatureField" to form the full property name. Field 0 measures 120
  // by 40 but its view size is 40 by 120, so the two pairs must not be mixed up.
  struct Field {
    const char* Name;
    const char* Value;
  };
  for (const Field& f : {Field{"Name[0]", "empty1"}, Field{"Width[0]", "120"}, Field{"Height[0]", "40"},
                         Field{"ViewWidth[0]", "40"}, Field{"ViewHeight[0]", "120"}, Field{"OffsetX[0]", "10"},
                         Field{"OffsetY[0]", "20"}, Field{"Page[0]", "1"}, Field{"FieldFlags[0]", "readonly,noexport"},
                         Field{"Flags[1]", ""}, Field{"ViewWidth[1]", "100"}, Field{"ViewHeight[1]", "40"},
                         Field{"Page[1]", "2"}})
    EXPECT_EQ(p.GetConfigProp(std::string("EmptySignatureField") + f.Name), f.Value) << f.Name;
  EXPECT_EQ(p.GetConfigProp("SignatureCount"), "0");
  // The same name gave an empty string while nothing was open. With a document open and no
  // signatures in it, index 0 is out of bounds.
  EXPECT_EQ(CodeOf([&] { p.GetConfigProp("SignatureDTSTime[0]"); }), 0x100004);
  // The metadata is passed as hex, two digits to a byte. The eight digits here are read back
  // unchanged; the three of "3C7" leave half a byte over and are refused.
  p.SetConfigProp("XMPMetadataContent", "3C782F3E");
  EXPECT_EQ(p.GetConfigProp("XMPMetadataContent"), "3C782F3E");
  EXPECT_NE(CodeOf([&] { p.SetConfigProp("XMPMetadataContent", "3C7"); }), -1);
  p.Close(false);
}

TEST(PDFProcessor, AttachmentsAndActions) {
  TScratchDir out;
  TTestPDFProcessor p;
  CStringNameValuePairCollection none;
  // Actions and attachments need an open document; before that both calls fail with 0x100003,
  // whatever their arguments.
  EXPECT_EQ(CodeOf([&] { p.ExecuteAction("RemoveEmptySignatureField", none); }), 0x100003);
  EXPECT_EQ(CodeOf([&] { p.SaveAttachment(0, "", nullptr); }), 0x100003);
  p.SetInputFile(kFields);
  p.Open(true);
  ASSERT_EQ(p.GetAttachedFiles()->GetCount(), 1);
  CMailAttachment* a = p.GetAttachedFiles()->GetMailAttachment(0);
  EXPECT_EQ(a->GetFilename(), "data.pdf");
  EXPECT_EQ(a->GetDescription(), "the data");
  EXPECT_EQ(a->GetContentType(), "application");
  EXPECT_EQ(a->GetContentSubtype(), "Data");
  // Opening fills in the names and types but leaves the data empty; the content is fetched through
  // Do_GetAttachedBytes further down.
  EXPECT_TRUE(a->GetData().empty());
  const std::string listed = RunTool("qpdf --list-attachments --verbose '" + kFields + "'");
  EXPECT_NE(listed.find("preferred name: " + a->GetFilename()), std::string::npos) << listed;
  EXPECT_NE(listed.find("description: " + a->GetDescription()), std::string::npos) << listed;
  EXPECT_NE(listed.find("mime type: " + a->GetContentType() + "/"), std::string::npos) << listed;
  EXPECT_EQ(StringOf(p.Do_GetAttachedBytes(0)), "field fixture data\n");
  TElMemoryStream s;
  // A file name and a stream together are refused as they are for input and output. Index 1 is
  // past the single attachment and fails with a different code.
  EXPECT_EQ(CodeOf([&] { p.SaveAttachment(0, out.Path + "/a", &s); }), 0x100002);
  EXPECT_EQ(CodeOf([&] { p.SaveAttachment(1, "", nullptr); }), 0x100001);
  p.Do_GetAttachedFile(0, out.Path + "/a");
  EXPECT_EQ(StringOf(ReadFileBytes(out.Path + "/a")), "field fixture data\n");

  CStringNameValuePairCollection params;
  // An index that is no number raises no error here, and both empty fields are removed: the count
  // goes from 2 to 0.
  params.AddPair("Index", "abc");
  params.AddPair("UnsignKind", "uskFull");
  EXPECT_EQ(p.ExecuteAction("removeemptysignaturefield", params), "");
  EXPECT_EQ(p.GetConfigProp("EmptySignatureFieldCount"), "0");
  EXPECT_EQ(CodeOf([&] { p.ExecuteAction("Nothing", params); }), 0x100001);
  p.SetDocumentChanged(true);
  p.SetOutputFile(out.Path + "/removed.pdf");
  p.Close(true);
  // Reading the saved file with a second processor shows that the removal reached the output and
  // not just the state in memory.
  TTestPDFProcessor q;
  q.SetInputFile(out.Path + "/removed.pdf");
  q.Open(false);
  EXPECT_EQ(q.GetConfigProp("EmptySignatureFieldCount"), "0");
  q.Close(false);
}

TEST(PDFProcessor, SignatureListAndCoverage) {
  const std::string file = kData + "pdf/signatures/pdfsig_twice.pdf";
  const int64_t size = int64_t(ReadFileBytes(file).size());
  TTestPDFProcessor p;
  p.SetInputFile(file);
  p.Open(false);
  ASSERT_EQ(p.GetSignatures()->GetCount(), 2);
  CPDFSignature* first = p.GetSignatures()->GetSignature(0);
  CPDFSignature* last = p.GetSignatures()->GetSignature(1);
  // A later revision follows the first signature: it covers less than the file.
  EXPECT_GT(first->GetCoverageEndsAt(), 0);
  EXPECT_LT(first->GetCoverageEndsAt(), size);
  EXPECT_FALSE(first->GetCoversWholeFile());
  EXPECT_EQ(last->GetCoverageEndsAt(), size);
  EXPECT_TRUE(last->GetCoversWholeFile());
  EXPECT_FALSE(first->GetSignatureBytes().empty());
  // The two property names lead to the same value, which is also the one in the signature record.
  EXPECT_EQ(p.GetConfigProp("SignatureName[0]"), p.GetConfigProp("SignatureSignatureName[0]"));
  EXPECT_EQ(p.GetConfigProp("SignatureName[0]"), first->GetSignatureName());
  EXPECT_EQ(p.GetConfigProp("SignatureDTSTime[0]"), "");
  // Unlike NoSuchName, an unknown name after the "SignatureDTS" prefix gives an empty string. The
  // index is still checked: 2 is past the last of the two signatures.
  EXPECT_EQ(p.GetConfigProp("SignatureDTSWhatever[0]"), "");
  EXPECT_EQ(CodeOf([&] { p.GetConfigProp("SignatureDTSTime[2]"); }), 0x100004);
  p.Close(false);
  // Byte ranges that do not describe one revision: listed, coverage -1.
  p.SetInputFile(kData + "pdf/signatures/wrapped_range.pdf");
  p.Open(false);
  ASSERT_EQ(p.GetSignatures()->GetCount(), 1);
  EXPECT_EQ(p.GetSignatures()->GetSignature(0)->GetCoverageEndsAt(), -1);
  EXPECT_FALSE(p.GetSignatures()->GetSignature(0)->GetCoversWholeFile());
  p.Close(false);
}

// Without the switch the signature is still listed, but with a negative certificate index and no
// certificates. With it both appear, while the level stays pslLegacy either way.
TEST(PDFProcessor, OlderHandlerSignaturesNeedTheSwitch) {
  for (bool old : {false, true}) {
    TTestPDFProcessor p;
    p.SetInputFile(kData + "pdf/signatures/rsa_sha1.pdf");
    p.SetConfigProp("EnableOldSignatures", old ? "True" : "False");
    p.Open(false);
    ASSERT_EQ(p.GetSignatures()->GetCount(), 1);
    CPDFSignature* s = p.GetSignatures()->GetSignature(0);
    EXPECT_EQ(s->GetCertificateIndex() >= 0, old);
    EXPECT_EQ(p.GetCertificates()->GetCount() > 0, old);
    EXPECT_FALSE(s->GetTimestamped());
    EXPECT_EQ(s->GetLevel(), pslLegacy);
    p.Close(false);
  }
}

TEST(PDFProcessor, CancelledLoadAndPasswordWiping) {
  TTestPDFProcessor p;
  p.SetInputFile(kFields);
  p.CancelLoad = true;
  std::string message;
  EXPECT_EQ(CodeOf([&] { p.Open(false); }, &message), 0x100006);
  EXPECT_EQ(message, "Cancelled by the user (1048582/0x00100006)");
  // The cancellation takes effect at the DocumentLoaded notification, so that one is recorded and
  // nothing follows it; the stream is given up although loading had got that far.
  EXPECT_EQ(p.Notifications, std::vector<std::string>{"DocumentLoaded"});
  EXPECT_EQ(p.GetPDFStream(), nullptr);

  // A replaced password leaves nothing of itself in the buffer it used.
  const std::string secret = "correct horse battery staple";
  p.SetPassword(secret);
  // The address and capacity are noted while the 28-character password is stored. The check after
  // the replacement stops the test if the buffer was reallocated, because the old pointer would
  // then no longer be valid to read.
  const uint8_t* buffer = p.PasswordBuffer().data();
  const size_t capacity = p.PasswordBuffer().capacity();
  p.SetPassword("x");
  ASSERT_EQ(p.PasswordBuffer().data(), buffer);
  // Index 0 holds the new "x". The loop goes up to the old capacity, not the new size, since
  // leftovers of the longer password would sit past the end of the short one.
  for (size_t i = 1; i < capacity; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(p.GetPassword(), "x");
  RegisterPDFSecurityHandlers();
}

}  // namespace
}  // namespace ovik
