// How a level's entries look in the document list: image by extension,
// detail text by kind or, on a revision level, by signer.
#include <gtest/gtest.h>

#include <memory>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"

namespace ovik {
namespace {

class DocList : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngInitialization();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
  }
  void TearDown() override {
    // FDocMng points at a job on the test's own stack, which is already gone when TearDown runs,
    // so it is cleared before the form or the module can follow it.
    FDocMng = nullptr;
    form.reset();
    DocMngFinalization();
    AppTest::TearDown();
  }
  // Builds an entry with names and kind alone; rows are made from these, so no stream is needed.
  static void Add(TDocMng& Level, const std::string& Name, TSigType Kind, const std::string& Sig,
                  const std::string& Cert = "") {
    auto e = std::make_unique<TFileAndSigFile>();
    e->FInJob = true;
    e->FFileName = Name;
    e->FSigType = Kind;
    e->FSigFileName = Sig;
    e->FSigCert = Cert;
    Level.FileList().emplace_back(Name, std::move(e));
  }

  // Declared before form, so the fakes it was built with outlive it.
  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
};

TEST_F(DocList, RowsCarryImageAndDetail) {
  TDocMng job;
  Add(job, "dir/report.HTM", noSType, "");
  Add(job, "notes.txt", noSType, "");
  Add(job, "in_place.pdf", STpdf, "");
  Add(job, "other.pdf", STpdf, "other_signed.pdf");
  Add(job, "plain.pdf", noSType, "");
  Add(job, "c.SCE", STasice, "c.SCE");
  Add(job, "inner.qcfg", noSType, "");
  Add(job, "z.zip", noSType, "");
  Add(job, "d.xdcf", STxmlD, "d.xdcf");
  Add(job, "k.cer", noSType, "");
  Add(job, "s.asics", STasics, "s.asics", "not shown above a revision level");
  FDocMng = &job;
  form->AddTmpItems();
  const auto& rows = view.Controls["ListBoxDoc1"].Rows;
  ASSERT_EQ(rows.size(), 11u);
  // One number for each row above, in the same order. Extensions match in any letter case (.HTM,
  // .SCE). A PDF to be signed in place has image 2, while one with a separate signature file, or
  // with no signature kind, has 6.
  const int images[] = {7, 4, 2, 6, 6, 1, 27, 0, 5, 26, 1};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Text);
    EXPECT_EQ(rows[i].ImageIndex, images[i]);
    const TFileAndSigFile& e = *job.FileList()[i].second;
    EXPECT_EQ(rows[i].Detail,
              e.FSigType == noSType ? std::string() : std::string(SigTypeNames[e.FSigType]) + ": " + e.FSigFileName);
  }
  // The row shows the name without its folder.
  EXPECT_EQ(rows[0].Text, "report.HTM");
  EXPECT_EQ(rows[3].Detail, std::string(SigTypeNames[STpdf]) + ": other_signed.pdf");

  // A revision level shows the signer; a revision without one shows nothing.
  TDocMng revs;
  // This flag sends the rows to ListBoxDoc instead of ListBoxDoc1 and makes the detail come from
  // the signer's certificate. The signature file name, which is set on all three entries, is not
  // shown here.
  revs.isRevPDF = true;
  Add(revs, "a.pdf", noSType, "a.pdf");
  Add(revs, "Rev1_a.pdf", noSType, "Rev1_a.pdf", "ES S(x) I(y)");
  Add(revs, "Rev0_a.pdf", noSType, "Rev0_a.pdf");
  FDocMng = &revs;
  form->AddTmpItems();
  const auto& r = view.Controls["ListBoxDoc"].Rows;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Detail, "");
  EXPECT_EQ(r[1].Detail, "Cert.:ES S(x) I(y)");
  EXPECT_EQ(r[2].Detail, "");
  EXPECT_EQ(r[1].ImageIndex, 6);
}

}  // namespace
}  // namespace ovik
