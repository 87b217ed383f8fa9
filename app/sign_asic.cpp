// ASiC-E containers with CAdES signatures: content hints, the content
// time-stamp, the manifest's media types and the DId of the new signature.
#include "app/did.h"
#include "app/doc_mng.h"
#include "app/doc_mng_module.h"
#include "app/main_form.h"
#include "app/net_settings.h"
#include "app/sign_common.h"
#include "app/sign_flow.h"
#include "app/text_utils.h"
#include "app/translation.h"
#include "asn1/oid_tables.h"
#include "components/asic/asic_signer_facade.h"
#include "components/pki/certificate_storage_facade.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_manifest.h"
#include "pki/cms/cades/cms_errors.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/signature/cms_message.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/io/cert_storage_io.h"
#include "online/tsp/http_tsp_client.h"
#include "pki/x509/cert_storage.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

const uint8_t kIdData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Cuts the path after its last slash before encoding, so "META-INF/a.xml" is reduced to "a.xml"; a
// path without a slash is taken whole. The quotes are part of the result, ready for a MIME header
// parameter.
std::string QuotedName(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  return "\"" + EncodeMimeWord(name, "") + "\"";
}

}  // namespace

// Signs or time-stamps one container and writes it to outFileSt. The list holds plain pointers to
// entries of the job, which must outlive the call. An error is thrown or reported through
// OnPdfAsicError, so the caller also looks at the job's error text afterwards. The worker runs
// this, which is why boxes go through the dispatcher.
void TSignFlow::SignASiC(const TInputList& inFilesSL, TElStream& outFileSt, TElStream* inFileSt) {
  IMainView& v = FForm.View();
  // A time-stamp needs no signing key, so with FisOnlyTs neither an open store nor a selected
  // certificate is asked for.
  if (!FForm.FisOnlyTs && (FCertStorage == nullptr || !FCertStorage->Opened()))
    throw Exception("Error opening storage:");
  if (FDocMng == nullptr) throw Exception(MessageText(mtxNoOpenPackage));
  if (!FForm.FisOnlyTs && v.GetItemIndex("ComboBoxCert") < 0) throw Exception("Select certificate for signing");
  TsbxASiCSigner signer;
  FAsicSigner = &signer;
  signer.OnError = [this](TObject* s, int32_t code, const std::string& text) { OnPdfAsicError(s, code, text); };
  // FAsicSigner points to a local and the file list belongs to the caller, so both must be cleared
  // on return and on a throw alike. Declared after signer, this guard runs before signer is
  // destroyed.
  TOnScopeEnd drop([&] {
    signer.OnNotification = nullptr;
    signer.OnError = nullptr;
    FForOnASiCNotificationEventSL = nullptr;
    FAsicSigner = nullptr;
  });
  const std::string server = Trim(v.GetText("EditTimeStampServer"));
  if (OnSetProxySettings) OnSetProxySettings(signer.GetProxy(), server);
  signer.SetExtended(true);
  // A stream with content is opened as an existing container to be extended; a null or empty one
  // leads to a new container.
  if (inFileSt && inFileSt->GetSize() > 0) {
    inFileSt->Seek(0, soBeginning);
    signer.SetInputStream(inFileSt);
    signer.Open();
  } else {
    signer.CreateNew();
  }
  signer.SetOutputStream(&outFileSt);
  signer.SetIgnoreChainValidationErrors(true);
  signer.GetNewSignature()->SetSignatureType(FForm.FisOnlyTs ? castTimestamp : castCAdES);
  signer.GetNewSignature()->SetHashAlgorithm("SHA256");
  signer.SetOfflineMode(!v.GetChecked("CheckBoxIsOnline"));
  if (!FForm.FisOnlyTs) {
    TsbxCertificate* cert = SelectedCertificate();
    if (cert == nullptr) throw Exception("Select certificate for signing");
    signer.SetSigningCertificate(cert);
    signer.Config("CmsOptForceSigningCertificateV2Usage=Yes");
    signer.Config("CmsOptIncludeCertToMessage=Yes");
    signer.Config("CmsOptUseGeneralizedTimeFormat=No");
  }
  signer.Config("HttpUserAgent=" + GVersionString);
  signer.Config("TempPath=" + FDocMng->TMPZIPStreamDir());
  signer.Config("RefHashAlgorithm=SHA256");
  signer.Config("OCSPHashAlgorithm=SHA256");
  signer.Config("UseUTF8Filenames=Yes");
  // Cleared before each signing so that AddDSIdEntry cannot take the identifier of the file
  // before. With FisOnlyTs hOnSignEnd is not attached, the flag stays false, and the identifier is
  // read from the finished container instead.
  FDSIdCaptured = false;
  if (!FForm.FisOnlyTs) {
    TElASiCContainer* c = signer.GetxxObj()->GetContainer();
    c->OnBeforeCAdESSign = [this](TObject* s, TElCMSSignature* sig, TElX509Certificate* cert,
                                  TElCustomCertStorage* chain) { hOnContentTSCAdESSign(s, sig, cert, chain); };
    c->OnAfterCAdESSign = [this](TObject* s, TElCMSSignature* sig, TElX509Certificate* cert,
                                 TElCustomCertStorage* chain) { hOnSignEnd(s, sig, cert, chain); };
  }
  // The switch and a non-blank address are both needed for a time-stamped level. Otherwise the
  // level is set to aslExtendedBES and the server is emptied, so no time-stamp is requested for
  // the signature.
  if (v.GetChecked("CheckBoxTimeStampServer") && !server.empty()) {
    SetTimeStampServer(signer, server);
    if (!FForm.FisOnlyTs) signer.GetNewSignature()->SetLevel(aslExtendedT);
  } else {
    signer.GetNewSignature()->SetLevel(aslExtendedBES);
    signer.SetTimestampServer("");
  }
  signer.OnNotification = [this](TObject* s, const std::string& id, const std::string& p) {
    onASiCNotificationEvent(s, id, p);
  };
  // Set before the files are added, because onASiCNotificationEvent looks up their media types in
  // this list and returns at once while it is null.
  FForOnASiCNotificationEventSL = &inFilesSL;
  TsbxArchivedFileList* inside = signer.GetFiles();
  const std::string containerName =
      dynamic_cast<TElFileStream*>(inFileSt) ? static_cast<TElFileStream*>(inFileSt)->FileName() : std::string();
  // Files already in the container at the end of the list are cut off, so that last is one past
  // the final file to be added. With inputs a, b, c and c already inside, last becomes 2: a is
  // added at once (1 < 2), b stays as the current source for Sign, and c is only reported.
  size_t added = 0, last = inFilesSL.size();
  // The last file that is added goes in with the signing call.
  while (last > 0) {
    const std::string& n = inFilesSL[last - 1].second->FFileName;
    bool dup = false;
    for (int32_t k = 0; k < inside->GetCount(); ++k)
      if (SameJobFileName(inside->GetItem(k)->GetPath(), n)) dup = true;
    if (!dup) break;
    --last;
  }
  for (size_t i = 0; i < inFilesSL.size(); ++i) {
    TFileAndSigFile* e = inFilesSL[i].second;
    bool dup = false;
    for (int32_t k = 0; k < inside->GetCount() && !dup; ++k)
      dup = SameJobFileName(inside->GetItem(k)->GetPath(), e->FFileName);
    if (dup) {
      const std::string text = "Error File already exists. [" + e->FFileName + "] ASiC: " + containerName;
      // The lambda holds text by reference, so Invoke has to finish before this block ends; a call
      // that returns early would leave it with a dead string.
      FForm.Dispatcher().Invoke(
          [&] { FForm.Dialogs().MessageBox(text, mtWarning, MsgDlgButton(mbOK), mbOK); });
      continue;
    }
    // Writing the container over one of its own inputs would destroy that input while it is being
    // read, so a shared stream ends the signing here.
    if (e->FFileStream.get() == &outFileSt) {
      TElFileStream* o = dynamic_cast<TElFileStream*>(&outFileSt);
      throw Exception("Error File already exists. In: " + e->FFileName + " Out: " + (o ? o->FileName() : ""));
    }
    e->FFileStream->Seek(0, soBeginning);
    signer.SetSourceName(e->FFileName);
    signer.SetSourceStream(e->FFileStream.get());
    ++added;
    if (i + 1 < last) signer.AddFile();
  }
  // When no file was added, the source is emptied so that Sign works on the container's present
  // content alone.
  if (added == 0) {
    signer.SetSourceName("");
    signer.SetSourceStream(nullptr);
  }
  signer.Sign();
  signer.Close(true);
}

// For each reference the signer adds, finds the job entry of that name and hands its media type to
// the signer before the reference is written. The first matching entry wins; other events are
// ignored.
void TSignFlow::onASiCNotificationEvent(TObject*, const std::string& EventID, const std::string& EventParam) {
  if (FAsicSigner == nullptr || FForOnASiCNotificationEventSL == nullptr || EventID != "AddReference") return;
  for (const auto& [name, e] : *FForOnASiCNotificationEventSL)
    if (SameJobFileName(e->FFileName, EventParam)) {
      FAsicSigner->Config("RefMimeType=" + e->FMimeFile);
      return;
    }
}

// Runs just before the signature is made, the last moment at which signed attributes can still be
// added. It first describes the manifest in the content hints and then, if asked for, fetches a
// time-stamp over the content. The early return between the two skips the time-stamp alone; the
// hints are kept.
void TSignFlow::hOnContentTSCAdESSign(TObject* Sender, TElCMSSignature* Signature, TElX509Certificate*,
                                      TElCustomCertStorage*) {
  IMainView& v = FForm.View();
  auto* c = dynamic_cast<TElASiCContainer*>(Sender);
  // Without a manifest, or with one that has no name, the hints and the commitment type are left
  // as they are, since the description below is built from the file name.
  if (c && c->GetManifestCount() > 0 && !c->GetManifests(c->GetManifestCount() - 1)->GetFileName().empty()) {
    const std::string q = QuotedName(c->GetManifests(c->GetManifestCount() - 1)->GetFileName());
    Signature->GetCommitmentTypeIndication().SetIncluded(false);
    TElCMSContentHints& hints = Signature->GetContentHints();
    hints.SetIncluded(true);
    hints.SetContentType(ByteSpan(kIdData, sizeof kIdData));
    hints.SetContentDescription("MIME-Version: 1.0\r\nContent-Type: application/xml; name=" + q +
                                "\r\nContent-Disposition: attachment; filename=" + q);
  }
  const std::string server = Trim(v.GetText("EditTimeStampServer"));
  if (!FForm.isContentTS || !v.GetChecked("CheckBoxTimeStampServer") || server.empty()) return;
  TElHTTPTSPClient tsp;
  TElHTTPSClient http;
  FForm.SetUpNetProxy(&http, server);
  if (UpperCase(server).rfind("HTTPS", 0) == 0) {
    // Checked as any other TLS peer (SetUpNetProxy); the named provider may need TLS 1.3 left out.
    http.SSLEnabled = true;
    http.GetClient().SetVersions(TSBVersions(OfferedTLSVersions(LeaveOutTLS13(), FForm.AllowOldTLS)));
  }
  TElMemoryCertStorage clientCerts;
  // With AcceptAnyTLSServer on, the server's identity may be unproven, so the client certificate
  // is not loaded at all. A file that cannot be opened throws and ends the signing.
  if (v.GetChecked("CheckBoxTLSPassword") && !FForm.AcceptAnyTLSServer) {
    TElFileStream pfx(v.GetText("EditTSLFile"), fmOpenRead);
    LoadFromStreamPFX(clientCerts, pfx, v.GetText("EditTLSPassword"));
    http.GetClient().SetClientCertStorage(&clientCerts);
  }
  tsp.SetHTTPClient(&http);
  tsp.SetURL(server);
  const std::string policy = Trim(v.GetText("EditTimeStampServerPolOID"));
  if (!policy.empty()) {
    tsp.SetReqPolicy(StrToOID(policy));
    // tsoIncludeReqPolicy is used as a bit number and shifted into the option mask; the options
    // already set are kept.
    tsp.SetOptions(tsp.GetOptions() | (TSBTSPOptions(1) << tsoIncludeReqPolicy));
  }
  tsp.SetIncludeCertificates(true);
  // The token's own signer is judged by the validators later; the reply's
  // nonce and imprint are checked here.
  tsp.OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*, TSBCertificateValidity& val,
                                 TSBCertificateValidityReason& reason, bool&) {
    val = cvOk;
    reason = 0;
  };
  TElSignedCMSMessage* msg = Signature->GetMessage();
  if (msg == nullptr || msg->GetContent() == nullptr) throw Exception("Error content TS - No signed data found");
  TElCMSContent* content = msg->GetContent();
  if (content->GetContentHashCount() == 0) throw Exception("Error content TS - No known hash of signed data found");
  // Starts with the first hash and moves to SHA-256 if the content has one: for SHA-1 and SHA-256
  // in that order, index 0 is replaced by index 1. The request carries a digest and not the data,
  // so its algorithm must be the one of the chosen hash.
  TElCMSHash* chosen = content->GetContentHash(0);
  for (int32_t i = 0; i < content->GetContentHashCount(); ++i)
    if (content->GetContentHash(i)->GetAlgorithm() == SB_ALGORITHM_DGST_SHA256) {
      chosen = content->GetContentHash(i);
      break;
    }
  tsp.SetHashAlgorithm(chosen->GetAlgorithm());
  ByteArray token;
  const int32_t r = tsp.Timestamp(chosen->GetHashValue(), token);
  // Any error code becomes an exception, so a signature is not made without the content time-stamp
  // that was asked for.
  if (r != 0)
    throw EElCMSError(SB_CMS_ERROR_TIMESTAMP_FAILED, Format("Failed to content timestamp (error %d)", int(r)));
  if (!token.empty()) Signature->AddContentTimestamp(token);
}

// Makes the document identifier from the fresh signature value and leaves it in the form for
// AddDSIdEntry. With an empty value the flag stays false, and AddDSIdEntry then works the
// identifier out from the signed file.
void TSignFlow::hOnSignEnd(TObject*, TElCMSSignature* Signature, TElX509Certificate*, TElCustomCertStorage*) {
  const ByteArray value = Signature->GetSignatureValue();
  FForm.FDSId = value.empty() ? ByteArray() : MakeDIdSHA256(value);
  FDSIdCaptured = !value.empty();
}

}  // namespace ovik
