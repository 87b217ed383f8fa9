/*
 * Builds validation reports from hand-made records and test certificates, and looks for exact
 * pieces of the resulting HTML, line ends included. Blocks are added to a TValReport, read back
 * through Text, and dropped by Clear before the same report is used again. Several tests change
 * state that belongs to the whole process: the trusted list manager, the work folder with its
 * deletion list, and the guide address. They reset or restore it at their end, so that later tests
 * do not depend on the order of the run.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/info_page.h"
#include "app/val_report.h"
#include "components/asic/asic_signature.h"
#include "components/pki/cert_validator_facade.h"
#include "components/pki/records/certificate_facade.h"
#include "components/pki/records/timestamp_info.h"
#include "online/tsl/tsl_manager.h"
#include "tests/online/tsl/tsl_test_data.h"

namespace ovik {
namespace {

const std::string kReportData = std::string(OVIK_TEST_DATA_DIR) + "/app/report/";

bool Has(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

TEST(ValReport, CertificateTextsAreEscapedAndTheCAFolderIsTrusted) {
  TValReport report;
  report.CADirectory = kReportData + "ca";
  TsbxCertificate cert(kReportData + "markup_cn.pem");
  const std::string page = report.GetValPage(&cert, nullptr, nullptr);
  EXPECT_TRUE(Has(page, "<dt>Selected Signer Certificate</dt>\r\n<dd><code>ES S(&lt;b&gt;x&lt;/b&gt;)")) << page;
  // The report's own markup has no bold tag, so a single hit here means the certificate's name got
  // in unescaped.
  EXPECT_FALSE(Has(page, "<b>")) << page;
  EXPECT_TRUE(Has(page, "<dt>Validation mode</dt>\r\n<dd><code>Off-line</code></dd>")) << page;
  EXPECT_TRUE(Has(page, "<dt>Chain Validation Result</dt>\r\n<dd><code> The chain is valid </code></dd>")) << page;

  // The version and path are plain text and get escaped, while the report is already HTML and must
  // go in unchanged. Escaping it again would show its tags as text.
  const std::string info = BuildInfoPage("en", page, "Ovik <1.0>", "/opt/a&b/ovik");
  EXPECT_TRUE(Has(info, "Ovik &lt;1.0&gt; Path: /opt/a&amp;b/ovik</h6>")) << info;
  EXPECT_TRUE(Has(info, page));
}

TEST(ValReport, QualifiedOnlyUnderGrantingStatuses) {
  struct Case {
    TsbxQualifiedStatuses status;
    const char* info;  // nullptr: no block
  };
  const Case cases[] = {
      {sqsUnknown, nullptr},
      {sqsNone, nullptr},
      {sqsGranted, "Qualified"},
      {sqsRecognizedAtNationalLevel, "Qualified"},
      {sqsWithdrawn, "Withdrawn"},
      {sqsSupervisionRevoked, "SupervisionRevoked"},
      {sqsRevoked, "Revoked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QualifiedStatusName(c.status));
    TsbxCertificateValidator v;
    // The status is set directly on the validator's own record, so no list or certificate is
    // needed to reach each case.
    v.GetQualifiedInfo()->Unwrap()->SetStatus(c.status);
    TValReport report;
    report.AddQualifiedBlock(v, *v.GetQualifiedInfo());
    if (!c.info) {
      EXPECT_EQ(report.Text(), "");
      continue;
    }
    EXPECT_TRUE(Has(report.Text(), std::string("<dt>Cer Qualified Info</dt>\r\n<dd><code>") + c.info + "</code>"))
        << report.Text();
    EXPECT_TRUE(Has(report.Text(), "<dt>- Status</dt>\r\n<dd><code>" + QualifiedStatusName(c.status) + "</code>"));
  }
}

TEST(ValReport, TimestampBlock) {
  CTimestampInfo ts;
  // Accuracy is given in microseconds and split for display: 1500000 gives 1 second and 500
  // milliseconds. Nothing remains for the microseconds, so that entry is left out.
  ts.SetAccuracy(1500000);
  // The leading zero byte has to survive: the serial is shown byte by byte as 000A, not as the
  // number A.
  const uint8_t serial[] = {0x00, 0x0A};
  ts.SetSerialNumber(serial);
  ts.SetTSAName("CN=<TSA>");
  ts.SetTimestampType(5);
  ts.SetValidationResult(2);
  ts.SetSignatureIndex(0);
  ts.SetValidationLog("log");
  TValReport report;
  report.AddTimestampBlock(3, ts);
  const std::string& t = report.Text();
  EXPECT_TRUE(Has(t, "<dt>Timestamp</dt>\r\n<dd><code>3</code></dd>\r\n")) << t;
  EXPECT_TRUE(Has(t, "<dt>Accuracy sec</dt>\r\n<dd><code>1</code></dd>\r\n<dt>Accuracy Milli</dt>\r\n"
                     "<dd><code>500</code></dd>\r\n<dt>TSA Name</dt>\r\n<dd><code>CN=&lt;TSA&gt;</code>"))
      << t;
  EXPECT_FALSE(Has(t, "Accuracy Micro"));
  EXPECT_TRUE(Has(t, "<dt>Serial Number</dt>\r\n<dd><code>000A</code></dd>"));
  EXPECT_TRUE(Has(t, "<dt>Timestamp Type</dt>\r\n<dd><code>Content  CAdES</code></dd>\r\n"
                     "<dt>Validation Result</dt>\r\n<dd><code>Corrupted</code></dd>\r\n"));
  // The time-stamp's own log only when working on-line.
  EXPECT_FALSE(Has(t, "Validation Log"));
  // Online is set only after the first block was checked; the same record is then added again, so
  // the flag alone accounts for the log entry.
  report.Clear();
  report.Online = true;
  report.AddTimestampBlock(0, ts);
  EXPECT_TRUE(Has(report.Text(), "<dt>Validation Log</dt>\r\n<dd><code>log</code></dd>"));
}

// The chain block of a certificate shown with a qualified level reads the
// signed test list (handed in when the validator asks for it): a granted
// service gives "Qualified", a withdrawn one its status word.
TEST(ValReport, QualifiedBlockFromASignedList) {
  struct Case {
    std::string list;  // served as the national list
    const char* info;
  };
  const Case cases[] = {{tsltest::DataPath("cz.xml"), "Qualified"}, {kReportData + "cz_withdrawn.xml", "Withdrawn"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    // The manager is shared by the process. Each pass starts with a reset, so that the list read
    // for the granted case cannot answer for the withdrawn one.
    TElTrustedListManager& m = GetTrustedListManager();
    m.Reset();
    m.SetLOTLLocation(std::string(tsltest::kBase) + "lotl.xml");
    TElX509Certificate signer;
    tsltest::LoadCertificate(signer, "lotl_old");
    m.GetConfiguredLOTLSigners().Clear();
    m.GetConfiguredLOTLSigners().Add(&signer, false);
    TsbxCertificateValidator v;
    // Stands in for the download: the validator asks for a list by address and gets the file's
    // bytes back through Config, as hex, before the handler returns. Other notifications, and
    // addresses outside the test base, are left unanswered.
    v.OnNotification = [&](TObject*, const std::string& Id, const std::string& URL) {
      const std::string base = tsltest::kBase;
      if (Id != "DownloadTSL" || URL.compare(0, base.size(), base) != 0) return;
      const std::string name = URL.substr(base.size());
      ByteArray data;
      // Only the national list varies between the cases. The list of lists and whatever else is
      // asked for come from the common test data under their own names.
      if (name == "cz.xml") {
        std::ifstream f(c.list, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(f), {});
      } else {
        data = tsltest::ReadData(name);
      }
      if (!data.empty()) v.Config("TSLContentHex=" + BinaryToHex(data));
    };
    TsbxCertificate cert(tsltest::DataPath("leaf.pem"));
    v.SetCertificate(&cert);
    TValReport report;
    report.AddChainValidation(v, "ZEV S(Jan Novak)", "");
    const std::string t = report.Text();
    EXPECT_TRUE(Has(t, std::string("<dt>Cer Qualified Info</dt>\r\n<dd><code>") + c.info + "</code></dd>")) << t;
    // The expected status follows from the first letter of info: "Qualified" goes with Granted,
    // "Withdrawn" with Withdrawn.
    EXPECT_TRUE(Has(t, std::string("<dt>- Status</dt>\r\n<dd><code>") + (c.info[0] == 'Q' ? "Granted" : "Withdrawn")))
        << t;
    EXPECT_TRUE(Has(t, "<dt>- Scheme Territory</dt>\r\n<dd><code>CZ</code></dd>")) << t;
    // This cleanup is reached even when a check above fails, because EXPECT goes on. An ASSERT
    // there would return early and leave the test's location and signer in the shared manager.
    m.Reset();
    m.SetLOTLLocation("");
    m.GetConfiguredLOTLSigners().Clear();
  }
}

TEST(ValReport, ASiCSectionFromRecords) {
  CASiCSignature sig;
  sig.SetSignatureType(castCAdES);
  sig.SetLevel(aslBaselineB);
  sig.SetFileName("META-INF/signature001.p7s");
  CTimestampInfo ts;
  ts.SetAccuracy(1500000);
  TASiCReportInput input;
  // The input holds pointers to the records, so sig and ts must outlive each AddASiCSection call
  // that uses it.
  input.Signatures = {&sig};
  TValReport report;
  report.AddASiCSection("a<b>.asice", input);
  const std::string without = report.Text();
  EXPECT_TRUE(Has(without, "<br>ASiC File Name: a&lt;b&gt;.asice\r\n<dl>\r\n<dt>ASiC Sig </dt>\r\n<dd><code>0</code>"))
      << without;
  EXPECT_TRUE(Has(without, "<dt>Signature Levels</dt>\r\n<dd><code>Baseline B</code></dd>\r\n"
                           "<dt>Signature Type</dt>\r\n<dd><code>CAdES</code></dd>\r\n"));
  EXPECT_TRUE(Has(without, "<dt>Timestamped</dt>\r\n<dd><code>No</code></dd>"));
  EXPECT_FALSE(Has(without, "Timestamps Count"));
  // No certificate record: no certificate entry and no chain block.
  EXPECT_FALSE(Has(without, "Signature Certificate"));
  EXPECT_FALSE(Has(without, "Chain Validation Result"));
  input.Timestamps = {&ts};
  report.Clear();
  report.AddASiCSection("a.asice", input);
  EXPECT_TRUE(Has(report.Text(), "<br> Timestamps Count: 1\r\n<dl>\r\n<dt>Timestamp</dt>")) << report.Text();
  EXPECT_TRUE(Has(report.Text(), "<dt>Accuracy sec</dt>\r\n<dd><code>1</code></dd>"));
  EXPECT_FALSE(Has(report.Text(), "Files No Signature Covers"));
  // Entries no signature covers follow the signatures, one a line, escaped.
  input.UncoveredFiles = {"b<c>.txt", "sub/d.txt"};
  // The input still holds the time-stamp added before, so this pass also fixes the order:
  // signatures, uncovered files, then time-stamps.
  report.Clear();
  report.AddASiCSection("a.asice", input);
  EXPECT_TRUE(Has(report.Text(), "</dl>\r\n<dl>\r\n<dt>Files No Signature Covers</dt>\r\n"
                                 "<dd><code>b&lt;c&gt;.txt\r\nsub/d.txt\r\n</code></dd>\r\n</dl>\r\n<br> Timestamps"))
      << report.Text();
}

// The report's worker names its temporary copy for deletion while the
// local server's threads name their bundles: no name may be lost.
TEST(ValReport, TemporaryCopiesNamedFromTwoThreads) {
  const std::string root = ::testing::TempDir() + "report_del_" + std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(root);
  const std::string savedSys = DocMngSysDirectory;
  DocMngSysDirectory = root;
  GDelFileList.clear();
  constexpr int kCopies = 200;
  std::atomic<bool> copying{true};
  std::atomic<int> named{0};
  std::thread server([&] {
    // Runs until the worker is done and at least 20000 names are in. The first condition keeps
    // both threads adding for as long as copies are made; the second gives a minimum load even if
    // the worker finishes early.
    while (copying || named < 20000) {
      AddDelFile(root + "bundle" + std::to_string(named) + ".zip");
      ++named;
    }
  });
  std::thread worker([&] {
    TDocMng job;
    // Each call has to add exactly one entry to GDelFileList; the totals below count on it.
    for (int i = 0; i < kCopies; ++i) job.GetTmpFStream(".pdf", true);
    copying = false;
  });
  // Both threads are joined before the list is walked, since the loop below reads it without a
  // lock.
  worker.join();
  server.join();
  std::set<std::string> names;
  for (const auto& e : GDelFileList) names.insert(e.FileName);
  // The list's size shows lost entries, the set's size shows two copies given the same name. With
  // 20000 bundles both must be 20200.
  EXPECT_EQ(GDelFileList.size(), size_t(kCopies + named));
  EXPECT_EQ(names.size(), size_t(kCopies + named));
  // The bundle names never had files behind them, so emptying the list is enough for those; the
  // copies go with the root folder.
  GDelFileList.clear();
  DocMngSysDirectory = savedSys;
  std::filesystem::remove_all(root);
}

TEST(InfoPage, GuideLineByLanguage) {
  const std::string saved = GGuideURLEn;
  EXPECT_TRUE(Has(BuildInfoPage("sk", "", "v", "p"), "Pozri Návody<br>"));
  // A language without a text of its own falls back to English. The line has no link here, which
  // holds only while GGuideURLEn is empty at the start.
  EXPECT_TRUE(Has(BuildInfoPage("de", "", "v", "p"), "See Help<br>"));
  // The quotes in the address must come out as entities, or the first one would end the href
  // attribute early.
  GGuideURLEn = "https://guide.example/?a=\"b\"";
  EXPECT_TRUE(Has(BuildInfoPage("en", "", "v", "p"), "See <a href=\"https://guide.example/?a=&quot;b&quot;\">Help</a><br>"));
  GGuideURLEn = saved;
}

}  // namespace
}  // namespace ovik
