// Probe command of the typed CAdES attributes:
//   cms attrs FILE   for each signer of a SignedData, its signed and unsigned
//                    attributes as typed lines, then for each typed attribute
//                    whether it re-encodes from its content to the bytes read
// FILE is DER, BER or Base64 text.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "asn1/oid_tables.h"
#include "pki/cms/cades/cms_revocation_refs.h"
#include "pki/cms/cades/cms_signature_policy.h"
#include "pki/cms/cades/cms_signed_attributes.h"
#include "pki/cms/pkcs7/pkcs7_message.h"
#include "pki/cms/pkcs7/pkcs7_signed_data.h"
#include "pki/cms/pkcs7/pkcs7_signer.h"
#include "probe.h"
#include "rtl/exceptions.h"

namespace ovik::probe {

namespace {

std::string HashName(int32_t Algorithm) {
  switch (Algorithm) {
    case SB_ALGORITHM_DGST_SHA1: return "sha1";
    case SB_ALGORITHM_DGST_SHA224: return "sha224";
    case SB_ALGORITHM_DGST_SHA256: return "sha256";
    case SB_ALGORITHM_DGST_SHA384: return "sha384";
    case SB_ALGORITHM_DGST_SHA512: return "sha512";
    default: return "alg" + std::to_string(Algorithm);
  }
}

std::string HashText(const TElCMSHash& Hash) {
  return HashName(Hash.GetAlgorithm()) + " " + BinaryToHexLower(Hash.GetHashValue());
}

std::string NameText(const TElRelativeDistinguishedName& Name) {
  TElRDNConverter converter;
  return converter.SaveToString(Name);
}

std::string IdentifierText(const TElCMSSignerIdentifier& Id) {
  std::string out = HashText(Id.GetHash());
  if (Id.GetIssuerNames().GetCount() > 0)
    out += " issuer=" + NameText(*Id.GetIssuerNames().GetName(0)->DirectoryName) +
           " serial=" + BinaryToHexLower(Id.GetSerialNumber());
  return out;
}

std::string PolicyText(TElCMSSignaturePolicy& P) {
  if (P.GetImplied()) return "implied";
  std::string out = OIDToStr(P.GetPolicyIdentifier()) + " " + HashText(P.GetPolicyHash());
  for (int32_t i = 0; i < P.GetPolicyQualifierCount(); ++i) {
    TElCMSSigPolicyQualifier* q = P.GetPolicyQualifier(i);
    if (q->GetKind() == spqkSPURI) {
      out += " spuri=" + q->GetSPURI();
    } else if (q->GetKind() == spqkUserNotice) {
      out += " notice=" + q->GetOrganization();
      for (int32_t k = 0; k < q->GetNoticeNumberCount(); ++k)
        out += (k ? "," : ":") + std::to_string(q->GetNoticeNumber(k));
      out += "/" + q->GetExplicitText();
    } else {
      out += " qualifier=" + OIDToStr(q->GetQualifierOID());
    }
  }
  return out;
}

std::string LocationText(TElCMSSignerLocation& L) {
  std::string out = "country=" + L.GetCountryName().GetValue() + " locality=" + L.GetLocalityName().GetValue() +
                    " address=";
  for (int32_t i = 0; i < L.GetPostalAddressLineCount(); ++i)
    out += (i ? "|" : "") + L.GetPostalAddressLine(i)->GetValue();
  return out;
}

std::string RevocationRefsText(TElCMSRevocationRefs& R) {
  std::string out = "entries=" + std::to_string(R.GetRevocationRefCount());
  for (int32_t i = 0; i < R.GetRevocationRefCount(); ++i) {
    TElCMSRevocationRef* ref = R.GetRevocationRef(i);
    for (int32_t k = 0; k < ref->GetCRLRefCount(); ++k) {
      TElCMSCRLValidatedID* c = ref->GetCRLRef(k);
      out += " crl=" + HashText(c->GetHash());
      if (c->GetIdentifier().GetCRLNumber() >= 0) out += " number=" + std::to_string(c->GetIdentifier().GetCRLNumber());
    }
    for (int32_t k = 0; k < ref->GetOCSPRefCount(); ++k) {
      TElCMSOCSPResponsesID* o = ref->GetOCSPRef(k);
      bool byKey = !o->GetIdentifier().GetResponderID().GetKeyHash().empty();
      out += " ocsp=" + HashText(o->GetHash()) + (byKey ? " byKey" : " byName");
    }
  }
  return out;
}

// One attribute: its typed line, and whether its content encodes back to the value read.
void DumpAttribute(const ByteArray& OID, const TElByteArrayList& Values, std::vector<std::string>& Checks) {
  auto check = [&](const std::string& Name, TElCMSProperty& P, const ByteArray& Value) {
    P.SetModified(true);
    Checks.push_back("reencodes: " + Name + " " + (P.GetValue() == Value ? "yes" : "no"));
  };
  auto is = [&](ByteSpan Known) { return ToByteArray(Known) == OID; };
  if (Values.empty()) {
    PrintLine(OIDToStr(OID) + ": no value");
    return;
  }
  const ByteArray& v = Values.front();
  try {
    if (is(SB_OID_CMS_SIGNING_CERTIFICATE) || is(SB_OID_CMS_SIGNING_CERTIFICATE_V2)) {
      TElCMSSigningCertificate a;
      a.SetVersion(is(SB_OID_CMS_SIGNING_CERTIFICATE) ? 0 : 2);
      a.SetValue(v);
      std::string name = a.GetVersion() == 0 ? "signingCertificate" : "signingCertificateV2";
      for (int32_t i = 0; i < a.GetCertIDCount(); ++i) PrintLine(name + ": " + IdentifierText(*a.GetCertID(i)));
      check(name, a, v);
    } else if (is(SB_OID_CMS_SIGNATURE_POLICY)) {
      TElCMSSignaturePolicy a;
      a.SetValue(v);
      PrintLine("signaturePolicy: " + PolicyText(a));
      check("signaturePolicy", a, v);
    } else if (is(SB_OID_CMS_COMMITMENT_TYPE_INDICATION)) {
      TElCMSCommitmentTypeIndication a;
      a.SetValues(Values);
      const std::pair<bool, ByteSpan> standard[] = {
          {a.GetProofOfOrigin(), SB_OID_CMS_PROOF_OF_ORIGIN},     {a.GetProofOfReceipt(), SB_OID_CMS_PROOF_OF_RECEIPT},
          {a.GetProofOfDelivery(), SB_OID_CMS_PROOF_OF_DELIVERY}, {a.GetProofOfSender(), SB_OID_CMS_PROOF_OF_SENDER},
          {a.GetProofOfApproval(), SB_OID_CMS_PROOF_OF_APPROVAL}, {a.GetProofOfCreation(), SB_OID_CMS_PROOF_OF_CREATION}};
      for (const auto& [set, oid] : standard)
        if (set) PrintLine("commitmentType: " + OIDToStr(oid));
      for (const ByteArray& oid : a.GetCustomCommitmentTypes()) PrintLine("commitmentType: " + OIDToStr(oid));
      std::vector<ByteArray> typed;
      a.GetValues(typed);
      Checks.push_back(std::string("reencodes: commitmentType ") + (typed == Values ? "yes" : "no"));
    } else if (is(SB_OID_CMS_SIGNER_LOCATION)) {
      TElCMSSignerLocation a;
      a.SetValue(v);
      PrintLine("signerLocation: " + LocationText(a));
      check("signerLocation", a, v);
    } else if (is(SB_OID_CMS_CONTENT_HINTS)) {
      TElCMSContentHints a;
      a.SetValue(v);
      PrintLine("contentHints: description=" + a.GetContentDescription() + " type=" + OIDToStr(a.GetContentType()));
      check("contentHints", a, v);
    } else if (is(SB_OID_CMS_REVOCATION_REFS)) {
      TElCMSRevocationRefs a;
      a.SetValue(v);
      PrintLine("completeRevocationRefs: " + RevocationRefsText(a));
      check("completeRevocationRefs", a, v);
    } else if (is(SB_OID_CMS_CERTIFICATE_REFS)) {
      TElCMSCertificateRefs a;
      a.SetValue(v);
      for (int32_t i = 0; i < a.GetCertificateRefCount(); ++i)
        PrintLine("completeCertificateRefs: " + IdentifierText(*a.GetCertificateRef(i)));
      check("completeCertificateRefs", a, v);
    } else if (is(SB_OID_CMS_REVOCATION_VALUES)) {
      TElCMSRevocationValues a;
      a.SetValue(v);
      PrintLine("revocationValues: crls=" + std::to_string(a.GetCRLCount()) +
                " ocsp=" + std::to_string(a.GetOCSPResponseCount()));
      check("revocationValues", a, v);
    } else {
      PrintLine(OIDToStr(OID));
    }
  } catch (const Exception& e) {
    PrintLine(OIDToStr(OID) + ": error " + std::to_string(e.GetCode()) + " " + e.what());
  }
}

}  // namespace

int RunCmsAttrs(const Args& A) {
  if (A.size() != 2) return Usage("cms attrs FILE");
  TElPKCS7Message msg;
  int32_t rc = msg.LoadFromBuffer(ReadFileArg(A[1]));
  if (rc != 0 || !msg.GetSignedData()) {
    std::fprintf(stderr, "%s: no SignedData (PKCS#7 error %d)\n", A[1].c_str(), rc);
    return 1;
  }
  TElPKCS7SignedData* sd = msg.GetSignedData();
  for (int32_t i = 0; i < sd->GetSignerCount(); ++i) {
    PrintLine("signer: " + std::to_string(i));
    TElPKCS7Signer* s = sd->GetSigner(i);
    std::vector<std::string> checks;
    for (bool isSigned : {true, false}) {
      TElPKCS7Attributes* attrs = isSigned ? s->GetAuthenticatedAttributes() : s->GetUnauthenticatedAttributes();
      PrintLine(isSigned ? "signed:" : "unsigned:");
      for (int32_t k = 0; k < attrs->GetCount(); ++k) DumpAttribute(attrs->GetAttributeType(k), *attrs->GetValues(k), checks);
    }
    for (const std::string& c : checks) PrintLine(c);
  }
  return 0;
}

}  // namespace ovik::probe
