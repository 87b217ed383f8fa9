/*
 * Lets tests drive the base processor's protected steps directly and observe what comes out. Open
 * attaches the input, builds a document over it, wires the callbacks and runs the decrypt and load
 * steps. Close undoes this in reverse, using the mode Open remembered. In between, overridden
 * events are recorded, answered from public members or ignored. The helpers beside the class turn
 * folders, shell commands and exceptions into values a test can compare.
 */
#pragma once
// A concrete decryption processor for the tests: the read path the signer
// and the verifier follow, events counted and answered by hooks, and a
// scratch folder per test.
#include <dirent.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "components/core/core_exception.h"
#include "components/pdf/pdf_decryption_processor.h"
#include "pdf/document/pdf_document.h"
#include "pdf/model/pdf_file.h"
#include "tests/support/run_tool.h"

namespace ovik::test {

// Filled by position in FireEncrypted, so the field order must match the braces there. The two
// byte arrays of that event are not kept.
struct EncryptedEvent {
  bool CertUsed;
  std::string IssuerRDN;
  bool NeedCredential;
};

class TTestPDFProcessor : public CPDFCustomDecryptionProcessor {
public:
  TTestPDFProcessor() : CPDFCustomDecryptionProcessor(nullptr, nullptr) { RegisterPDFSecurityHandlers(); }
  ~TTestPDFProcessor() override = default;

  // The input is opened outside the try block, so if that step throws, the cleanup below does not
  // run. FUpdate is set only after it succeeds, and Close later relies on it to pick the matching
  // way to release the input.
  void Open(bool forUpdate) {
    forUpdate ? OpenInputForUpdate() : OpenInputReadOnly();
    FUpdate = forUpdate;
    try {
      FPDFDocument = std::make_unique<TElPDFDocument>();
      auto temp = [this](TObject* s, TElStream*& st, bool& f) { HandleCreateTemporaryStream(s, st, f); };
      // The callbacks go in before Open because parsing may already ask for a temporary stream or
      // for decryption data. The document and its inner file each have their own slot, so both get
      // the handler.
      FPDFDocument->OnCreateTemporaryStream = temp;
      FPDFDocument->GetPDFFile()->OnCreateTemporaryStream = temp;
      FPDFDocument->OnDecryptionInfoNeeded = [this](TObject* s) { HandleDecryptionInfoNeeded(s); };
      FPDFDocument->Open(*FPDFStream);
      DecryptIfNeeded();
      RefreshPagesAndAttachments();
      BuildSignatureList();
      NotifyDocumentLoaded();
    } catch (...) {
      // The document was opened over the input stream, so it goes before the stream is released.
      // Passing false means a failed load is closed as not to be saved.
      FPDFDocument.reset();
      FDecryptionCertStorage.reset();
      forUpdate ? CloseInputForUpdate(false) : CloseInputReadOnly();
      DeleteTempFiles();
      throw;
    }
  }

  // Both conditions matter to the document, but CloseInputForUpdate receives save alone. With save
  // true and no change, the document closes without writing while the input is still closed as a
  // save.
  void Close(bool save) {
    // An unchanged document is not written again: the copy goes out as read.
    if (FPDFDocument) FPDFDocument->Close(save && FDocumentChanged);
    FPDFDocument.reset();
    FDecryptionCertStorage.reset();
    FUpdate ? CloseInputForUpdate(save) : CloseInputReadOnly();
    DeleteTempFiles();
  }

  std::vector<EncryptedEvent> Encrypted;
  std::vector<std::string> Notifications;
  std::function<void(bool& skip)> OnEncrypted;
  bool CancelLoad = false;

  void FireDocumentLoaded(bool& cancel) override { cancel = CancelLoad; }
  void FireNotification(const std::string& id, const std::string&) override { Notifications.push_back(id); }
  void FireEncrypted(bool certUsed, const std::string& issuer, const ByteArray&, const ByteArray&, bool need,
                     bool& skip) override {
    // Recorded before the hook runs, so a hook can already see its own event in Encrypted. Without
    // a hook, skip keeps the value the caller passed in.
    Encrypted.push_back({certUsed, issuer, need});
    if (OnEncrypted) OnEncrypted(skip);
  }
  // The empty handlers below leave their reference parameters untouched, so the caller's proposed
  // answer stands.
  void FireTLSCertValidate(const std::string&, const std::string&, bool&) override {}
  void FireChainElementNeeded(int32_t, const std::string&, const std::string&) override {}
  void FireChainElementDownload(int32_t, const std::string&, const std::string&, const std::string&, int32_t&) override {}
  void FireChainValidationProgress(const std::string&, const std::string&, const std::string&, int32_t&) override {}
  void FireTLSHandshake(const std::string&, bool&) override {}
  void FireTLSEstablished(const std::string&, const std::string&, const std::string&, const ByteArray&, bool&) override {}
  void FireTLSShutdown(const std::string&) override {}
  void FireTLSCertNeeded(const std::string&, const std::string&) override {}
  void FireError(int32_t, const std::string&) override {}
  void FireSignatureFound(int32_t, const std::string&, const ByteArray&, const ByteArray&, bool, bool&, bool&) override {}
  void FireSignatureValidated(int32_t, const std::string&, const ByteArray&, const ByteArray&, int32_t) override {}
  void FireTimestampFound(int32_t, const std::string&, const ByteArray&, const ByteArray&, bool, bool&, bool&) override {}
  void FireTimestampValidated(int32_t, const std::string&, const ByteArray&, const ByteArray&, const std::string&,
                              int32_t, int32_t, int32_t) override {}
  void FireChainValidated(int32_t, const std::string&, int32_t, int32_t) override {}

  // Test access to what the base keeps protected.
  using CPDFBaseProcessor::MakeTempFileName;
  using CPDFBaseProcessor::MakeTempStreamFileName;
  const SecureBytes& PasswordBuffer() const { return FPassword; }

private:
  bool FUpdate = false;
};

// A fresh folder under the build's temporary directory, removed with what
// is left in it.
class TScratchDir {
public:
  TScratchDir() {
    std::string t = "/tmp/ovik_pdfc_XXXXXX";
    // mkdtemp replaces the X characters inside t itself. On failure Path is empty, and Entries
    // then returns an empty list because opendir fails.
    Path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TScratchDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
  // Names come in readdir order, which is unspecified, and subfolders are listed but not entered.
  std::vector<std::string> Entries() const {
    std::vector<std::string> r;
    if (DIR* d = opendir(Path.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") r.push_back(e->d_name);
      closedir(d);
    }
    return r;
  }
  std::string Path;
};

// A shell command's output with its error output, and its exit status.
inline std::string ShellRun(const std::string& Command, int* Status = nullptr) {
  int raw = -1;
  std::string out = RunTool(Command + " 2>&1", &raw);
  // A command ending with exit 3 gives 3. One killed by a signal gives -1, as does a raw status
  // still at -1.
  if (Status) *Status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Gives -1 when f returns normally, the exception's own code for Exception, and -2 for another
// std::exception. The message is written only when something was caught, so a caller's old text
// survives a normal return.
inline int32_t CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const Exception& e) {
    if (message) *message = e.what();
    return e.GetCode();
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return -2;
  }
  return -1;
}

}  // namespace ovik::test
