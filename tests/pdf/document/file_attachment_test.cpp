// Embedded files: qpdf's attachment, and hand-made name trees for the
// /Filespec dictionary rules and the content filters.
#include <gtest/gtest.h>

#include "crypto/hash/md.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/document_test_support.h"
#include "pdf/document/document_records.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/model/pdf_helpers.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace ovik {
namespace {

using namespace doctest;

// A one-page file whose EmbeddedFiles tree names the given /Filespec
// dictionaries (objects 5, 6, ...); `streams` follow them.
std::string WithFiles(const std::vector<std::string>& specs, const std::vector<std::string>& streams) {
  // The page takes objects 1 to 3 and the names dictionary is object 4, so specs[i] is object 5 +
  // i under the key "f" plus i, and the first stream is object 5 + specs.size(). Three specs put
  // that stream at 8, one spec puts it at 6; the /EF references the tests write by hand rely on
  // this.
  std::string names;
  for (size_t i = 0; i < specs.size(); ++i) names += "(f" + std::to_string(i) + ") " + std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> more = {"<< /EmbeddedFiles << /Names [" + names + "] >> >>"};
  more.insert(more.end(), specs.begin(), specs.end());
  more.insert(more.end(), streams.begin(), streams.end());
  return OnePage("/Names 4 0 R", more);
}

// The /Length is counted here, so callers leave it out of `dict`. It covers `data` alone, not the
// line end written before "endstream".
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string Deflated(const std::string& text) { return StringOf(PDFDeflate(BytesOf(text), 6)); }

// A decoding error passes through to the caller, which is why the filter test can wrap this call
// in CodeOf.
std::string Saved(TElPDFFileAttachment* a) {
  TElMemoryStream out;
  a->SaveContent(out);
  return StringOf(out.Bytes());
}

TEST(PDFAttachments, QpdfAttachmentListsAndExtracts) {
  TElPDFDocument doc;
  TElMemoryStream in(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/security/attachment.pdf"));
  doc.Open(in);
  ASSERT_EQ(doc.GetAttachmentCount(), 1);
  TElPDFFileAttachment* a = doc.GetAttachment(0);
  ByteArray text = ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/security/attachment.txt");
  EXPECT_EQ(a->GetName(), "attachment.txt");
  EXPECT_EQ(a->GetFileName(), "attachment.txt");
  EXPECT_EQ(a->GetSubtype(), "text/plain");
  EXPECT_EQ(a->GetSize(), int64_t(text.size()));
  // A date of 0 means none was given, as the next test shows with a stream that has only a
  // /ModDate.
  EXPECT_NE(a->GetCreationDate(), 0);
  // The digest is computed from the text file on disk, so it checks the reported one against a
  // source outside the PDF.
  TMessageDigest128 md5 = HashMD5Bytes(text);
  EXPECT_EQ(a->GetCheckSum(), ByteArray(md5.begin(), md5.end()));
  EXPECT_EQ(Saved(a), StringOf(text));
  EXPECT_EQ(Saved(a), StringOf(text));  // kept, not decoded again
  // With one file listed, index 1 is the first past the end. RemoveAttachment gives the same code
  // for such an index.
  EXPECT_EQ(CodeOf([&] { doc.GetAttachment(1); }), 0xB0003);
}

// Three tree entries share the one stream, object 8. An entry counts as a file with /Type
// /Filespec or the shorter /F; the one without a type is passed over and takes no index, so index
// 0 is the second entry and index 1 the third.
TEST(PDFAttachments, FilespecDictionaryRules) {
  TElPDFDocument doc;
  OpenText(doc, WithFiles({"<< /F (a) /EF << /F 8 0 R >> >>",  // no /Type: not listed
                           "<< /Type /Filespec /F (b) /UF (b-uni) /EF << /F 8 0 R >> /AFRelationship /Unspecified >>",
                           "<< /Type /F /F (c) /EF << /F 8 0 R >> /AFRelationship /Data >>"},
                          {Stream("/Type /EmbeddedFile /Subtype /text#2Fplain /Params << /Size 3 /ModDate "
                                  "(D:20240101120000Z) >>",
                                  "abc")}));
  ASSERT_EQ(doc.GetAttachmentCount(), 2);
  TElPDFFileAttachment* b = doc.GetAttachment(0);
  // The name is the key in the tree, not the dictionary's /F, which is "b" here.
  EXPECT_EQ(b->GetName(), "f1");
  EXPECT_EQ(b->GetUnicodeFileName(), "b-uni");
  // Relationships are numbers in this interface: /Unspecified reads as 5, and /Data, further down,
  // as 2.
  EXPECT_EQ(b->GetRelationship(), 5);
  // The stream spells the subtype /text#2Fplain, since a slash inside a PDF name has to be
  // escaped; it comes back decoded.
  EXPECT_EQ(b->GetSubtype(), "text/plain");
  EXPECT_EQ(b->GetSize(), 3);
  EXPECT_EQ(b->GetCreationDate(), 0);
  EXPECT_EQ(DateTimeToPDFDate(b->GetModificationDate(), false), "D:20240101120000Z");
  EXPECT_EQ(Saved(b), "abc");
  EXPECT_EQ(doc.GetAttachment(1)->GetRelationship(), 2);
  EXPECT_EQ(doc.GetAttachment(1)->GetSize(), 3);

  int32_t i = doc.AddAttachment();
  TElPDFFileAttachment* n = doc.GetAttachment(i);
  // Loading no bytes at all still counts as setting content: the size is 0, the checksum is the
  // MD5 of empty input, and the file is marked modified.
  n->LoadContentFromBytes({}, 0, 0);
  EXPECT_EQ(n->GetSize(), 0);
  EXPECT_EQ(BinaryToHexLower(n->GetCheckSum()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(n->GetModified());
}

// Content filters; rows of PNG data must be whole, and inflating stays
// under the file's cap.
TEST(PDFAttachments, ContentFilters) {
  // Two rows of two columns, "up" predicted: 01 02, then 01+03 02+04.
  std::string png = Deflated(std::string("\x02\x01\x02\x02\x03\x04", 6));
  // A row is one predictor byte and two columns, three bytes in all. Five bytes make one whole row
  // and two thirds of another, which is refused, not padded.
  std::string shortRow = Deflated(std::string("\x02\x01\x02\x02\x03", 5));
  // A Code of 0 means the content decodes to Content. In the failing rows Content is empty,
  // because `got` is assigned only if Saved returns.
  struct Case {
    std::string Dict, Data;
    int32_t Code;
    std::string Content;
  } cases[] = {
      {"/Filter [/FlateDecode]", Deflated("hello"), 0, "hello"},
      {"/Filter [/FlateDecode /ASCIIHexDecode]", Deflated("hello"), 0xB0018, ""},
      {"/Filter /ASCIIHexDecode", "68656c6c6f>", 0xB0018, ""},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 2 >>", Deflated("hello"), 0xB001F, ""},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>", png, 0, std::string("\x01\x02\x04\x06", 4)},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>", shortRow, 0xB001D, ""},
      {"/Filter /FlateDecode", Deflated(std::string(200000, 'z')), 0xB001C, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dict);
    TElPDFDocument doc;
    // With one spec, the stream that follows it is object 6.
    OpenText(doc, WithFiles({"<< /Type /Filespec /F (x) /EF << /F 6 0 R >> >>"}, {Stream(c.Dict, c.Data)}));
    // The cap is on the inflated size: the 200,000 equal letters deflate to far less than 100,000
    // bytes, yet are refused. It has to be set before the content is asked for below.
    doc.GetPDFFile()->SetMaxInflatedStreamSize(100000);
    // A filter that cannot be decoded does not keep the file off the list; the error comes when
    // its content is saved.
    ASSERT_EQ(doc.GetAttachmentCount(), 1);
    std::string got;
    EXPECT_EQ(CodeOf([&] { got = Saved(doc.GetAttachment(0)); }), c.Code);
    EXPECT_EQ(got, c.Content);
  }
}

// Saves the document into a copy of `text`; the result's bytes.
template <class Edit>
std::string SavedWith(const std::string& text, Edit&& edit) {
  // OpenText would not do here: its stream is gone once it returns, while Close(true) writes the
  // result back into `io`.
  TElMemoryStream io(BytesOf(text));
  TElPDFDocument doc;
  doc.Open(io);
  edit(doc);
  doc.Close(true);
  return StringOf(io.Bytes());
}

// The keys of the EmbeddedFiles tree, leaf by leaf in array order: decoded,
// or as stored.
std::vector<std::string> TreeKeys(const std::string& text, bool decoded = true) {
  TElPDFDocument doc;
  OpenText(doc, text);
  std::vector<std::string> keys;
  TElPDFDictionary* names = doc.GetNamesDictionary();
  // The tree may be given directly or through a reference, so it is resolved before the cast. With
  // no names dictionary or no tree the result is an empty list, and the callers' size checks
  // report that.
  auto* root = names ? dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(names->GetValue("EmbeddedFiles"))) : nullptr;
  if (!root) return keys;
  // Nodes with no /Names array of their own are skipped. In the others keys and values alternate,
  // so the loop steps by two, and its i + 1 bound leaves out a last key that has no value.
  for (TElPDFDictionary* node : CollectNameTreeNodes(root))
    if (TElPDFArray* pairs = GetDictArray(node, "Names", false))
      for (int32_t i = 0; i + 1 < pairs->GetCount(); i += 2)
        if (auto* key = dynamic_cast<TElPDFString*>(ResolvePDFObject(pairs->GetItem(i))))
          keys.push_back(decoded ? DecodePDFTextString(key->GetValue()) : StringOf(key->GetValue()));
  return keys;
}

// Twenty files added in scrambled name order: the keys come out sorted and
// qpdf lists each with its type and digest.
TEST(PDFAttachments, TwentyNewFilesSortedAndListedByQpdf) {
  const std::string out = SavedWith(OnePage(), [](TElPDFDocument& doc) {
    for (int32_t i = 0; i < 20; ++i) {
      TElPDFFileAttachment* a = doc.GetAttachment(doc.AddAttachment());
      // 7 and 20 share no factor, so k takes each value from 0 to 19 once, in the order 0, 7, 14,
      // 1, 8 and so on.
      const int32_t k = (i * 7) % 20;
      a->SetName(Format("file%02d", k));
      a->SetFileName(Format("f%02d.txt", k));
      a->SetSubtype("text/plain");
      a->SetDescription("d" + IntToStr(k));
      a->SetCreationDate(45000.5);
      const std::string body = "content " + IntToStr(k);
      a->LoadContentFromBytes(BytesOf(body), 0, body.size());
    }
  });
  std::vector<std::string> keys = TreeKeys(out);
  ASSERT_EQ(keys.size(), 20u);
  // The two-digit names make byte order the same as number order; without the padding, "file10"
  // would sort before "file2".
  for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(keys[size_t(k)], Format("file%02d", k));

  const std::string file = TempName("twenty.pdf");
  WriteFileBytes(file, BytesOf(out));
  int status = 0;
  // qpdf reads from disk, hence the temporary file. Its exit status is 0 only when it has neither
  // errors nor warnings to give.
  test::RunTool("qpdf --check " + file + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string listing = test::RunTool("qpdf --list-attachments --verbose " + file + " 2>&1");
  // A sample: the first and last names in sorted order, and 7, the second file added.
  for (int32_t k : {0, 7, 19}) {
    const std::string md5 = BinaryToHexLower(HashMD5Bytes(BytesOf("content " + IntToStr(k))));
    EXPECT_NE(listing.find(Format("file%02d -> ", k)), std::string::npos) << listing;
    EXPECT_NE(listing.find(Format("preferred name: f%02d.txt", k)), std::string::npos) << k;
    EXPECT_NE(listing.find(md5), std::string::npos) << k;
  }
  EXPECT_NE(listing.find("text/plain"), std::string::npos);
  std::remove(file.c_str());

  TElPDFDocument again;
  OpenText(again, out);
  ASSERT_EQ(again.GetAttachmentCount(), 20);
  // The list follows the tree's sorted order, not the order of adding: index 3 is file03, which
  // was added tenth (i = 9, 63 % 20 = 3).
  EXPECT_EQ(Saved(again.GetAttachment(3)), "content 3");
  EXPECT_EQ(again.GetAttachment(3)->GetSubtype(), "text/plain");
  EXPECT_EQ(again.GetAttachment(3)->GetDescription(), "d3");
}

// Keys "0" to "9" hold something other than files: a chosen key is never one
// of them, and a taken name gets a digit of its own. A file may be listed in
// an /AF array too.
TEST(PDFAttachments, NewKeysNeverRepeatTreeKeys) {
  std::string pairs;
  // These entries are in the tree but are no file specifications, so they are not listed as
  // attachments; their keys are still taken.
  for (int32_t d = 0; d < 10; ++d) pairs += "(" + IntToStr(d) + ") << /Type /Other >> ";
  pairs += "(taken) << /Type /Other >> ";
  const std::string text = OnePage("/Names 4 0 R", {"<< /EmbeddedFiles << /Names [" + pairs + "] >> >>"});
  const std::string out = SavedWith(text, [](TElPDFDocument& doc) {
    // This file is never given a name, so a free key has to be found for it on saving.
    TElPDFFileAttachment* first = doc.GetAttachment(doc.AddAttachment());
    first->LoadContentFromBytes(BytesOf("x"), 0, 1);
    first->SetRelationship(2);
    // The holder is the dictionary whose /AF array is to list the file, here the catalog.
    first->SetAFHolder(doc.GetCatalog());
    doc.GetAttachment(doc.AddAttachment())->SetName("taken");
  });
  std::vector<std::string> keys = TreeKeys(out);
  // Ten digits, "taken" and the two new files make 13; an entry lost or overwritten would lower
  // the count.
  ASSERT_EQ(keys.size(), 13u);
  std::set<std::string> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), 13u);
  // Sorted by the stored bytes, as readers search the tree.
  std::vector<std::string> stored = TreeKeys(out, false);
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
  // The first file is listed in the catalog's /AF as data.
  TElPDFDocument doc;
  OpenText(doc, out);
  TElPDFArray* af = GetDictArray(doc.GetCatalog(), "AF", false);
  ASSERT_TRUE(af && af->GetCount() == 1);
  auto* spec = dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(af->GetItem(0)));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(GetDictName(spec, "AFRelationship", "", false), "Data");
  ASSERT_EQ(doc.GetAttachmentCount(), 2);
  // The same object in memory, not an equal one: the /AF item and the tree lead to a single file
  // specification.
  EXPECT_EQ(doc.GetAttachment(0)->GetFileSpec(), spec);
}

// A removed file leaves the tree with its objects, and no /AF array keeps
// pointing at it; the other file, changed, keeps its objects.
TEST(PDFAttachments, RemovedFileLeavesNoReferenceChangedFileKeepsItsObjects) {
  // Object 4 holds the tree, 5 and 6 are the file specifications of "a" and "b", and 7 and 8 their
  // streams. Both files are also listed in the catalog's /AF.
  const std::string text = OnePage("/Names 4 0 R /AF [5 0 R 6 0 R]",
                                   {"<< /EmbeddedFiles << /Names [(a) 5 0 R (b) 6 0 R] >> >>",
                                    "<< /Type /Filespec /F (a) /EF << /F 7 0 R >> >>",
                                    "<< /Type /Filespec /F (b) /EF << /F 8 0 R >> >>", Stream("", "AAA"),
                                    Stream("", "BBB")});
  const std::string out = SavedWith(text, [](TElPDFDocument& doc) {
    // Inside the lambda a failed ASSERT leaves only the lambda; the document is still saved and
    // the checks after it still run.
    ASSERT_EQ(doc.GetAttachmentCount(), 2);
    doc.RemoveAttachment(0);
    // Removing index 0 moves "b" down from 1 to 0, so index 0 now means the other file.
    doc.GetAttachment(0)->LoadContentFromBytes(BytesOf("new b"), 0, 5);
    doc.GetAttachment(0)->SetDescription("changed");
  });
  EXPECT_EQ(TreeKeys(out), std::vector<std::string>{"b"});
  TElPDFDocument doc;
  OpenText(doc, out);
  ASSERT_EQ(doc.GetAttachmentCount(), 1);
  TElPDFFileAttachment* b = doc.GetAttachment(0);
  EXPECT_EQ(Saved(b), "new b");
  EXPECT_EQ(b->GetDescription(), "changed");
  EXPECT_EQ(b->GetSize(), 5);
  // The changed file is written under its old numbers, 6 for the specification and 8 for the
  // stream, so references to them from elsewhere stay good.
  EXPECT_EQ(b->GetFileSpec(), doc.GetPDFFile()->FindObject(6, 0)->GetIndirect()->GetValue());
  EXPECT_EQ(b->GetEmbeddedFile(), doc.GetPDFFile()->FindObject(8, 0)->GetIndirect()->GetValue());
  TElPDFArray* af = GetDictArray(doc.GetCatalog(), "AF", false);
  ASSERT_NE(af, nullptr);
  EXPECT_EQ(af->GetCount(), 1);
  // Both objects of the removed file are gone, its specification and its stream 7.
  EXPECT_EQ(doc.GetPDFFile()->FindObject(5, 0), nullptr);
  EXPECT_EQ(doc.GetPDFFile()->FindObject(7, 0), nullptr);
  EXPECT_EQ(CodeOf([&] { doc.RemoveAttachment(1); }), 0xB0003);
}

}  // namespace
}  // namespace ovik
