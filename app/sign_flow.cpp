// The signing actions, the worker body and its completion.
#include "app/sign_flow.h"

#include <algorithm>

#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/glob_mng_list.h"
#include "app/main_form.h"
#include "app/translation.h"
#include "app/wipe.h"
#include "components/pdf/pdf_decryption_processor.h"
#include "components/pki/certificate_storage_facade.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "pdf/security/password_handler.h"
#include "rtl/exceptions.h"
#include "rtl/ini_file.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const char* const kSelectCert = "Select certificate for signing";
const char* const kTSLoadError = "Error Failed to load certificate Sig TimeStamp:";

// The window has two document lists; Fis1ActiListBoxDoc is passed in to tell which of them is in
// use.
const char* SignList(bool second) { return second ? "ListBoxDoc1" : "ListBoxDoc"; }

// Both kinds of slash end a folder, so "docs\in/a.pdf" gives "a.pdf". A name without a slash comes
// back unchanged.
std::string FilePart(const std::string& Name) {
  size_t slash = Name.find_last_of("/\\");
  return slash == std::string::npos ? Name : Name.substr(slash + 1);
}


// Copies the whole source over the target's content.
void CopyStream(TElStream& From, TElStream& To) {
  // The two must be different streams: cutting To to size 0 would otherwise empty the source
  // before it is read.
  From.Seek(0, soBeginning);
  To.Seek(0, soBeginning);
  // Without this cut a shorter source would leave the tail of the old content behind the new one.
  To.SetSize(0);
  ByteArray buf(size_t(1) << 20);
  for (;;) {
    int64_t got = From.Read(buf.data(), int64_t(buf.size()));
    // Zero is the end of the source; a negative count ends the copy too. Blocks are at most 1 MiB,
    // so a large document is not held in memory whole.
    if (got <= 0) break;
    To.WriteBuffer(buf.data(), got);
  }
  // Both streams go back to the start, as the next signing step or save reads from there.
  From.Seek(0, soBeginning);
  To.Seek(0, soBeginning);
}

// The reader's codes of a PDF it cannot open without a password.
constexpr int32_t kPdfPasswordCodes[] = {kPDFProcessorErrorInvalidPassword, kPDFErrorInvalidPassword};
// The token's answers to a wrong PIN, and to a locked one.
constexpr int32_t kWrongPinCodes[] = {int32_t(p11::CKR_PIN_INCORRECT), int32_t(p11::CKR_PIN_INVALID),
                                      int32_t(p11::CKR_PIN_LEN_RANGE)};
constexpr int32_t kPinLockedCode = int32_t(p11::CKR_PIN_LOCKED);
// The token's answers once it was pulled out (or put back: the handles of
// the session it had are void), or when it stopped answering.
constexpr int32_t kTokenGoneCodes[] = {
    int32_t(p11::CKR_DEVICE_REMOVED),       int32_t(p11::CKR_TOKEN_NOT_PRESENT),
    int32_t(p11::CKR_TOKEN_NOT_RECOGNIZED), int32_t(p11::CKR_DEVICE_ERROR),
    int32_t(p11::CKR_SESSION_HANDLE_INVALID), int32_t(p11::CKR_SESSION_CLOSED),
    int32_t(p11::CKR_OBJECT_HANDLE_INVALID), int32_t(p11::CKR_KEY_HANDLE_INVALID),
    int32_t(p11::CKR_USER_NOT_LOGGED_IN)};

}  // namespace

// Zero means no error and is ruled out first. AddSignature uses the same test to decide that the
// key store must be closed after the run.
bool TokenGoneCode(int32_t Code) {
  return Code != 0 && std::find(std::begin(kTokenGoneCodes), std::end(kTokenGoneCodes), Code) != std::end(kTokenGoneCodes);
}

namespace {

// The cause of an error code in a sentence; empty when the code tells none.
std::string FailureCause(int32_t Code, TFailedJob Job) {
  for (int32_t c : kPdfPasswordCodes)
    if (Code == c) return MessageText(mtxCauseEncrypted);
  for (int32_t c : kWrongPinCodes)
    if (Code == c) return MessageText(mtxCauseWrongPIN);
  if (Code == kPinLockedCode) return MessageText(mtxCausePINLocked);
  if (TokenGoneCode(Code)) {
    // The same fault is worded differently for a local job, a web job and no job, since what the
    // user can do next depends on where the documents came from.
    return MessageText(Job == TFailedJob::Local ? mtxCauseTokenGoneLocal
                       : Job == TFailedJob::Web ? mtxCauseTokenGoneWeb
                                                : mtxCauseTokenGone);
  }
  return {};
}

}  // namespace

// With lead "L", cause "C" and detail "D" the result is "L C (D)", or "L C" when there is no
// detail. An unknown code gives "L D", so the technical text is then the whole explanation.
std::string FailureSentence(const std::string& Lead, int32_t Code, const std::string& Detail, TFailedJob Job) {
  const std::string cause = FailureCause(Code, Job);
  if (cause.empty()) return Lead + " " + Detail;
  return Lead + " " + cause + (Detail.empty() ? std::string() : " (" + Detail + ")");
}

// An empty document name selects the general sentence about the documents. Otherwise the name,
// without its folder, replaces "%s" in the sentence about one document.
std::string SigningFailureText(const std::string& Document, int32_t Code, const std::string& Detail, TFailedJob Job) {
  std::string lead = MessageText(mtxDocumentsNotSigned);
  if (!Document.empty()) {
    lead = StringReplaceAll(MessageText(mtxDocumentNotSigned), "%s", FilePart(Document));
  }
  return FailureSentence(lead, Code, Detail, Job);
}

// --- key store ------------------------------------------------------------------------

bool TStorageSigningKeys::Opened() { return FStorage.GetOpened(); }
int32_t TStorageSigningKeys::CertificateCount() { return FStorage.GetCertificates()->GetCount(); }
TsbxCertificate* TStorageSigningKeys::Certificate(int32_t Index) {
  // The index comes from a list in the window and can be out of date, so a value outside the store
  // gives nullptr, which callers must test.
  if (Index < 0 || Index >= CertificateCount()) return nullptr;
  return FStorage.GetCertificates()->GetItem(Index);
}

// --- level labels ---------------------------------------------------------------------

std::string NormaliseLevelList(const std::string& List) {
  // Turns each run of blanks, tabs and line ends into one space and drops those at both ends: "
  // ZEV \t QESeal " becomes "ZEV QESeal". A list of blanks alone becomes empty, which the caller
  // treats as a list that allows nothing.
  std::string out;
  for (char c : List) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Compares whole words with case. For "QESeal Office" and the list "ZEV QESeal" the first word is
// "QESeal"; the loop cuts "ZEV" at position 3, then "QESeal" at position 10, and matches. "QES"
// would not match.
bool FirstWordInLevelList(const std::string& CertText, const std::string& LevelList) {
  std::string text = Trim(CertText);
  std::string first = text.substr(0, text.find(' '));
  if (first.empty()) return false;
  // The added space ends the last word as a space ends the others, so the loop needs no extra step
  // for it.
  std::string list = NormaliseLevelList(LevelList) + " ";
  size_t start = 0;
  for (size_t sp = list.find(' '); sp != std::string::npos; sp = list.find(' ', start)) {
    if (Trim(list.substr(start, sp - start)) == first) return true;
    start = sp + 1;
  }
  return false;
}

// The label must stand at the very start and be followed by its space, so "Web Office" is accepted
// and "Website" is not.
bool HasQualifiedLevelLabel(const std::string& CertText) {
  for (const char* l : {"ZEV ", "QESeal ", "AdES-QC ", "AdESeal-QC ", "Web "})
    if (CertText.rfind(l, 0) == 0) return true;
  return false;
}

// --- the flow -------------------------------------------------------------------------

TSignFlow::TSignFlow(TForm2& Form) : FForm(Form) {}
TSignFlow::~TSignFlow() = default;

// FCertStorage is a plain pointer to the object FOwnKeys owns, so the two must change together:
// the old store is destroyed by the first assignment. Passing null leaves no store, which the
// signing actions report as an error.
void TSignFlow::UseKeys(std::unique_ptr<ISigningKeyStore> Keys) {
  FOwnKeys = std::move(Keys);
  FCertStorage = FOwnKeys.get();
}

void TSignFlow::Log(const std::string& Line) { FForm.OnLog("App", Line); }

// An address of blanks counts as none, so the switch alone does not turn time-stamping on.
bool TSignFlow::TimeStampOn() {
  return FForm.View().GetChecked("CheckBoxTimeStampServer") && !Trim(FForm.View().GetText("EditTimeStampServer")).empty();
}

// The row in the box is not the index in the store; CertBoxIndex translates. With CertBoxIndex {0,
// 3, 5}, row 2 means certificate 5. No store, no selection or a row outside the table gives
// nullptr.
TsbxCertificate* TSignFlow::SelectedCertificate() {
  int32_t item = FForm.View().GetItemIndex("ComboBoxCert");
  if (!FCertStorage || item < 0 || size_t(item) >= CertBoxIndex.size()) return nullptr;
  return FCertStorage->Certificate(CertBoxIndex[size_t(item)]);
}

// Makes its checks in the window before any control is locked, then hands over to the worker. A
// missing job or store is thrown; what the user can correct is told in a box, and the job stays
// open for another try.
void TSignFlow::ActionAddSignatureExecute() {
  IMainView& v = FForm.View();
  IDialogs& d = FForm.Dialogs();
  if (FDocMng == nullptr) throw Exception(MessageText(mtxNoOpenPackage));
  if (RefuseEndedJob()) return;
  if (FCertStorage == nullptr) throw Exception("Error opening storage:");
  int32_t item = v.GetItemIndex("ComboBoxCert");
  // The row and the store index behind it are both checked, because the store's content and the
  // table filled from it can differ.
  if (!FCertStorage->Opened() || item < 0 || size_t(item) >= CertBoxIndex.size() ||
      CertBoxIndex[size_t(item)] < 0 || CertBoxIndex[size_t(item)] >= FCertStorage->CertificateCount()) {
    d.MessageBox(trans(kSelectCert), mtInformation, MsgDlgButton(mbOK), mbOK);
    return;
  }
  // The list is compared normalised and always checked: a trailing blank
  // must not switch the check off.
  const std::string certText = v.GetText("ComboBoxCert");
  const std::string levels = NormaliseLevelList(SupportedSignatureSealLevels);
  const bool refused = StartsText("Not Valid ", certText) || StartsText("Expired !!! ", certText);
  // An empty list of levels refuses each certificate instead of letting them through, and the two
  // prefixes are refused whatever the list holds.
  if (refused || levels.empty() || !FirstWordInLevelList(certText, levels)) {
    d.MessageBox(trans(kSelectCert) + " - " + SupportedSignatureSealLevels, mtInformation, MsgDlgButton(mbOK), mbOK);
    return;
  }
  if (FDocMng->LastLevel()->isRevPDF) {
    int32_t sel = v.GetItemIndex(SignList(FForm.Fis1ActiListBoxDoc));
    if (sel < 0) {
      d.MessageBox("Select PDF document!", mtInformation, MsgDlgButton(mbOK), mbOK);
      return;
    }
    if (FForm.SelectedDocEntry() == nullptr) throw Exception(MessageText(mtxSelectDocument));
  }
  // The time-stamp client certificates are loaded once and kept. A store that is missing, closed
  // or empty is opened again, so a corrected path or password is used after a failed try.
  if (v.GetChecked("CheckBoxTimeStampServer") && v.GetChecked("CheckBoxTLSPassword") &&
      (!FTSACertificateStorage || !FTSACertificateStorage->GetOpened() ||
       FTSACertificateStorage->GetCertificates()->GetCount() == 0)) {
    const std::string path = v.GetText("EditTSLFile");
    try {
      FTSACertificateStorage = std::make_unique<TsbxCertificateStorage>();
      const std::string pw = v.GetText("EditTLSPassword");
      // The password is captured by value, as the handler stays with the store after this function
      // has returned.
      FTSACertificateStorage->OnPasswordNeeded = [pw](TObject*, const std::string&, std::string& p, bool&) { p = pw; };
      FTSACertificateStorage->OnError = [this](TObject*, int32_t code, const std::string& text) {
        // The error may come up on the worker's thread, so the box is posted to the window. The
        // code and the text are copied, because the handler's arguments are gone by the time it
        // shows.
        FForm.Dispatcher().Post([this, code, text] {
          FForm.Dialogs().MessageBox("MSG CertStore: " + text + " " + IntToStr(code), mtError, MsgDlgButton(mbOK),
                                     mbOK);
        });
      };
      FTSACertificateStorage->Open("file://" + StringReplaceAll(path, "\\", "/"));
    } catch (const std::exception& e) {
      const std::string text = std::string(kTSLoadError) + " " + path + " " + e.what();
      Log(text);
      d.MessageBox(text, mtError, MsgDlgButton(mbOK), mbOK);
      return;
    }
  }
  // Set before the worker starts, since the signing steps read it to choose between signature and
  // time-stamp; a value left from the last action would pick the wrong one.
  FForm.FisOnlyTs = false;
  StartWorker();
}

// Needs no key store and no certificate, only a job and a usable time-stamp server. The rest of
// the way is the same worker as for signing.
void TSignFlow::ActionAddTSExecute() {
  IMainView& v = FForm.View();
  if (FDocMng == nullptr) throw Exception(MessageText(mtxNoOpenPackage));
  if (RefuseEndedJob()) return;
  if (!TimeStampOn()) throw Exception(kTSLoadError);
  if (FDocMng->LastLevel()->isRevPDF) {
    if (v.GetItemIndex(SignList(FForm.Fis1ActiListBoxDoc)) < 0) {
      FForm.Dialogs().MessageBox("Select PDF document!", mtInformation, MsgDlgButton(mbOK), mbOK);
      return;
    }
    if (FForm.SelectedDocEntry() == nullptr) throw Exception(MessageText(mtxSelectDocument));
  }
  FForm.FisOnlyTs = true;
  StartWorker();
}

bool TSignFlow::RefuseEndedJob() {
  // Signed, its documents could go to no one.
  if (!FForm.EndMissedJob()) return false;
  FForm.Dialogs().MessageBox(MessageText(mtxWebJobEnded), mtWarning, MsgDlgButton(mbOK), mbOK);
  return true;
}

// Locks the window for the length of one run. FWorking keeps SetUpButtonList from switching the
// buttons back on meanwhile, and EndAddSignature must follow, or the window stays locked.
void TSignFlow::StartWorker() {
  IMainView& v = FForm.View();
  v.SetVisible("ButtonAddTs", false);
  FWorking = true;
  for (const char* c : {"ButtonAddSignature", FForm.Fis1ActiListBoxDoc ? "SpeedButtonCancel1" : "SpeedButtonCancel",
                        "PanelTop", "TabControl1"})
    v.SetEnabled(c, false);
  FForm.Dialogs().SetWaitCursor(true);
  v.SetVisible("ProgressBarSign", true);
  // A set OnStartWorker takes the place of the thread. It then has to bring about both
  // AddSignature and EndAddSignature, in that order.
  if (OnStartWorker) {
    OnStartWorker(FForm.FisOnlyTs);
    return;
  }
  auto* worker = new TDoInThread();
  worker->OnExecute = [this](TDoInThread* w) { AddSignature(w); };
  worker->OnTerminate = [this](TThread* t) { EndAddSignature(static_cast<TDoInThread*>(t)); };
  // The thread frees itself, so no pointer to it is kept, and its handlers are set before Start.
  // They use this object, which therefore must outlive the run.
  worker->SetFreeOnTerminate(true);
  worker->Start();
}

// FreeZIPStream is what marks a job as local here; a job without it came through the web server.
TFailedJob TSignFlow::FailedJob() const {
  if (FDocMng == nullptr) return TFailedJob::None;
  return FDocMng->FreeZIPStream ? TFailedJob::Local : TFailedJob::Web;
}

// The worker's body: signs, then saves the bundle. What it learns of a failure is left in the F
// fields for EndAddSignature, and the exception is thrown on for the thread to end with. The
// fields are reset first, as the same object serves one run after another.
void TSignFlow::AddSignature(TDoInThread*) {
  FSigningDocument.clear();
  FFailureText.clear();
  FSaved = false;
  FTokenGone = false;
  // These are plain pointers to entries of a job, so those of an earlier job must not be kept.
  FIdEntries.clear();
  try {
    if (FDocMng == nullptr) throw Exception(MessageText(mtxNoOpenPackage));
    TDocMng& top = *FDocMng;
    if (top.LastLevel()->isRevPDF)
      SignRevision(top);
    else
      SignJobFiles(top);
    // The bundle is written here too: with large documents that takes
    // seconds, which the window should not stand still for.
    if (top.DocMngError().empty()) {
      try {
        top.SaveQCFG();
      } catch (const std::exception& e) {
        if (IsFatalException(e)) throw;
        // Set here so that the handlers below, which fill the text only when it is empty, do not
        // tell the user that signing failed when it was the saving.
        FFailureText = MessageText(mtxBundleNotSaved) + " " + e.what();
        throw;
      }
      FSaved = true;
    }
  } catch (const Exception& e) {
    if (IsFatalException(e)) throw;
    // Keeps a flag that is already set, so a later error with another code cannot hide that the
    // token is gone.
    FTokenGone = FTokenGone || TokenGoneCode(e.GetCode());
    if (FFailureText.empty()) FFailureText = SigningFailureText(FSigningDocument, e.GetCode(), e.what(), FailedJob());
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    // Exceptions of other kinds carry no code, so 0 is passed and the exception's own text
    // explains the failure.
    if (FFailureText.empty()) FFailureText = SigningFailureText(FSigningDocument, 0, e.what(), FailedJob());
    throw;
  }
}

// Signs one PDF chosen in the revision list and adds the result to the job as a new file. When a
// content time-stamp is wanted, SignPdf runs twice: the time-stamped output is copied back over
// the source and then signed.
void TSignFlow::SignRevision(TDocMng& job) {
  TFileAndSigFile* src = FForm.SelectedDocEntry();
  if (src == nullptr) throw Exception(MessageText(mtxSelectDocument));
  FSigningDocument = src->FFileName;
  RequireDocument(*src);
  src->FFileStream->Seek(0, soBeginning);
  std::string name = src->FSigFileName;
  const std::string ext = ExtractFileExt(name);
  const std::string stem = name.substr(0, name.size() - ext.size());
  // Neither the new PDF nor the identifier beside it takes a name the job
  // holds.
  for (int i = 1; IsFileNameUsed(name) || IsFileNameUsed(SignatureIdFileName(name)); ++i)
    name = stem + IntToStr(i) + ext;
  auto entry = std::make_unique<TFileAndSigFile>();
  entry->FFileName = entry->FSigFileName = name;
  entry->FMimeFile = "application/pdf";
  // Both fields share one stream: the new entry is a document and its own signed form at once.
  entry->FFileStream = entry->FSigFileStream = job.GetTmpFStream(".pdf", false);
  entry->FInJob = true;
  // The entry is moved into the list below, which leaves the object where it is, so this pointer
  // stays valid.
  TFileAndSigFile* made = entry.get();
  // The new PDF is a file of the job: the revision list goes when the
  // window steps back.
  job.FileList().push_back({name, std::move(entry)});
  TElStream& out = *made->FSigFileStream;
  if (FForm.View().GetChecked("CheckBoxTimeStampServer") && (FForm.FisOnlyTs || FForm.isContentTS)) {
    Log(" Sig PDF File:" + src->FFileName + " Sig File:" + name);
    SignPdf(*src->FFileStream, out, true);
    // The output stream serves both steps, so it is wiped between them. With FisOnlyTs the
    // time-stamped PDF is the result itself and stays.
    if (job.DocMngError().empty() && !FForm.FisOnlyTs) {
      CopyStream(out, *src->FFileStream);
      WipeStream(&out);
    } else if (!job.DocMngError().empty()) {
      WipeStream(&out);
      // In a signing run a failed time-stamp step is dropped and the unchanged source is signed
      // without it. The failure text goes with the error, or a later failure would be explained by
      // this one. With FisOnlyTs the error stands and ends the run.
      if (!FForm.FisOnlyTs) {
        job.SetDocMngError("");
        FFailureText.clear();
      }
    }
  }
  Log(" Sig PDF File:" + src->FFileName + " Sig File:" + name);
  if (!FForm.FisOnlyTs) SignPdf(*src->FFileStream, out, false);
  if (job.DocMngError().empty()) {
    src->FFileStream->Seek(0, soBeginning);
    out.Seek(0, soBeginning);
    // Must come before the step back, while the new PDF's stream is at hand.
    AddDSIdEntry(name, out, false);
    // Success is told by the completion, as for the job's files: only once
    // the bundle is written and the page has it.
    FForm.Dispatcher().Invoke([this] { FForm.ActionBackListExecute(); });
  } else {
    WipeStream(&out);
  }
}

// Works through the job by FSigType: PDFs one by one, then ASiC containers group by group. An
// entry is set to noSType once it is taken or done, so it is not signed twice. The first error in
// the job's text stops the run, and later files stay untouched.
void TSignFlow::SignJobFiles(TDocMng& job) {
  auto& files = job.FileList();
  // Nothing is signed while a record lacks its document.
  for (auto& [name, p] : files) {
    if (p->FSigType != STpdf && p->FSigType != STasice) continue;
    FSigningDocument = p->FFileName;
    RequireDocument(*p);
  }
  // PDF pass.
  for (size_t i = 0; i < files.size(); ++i) {
    // AddDSIdEntry below can append to this list while the loop runs. The loop therefore goes by
    // index, and e refers to the entry itself and not to its place in the list.
    TFileAndSigFile& e = *files[i].second;
    if (e.FSigType != STpdf) continue;
    FSigningDocument = e.FFileName;
    if (!e.FSigFileStream) e.FSigFileStream = job.GetTmpFStream(".pdf", false);
    e.FFileStream->Seek(0, soBeginning);
    TSharedFileStream copy;
    // True when the signed file has a name of its own. The document must then keep its bytes, so
    // the time-stamped stage goes to a temporary copy; otherwise the document is to be replaced
    // anyway and takes that stage directly.
    const bool separate = !e.FSigFileName.empty() && !SameJobFileName(e.FSigFileName, e.FFileName);
    if (FForm.View().GetChecked("CheckBoxTimeStampServer") && (FForm.FisOnlyTs || FForm.isContentTS)) {
      Log(" Sig PDF File:" + e.FFileName + " Sig File:" + e.FSigFileName);
      SignPdf(*e.FFileStream, *e.FSigFileStream, true);
      if (job.DocMngError().empty()) {
        if (!FForm.FisOnlyTs) {
          if (separate) {
            copy = job.GetTmpFStream(".pdf", true);
            CopyStream(*e.FSigFileStream, *copy);
          } else {
            CopyStream(*e.FSigFileStream, *e.FFileStream);
          }
          WipeStream(e.FSigFileStream.get());
        }
      } else {
        WipeStream(e.FSigFileStream.get());
        if (!FForm.FisOnlyTs) {
          job.SetDocMngError("");
          FFailureText.clear();
        }
      }
    }
    // A copy exists only if the time-stamp step succeeded for a separate signed file. It is then
    // the input to sign, and it is wiped afterwards as a leftover of the two steps.
    if (copy) {
      Log(" Sig PDF File tmp:" + e.FFileName + " Sig File:" + e.FSigFileName);
      if (!FForm.FisOnlyTs) SignPdf(*copy, *e.FSigFileStream, false);
      WipeStream(copy.get());
    } else {
      Log(" Sig PDF File:" + e.FFileName + " Sig File:" + e.FSigFileName);
      if (!FForm.FisOnlyTs) SignPdf(*e.FFileStream, *e.FSigFileStream, false);
    }
    if (!job.DocMngError().empty()) {
      // Only this step's output goes; the document keeps its bytes.
      WipeStream(e.FSigFileStream.get());
      return;
    }
    e.FFileStream->Seek(0, soBeginning);
    e.FSigFileStream->Seek(0, soBeginning);
    // Read before the streams change places below, while FSigFileStream is known to hold the
    // signed bytes.
    AddDSIdEntry(SignedFileName(e), *e.FSigFileStream, false);
    if (e.FSigFileName.empty() || SameJobFileName(e.FSigFileName, e.FFileName)) {
      // A use count of 1 means that nobody else holds the document's stream, so the entry may
      // simply switch to the signed one. If it is shared, the other holders would go on seeing the
      // unsigned bytes; the content is then replaced inside the same stream.
      if (e.FFileStream.use_count() == 1 && e.FFileStream != e.FSigFileStream) {
        // The signed file takes the document's place; the unsigned copy is
        // wiped away instead of being overwritten by a second copy.
        TSharedFileStream unsignedCopy = std::move(e.FFileStream);
        e.FFileStream = e.FSigFileStream;
        WipeShared(unsignedCopy);
      } else {
        WipeStream(e.FFileStream.get());
        CopyStream(*e.FSigFileStream, *e.FFileStream);
      }
    }
    e.FSigType = noSType;
    e.FFileStream->Seek(0, soBeginning);
    e.FSigFileStream->Seek(0, soBeginning);
  }
  // ASiC pass: one container per pass.
  for (;;) {
    // The first entry still marked STasice names the group, and its companions are collected in
    // the same pass. With a and c meant for x.asice and b for y.asice, the passes take {a, c},
    // then {b}, and the third finds nothing and ends the loop.
    std::string group;
    bool found = false;
    TElStream* existing = nullptr;
    TInputList inputs;
    TFileAndSigFile* target = nullptr;
    TFileAndSigFile* container = nullptr;
    for (auto& [name, p] : files) {
      TFileAndSigFile& e = *p;
      if (e.FSigType != STasice) continue;
      if (!found) {
        group = e.FSigFileName;
        found = true;
      }
      if (!SameJobFileName(e.FSigFileName, group)) continue;
      // The container listed as a document of its own group is extended
      // with the members listed before and after it: their records name
      // the same file.
      if (SameJobFileName(e.FFileName, e.FSigFileName)) {
        // Listed again, it is the same container: extended once.
        if (container != nullptr) {
          e.FSigType = noSType;
          continue;
        }
        container = &e;
        existing = e.FFileStream.get();
        e.FSigType = noSType;
        continue;
      }
      target = &e;
      e.FSigType = noSType;
      inputs.push_back({e.FFileName, &e});
    }
    if (!found) break;
    // The output belongs to the container's own entry if the job lists one, otherwise to the last
    // member collected.
    if (container != nullptr) target = container;
    FSigningDocument = target->FSigFileName.empty() ? target->FFileName : target->FSigFileName;
    if (!target->FSigFileStream) target->FSigFileStream = job.GetTmpFStream(".ASiCE", false);
    Log(" Sig ASiC File:" + target->FFileName + " Sig File:" + target->FSigFileName);
    SignASiC(inputs, *target->FSigFileStream, existing);
    if (!job.DocMngError().empty()) {
      WipeStream(target->FSigFileStream.get());
      return;
    }
    // Has to run before the stream is moved or wiped below.
    AddDSIdEntry(SignedFileName(*target), *target->FSigFileStream, true);
    if (target->FSigFileName.empty() || SameJobFileName(target->FSigFileName, target->FFileName)) {
      // An entry without a document stream takes over the signed one by a move. FSigFileStream is
      // null from then on, which is why both streams are tested before the final Seek.
      if (!target->FFileStream) {
        target->FFileStream = std::move(target->FSigFileStream);
      } else {
        WipeStream(target->FFileStream.get());
        CopyStream(*target->FSigFileStream, *target->FFileStream);
        WipeStream(target->FSigFileStream.get());
      }
    }
    if (target->FFileStream) target->FFileStream->Seek(0, soBeginning);
    if (target->FSigFileStream) target->FSigFileStream->Seek(0, soBeginning);
  }
}

// Looks at the document names and the signed names alike, since a new file must not collide with
// either. Without a job no name is in use.
bool TSignFlow::IsFileNameUsed(const std::string& Name) {
  if (FDocMng == nullptr) return false;
  for (auto& [k, e] : FDocMng->FileList())
    if (SameJobFileName(e->FFileName, Name) || SameJobFileName(e->FSigFileName, Name)) return true;
  return false;
}

// Puts the identifier of a signed file beside it in the job. It prefers the value caught at
// signing and otherwise reads it from the file.
void TSignFlow::AddDSIdEntry(const std::string& BaseName, TElStream& Signed, bool Container) {
  ByteArray did;
  // Read as what the step made: the name a record gave the signed file may
  // carry any extension, or none.
  if (FDSIdCaptured) did = FForm.FDSId;
  else did = Container ? ASiCSignatureDId(Signed) : PDFSignatureDId(Signed);
  // The caught value is used up here, so the next file cannot be given this one's identifier.
  FDSIdCaptured = false;
  if (did.empty()) return;
  Signed.Seek(0, soBeginning);
  const std::string name = SignatureIdFileName(BaseName);
  // The name may be held only by the identifier this run made for the same
  // signed file; a document or a signature file under it stays as it is.
  TFileAndSigFile* e = nullptr;
  // The loop does not stop at the run's own entry: a document of the same name further down must
  // still raise the error.
  for (auto& [k, x] : FDocMng->FileList()) {
    if (!SameJobFileName(x->FFileName, name) && !SameJobFileName(x->FSigFileName, name)) continue;
    if (std::find(FIdEntries.begin(), FIdEntries.end(), x.get()) == FIdEntries.end())
      throw Exception("Error names collide: " + name);
    e = x.get();
  }
  if (e == nullptr) {
    auto made = std::make_unique<TFileAndSigFile>();
    made->FFileName = name;
    made->FMimeFile = "vnd.iso.dsid";
    made->FFileStream = FDocMng->GetTmpFStream(".dsid", false);
    made->FInJob = true;
    e = made.get();
    FIdEntries.push_back(e);
    FDocMng->FileList().push_back({name, std::move(made)});
  }
  // An entry used again still holds the earlier identifier, so it is wiped before the new one is
  // written.
  WipeStream(e->FFileStream.get());
  e->FFileStream->WriteBuffer(did.data(), int64_t(did.size()));
  e->FFileStream->Seek(0, soBeginning);
}

// Closes a run in the window: unlocks the controls, gathers the errors, finishes the job, answers
// the web request and at last tells the user. Sender may be null; the thread's message is then
// taken as empty.
void TSignFlow::EndAddSignature(TDoInThread* Sender) {
  IMainView& v = FForm.View();
  IDialogs& d = FForm.Dialogs();
  d.SetWaitCursor(false);
  v.SetVisible("ProgressBarSign", false);
  FWorking = false;
  for (const char* c : {FForm.Fis1ActiListBoxDoc ? "SpeedButtonCancel1" : "SpeedButtonCancel", "PanelTop",
                        "TabControl1"})
    v.SetEnabled(c, true);
  try {
    const std::string msg = Sender ? Sender->Msg() : std::string();
    // failure: what the log, the bundle and the web page get; told: the
    // sentence the user reads.
    std::string failure, told;
    // A failure is known from the thread's message, from the job's error text or from a missing
    // job. Both texts are joined, since a step may have left one in the job before another
    // exception ended the thread.
    if (!msg.empty() || !FDocMng || !FDocMng->DocMngError().empty()) {
      std::string detail = FDocMng ? FDocMng->DocMngError() : std::string();
      if (!msg.empty()) detail += "\r\n" + msg;
      failure = "Error - DMS Add Signature " + detail;
      if (FDocMng) FDocMng->SetDocMngError(failure);
      // The worker's sentence is preferred, because it knows the document and the error code; the
      // general one stands in when the worker left none.
      told = FFailureText.empty() ? SigningFailureText("", 0, Trim(detail), FailedJob()) : FFailureText;
    }
    // The job and its kind are remembered here, because FDocMng may have changed by the time they
    // are needed after DoneQCFG.
    TDocMng* job = FDocMng;
    const bool local = job && job->FreeZIPStream;
    const bool saved = FSaved;
    FSaved = false;
    // Success is told once the signed documents are in the bundle.
    try {
      FForm.DoneQCFG(false, saved);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      // An earlier failure keeps its text, so the user reads the cause and not what followed from
      // it.
      if (failure.empty()) {
        const std::string detail = job ? job->DocMngError() : std::string(e.what());
        failure = "Error - DMS Add Signature " + detail;
        told = SigningFailureText("", 0, detail, local ? TFailedJob::Local : TFailedJob::Web);
      }
      // A local job keeps its bundle as it was; a web job answers with the error.
      if (local && FDocMng == job) FForm.CancelQCFG();
    }
    // The web page is answered before any box waits for the user; a request
    // that ended meanwhile gets nothing, and its documents are gone.
    bool missed = false;
    if (job && !local && GlobMngList) GlobMngList->SetToFinished(job, &missed);
    // Dropped before the boxes below, so that nothing done while one is open can work on the
    // finished job.
    FDocMng = nullptr;
    if (missed && failure.empty()) {
      failure = "Error - DMS Add Signature request ended, documents not delivered";
      told = MessageText(mtxWebJobNotDelivered);
    }
    FForm.ClearJobLabels();
    // The token's session is gone with it: the store is closed, so that
    // "Connect keys" opens the token put back as it did the first time.
    if (FTokenGone && FForm.OnCloseStorage) FForm.OnCloseStorage();
    FTokenGone = false;
    if (failure.empty()) {
      d.MessageBox(MessageText(mtxSigningSucceeded), mtInformation, MsgDlgButton(mbOK), mbOK);
    } else {
      Log(failure);
      d.MessageBox(told, mtError, MsgDlgButton(mbOK), mbOK);
    }
    if (GlobMngList) GlobMngList->SetMessage("Hide");
  } catch (const std::exception& e) {
    const std::string text = std::string("Exception - DMS Add Signature ") + " " + e.what();
    Log(text);
    d.MessageBox(text, mtError, MsgDlgButton(mbOK), mbOK);
    return;
  }
  // ButtonAddSignature was switched off by StartWorker and is not in the list above; this call
  // decides whether it comes back.
  SetUpButtonList();
}

// --- button states --------------------------------------------------------------------

void TSignFlow::SetUpButtonList() {
  // While signing runs, what could start another worker stays off.
  if (GStartingUp || FWorking) return;
  IMainView& v = FForm.View();
  const bool second = FForm.Fis1ActiListBoxDoc;
  const char* back = second ? "ButtonFileListBack1" : "ButtonFileListBack";
  const char* cancel = second ? "SpeedButtonCancel1" : "SpeedButtonCancel";
  const char* exportB = second ? "SpeedButtonExportFile1" : "SpeedButtonExportFile";
  auto setBack = [&](bool on, const std::string& caption) {
    v.SetEnabled(back, on);
    v.SetImage(back, on ? -1 : 29);
    v.SetText(back, caption);
  };
  auto setCancel = [&](bool on) {
    v.SetEnabled(cancel, on);
    v.SetImage(cancel, on ? -1 : 29);
  };
  auto setExport = [&](bool on) {
    v.SetEnabled(exportB, on);
    v.SetImage(exportB, on ? 28 : 29);
  };
  const int32_t tab = v.GetTabIndex();
  const bool tsOn = v.GetChecked("CheckBoxTimeStampServer");
  // Away from the first tab the job's buttons are off. On it, the revision list allows signing,
  // the job's top level allows it if isForSig is set, and a level opened below offers the way back
  // without signing.
  if (tab != 0) {
    v.SetVisible("ButtonOpenQCFG", false);
    v.SetVisible("ButtonAddTs", false);
    v.SetEnabled("ButtonAddSignature", false);
    setBack(false, "");
    setCancel(false);
    setExport(false);
  } else if (FDocMng) {
    TDocMng* last = FDocMng->LastLevel();
    const bool selected = v.GetItemIndex(SignList(second)) >= 0;
    v.SetVisible("ButtonOpenQCFG", false);
    if (last->isRevPDF) {
      v.SetVisible("ButtonAddTs", tsOn);
      v.SetEnabled("ButtonAddSignature", true);
      setBack(true, trans("&Back"));
    } else if (last == FDocMng) {
      v.SetVisible("ButtonAddTs", tsOn && FDocMng->isForSig);
      v.SetEnabled("ButtonAddSignature", FDocMng->isForSig);
      setBack(false, "");
    } else {
      v.SetVisible("ButtonAddTs", false);
      v.SetEnabled("ButtonAddSignature", false);
      setBack(true, trans("&Back"));
    }
    setCancel(true);
    // Export works on a chosen document, so it depends on a selected row in the list in use.
    setExport(selected);
  }
  // Runs last and whatever the tab, so without a job it overrides the first branch: on another tab
  // ButtonOpenQCFG is hidden above and shown again here.
  if (FDocMng == nullptr) {
    v.SetVisible("ButtonOpenQCFG", true);
    v.SetVisible("ButtonAddTs", false);
    v.SetEnabled("ButtonAddSignature", false);
    setBack(false, "");
    setCancel(false);
    setExport(false);
  }
}

}  // namespace ovik
