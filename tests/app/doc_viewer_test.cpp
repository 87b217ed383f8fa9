// The document list's handlers with fake ports: what a click shows, Space,
// drops and the Info page built while the window's queue keeps running.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/doc_retriever.h"
#include "app/main_form.h"
#include "app/xdc_view.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/script_peer.h"
#include "tests/support/stored_zip.h"
#include "ui/ports/doc_view_port.h"

namespace ovik {
namespace {

namespace fs = std::filesystem;

class TFakeDocView : public IDocView {
public:
  void ShowFile(const std::string& FileName, const std::string& Folder) override {
    File = FileName;
    this->Folder = Folder;
    Html.clear();
  }
  void ShowHTML(const std::string& Page) override {
    Html = Page;
    File.clear();
  }
  void ClearView() override { ++Clears; }
  bool HasSnapshot() override { return false; }
  bool SaveSnapshot(const std::string&) override { return false; }
  bool PrintSnapshot(const std::string&) override { return false; }
  std::string SnapshotFilter() const override { return std::string(); }
  std::string File, Folder, Html;
  int Clears = 0;
};

std::string Slurp(const std::string& Name) {
  const ByteArray b = ReadFileBytes(Name);
  return std::string(b.begin(), b.end());
}

class DocViewer : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngInitialization();
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    form->DocView = &docView;
  }
  void TearDown() override {
    job.reset();
    FDocMng = nullptr;
    form.reset();
    DocMngFinalization();
    AppTest::TearDown();
  }
  // A posted job holding the named documents, shown in the list.
  void OpenJob(const std::vector<std::pair<std::string, std::string>>& Items) {
    const std::string path = root + "job.zip.qcfg";
    {
      TElFileStream out(path, fmCreate);
      test::WriteStoredZip(out, Items);
    }
    bundle = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    job = std::make_unique<TDocMng>();
    ASSERT_TRUE(job->ReadZipAQCFG(bundle.get()));
    FDocMng = job.get();
    form->AddTmpItems();
  }
  int32_t Row(const std::string& Name) {
    auto& list = FDocMng->LastLevel()->FileList();
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].second->FFileName == Name) return int32_t(i);
    return -1;
  }
  std::string List() const { return form->Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc"; }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  TFakeDocView docView;
  std::unique_ptr<TForm2> form;
  std::unique_ptr<TElFileStream> bundle;
  std::unique_ptr<TDocMng> job;
};

TEST_F(DocViewer, ClicksShowEachKindAndSpaceClicks) {
  const std::string cert = Slurp(std::string(OVIK_TEST_DATA_DIR) + "/app/report/markup_cn.pem");
  OpenJob({{"c.cer", cert},
           {"a.xml", "<?xml version=\"1.0\"?><r>data</r>"},
           {"A.XSLT",
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"html\"/><xsl:template match=\"/\"><p>from <xsl:value-of select=\"r\"/></p>"
            "</xsl:template></xsl:stylesheet>"},
           {"p.html", "<p>posted</p>"},
           {"f.xdcf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLDataContainer "
            "xmlns=\"http://data.gov.sk/def/container/xmldatacontainer+xml/1.1\">\n"
            " <XMLData Identifier=\"F42\" Version=\"1.5\"><f:Form xmlns:f=\"urn:f\"><f:Name>Ann</f:Name></f:Form>"
            "</XMLData>\n <UsedSchemasEmbedded><UsedXSDEmbedded><xs:schema "
            "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"/></UsedXSDEmbedded><UsedPresentationSchemaEmbedded "
            "MediaDestinationTypeDescription=\"HTML\"><xsl:stylesheet version=\"1.0\" "
            "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:f=\"urn:f\" exclude-result-prefixes=\"f\">"
            "<xsl:output method=\"html\"/><xsl:template match=\"/\"><p>form of <xsl:value-of "
            "select=\"f:Form/f:Name\"/></p></xsl:template></xsl:stylesheet></UsedPresentationSchemaEmbedded>"
            "</UsedSchemasEmbedded>\n</XMLDataContainer>\n"}});
  // A certificate opens the Info page with its report.
  view.SetItemIndex(List(), Row("c.cer"));
  form->ListBoxDocKeyUp('x');
  EXPECT_EQ(docView.Html, "");
  form->ListBoxDocKeyUp(' ');
  EXPECT_NE(docView.Html.find("<br>Certificate File Name: c.cer"), std::string::npos) << docView.Html;
  EXPECT_NE(docView.Html.find("S(&lt;b&gt;x&lt;/b&gt;)"), std::string::npos);
  EXPECT_EQ(view.GetText("LabelDocName"), "Ovik Info");
  EXPECT_EQ(view.GetTabIndex(), 2);

  // XML with a stylesheet beside it (any case) is shown transformed.
  form->ListBoxDocItemClick(Row("a.xml"));
  ASSERT_FALSE(docView.File.empty());
  EXPECT_EQ(ExtractFileExt(docView.File), ".html");
  EXPECT_NE(Slurp(docView.File).find("from data"), std::string::npos) << Slurp(docView.File);
  EXPECT_EQ(docView.Folder, FDocMng->TMPZIPStreamDir());
  EXPECT_EQ(view.GetText("LabelDocName"), "a.xml");
  // The stylesheet and schema copies are gone once the page is shown.
  for (const auto& f : fs::directory_iterator(FDocMng->TMPZIPStreamDir()))
    EXPECT_NE(f.path().extension(), ".xsl") << f.path();

  // A data container shows its form.
  form->ListBoxDocItemClick(Row("f.xdcf"));
  EXPECT_NE(Slurp(docView.File).find("form of Ann"), std::string::npos) << docView.File;

  // Anything else is shown from a copy inside the job's folder.
  form->ListBoxDocItemClick(Row("p.html"));
  EXPECT_EQ(fs::path(docView.File).parent_path().string() + "/", FDocMng->TMPZIPStreamDir());
  EXPECT_EQ(Slurp(docView.File), "<p>posted</p>");
}

TEST_F(DocViewer, NestedContainerOpensALevel) {
  TElMemoryStream inner;
  test::WriteStoredZip(inner, {{"x.txt", "x"}, {"y.txt", "y"}});
  const ByteArray bytes = inner.Bytes();
  OpenJob({{"a.txt", "a"}, {"inner.zip", std::string(bytes.begin(), bytes.end())}});
  const int32_t row = Row("inner.zip");
  view.SetItemIndex(List(), row);
  form->ListBoxDocItemClick(row);
  ASSERT_NE(FDocMng->SubDocMng(), nullptr);
  EXPECT_EQ(FDocMng->WasItemIndex, row);
  EXPECT_EQ(view.GetItems(List()), (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_EQ(docView.File, "");
}

// A container that is no archive and a signed PDF that does not parse are
// refused with a word, and the list stays on the level shown: a second click
// is refused the same way, never a blank view.
TEST_F(DocViewer, UnreadableLevelIsRefusedAndNotEntered) {
  const std::string pdfCfg = "FILE=b.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n";
  const struct {
    std::vector<std::pair<std::string, std::string>> Items;
    std::string Name;
  } cases[] = {
      {{{"a.txt", "a"}, {"c.asice", std::string(3000, 'z')}}, "c.asice"},
      {{{"b.pdf", "%PDF-1.7\n1 0 obj <</Type/Catalog"}, {"META-INF/dms.cfg", pdfCfg}}, "b.pdf"},
  };
  for (const auto& c : cases) {
    OpenJob(c.Items);
    const std::vector<std::string> shown = view.GetItems(List());
    for (int click = 0; click < 2; ++click) {
      const int32_t row = Row(c.Name);
      if (row < 0) {
        ADD_FAILURE() << c.Name << " is not on the list at click " << click;
        break;
      }
      view.SetItemIndex(List(), row);
      EXPECT_THROW(form->ListBoxDocItemClick(row), Exception) << c.Name << " click " << click;
      EXPECT_EQ(FDocMng->SubDocMng(), nullptr) << c.Name;
      EXPECT_EQ(view.GetItems(List()), shown) << c.Name;
      EXPECT_EQ(docView.File, "") << c.Name;
    }
    job.reset();
    FDocMng = nullptr;
  }
}

TEST_F(DocViewer, InfoPageIsBuiltWhileTheQueueRuns) {
  const std::string cert = Slurp(std::string(OVIK_TEST_DATA_DIR) + "/app/report/markup_cn.pem");
  OpenJob({{"c.cer", cert}});
  view.SetItemIndex(List(), 0);
  form->OnSetValProxy = [](TsbxCertificateValidator&, const std::string&, const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  bool ticked = false;
  dispatcher.Post([&] { ticked = true; });
  form->ActionInfoExecute();
  EXPECT_TRUE(ticked);
  EXPECT_NE(docView.Html.find("Certificate File Name: c.cer"), std::string::npos);
  EXPECT_FALSE(dialogs.WaitCursor);
}

TEST_F(DocViewer, DropsOfferTheBundleName) {
  for (const char* n : {"a.pdf", "b.txt"}) WriteFileBytes(root + n, BytesOf(n));
  dialogs.Answers = {mbNo};
  std::string proposed;
  dialogs.OnSave = [&](const std::string& p) {
    proposed = p;
    return std::string();
  };
  form->ListBoxDocDragDrop({"\xE2\x80\xAA" + root + "a.pdf ", root + "b.txt"});
  EXPECT_EQ(proposed, root + "a.pdf.zip.qcfg");

  fs::create_directories(root + "dir");
  for (const char* n : {"0.zip.QCFG", "1.zip.QCFG", "x.txt"}) WriteFileBytes(root + "dir/" + n, BytesOf(n));
  proposed.clear();
  form->ListBoxDocDragDrop({root + "dir"});
  EXPECT_EQ(proposed, root + "dir/2.zip.qcfg");

  EXPECT_THROW(form->ListBoxDocDragDrop({root + "a.pdf", root + "missing.txt"}), Exception);
  // Two folders at once are ignored.
  proposed.clear();
  form->ListBoxDocDragDrop({root + "dir", root + "dir"});
  EXPECT_EQ(proposed, "");
}

// A PDF signed in place opens as its revision level; a revision's row (a
// PDF of no signing kind) is shown, with that revision's bytes: the first
// signature's is the file as it was before the second was added.
TEST_F(DocViewer, SignedPDFOpensItsRevisions) {
  const std::string dir = std::string(OVIK_TEST_DATA_DIR) + "/pdf/signatures/";
  const std::string twice = Slurp(dir + "pdfsig_twice.pdf"), once = Slurp(dir + "pdfsig_once.pdf");
  OpenJob({{"a.pdf", twice},
           {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n"}});
  ASSERT_EQ(FDocMng->FileList()[size_t(Row("a.pdf"))].second->FSigType, STpdf);
  view.SetItemIndex(List(), Row("a.pdf"));
  form->ListBoxDocItemClick(Row("a.pdf"));
  ASSERT_NE(FDocMng->SubDocMng(), nullptr);
  EXPECT_TRUE(FDocMng->LastLevel()->isRevPDF);
  EXPECT_EQ(view.GetItems(List()), (std::vector<std::string>{"a.pdf", "Rev1_a.pdf", "Rev0_a.pdf"}));
  EXPECT_EQ(view.GetText(form->Fis1ActiListBoxDoc ? "LabelFile1" : "LabelFile"), "a.pdf");
  // The view's copy starts with the revision; what follows only makes the
  // signature widgets drawable.
  const auto& rows = FDocMng->LastLevel()->FileList();
  EXPECT_EQ(rows[size_t(Row("Rev0_a.pdf"))].second->FFileStream->GetSize(), int64_t(once.size()));
  form->ListBoxDocItemClick(Row("Rev0_a.pdf"));
  EXPECT_EQ(Slurp(docView.File).substr(0, once.size()), once);
  EXPECT_EQ(view.GetText("LabelDocName"), "Rev0_a.pdf");
  EXPECT_EQ(rows[size_t(Row("Rev1_a.pdf"))].second->FFileStream->GetSize(), int64_t(twice.size()));
  form->ListBoxDocItemClick(Row("Rev1_a.pdf"));
  EXPECT_EQ(Slurp(docView.File).substr(0, twice.size()), twice);
}

// A signed PDF whose later signature covers no revision still opens: the
// PDF and the revision that can be cut out are listed, and the one that
// cannot is named.
TEST_F(DocViewer, SignedPDFKeepsTheRevisionsThatCanBeCutOut) {
  const std::string pdf = Slurp(std::string(OVIK_TEST_DATA_DIR) + "/pdf/realworld/pdf-byterange-overlap.pdf");
  OpenJob({{"a.pdf", pdf},
           {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=\r\nHASH=\r\nNOTICE=application/pdf\r\n"}});
  view.SetItemIndex(List(), Row("a.pdf"));
  dialogs.Shown.clear();
  EXPECT_NO_THROW(form->ListBoxDocItemClick(Row("a.pdf")));
  ASSERT_NE(FDocMng->SubDocMng(), nullptr);
  EXPECT_EQ(view.GetItems(List()), (std::vector<std::string>{"a.pdf", "Rev0_a.pdf"}));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_NE(dialogs.Shown[0].find("Rev1_a.pdf: Byte range does not cover"), std::string::npos) << dialogs.Shown[0];
  // The first signature's revision ends where its byte range ends.
  EXPECT_EQ(FDocMng->LastLevel()->FileList()[size_t(Row("Rev0_a.pdf"))].second->FFileStream->GetSize(), 43641);
}

// The Info page takes a window kept on top down to a normal one first.
TEST_F(DocViewer, InfoPageAsksForANormalWindow) {
  for (bool onTop : {false, true}) {
    view.StayOnTop = onTop;
    form->ActionInfoExecute();
    std::vector<std::string> messages;
    for (std::string m = GlobMngList->GetMessage(); !m.empty(); m = GlobMngList->GetMessage()) messages.push_back(m);
    EXPECT_EQ(messages, onTop ? std::vector<std::string>{"Normal"} : std::vector<std::string>{}) << onTop;
  }
}

// A data container whose presentation lives on the portal is fetched
// through the window's proxy: the proxy sees the portal's full addresses
// and the proxy login (the portal's host does not resolve, so nothing could
// arrive another way).
TEST_F(DocViewer, PortalDownloadsGoThroughTheWindowsProxy) {
  test::TScriptPeer proxy(std::string(OVIK_TEST_DATA_DIR) + "/app/retriever_server.py", root);
  ASSERT_GT(proxy.Port, 0);
  const std::string savedBase = GXDCFDatasetBase;
  auto savedRetriever = GCreateXDCFRetriever;
  UseDocRetrieverForXDCF();
  GXDCFDatasetBase = "http://portal.invalid/forms";
  view.SetChecked("CheckBoxIsOnline", true);
  view.SetChecked("CheckBoxProxyServer", true);
  view.SetText("EditProxyServer", "127.0.0.1");
  view.SetText("EditProxyServerPort", std::to_string(proxy.Port));
  view.SetChecked("CheckBoxProxyServerName", true);
  view.SetText("EditProxyServerName", "user");
  view.SetText("EditProxyServerPassword", "secret");
  const std::string ref = "http://data.gov.sk/eform/F42/1.5/form.xslt";
  OpenJob({{"f.xdcf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLDataContainer "
            "xmlns=\"http://data.gov.sk/def/container/xmldatacontainer+xml/1.1\"><XMLData><f:Form "
            "xmlns:f=\"urn:f\"><f:Name>Ann</f:Name></f:Form></XMLData><UsedSchemasReferenced><UsedXSDReference>" +
                ref + "/schema.xsd</UsedXSDReference><UsedPresentationSchemaReference "
                      "MediaDestinationTypeDescription=\"HTML\">" +
                ref + "</UsedPresentationSchemaReference></UsedSchemasReferenced></XMLDataContainer>\n"}});
  try {
    form->ListBoxDocItemClick(Row("f.xdcf"));
  } catch (const std::exception&) {
    // The proxy answers with an empty page, which is no manifest.
  }
  GXDCFDatasetBase = savedBase;
  GCreateXDCFRetriever = savedRetriever;
  const std::string requests = FileExists(root + "requests") ? Slurp(root + "requests") : std::string();
  EXPECT_EQ(requests.rfind("GET http://portal.invalid/forms/F42/1.5/META-INF/manifest.xml Basic dXNlcjpzZWNyZXQ=\n", 0),
            0u)
      << requests;
}

}  // namespace
}  // namespace ovik
