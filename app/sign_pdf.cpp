// PDF signatures and document time-stamps, and the TLS set-up of the
// time-stamp server shared with the ASiC signer.
#include <ctime>

#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/sign_common.h"
#include "app/sign_flow.h"
#include "app/wipe.h"
#include "components/pdf/pdf_signer_facade.h"
#include "components/pki/certificate_storage_facade.h"
#include "pdf/document/handler_registry.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

std::string ShortDateToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%x", &local);
  return std::string(buf, n);
}

}  // namespace

bool TSignFlow::LeaveOutTLS13() {
  const std::string server = LowerCase(Trim(FForm.View().GetText("EditTimeStampServer")));
  const std::string prefix = LowerCase(Trim(FForm.NoTLS13TSAPrefix));
  return FForm.View().GetChecked("CheckBoxNotTLS13") || (!prefix.empty() && server.rfind(prefix, 0) == 0);
}

// The server's certificate is checked against system trust and its host
// name unless AcceptAnyTLSServer is set; TLS 1.0 and 1.1 only with AllowOldTLS.
void TSignFlow::CheckedTSA(TsbxTLSSettings* TLSSettings) {
  if (TLSSettings == nullptr) return;
  TLSSettings->SetAutoValidateCertificates(!FForm.AcceptAnyTLSServer);
  TLSSettings->SetVersions(OfferedTLSVersions(LeaveOutTLS13(), FForm.AllowOldTLS));
  if (LeaveOutTLS13()) TLSSettings->SetRenegotiationAttackPreventionMode(crapmStrict);
}

void TSignFlow::SetSigTSP(TsbxTLSSettings* TLSSettings, TsbxCertificateList* TLSClientChain) {
  if (TLSSettings == nullptr || TLSClientChain == nullptr) return;
  CheckedTSA(TLSSettings);
  // No client certificate goes to a server that was not checked.
  if (FForm.AcceptAnyTLSServer) return;
  if (FTSACertificateStorage && FTSACertificateStorage->GetOpened() &&
      FTSACertificateStorage->GetCertificates()->GetCount() > 0) {
    TsbxCertificateList* own = FTSACertificateStorage->GetCertificates();
    TLSClientChain->Clear();
    for (int32_t i = 0; i < own->GetCount(); ++i) TLSClientChain->Add(own->GetItem(i));
  }
}

void TSignFlow::OnPdfAsicError(TObject*, int32_t ErrorCode, const std::string& Description) {
  if (FPdfSigner) {
    FForm.FLastDocTimeStampSize = 0;
    FForm.FLastPDFSignatureSize = 0;
  }
  if (FDocMng) FDocMng->SetDocMngError("Sig creation error [" + IntToStr(ErrorCode) + "] " + Description);
  FTokenGone = FTokenGone || TokenGoneCode(ErrorCode);
  FFailureText = SigningFailureText(FSigningDocument, ErrorCode, Description, FailedJob());
}

void TSignFlow::SignPdf(TElStream& inFileSt, TElStream& outFileSt, bool isDocumentTimestamp) {
  IMainView& v = FForm.View();
  TsbxCertificate* cert = nullptr;
  if (!FForm.FisOnlyTs) {
    if (FCertStorage == nullptr || !FCertStorage->Opened()) throw Exception("Error opening storage:");
    if (v.GetItemIndex("ComboBoxCert") < 0) throw Exception("Select certificate for signing");
  }
  inFileSt.Seek(0, soBeginning);
  const std::string certText = v.GetText("ComboBoxCert");
  // A reserved size taken from the last signature may turn out short: the
  // call is made once more with the signer's own estimate.
  bool predefined = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WipeStream(&outFileSt);
    TsbxPDFSigner signer;
    FPdfSigner = &signer;
    signer.OnError = [this](TObject* s, int32_t code, const std::string& text) { OnPdfAsicError(s, code, text); };
    TOnScopeEnd drop([&] {
      signer.OnError = nullptr;
      FPdfSigner = nullptr;
    });
    const std::string errorBefore = FDocMng ? FDocMng->DocMngError() : std::string();
    try {
      const std::string server = Trim(v.GetText("EditTimeStampServer"));
      if (OnSetProxySettings) OnSetProxySettings(signer.GetProxy(), server);
      signer.SetInputStream(&inFileSt);
      signer.SetOutputStream(&outFileSt);
      predefined = false;
      if (!isDocumentTimestamp) {
        cert = SelectedCertificate();
        if (cert == nullptr) throw Exception("Select certificate for signing");
        signer.SetSigningCertificate(cert);
        signer.GetNewSignature()->SetAuthorName(cert->GetSubject() + " --");
        if (attempt == 0 && FForm.FLastPDFSignatureSize > 0 && FForm.FLastCertPDFSignature == certText) {
          signer.Config("SignatureSizeEstimationStrategy=3");
          signer.Config("PredefinedSignatureSize=" + IntToStr(FForm.FLastPDFSignatureSize + 4));
          predefined = true;
        } else {
          signer.Config("SignatureSizeEstimationStrategy=1");
        }
        FForm.FLastCertPDFSignature = certText;
      } else {
        signer.GetNewSignature()->SetAuthorName("TimeStamp --");
        if (attempt == 0 && FForm.FLastDocTimeStampSize >= 1) {
          signer.Config("SignatureSizeEstimationStrategy=3");
          signer.Config("PredefinedSignatureSize=" + IntToStr(FForm.FLastDocTimeStampSize + 4));
          predefined = true;
        } else {
          signer.Config("SignatureSizeEstimationStrategy=1");
        }
      }
      signer.GetNewSignature()->SetHashAlgorithm("SHA256");
      signer.Config("AutoCollectRevocationInfo=false");
      signer.Config("PAdESOptions=UseSigningCertificateV2");
      signer.Config("HttpUserAgent=" + GVersionString);
      if (FDocMng) signer.Config("TempPath=" + FDocMng->TMPZIPStreamDir());
      signer.Config("OCSPHashAlgorithm=SHA256");
      signer.Config("IgnoreTimestampFailure=Yes");
      signer.SetIgnoreChainValidationErrors(true);
      signer.SetOfflineMode(!v.GetChecked("CheckBoxIsOnline"));
      TsbxPDFWidget* w = signer.GetWidget();
      w->SetInvisible(isDocumentTimestamp || !FForm.FisWidget);
      if (!isDocumentTimestamp && FForm.FisWidget) {
        w->SetBackgroundStyle(pwbsNoBackground);
        w->SetFontName("Helvetica-Oblique");
        w->SetPositionAnchor(ppaBottomRight);
        TsbxPDFSignature* ns = signer.GetNewSignature();
        ns->SetOffsetX(FForm.WidgetOffsetX);
        ns->SetOffsetY(FForm.WidgetOffsetY);
        ns->SetWidth(FForm.WidgetWidth);
        ns->SetHeight(FForm.WidgetHeight);
        w->SetPagesToPlaceOn("last");
        w->SetHideDefaultText(true);
        if (!FForm.WidgetDate.empty()) {
          signer.AddWidgetCustomData("0.0 0.0 0.0 rg");
          signer.AddWidgetText(FForm.WidgetDate + " " + ShortDateToday(), 5, FForm.WidgetDateY,
                               IntToStr(FForm.WidgetDateFontSize));
        }
        if (!FForm.WidgetCertCN.empty()) {
          signer.AddWidgetCustomData("0.0 0.0 0.0 rg");
          signer.AddWidgetText(FForm.WidgetCertCN + " " + cert->GetSubject(), 5, FForm.WidgetCertCNY,
                               IntToStr(FForm.WidgetCertCNFontSize));
        }
      }
      if (v.GetChecked("CheckBoxTimeStampServer")) {
        SetTimeStampServer(signer, server);
        signer.GetNewSignature()->SetLevel(pslLTV);
      } else {
        signer.GetNewSignature()->SetLevel(pslBES);
      }
      if (isDocumentTimestamp) signer.GetNewSignature()->SetLevel(pslDocumentTimestamp);
      signer.Sign();
    } catch (...) {
      FForm.FLastDocTimeStampSize = 0;
      FForm.FLastPDFSignatureSize = 0;
      SetLastInsertedSignatureSize(0);
      if (predefined) {
        if (FDocMng) FDocMng->SetDocMngError(errorBefore);
        continue;
      }
      WipeStream(&outFileSt);
      throw;
    }
    if (predefined && FDocMng && FDocMng->DocMngError() != errorBefore) {
      FDocMng->SetDocMngError(errorBefore);
      SetLastInsertedSignatureSize(0);
      continue;
    }
    break;
  }
  const int32_t size = GetLastInsertedSignatureSize();
  if (!isDocumentTimestamp) {
    if (size > 0) FForm.FLastPDFSignatureSize = size;
  } else if (size == 0) {
    if (FDocMng) FDocMng->SetDocMngError("Sig PDF TS creation error ");
  } else {
    FForm.FLastDocTimeStampSize = size;
  }
  SetLastInsertedSignatureSize(0);
}

}  // namespace ovik
