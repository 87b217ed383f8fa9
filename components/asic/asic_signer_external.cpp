// The signer's operations whose signature value is made elsewhere (at once
// through ExternalSign, or in two steps around a signing service), and its
// changes to a signature already in the container.
#include <memory>

#include "components/asic/asic_signer.h"
#include "components/core/dav_utils.h"
#include "components/pki/records/dc_auth_utils.h"
#include "components/pki/records/external_crypto.h"
#include "components/pki/records/pki_utils.h"
#include "containers/asic/asic_container.h"
#include "containers/asic/asic_signatures.h"
#include "pki/cades/cades_processor.h"
#include "pki/cms/signature/cms_signature.h"
#include "pki/dc/dc_async_state.h"
#include "pki/dc/dc_request_factory.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"
#include "xml/core/xml_dom.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"

namespace ovik {

namespace {

constexpr int32_t kAsiCSignedOnce = SB_ERROR_FACILITY_ASIC + 7;
constexpr int32_t kAsyncUnsupportedLevel = SB_ERROR_FACILITY_PKI + 0xF;

bool HasTwoStepForm(int32_t Level) {
  return Level == aslBES || Level == aslEPES || Level == aslBaselineB || Level == aslExtendedBES ||
         Level == aslExtendedEPES;
}

}  // namespace

// --- changes to a signature in the container ---------------------------------------------

void CASiCSigner::RefuseSecondChange() {
  if (FSignatureAdded)
    CDavUtils::RaiseException(kAsiCSignedOnce, "The document has already been signed once during this session");
}

void CASiCSigner::ChangeSignature(int32_t SigIndex, const std::function<void()>& Worker) {
  if (!GetEditMode()) {
    ChangeSignatureOnePass(SigIndex, Worker);
    return;
  }
  if (!GetContainer()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "The document is not opened");
  RefuseSecondChange();
  Worker();
  FSignatureAdded = true;
}

void CASiCSigner::Do_Timestamp(int32_t SigIndex, int32_t TimestampType) {
  if (GetTimestampServer().empty()) CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "No timestamp server specified");
  ChangeSignature(SigIndex, [&] { TimestampSignature(SigIndex, TimestampType); });
}

void CASiCSigner::Do_Upgrade(int32_t SigIndex, int32_t ToLevel) {
  ChangeSignature(SigIndex, [&] { UpgradeSignature(SigIndex, ToLevel); });
}

void CASiCSigner::Do_AddTimestampValidationData(int32_t SigIndex) {
  ChangeSignature(SigIndex, [&] { AddXAdESTimestampValidationData(SigIndex); });
}

void CASiCSigner::Do_AddValidationDataRefs(int32_t SigIndex) {
  ChangeSignature(SigIndex, [&] { AddXAdESValidationDataRefs(SigIndex); });
}

void CASiCSigner::Do_AddValidationDataValues(int32_t SigIndex) {
  ChangeSignature(SigIndex, [&] { AddXAdESValidationDataValues(SigIndex); });
}

// --- values made elsewhere -----------------------------------------------------------------

int32_t CASiCSigner::CheckedAsyncMethod(bool AllowMethod1) {
  const int32_t method = GetExternalCrypto()->GetMethod();
  if (method != 0 && !(AllowMethod1 && method == 1))
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "Unsupported async sign method");
  return method;
}

void CASiCSigner::SignWithValueFrom(bool External, bool TwoStep) {
  CASiCSignature* rec = GetNewASiCSignature();
  if (rec->GetSignatureType() == castTimestamp)
    CDavUtils::RaiseException(SB_ERROR_INVALID_SETUP, "The operation is not supported for this signature type");
  FExternalSign = External;
  FAsyncSign = TwoStep;
  // Refused before anything is written.
  if (External) CheckedAsyncMethod(rec->GetSignatureType() == castCAdES);
  if (TwoStep) {
    CheckedAsyncMethod(rec->GetSignatureType() == castCAdES);
    if (rec->GetSignatureType() == castCAdES && !HasTwoStepForm(rec->GetLevel()))
      CDavUtils::RaiseException(kAsyncUnsupportedLevel, "Unsupported signature level");
  }
  if (External && GetEditMode()) SignInEditMode();
  else SignOneShot();
}

void CASiCSigner::Do_SignExternal() { SignWithValueFrom(true, false); }

std::string CASiCSigner::Do_SignAsyncBegin() {
  struct Free {
    std::unique_ptr<TElDCAsyncState>& State;
    ~Free() { State.reset(); }
  } free{FAsyncState};
  SignWithValueFrom(false, true);
  if (!FAsyncState) CDavUtils::RaiseException("Failed to sign data");
  const CExternalCrypto* x = GetExternalCrypto();
  const TDCRequestCredentials credentials{x->GetKeyID(), x->GetKeySecret(), x->GetCustomParams()};
  return CDCAuthUtils::EncodeState(*FAsyncState, x->GetMode() == 4, &credentials);
}

void CASiCSigner::Do_SignAsyncEnd(const std::string& AsyncReply) { CompleteAsyncSign(AsyncReply); }

std::string CASiCSigner::Do_ExtractAsyncData(const std::string& AsyncReply) { return ExtractAsyncData(AsyncReply); }

std::unique_ptr<TElDCParameters> CASiCSigner::NewDCParameters(int32_t Method) {
  const CExternalCrypto* x = GetExternalCrypto();
  auto params = std::make_unique<TElDCParameters>();
  params->SetSigningMethod(Method);
  params->SetDocumentID(x->GetAsyncDocumentID());
  const int32_t algorithm = CPKIUtils::GetCertPublicKeyAlgorithm(x->GetPublicKeyAlgorithm());
  if (algorithm != SB_ALGORITHM_UNKNOWN) params->SetSignatureAlgorithm(algorithm);
  return params;
}

void CASiCSigner::StartAsyncXAdESSign(TElXMLSigner* XMLSigner, TElXMLDOMElement* Root) {
  auto params = NewDCParameters(CheckedAsyncMethod(false));
  XMLSigner->SetSignatureType(xstEnveloped);
  TElXMLDOMNode* node = Root;
  FAsyncState = XMLSigner->InitiateAsyncSign(params.get(), node, BytesOf(GetExternalCrypto()->GetData()));
}

void CASiCSigner::CheckExternalCAdESValue(TElCMSSignature* Signer) {
  if (Signer->Validate() != csvValid) CDavUtils::RaiseException("Failed to sign data");
}

void CASiCSigner::CheckExternalXAdESValue() {
  TElASiCContainer* c = GetContainer();
  const int32_t files = c ? c->GetXAdESSignatureCount() : 0;
  TElASiCXAdESSignature* file = files > 0 ? c->GetXAdESSignatures(files - 1) : nullptr;
  TElXMLDOMDocument* doc = file ? file->GetDocument() : nullptr;
  CCertificate* cert = GetSigningCertificate();
  if (!doc || !doc->GetDocumentElement() || !cert || !cert->GetNativeCertificate())
    CDavUtils::RaiseException("Failed to sign data");
  // The signature just written is the root's last element.
  TElXMLDOMElement* signature = nullptr;
  for (TElXMLDOMNode* n = doc->GetDocumentElement()->GetLastChild(); n && !signature; n = n->GetPreviousSibling())
    signature = dynamic_cast<TElXMLDOMElement*>(n);
  if (!signature) CDavUtils::RaiseException("Failed to sign data");
  TElXMLKeyInfoX509Data keyData(false);
  keyData.SetCertificate(cert->GetNativeCertificate());
  TElXMLVerifier v;
  v.Load(signature);
  v.SetKeyData(&keyData);
  if (!v.ValidateSignatureValue() || v.GetKeyNotFound()) CDavUtils::RaiseException("Failed to sign data");
}

}  // namespace ovik
