// The PDF signer's update road (validation data, a document time-stamp or
// a signature time-stamp added to a signature already in the document),
// the validation data an LTV signature takes into the DSS, and the
// document settings of the revision written.
#include <exception>

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_error_wrapping.h"
#include "components/pdf/pdf_output_intents.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/pki_utils.h"
#include "components/pki/timestamp_client.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/revocation_info.h"
#include "pdf/document/signature_records.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/signature/cms_message.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Codes passed to CDavUtils::RaiseException on the update road. Callers can tell a bad index, a
// wrong state, an unsupported scheme, an unsuitable signature and a missing server apart by them.
constexpr int32_t kUpdateIndex = 0x100001;
constexpr int32_t kUpdateState = 0x100003;
constexpr int32_t kUpdateTimestampType = 0x100008;
constexpr int32_t kUpdateUnsupported = 0x1900009;
constexpr int32_t kUpdateNoServer = 0x190000B;

// The size test comes first, so a string shorter than the prefix simply does not match.
bool UpdateNameStarts(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

}  // namespace

// FAddOutputIntents is a bit set: 1 adds the PDF/A intent, 2 the PDF/X intent, 3 both and 0 none.
void CPDFSigner::ApplyDocumentSettings(TElPDFDocument& Document) {
  Document.SetAssemblyOptions(FAssemblyOptions);
  if (FAddOutputIntents & 1u) AddPDFOutputIntent(Document, "GTS_PDFA1");
  if (FAddOutputIntents & 2u) AddPDFOutputIntent(Document, "GTS_PDFX");
}

// Puts the validation data of the signing certificate into the DSS before the signature itself is
// made. Collection runs only when nothing has been gathered, automatic collection is on and a
// certificate is set; otherwise the handler's present data is used.
void CPDFSigner::HandleDocumentBeforeSign(TElPDFAdvancedPublicKeySecurityHandler& H) {
  TElPDFPublicKeyRevocationInfo& collected = H.GetCollectedRevocationInfo();
  // The size estimate collects with the smart strategies; the others have
  // not looked at the chain yet. The signing reuses what is gathered here.
  if (collected.IsEmpty() && H.GetAutoCollectRevocationInfo() && FSigningCertificate)
    H.CollectSignatureRevocationInfo(FSigningCertificate->GetNativeCertificate());
  TElPDFPublicKeyRevocationInfo additions;
  H.ComputeDSSAdditions(additions);
  // The VRI key is the digest of a value that does not exist yet.
  const TZORArIVOptions options = H.GetPAdESOptions();
  // Clears just the one option bit for the append. The saved options are put back on both the
  // normal and the failing path, since the handler goes on to sign with them.
  H.SetPAdESOptions(TZORArIVOptions(options & ~(1u << poCreateVRIDictionaries)));
  try {
    H.AppendRevocationInfoToDSS(additions, collected);
  } catch (...) {
    H.SetPAdESOptions(options);
    throw;
  }
  H.SetPAdESOptions(options);
}

// Accepts http, https and virtual addresses. An empty or scheme-less server is refused as well, so
// callers test for emptiness first when they want the missing-server error instead.
void CPDFSigner::CheckTimestampServerScheme(const std::string& Server) {
  if (!UpdateNameStarts(Server, "http://") && !UpdateNameStarts(Server, "https://") &&
      !UpdateNameStarts(Server, "virtual://"))
    CDavUtils::RaiseException(kUpdateTimestampType, "Unsupported timestamp type");
}

// The scheme is checked before the client is touched, so a refused address leaves the client's
// previous setup in place. The handler receives a plain pointer; FTSPClient stays with the signer
// and must live as long as the handler may use it.
void CPDFSigner::SetupUpdateTimestampClient(TElPDFAdvancedPublicKeySecurityHandler& H, const std::string& Server) {
  CheckTimestampServerScheme(Server);
  FTSPClient->Setup(Server, FTspHashAlgorithm, std::string(), 0x7104);
  FTSPClient->SetTrustedCertificates(&FValidatorSettings->GetNativeTrustedCertificates());
  H.SetTSPClient(FTSPClient.get());
}

// Copies the signer's settings to the handler and to the signature being written. S is the updated
// signature in the time-stamp-only case and the newly added one for a document time-stamp.
void CPDFSigner::ApplyUpdateHandlerSettings(TElPDFAdvancedPublicKeySecurityHandler& H, TElPDFSignature& S) {
  H.SetPAdESOptions(TZORArIVOptions(FPAdESOptions));
  H.SetExtensionIdentifierMode(TZORArIVExtensionIdentifierMode(FExtensionIdentifierMode));
  S.FOptions = FSignatureOptions;
  // Only the value 2 turns the flag on.
  S.FHexTexts = FTextObjEncoding == 2;
  H.SetCustomName(FNewSignature->GetFilterName().empty() ? std::string("Adobe.PPKLite") : FNewSignature->GetFilterName());
  H.SetOfflineMode(FOfflineMode);
  H.SetHashAlgorithm(CPKIUtils::GetHashAlgorithm(FNewSignature->GetHashAlgorithm()));
  H.SetIncludeRevocationInfoToAdbeAttribute(FIncludeRevocationInfoToAdbeAttribute);
  H.SetDeepValidation(FDeepValidation);
  H.SetForceCompleteChainValidation(FValidatorSettings->ForceCompleteChainValidation);
  H.SetSignatureSizeEstimationStrategy(TZORArIVSignatureSizeEstimationStrategy(FSignatureSizeEstimationStrategy));
  H.SetPredefinedSignatureSize(FPredefinedSignatureSize);
  H.SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
}

void CPDFSigner::Do_Update(int32_t SigIndex) {
  // Tested before the fields below are cleared, so a refused call leaves the results of the
  // previous operation readable.
  if (FEditMode) CDavUtils::RaiseException(kUpdateState, "The component is already in edit mode");
  FOutputBytes.clear();
  FTimestamped = false;
  FUpdateNotDone.clear();
  OpenDocument();
  // The failure is stored and handled after the catch block, so that closing the document can
  // raise and swallow an error of its own without losing the first one.
  std::exception_ptr failure;
  bool changed = false;
  try {
    DecryptIfNeeded();
    RefreshPagesAndAttachments();
    BuildSignatureList();
    NotifyDocumentLoaded();
    changed = UpdateSignatureAt(SigIndex);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Nothing reaches the output; the first failure is the one reported.
    try {
      CloseDocument(false);
    } catch (const std::exception& e) {
      // A fatal exception while closing is the one case that takes the place of the stored
      // failure.
      if (IsFatalException(e)) throw;
    }
    ReleaseValidationStorages();
    std::rethrow_exception(failure);
  }
  try {
    // With nothing to add the output is the input as it was, not a
    // revision without objects.
    if (!changed) {
      // The document object is closed without saving and dropped before CloseDocument(true) runs,
      // so that call finds no document to write a revision from.
      FPDFDocument->Close(false);
      FPDFDocument.reset();
    }
    CloseDocument(true);
  } catch (...) {
    ReleaseValidationStorages();
    throw;
  }
  ReleaseValidationStorages();
}

// Adds to one signature what FUpdateKind and the server setting ask for, and returns whether there
// is a change to save. "TimestampOnly" time-stamps the signature itself; any other kind refreshes
// its validation data and, with a server set, adds a document time-stamp as a new signature.
bool CPDFSigner::UpdateSignatureAt(int32_t SigIndex) {
  TElPDFDocument& doc = *FPDFDocument;
  const int32_t count = doc.GetSignatureCount();
  // With three signatures, -1 becomes 2. With none it becomes -1 and fails the range test below.
  if (SigIndex < 0) SigIndex = count - 1;
  if (SigIndex < 0 || SigIndex >= count) CDavUtils::RaiseException(kUpdateIndex, "Index out of bounds");
  TElPDFSignature& S = *doc.GetSignature(SigIndex);
  auto* H = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(S.GetHandler());
  if (!H) CDavUtils::RaiseException(kUpdateUnsupported, "Cannot update this type of signature");
  const bool ltProfile = SameText(FProfile, "PAdES.BASELINE-LT.Update");
  const bool ltaProfile = SameText(FProfile, "PAdES.BASELINE-LTA.Update");
  SetupHandlerEvents(*H);
  // The LT and LTA update profiles turn collection on even when the setting is off.
  H->SetAutoCollectRevocationInfo(FAutoCollectRevocationInfo || ltProfile || ltaProfile);
  H->SetIgnoreChainValidationErrors(FValidatorSettings->IgnoreChainValidationErrors);
  H->SetCollectRevInfoForTimestamps(FCollectRevInfoForTimestamps);
  if (FIncludeKnownRevocationInfoToSignature) CopyKnownRevocationInfo(H->GetKnownRevocationInfo());
  // There is no built-in time-stamping service: the LTA profile without a
  // configured server fails rather than sending the document's digest
  // anywhere.
  const std::string& server = FTimestampServer;
  if (server.empty() && ltaProfile) CDavUtils::RaiseException(kUpdateNoServer, "No timestamp server specified");
  TElPDFSignature* last = &S;
  if (SameText(FUpdateKind, "TimestampOnly")) {
    if (server.empty()) CDavUtils::RaiseException(kUpdateNoServer, "No timestamp server specified");
    TElSignedCMSMessage* cms = H->GetCMSMessage();
    // The order of the tests matters: the message must exist and hold a signature before its first
    // one is asked for time-stamps. A signature that already has a time-stamp, or is a document
    // time-stamp, is refused.
    if (!H->GetSignatureLoaded() || !cms || cms->GetSignatureCount() == 0 ||
        cms->GetSignature(0)->GetTimestampCount() > 0 || H->GetPAdESSignatureType() == pastDocumentTimestamp)
      CDavUtils::RaiseException(kUpdateUnsupported, "Cannot update this type of signature");
    RunRaisingCoreErrors(nullptr, [&] {
      SetupUpdateTimestampClient(*H, server);
      doc.SetAssemblyOptions(FAssemblyOptions);
      ApplyUpdateHandlerSettings(*H, S);
      FireSupercoreIntercept(0, "PDFSigner.BeforeUpdate.PdfSignature", nullptr);
      FireSupercoreIntercept(0, "PDFSigner.BeforeUpdate.SecurityHandler", H);
      S.Timestamp();
    });
    FTimestamped = true;
  } else {
    RunRaisingCoreErrors(nullptr, [&] {
      FireSupercoreIntercept(0, "PDFSigner.BeforeUpdate.PdfSignature", nullptr);
      FireSupercoreIntercept(0, "PDFSigner.BeforeUpdate.SecurityHandler", H);
      S.Update();
    });
    if (!server.empty()) {
      TElPDFSignature& T = *doc.GetSignature(doc.AddSignature());
      // Switched only after S.Update() has run, because both signatures share this handler and the
      // update must see the original type.
      H->SetPAdESSignatureType(pastDocumentTimestamp);
      T.SetHandler(H);
      SetupUpdateTimestampClient(*H, server);
      PrepareSignatureWidget(T);
      ApplyDocumentSettings(doc);
      ApplyUpdateHandlerSettings(*H, T);
      T.FExtraSpace = FExtraSpace;
      last = &T;
      FTimestamped = true;
    }
  }
  last->FSigningTime = NowUTC();
  FireSupercoreIntercept(0, "PDFSigner.BeforeSaveDocument.PdfSignature", nullptr);
  FireSupercoreIntercept(0, "PDFSigner.BeforeSaveDocument.SecurityHandler", H);
  FireSupercoreIntercept(0, "PDFSigner.BeforeSaveDocument.PDFDocument", nullptr);
  // An added document time-stamp is always a change. In the other cases the document's own flags
  // decide.
  const bool changed = last != &S || doc.GetUpdatePending() || doc.GetSignatureUpdated();
  if (!changed) {
    TElPDFPublicKeyRevocationInfo& collected = H->GetCollectedRevocationInfo();
    // Tells the two empty outcomes apart: one collected CRL or OCSP response means the data was
    // there already, while none at all means nothing could be gathered.
    FUpdateNotDone = collected.GetCRLCount() > 0 || collected.GetOCSPResponseCount() > 0 ? kUpdateAlreadyComplete
                                                                                         : kUpdateNothingCollected;
  }
  return changed;
}

}  // namespace ovik
