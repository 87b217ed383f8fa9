// Widget settings, build properties, signature reference records and the
// object digests of DocMDP and FieldMDP references.
#include <gtest/gtest.h>

#include "crypto/front/hash_function.h"
#include "document_test_support.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/object_digest.h"
#include "pdf/document/signature_records.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"

namespace ovik {
namespace {

using doctest::CodeOf;
using doctest::OnePage;
using doctest::OpenText;

TEST(PDFSignatureWidgetProps, DefaultsRotationAndPages) {
  TElPDFDocument doc;
  OpenText(doc, doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                   "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
                                   "<< /Type /Page /Parent 2 0 R >>"}));
  TElPDFSignature sig(&doc);
  TElPDFSignatureWidgetProps& w = sig.GetWidgetProps();
  EXPECT_EQ(w.FWidth, 70.0);
  EXPECT_EQ(w.FBackgroundWidth, 66.0);
  EXPECT_EQ(w.GetAnnotationFlags(), 4 + 128);
  EXPECT_EQ(w.FHeader + w.FSignerInfo + w.FAlgorithmInfo, "#auto#auto#auto");
  EXPECT_EQ(w.FSignerCaption + w.FAlgorithmCaption, "Signer:Public key:");
  ASSERT_EQ(w.GetPageCount(), 3);
  EXPECT_EQ(sig.GetPage(), 0);

  w.SetRotate(-90);
  EXPECT_EQ(w.GetRotate(), 270);
  EXPECT_EQ(CodeOf([&] { w.SetRotate(45); }), 0xB0004);
  EXPECT_EQ(w.GetRotate(), 270);

  w.SetPageFlag(0, false);
  w.SetPageFlag(1, true);
  w.SetPageFlag(2, true);
  EXPECT_TRUE(w.HasMultiplePages());
  w.SelectAllPages(false);
  EXPECT_FALSE(w.GetPageFlag(0));
  EXPECT_TRUE(w.GetPageFlag(1));
  EXPECT_FALSE(w.GetPageFlag(2));
  w.SetPageFlag(1, false);
  w.SelectAllPages(false);
  EXPECT_TRUE(w.GetPageFlag(0));
  EXPECT_EQ(CodeOf([&] { w.GetPageFlag(3); }), 0xB0003);
  EXPECT_EQ(CodeOf([&] { sig.SetPage(3); }), 0xB0003);

  w.AddImage(new TElPDFImage(), 10, 20, 100, 50);
  const std::string line = w.GetCustomTexts().GetItem(0)->FCustomData;
  EXPECT_EQ(line.substr(0, 37), "q 100.00 0 0 50.00 10.00 20.00 cm /Im");
  EXPECT_EQ(line.substr(line.size() - 7), " Do Q\r\n");
}

TEST(PDFBuildProperties, WritesOnlyWhatIsSetAndLoadsTheKinds) {
  TElPDFDocument doc;
  OpenText(doc, OnePage());
  TElPDFBuildProperties props;
  EXPECT_TRUE(props.IsEmpty());
  EXPECT_EQ(props.Save(&doc)->GetCount(), 0);
  props.GetApp().FREx = "7.1";
  props.GetFilter().SetNonEFontNoWarn(false);
  TElPDFDictionary* saved = props.Save(&doc);
  TElMemoryStream out;
  saved->SaveToStream(out);
  EXPECT_EQ(StringOf(out.Bytes()), "<<\n/Filter <<\n/NonEFontNoWarn false\n>>/App <<\n/REx (7.1)\n>>>>");

  TElPDFFile file(nullptr);
  TElMemoryStream in(BytesOf("<< /Filter /Name /App << /Name /Acrobat /REx <FEFF00E9> /OS [/Linux (Win) /Mac] "
                             "/R 131072 /TrustedMode true >> /SigQ << /Preview false >> >>"));
  auto* dict = dynamic_cast<TElPDFDictionary*>(file.ParseObject(in));
  ASSERT_NE(dict, nullptr);
  props.Load(dict);
  EXPECT_TRUE(props.GetFilter().IsEmpty());
  EXPECT_EQ(props.GetApp().FName, "Acrobat");
  EXPECT_EQ(props.GetApp().FREx, "\xC3\xA9");
  EXPECT_EQ(props.GetApp().FOS.GetText(), "Linux\r\nMac\r\n");
  EXPECT_EQ(props.GetApp().FR, 131072);
  EXPECT_TRUE(props.GetApp().GetTrustedMode());
  EXPECT_TRUE(props.GetApp().GetNonEFontNoWarn());  // not set: the default
  EXPECT_FALSE(props.GetSigQ().IsEmpty());
  TElPDFBuildProperties copy;
  copy.Assign(props);
  EXPECT_EQ(copy.GetApp().FREx, "\xC3\xA9");
  EXPECT_FALSE(copy.GetSigQ().IsEmpty());
}

TEST(PDFSigRefEntry, ReadsTransformsAndRequiredEntries) {
  TElPDFFile file(nullptr);
  auto parse = [&](const std::string& text) {
    TElMemoryStream in(BytesOf(text));
    return dynamic_cast<TElPDFDictionary*>(file.ParseObject(in));
  };
  TElPDFSigRefEntry doc;
  doc.LoadFromDictionary(parse("<< /TransformMethod /DocMDP /DigestMethod /SHA1 /DigestLocation [10 20] "
                               "/TransformParams << /P 1 >> >>"));
  EXPECT_EQ(doc.FTransformMethod, prtDocMDP);
  EXPECT_EQ(doc.FDigestMethod, prmSHA1);
  EXPECT_EQ(doc.FP, 1);
  EXPECT_EQ(doc.FV, "1.2");
  EXPECT_EQ(doc.FDigestOffset, 10);
  TElPDFSigRefEntry field;
  field.LoadFromDictionary(parse("<< /TransformMethod /FieldMDP /TransformParams << /Action /Exclude "
                                 "/Fields [(a) (b)] >> >>"));
  EXPECT_EQ(field.FDigestMethod, prmMD5);
  EXPECT_EQ(field.FAction, 2);
  EXPECT_EQ(field.FFields.GetText(), "a\r\nb\r\n");
  TElPDFSigRefEntry bad;
  EXPECT_EQ(CodeOf([&] { bad.LoadFromDictionary(parse("<< /DigestMethod /SHA1 >>")); }), 0xB0006);
  EXPECT_EQ(CodeOf([&] {
              bad.LoadFromDictionary(parse("<< /TransformMethod /FieldMDP /TransformParams << /Fields [] >> >>"));
            }),
            0xB0006);
}

TEST(PDFSigRefEntry, BuildsDictionariesThatReadBack) {
  TElPDFDocument doc;
  OpenText(doc, OnePage());
  auto written = [&](TElPDFDictionary* d) {
    TElMemoryStream out;
    d->SaveToStream(out);
    return StringOf(out.Bytes());
  };
  TElPDFSigRefEntry mdp;
  mdp.FTransformMethod = prtDocMDP;
  mdp.FDigestMethod = prmSHA1;
  mdp.FP = 1;
  TElPDFDictionary* d = mdp.BuildDictionary(&doc);
  const std::string text = written(d);
  EXPECT_NE(text.find("/TransformMethod /DocMDP"), std::string::npos) << text;
  EXPECT_NE(text.find("/Data 1 0 R"), std::string::npos) << text;
  EXPECT_NE(text.find("/DigestMethod /SHA1"), std::string::npos) << text;
  TElPDFSigRefEntry back;
  back.LoadFromDictionary(d);
  EXPECT_EQ(back.FTransformMethod, prtDocMDP);
  EXPECT_EQ(back.FP, 1);
  EXPECT_EQ(back.FV, "1.2");
  EXPECT_EQ(back.FDigestValue, ByteArray(40, ' '));  // the placeholder

  // FieldMDP without names: no /Fields; its parameters are an object of their own.
  TElPDFSigRefEntry lock;
  lock.FTransformMethod = prtFieldMDP;
  lock.FAction = 0;
  TElPDFDictionary* l = lock.BuildDictionary(&doc);
  EXPECT_NE(dynamic_cast<TElPDFRef*>(l->GetValue("TransformParams")), nullptr);
  TElPDFDictionary* params = GetDictDictionary(l, "TransformParams", false);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->GetValue("Fields"), nullptr);
  EXPECT_EQ(GetDictName(params, "Action", "", false), "All");
  EXPECT_EQ(GetDictString(l, "DigestValue", false), ByteArray(32, ' '));  // MD5
  SetLockField(&doc, params, "form.sig1");
  TElPDFSigRefEntry read;
  read.LoadFromDictionary(l);
  EXPECT_EQ(read.FFields.GetText(), "form.sig1\r\n");
}

// A handler of no class of its own: the object digest needs only its
// document, crypto manager and lists.
class DigestOnlyHandler : public TElPDFSecurityHandler {
public:
  const TElPDFSecurityHandlerClass* ClassType() const override { return nullptr; }
};

// Answers a time-stamp of a set size and counts its digest calls.
class SizedTimestampHandler : public DigestOnlyHandler {
public:
  void TimestampSignature(ByteArray& contents) override { contents.assign(Size, 0x30); }
  void InitSignatureHash() override { ++Calls; }
  size_t Size = 0;
  int Calls = 0;
};

TEST(PDFSignature, TimestampMustFitTheWindowAndLocksTheDocument) {
  TElPDFDocument doc;
  TElMemoryStream in(ReadFileBytes(OVIK_TEST_DATA_DIR "/pdf/signatures/detached.pdf"));
  doc.Open(in);
  ASSERT_EQ(doc.GetSignatureCount(), 1);
  TElPDFSignature* sig = doc.GetSignature(0);
  EXPECT_EQ(sig->GetHandler(), nullptr);  // no handler class registered here
  EXPECT_EQ(CodeOf([&] { sig->Validate(false); }), 0xB0104);
  SizedTimestampHandler h;
  sig->SetHandler(&h);
  EXPECT_EQ(h.GetDocument(), &doc);
  h.Size = 8193;  // the window holds 8192
  EXPECT_EQ(CodeOf([&] { sig->Timestamp(); }), 0xB011A);
  EXPECT_TRUE(sig->FNewContents.empty());
  EXPECT_FALSE(doc.GetSignatureUpdated());
  h.Size = 8192;
  sig->Timestamp();
  EXPECT_EQ(sig->FNewContents.size(), 8192u);
  EXPECT_TRUE(doc.GetSignatureUpdated());
  EXPECT_EQ(CodeOf([&] { sig->Timestamp(); }), 0xB0117);
  EXPECT_EQ(CodeOf([&] { doc.AddSignature(); }), 0xB0117);
  // Types other than approval, MDP and usage rights are not validated.
  sig->FSignatureType = 3;
  EXPECT_FALSE(sig->Validate(false));
  EXPECT_EQ(h.Calls, 0);
}

class PDFObjectDigest : public ::testing::Test {
protected:
  ByteArray Digest(const std::string& pdf, uint8_t transform, uint8_t method = prmSHA1,
                   const std::vector<std::string>& fields = {}) {
    TElPDFDocument doc;
    OpenText(doc, pdf);
    DigestOnlyHandler h;
    h.SetDocument(&doc);
    TElPDFSignature sig(&doc);
    TElPDFSigRefEntry ref;
    ref.FTransformMethod = transform;
    ref.FDigestMethod = method;
    ref.FP = 2;
    for (const std::string& f : fields) ref.FFields.Add(f);
    ByteArray d = ComputeReferenceDigest(&h, &sig, ref);
    for (TElPDFObject* o : h.GetSignatureReferences()) EXPECT_EQ(o->GetObjectHash(), nullptr);
    return d;
  }
  static ByteArray Sha1(ByteSpan data) {
    TElHashFunction h(0x7101);
    h.UpdateBytes(data);
    return h.Finish();
  }
};

TEST_F(PDFObjectDigest, FieldMDPWithoutTheNamedFieldsIsTheEmptyDigestDigested) {
  const std::string pdf = OnePage("/AcroForm 4 0 R", {"<< /Fields [5 0 R] >>", "<< /T (top) /FT /Tx /Kids [6 0 R] >>",
                                                       "<< /T (kid) /FT /Tx /Parent 5 0 R >>"});
  const ByteArray empty = Sha1(ByteSpan());
  EXPECT_EQ(Digest(pdf, prtFieldMDP, prmSHA1, {"missing"}), Sha1(empty));
  // A kid of a top-level field is never matched by name.
  EXPECT_EQ(Digest(pdf, prtFieldMDP, prmSHA1, {"kid"}), Sha1(empty));
  EXPECT_NE(Digest(pdf, prtFieldMDP, prmSHA1, {"top"}), Sha1(empty));
  EXPECT_EQ(Digest(pdf, prtFieldMDP, prmMD5, {"top"}).size(), 16u);
  EXPECT_TRUE(Digest(pdf, prtUR3).empty());
  EXPECT_EQ(CodeOf([&] { Digest(pdf, prtDocMDP, prmOther); }), 0xB0106);
}

TEST_F(PDFObjectDigest, DocMDPFollowsTheTypeCodesAndBlankStripping) {
  auto withInfo = [](const std::string& info) {
    return OnePage("", {"<< " + info + " >>"}, "/Info 4 0 R");
  };
  // A Title of one blank and no Title give the same digest; a real one not.
  EXPECT_EQ(Digest(withInfo("/Title ( )"), prtDocMDP), Digest(withInfo(""), prtDocMDP));
  EXPECT_NE(Digest(withInfo("/Title (x)"), prtDocMDP), Digest(withInfo(""), prtDocMDP));
  // 2.5 rounds to 3 as a real; the integer 3 has its own code.
  auto rotated = [](const std::string& r) {
    return doctest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] /Rotate " + r + " >>"});
  };
  EXPECT_EQ(Digest(rotated("2.5"), prtDocMDP), Digest(rotated("3.0"), prtDocMDP));
  EXPECT_NE(Digest(rotated("2.5"), prtDocMDP), Digest(rotated("3"), prtDocMDP));
  // A dictionary that holds itself is cut, not walked forever.
  const std::string self = OnePage("/AA 4 0 R", {"<< /Me 4 0 R /Next << /Back 4 0 R >> >>"});
  EXPECT_EQ(Digest(self, prtDocMDP).size(), 20u);
}

TEST_F(PDFObjectDigest, AChainDeeperThanTheCapIsRefusedNotOverflowed) {
  std::vector<std::string> chain;
  for (int i = 0; i < 3000; ++i) chain.push_back("<< /Next " + std::to_string(i + 5) + " 0 R >>");
  chain.back() = "<< >>";
  EXPECT_EQ(CodeOf([&] { Digest(OnePage("/AA 4 0 R", chain), prtDocMDP); }), 0xB0052);
  chain.resize(1000);
  chain.back() = "<< >>";
  EXPECT_EQ(Digest(OnePage("/AA 4 0 R", chain), prtDocMDP).size(), 20u);
}

}  // namespace
}  // namespace ovik
