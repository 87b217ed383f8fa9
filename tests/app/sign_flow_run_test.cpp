// The signing worker on jobs made in the test: a new revision of a signed
// PDF, a container extended with a name it already holds, and a web job
// whose PDF is damaged. The worker runs on its own thread as in the window.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "components/pki/certificate_storage_facade.h"
#include "rtl/streams.h"
#include "tests/support/app_fake_ports.h"
#include "tests/support/run_tool.h"
#include "tests/support/sign_worker.h"
#include "tests/support/stored_zip.h"

namespace ovik::sign_run_test {

class SignRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = ::testing::TempDir() + "sign_run_" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(Dir);
    int status = -1;
    const std::string out = Sh("sh '" OVIK_TEST_DATA_DIR "/pdf/pades/make_pki.sh' pki && cp '" OVIK_TEST_DATA_DIR
                               "/pdf/files/base.pdf' doc.pdf && printf 'this is no pdf\\n' > bad.pdf",
                               &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }

  void SetUp() override {
    DocMngSetDefaults();
    DocMngSysDirectory = Dir + "dms_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::create_directories(DocMngSysDirectory);
    GStartingUp = false;
    for (const char* c : {"ButtonFileListBack", "ButtonFileListBack1", "SpeedButtonCancel", "SpeedButtonCancel1",
                          "SpeedButtonExportFile", "SpeedButtonExportFile1", "TabControl1"})
      view.Controls[c];
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    storage.OnPasswordNeeded = [](TObject*, const std::string&, std::string& p, bool&) { p = "pw"; };
    storage.Open("file://" + Dir + "pki/signer.p12");
    keys = std::make_unique<TStorageSigningKeys>(storage);
    ASSERT_TRUE(testing::SelectOnlySigningKey(form->SignFlow(), *keys, view));
  }
  void TearDown() override {
    if (FDocMng && FDocMng->FreeZIPStream) form->CancelQCFG();
    FDocMng = nullptr;
    form.reset();
    DocMngFinalization();
  }

  static std::string Sh(const std::string& Cmd, int* Status = nullptr) {
    return test::RunTool("cd '" + Dir + "' && " + Cmd, Status);
  }
  static std::string Bundle(const std::string& Name, const std::string& Files) {
    Sh("rm -f " + Name + " && " OVIK_PROBE_PATH " app bundle create " + Name + " " + Files + " >/dev/null");
    return Dir + Name;
  }
  void Load(const std::string& Path) {
    auto stream = std::make_unique<TElFileStream>(Path, fmOpenReadWrite);
    ASSERT_TRUE(form->LoadQCFG(stream));
  }
  // "Add Signature and TS" with the worker on a thread of its own; returns
  // once EndAddSignature has run.
  void SignJob() {
    ASSERT_TRUE(testing::RunSignAction(form->SignFlow(), dispatcher))
        << (dialogs.Shown.empty() ? std::string() : dialogs.Shown.back());
  }
  // "Add Signature and TS" with the worker's body run here; the completion
  // is left to the caller.
  void RunWorkerBody() {
    TSignFlow& flow = form->SignFlow();
    flow.OnStartWorker = [](bool) {};
    flow.ActionAddSignatureExecute();
    flow.AddSignature(nullptr);
  }
  // A bundle of doc.pdf, signed once.
  std::string SignedBundle(const std::string& Name) {
    const std::string path = Bundle(Name, "doc.pdf");
    auto stream = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    EXPECT_TRUE(form->LoadQCFG(stream));
    SignJob();
    EXPECT_TRUE(Shown("DMS - signing succeeded."));
    dialogs.Shown.clear();
    return path;
  }
  // Signs the bundle of Items as a web job does; the answer is Dir + Name.
  void SignPosted(const std::string& Name, const std::vector<std::pair<std::string, std::string>>& Items) {
    TElMemoryStream zip;
    test::WriteStoredZip(zip, Items);
    WriteFileBytes(Dir + Name, zip.Bytes());
    TElFileStream posted(Dir + Name, fmOpenReadWrite);
    auto job = std::make_unique<TDocMng>();
    ASSERT_TRUE(job->ReadZipAQCFG(&posted));
    FDocMng = job.get();
    form->AddTmpItems();
    SignJob();
    FDocMng = nullptr;
    ASSERT_TRUE(Shown("DMS - signing succeeded.")) << dialogs.Shown.back();
  }
  bool Shown(const std::string& Text) const {
    for (const std::string& s : dialogs.Shown)
      if (s == Text) return true;
    return false;
  }

  static inline std::string Dir;
  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
  TsbxCertificateStorage storage;
  std::unique_ptr<TStorageSigningKeys> keys;
};

// Opens the revision list of the job's first document, a signed PDF, and
// selects its first row.
void OpenRevisions(TForm2& Form, testing::TFakeMainView& View) {
  TFileAndSigFile* signedDoc = FDocMng->FileList().front().second.get();
  ASSERT_EQ(signedDoc->FFileName, "doc.pdf");
  auto revisions = std::make_unique<TDocMng>();
  ASSERT_TRUE(revisions->ReadPDF("doc.pdf", signedDoc->FFileStream.get()));
  FDocMng->SetSubDocMng(std::move(revisions));
  Form.AddTmpItems();
  View.SetItemIndex(Form.Fis1ActiListBoxDoc ? "ListBoxDoc1" : "ListBoxDoc", 0);
}

// A signed PDF opened as its revision list and signed again: the new PDF
// is a job file (doc1.pdf beside doc.pdf) with its DId, the list steps
// back, and the bundle keeps it. Success is told as for the job's files:
// once, by the completion, after the worker wrote the bundle.
TEST_F(SignRun, SignedPdfSignedAgainFromItsRevisionList) {
  const std::string path = SignedBundle("rev.qcfg");
  Load(path);
  OpenRevisions(*form, view);
  RunWorkerBody();
  EXPECT_TRUE(dialogs.Shown.empty()) << dialogs.Shown.front();
  form->SignFlow().EndAddSignature(nullptr);
  EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"DMS - signing succeeded."});
  Sh("rm -rf rev && mkdir rev && cd rev && unzip -q ../rev.qcfg");
  const std::string shown = Sh("pdfsig rev/doc1.pdf 2>&1");
  EXPECT_NE(shown.find("Signature #2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Signature #3"), std::string::npos);
  EXPECT_NE(shown.find("Total document signed"), std::string::npos);
  EXPECT_EQ(Sh("pdfsig rev/doc1.pdf 2>&1 | grep -c 'Signature is Valid.'"), "2\n");
  EXPECT_EQ(Sh("cmp -s rev/doc.pdf rev/doc1.pdf || echo differ"), "differ\n");
  EXPECT_EQ(Sh("test -s rev/doc1.pdf.DSId && echo did"), "did\n");
}

// A web job signed from a revision list whose request ended meanwhile:
// the user is told the documents went to no one, never that signing
// succeeded.
TEST_F(SignRun, RevisionSignedForAnEndedRequestIsNotToldSuccess) {
  const std::string path = SignedBundle("revweb.qcfg");
  auto posted = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
  auto* job = new TDocMng();
  ASSERT_TRUE(job->ReadZipAQCFG(posted.get()));
  GlobMngList->AddDocMng(job);
  TDocMng* taken = nullptr;
  ASSERT_TRUE(GlobMngList->GetIfWait(taken));
  FDocMng = taken;
  form->AddTmpItems();
  OpenRevisions(*form, view);
  RunWorkerBody();
  // The request ends while the worker runs, before the completion.
  EXPECT_FALSE(GlobMngList->SetMissed(job, &posted));
  form->SignFlow().EndAddSignature(nullptr);
  EXPECT_EQ(dialogs.Shown, std::vector<std::string>{MessageText(mtxWebJobNotDelivered)});
  EXPECT_EQ(FDocMng, nullptr);
}

// A job whose record lacks its document (made here, as no reader lets one
// through) is refused by the signing flow, naming the document; nothing of
// the job is signed.
TEST_F(SignRun, RecordWithoutItsDocumentIsRefused) {
  struct Case {
    const char* Name;
    TSigType Kind;
    const char* SigName;
  } cases[] = {{"b.pdf", STpdf, ""}, {"b.txt", STasice, "b.txt.ASiCE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    dialogs.Shown.clear();
    auto* job = new TDocMng();
    FDocMng = job;
    auto add = [&](const std::string& Name, TSigType Kind, const std::string& SigName, bool WithDocument) {
      auto e = std::make_unique<TFileAndSigFile>();
      e->FInJob = true;
      e->FFileName = Name;
      e->FSigFileName = SigName;
      e->FSigType = Kind;
      if (WithDocument) {
        e->FFileStream = job->GetTmpFStream(".pdf", false);
        const ByteArray pdf = ReadFileBytes(Dir + "doc.pdf");
        e->FFileStream->WriteBuffer(pdf.data(), int64_t(pdf.size()));
      }
      job->FileList().push_back({Name, std::move(e)});
    };
    add("doc.pdf", STpdf, "", true);
    add(c.Name, c.Kind, c.SigName, false);
    job->isForSig = true;
    form->AddTmpItems();
    SignJob();
    EXPECT_EQ(FDocMng, nullptr);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown.back(), std::string("The document \"") + c.Name +
                                        "\" could not be signed: Error CFG FILE is not in the bundle: " + c.Name);
  }
}

// A bundle whose records do not each stand for a document of its own is
// refused wherever it is opened: from a file, from the command line, or by
// the probe's signing run; no job is left to sign.
TEST_F(SignRun, RefusedBundleLeavesNoJobWhereverItIsOpened) {
  const std::string pdf = "%PDF-1.4 x";
  const std::string record = "HASH=\r\nFILE=\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Items;
    const char* Reason;
  } cases[] = {
      {"missing.qcfg",
       {{"a.pdf", pdf}, {"META-INF/dms.cfg", "FILE=a.pdf\r\n" + record + "FILE=b.pdf\r\n" + record}},
       "Error CFG FILE is not in the bundle: b.pdf"},
      {"case.qcfg",
       {{"A.pdf", pdf}, {"a.pdf", pdf}, {"META-INF/dms.cfg", "FILE=A.pdf\r\n" + record + "FILE=a.pdf\r\n" + record}},
       "Error bundle names collide: A.pdf a.pdf"},
      {"identifier.qcfg",
       {{"a.pdf", pdf},
        {"b.pdf", pdf},
        {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=b.pdf.DSId\r\nHASH=\r\nNOTICE=Content-Type: "
                             "application/pdf\r\nFILE=b.pdf\r\n" + record}},
       "Error CFG names collide: b.pdf.DSId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir + c.Name;
    TElMemoryStream zip;
    test::WriteStoredZip(zip, c.Items);
    WriteFileBytes(path, zip.Bytes());
    auto stream = std::make_unique<TElFileStream>(path, fmOpenReadWrite);
    try {
      form->LoadQCFG(stream);
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(FDocMng, nullptr);
    try {
      ReadParamData(*form, {path});
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(FDocMng, nullptr);
    int status = -1;
    const std::string out = Sh(std::string(OVIK_PROBE_PATH) + " app sign " + c.Name +
                                   " --store pki/signer.p12 --pin pw --cert Signer 2>&1",
                               &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_NE(out.find(std::string("error=") + c.Reason), std::string::npos) << out;
    EXPECT_EQ(out.find("box: "), std::string::npos) << out;
  }
}

// A posted document listed twice (in two spellings) is signed for each
// record and comes back once, with both signatures.
TEST_F(SignRun, DocumentListedTwiceComesBackOnceWithBothSignatures) {
  const ByteArray doc = ReadFileBytes(Dir + "doc.pdf");
  const std::string record = "HASH=\r\nFILE=\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
  SignPosted("twice.qcfg", {{"a.pdf", std::string(doc.begin(), doc.end())},
                            {"META-INF/dms.cfg", "FILE=a.pdf\r\n" + record + "FILE=A.PDF\r\n" + record}});
  Sh("rm -rf twice && mkdir twice && cd twice && unzip -q ../twice.qcfg");
  EXPECT_EQ(Sh("cd twice && ls"), "a.pdf\na.pdf.DSId\n");
  EXPECT_EQ(Sh("pdfsig twice/a.pdf 2>&1 | grep -c 'Signature is Valid.'"), "2\n");
}

// A document signed into a signature file of its own beside one signed in
// place: each signed file comes back with its identifier, and the document
// signed apart stays as it was posted.
TEST_F(SignRun, SignatureFileBesideADocumentSignedInPlace) {
  const ByteArray doc = ReadFileBytes(Dir + "doc.pdf");
  const std::string pdf(doc.begin(), doc.end());
  SignPosted("apart.qcfg", {{"a.pdf", pdf},
                            {"b.pdf", pdf},
                            {"META-INF/dms.cfg", "FILE=a.pdf\r\nHASH=\r\nFILE=a.pdf.signed.pdf\r\nHASH=\r\nNOTICE="
                                                 "Content-Type: application/pdf\r\nFILE=b.pdf\r\nHASH=\r\nFILE=\r\n"
                                                 "HASH=\r\nNOTICE=Content-Type: application/pdf\r\n"}});
  Sh("rm -rf apart && mkdir apart && cd apart && unzip -q ../apart.qcfg");
  EXPECT_EQ(Sh("cd apart && ls"), "a.pdf\na.pdf.signed.pdf\na.pdf.signed.pdf.DSId\nb.pdf\nb.pdf.DSId\n");
  EXPECT_EQ(ReadFileBytes(Dir + "apart/a.pdf"), doc);
  for (const char* name : {"a.pdf.signed.pdf", "b.pdf"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Sh(std::string("pdfsig apart/") + name + " 2>&1 | grep -c 'Signature is Valid.'"), "1\n");
    TElFileStream signedPdf(Dir + "apart/" + name, fmOpenRead);
    const ByteArray did = SignatureDId(name, signedPdf);
    ASSERT_FALSE(did.empty());
    EXPECT_EQ(ReadFileBytes(Dir + "apart/" + name + ".DSId"), did);
  }
}

// A posted container extended with a document, its record listed before or
// after the container's own (or the container's own listed twice): the
// answer's container keeps what it held and holds the new document, under
// two signatures.
TEST_F(SignRun, ContainerIsExtendedWhereverItsRecordStands) {
  const std::string asice = "HASH=\r\nNOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n";
  SignPosted("made.qcfg", {{"b.txt", "bee"}, {"META-INF/dms.cfg", "FILE=b.txt\r\nHASH=\r\nFILE=c.ASiCE\r\n" + asice}});
  Sh("rm -rf made && mkdir made && cd made && unzip -q ../made.qcfg");
  const ByteArray made = ReadFileBytes(Dir + "made/c.ASiCE");
  const std::string member = "FILE=a.txt\r\nHASH=\r\nFILE=c.ASiCE\r\n" + asice;
  const std::string itself = "FILE=c.ASiCE\r\nHASH=\r\nFILE=c.ASiCE\r\n" + asice;
  for (const std::string& cfg : {member + itself, itself + member, itself + member + itself}) {
    SCOPED_TRACE(cfg);
    dialogs.Shown.clear();
    SignPosted("extended.qcfg",
               {{"a.txt", "aye"}, {"c.ASiCE", std::string(made.begin(), made.end())}, {"META-INF/dms.cfg", cfg}});
    EXPECT_EQ(Sh("/usr/bin/python3 -c \"import zipfile, sys, io\nz = zipfile.ZipFile(sys.argv[1])\nprint(sorted(z."
                 "namelist()))\nc = zipfile.ZipFile(io.BytesIO(z.read('c.ASiCE')))\nprint(sorted(n for n in c.namelist() "
                 "if not n.startswith('META-INF/')))\nprint(sum(n.startswith('META-INF/signature') for n in "
                 "c.namelist()))\" extended.qcfg 2>&1"),
              "['a.txt', 'c.ASiCE', 'c.ASiCE.DSId']\n['a.txt', 'b.txt', 'mimetype']\n2\n");
  }
}

// Time-stamped only ("Add TS"), a group's container under a name whose
// extension names no reader: it comes back beside the identifier of its
// time-stamp, read from the container the step made.
TEST_F(SignRun, TimeStampedContainerGetsItsIdentifierUnderAnyName) {
  const std::string tsa = test::RunTool("cd '" + Dir + "' && rm -f tsa.port && (/usr/bin/python3 '" OVIK_TEST_DATA_DIR
                                        "/app/sign/tsa.py' \"$PWD/pki\" tsa.port >/dev/null 2>&1 & echo $!)");
  Sh("for i in $(seq 600); do [ -s tsa.port ] && break; sleep 0.1; done");
  std::string port = Sh("cat tsa.port");
  while (!port.empty() && port.back() == '\n') port.pop_back();
  view.SetChecked("CheckBoxTimeStampServer", true);
  view.SetText("EditTimeStampServer", "http://127.0.0.1:" + port + "/");
  TElMemoryStream zip;
  test::WriteStoredZip(zip, {{"t.txt", "tee"},
                             {"META-INF/dms.cfg", "FILE=t.txt\r\nHASH=\r\nFILE= c.signed \r\nHASH=\r\n"
                                                  "NOTICE=Content-Type: application/vnd.etsi.asic-e+zip\r\n"}});
  WriteFileBytes(Dir + "ts.qcfg", zip.Bytes());
  {
    TElFileStream posted(Dir + "ts.qcfg", fmOpenReadWrite);
    auto job = std::make_unique<TDocMng>();
    ASSERT_TRUE(job->ReadZipAQCFG(&posted));
    FDocMng = job.get();
    form->AddTmpItems();
    TSignFlow& flow = form->SignFlow();
    bool ended = false, started = false;
    flow.OnStartWorker = [&](bool) {
      started = true;
      testing::StartSignWorker(flow, ended);
    };
    flow.ActionAddTSExecute();
    if (started)
      while (!ended) dispatcher.ProcessEvents(50);
    FDocMng = nullptr;
  }
  Sh("kill " + tsa);
  ASSERT_TRUE(Shown("DMS - signing succeeded.")) << (dialogs.Shown.empty() ? "" : dialogs.Shown.back());
  Sh("rm -rf ts && mkdir ts && cd ts && unzip -q ../ts.qcfg");
  EXPECT_EQ(Sh("cd ts && ls"), "c.signed\nc.signed.DSId\nt.txt\n");
  TElFileStream container(Dir + "ts/c.signed", fmOpenRead);
  const ByteArray did = ASiCSignatureDId(container);
  EXPECT_FALSE(did.empty());
  EXPECT_EQ(ReadFileBytes(Dir + "ts/c.signed.DSId"), did);
}

// A job that holds, under the name of a signed file's identifier, another
// file (made here, as the readers refuse such a bundle): signing fails and
// says why, and that file keeps its bytes.
TEST_F(SignRun, IdentifierNeverTakesAnotherFilesName) {
  struct Case {
    const char* Holder;  // what holds "b.pdf.DSId"
    bool Document;       // a document (signed into a container), or a signature file
  } cases[] = {{"a.pdf", false}, {"b.pdf.DSId", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Holder);
    dialogs.Shown.clear();
    // A web job's: the window leaves it to its owner.
    auto owned = std::make_unique<TDocMng>();
    TDocMng* job = owned.get();
    job->FreeZIPStream = false;
    FDocMng = job;
    const ByteArray pdf = ReadFileBytes(Dir + "doc.pdf");
    auto add = [&](const std::string& Name, TSigType Kind, const std::string& SigName, const ByteArray& Bytes) {
      auto e = std::make_unique<TFileAndSigFile>();
      e->FInJob = true;
      e->FFileName = Name;
      e->FSigFileName = SigName;
      e->FSigType = Kind;
      e->FFileStream = job->GetTmpFStream(ExtractFileExt(Name), false);
      e->FFileStream->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
      TFileAndSigFile* p = e.get();
      job->FileList().push_back({Name, std::move(e)});
      return p;
    };
    const ByteArray text = {'k', 'e', 'p', 't'};
    TFileAndSigFile* holder = c.Document ? nullptr : add("a.pdf", STpdf, "b.pdf.DSId", pdf);
    add("b.pdf", STpdf, "", pdf);
    if (c.Document) holder = add("b.pdf.DSId", STasice, "c.ASiCE", text);
    const TSharedFileStream held = c.Document ? holder->FFileStream : nullptr;
    job->isForSig = true;
    form->AddTmpItems();
    SignJob();
    EXPECT_EQ(FDocMng, nullptr);
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown.back(), "The document \"b.pdf\" could not be signed: Error names collide: b.pdf.DSId");
    if (held) {
      held->Seek(0, soBeginning);
      EXPECT_EQ(held->ReadBytes(), text);
    }
  }
}

// One base name in two folders, and two folders whose names differ in
// case: each document is signed, gets its own .DSId beside it, and comes
// back under the name the page posted.
TEST_F(SignRun, EachDocumentGetsItsOwnDSIdUnderItsOwnName) {
  const ByteArray doc = ReadFileBytes(Dir + "doc.pdf");
  const std::string pdf(doc.begin(), doc.end());
  const std::string record = "HASH=\r\nFILE=\r\nHASH=\r\nNOTICE=Content-Type: application/pdf\r\n";
  SignPosted("folders.qcfg", {{"a/x.pdf", pdf},
                              {"b/x.pdf", pdf},
                              {"A/y.pdf", pdf},
                              {"META-INF/dms.cfg", "FILE=a/x.pdf\r\n" + record + "FILE=b/x.pdf\r\n" + record +
                                                       "FILE=A/y.pdf\r\n" + record}});
  Sh("rm -rf folders && mkdir folders && cd folders && unzip -q ../folders.qcfg");
  EXPECT_EQ(Sh("cd folders && find . -type f | sort"),
            "./A/y.pdf\n./A/y.pdf.DSId\n./a/x.pdf\n./a/x.pdf.DSId\n./b/x.pdf\n./b/x.pdf.DSId\n");
  for (const char* name : {"a/x.pdf", "b/x.pdf", "A/y.pdf"}) {
    SCOPED_TRACE(name);
    TElFileStream signedPdf(Dir + "folders/" + name, fmOpenRead);
    const ByteArray did = SignatureDId(name, signedPdf);
    ASSERT_FALSE(did.empty());
    EXPECT_EQ(ReadFileBytes(Dir + "folders/" + name + ".DSId"), did);
  }
}

// Extending a container that holds a.txt with A.TXT and b.txt: a warning,
// one copy of a.txt with its first bytes, and b.txt signed in.
TEST_F(SignRun, ContainerKeepsOneCopyOfANameInAnyCase) {
  TDocMng job;
  FDocMng = &job;
  auto entry = [&](const std::string& Name, const std::string& Text) {
    auto e = std::make_unique<TFileAndSigFile>();
    e->FFileName = Name;
    e->FMimeFile = "text/plain";
    e->FFileStream = job.GetTmpFStream(".txt", false);
    e->FFileStream->WriteBuffer(Text.data(), int64_t(Text.size()));
    TFileAndSigFile* p = e.get();
    job.FileList().push_back({Name, std::move(e)});
    return p;
  };
  TSignFlow& flow = form->SignFlow();
  TFileAndSigFile* a = entry("a.txt", "first");
  TSharedFileStream first = job.GetTmpFStream(".ASiCE", false);
  flow.SignASiC({{"a.txt", a}}, *first, nullptr);
  ASSERT_EQ(job.DocMngError(), "");
  TFileAndSigFile* b = entry("b.txt", "other");
  TFileAndSigFile* upper = entry("A.TXT", "second");
  TSharedFileStream second = job.GetTmpFStream(".ASiCE", false);
  flow.SignASiC({{"b.txt", b}, {"A.TXT", upper}}, *second, first.get());
  FDocMng = nullptr;
  ASSERT_EQ(job.DocMngError(), "");
  EXPECT_TRUE(Shown("Error File already exists. [A.TXT] ASiC: " + first->FileName()));
  const std::string listing =
      Sh("/usr/bin/python3 -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\nfor n in z.namelist():\n  "
         "if not n.startswith('META-INF/') and n != 'mimetype': print(n, z.read(n).decode())\" '" +
         second->FileName() + "'");
  EXPECT_EQ(listing, "a.txt first\nb.txt other\n");
}

// A web job whose first PDF is damaged answers with error.txt alone; the
// second PDF is not signed.
TEST_F(SignRun, WebJobWithADamagedPdfAnswersWithErrorText) {
  const std::string path = Bundle("web.qcfg", "bad.pdf doc.pdf");
  TElFileStream posted(path, fmOpenReadWrite);
  auto* job = new TDocMng();
  std::unique_ptr<TDocMng> owned(job);
  ASSERT_TRUE(job->ReadZipAQCFG(&posted));
  ASSERT_FALSE(job->FreeZIPStream);
  FDocMng = job;
  form->AddTmpItems();
  SignJob();
  EXPECT_EQ(FDocMng, nullptr);
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown.back().rfind("The document \"bad.pdf\" could not be signed: ", 0), 0u)
      << dialogs.Shown.back();
  const std::string answer =
      Sh("/usr/bin/python3 -c \"import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1])\nprint(z.namelist())\nprint("
         "z.read('error.txt')[:29])\" web.qcfg 2>&1");
  EXPECT_EQ(answer, "['error.txt']\nb'\\xef\\xbb\\xbfError - DMS Add Signature '\n");
}

// Success is told only once the bundle holds the signed documents: a
// bundle that cannot be replaced ends the job with the write error.
TEST_F(SignRun, BundleThatCannotBeWrittenIsReportedAsAFailure) {
  const std::string path = Bundle("unwritable.qcfg", "doc.pdf");
  Load(path);
  // The name now holds a folder with a file in it: the result cannot be
  // renamed over it.
  Sh("mv unwritable.qcfg unwritable.moved && mkdir unwritable.qcfg && touch unwritable.qcfg/x");
  SignJob();
  EXPECT_FALSE(Shown("DMS - signing succeeded."));
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown.back().rfind("The signed documents could not be saved in their package: Cannot replace ", 0),
            0u)
      << dialogs.Shown.back();
  EXPECT_EQ(dialogs.Shown.size(), 1u) << dialogs.Shown.front();
  EXPECT_EQ(FDocMng, nullptr);
  EXPECT_EQ(Sh("ls unwritable.qcfg"), "x\n");
}

// A PDF that opens only with its password is not signed: the box names the
// document and the cause, in the window's language, and the reader's code
// follows; the bundle keeps what it held.
TEST_F(SignRun, EncryptedPdfIsNamedWithItsCause) {
  Sh("cp '" OVIK_TEST_DATA_DIR "/pdf/security/aes256.pdf' secret.pdf");
  const std::string path = Bundle("secret.qcfg", "doc.pdf secret.pdf");
  const ByteArray kept = ReadFileBytes(path);
  struct Case {
    const char* Language;
    std::string Lead;
  } cases[] = {{"", "The document \"secret.pdf\" could not be signed: it is protected by a password. ("},
               {"sk", "Dokument „secret.pdf“ sa nepodarilo podpísať: je chránený heslom. ("}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Language);
    SetActiveLanguage(c.Language);
    ResetMessageTexts();
    Translate();
    dialogs.Shown.clear();
    Load(path);
    SignJob();
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    const std::string& shown = dialogs.Shown.back();
    EXPECT_EQ(shown.rfind(c.Lead, 0), 0u) << shown;
    EXPECT_NE(shown.find("26214405/0x01900005"), std::string::npos) << shown;
    EXPECT_EQ(ReadFileBytes(path), kept);
  }
  SetActiveLanguage("");
  ResetMessageTexts();
}

// While documents are signed the window shows it is busy, and the worker
// writes the bundle too, so a large one does not hold the window up: the
// bundle holds the signed document before the UI thread's completion runs.
TEST_F(SignRun, WorkerWritesTheBundleWhileTheWindowShowsProgress) {
  const std::string path = Bundle("busy.qcfg", "doc.pdf");
  const ByteArray posted = ReadFileBytes(path);
  Load(path);
  TSignFlow& flow = form->SignFlow();
  flow.OnStartWorker = [](bool) {};
  view.SetVisible("ProgressBarSign", false);  // as the window starts
  flow.ActionAddSignatureExecute();
  EXPECT_TRUE(view.GetVisible("ProgressBarSign"));
  flow.AddSignature(nullptr);
  EXPECT_FALSE(ReadFileBytes(path) == posted);
  EXPECT_TRUE(view.GetVisible("ProgressBarSign"));
  flow.EndAddSignature(nullptr);
  EXPECT_FALSE(view.GetVisible("ProgressBarSign"));
  ASSERT_TRUE(Shown("DMS - signing succeeded.")) << dialogs.Shown.back();
  EXPECT_EQ(Sh("rm -rf busy && mkdir busy && cd busy && unzip -q ../busy.qcfg doc.pdf && pdfsig doc.pdf 2>&1 | "
               "grep -c 'Signature is Valid.'"),
            "1\n");
}

// Font settings in a bundle never reach the signer: a file named there is
// not opened, and the box keeps its standard font.
TEST_F(SignRun, BundleFontSettingsNameNoFile) {
  const std::string path = Bundle("font.qcfg", "doc.pdf");
  const std::string canary = Dir + "canary.ttf";
  Sh("cp '" OVIK_TEST_DATA_DIR "/pdf/fonts/ovik_sans.ttf' canary.ttf");
  std::ofstream(Dir + "job.ini") << "[Ovik]\nFisWidget=1\nWidgetDate=Signed\nWidgetFontName=ttf:" << canary
                                 << "\nFontName=ttf:" << canary << "\n[PDFSigner]\nFontName=ttf:" << canary
                                 << "\nFontPaths=" << Dir << "\n";
  Sh("/usr/bin/python3 -c \"import zipfile; zipfile.ZipFile('font.qcfg', 'a').write('job.ini', 'META-INF/job.ini')\"");
  Load(path);
  ASSERT_TRUE(form->FisWidget);
  SignJob();
  ASSERT_TRUE(Shown("DMS - signing succeeded.")) << dialogs.Shown.back();
  Sh("rm -rf font && mkdir font && cd font && unzip -q ../font.qcfg doc.pdf");
  const std::string fonts = Sh("pdffonts font/doc.pdf");
  EXPECT_NE(fonts.find("Helvetica-Oblique"), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("Ovik"), std::string::npos) << fonts;
}

}  // namespace ovik::sign_run_test
