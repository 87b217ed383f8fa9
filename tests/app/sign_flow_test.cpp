// The signing actions' checks and the button states, over the fake view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/sign_flow.h"
#include "app/translation.h"
#include "tests/app/app_env.h"
#include "tests/support/app_fake_ports.h"

namespace ovik {
namespace {

// A key store of N certificates that never hands one out: the actions'
// checks stop before a signer needs it.
class TCountOnlyKeys : public ISigningKeyStore {
public:
  explicit TCountOnlyKeys(int32_t N) : FCount(N) {}
  bool Opened() override { return true; }
  int32_t CertificateCount() override { return FCount; }
  TsbxCertificate* Certificate(int32_t) override { return nullptr; }

private:
  int32_t FCount;
};

// Puts a test one step away from a signing run: a package is open and meant for signing, the store
// counts one certificate, and combo-box row 0 maps to it. A test calls Choose to fill that row,
// then spoils the one condition it is about. No worker runs; started records whether a run would
// have begun and of which kind.
class SignFlowTest : public testing::AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    DocMngSetDefaults();
    // The index expression is there for its side effect: it makes the fake view hold these
    // controls before the form and the flow are built on it.
    for (const char* c : {"ButtonFileListBack", "ButtonFileListBack1", "SpeedButtonCancel", "SpeedButtonCancel1",
                          "SpeedButtonExportFile", "SpeedButtonExportFile1", "TabControl1"})
      view.Controls[c];
    form = std::make_unique<TForm2>(view, dialogs, dispatcher);
    flow = std::make_unique<TSignFlow>(*form);
    // Stands in for the worker: one entry per run that got through the checks, true for a run that
    // only time-stamps. An empty vector therefore means the action was refused.
    flow->OnStartWorker = [this](bool onlyTs) { started.push_back(onlyTs); };
    flow->FCertStorage = &keys;
    // Position is the combo-box row, value is the certificate's index in the store. The two differ
    // as soon as the box leaves out a certificate, so the row must not be used as a store index.
    flow->CertBoxIndex = {0};
    FDocMng = &job;
    job.isForSig = true;
    // SetUpButtonList leaves the controls alone while this flag is set, so the button tests need
    // it cleared.
    GStartingUp = false;
  }
  void TearDown() override {
    // The global points into this fixture, so it is cleared before job goes away. The flow is
    // dropped before the form it was built on, and both go while the view, the dialogs and keys
    // still exist; left to member order, keys would be destroyed ahead of the flow that holds its
    // address.
    FDocMng = nullptr;
    flow.reset();
    form.reset();
    AppTest::TearDown();
  }
  // Makes a one-row combo box with that row selected, which pairs the text with CertBoxIndex[0].
  // The level check reads the text, while the store check uses the mapped index.
  void Choose(const std::string& certText) {
    view.SetItems("ComboBoxCert", {certText});
    view.SetItemIndex("ComboBoxCert", 0);
  }

  testing::TFakeMainView view;
  testing::TFakeDialogs dialogs;
  testing::TFakeDispatcher dispatcher;
  std::unique_ptr<TForm2> form;
  std::unique_ptr<TSignFlow> flow;
  TCountOnlyKeys keys{1};
  TDocMng job;
  std::vector<bool> started;
};

TEST(LevelList, NormalisedAndMatchedOnTheFirstWord) {
  // Blanks at both ends go, and a run of blanks or tabs inside becomes one space, so a list typed
  // loosely in the settings compares word by word.
  EXPECT_EQ(NormaliseLevelList("  ZEV  QESeal\tAdES "), "ZEV QESeal AdES");
  EXPECT_EQ(NormaliseLevelList(" "), "");
  EXPECT_TRUE(FirstWordInLevelList(" AdES CN=x", "ZEV  AdES "));
  // The whole first word has to match, with its case: "AdES-QC" is not "AdES", and neither is
  // "ades". The line above shows that a leading blank in the certificate's text does not count as
  // an empty first word.
  EXPECT_FALSE(FirstWordInLevelList("AdES-QC CN=x", "AdES"));
  EXPECT_FALSE(FirstWordInLevelList("ades CN=x", "AdES"));
  EXPECT_FALSE(FirstWordInLevelList("", "AdES"));
  // This check takes no list and has its own set of labels: Web belongs to it although the default
  // list refuses to sign with it, and AdES does not although the default list accepts it.
  EXPECT_TRUE(HasQualifiedLevelLabel("Web CN=x"));
  EXPECT_FALSE(HasQualifiedLevelLabel("AdES CN=x"));
  EXPECT_FALSE(HasQualifiedLevelLabel("ZEVx CN=x"));
}

// The level check runs for every list, the default one included, and a
// certificate marked as not valid or expired never signs.
TEST_F(SignFlowTest, LevelCheckAlwaysRunsAndRefusesInvalidCertificates) {
  // The default list with a blank added holds the same levels but is a different string, so its
  // row would sign if the check were skipped or chosen by comparing strings. In the "Not Valid"
  // and "Expired" rows ZEV is present but is not the first word, and that is enough to refuse
  // them.
  struct Row {
    std::string List, Cert;
    bool Signs;
  } rows[] = {
      {GDefaultSealLevels, "AdES CN=a", true},
      {GDefaultSealLevels, "Web CN=a", false},
      {GDefaultSealLevels + " ", "Web CN=a", false},
      {GDefaultSealLevels, "CN=no label", false},
      {GDefaultSealLevels, "Not Valid ZEV CN=a", false},
      {GDefaultSealLevels, "Expired !!! ZEV CN=a", false},
      {"ZEV QESeal", "AdES CN=a", false},
      {"ZEV QESeal", "QESeal CN=a", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.List + " / " + r.Cert);
    SupportedSignatureSealLevels = r.List;
    Choose(r.Cert);
    // The fakes gather entries over the whole test. Without clearing them, the second refused row
    // would find two dialogs and the exact comparison below would fail.
    dialogs.Shown.clear();
    started.clear();
    flow->ActionAddSignatureExecute();
    EXPECT_EQ(started.size(), r.Signs ? 1u : 0u);
    // A refusal shows exactly one dialog, and it quotes the list as it was set, trailing blank
    // included, not the normalised form. A started run shows up in the disabled button, which
    // stops a second click while the first run is under way.
    if (!r.Signs)
      EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"Select certificate for signing - " + r.List});
    else
      EXPECT_FALSE(view.GetEnabled("ButtonAddSignature"));
  }
}

TEST_F(SignFlowTest, PreconditionsOfBothActions) {
  Choose("ZEV CN=a");
  // With one certificate the valid index is 0, so 1 is refused. The text has no " - " and list
  // after it, which tells this refusal apart from the level check's: the certificate's existence
  // is settled first.
  flow->CertBoxIndex = {1};  // past the store's one certificate
  flow->ActionAddSignatureExecute();
  EXPECT_EQ(dialogs.Shown, std::vector<std::string>{"Select certificate for signing"});
  EXPECT_TRUE(started.empty());
  // A time-stamp run needs a server and no certificate.
  EXPECT_THROW(flow->ActionAddTSExecute(), Exception);
  view.SetChecked("CheckBoxTimeStampServer", true);
  // The replaced OnStartWorker only records the run, so nothing has to listen at this address.
  view.SetText("EditTimeStampServer", "http://127.0.0.1:1/");
  flow->ActionAddTSExecute();
  // Exactly one entry: neither the refused signature nor the attempt without a server left
  // anything behind. CertBoxIndex still points past the store here, which shows that this path
  // does not ask for a usable certificate.
  EXPECT_EQ(started, std::vector<bool>{true});
  EXPECT_TRUE(form->FisOnlyTs);
  // The certificate index is still the bad one, which gave a dialog and no exception above. An
  // exception here means that the missing package is noticed before the certificate is looked at.
  FDocMng = nullptr;
  EXPECT_THROW(flow->ActionAddSignatureExecute(), Exception);
}

// What the user reads names no part of the program: the window's texts for
// a missing package or document, a package that cannot be opened and the
// local server's failed requests, in English and in Slovak.
TEST_F(SignFlowTest, MessagesAreSentencesInBothLanguages) {
  FDocMng = nullptr;
  // Returns the text of what the action throws. The "no error" answer makes a missing exception
  // fail the comparison with a readable message.
  auto thrown = [&] {
    try {
      flow->ActionAddSignatureExecute();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  Choose("ZEV CN=a");
  EXPECT_EQ(thrown(), "No document package is open: open one with \"Open QCFG\" or post one from a web page.");
  const TMessageText shown[] = {mtxNoOpenPackage,      mtxSelectDocument,     mtxPackageAlreadyOpen,
                                mtxPackageUnreadable,  mtxWebBundleRefused,   mtxWebRequestTimedOut,
                                mtxWebRequestEnded,    mtxWebRequestFailed,   mtxWebRequestNotStored,
                                mtxWebJobEnded,        mtxWebJobNotDelivered, mtxDocumentNotSigned,
                                mtxDocumentsNotSigned, mtxCauseEncrypted,     mtxCauseWrongPIN,
                                mtxCausePINLocked,     mtxStorageNotSignedIn, mtxBundleNotSaved,
                                mtxCauseTokenGone,     mtxCauseTokenGoneLocal, mtxCauseTokenGoneWeb};
  // The English texts are copied before the switch, because MessageText answers in the language in
  // force at the time of the call.
  std::vector<std::string> english;
  for (TMessageText id : shown) english.push_back(MessageText(id));
  SetActiveLanguage("sk");
  Translate();
  EXPECT_EQ(thrown(), "Nie je otvorený žiadny balík dokumentov: otvorte ho tlačidlom „Otvoriť QCFG“ alebo ho "
                      "pošlite z webovej stránky.");
  for (size_t i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(english[i]);
    // A message that fell back to English after the switch would be equal to its copy and fail
    // here.
    EXPECT_NE(MessageText(shown[i]), english[i]);  // translated
    // The search is case-sensitive and also matches inside words, so a text with "nil" in the
    // middle of an ordinary word would fail too.
    for (const std::string& text : {english[i], MessageText(shown[i])})
      for (const char* internal : {"DocMng", "nil", "DMS", "ReadQCfg", "LoadQCFG", "TFileAndSigFile"})
        EXPECT_EQ(text.find(internal), std::string::npos) << text;
  }
}

// A failure names the document and says the cause its code stands for, in
// the window's language; the error's own text follows for support. A token
// that went ends the job: a package opened here is to be opened again, a web
// page's documents come again from the page.
TEST_F(SignFlowTest, FailuresNameTheDocumentAndTheCause) {
  // The rows differ in what the sentence is built from. "dir/a.pdf" is shown as "a.pdf"; an empty
  // name turns the sentence to the plural. Code 5 has no cause of its own, so the detail takes the
  // cause's place without brackets. Where a cause is known, the detail follows it in brackets.
  struct Case {
    const char* Document;
    int32_t Code;
    const char* Detail;
    std::string English, Slovak;
    // Rows that leave this out are for a package opened in the window. Only the last row sets Web,
    // where the advice is to start again on the page instead of opening the package.
    TFailedJob Job = TFailedJob::Local;
  } cases[] = {
      {"dir/a.pdf", 0x1900005, "Invalid password (26214405/0x01900005)",
       "The document \"a.pdf\" could not be signed: it is protected by a password. (Invalid password "
       "(26214405/0x01900005))",
       "Dokument „a.pdf“ sa nepodarilo podpísať: je chránený heslom. (Invalid password (26214405/0x01900005))"},
      {"a.pdf", 0xA0, "Failed to sign in to the storage (160/0x000000A0)",
       "The document \"a.pdf\" could not be signed: the PIN of the token was wrong. (Failed to sign in to the "
       "storage (160/0x000000A0))",
       "Dokument „a.pdf“ sa nepodarilo podpísať: PIN tokenu bol nesprávny. (Failed to sign in to the storage "
       "(160/0x000000A0))"},
      {"", 0xA4, "locked", "The documents could not be signed: the PIN of the token is locked. (locked)",
       "Dokumenty sa nepodarilo podpísať: PIN tokenu je zablokovaný. (locked)"},
      {"b.asice", 5, "Disk full", "The document \"b.asice\" could not be signed: Disk full",
       "Dokument „b.asice“ sa nepodarilo podpísať: Disk full"},
      {"a.pdf", 0x82, "C_SignInit (130/0x00082)",
       "The document \"a.pdf\" could not be signed: the card (token) was removed or no longer answers, and the "
       "package was closed unchanged: insert the card, click \"Connect keys\", type the PIN, then open the package "
       "again with \"Open QCFG\" and sign it. (C_SignInit (130/0x00082))",
       "Dokument „a.pdf“ sa nepodarilo podpísať: karta (token) bola vybratá alebo neodpovedá a balík bol zatvorený "
       "bez zmeny: vložte kartu, kliknite na „Pripojiť kľúče“, zadajte PIN, potom balík znova otvorte tlačidlom "
       "„Otvoriť QCFG“ a podpíšte ho. (C_SignInit (130/0x00082))"},
      {"a.pdf", 0xB3, "C_Sign (179/0x000B3)",
       "The document \"a.pdf\" could not be signed: the card (token) was removed or no longer answers, so the web "
       "page's documents were not signed: insert the card, click \"Connect keys\", type the PIN and start the "
       "signing on the web page again: the page sends the documents anew. (C_Sign (179/0x000B3))",
       "Dokument „a.pdf“ sa nepodarilo podpísať: karta (token) bola vybratá alebo neodpovedá, preto dokumenty "
       "webovej stránky neboli podpísané: vložte kartu, kliknite na „Pripojiť kľúče“, zadajte PIN a spustite "
       "podpisovanie na webovej stránke znova: stránka pošle dokumenty ešte raz. (C_Sign (179/0x000B3))",
       TFailedJob::Web},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Detail);
    EXPECT_EQ(SigningFailureText(c.Document, c.Code, c.Detail, c.Job), c.English);
    SetActiveLanguage("sk");
    Translate();
    EXPECT_EQ(SigningFailureText(c.Document, c.Code, c.Detail, c.Job), c.Slovak);
    // Undoes the switch to Slovak, since the next row begins by expecting the English text.
    SetActiveLanguage("");
    ResetMessageTexts();
  }
}

TEST_F(SignFlowTest, ButtonStates) {
  // The first line of flags is the input, the second what the buttons must show. The setup tab row
  // repeats the inputs of "job for signing" and loses every button, so the tab outranks the job.
  // "job without time-stamps" also has no document selected: signing stays possible, export does
  // not.
  struct Row {
    const char* Name;
    int Tab;
    bool Job, ForSig, Ts, Selected;
    bool OpenVisible, TsVisible, SignEnabled, BackEnabled, CancelEnabled, ExportEnabled;
  } rows[] = {
      {"no job", 0, false, false, true, false, true, false, false, false, false, false},
      {"job for signing", 0, true, true, true, true, false, true, true, false, true, true},
      {"job without time-stamps", 0, true, true, false, false, false, false, true, false, true, false},
      {"job only to view", 0, true, false, true, false, false, false, false, false, true, false},
      {"setup tab", 1, true, true, true, true, false, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    view.TabIndex = r.Tab;
    FDocMng = r.Job ? &job : nullptr;
    job.isForSig = r.ForSig;
    view.SetChecked("CheckBoxTimeStampServer", r.Ts);
    view.SetItems("ListBoxDoc", {"a.pdf"});
    // Index -1 means that no row is selected, although the list still holds a document.
    view.SetItemIndex("ListBoxDoc", r.Selected ? 0 : -1);
    flow->SetUpButtonList();
    EXPECT_EQ(view.GetVisible("ButtonOpenQCFG"), r.OpenVisible);
    EXPECT_EQ(view.GetVisible("ButtonAddTs"), r.TsVisible);
    EXPECT_EQ(view.GetEnabled("ButtonAddSignature"), r.SignEnabled);
    EXPECT_EQ(view.GetEnabled("ButtonFileListBack"), r.BackEnabled);
    EXPECT_EQ(view.GetEnabled("SpeedButtonCancel"), r.CancelEnabled);
    EXPECT_EQ(view.GetEnabled("SpeedButtonExportFile"), r.ExportEnabled);
    // The picture has to change together with the enabled flag. Both buttons use 29 while
    // disabled; enabled, export has 28 and cancel has -1.
    EXPECT_EQ(view.At("SpeedButtonExportFile").Image, r.ExportEnabled ? 28 : 29);
    EXPECT_EQ(view.At("SpeedButtonCancel").Image, r.CancelEnabled ? -1 : 29);
  }
  // Nothing moves while the program starts.
  GStartingUp = true;
  // With no job, the first row above made this button visible. Hidden beforehand and still hidden
  // afterwards, it shows that the call changed nothing.
  view.SetVisible("ButtonOpenQCFG", false);
  FDocMng = nullptr;
  flow->SetUpButtonList();
  EXPECT_FALSE(view.GetVisible("ButtonOpenQCFG"));
  GStartingUp = false;
}

}  // namespace
}  // namespace ovik
