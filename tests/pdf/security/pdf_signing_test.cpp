// New signatures written by the document: one revision each, placeholders
// patched in place, checked by the library itself and by pdfsig, qpdf and
// openssl; and what saving does to the caller's bytes when it fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <regex>

#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "pdf/security/public_key_handler.h"
#include "pki/x509/cert_storage.h"
#include "pki/x509/certificate.h"
#include "rtl/streams.h"
#include "rtl/text.h"
#include "security_test_support.h"
#include "signing_test_support.h"
#include "pdf/document/document_test_support.h"
#include "support/pdf_text_edits.h"
#include "support/run_tool.h"

namespace ovik {
namespace {

const std::string kSignerDir = OVIK_TEST_DATA_DIR "/pdf/signatures/";
const std::string kPlain = OVIK_TEST_DATA_DIR "/pdf/xref_stream.pdf";

std::string SigningTemp(const std::string& leaf) { return "/tmp/ovik_pdfsign_" + std::to_string(getpid()) + leaf; }

// A stream that refuses every write past a byte budget, as a full disk would.
class TFailingStream : public TElMemoryStream {
public:
  TFailingStream(ByteArray data, int64_t budget) : TElMemoryStream(std::move(data)), FBudget(budget) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (count > FBudget) throw EWriteError("Stream write error");
    FBudget -= count;
    return TElMemoryStream::Write(buffer, count);
  }

private:
  int64_t FBudget;
};

// Opens the document with the user password "u", decrypted in `mode`.
void OpenDecrypted(TElPDFDocument& doc, TElStream& io, uint8_t mode) {
  doc.SetDecryptionMode(mode);
  doc.OnDecryptionInfoNeeded = [&](TObject*) {
    if (auto* p = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.GetEncryptionHandler())) p->SetUserPassword("u");
  };
  doc.Open(io);
  if (!doc.GetDecrypted()) {
    doc.OnDecryptionInfoNeeded(&doc);
    doc.DecryptDocument();
  }
}

class PDFSigning : public sectest::SigningFixture {
protected:
  // Certifies the document in io in place, allowing no changes.
  void Certify(TElMemoryStream& io) {
    TElPDFDocument doc;
    doc.Open(io);
    TElPDFSignature* s = AddSigned(doc);
    s->FSignatureType = 1;
    s->FAllowedChanges = 1;
    doc.Close(true);
  }
};

TEST_F(PDFSigning, TwoRevisionsValidateHereAndInOutsideTools) {
  const ByteArray original = ReadFileBytes(kPlain);
  TElMemoryStream io(original);
  int32_t window = 0;
  {
    TElPDFDocument doc;
    doc.Open(io);
    TElPDFSignature* first = AddSigned(doc);
    first->FExtraSpace = 100;
    AddSigned(doc);
    window = Handlers[0]->EstimateSignatureSize(false) + 100;
    doc.Close(true);
  }
  const ByteArray& out = io.Bytes();
  ASSERT_GT(out.size(), original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin()));
  const std::string text = StringOf(out);
  std::vector<std::string> ranges, contents;
  const std::regex rangeRe("/ByteRange (\\[[0-9 ]*\\][ ]*)\r\n"), contentsRe("/Contents (<[0-9A-F]*>)");
  for (std::sregex_iterator i(text.begin(), text.end(), rangeRe), e; i != e; ++i) ranges.push_back((*i)[1]);
  for (std::sregex_iterator i(text.begin(), text.end(), contentsRe), e; i != e; ++i) contents.push_back((*i)[1]);
  ASSERT_EQ(ranges.size(), 2u);
  ASSERT_EQ(contents.size(), 2u);
  for (const std::string& r : ranges) EXPECT_EQ(r.size(), 46u) << r;
  EXPECT_EQ(contents[0].size(), size_t(2 * window + 2));

  TElPDFDocument check;
  TElMemoryStream again(out);
  check.Open(again);
  ASSERT_EQ(check.GetSignatureCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TElPDFSignature* s = check.GetSignature(i);
    EXPECT_TRUE(s->Validate(false)) << i;
    EXPECT_TRUE(s->CoversRevision()) << i;
    EXPECT_EQ(s->CoversWholeFile(), i == 1) << i;
  }
  EXPECT_EQ(check.GetSignature(0)->FSignatureName, "Signature1");
  EXPECT_EQ(check.GetSignature(1)->FSignatureName, "Signature2");

  const std::string file = SigningTemp(".pdf");
  WriteFileBytes(file, out);
  const std::string pdfsig = test::RunTool("pdfsig " + file + " 2>/dev/null");
  test::RunTool("cd /tmp && pdfsig -dump " + file + " >/dev/null 2>&1");
  size_t valid = 0;
  for (size_t at = 0; (at = pdfsig.find("Signature is Valid.", at)) != std::string::npos; ++at) ++valid;
  EXPECT_EQ(valid, 2u) << pdfsig;
  EXPECT_EQ(pdfsig.find("Total document signed"), pdfsig.rfind("Total document signed")) << pdfsig;
  EXPECT_NE(pdfsig.find("Total document signed"), std::string::npos) << pdfsig;
  int status = -1;
  test::RunTool("qpdf --check " + file + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  // The second signature's CMS over its ranges cut from the file.
  TElPDFSignature* last = check.GetSignature(1);
  ByteArray covered;
  for (int32_t k = 0; k < last->GetByteRangeCount(); ++k) {
    const TElPDFByteRange& r = last->GetByteRange(k);
    covered.insert(covered.end(), out.begin() + r.FOffset, out.begin() + r.FOffset + r.FLength);
  }
  WriteFileBytes(file + ".data", covered);
  test::RunTool("openssl cms -verify -binary -inform DER -in " + file + ".sig1 -content " + file + ".data -CAfile " +
                    kSignerDir + "ca.pem -purpose any -out /dev/null 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  for (const char* leaf : {"", ".data", ".sig0", ".sig1"}) std::remove((file + leaf).c_str());
}

TEST_F(PDFSigning, CertificationHoldsUntilAProtectedObjectChanges) {
  TElMemoryStream io(ReadFileBytes(kPlain));
  Certify(io);
  TElPDFDocument check;
  TElMemoryStream again(io.Bytes());
  check.Open(again);
  ASSERT_EQ(check.GetSignatureCount(), 1);
  TElPDFSignature* s = check.GetSignature(0);
  EXPECT_EQ(s->FSignatureType, 1);
  ASSERT_EQ(s->GetReferenceCount(), 2);
  EXPECT_EQ(s->GetReference(0)->FP, 2);
  EXPECT_TRUE(s->Validate(false));

  // A later revision that gives the document open actions breaks the
  // certification.
  TElPDFDictionary* catalog = check.GetCatalog();
  auto* actions = new TElPDFDictionary(check.GetPDFFile());
  actions->SetChanged(true);
  SetDictName(actions, "S", "JavaScript");
  catalog->AddEntry("AA", actions);
  catalog->SetChanged(true);
  auto* owner = dynamic_cast<TElPDFIndirect*>(catalog->GetParent());
  ASSERT_NE(owner, nullptr);
  owner->UpdateRawData();
  owner->MarkChanged();
  check.Close(true);
  TElPDFDocument changed;
  TElMemoryStream third(again.Bytes());
  changed.Open(third);
  ASSERT_EQ(changed.GetSignatureCount(), 1);
  EXPECT_FALSE(changed.GetSignature(0)->Validate(false));
  EXPECT_TRUE(changed.GetSignature(0)->Validate(true));
}

// A certification whose references carry no /DigestValue, /DigestMethod
// or /DigestLocation (what current signing tools write) is decided by its
// value over the byte ranges alone; pdfsig agrees.
TEST_F(PDFSigning, CertificationWithoutReferenceDigestsValidates) {
  TElMemoryStream io(ReadFileBytes(kPlain));
  Certify(io);
  std::string text = StringOf(io.Bytes());
  test::BlankOut(text, R"(/DigestValue\s*<[^>]*>)");
  test::BlankOut(text, R"(/DigestMethod\s*/[A-Za-z0-9]+)");
  test::BlankOut(text, R"(/DigestLocation\s*\[[^\]]*\])");
  ASSERT_EQ(text.find("/Digest"), std::string::npos);
  const std::string file = SigningTemp("_nodigest.pdf");
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key", file), "");
  TElPDFDocument check;
  TElMemoryStream in(BytesOf(text));
  check.Open(in);
  ASSERT_EQ(check.GetSignatureCount(), 1);
  TElPDFSignature* s = check.GetSignature(0);
  EXPECT_EQ(s->FSignatureType, 1);
  ASSERT_EQ(s->GetReferenceCount(), 2);
  EXPECT_TRUE(s->GetReference(0)->FDigestValue.empty());
  bool valid = false;
  EXPECT_EQ(sectest::CodeOf([&] { valid = s->Validate(false); }), 0);
  EXPECT_TRUE(valid);
  EXPECT_TRUE(s->Validate(true));
  WriteFileBytes(file, BytesOf(text));
  const std::string pdfsig = test::RunTool("pdfsig " + file + " 2>/dev/null");
  EXPECT_NE(pdfsig.find("Signature is Valid."), std::string::npos) << pdfsig;
  // A changed byte in the ranges still fails.
  text[11] ^= 1;  // in the binary comment of the header
  TElPDFDocument flipped;
  TElMemoryStream again(BytesOf(text));
  flipped.Open(again);
  ASSERT_EQ(flipped.GetSignatureCount(), 1);
  EXPECT_FALSE(flipped.GetSignature(0)->Validate(false));
  std::remove(file.c_str());
}

// A usage-rights signature held in the catalog, whose later revisions write
// the catalog again: it is judged from the revision it signed, whose end
// its coverage gives, and the revisions after it are named. A copy whose
// /Contents differs from the signed one does not cover its revision,
// though the value over the ranges still matches.
TEST_F(PDFSigning, UsageRightsSignatureInARewrittenCatalogKeepsItsRevision) {
  std::string text = doctest::OnePage(
      "/Perms << /UR3 << /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Reference [ << /Type "
      "/SigRef /TransformMethod /UR3 /TransformParams << /Type /TransformParams /V /2.2 /Document [/FullSave] >> "
      ">> ] /ByteRange [0 0000000000 0000000000 0000000000] /Contents <" +
      std::string(8192, '0') + "> >> >>");
  const std::string file = SigningTemp("_ur3.pdf");
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key", file), "");
  const size_t open = text.find("1 0 obj\n") + 8;
  const std::string catalog = text.substr(open, text.find("\nendobj", open) - open);
  std::string changedCatalog = catalog;
  changedCatalog[changedCatalog.find("000>")] = '1';
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 300] >>";
  const std::string rewritten =
      test::AppendPdfUpdate(test::AppendPdfUpdate(text, {{1, catalog}}), {{1, catalog}, {3, page}});
  const std::string changed = test::AppendPdfUpdate(text, {{1, changedCatalog}});
  for (const std::string* c : {&rewritten, &changed}) {
    SCOPED_TRACE(c == &rewritten ? "rewritten" : "changed");
    TElPDFDocument doc;
    TElMemoryStream in(BytesOf(*c));
    doc.Open(in);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_EQ(s->FSignatureType, 2);
    EXPECT_TRUE(s->Validate(false));
    if (c == &changed) {
      EXPECT_FALSE(s->CoversRevision());
      EXPECT_FALSE(s->ValidateSignedRevision(false));
      EXPECT_EQ(sectest::CodeOf([&] { s->GetSignedVersionLength(); }), PDF_ERROR_BYTE_RANGE_NOT_COVERING);
      continue;
    }
    EXPECT_TRUE(s->CoversRevision());
    EXPECT_TRUE(s->ValidateSignedRevision(false));
    EXPECT_EQ(s->GetSignedVersionLength(), int64_t(text.size()));
    EXPECT_EQ(s->DescribeChangesAfterSigning(),
              "The document was changed after it was signed: revisions 2 to 3 follow the signed revision 1 (the "
              "last " + std::to_string(c->size() - text.size()) + " bytes, from offset " +
                  std::to_string(text.size()) + ", are not covered by this signature)");
  }
  std::remove(file.c_str());
}

// /Contents written as a hexadecimal string folded into lines, with spaces
// and line breaks between its digits, fills the gap of the ranges exactly:
// it covers its revision and validates. A gap that holds anything but
// digits and white space covers none.
TEST_F(PDFSigning, ContentsFoldedIntoLinesFillsTheGap) {
  std::string text = doctest::OnePage(
      "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
      {"<< /FT /Sig /T (Signature1) /V 5 0 R >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0000000000 0000000000 "
       "0000000000] /Contents <" + std::string(8192, '0') + "> >>"});
  const std::string file = SigningTemp("_folded.pdf");
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key", file), "");
  const size_t open = text.find("/Contents <") + 11, close = text.find('>', open);
  const std::string digits = text.substr(open, close - open);
  const size_t end = digits.find_last_not_of('0') + 1;
  // Every 64 digits of the value a line break and two spaces, the padding
  // shortened to keep the gap's width.
  std::string folded;
  for (size_t at = 0; at < end; at += 64) folded += digits.substr(at, std::min<size_t>(64, end - at)) + "\r\n  ";
  ASSERT_LT(folded.size() + 2, digits.size());
  folded += std::string(digits.size() - folded.size(), '0');
  std::string foreign = folded;
  foreign[foreign.size() - 10] = 'z';
  struct Case {
    const char* name;
    std::string window;
    bool covers;
  };
  const Case cases[] = {{"folded", folded, true}, {"foreign byte", foreign, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = text;
    changed.replace(open, digits.size(), c.window);
    if (c.covers) {
      WriteFileBytes(file, BytesOf(changed));
      const std::string pdfsig = test::RunTool("pdfsig " + file + " 2>/dev/null");
      EXPECT_NE(pdfsig.find("Signature is Valid."), std::string::npos) << pdfsig;
    }
    TElPDFDocument doc;
    TElMemoryStream in(BytesOf(changed));
    doc.Open(in);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_EQ(s->CoversRevision(), c.covers);
    EXPECT_EQ(s->ValidateSignedRevision(false), c.covers);
    if (c.covers) { EXPECT_EQ(s->GetSignedVersionLength(), int64_t(changed.size())); }
  }
  std::remove(file.c_str());
}

// A memory file that counts the bytes read from it.
class TReadCountingStream : public TElMemoryStream {
public:
  explicit TReadCountingStream(ByteArray data) : TElMemoryStream(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TElMemoryStream::Read(buffer, count);
    FRead += n;
    return n;
  }
  int64_t BytesRead() const { return FRead; }
  void Reset() { FRead = 0; }

private:
  int64_t FRead = 0;
};

// While a document is open for reading only, where a signature's signed
// revision ends is found from the file's bytes once: asking again reads
// nothing. A record whose ranges or /Contents change is answered anew, and
// a document open for saving, whose bytes may change, answers from them.
TEST_F(PDFSigning, SignedRevisionEndIsFoundOnceWhileTheBytesCannotChange) {
  TElMemoryStream io(ReadFileBytes(kPlain));
  {
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    AddSigned(doc);
    doc.Close(true);
  }
  TReadCountingStream in(io.Bytes());
  TElPDFDocument doc;
  doc.OpenReadOnly(in);
  ASSERT_EQ(doc.GetSignatureCount(), 2);
  TElPDFSignature* s = doc.GetSignature(0);
  const int64_t end = s->GetSignedRevisionEnd();
  ASSERT_GT(end, 0);
  ASSERT_LT(end, int64_t(io.Bytes().size()));
  in.Reset();
  EXPECT_EQ(s->GetSignedRevisionEnd(), end);
  EXPECT_TRUE(s->CoversRevision());
  EXPECT_EQ(s->GetSignedVersionLength(), end);
  EXPECT_EQ(in.BytesRead(), 0);

  const TElPDFByteRange a = s->GetByteRange(0), b = s->GetByteRange(1);
  const ByteArray value = s->FContents->GetValue();
  ByteArray other = value;
  other[0] ^= 1;
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  auto setRanges = [&](int64_t start, int64_t firstEnd) {
    s->ClearByteRanges();
    s->AddByteRange(start, firstEnd - start);
    s->AddByteRange(b.FOffset, b.FLength);
  };
  const Change changes[] = {
      {"gap one byte wider", [&] { setRanges(0, a.FLength - 1); }},
      {"ranges not from the start", [&] { setRanges(1, a.FLength); }},
      {"another value", [&] { s->FContents->SetValue(other); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(s->GetSignedRevisionEnd(), -1);
    EXPECT_FALSE(s->CoversRevision());
    setRanges(0, a.FLength);
    s->FContents->SetValue(value);
    EXPECT_EQ(s->GetSignedRevisionEnd(), end);
  }

  TElMemoryStream copy(io.Bytes());
  TElPDFDocument open;
  open.Open(copy);
  TElPDFSignature* first = open.GetSignature(0);
  ASSERT_EQ(first->GetSignedRevisionEnd(), end);
  // One digit of the value in the working copy's gap.
  TElStream* bytes = open.GetDocumentStream();
  bytes->SetPosition(a.FLength + 1);
  uint8_t digit = 0;
  ASSERT_EQ(bytes->Read(&digit, 1), 1);
  digit = digit == '0' ? '1' : '0';
  bytes->SetPosition(a.FLength + 1);
  bytes->WriteBuffer(&digit, 1);
  EXPECT_EQ(first->GetSignedRevisionEnd(), -1);
}

// Reading a file's signatures reads each signed revision once, however
// the signatures' ranges end on their revisions' marker lines: six
// signatures whose ranges take in each marker's line end cost, with one
// block of the file kept at a time, what the same file costs with the
// ranges of the first five stopping at their markers (the last covers the
// whole file either way), within the few bytes the ranges' own checks
// read; a revision read a second time costs a quarter more.
TEST_F(PDFSigning, EachSignedRevisionIsReadOnce) {
  TElMemoryStream io(ReadFileBytes(kPlain));
  for (int k = 0; k < 6; ++k) {
    TElPDFDocument doc;
    io.SetPosition(0);
    doc.Open(io);
    AddSigned(doc);
    doc.Close(true);
  }
  const std::string lineEnds = StringOf(io.Bytes());
  std::string atMarkers = lineEnds;
  const std::regex last(R"(/ByteRange \[0 \d+ (\d+) (\d+) *\])");
  size_t changed = 0;
  for (std::sregex_iterator i(lineEnds.begin(), lineEnds.end(), last), e; i != e && changed < 5; ++i, ++changed) {
    const size_t at = size_t((*i).position(2)), width = size_t((*i).length(2));
    // The second range without the marker's line end.
    int64_t length = std::stoll((*i)[2]);
    const size_t start = size_t(std::stoll((*i)[1]));
    while (length > 0 && (lineEnds[start + size_t(length) - 1] == '\r' || lineEnds[start + size_t(length) - 1] == '\n'))
      --length;
    const std::string shorter = std::to_string(length);
    atMarkers.replace(at, width, shorter + std::string(width - shorter.size(), ' '));
  }
  ASSERT_EQ(changed, 5u);
  auto bytesRead = [](const std::string& text, int32_t& covering) {
    TReadCountingStream in(BytesOf(text));
    TElPDFDocument doc;
    doc.SetRevisionCacheLimit(1);
    doc.OpenReadOnly(in);
    covering = 0;
    for (int32_t i = 0; i < doc.GetSignatureCount(); ++i) covering += doc.GetSignature(i)->CoversRevision() ? 1 : 0;
    return in.BytesRead();
  };
  int32_t covering = 0;
  const int64_t once = bytesRead(atMarkers, covering);
  ASSERT_EQ(covering, 6);
  EXPECT_LT(bytesRead(lineEnds, covering), once + once / 20);
  EXPECT_EQ(covering, 6);
}

// A signature dictionary of many entries (build properties naming 20,000
// systems) written again byte for byte by a later revision is compared
// whole and stays valid; with the bound of the comparison set below its
// size it cannot be judged and does not read valid.
TEST_F(PDFSigning, WideDictionaryWrittenAgainIsComparedWhole) {
  std::string systems;
  for (int i = 0; i < 20000; ++i) systems += "/Linux ";
  std::string text = doctest::OnePage(
      "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
      {"<< /FT /Sig /T (Signature1) /V 5 0 R >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Prop_Build << /App << /Name /Ovik "
       "/OS [" + systems + "] >> >> /ByteRange [0 0000000000 0000000000 0000000000] /Contents <" +
           std::string(8192, '0') + "> >>"});
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key",
                                        SigningTemp("_wide.pdf")),
            "");
  const size_t open = text.find("5 0 obj\n") + 8;
  const std::string later = test::AppendPdfUpdate(text, {{5, text.substr(open, text.find("\nendobj", open) - open)}});
  for (const int64_t limit : {int64_t(1) << 20, int64_t(1000)}) {
    SCOPED_TRACE(limit);
    TElPDFDocument doc;
    doc.SetSignedDictionaryWorkLimit(limit);
    TElMemoryStream in(BytesOf(later));
    doc.Open(in);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_TRUE(s->Validate(false));
    EXPECT_EQ(s->ValidateSignedRevision(false), limit > 1000);
    if (limit == 1000) {
      EXPECT_EQ(s->DescribeChangesAfterSigning(),
                "The signature dictionary cannot be compared with the one in the signed revision 1");
    }
  }
}

// A signed form whose /ByteRange a later revision made null, beside a
// stream of "%%EOF" lines. The file's revisions end where its
// cross-reference sections say, not at the lines in the stream. Found in
// the revision it signed, the signature is judged changed; with the bound
// of the reading set below what reading that revision costs, it is still
// listed, and cannot be compared.
TEST_F(PDFSigning, RevisionSearchPastItsBoundListsTheSignature) {
  std::string text = doctest::OnePage(
      "/AcroForm << /Fields [4 0 R] /SigFlags 3 >>",
      {"<< /FT /Sig /T (Signature1) /V 5 0 R >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0000000000 0000000000 "
       "0000000000] /Contents <" + std::string(8192, '0') + "> >>"});
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key",
                                        SigningTemp("_bound.pdf")),
            "");
  const size_t open = text.find("5 0 obj\n") + 8;
  const std::string body = text.substr(open, text.find("\nendobj", open) - open);
  const std::string broken = std::regex_replace(body, std::regex(R"(/ByteRange\s*\[[^\]]*\])"), "/ByteRange null");
  ASSERT_NE(broken, body);
  const std::string later = test::AppendPdfUpdate(
      text, {{5, broken}, {6, "<< /Length 12 >>\nstream\n%%EOF\n%%EOF\nendstream"}});
  for (const int64_t limit : {int64_t(1) << 20, int64_t(0)}) {
    SCOPED_TRACE(limit);
    TElPDFDocument doc;
    doc.SetSignedDictionaryWorkLimit(limit);
    TElMemoryStream in(BytesOf(later));
    doc.Open(in);
    EXPECT_EQ(doc.GetPDFFile()->FindRevisionEnds(),
              (std::vector<int64_t>{int64_t(text.size()) - 1, int64_t(later.size()) - 1}));
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_EQ(s->FSignatureName, "Signature1");
    EXPECT_FALSE(s->ValidateSignedRevision(false));
    EXPECT_EQ(s->DescribeChangesAfterSigning(),
              limit == 0 ? "The signature dictionary cannot be compared with the one in the revision it signed: "
                           "reading the earlier revisions passed its work bound"
                         : "The signature dictionary was changed after it was signed: /ByteRange differs from the "
                           "dictionary in the signed revision 1");
  }
}

// A hybrid file whose table leaves the signature's field and dictionary to
// the cross-reference stream its /XRefStm names: the signed revision finds
// the dictionary through that stream, so a later revision that writes it
// again byte for byte stays valid, and one that gives it another /Reason
// is refused.
TEST_F(PDFSigning, HybridSignedRevisionFindsItsDictionaryThroughTheStream) {
  const std::string bodies[] = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>",
      "<< /FT /Sig /T (Signature1) /V 5 0 R >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Reason (Approved) /ByteRange [0 "
      "0000000000 0000000000 0000000000] /Contents <" + std::string(8192, '0') + "> >>"};
  std::string text = "%PDF-1.5\n";
  size_t at[7] = {};
  for (int n = 1; n <= 5; ++n) {
    at[n] = text.size();
    text += std::to_string(n) + " 0 obj\n" + bodies[n - 1] + "\nendobj\n";
  }
  std::string rows;
  for (int n : {4, 5}) {
    rows += '\x01';
    for (int shift : {24, 16, 8, 0}) rows += static_cast<char>(at[n] >> shift);
    rows += '\x00';
  }
  at[6] = text.size();
  text += "6 0 obj\n<< /Type /XRef /Size 7 /Index [4 2] /W [1 4 1] /Length 12 >>\nstream\n" + rows +
          "\nendstream\nendobj\n";
  const size_t xref = text.size();
  text += "xref\n0 4\n0000000000 65535 f\r\n";
  for (int n : {1, 2, 3}) text += Format("%010zu 00000 n\r\n", at[n]);
  text += Format("6 1\n%010zu 00000 n\r\ntrailer\n<< /Size 7 /Root 1 0 R /XRefStm %zu >>\nstartxref\n%zu\n%%%%EOF\n",
                 at[6], at[6], xref);
  ASSERT_EQ(test::SignWindowWithOpenssl(text, kSignerDir + "signer.pem", kSignerDir + "signer.key",
                                        SigningTemp("_hybrid.pdf")),
            "");
  const size_t open = text.find("5 0 obj\n") + 8;
  const std::string body = text.substr(open, text.find("\nendobj", open) - open);
  std::string other = body;
  other.replace(other.find("(Approved)"), 10, "(Rejected)");
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "written again" : "another /Reason");
    TElPDFDocument doc;
    TElMemoryStream in(BytesOf(test::AppendPdfUpdate(text, {{5, same ? body : other}})));
    doc.Open(in);
    ASSERT_EQ(doc.GetSignatureCount(), 1);
    TElPDFSignature* s = doc.GetSignature(0);
    EXPECT_TRUE(s->Validate(false));
    EXPECT_EQ(s->ValidateSignedRevision(false), same);
    EXPECT_EQ(s->FReason, "Approved");
    if (!same) {
      EXPECT_EQ(s->DescribeChangesAfterSigning(), "The signature dictionary was changed after it was signed: "
                                                  "/Reason differs from the dictionary in the signed revision 1");
    }
  }
}

// Two signatures, then an update whose trailer has a /Prev that leads to
// no earlier section: the earlier sections are recovered, both signatures
// are listed and validate.
TEST_F(PDFSigning, SectionsBeforeABrokenPrevAreRecovered) {
  ByteArray bytes = BytesOf(doctest::OnePage());
  for (int i = 0; i < 2; ++i) {
    TElMemoryStream io(bytes);
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    doc.Close(true);
    bytes = io.Bytes();
  }
  const std::string signedText = StringOf(bytes);
  const std::string catalog = test::LastGroup(signedText, R"(\n1 0 obj\s*([\s\S]*?)\s*endobj)");
  ASSERT_FALSE(catalog.empty());
  const std::string updated = test::AppendPdfUpdate(signedText, {{1, catalog}});
  const size_t prev = updated.rfind("/Prev ");
  const size_t prevEnd = updated.find(' ', prev + 6);
  // An object's offset rather than a section's, and 0.
  const std::string object = std::to_string(signedText.find("\n3 0 obj") + 1);
  for (const std::string& value : {std::string("0"), object}) {
    SCOPED_TRACE(value);
    std::string text = updated;
    text.replace(prev + 6, prevEnd - prev - 6, value);
    TElPDFDocument check;
    TElMemoryStream in(BytesOf(text));
    check.Open(in);
    EXPECT_EQ(check.GetPageCount(), 1);
    ASSERT_EQ(check.GetSignatureCount(), 2);
    for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(check.GetSignature(i)->Validate(false)) << i;
  }
}

// An update that replaces page 1's content stream after signing leaves the
// value valid, and the signature says that the document was changed after
// it and which revision follows; the last signature says nothing.
TEST_F(PDFSigning, ChangesAfterSigningAreStated) {
  TElMemoryStream io(BytesOf(doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Contents 4 0 R >>",
                                                 "<< /Length 14 >>\nstream\nBT (one) Tj ET\nendstream"})));
  {
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    doc.Close(true);
  }
  const std::string signedText = StringOf(io.Bytes());
  const std::string changed = test::AppendPdfUpdate(
      signedText, {{4, "<< /Length 18 >>\nstream\nBT (changed) Tj ET\nendstream"}});
  TElPDFDocument check;
  TElMemoryStream in(BytesOf(changed));
  check.Open(in);
  ASSERT_EQ(check.GetSignatureCount(), 1);
  TElPDFSignature* s = check.GetSignature(0);
  EXPECT_TRUE(s->Validate(false));
  EXPECT_EQ(s->DescribeChangesAfterSigning(),
            "The document was changed after it was signed: revision 3 follows the signed revision 2 (the last " +
                std::to_string(changed.size() - signedText.size()) + " bytes, from offset " +
                std::to_string(signedText.size()) + ", are not covered by this signature)");
  TElPDFDocument whole;
  TElMemoryStream same(BytesOf(signedText));
  whole.Open(same);
  ASSERT_EQ(whole.GetSignatureCount(), 1);
  EXPECT_EQ(whole.GetSignature(0)->DescribeChangesAfterSigning(), "");
}

// An existing form keeps its fields; /SigFlags becomes 3 and the new field
// takes the first free "SignatureN" name.
TEST_F(PDFSigning, NewFieldJoinsAnExistingForm) {
  const std::string pdf = doctest::BuildPdf(
      {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 1 >> >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
       "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>"});
  TElMemoryStream io(BytesOf(pdf));
  {
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    doc.Close(true);
  }
  TElPDFDocument check;
  TElMemoryStream again(io.Bytes());
  check.Open(again);
  ASSERT_EQ(check.GetSignatureCount(), 1);
  EXPECT_EQ(check.GetSignature(0)->FSignatureName, "Signature2");
  EXPECT_TRUE(check.GetSignature(0)->Validate(false));
  EXPECT_EQ(check.GetEmptySignatureFieldCount(), 1);
  TElPDFDictionary* form = GetDictDictionary(check.GetCatalog(), "AcroForm", false);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(GetDictInteger(form, "SigFlags", 0, false), 3);
  EXPECT_EQ(GetDictArray(form, "Fields", false)->GetCount(), 2);
  EXPECT_EQ(StringOf(GetDictString(form, "DA", false)), "/Helv 0 Tf 0 g ");
  TElPDFDictionary* dr = GetDictDictionary(form, "DR", false);
  ASSERT_NE(dr, nullptr);
  EXPECT_NE(GetDictDictionary(GetDictDictionary(dr, "Font", false), "ZaDb", false), nullptr);
}

// The box lands where its anchor puts it once the page's turn is undone: a
// top-left anchor on a page turned by 90 degrees is the bottom-left corner
// with the offsets swapped.
TEST_F(PDFSigning, VisibleBoxFollowsThePageRotation) {
  struct Case {
    int rotate;
    TSBPDFWidgetPositionAnchor anchor;
    const char* rect;
  } cases[] = {{0, ppaTopLeft, "10 140 40 180"},   {90, ppaTopLeft, "20 10 50 50"},
               {180, ppaTopLeft, "90 20 120 60"},   {270, ppaTopLeft, "80 150 110 190"},
               {0, ppaCenter, "60 100 90 140"},     {180, ppaCenter, "40 60 70 100"}};
  for (const Case& c : cases) {
    const std::string pdf = doctest::BuildPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 130 200] /Rotate " + std::to_string(c.rotate) + " >>"});
    TElMemoryStream io(BytesOf(pdf));
    TElPDFDocument doc;
    doc.Open(io);
    TElPDFSignature* s = AddSigned(doc);
    s->FInvisible = false;
    TElPDFSignatureWidgetProps& w = s->GetWidgetProps();
    w.FAutoPos = w.FAutoSize = w.FAutoRotate = false;
    w.FPositionAnchor = c.anchor;
    w.FOffsetX = 10;
    w.FOffsetY = 20;
    w.FWidth = 30;
    w.FHeight = 40;
    w.FCustomAppearance = BytesOf("0 0 1 rg 0 0 30 40 re f");
    doc.Close(true);
    const std::string out = StringOf(io.Bytes());
    const std::regex rectRe(R"(/Rect\s*\[([^\]]*)\])");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, rectRe)) << c.rotate;
    std::string got;
    for (const std::string& n : SplitString(StringReplaceAll(StringReplaceAll(m[1].str(), "\r", " "), "\n", " "), ' '))
      if (double v = 0; TryStrToFloat(n, v)) got += (got.empty() ? "" : " ") + IntToStr(int64_t(v));
    EXPECT_EQ(got, c.rect) << "rotate " << c.rotate << " anchor " << int(c.anchor);
  }
}

// Two sibling fields under one parent, removed with their objects: both
// leave the parent's /Kids and the page's /Annots, and nothing points at
// the deleted objects.
TEST_F(PDFSigning, SiblingFieldsAreRemovedTogether) {
  const std::string widget = " /FT /Sig /Parent 4 0 R /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>";
  const std::string pdf = doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>",
                                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [6 0 R 7 0 R] >>",
                                             "<< /T (parent) /Kids [6 0 R 7 0 R] >>", "<< /Fields [4 0 R] >>",
                                             "<< /T (a)" + widget, "<< /T (b)" + widget});
  TElMemoryStream io(BytesOf(pdf));
  {
    TElPDFDocument doc;
    doc.Open(io);
    ASSERT_EQ(doc.GetEmptySignatureFieldCount(), 2);
    doc.RemoveEmptySignatureField(0, 0);
    doc.RemoveEmptySignatureField(0, 0);
    doc.Close(true);
  }
  TElPDFDocument check;
  TElMemoryStream again(io.Bytes());
  check.Open(again);
  EXPECT_EQ(check.GetEmptySignatureFieldCount(), 0);
  TElPDFFile* file = check.GetPDFFile();
  for (int32_t n : {6, 7}) EXPECT_EQ(file->FindObject(n, 0) ? file->FindObject(n, 0)->GetIndirect() : nullptr, nullptr);
  auto* parent = dynamic_cast<TElPDFDictionary*>(file->FindObject(4, 0)->GetIndirect()->GetValue());
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(GetDictArray(parent, "Kids", false)->GetCount(), 0);
  TElPDFArray* annots = GetDictArray(check.GetPageInfo(0)->FPage, "Annots", false);
  EXPECT_TRUE(!annots || annots->GetCount() == 0);
  const std::string file2 = SigningTemp("_removed.pdf");
  WriteFileBytes(file2, io.Bytes());
  int status = -1;
  test::RunTool("qpdf --check " + file2 + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::remove(file2.c_str());
}

// A value larger than its window fails before anything reaches the caller.
TEST_F(PDFSigning, TooLargeValueLeavesTheCallerUntouched) {
  const ByteArray original = ReadFileBytes(kPlain);
  const std::string target = SigningTemp("_kept.pdf");
  WriteFileBytes(target, BytesOf("kept"));
  for (bool toFile : {false, true}) {
    TElMemoryStream io(original);
    TElPDFDocument doc;
    doc.Open(io);
    TElPDFSignature* s = AddSigned(doc);
    s->FExtraSpace = -(Handlers.back()->EstimateSignatureSize(false) - 64);
    EXPECT_EQ(sectest::CodeOf([&] { toFile ? doc.CloseToFile(target) : doc.Close(true); }), 0xB011C);
    EXPECT_FALSE(doc.GetOpened());
    EXPECT_EQ(io.Bytes(), original);
  }
  EXPECT_EQ(StringOf(ReadFileBytes(target)), "kept");
  std::remove(target.c_str());
}

// Writing the result fails half-way: the document the caller had stays at
// the start of its stream, whole.
TEST_F(PDFSigning, FailedWriteKeepsTheLoadedDocument) {
  const ByteArray original = ReadFileBytes(kPlain);
  TFailingStream io(original, 1000);
  TElPDFDocument doc;
  doc.Open(io);
  AddSigned(doc);
  EXPECT_THROW(doc.Close(true), EWriteError);
  ASSERT_GE(io.Bytes().size(), original.size());
  EXPECT_TRUE(std::equal(original.begin(), original.end(), io.Bytes().begin()));
}

// A signed document opened decrypted is not written back: neither whole and
// unencrypted nor with a revision over decrypted objects.
TEST_F(PDFSigning, DecryptedSignedDocumentIsNotRewritten) {
  const std::string plain = SigningTemp("_plain.pdf"), locked = SigningTemp("_locked.pdf");
  {
    TElMemoryStream io(ReadFileBytes(kPlain));
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    doc.Close(true);
    WriteFileBytes(plain, io.Bytes());
  }
  int status = -1;
  test::RunTool("qpdf --encrypt u o 128 --use-aes=y -- " + plain + " " + locked + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const ByteArray encrypted = ReadFileBytes(locked);
  TElMemoryStream io(encrypted);
  TElPDFDocument doc;
  OpenDecrypted(doc, io, 0);
  ASSERT_TRUE(doc.GetDecrypted());
  ASSERT_EQ(doc.GetSignatureCount(), 1);
  EXPECT_EQ(sectest::CodeOf([&] { doc.Close(true); }), 0xB0115);
  EXPECT_EQ(io.Bytes(), encrypted);
  std::remove(plain.c_str());
  std::remove(locked.c_str());
}

// Decrypted in mode 2, a document is written back encrypted with its own
// key: the text and a new attachment read back through the password.
TEST_F(PDFSigning, DecryptionModeTwoSavesEncrypted) {
  const std::string locked = SigningTemp("_m2_locked.pdf"), out = SigningTemp("_m2_out.pdf");
  int status = -1;
  test::RunTool("qpdf --encrypt u o 128 --use-aes=y -- " OVIK_TEST_DATA_DIR "/pdf/files/base.pdf " + locked + " 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  const ByteArray encrypted = ReadFileBytes(locked);
  for (bool sign : {false, true}) {
    TElMemoryStream io(encrypted);
    TElPDFDocument doc;
    OpenDecrypted(doc, io, 2);
    ASSERT_TRUE(doc.GetDecrypted());
    if (sign) continue;
    TElPDFFileAttachment* a = doc.GetAttachment(doc.AddAttachment());
    a->SetName("note");
    a->SetFileName("note.txt");
    a->LoadContentFromBytes(BytesOf("attached text"), 0, 13);
    doc.Close(true);
    WriteFileBytes(out, io.Bytes());
  }
  test::RunTool("qpdf --is-encrypted " + out, &status);
  EXPECT_EQ(status, 0);
  test::RunTool("qpdf --password=u --check " + out + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string text = test::RunTool("pdftotext -upw u " + out + " - 2>&1");
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;
  EXPECT_EQ(text, test::RunTool("pdftotext -upw u " + locked + " - 2>&1"));
  EXPECT_EQ(test::RunTool("qpdf --password=u --show-attachment=note " + out + " 2>&1"), "attached text");
  std::remove(locked.c_str());
  std::remove(out.c_str());
}

// Signed in mode 2, each revision goes out encrypted with the document's
// key and the signature values stay in clear: two signatures in one save,
// then one more over the signed file, opened again in mode 2.
TEST_F(PDFSigning, DecryptionModeTwoSignsEncrypted) {
  // AES-128; AES-256 with the catalog in an object stream; RC4-128.
  for (const std::string how : {"--encrypt u o 128 --use-aes=y --", "--object-streams=generate --encrypt u o 256 --",
                                "--allow-weak-crypto --encrypt u o 128 --use-aes=n --"}) {
    SCOPED_TRACE(how);
    const std::string locked = SigningTemp("_m2s_locked.pdf"), out = SigningTemp("_m2s_out.pdf");
    int status = -1;
    test::RunTool("qpdf " + how + " " OVIK_TEST_DATA_DIR "/pdf/files/base.pdf " + locked + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    ByteArray bytes = ReadFileBytes(locked);
    for (int round = 0; round < 2; ++round) {
      TElMemoryStream io(bytes);
      TElPDFDocument doc;
      OpenDecrypted(doc, io, 2);
      ASSERT_TRUE(doc.GetDecrypted());
      ASSERT_EQ(doc.GetSignatureCount(), round == 0 ? 0 : 2);
      AddSigned(doc);
      if (round == 0) AddSigned(doc);
      doc.Close(true);
      ASSERT_GT(io.Bytes().size(), bytes.size());
      // The fixture is repaired, so written whole once; a signed file only
      // grows.
      if (round == 1) { EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), io.Bytes().begin())); }
      bytes = io.Bytes();
    }
    WriteFileBytes(out, bytes);
    test::RunTool("qpdf --is-encrypted " + out, &status);
    EXPECT_EQ(status, 0);
    test::RunTool("qpdf --password=u --check " + out + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::RunTool("pdftotext -upw u " + out + " - 2>&1"), test::RunTool("pdftotext -upw u " + locked + " - 2>&1"));
    const std::string pdfsig = test::RunTool("pdfsig -upw u " + out + " 2>/dev/null");
    size_t valid = 0;
    for (size_t at = 0; (at = pdfsig.find("Signature is Valid.", at)) != std::string::npos; ++at) ++valid;
    EXPECT_EQ(valid, 3u) << pdfsig;
    EXPECT_EQ(pdfsig.find("Total document signed"), pdfsig.rfind("Total document signed")) << pdfsig;
    EXPECT_NE(pdfsig.find("Total document signed"), std::string::npos) << pdfsig;
    for (const char* name : {"Signature1", "Signature2", "Signature3"})
      EXPECT_NE(pdfsig.find(std::string("Field Name: ") + name), std::string::npos) << pdfsig;
    // No name of the new objects is written in clear, and the catalog's own
    // strings, written again with each revision, read back unchanged.
    EXPECT_EQ(StringOf(bytes).find("Signature1"), std::string::npos);
    const std::string strings =
        "/usr/bin/python3 -c \"import pikepdf,sys; d=pikepdf.open(sys.argv[1], password='u'); "
        "print([bytes(x) for x in d.Root.Extra if isinstance(x, pikepdf.String)])\" ";
    const std::string before = test::RunTool(strings + locked + " 2>&1");
    EXPECT_NE(before.find("b'"), std::string::npos) << before;
    EXPECT_EQ(test::RunTool(strings + out + " 2>&1"), before);

    TElMemoryStream again(bytes);
    TElPDFDocument check;
    OpenDecrypted(check, again, 2);
    ASSERT_EQ(check.GetSignatureCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(check.GetSignature(i)->Validate(false)) << i;
      EXPECT_EQ(check.GetSignature(i)->FSignatureName, "Signature" + std::to_string(i + 1));
    }
    // Removing the last one writes one more encrypted revision.
    {
      TElMemoryStream io(bytes);
      TElPDFDocument doc;
      OpenDecrypted(doc, io, 2);
      doc.RemoveSignature(2, 0);
      doc.Close(true);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), io.Bytes().begin()));
      WriteFileBytes(out, io.Bytes());
      TElMemoryStream reread(io.Bytes());
      TElPDFDocument removed;
      OpenDecrypted(removed, reread, 2);
      // The removed one is still listed, hidden by the later revision.
      ASSERT_EQ(removed.GetSignatureCount(), 3);
      for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(removed.GetSignature(i)->ValidateSignedRevision(false)) << i;
      EXPECT_FALSE(removed.GetSignature(2)->ValidateSignedRevision(false));
      EXPECT_EQ(removed.GetSignature(2)->FSignedDictionaryState, psdHidden);
    }
    test::RunTool("qpdf --password=u --check " + out + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::RunTool(strings + out + " 2>&1"), before);
    std::remove(locked.c_str());
    std::remove(out.c_str());
  }
}

// The service's answer to a two-step request: the signer's raw value over
// what the request asks to sign, made by openssl with the signer's key.
TElDCAsyncState AnsweredBySigner(const TElDCAsyncState& state, TElMemoryCertStorage* signer, const std::string& file,
                                 bool tamper = false) {
  const auto* request = static_cast<const TElDCOperationRequestMessage*>(state.GetMessage(0));
  WriteFileBytes(file + ".tbs", request->GetSource());
  int status = -1;
  test::RunTool("openssl pkeyutl -sign -inkey " + kSignerDir + "signer.key -pkeyopt digest:sha256 -in " +
                    file + ".tbs -out " + file + ".value 2>&1",
                &status);
  EXPECT_EQ(status, 0);
  TElDCAsyncState reply = state;
  auto r = std::make_unique<TElDCOperationResponseMessage>();
  r->SetID("R");
  r->SetRequestID(request->GetID());
  r->SetOperation(SB_DC_OPERATION_PKCS1_SIGN);
  ByteArray value = ReadFileBytes(file + ".value");
  if (tamper && !value.empty()) value.back() ^= 1;
  r->SetResult(value);
  const TElCertificateRef cert = signer->GetCertificate(0);
  r->GetParameters().Add(std::string(SB_DC_KEY_SIGNING_CERTIFICATE),
                         ByteArray(cert->GetCertificateBinary(), cert->GetCertificateBinary() + cert->GetCertificateSize()));
  reply.AddMessage(std::move(r));
  TElDCAsyncState local = state;
  local.TakeAnswers(reply);
  std::remove((file + ".tbs").c_str());
  std::remove((file + ".value").c_str());
  return local;
}

// Completes with a fixed short value, as a service answering with less
// than the first step wrote would.
class TShortAnswerHandler : public TElPDFPublicKeySecurityHandler {
public:
  void CompleteAsyncSign(ByteArray& contents, ByteSpan, const TElDCAsyncState&) override {
    contents = {0x30, 0x03, 0x02, 0x01, 0x07};
  }
};

// The window of the only signature: "<", hexadecimal, ">".
std::string ContentsWindow(const ByteArray& file) {
  const std::string text = StringOf(file);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex("/Contents (<[0-9A-Fa-f]*>)")));
  return m[1];
}

// Two runs: the first leaves the message without its value and returns the
// request; the answer completes the value in place and the file validates.
TEST_F(PDFSigning, TwoStepSignatureCompletesInPlace) {
  const std::string file = SigningTemp("_async.pdf");
  for (uint8_t format : {1, 0}) {
    SCOPED_TRACE(format);
    TElMemoryStream io(ReadFileBytes(kPlain));
    std::unique_ptr<TElDCAsyncState> state;
    {
      TElPDFDocument doc;
      doc.Open(io);
      AddSigned(doc)->FExtraSpace = 64;
      Handlers.back()->SetSignatureFormat(format);
      state = doc.CloseForAsyncSign(0, nullptr, BytesOf("note"));
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetSubtype(), "pkcs1sig");
    const ByteArray firstStep = io.Bytes();
    TElPDFPublicKeySecurityHandler fresh;
    fresh.SetSignatureFormat(format);
    fresh.SetHashAlgorithm(0x7104);
    EXPECT_EQ(StringOf(TElPDFDocument::ExtractAsyncData(&fresh, *state)), "note");
    if (format == 1) {
      // Not answered yet: the signer's result and text travel with the error.
      ByteArray value;
      try {
        fresh.CompleteAsyncSign(value, {}, *state);
        ADD_FAILURE() << "completed without an answer";
      } catch (const EElPDFPublicKeySecurityHandlerPKCS7Error& e) {
        EXPECT_EQ(e.GetCode(), 0xB0130);
        EXPECT_NE(e.GetPKCS7ErrorCode(), 0);
        EXPECT_NE(std::string(e.what()).find("Signing failed (error " + std::to_string(e.GetPKCS7ErrorCode())),
                  std::string::npos) << e.what();
      }
    }
    const TElDCAsyncState answered = AnsweredBySigner(*state, Signer, file);

    // A window that is not where the state says, or no handler: refused.
    TElMemoryStream cut(ByteArray(firstStep.begin(), firstStep.begin() + firstStep.size() / 2));
    EXPECT_EQ(sectest::CodeOf([&] { TElPDFDocument::CompleteAsyncSign(cut, answered, &fresh); }), 0xB013B);
    std::string moved = StringOf(firstStep);
    moved.replace(moved.find("/Contents <") + 10, 1, " ");
    TElMemoryStream shifted(BytesOf(moved));
    EXPECT_EQ(sectest::CodeOf([&] { TElPDFDocument::CompleteAsyncSign(shifted, answered, &fresh); }), 0xB013B);
    EXPECT_EQ(sectest::CodeOf([&] { TElPDFDocument::CompleteAsyncSign(io, answered, nullptr); }), 0xB0102);
    // A value that is no signature over the requested digest is refused.
    const TElDCAsyncState tampered = AnsweredBySigner(*state, Signer, file, true);
    EXPECT_ANY_THROW(TElPDFDocument::CompleteAsyncSign(io, tampered, &fresh));
    EXPECT_EQ(io.Bytes(), firstStep);

    TElPDFDocument::CompleteAsyncSign(io, answered, &fresh);
    ASSERT_EQ(io.Bytes().size(), firstStep.size());
    TElPDFDocument check;
    TElMemoryStream again(io.Bytes());
    check.Open(again);
    ASSERT_EQ(check.GetSignatureCount(), 1);
    EXPECT_TRUE(check.GetSignature(0)->Validate(false));
    check.Close();
    if (format == 1) {
      WriteFileBytes(file, io.Bytes());
      const std::string pdfsig = test::RunTool("pdfsig " + file + " 2>/dev/null");
      EXPECT_NE(pdfsig.find("Signature is Valid."), std::string::npos) << pdfsig;
    }
  }
  std::remove(file.c_str());
}

// A value shorter than what the first step wrote leaves nothing of it
// behind: the rest of the window is "0".
TEST_F(PDFSigning, TwoStepValuePadsTheWindowWithZeros) {
  TElMemoryStream io(ReadFileBytes(kPlain));
  std::unique_ptr<TElDCAsyncState> state;
  {
    TElPDFDocument doc;
    doc.Open(io);
    AddSigned(doc);
    state = doc.CloseForAsyncSign(0, nullptr, {});
  }
  ASSERT_TRUE(state);
  TShortAnswerHandler handler;
  EXPECT_TRUE(TElPDFDocument::ExtractAsyncData(&handler, *state).empty());
  TElPDFDocument::CompleteAsyncSign(io, *state, &handler);
  const std::string window = ContentsWindow(io.Bytes());
  ASSERT_GT(window.size(), 12u);
  EXPECT_EQ(window.substr(0, 11), "<3003020107");
  EXPECT_EQ(window.find_first_not_of('0', 11), window.size() - 1) << window;
}

}  // namespace
}  // namespace ovik
