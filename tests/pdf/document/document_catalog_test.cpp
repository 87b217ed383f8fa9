// Catalog services: the catalog accessors, XMP metadata written as an
// incremental update (judged by qpdf and pdfinfo), the DSS against
// OpenSSL's own files, templates and the certification preparation.
#include <gtest/gtest.h>

#include <unordered_set>

#include "crypto/hash/sha2.h"
#include "document_test_support.h"
#include "pdf/document/document_errors.h"
#include "pdf/model/pdf_flate.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

using namespace doctest;
using test::RunTool;

TEST(PDFDocumentCatalog, CatalogInfoAndNames) {
  TElPDFDocument doc;
  OpenText(doc, OnePage("/Names << /Templates << /Names [(t) 4 0 R] >> >>", {"<< >>", "7"}, "/Info 5 0 R"));
  ASSERT_NE(doc.GetCatalog(), nullptr);
  ASSERT_NE(doc.GetNamesDictionary(), nullptr);
  EXPECT_FALSE(doc.HasNoTemplates());
  EXPECT_EQ(CodeOf([&] { doc.GetInfoDictionary(); }), 0xB004E);
  OpenText(doc, OnePage("/Names << /Templates << /Names [] >> >>"));
  EXPECT_TRUE(doc.HasNoTemplates());
  EXPECT_EQ(doc.GetInfoDictionary(), nullptr);
  // /Root that names a number: the page reader's catalog lookup fails.
  EXPECT_EQ(CodeOf([&] { OpenText(doc, BuildPdf({"42"})); }), 0xB004D);
  EXPECT_FALSE(doc.GetOpened());
}

struct XmpCase {
  const char* Name;
  std::string Pdf;
};

// After SetMetadata and an incremental save: qpdf --check passes, pdfinfo
// prints the XMP and one newline, and the original bytes are the prefix.
TEST(PDFDocumentCatalog, SetMetadataAsIncrementalUpdate) {
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta><?xpacket end=\"w\"?>";
  const XmpCase cases[] = {
      {"pages.pdf", StringOf(ReadFileBytes(kDir + "pages.pdf"))},
      {"linearized.pdf", StringOf(ReadFileBytes(kDir + "linearized.pdf"))},
      // A direct dictionary in /Metadata is replaced by a new stream.
      {"direct", OnePage("/Metadata << /Type /Metadata >>")},
      // A compressed stream gets the plain bytes without its filter.
      {"deflated", OnePage("/Metadata 4 0 R",
                           {"<< /Type /Metadata /Subtype /XML /Filter /FlateDecode /Length 8 >>\nstream\n"
                            "xxxxxxxx\nendstream"})},
  };
  for (const XmpCase& c : cases) {
    std::string in = TempName("in.pdf"), out = TempName("out.pdf"), meta = TempName("meta.txt");
    WriteFileBytes(in, BytesOf(c.Pdf));
    TElPDFDocument doc;
    OpenText(doc, c.Pdf);
    int32_t before = doc.GetLastObjectNumber();
    doc.SetMetadata(BytesOf(xmp));
    EXPECT_EQ(StringOf(doc.GetMetadata()), xmp) << c.Name;
    doc.GetPDFFile()->SetSaveMode(PDF_SAVE_INCREMENTAL);
    doc.GetPDFFile()->SaveToFile(out);
    int status = 0;
    RunTool("qpdf --check " + out + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << c.Name;
    EXPECT_EQ(RunTool("pdfinfo -meta " + out + " 2>/dev/null"), xmp + "\n") << c.Name;
    RunTool(Format("cmp -s -n %zu %s %s", c.Pdf.size(), in.c_str(), out.c_str()), &status);
    EXPECT_EQ(status, 0) << c.Name;
    TElPDFDocument reread;
    OpenText(reread, StringOf(ReadFileBytes(out)));
    EXPECT_EQ(StringOf(reread.GetMetadata()), xmp) << c.Name;
    if (std::string(c.Name) == "direct") { EXPECT_EQ(reread.GetLastObjectNumber(), before + 1); }
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(meta.c_str());
  }
  TElPDFDocument none;
  EXPECT_EQ(CodeOf([&] { none.SetMetadata(BytesOf(xmp)); }), 0xB004D);
}

std::string Sha256(ByteSpan data) {
  auto d = HashSHA256Bytes(data);
  return BinaryToHexLower(ByteSpan(d.data(), d.size()));
}

// Certs holds a garbage stream and an OpenSSL certificate; the CRL comes
// from `openssl ca -gencrl`, the response from `openssl ocsp`.
TEST(PDFDocumentCatalog, DocumentSecurityStore) {
  TElPDFDocument doc;
  OpenFixture(doc, "dss.pdf");
  doc.ReadDocumentDSS();
  TElPDFPublicKeyRevocationInfo& dss = doc.GetDSSRevocationInfo();
  ASSERT_EQ(dss.GetCertificates().GetCount(), 1);
  TElCertificateRef cert = dss.GetCertificates().GetCertificate(0);
  std::string expected =
      RunTool("openssl x509 -inform DER -in " + kDir + "dss_cert.der -outform DER | sha256sum | cut -c1-64");
  EXPECT_EQ(Sha256(ByteSpan(cert->GetCertificateBinary(), size_t(cert->GetCertificateSize()))) + "\n", expected);
  ASSERT_EQ(dss.GetCRLCount(), 1);
  std::string crlText = RunTool("openssl crl -inform DER -in " + kDir + "dss_crl.der -noout -text");
  EXPECT_NE(crlText.find("Issuer: C = SK, O = Ovik Test, CN = DSS Test CA"), std::string::npos);
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dss.GetCRL(0)->GetThisUpdate(), y, mo, d, h, mi, s, ms);
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_NE(crlText.find(Format("Last Update: %s %2d %02d:%02d:%02d %d GMT", months[mo - 1], d, h, mi, s, y)),
            std::string::npos);
  ASSERT_EQ(dss.GetOCSPResponseCount(), 1);
  EXPECT_EQ(Sha256(dss.GetOCSPResponse(0)) + "\n",
            RunTool("sha256sum " + kDir + "dss_ocsp.der | cut -c1-64"));
  // Reading again starts from an empty record; direct elements do not count.
  OpenText(doc, OnePage("/DSS << /Certs [<< >>] /CRLs [4 0 R] /OCSPs [5] >>",
                        {"<< /Length 3 >>\nstream\nabc\nendstream"}));
  doc.ReadDocumentDSS();
  EXPECT_TRUE(dss.IsEmpty());  // the CRL that does not load is removed again
}

// One DSS stream whose deflate data is cut short costs that entry only:
// the document opens, the other entries are read and the skipped one is
// named with its reason.
TEST(PDFDocumentCatalog, UndecodableDSSStreamSkipsOnlyThatEntry) {
  const ByteArray deflated = PDFDeflate(BytesOf(std::string(400, 'r')), 6);
  const std::string cut = StringOf(ByteSpan(deflated.data(), deflated.size() / 2));
  TElPDFDocument doc;
  OpenText(doc, OnePage("/DSS << /OCSPs [4 0 R 5 0 R] >>",
                        {"<< /Length " + std::to_string(cut.size()) + " /Filter /FlateDecode >>\nstream\n" + cut +
                             "\nendstream",
                         "<< /Length 4 >>\nstream\nresp\nendstream"}));
  ASSERT_TRUE(doc.GetOpened());
  TElPDFPublicKeyRevocationInfo& dss = doc.GetDSSRevocationInfo();
  ASSERT_EQ(dss.GetOCSPResponseCount(), 1);
  EXPECT_EQ(StringOf(dss.GetOCSPResponse(0)), "resp");
  ASSERT_EQ(dss.GetUnreadableEntries().size(), 1u);
  EXPECT_EQ(dss.GetUnreadableEntries()[0].rfind("OCSPs entry 0 (object 4 0): ", 0), 0u) << dss.GetUnreadableEntries()[0];
  doc.ReadDocumentDSS();  // read again: the list starts anew
  EXPECT_EQ(dss.GetUnreadableEntries().size(), 1u);
}

TEST(PDFDocumentCatalog, CertificationUnsharesResourcesAndWritesLegal) {
  TElPDFDocument doc;
  OpenText(doc, BuildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR 4 0 R >> >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 4 0 R >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "<< /Font << >> >>"}));
  doc.PrepareCertification();  // attestation disabled: no /Legal
  TElPDFDictionary* catalog = doc.GetCatalog();
  EXPECT_EQ(catalog->GetValue("Legal"), nullptr);
  auto* form = GetDictDictionary(catalog, "AcroForm", true);
  auto* dr = dynamic_cast<TElPDFRef*>(form->GetValue("DR"));
  ASSERT_NE(dr, nullptr);
  EXPECT_EQ(dr->GetNumber(), 5);  // a copy, no longer the page's object 4
  ASSERT_NE(dynamic_cast<TElPDFDictionary*>(ResolvePDFObject(dr)), nullptr);

  TElPDFLegalContentAttestation& legal = doc.GetLegalContentAttestation();
  legal.SetEnabled(true);
  legal.SetJavaScriptActions(0);
  legal.SetAnnotations(3);
  legal.SetAttestation("Signed by ovik");
  doc.PrepareCertification();
  auto* dict = GetDictDictionary(catalog, "Legal", true);
  EXPECT_EQ(dict->GetCount(), 3);  // counters left at -1 are not written
  EXPECT_EQ(GetDictInteger(dict, "JavaScriptActions", -1, true), 0);
  EXPECT_EQ(GetDictInteger(dict, "Annotations", -1, true), 3);
  EXPECT_EQ(StringOf(GetDictString(dict, "Attestation", true)), "Signed by ovik");
  EXPECT_EQ(dict->GetValue("OptionalContent"), nullptr);
}

TEST(PDFDocumentRecords, NameTreePairsAndNodes) {
  TElPDFDocument doc;
  OpenText(doc, OnePage("/Names << /Dests 4 0 R >>",
                        {"<< /Kids [5 0 R 6 0 R 4 0 R] >>", "<< /Names [(b) 1 /x 2 (a) 3 (odd)] /Kids [4 0 R] >>",
                         "<< /Names [(c) 4] >>"}));
  TElPDFDictionary* root = GetDictDictionary(doc.GetNamesDictionary(), "Dests", true);
  std::vector<TElPDFDictionary*> nodes = CollectNameTreeNodes(root);
  ASSERT_EQ(nodes.size(), 3u);  // each node once, though /Kids lead back to the root
  EXPECT_EQ(nodes[0], root);
  std::vector<TElPDFNameValuePair> pairs = ReadNameValuePairs(GetDictArray(nodes[1], "Names", true));
  ASSERT_EQ(pairs.size(), 2u);  // a name key and the odd last element are left out
  EXPECT_EQ(StringOf(static_cast<TElPDFString*>(pairs[0].FName)->GetValue()), "a");
  EXPECT_EQ(static_cast<TElPDFReal*>(pairs[0].FValue)->GetIntValue(), 3);
  EXPECT_EQ(StringOf(static_cast<TElPDFString*>(pairs[1].FName)->GetValue()), "b");
}

TEST(PDFDocumentRecords, ObjectSetAgreesWithAHashSet) {
  // Insertions with repeats, through several growths and clears, answer as
  // the standard set does.
  TElPDFFile file(nullptr);
  std::vector<TElPDFObject*> objects;
  for (int i = 0; i < 600; ++i) objects.push_back(new TElPDFNull(&file));
  TElPDFObjectSet set;
  std::unordered_set<const TElPDFObject*> reference;
  uint32_t state = 12345;
  for (int round = 0; round < 4; ++round) {
    const size_t span = round == 2 ? 5 : objects.size();  // a small set after a large one
    for (int i = 0; i < 2000; ++i) {
      state = state * 1103515245u + 12345u;
      TElPDFObject* o = objects[(state >> 8) % span];
      ASSERT_EQ(set.Insert(o), reference.insert(o).second) << round << " " << i;
      ASSERT_EQ(set.Size(), reference.size());
    }
    for (TElPDFObject* o : objects) ASSERT_EQ(set.Contains(o), reference.count(o) == 1);
    set.Clear();
    reference.clear();
    EXPECT_FALSE(set.Contains(objects[0]));
  }
}

TEST(PDFDocumentRecords, RevocationInfo) {
  TElPDFPublicKeyRevocationInfo a, b;
  EXPECT_TRUE(a.IsEmpty());
  int32_t i = a.AddOCSPResponse();
  EXPECT_FALSE(a.IsEmpty());  // an empty slot counts
  a.SetOCSPResponse(i, BytesOf("resp"));
  EXPECT_TRUE(a.ContainsOCSPResponse(BytesOf("resp")));
  EXPECT_FALSE(a.ContainsOCSPResponse(BytesOf("resp ")));
  ASSERT_EQ(b.GetCRL(b.AddCRL())->LoadFromBuffer(ReadFileBytes(kDir + "dss_crl.der")), 0);
  EXPECT_TRUE(b.ContainsCRL(b.GetCRL(0)));
  a.Assign(b, false);  // appends
  EXPECT_EQ(a.GetOCSPResponseCount(), 1);
  EXPECT_EQ(a.GetCRLCount(), 1);
  EXPECT_TRUE(a.ContainsCRL(b.GetCRL(0)));
  a.Assign(b, true);
  EXPECT_EQ(a.GetOCSPResponseCount(), 0);
  EXPECT_THROW(a.GetCRL(1), EListError);
  EXPECT_THROW(a.SetOCSPResponse(0, {}), EListError);
}

}  // namespace
}  // namespace ovik
