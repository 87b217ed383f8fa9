// Probe commands of the certificate extensions:
//   ext FILE                  the extensions of a certificate as typed lines
//   permits CAFILE LEAFFILE   the CA's name constraints applied to the leaf
// Certificates are DER or PEM.
#include <cstdio>
#include <string>
#include <vector>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "asn1/time_texts.h"
#include "pki/x509/extensions.h"
#include "probe.h"
#include "rtl/text.h"

namespace {

using namespace ovik;
using ovik::probe::Args;

ByteArray CertificateDer(const std::string& path) {
  ByteArray data = ovik::probe::ReadFileArg(path);
  std::string text = StringOf(data);
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin == std::string::npos) return data;
  begin = text.find('\n', begin);
  size_t end = text.find("-----END CERTIFICATE-----", begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  return Base64DecodeTolerant(text.substr(begin, end - begin));
}

// A certificate's subject and extensions, found by walking the TBSCertificate.
struct ParsedCertificate {
  TElASN1ConstrainedTag Tree;
  TElRelativeDistinguishedName Subject;
  TElCertificateExtensions Extensions;
  bool Ok = false;
};

bool ParseCertificate(const std::string& path, ParsedCertificate& cert) {
  TElASN1ConstrainedTag& tree = cert.Tree;
  if (!tree.LoadFromBuffer(CertificateDer(path)) || tree.GetCount() != 1 || !tree.GetField(0)->CheckType(0x30, true))
    return false;
  auto* tbs = dynamic_cast<TElASN1ConstrainedTag*>(static_cast<TElASN1ConstrainedTag*>(tree.GetField(0))->GetField(0));
  if (!tbs || !tbs->CheckType(0x30, true)) return false;
  int32_t first = tbs->GetField(0) && tbs->GetField(0)->CheckType(0xA0, true) ? 1 : 0;
  auto* subject = dynamic_cast<TElASN1ConstrainedTag*>(tbs->GetField(first + 4));
  if (!subject || !subject->CheckType(0x30, true) || !cert.Subject.LoadFromTag(subject)) return false;
  TElExtensionReader reader(&cert.Extensions, false);
  for (int32_t i = first + 6; i < tbs->GetCount(); ++i) {
    auto* wrap = dynamic_cast<TElASN1ConstrainedTag*>(tbs->GetField(i));
    if (!wrap || !wrap->CheckType(0xA3, true)) continue;
    if (wrap->GetCount() != 1 || !wrap->GetField(0)->CheckType(0x30, true)) return false;
    auto* list = static_cast<TElASN1ConstrainedTag*>(wrap->GetField(0));
    for (int32_t k = 0; k < list->GetCount(); ++k)
      if (!reader.ReadExtensionTag(list->GetField(k))) return false;
  }
  cert.Ok = true;
  return true;
}

std::string Join(const std::vector<std::string>& items, const char* sep = ",") {
  return JoinStrings(StringArray(items.begin(), items.end()), sep);
}

std::string DescribeName(const TElGeneralName& n) {
  switch (n.NameType) {
    case gnRFC822Name: return "email:" + n.RFC822Name;
    case gnDNSName: return "DNS:" + n.DNSName;
    case gnUniformResourceIdentifier: return "URI:" + n.UniformResourceIdentifier;
    case gnIPAddress: {
      ByteArray b = n.IpAddressBytes;
      if (b.size() == 8 || b.size() == 32)
        return "IP:" + IPAddressToString(ByteSpan(b).first(b.size() / 2)) + "/" +
               IPAddressToString(ByteSpan(b).subspan(b.size() / 2));
      return "IP:" + IPAddressToString(b);
    }
    case gnRegisteredID: return "RID:" + OIDToStr(n.RegisteredID);
    case gnDirectoryName: return "DirName:" + RDNToString(*n.DirectoryName);
    case gnOtherName: return "othername:" + OIDToStr(n.OtherName->OID);
    case gnPermanentIdentifier: return "othername:1.3.6.1.5.5.7.8.3";
    case gnEdiPartyName: return "EdiPartyName:" + n.EdiPartyName->PartyName;
    default: return "unknown";
  }
}

std::string DescribeNames(const TElGeneralNames& names) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < names.GetCount(); ++i) out.push_back(DescribeName(*names.GetName(i)));
  return Join(out, ", ");
}

void Print(const std::string& name, const TElCustomExtension& e, const std::string& value) {
  ovik::probe::PrintLine(name + (e.GetCritical() ? " (critical): " : ": ") + value);
}

std::string Bits(uint32_t bits, const std::vector<const char*>& names) {
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (bits & (1u << i)) out.push_back(names[i]);
  return Join(out);
}

std::string Subtrees(const TElNameConstraintsExtension& nc, bool permitted) {
  std::vector<std::string> out;
  int32_t n = permitted ? nc.GetPermittedCount() : nc.GetExcludedCount();
  for (int32_t i = 0; i < n; ++i)
    out.push_back(DescribeName(*(permitted ? nc.GetPermittedSubtree(i) : nc.GetExcludedSubtree(i))->Base));
  return Join(out, ", ");
}

void PrintExtensions(const TElCertificateExtensions& x) {
  auto has = [&](TSBExtensionKind k) { return (x.Included >> k) & 1; };
  if (has(xkAuthorityKeyIdentifier)) {
    const auto& e = x.AuthorityKeyIdentifier;
    std::vector<std::string> parts;
    if (!e.KeyIdentifier.empty()) parts.push_back("keyid:" + BinaryToHex(e.KeyIdentifier));
    if (e.AuthorityCertIssuer->GetCount()) parts.push_back("issuer:" + DescribeNames(*e.AuthorityCertIssuer));
    if (!e.AuthorityCertSerial.empty()) parts.push_back("serial:" + BinaryToHex(e.AuthorityCertSerial));
    Print("authorityKeyIdentifier", e, Join(parts, " "));
  }
  if (has(xkSubjectKeyIdentifier))
    Print("subjectKeyIdentifier", x.SubjectKeyIdentifier, BinaryToHex(x.SubjectKeyIdentifier.KeyIdentifier));
  if (has(xkKeyUsage))
    Print("keyUsage", x.KeyUsage,
          Bits(x.KeyUsage.GetBits(), {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                                      "keyAgreement", "keyCertSign", "cRLSign", "encipherOnly", "decipherOnly"}));
  if (has(xkPrivateKeyUsagePeriod)) {
    const auto& e = x.PrivateKeyUsagePeriod;
    std::vector<std::string> parts;
    if (e.NotBefore != 0) parts.push_back("notBefore=" + DateTimeToGeneralizedTime(e.NotBefore));
    if (e.NotAfter != 0) parts.push_back("notAfter=" + DateTimeToGeneralizedTime(e.NotAfter));
    Print("privateKeyUsagePeriod", e, Join(parts, " "));
  }
  if (has(xkCertificatePolicies)) {
    const auto& e = x.CertificatePolicies;
    std::vector<std::string> out;
    for (int32_t i = 0; i < e.GetCount(); ++i) {
      const TElSinglePolicyInformation* p = e.GetPolicyInformation(i);
      std::string s = OIDToStr(p->PolicyIdentifier);
      for (int32_t q = 0; q < p->GetQualifierCount(); ++q) {
        const TElSinglePolicyQualifier* qual = p->GetQualifier(q);
        if (!qual->CPSURI.empty()) {
          s += " CPS:" + qual->CPSURI;
          continue;
        }
        const TElUserNotice& n = *qual->UserNotice;
        std::vector<std::string> nums;
        for (int32_t v : n.NoticeNumbers) nums.push_back(IntToStr(v));
        s += " notice:" + n.Organization + ";" + Join(nums) + ";" + n.ExplicitText;
      }
      out.push_back(s);
    }
    Print("certificatePolicies", e, Join(out, ", "));
  }
  if (has(xkPolicyMappings)) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < x.PolicyMappings.GetCount(); ++i)
      out.push_back(OIDToStr(x.PolicyMappings.GetPolicy(i)->IssuerDomainPolicy) + ":" +
                    OIDToStr(x.PolicyMappings.GetPolicy(i)->SubjectDomainPolicy));
    Print("policyMappings", x.PolicyMappings, Join(out, ", "));
  }
  if (has(xkSubjectAlternativeName))
    Print("subjectAltName", x.SubjectAlternativeName, DescribeNames(*x.SubjectAlternativeName.Content));
  if (has(xkIssuerAlternativeName))
    Print("issuerAltName", x.IssuerAlternativeName, DescribeNames(*x.IssuerAlternativeName.Content));
  if (has(xkBasicConstraints)) {
    const auto& e = x.BasicConstraints;
    std::string s = std::string("CA=") + (e.CA ? "true" : "false");
    if (e.PathLenConstraint >= 0) s += " pathLen=" + IntToStr(e.PathLenConstraint);
    Print("basicConstraints", e, s);
  }
  if (has(xkNameConstraints))
    Print("nameConstraints", x.NameConstraints,
          "permitted=[" + Subtrees(x.NameConstraints, true) + "] excluded=[" + Subtrees(x.NameConstraints, false) + "]");
  if (has(xkPolicyConstraints)) {
    const auto& e = x.PolicyConstraints;
    std::vector<std::string> parts;
    if (e.RequireExplicitPolicy >= 0) parts.push_back("requireExplicitPolicy=" + IntToStr(e.RequireExplicitPolicy));
    if (e.InhibitPolicyMapping >= 0) parts.push_back("inhibitPolicyMapping=" + IntToStr(e.InhibitPolicyMapping));
    Print("policyConstraints", e, Join(parts, " "));
  }
  if (has(xkExtendedKeyUsage)) {
    const auto& e = x.ExtendedKeyUsage;
    static const char* const names[] = {"serverAuth", "clientAuth", "codeSigning", "emailProtection", "timeStamping",
                                        "OCSPSigning", "anyExtendedKeyUsage", "smartCardLogon", "documentSigning"};
    std::vector<std::string> out;
    const auto& flags = TElExtendedKeyUsageExtension::Flags();
    for (size_t i = 0; i < flags.size(); ++i)
      if (e.*flags[i].Flag) out.push_back(names[i]);
    for (const auto& oid : e.CustomUsages) out.push_back(OIDToStr(oid));
    Print("extendedKeyUsage", e, Join(out));
  }
  if (has(xkCRLDistributionPoints)) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < x.CRLDistributionPoints.GetCount(); ++i) {
      const TElDistributionPoint* p = x.CRLDistributionPoints.GetDistributionPoint(i);
      std::string s = DescribeNames(*p->DistributionPoint);
      if (p->IncludedParts & (1u << partReasons))
        s += " reasons=" + Bits(p->GetReasonBits(), {"unused", "keyCompromise", "cACompromise", "affiliationChanged",
                                                     "superseded", "cessationOfOperation", "certificateHold",
                                                     "privilegeWithdrawn", "aACompromise"});
      if (p->CRLIssuer->GetCount()) s += " issuer=" + DescribeNames(*p->CRLIssuer);
      out.push_back(s);
    }
    Print("crlDP", x.CRLDistributionPoints, Join(out, " | "));
  }
  if (has(xkAuthorityInformationAccess)) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < x.AuthorityInformationAccess.GetCount(); ++i) {
      const TElAccessDescription* d = x.AuthorityInformationAccess.GetAccessDescription(i);
      std::string method = OIDToStr(d->AccessMethod);
      if (method == "1.3.6.1.5.5.7.48.1") method = "ocsp";
      if (method == "1.3.6.1.5.5.7.48.2") method = "caIssuers";
      out.push_back(method + " " + DescribeName(*d->AccessLocation));
    }
    Print("aia", x.AuthorityInformationAccess, Join(out, ", "));
  }
  if (has(xkNetscapeCertType))
    Print("nsCertType", x.NetscapeCertType,
          Bits(x.NetscapeCertType.CertType,
               {"sslClient", "sslServer", "smime", "objectSigning", "sslCA", "smimeCA", "objectSigningCA"}));
  static const char* const nsNames[] = {"nsBaseUrl", "nsRevocationUrl", "nsCaRevocationUrl", "nsRenewalUrl",
                                        "nsCaPolicyUrl", "nsSslServerName", "nsComment", "commonName"};
  for (int32_t k = xkNetscapeBaseURL; k <= xkCommonName; ++k)
    if (has(TSBExtensionKind(k))) {
      const auto* s = static_cast<const TElNetscapeString*>(x.GetExtension(TSBExtensionKind(k)));
      Print(nsNames[k - xkNetscapeBaseURL], *s, s->Content);
    }
  if (has(xkSubjectDirectoryAttributes)) {
    const TElPKCS7Attributes& a = *x.SubjectDirectoryAttributes.Attributes;
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.GetCount(); ++i) {
      std::vector<std::string> values;
      for (const auto& v : *a.GetValues(i)) values.push_back(BinaryToHex(v));
      out.push_back(OIDToStr(a.GetAttributeType(i)) + "=" + Join(values, "+"));
    }
    Print("subjectDirectoryAttributes", x.SubjectDirectoryAttributes, Join(out, ", "));
  }
  if (has(xkOCSPNoCheck)) Print("ocspNoCheck", x.OCSPNoCheck, "");
  if (has(xkQualifiedStatements)) {
    const auto& q = x.QualifiedStatements;
    std::vector<std::string> out;
    if (q.Compliance) out.push_back("QcCompliance");
    if (!q.LimitCurrency.empty())
      out.push_back("QcLimitValue=" + q.LimitCurrency + ":" + IntToStr(q.LimitAmount) + "e" + IntToStr(q.LimitExponent));
    if (q.RetentionPeriod) out.push_back("QcRetentionPeriod=" + IntToStr(q.RetentionPeriod));
    if (q.SSCD) out.push_back("QcSSCD");
    for (const auto& p : q.PdsLocations) out.push_back("QcPDS=" + p);
    for (const auto& t : q.Types) {
      if (t == "0.4.0.1862.1.6.1") out.push_back("QcType=esign");
      else if (t == "0.4.0.1862.1.6.2") out.push_back("QcType=eseal");
      else if (t == "0.4.0.1862.1.6.3") out.push_back("QcType=web");
      else out.push_back("QcType=" + t);
    }
    for (const auto& l : q.Legislations) out.push_back("QcCClegislation=" + l);
    if (!q.TrConformity.empty()) out.push_back("TrConformity=" + q.TrConformity);
    for (int32_t i = 0; i < q.GetCustomStatementCount(); ++i)
      out.push_back(OIDToStr(q.GetCustomStatement(i)->StatementID));
    Print("qcStatements", q, Join(out, " "));
  }
  for (int32_t i = 0; i < x.GetOtherCount(); ++i) {
    const TElCustomExtension* e = x.GetOtherExtension(i);
    Print(OIDToStr(e->GetOID()), *e, BinaryToHex(e->GetValue()));
  }
  if (x.GetUnprocessedCritical()) ovik::probe::PrintLine("unprocessed critical extension");
}

int RunExt(const Args& args) {
  if (args.size() != 1) return ovik::probe::Usage("ext FILE");
  ParsedCertificate cert;
  if (!ParseCertificate(args[0], cert)) {
    std::fprintf(stderr, "not a readable certificate\n");
    return 1;
  }
  PrintExtensions(cert.Extensions);
  return 0;
}

int RunPermits(const Args& args) {
  if (args.size() != 2) return ovik::probe::Usage("permits CAFILE LEAFFILE");
  ParsedCertificate ca, leaf;
  if (!ParseCertificate(args[0], ca) || !ParseCertificate(args[1], leaf)) {
    std::fprintf(stderr, "not a readable certificate\n");
    return 1;
  }
  bool permitted = true;
  if ((ca.Extensions.Included >> xkNameConstraints) & 1) {
    const TElGeneralNames* alt = (leaf.Extensions.Included >> xkSubjectAlternativeName) & 1
                                     ? leaf.Extensions.SubjectAlternativeName.Content.get()
                                     : nullptr;
    permitted = ca.Extensions.NameConstraints.PermitsNames(leaf.Subject, alt);
  }
  ovik::probe::PrintLine(permitted ? "permitted" : "refused");
  return 0;
}

ovik::probe::ProbeCommand cmdExt("ext", "ext FILE", RunExt);
ovik::probe::ProbeCommand cmdPermits("permits", "permits CAFILE LEAFFILE", RunPermits);

}  // namespace
