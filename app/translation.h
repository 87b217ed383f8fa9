#pragma once
// The window's language resource: English source texts and, per language
// code, lines "source=translation". English has no lines; Slovak is built in.
#include <string>
#include <vector>

namespace ovik {

// The language whose lines trans uses; chosen when the window is loaded.
void SetActiveLanguage(const std::string& Code);
const std::string& GetActiveLanguage();
// The lines of a language; empty for a language without a list.
const std::vector<std::string>& LanguageLines(const std::string& Code);

// The translation of Text in the active language; Text when it has none.
std::string trans(const std::string& Text);

// The message texts the application shows, translated once at start.
enum TMessageText : int {
  mtxSigningSucceeded, mtxTLSKeyFilter, mtxNoOpenPackage, mtxSelectPDF, mtxStoreDLLMissing,
  mtxActiveSlotNotFound, mtxErrorOpeningStorage, mtxQCFGFilter, mtxDocumentMissing, mtxFileExists,
  mtxPackageUnreadable, mtxSigTimeStampCertError, mtxContentTSNoSignedData, mtxContentTSNoKnownHash,
  mtxContentTSFailed, mtxSelectCertificate, mtxSelectDocument, mtxPackageAlreadyOpen, mtxServerPortError,
  mtxAlreadyOpen, mtxWebSerCertError, mtxPasswordPINFor, mtxPassword, mtxReallyCancel, mtxReallyClose,
  mtxHelperPackageNotice, mtxSelectKeyStore,
  // Notices of the local server's failed requests (the log keeps the details).
  mtxWebBundleRefused, mtxWebRequestTimedOut, mtxWebRequestEnded, mtxWebRequestFailed, mtxWebRequestNotStored,
  // A web job whose request ended in the window.
  mtxWebJobEnded, mtxWebJobNotDelivered,
  // Why signing failed, in a sentence: %s is the document.
  mtxDocumentNotSigned, mtxDocumentsNotSigned, mtxCauseEncrypted, mtxCauseWrongPIN, mtxCausePINLocked,
  mtxStorageNotSignedIn, mtxBundleNotSaved, mtxCauseTokenGone,
  // The token went while signing: what to do for a package opened here, for
  // a web page's documents.
  mtxCauseTokenGoneLocal, mtxCauseTokenGoneWeb,
  // The key store bar: no token to sign in to.
  mtxNoTokenFound,
  // The badge of web jobs waiting behind the current one: one, %d.
  mtxWebJobWaits, mtxWebJobsWait,
  mtxCount
};
const std::string& MessageText(TMessageText Id);
// Replaces each message text by its translation (once, at start).
void Translate();
// Back to the English texts.
void ResetMessageTexts();

}  // namespace ovik
