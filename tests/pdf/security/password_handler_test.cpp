// The Standard handler against qpdf's encrypted files (tests/data/pdf/security,
// made by its make_fixtures.sh), and the document's decryption modes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "pdf/document/document_errors.h"
#include "pdf/document/handler_registry.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/security/password_handler.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "security_test_support.h"

namespace ovik {
namespace {

using sectest::CodeOf;

// Opens encrypted PDFs with a user or owner password and checks the key, the permissions and the
// decrypted text. Open hands the password over through a callback for when loading itself needs
// it. Before asking for the key or decrypting, the tests also put the password straight on the
// handler with GivePassword, so they do not depend on whether loading asked for it. Some tests
// rewrite the encryption dictionary inside the file's bytes and must keep its length, because the
// file refers to its objects by byte offset.
const std::string kDir = OVIK_TEST_DATA_DIR "/pdf/security/";

class PDFPasswordHandler : public ::testing::Test {
protected:
  static void SetUpTestSuite() { sectest::RegisterHandlers(); }

  // The callback stays on the document after this returns, so it holds its own copy of the
  // password. The stream is gone by then too: whatever a test reads later must come from what the
  // document took in while opening.
  static void Open(TElPDFDocument& doc, const std::string& name, const std::string& password = "") {
    doc.OnDecryptionInfoNeeded = [&doc, password](TObject*) { GivePassword(doc, password); };
    TElMemoryStream in(ReadFileBytes(kDir + name));
    doc.Open(in);
  }

  // Null when the document has no encryption handler or one of another type.
  static TElPDFPasswordSecurityHandler* Handler(TElPDFDocument& doc) {
    return dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler());
  }

  // The same text goes in as both user and owner password, so a caller need not say which of the
  // two it is. A failed ASSERT leaves only this function; the calling test runs on.
  static void GivePassword(TElPDFDocument& doc, const std::string& password) {
    TElPDFPasswordSecurityHandler* h = Handler(doc);
    ASSERT_NE(h, nullptr);
    h->SetUserPassword(password);
    h->SetOwnerPassword(password);
  }

  // The content stream of a page.
  static TElPDFStream* Content(TElPDFDocument& doc, int32_t page) {
    TElPDFDictionary* p = doc.GetPageInfo(page)->FPage;
    // The entry may be a reference, so it is resolved before the cast. Anything but a single
    // stream, such as an array of streams, gives null.
    return dynamic_cast<TElPDFStream*>(ResolvePDFObject(p->GetValue("Contents")));
  }

  static std::string PageText(TElPDFDocument& doc, int32_t page) {
    TElPDFStream* s = Content(doc, page);
    // The marker turns a missing stream into a failed comparison instead of a null dereference.
    return s ? StringOf(s->GetDecodedData()) : "<none>";
  }

  static std::string InfoProducer(TElPDFDocument& doc) {
    return StringOf(GetDictString(doc.GetInfoDictionary(), "Producer", false));
  }
};

struct KeyCase {
  std::string Name, R, P, Key;
};

// Each line holds four fields separated by white space: file name, revision, permissions and key.
// The labels in front of the last three are cut off by length, two characters for the first two
// and four for the key. A blank or short line would make substr throw; a file that can't be opened
// gives an empty list.
std::vector<KeyCase> ReadKeys() {
  std::vector<KeyCase> cases;
  std::ifstream in(kDir + "keys.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    KeyCase c;
    std::string r, p, k;
    f >> c.Name >> r >> p >> k;
    c.R = r.substr(2);
    c.P = p.substr(2);
    c.Key = k.substr(4);
    cases.push_back(c);
  }
  return cases;
}

TEST_F(PDFPasswordHandler, FileKeysOfEveryRevisionMatchQpdfForBothPasswords) {
  std::vector<KeyCase> cases = ReadKeys();
  // Without this count an empty list would let the loop below pass without checking anything.
  ASSERT_EQ(cases.size(), 6u);
  for (const KeyCase& c : cases)
    for (const char* password : {"u", "o"}) {
      SCOPED_TRACE(c.Name + " " + password);
      TElPDFDocument doc;
      Open(doc, c.Name + ".pdf", password);
      TElPDFPasswordSecurityHandler* h = Handler(doc);
      ASSERT_NE(h, nullptr);
      GivePassword(doc, password);
      ByteArray key;
      h->GetEncryptionKey(key);
      EXPECT_EQ(BinaryToHexLower(key), c.Key);
      EXPECT_EQ(IntToStr(h->GetRevision()), c.R);
      EXPECT_EQ(IntToStr(h->GetPermissionFlags()), c.P);
    }
}

TEST_F(PDFPasswordHandler, WrongPasswordOpensNothingAndStoresNoKey) {
  for (const char* name : {"rc4_40.pdf", "aes128.pdf", "aes256_r5.pdf", "aes256.pdf"}) {
    SCOPED_TRACE(name);
    TElPDFDocument doc;
    // Opened with an empty password: these files load without the right one, and the password
    // matters only once the key is asked for.
    Open(doc, name);
    TElPDFPasswordSecurityHandler* h = Handler(doc);
    GivePassword(doc, "x");
    EXPECT_FALSE(h->CheckUserPassword());
    EXPECT_FALSE(h->CheckOwnerPassword());
    ByteArray key;
    EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0xB0127);
    EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0xB0127);  // nothing kept from the first try
    EXPECT_EQ(CodeOf([&] { doc.DecryptDocument(); }), 0xB0127);
    // The failed attempts must not spoil the handler: the same object accepts the right password
    // afterwards.
    GivePassword(doc, "u");
    EXPECT_TRUE(h->CheckUserPassword());
    EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0);
  }
  // With object streams the file cannot be read without the password.
  TElPDFDocument doc;
  EXPECT_EQ(CodeOf([&] { Open(doc, "aes256_objstm.pdf", "x"); }), 0xB0127);
  // The same document is opened again, so a failed Open must leave it fit for another try.
  Open(doc, "aes256_objstm.pdf", "u");
  // DecryptDocument was not called here; opening alone has decrypted the document.
  EXPECT_TRUE(doc.GetDecrypted());
  EXPECT_EQ(doc.GetPageCount(), 2);
}

// Reset forgets the key, the keys read and the passwords.
TEST_F(PDFPasswordHandler, ResetForgetsEverySecret) {
  TElPDFDocument doc;
  Open(doc, "aes256.pdf", "u");
  TElPDFPasswordSecurityHandler* h = Handler(doc);
  GivePassword(doc, "u");
  ByteArray key;
  h->GetEncryptionKey(key);
  ASSERT_EQ(key.size(), 32u);
  h->Reset();
  EXPECT_EQ(h->GetRevision(), 3);
  // Emptied first, so that the check after the failing call shows that it wrote nothing into the
  // buffer.
  key.clear();
  EXPECT_EQ(CodeOf([&] { h->GetEncryptionKey(key); }), 0xB0127);
  EXPECT_TRUE(key.empty());
  EXPECT_FALSE(h->CheckUserPassword());
}

TEST_F(PDFPasswordHandler, ModeZeroDecryptsStringsAndStreamsAndDropsEncrypt) {
  for (const char* name : {"rc4_40.pdf", "rc4_128.pdf", "aes128.pdf", "aes256_r5.pdf", "aes256.pdf"}) {
    SCOPED_TRACE(name);
    TElPDFDocument doc;
    // No mode is set, so this runs in the default one.
    Open(doc, name, "o");
    GivePassword(doc, "o");
    doc.DecryptDocument();
    EXPECT_FALSE(doc.GetEncrypted());
    EXPECT_TRUE(doc.GetDecrypted());
    EXPECT_EQ(doc.GetPDFFile()->GetTrailer()->GetValue("Encrypt"), nullptr);
    // The contents were decrypted in place, so nothing is left to decrypt at load time.
    EXPECT_FALSE(doc.GetPDFFile()->HasDecryptHook());
    EXPECT_EQ(PageText(doc, 0), "BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET\n");
    EXPECT_EQ(PageText(doc, 1).substr(0, 2), "BT");
    EXPECT_EQ(InfoProducer(doc), "hand");
    // The stream's parent is the indirect object that holds it, and that is where the change is
    // marked.
    auto* content = dynamic_cast<TElPDFIndirect*>(Content(doc, 0)->GetParent());
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->IsChanged());
  }
}

TEST_F(PDFPasswordHandler, ModesOneAndTwoDecryptStreamsAsTheyLoad) {
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(int(mode));
    TElPDFDocument doc;
    doc.SetDecryptionMode(mode);
    Open(doc, "aes256.pdf", "u");
    GivePassword(doc, "u");
    // Taken before decrypting, so that only updates added by DecryptDocument count in the
    // comparison below.
    size_t updatesBefore = doc.GetPDFFile()->GetUpdates().size();
    doc.DecryptDocument();
    EXPECT_TRUE(doc.GetPDFFile()->HasDecryptHook());
    EXPECT_EQ(InfoProducer(doc), "hand");
    EXPECT_EQ(PageText(doc, 0), "BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET\n");
    TElPDFObject* encrypt = doc.GetPDFFile()->GetTrailer()->GetValue("Encrypt");
    if (mode == 2) {
      // Kept signable: the trailer keeps /Encrypt and nothing is marked changed.
      EXPECT_NE(encrypt, nullptr);
      EXPECT_EQ(doc.GetPDFFile()->GetUpdates().size(), updatesBefore);
    } else {
      EXPECT_EQ(encrypt, nullptr);
      EXPECT_GT(doc.GetPDFFile()->GetUpdates().size(), updatesBefore);
    }
  }
}

TEST_F(PDFPasswordHandler, CancelAtFirstProgressReportChangesNothing) {
  TElPDFDocument doc;
  Open(doc, "aes128.pdf", "u");
  GivePassword(doc, "u");
  int reports = 0;
  doc.OnProgress = [&](TObject*, int32_t, bool& cancel) {
    ++reports;
    cancel = true;
  };
  EXPECT_EQ(CodeOf([&] { doc.DecryptDocument(); }), 0xB0005);
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(doc.GetEncrypted());
  EXPECT_TRUE(doc.GetPDFFile()->GetUpdates().empty());
  // The callback would cancel the next run as well, so it is removed before the retry, which uses
  // the password already set.
  doc.OnProgress = nullptr;
  EXPECT_NE(InfoProducer(doc), "hand");  // still encrypted
  doc.DecryptDocument();
  EXPECT_EQ(InfoProducer(doc), "hand");
}

// A hexadecimal string of the dictionary as a literal string of the same
// bytes, which is shorter.
std::string HexToLiteral(const std::string& hex) {
  std::string out = "(";
  for (uint8_t b : HexToBinary(hex)) {
    if (b == '(' || b == ')' || b == '\\') out += '\\';
    // A reader takes a bare carriage return inside a literal string as a line feed, which would
    // alter the key bytes. Byte 0x0D is therefore written as the two characters \r, just as 0x28
    // becomes \( above.
    if (b == '\r' || b == '\n') out += b == '\r' ? "\\r" : "\\n";
    else out += char(b);
  }
  return out + ")";
}

// /P in its unsigned form (what Ghostscript writes) holds the same bits as
// the signed one: the file opens, the key and the permissions are those of
// /P -4, and the flags are kept in the signed form.
TEST_F(PDFPasswordHandler, UnsignedPermissionsReadAsTheSameBits) {
  std::string text = StringOf(ReadFileBytes(kDir + "rc4_128.pdf"));
  const size_t enc = text.find("/Filter /Standard");
  ASSERT_NE(enc, std::string::npos);
  // Cuts out the dictionary from the nearest "<<" before the filter to just past the first ">>"
  // after it. A nested dictionary in between would make the cut wrong.
  const size_t start = text.rfind("<<", enc), stop = text.find(">>", enc) + 2;
  const std::string old = text.substr(start, stop - start);
  const std::regex keyRe("/([OU]) <([0-9a-fA-F]+)>");
  // 4294967292 is 2^32 - 4, the same 32 bits as -4. The longer number needs room, which the
  // shorter /O and /U strings provide.
  std::string dict = "<< /Filter /Standard /Length 128 /P 4294967292 /R 3 /V 2";
  for (std::sregex_iterator i(old.begin(), old.end(), keyRe), e; i != e; ++i)
    dict += " /" + (*i)[1].str() + " " + HexToLiteral((*i)[2].str());
  dict += " >>";
  // The sizes are unsigned: a longer dictionary would make the padding count below wrap round to a
  // huge number.
  ASSERT_LE(dict.size(), old.size());
  dict.insert(dict.size() - 2, old.size() - dict.size(), ' ');  // the offsets stay
  text.replace(start, old.size(), dict);
  TElPDFDocument doc;
  doc.OnDecryptionInfoNeeded = [&doc](TObject*) { GivePassword(doc, "u"); };
  TElMemoryStream in(BytesOf(text));
  ASSERT_EQ(CodeOf([&] { doc.Open(in); }), 0);
  TElPDFPasswordSecurityHandler* h = Handler(doc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetPermissionFlags(), -4);
  GivePassword(doc, "u");
  ByteArray key;
  h->GetEncryptionKey(key);
  // /P goes into the derivation of the key, so a value read with other bits would give another
  // key.
  EXPECT_EQ(BinaryToHexLower(key), "6836c004cc15007daaf2b54db99fe0b0");
  doc.DecryptDocument();
  EXPECT_EQ(PageText(doc, 0), "BT /F1 24 Tf 72 700 Td (Hello \\(world\\)) Tj ET\n");
  // Beyond 32 bits the value is no permission set.
  text.replace(text.find("/P 4294967292"), 13, "/P 4294967296");
  // 4294967296 is 2^32, one more than 32 bits can hold. It has as many digits as the number it
  // replaces, so the offsets still hold.
  TElPDFDocument other;
  TElMemoryStream again(BytesOf(text));
  EXPECT_EQ(CodeOf([&] { other.Open(again); }), 0xB0123);
}

// Keys of the wrong size never open the document: an empty /O or /U would
// accept any password.
TEST_F(PDFPasswordHandler, KeysOfTheWrongSizeAreRefused) {
  std::string file = StringOf(ReadFileBytes(kDir + "rc4_128.pdf"));
  // Each pair gives /O and /U: first both empty, then both a single byte.
  const char* cases[][2] = {{"()", "()"}, {"<00>", "<00>"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c[0]);
    std::string text = file;
    size_t enc = text.find("/Filter /Standard");
    ASSERT_NE(enc, std::string::npos);
    size_t start = text.rfind("<<", enc);
    // Unlike in the test above, this is where the closing ">>" begins, hence the + 2 wherever the
    // old length is used.
    size_t stop = text.find(">>", enc);
    std::string dict = "<< /Filter /Standard /O " + std::string(c[0]) + " /U " + c[1] + " /P -4 /R 3 /V 2 /Length 128 >>";
    // Padded to the old length so that the offsets stay.
    dict.insert(dict.size() - 2, stop + 2 - start - dict.size(), ' ');
    text.replace(start, stop + 2 - start, dict);
    TElPDFDocument doc;
    TElMemoryStream in(BytesOf(text));
    // Opening itself must refuse the file; no password callback is installed, so no password plays
    // a part.
    EXPECT_EQ(CodeOf([&] { doc.Open(in); }), 0xB0123);
  }
}

}  // namespace
}  // namespace ovik
