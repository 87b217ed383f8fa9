// Permission flags and /P, checked against the files qpdf encrypts.
#include <gtest/gtest.h>

#include <map>

#include "pdf/model/pdf_file.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_permissions.h"
#include "pdf_test_support.h"

namespace ovik {
namespace {

TEST(PDFPermissions, ValuesPerRevision) {
  TElPDFPermissions p;
  EXPECT_EQ(p.SaveToValue(3, false), 0xFFFFF0C0u);
  EXPECT_EQ(p.SaveToValue(1, false), 0xC0u);
  p.SetAll(true);
  EXPECT_EQ(p.SaveToValue(3, false), 0xFFFFFFFCu);
  p.LoadFromValue(0, 1, false);  // revision 1 changes nothing
  EXPECT_TRUE(p.GetPrint());
  p.SetAll(false);
  p.SetAssemble(true);
  EXPECT_EQ(p.SaveToValue(2, false), 0xFFFFF0C8u);  // bits 13 to 32 set, as in every revision
  p.SetAll(false);
  p.LoadFromValue(0xC8, 2, false);
  EXPECT_TRUE(p.GetModify() && p.GetAssemble());
  EXPECT_FALSE(p.GetPrint() || p.GetExtract());
  p.SetAll(false);
  p.SetFillInForms(true);
  EXPECT_EQ(p.SaveToValue(3, true), 0x010100C0u);
  p.SetAll(false);
  p.LoadFromValue(0x20000000, 3, true);
  EXPECT_FALSE(p.GetModify() || p.GetAnnotations());
  p.SetModify(true);
  EXPECT_EQ(p.SaveToValue(3, true), 0x210100C0u);
  p.LoadFromValue(0x210100C0u, 3, true);
  EXPECT_TRUE(p.GetAnnotations());
  EXPECT_EQ(IntToBytes32(0x01020304, true), (std::array<uint8_t, 4>{4, 3, 2, 1}));
  EXPECT_EQ(IntToBytes32(0x01020304, false), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

// The Encrypt dictionary of a qpdf-written file, read with the object parser.
TElPDFDictionary* EncryptDictionary(TElPDFFile& file, const std::string& text) {
  size_t t = text.rfind("/Encrypt ");
  int n = std::stoi(text.substr(t + 9));
  size_t obj = text.find("\n" + std::to_string(n) + " 0 obj");
  size_t at = text.find("<<", obj);
  TElMemoryStream in(BytesOf(text.substr(at)));
  return dynamic_cast<TElPDFDictionary*>(file.ParseObject(in));
}

TEST(PDFPermissions, FlagsOfQpdfEncryptedFiles) {
  if (!pdftest::HaveQpdf()) GTEST_SKIP() << "qpdf missing (package qpdf)";
  std::string base = pdftest::TempName("base.pdf"), enc = pdftest::TempName("enc.pdf");
  ASSERT_EQ(std::system(("qpdf --empty " + base).c_str()), 0);
  const char* configs[] = {
      "40 --print=n --modify=n",
      "40 --extract=n --annotate=n",
      "128 --use-aes=n --print=low --modify=form --extract=n --accessibility=n",
      "128 --use-aes=y --modify=assembly --annotate=n",
      "256 --print=none --assemble=n --annotate=n",
      "256 --extract=n --form=n --modify-other=n",
  };
  for (const char* config : configs) {
    int rc = std::system(("qpdf --allow-weak-crypto --object-streams=disable --encrypt u o " + std::string(config) +
                          " -- " + base + " " + enc + " 2>/dev/null").c_str());
    ASSERT_EQ(rc, 0) << config;
    std::string shown = pdftest::Shell("qpdf --show-encryption --password=o " + enc);
    std::map<std::string, bool> allowed;
    for (const std::string& line : SplitString(shown, '\n')) {
      size_t colon = line.find(": ");
      if (colon != std::string::npos) allowed[line.substr(0, colon)] = line.substr(colon + 2) == "allowed";
    }
    TElPDFFile file(nullptr);
    TElPDFDictionary* e = EncryptDictionary(file, StringOf(ReadFileBytes(enc)));
    ASSERT_NE(e, nullptr) << config;
    int32_t r = GetDictInteger(e, "R", 0, true), value = GetDictInteger(e, "P", 0, true);
    TElPDFPermissions p;
    p.LoadFromValue(uint32_t(value), r, false);
    EXPECT_EQ(p.GetExtractAccessibility(), allowed["extract for accessibility"]) << config;
    EXPECT_EQ(p.GetExtract(), allowed["extract for any purpose"]) << config;
    EXPECT_EQ(p.GetPrint(), allowed["print low resolution"]) << config;
    EXPECT_EQ(p.GetHighQualityPrint(), allowed["print high resolution"]) << config;
    EXPECT_EQ(p.GetAssemble(), allowed["modify document assembly"]) << config;
    EXPECT_EQ(p.GetFillInForms(), allowed["modify forms"]) << config;
    EXPECT_EQ(p.GetAnnotations(), allowed["modify annotations"]) << config;
    EXPECT_EQ(p.GetModify(), allowed["modify other"]) << config;
    // From revision 3 on the flags write the same /P back.
    if (r >= 3) { EXPECT_EQ(int32_t(p.SaveToValue(r, false)), value) << config; }
    // Revision 2 as well, but for bits 9 to 12, which mean nothing there.
    if (r == 2) {
      EXPECT_EQ(p.SaveToValue(r, false) | 0xF00u, uint32_t(value) | 0xF00u) << config;
    }
  }
  std::remove(base.c_str());
  std::remove(enc.c_str());
}

TEST(PDFPermissions, ProbeShowsFlagsAndValue) {
  std::string out = pdftest::Shell(std::string(OVIK_PROBE_PATH) + " pdf perms -2620");
  EXPECT_EQ(out,
            "modify: no\nextract: no\nannotations: no\nfill-in-forms: yes\nextract-accessibility: no\n"
            "assemble: yes\nprint: yes\nhigh-quality-print: no\nP: -2620\n");
}

}  // namespace
}  // namespace ovik
