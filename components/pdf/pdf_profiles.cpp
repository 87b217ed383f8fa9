// The signer's profiles and what they write into the CMS: signature
// policies (the caller's or a preset), commitment types and custom
// attributes.
#include "components/pdf/pdf_profiles.h"

#include <string_view>

#include "asn1/oid_tables.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/pdf/pdf_signer.h"
#include "components/pki/records/pki_utils.h"
#include "names/names_errors.h"
#include "names/pkcs7_attributes.h"
#include "pdf/document/signature_records.h"
#include "pdf/pades/pades_der.h"
#include "pdf/pades/pades_handler.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/signature/cms_message.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {
namespace {

constexpr int32_t kProfileFailure = 0x100002;
constexpr int32_t kProfileValue = 0x100004;

// The file name and digest of a row belong together, since SetPolicyFromPreset declares the digest
// as SHA-256. Each name must also stand in the table of GetPDFProfileGroup: without a group,
// ApplyProfile returns before it hooks HandleBeforeSign, and the preset is not written.
const TPDFPolicyPreset kBRPresets[] = {
    {"BR.AD_RB_v1_0", "2.16.76.1.7.1.11.1", "PA_PAdES_AD_RB_v1_0.der",
     "501D69B4B71FC6E57323C2C74131A9C8C62409BE378BA788DC288555611B9E58"},
    {"BR.AD_RB_v1_1", "2.16.76.1.7.1.11.1.1", "PA_PAdES_AD_RB_v1_1.der",
     "44FC5816EB2D705D8C8F022A7F93B3FB49EDFAE1A7B9149EF6FAB833E9BB63F8"},
    {"BR.AD_RT_v1_0", "2.16.76.1.7.1.12.1", "PA_PAdES_AD_RT_v1_0.der",
     "CEFBBA0147077BD216EB04D2B25C56C3D4AC60DBBE08CDD697D2DCD0029B56E8"},
    {"BR.AD_RT_v1_1", "2.16.76.1.7.1.12.1.1", "PA_PAdES_AD_RT_v1_1.der",
     "FA1D44E76AD91E2F6CD471B6987E9C0F1C70D4B70DA0956E7BECF4DC792C0C1F"},
    {"BR.AD_RC_v1_1", "2.16.76.1.7.1.13.1.1", "PA_PAdES_AD_RC_v1_1.der",
     "3FE5E1EEEA9F6723568DC9E2C313C0E19C817FAA923AB29B52EA76D1FB53027C"},
    {"BR.AD_RC_v1_2", "2.16.76.1.7.1.13.1.2", "PA_PAdES_AD_RC_v1_2.der",
     "9F743696B821E535252C17DF754CD9379FD2D3B6870179248C64A5C80604399D"},
    {"BR.AD_RA_v1_1", "2.16.76.1.7.1.14.1.1", "PA_PAdES_AD_RA_v1_1.der",
     "2AC50C5BE4CCDDE5C240A4A304F7021642841642AA0ED8B403E6C518DD9D81B6"},
    {"BR.AD_RA_v1_2", "2.16.76.1.7.1.14.1.2", "PA_PAdES_AD_RA_v1_2.der",
     "1F1B8E74BE9626BC1702D40CE1C126EB1C9CAF7BADE6B1FD779C8F60E733DD7C"},
};

}  // namespace

TPDFProfileGroup GetPDFProfileGroup(const std::string& Profile) {
  static const std::pair<const char*, TPDFProfileGroup> kGroups[] = {
      {"PAdES.BASELINE-B", ppgB}, {"BR.AD_RB_v1_0", ppgB}, {"BR.AD_RB_v1_1", ppgB},
      {"PAdES.BASELINE-T", ppgT}, {"BR.AD_RT_v1_0", ppgT}, {"BR.AD_RT_v1_1", ppgT},
      {"BR.AD_RC_v1_1", ppgC},    {"BR.AD_RC_v1_2", ppgC}, {"BR.AD_RA_v1_1", ppgA},
      {"BR.AD_RA_v1_2", ppgA}};
  for (const auto& [name, group] : kGroups)
    if (SameText(Profile, name)) return group;
  return ppgNone;
}

// The seven-character prefix turns other names away before the table is scanned.
// "PAdES.BASELINE-T" stops here, while an unlisted "BR.AD_RB_v9" passes the prefix and gets
// nullptr after the scan.
const TPDFPolicyPreset* FindBRPolicyPreset(const std::string& Profile) {
  if (Profile.size() < 7 || !SameText(std::string_view(Profile).substr(0, 7), "BR.AD_R")) return nullptr;
  for (const TPDFPolicyPreset& p : kBRPresets)
    if (SameText(Profile, p.Profile)) return &p;
  return nullptr;
}

void LoadCustomAttributes(const std::string& Text, TElPKCS7Attributes& Attributes) {
  size_t at = 0;
  // The last line needs no CR LF. "1.2.3=0500" followed by CR LF has 12 characters: the first pass
  // moves at to 12, the second finds an empty line without '=' and moves at to 14, which ends the
  // loop.
  while (at <= Text.size()) {
    size_t end = Text.find("\r\n", at);
    if (end == std::string::npos) end = Text.size();
    const std::string_view line = std::string_view(Text).substr(at, end - at);
    at = end + 2;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    ByteArray type, value;
    if (!TryStrToOID(line.substr(0, eq), type) || type.empty()) continue;
    // An attribute value goes into the signed structure as it stands: only
    // one whole encoded element is taken.
    if (!TryHexToBinary(line.substr(eq + 1), value) || value.empty() || pades::ElementLength(value) != value.size())
      continue;
    // Appends behind the attributes already present, so a repeated identifier gives a further
    // entry and replaces nothing. The count has to grow first, because index k does not exist
    // until then.
    const int32_t k = Attributes.GetCount();
    Attributes.SetCount(k + 1);
    Attributes.SetAttributeType(k, type);
    Attributes.GetValues(k)->push_back(value);
  }
}

// Prepares the handler only; the policy, commitments and attributes are written later, when the
// handler calls HandleBeforeSign with the CMS. An unknown profile name leaves the handler as it
// is.
void CPDFSigner::ApplyProfile(TElPDFAdvancedPublicKeySecurityHandler& H, TElPDFSignature&) {
  const TPDFProfileGroup group = GetPDFProfileGroup(FProfile);
  if (group == ppgNone) return;
  if (group == ppgB || group == ppgT) H.SetAutoCollectRevocationInfo(false);
  // Only a basic handler is raised to enhanced. With another type already set, the hook, the
  // time-stamp server test and the chain setting below are left out.
  if (H.GetPAdESSignatureType() != pastBasic) return;
  H.SetPAdESSignatureType(pastEnhanced);
  // The lambda holds a plain pointer to this signer, so the signer has to outlive any signing done
  // through the handler.
  H.OnBeforeSign = [this](TObject* Sender, TElSignedCMSMessage* CMS) { HandleBeforeSign(Sender, CMS); };
  // There is no built-in time-stamping service: a profile that needs a
  // time-stamp needs a configured server, and nothing is sent anywhere else.
  if (group != ppgB && !H.GetTSPClient())
    CDavUtils::RaiseException(kProfileFailure, "No timestamp server specified");
  if (group == ppgA) H.SetForceCompleteChainValidation(true);
}

void CPDFSigner::HandleBeforeSign(TObject*, TElSignedCMSMessage* CMS) {
  if (!CMS || CMS->GetSignatureCount() == 0) return;
  TElCMSSignature& sig = *CMS->GetSignature(0);
  // An identifier given by the caller wins over the preset of the profile; the two are not merged.
  if (FNewSignature->GetPolicyIdentifier().empty()) {
    ApplyBRPolicyPreset(*CMS);
  } else {
    const int32_t alg = CPKIUtils::GetHashAlgorithm(FNewSignature->GetPolicyHashAlgorithm());
    if (alg == 0x7FFF) CDavUtils::RaiseException(kProfileValue, "Unsupported policy hash algorithm");
    TElCMSSignaturePolicy& policy = sig.GetSignaturePolicy();
    policy.Clear();
    policy.SetIncluded(true);
    policy.SetPolicyIdentifier(FNewSignature->GetPolicyIdentifier());
    policy.GetPolicyHash().SetAlgorithm(alg);
    policy.GetPolicyHash().SetHashValue(FNewSignature->GetPolicyHashValue());
    if (!FPolicyURI.empty()) {
      TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
      q->SetKind(spqkSPURI);
      q->SetSPURI(FPolicyURI);
    }
    AddPolicyUserNotice(*CMS);
    policy.SetModified(true);
  }
  // Names in this comma-separated list match exactly, letter case and blanks included; any other
  // non-empty part is read as an object identifier. "ProofOfOrigin,1.2.3" sets the origin flag and
  // adds one custom type, while a part that does not decode aborts with EElOIDError.
  if (!FCommitments.empty()) {
    TElCMSCommitmentTypeIndication& c = sig.GetCommitmentTypeIndication();
    c.SetIncluded(true);
    size_t at = 0;
    while (at <= FCommitments.size()) {
      size_t end = FCommitments.find(',', at);
      if (end == std::string::npos) end = FCommitments.size();
      const std::string part = FCommitments.substr(at, end - at);
      at = end + 1;
      if (part.empty()) continue;
      if (part == "ProofOfOrigin") c.SetProofOfOrigin(true);
      else if (part == "ProofOfReceipt") c.SetProofOfReceipt(true);
      else if (part == "ProofOfDelivery") c.SetProofOfDelivery(true);
      else if (part == "ProofOfSender") c.SetProofOfSender(true);
      else if (part == "ProofOfApproval") c.SetProofOfApproval(true);
      else if (part == "ProofOfCreation") c.SetProofOfCreation(true);
      else {
        ByteArray oid;
        if (!TryStrToOID(part, oid) || oid.empty()) throw EElOIDError("Invalid object identifier");
        c.GetCustomCommitmentTypes().push_back(oid);
      }
    }
  }
  if (FNewCustomSignedAttributes.empty() && FNewCustomUnsignedAttributes.empty()) return;
  // An ordinary exception ends the loading but not the signing, and attributes added before it
  // stay. The signed set goes first, so a failure there also leaves out the unsigned set.
  try {
    LoadCustomAttributes(FNewCustomSignedAttributes, sig.GetOtherSignedAttributes());
    LoadCustomAttributes(FNewCustomUnsignedAttributes, sig.GetOtherUnsignedAttributes());
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
  }
}

void CPDFSigner::ApplyBRPolicyPreset(TElSignedCMSMessage& CMS) {
  // Baseline profiles have no preset, so nothing is written for them. The document location is a
  // plain concatenation: FPolicyRepository has to bring its own trailing separator.
  if (const TPDFPolicyPreset* p = FindBRPolicyPreset(FProfile))
    SetPolicyFromPreset(CMS, p->Identifier, FPolicyRepository + p->Document, p->Digest);
}

// Uses the first signature without testing the count, because HandleBeforeSign has already
// returned for a message that has none.
void CPDFSigner::SetPolicyFromPreset(TElSignedCMSMessage& CMS, const std::string& Identifier,
                                     const std::string& Document, const std::string& Digest) {
  TElCMSSignaturePolicy& policy = CMS.GetSignature(0)->GetSignaturePolicy();
  policy.Clear();
  policy.SetIncluded(true);
  policy.SetPolicyIdentifier(StrToOID(Identifier));
  policy.GetPolicyHash().SetAlgorithm(0x7104);  // SHA-256
  policy.GetPolicyHash().SetHashValue(HexToBinary(Digest));
  TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
  q->SetKind(spqkSPURI);
  q->SetSPURI(Document);
  AddPolicyUserNotice(CMS);
  policy.SetModified(true);
}

// Both policy paths call this after their own Clear, because it adds one more qualifier to the
// policy being built. Notice numbers alone produce no notice: the organization or the explicit
// text has to be set.
void CPDFSigner::AddPolicyUserNotice(TElSignedCMSMessage& CMS) {
  if (FPolicyUNOrganization.empty() && FPolicyExplicitText.empty()) return;
  TElCMSSignaturePolicy& policy = CMS.GetSignature(0)->GetSignaturePolicy();
  TElCMSSigPolicyQualifier* q = policy.GetPolicyQualifier(policy.AddPolicyQualifier());
  q->SetKind(spqkUserNotice);
  q->SetExplicitText(FPolicyExplicitText);
  q->SetOrganization(FPolicyUNOrganization);
  for (int32_t n : FPolicyUNNumbers) q->SetNoticeNumber(q->AddNoticeNumber(), n);
}

}  // namespace ovik
