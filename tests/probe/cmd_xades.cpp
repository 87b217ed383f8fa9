// ovik-probe xades element FILE NAME [--version 1.1.1|1.2.2|1.3.2|1.4.1]
//   loads the first element NAME of a XAdES namespace in FILE into its class
//   (the version defaults to the element's namespace), saves it into a new
//   document under the namespace prefixes in scope in FILE and prints the
//   saved element in exclusive canonical form (no newline after it).
// ovik-probe xades certid CERT [--v2] [--digest sha1|sha256|sha512] [--version V]
//   the Cert element (CertV2 with --v2, IssuerSerialV2 made from CERT) for
//   CERT, SHA-256 and 1.3.2 unless given, printed the same way with the
//   prefixes xades and ds.
// ovik-probe xades certid-match FILE CERT
//   whether the first SigningCertificate or SigningCertificateV2 of FILE
//   names CERT: "match N" (N from 0; " weak-digest" when its CertDigest is
//   MD5) and exit 0, or "no match" and exit 1.
// ovik-probe xades props FILE
//   for the first signature of FILE: "version V", "form F", then one line
//   per qualifying property in document order: its name and the version of
//   its namespace, then for a time-stamp "genTime=T" per token, for
//   SigningTime "time=T", for the policy "policy=OID", for references and
//   values the entry counts ("certs=N", "crls=N ocsps=N others=N").
// ovik-probe xades ref crl FILE [--digest sha1|sha256|sha512] [--version V]
// ovik-probe xades ref ocsp FILE [--by-key] [--version V]
//   the CRLRef (OCSPRef) element built for the DER CRL (OCSP response) in
//   FILE, SHA-256 and 1.3.2 unless given, printed like certid.
// ovik-probe xades tsq FILE KIND [--hash sha1|sha256|sha384|sha512] [--v141]
//   the DER TimeStampReq for a new time-stamp of KIND (signature, refs,
//   sigandrefs, archive, alldataobjects) on the first signature of FILE,
//   SHA-256 unless given; --v141 raises the signature to 1.4.1 first.
//   alldataobjects covers the signed references other than the one to
//   SignedProperties, as a signer time-stamps them before signing.
// ovik-probe xades add-timestamp FILE KIND (--token TOK | --tsa-cmd CMD) [--v141]
//   FILE with a time-stamp of KIND added to its first signature, to stdout;
//   the token is TOK, or comes from CMD, which reads a TimeStampReq on
//   stdin and writes the reply.
// ovik-probe xades sign DOC CERT KEY [--version V] [--form F] [--policy OID:HASHB64]
//     [--role TEXT] [--place TEXT] [--tsa-cmd CMD] [--trusted ROOT] [--crl F]... [--ocsp F]...
//   an enveloped XAdES signature over DOC to stdout: 1.3.2 and BES unless
//   given (F: BES EPES T C X XL A E-BES E-EPES E-T E-C E-X E-XL E-XLong E-A),
//   SHA-256 digests everywhere, the claimed role and production place when
//   given, time-stamps from CMD as in add-timestamp.
// ovik-probe xades verify FILE [--trusted ROOT]... [--crl F]... [--ocsp F]...
//     [--moment YYYYMMDDhhmmssZ] [--no-legacy]
//   checks the first signature: "xml valid|invalid|references-invalid",
//   "version V", "form F", "outcome N REASONS", then per time-stamp checked
//   "timestamp KIND genTime=T imprint=ok|bad chain=VALIDITY" and "log ..."
//   lines for what the validation noticed; exit 0 only for outcome 2 with a
//   valid XML signature.
// ovik-probe xades countersign FILE CERT KEY
//   FILE with a CounterSignature added to its first signature, to stdout:
//   an enveloped signature by CERT's key (PEM or DER key) over the
//   countersigned ds:SignatureValue, named by its Id (one is given when it
//   has none), SHA-256 and exclusive canonicalisation.
// ovik-probe xades chain FILE --trusted ROOT [--known CERT]... [--crl F]...
//   [--ocsp F]... [--moment YYYYMMDDhhmmssZ]
//   the signing certificate of the first signature of FILE, validated
//   offline with the signature's own data plus the files given: the lines
//   "signer NAME" (or "signer none", exit 1), "outcome N VALIDITY REASONS",
//   then one line per item the validation used: "certificate NAME",
//   "crl ISSUER sha256=HEX", "ocsp sha256=HEX". Names are printed the way
//   openssl prints them.
// ovik-probe xades add-validation-data FILE [--refs] [--values] [--tsvd]
//   --trusted ROOT [--known CERT]... [--crl F]... [--ocsp F]...
//   FILE with validation data added to its first signature, to stdout:
//   --refs the complete certificate and revocation references of the
//   signing chain, --values their values, --tsvd a TimeStampValidationData
//   with what the chains of its time-stamp authorities used (certificates,
//   CRLs, OCSP responses the signature does not carry yet), in that order;
//   SHA-256 digests, OCSP responders by key. The chains are validated
//   offline with the signature's own data plus the files given; a chain
//   that is not valid writes nothing and exits 1 with its outcome on stderr.
//   The steps are one upgrade: one that fails or is refused takes back the
//   steps before it, and nothing is written.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "asn1/der_writers.h"
#include "asn1/oid_tables.h"
#include "crypto/keyfile/pem.h"
#include "crypto/front/hash_function.h"
#include "crypto/pubkey/ec_key_material.h"
#include "pki/validation/certificate_validator.h"
#include "pki/x509/certificate.h"
#include "probe.h"
#include "probe_names.h"
#include "rtl/text.h"
#include "xml/core/xml_c14n.h"
#include "xml/core/xml_helpers.h"
#include "pki/ocsp/ocsp_response.h"
#include "pki/tsp/tsp_info.h"
#include "pki/x509/crl.h"
#include "xml/core/xml_texts.h"
#include "xml/xades/xades_certid.h"
#include "xml/xades/xades_policy.h"
#include "xml/xades/xades_properties.h"
#include "xml/xades/xades_qualifying.h"
#include "xml/xades/xades_processor.h"
#include "xml/xades/xades_timestamps.h"
#include "xml/dsig/xml_keyinfo.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_signature.h"
#include "rtl/ades_settings.h"
#include "rtl/datetime.h"
#include "xml/dsig/xml_signer.h"
#include "xml/dsig/xml_transform_kinds.h"
#include "xml/dsig/xml_verifier.h"
#include "xml/dsig/xml_x509_data.h"
#include "xml/xades/xades_signer.h"
#include "xml/xades/xades_verifier.h"

namespace ovik::probe {
bool LoadSigningCertificate(const std::string& CertPath, const std::string& KeyPath,
                            TElMemoryCertStorage& Storage);  // cmd_cms_sign.cpp
bool ParseMoment(const std::string& Text, TDateTime& Out);  // cmd_validate.cpp
std::vector<ByteArray> Blocks(const ByteArray& Data, const std::string& Type);  // cmd_validate.cpp
}  // namespace ovik::probe

namespace {
using namespace ovik;

const char* kXAdESUsage =
    "xades element FILE NAME [--version 1.1.1|1.2.2|1.3.2|1.4.1] | "
    "xades certid CERT [--v2] [--digest sha1|sha256|sha512] [--version V] | xades certid-match FILE CERT | "
    "xades props FILE | xades ref crl FILE [--digest sha1|sha256|sha512] [--version V] | "
    "xades ref ocsp FILE [--by-key] [--version V] | "
    "xades tsq FILE signature|refs|sigandrefs|archive|alldataobjects [--hash sha1|sha256|sha384|sha512] [--v141] | "
    "xades add-timestamp FILE signature|refs|sigandrefs|archive (--token TOK | --tsa-cmd CMD) [--v141] | "
    "xades countersign FILE CERT KEY | "
    "xades chain FILE --trusted ROOT [--known CERT]... [--crl F]... [--ocsp F]... [--moment YYYYMMDDhhmmssZ] | "
    "xades sign DOC CERT KEY [--version V] [--form BES|EPES|T|C|X|XL|A|E-...] [--policy OID:HASHB64] [--role TEXT] "
    "[--place TEXT] [--tsa-cmd CMD] [--trusted ROOT] [--crl F]... [--ocsp F]... | "
    "xades verify FILE [--trusted ROOT]... [--crl F]... [--ocsp F]... [--moment YYYYMMDDhhmmssZ] [--no-legacy] | "
    "xades add-validation-data FILE [--refs] [--values] [--tsvd] --trusted ROOT [--known CERT]... [--crl F]... "
    "[--ocsp F]...";

TSBXAdESVersion ParseVersion(const std::string& v) {
  static const std::map<std::string, TSBXAdESVersion> kVersions = {
      {"1.1.1", XAdES_v1_1_1}, {"1.2.2", XAdES_v1_2_2}, {"1.3.2", XAdES_v1_3_2}, {"1.4.1", XAdES_v1_4_1}};
  auto it = kVersions.find(v);
  if (it == kVersions.end()) throw Exception("unknown XAdES version " + v);
  return it->second;
}

void LoadXAdESCertificate(const std::string& path, TElX509Certificate& cert) {
  ByteArray data = probe::ReadFileArg(path);
  std::string text = StringOf(data);
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  if (begin != std::string::npos) {
    SecureBytes der;
    std::string header;
    if (PEMDecodeBytes(ByteSpan(data.data() + begin, data.size() - begin), "", der, header) != 0)
      throw Exception("bad PEM certificate");
    data.assign(der.begin(), der.end());
  }
  cert.LoadFromBuffer(data);
}

TElXMLDOMElement* FindXAdESElement(TElXMLDOMNode* node, const std::string& name) {
  for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (e->GetLocalName() == name && IsXAdESNamespace(e->GetNamespaceURI())) return e;
    if (TElXMLDOMElement* f = FindXAdESElement(e, name)) return f;
  }
  return nullptr;
}

// A root for the saved element declaring the prefixes given.
TElXMLDOMElement* NewRoot(TElXMLDOMDocument& doc, const std::vector<std::pair<std::string, std::string>>& decls) {
  TElXMLDOMElement* root = doc.CreateElement("Root");
  doc.AppendChild(root);
  for (const auto& [prefix, uri] : decls) root->SetAttribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
  return root;
}

// The namespace declarations in scope at the element, nearest first wins.
std::vector<std::pair<std::string, std::string>> DeclarationsInScope(TElXMLDOMElement* element) {
  std::map<std::string, std::string> seen;
  for (TElXMLDOMNode* n = element; n && n->GetNodeType() == ELEMENT_NODE; n = n->GetParentNode()) {
    auto* e = static_cast<TElXMLDOMElement*>(n);
    TElXMLDOMNamedNodeMap* attrs = e->GetAttributes();
    for (int32_t i = 0; attrs && i < attrs->GetLength(); ++i) {
      TElXMLDOMNode* a = attrs->GetItem(i);
      std::string q = a->GetNodeName();
      std::string prefix = q == "xmlns" ? "" : q.rfind("xmlns:", 0) == 0 ? q.substr(6) : "-";
      if (prefix != "-" && !seen.count(prefix)) seen[prefix] = a->GetNodeValue();
    }
  }
  return {seen.begin(), seen.end()};
}

void PrintCanonical(TElXMLDOMElement* root, TElXMLDOMElement* saved) {
  root->AppendChild(saved);
  std::string c14n = GetExclusiveCanonicalXML(saved, xcmExclCanon, "");
  probe::WriteStdout(ByteSpan(reinterpret_cast<const uint8_t*>(c14n.data()), c14n.size()));
}

bool IsTimestampName(const std::string& n) {
  static const char* kNames[] = {"SignatureTimeStamp", "AllDataObjectsTimeStamp", "IndividualDataObjectsTimeStamp",
                                 "RefsOnlyTimeStamp", "SigAndRefsTimeStamp", "RefsOnlyTimeStampV2",
                                 "SigAndRefsTimeStampV2", "ArchiveTimeStamp", "TimeStamp", "GenericTimeStamp"};
  for (const char* k : kNames)
    if (n == k) return true;
  return false;
}

std::unique_ptr<TElXMLAdESElement> CreateElementModel(const std::string& name, TElXMLDOMElement* e, TSBXAdESVersion v) {
  using Make = std::function<std::unique_ptr<TElXMLAdESElement>()>;
  const std::map<std::string, Make> kModels = {
      {"SigningCertificateV2", [&] { return std::make_unique<TElXMLCertIDListV2>(v); }},
      {"Cert",
       [&]() -> std::unique_ptr<TElXMLAdESElement> {
         TElXMLDOMNode* p = e->GetParentNode();
         if (p && p->GetLocalName() == "SigningCertificateV2") return std::make_unique<TElXMLCertIDV2>(v);
         return std::make_unique<TElXMLCertID>(v);
       }},
      {"SignaturePolicyIdentifier", [&] { return std::make_unique<TElXMLSignaturePolicyIdentifier>(v); }},
      {"SignaturePolicyId", [&] { return std::make_unique<TElXMLSignaturePolicyId>(v); }},
      {"SigPolicyQualifier", [&] { return std::make_unique<TElXMLSigPolicyQualifier>(v); }},
      {"SPURI", [&] { return std::make_unique<TElXMLSPURI>(v); }},
      {"SPUserNotice", [&] { return std::make_unique<TElXMLSPUserNotice>(v); }},
      {"NoticeRef", [&] { return std::make_unique<TElXMLNoticeReference>(v); }},
      {"SignatureProductionPlace", [&] { return std::make_unique<TElXMLSignatureProductionPlace>(v); }},
      {"DataObjectFormat", [&] { return std::make_unique<TElXMLDataObjectFormat>(v); }},
      {"CommitmentTypeIndication", [&] { return std::make_unique<TElXMLCommitmentTypeIndication>(v); }},
      {"CounterSignature", [&] { return std::make_unique<TElXMLCounterSignature>(v); }},
      {"HashDataInfo", [&] { return std::make_unique<TElXMLHashDataInfo>(v); }},
      {"Include", [&] { return std::make_unique<TElXMLInclude>(v); }},
      {"ObjectIdentifier", [&] { return std::make_unique<TElXMLObjectIdentifier>(v); }},
      {"SigPolicyId", [&] { return std::make_unique<TElXMLObjectIdentifier>(v, name); }},
      {"CommitmentTypeId", [&] { return std::make_unique<TElXMLObjectIdentifier>(v, name); }},
      {"EncapsulatedTimeStamp", [&] { return std::make_unique<TElXMLEncapsulatedPKIData>(v, name); }},
      {"EncapsulatedPKIData", [&] { return std::make_unique<TElXMLEncapsulatedPKIData>(v); }},
      {"CertDigest", [&] { return std::make_unique<TElXMLDigestAlgAndValue>(v, name); }},
      {"SigPolicyHash", [&] { return std::make_unique<TElXMLDigestAlgAndValue>(v, name); }},
      {"DigestAlgAndValue", [&] { return std::make_unique<TElXMLDigestAlgAndValue>(v); }},
      {"SignedProperties", [&] { return std::make_unique<TElXMLSignedProperties>(v); }},
      {"SignedSignatureProperties", [&] { return std::make_unique<TElXMLSignedSignatureProperties>(v); }},
      {"SignedDataObjectProperties", [&] { return std::make_unique<TElXMLSignedDataObjectProperties>(v); }},
      {"UnsignedProperties", [&] { return std::make_unique<TElXMLUnsignedProperties>(v); }},
      {"UnsignedSignatureProperties", [&] { return std::make_unique<TElXMLUnsignedSignatureProperties>(v); }},
      {"CompleteCertificateRefs", [&] { return std::make_unique<TElXMLCompleteCertificateRefs>(v); }},
      {"CompleteRevocationRefs", [&] { return std::make_unique<TElXMLCompleteRevocationRefs>(v); }},
      {"CRLRef", [&] { return std::make_unique<TElXMLCRLRef>(v); }},
      {"OCSPRef", [&] { return std::make_unique<TElXMLOCSPRef>(v); }},
      {"CertificateValues", [&] { return std::make_unique<TElXMLCertificateValues>(v); }},
      {"RevocationValues", [&] { return std::make_unique<TElXMLRevocationValues>(v); }},
      {"TimeStampValidationData", [&] { return std::make_unique<TElXMLTimeStampValidationData>(v); }},
      {"SignerRole", [&] { return std::make_unique<TElXMLSignerRole>(v); }},
      {"SignerRoleV2", [&] { return std::make_unique<TElXMLSignerRoleV2>(v); }},
      {"SignatureProductionPlaceV2", [&] { return std::make_unique<TElXMLSignatureProductionPlaceV2>(v); }},
  };
  auto it = kModels.find(name);
  if (it == kModels.end()) throw Exception("no element model for " + name);
  return it->second();
}

int RunElement(const probe::Args& a) {
  if (a.size() != 3 && !(a.size() == 5 && a[3] == "--version")) return probe::Usage(kXAdESUsage);
  TElXMLDOMDocument src;
  src.LoadFromBytes(probe::ReadFileArg(a[1]));
  const std::string& name = a[2];
  TElXMLDOMElement* e = FindXAdESElement(&src, name);
  if (!e) throw Exception("no XAdES element " + name);
  TSBXAdESVersion v = a.size() == 5 ? ParseVersion(a[4]) : GetXAdESVersionByNamespace(e->GetNamespaceURI());
  TElXMLDOMDocument out;
  TElXMLDOMElement* root = NewRoot(out, DeclarationsInScope(e));
  if (name == "SigningCertificate") {
    // The container's part: one Cert per identifier, in order.
    TElXMLCertIDList list;
    for (TElXMLDOMElement* c : ChildElements(e)) {
      auto id = std::make_unique<TElXMLCertID>(v);
      id->LoadFromXML(c);
      list.Add(std::move(id));
    }
    TElXMLDOMElement* s = out.CreateElementNS(GetXAdESNamespaceURI(v, false), name);
    for (int32_t i = 0; i < list.GetCount(); ++i) TElXMLCustomFormatter::DoAppendElement(nullptr, s, list.GetItem(i), &out);
    PrintCanonical(root, s);
    return 0;
  }
  if (IsTimestampName(name)) {
    TElXMLCustomTimestampList list;
    list.AddFromElement(e, v, name);
    PrintCanonical(root, list.GetItem(0)->SaveToXML(&out));
    return 0;
  }
  if (name == "QualifyingProperties") {
    xades::TElXMLQualifyingProperties qp(v);
    qp.LoadFromXML(e);
    PrintCanonical(root, qp.SaveToXML(&out));
    return 0;
  }
  // The 1.4.1 elements of a 1.4.1 signature.
  if (e->GetNamespaceURI() == SXAdES141Namespace && name == "TimeStampValidationData") v = XAdES_v1_4_1;
  std::unique_ptr<TElXMLAdESElement> model = CreateElementModel(name, e, v);
  model->LoadFromXML(e);
  PrintCanonical(root, model->SaveToXML(&out));
  return 0;
}

TElXMLDigestMethod ParseDigest(const std::string& d) {
  if (d == "sha1") return xdmSHA1;
  if (d == "sha256") return xdmSHA256;
  if (d == "sha512") return xdmSHA512;
  throw Exception("unknown digest " + d);
}

// IssuerSerial ::= SEQUENCE { issuer GeneralNames (directoryName), serialNumber }
ByteArray IssuerSerialOf(const TElX509Certificate& cert) {
  ByteArray directoryName = WritePrimitive(0xA4, cert.GetIssuerNameEncoded());
  return WriteArraySequence({WriteArraySequence({directoryName}), cert.GetEncodedSerialNumber()});
}

int RunCertID(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(kXAdESUsage);
  bool v2 = false;
  TElXMLDigestMethod digest = xdmSHA256;
  TSBXAdESVersion version = XAdES_v1_3_2;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--v2") v2 = true;
    else if (a[i] == "--digest" && i + 1 < a.size()) digest = ParseDigest(a[++i]);
    else if (a[i] == "--version" && i + 1 < a.size()) version = ParseVersion(a[++i]);
    else return probe::Usage(kXAdESUsage);
  }
  TElX509Certificate cert;
  LoadXAdESCertificate(a[1], cert);
  TElXMLDOMDocument out;
  TElXMLDOMElement* root =
      NewRoot(out, {{"ds", SXMLDSigNamespace}, {"xades", GetXAdESNamespaceURI(version, false)}});
  if (v2) {
    TElXMLCertIDListV2 list(version);
    list.AddCertificate(&cert, digest, version);
    list.GetItem(0)->SetIssuerSerialV2(IssuerSerialOf(cert));
    PrintCanonical(root, list.GetItem(0)->SaveToXML(&out));
  } else {
    TElXMLCertIDList list;
    list.AddCertificate(&cert, digest, false, version);
    PrintCanonical(root, list.GetItem(0)->SaveToXML(&out));
  }
  return 0;
}

int RunCertIDMatch(const probe::Args& a) {
  if (a.size() != 3) return probe::Usage(kXAdESUsage);
  TElXMLDOMDocument src;
  src.LoadFromBytes(probe::ReadFileArg(a[1]));
  TElX509Certificate cert;
  LoadXAdESCertificate(a[2], cert);
  int32_t index = -1;
  bool weak = false;
  if (TElXMLDOMElement* e = FindXAdESElement(&src, "SigningCertificate")) {
    TSBXAdESVersion v = GetXAdESVersionByNamespace(e->GetNamespaceURI());
    TElXMLCertIDList list;
    for (TElXMLDOMElement* c : ChildElements(e)) {
      auto id = std::make_unique<TElXMLCertID>(v);
      id->LoadFromXML(c);
      list.Add(std::move(id));
    }
    index = list.FindCertificate(&cert);
    weak = index >= 0 && list.GetItem(index)->HasWeakDigest();
  } else if (TElXMLDOMElement* e = FindXAdESElement(&src, "SigningCertificateV2")) {
    TElXMLCertIDListV2 list(GetXAdESVersionByNamespace(e->GetNamespaceURI()));
    list.LoadFromXML(e);
    index = list.FindCertificate(&cert);
    weak = index >= 0 && list.GetItem(index)->HasWeakDigest();
  } else {
    throw Exception("no SigningCertificate or SigningCertificateV2 in " + a[1]);
  }
  if (index < 0) {
    probe::PrintLine("no match");
    return 1;
  }
  probe::PrintLine("match " + std::to_string(index) + (weak ? " weak-digest" : ""));
  return 0;
}

const char* FormName(TSBXAdESForm form) {
  static const char* kNames[] = {"XAdES",       "XAdES_BES",   "XAdES_EPES",     "XAdES_T",
                                 "XAdES_C",     "XAdES_X",     "XAdES_X_L",      "XAdES_A",
                                 "XAdES_E_BES", "XAdES_E_EPES", "XAdES_E_T",     "XAdES_E_C",
                                 "XAdES_E_X",   "XAdES_E_X_Long", "XAdES_E_X_L", "XAdES_E_A"};
  return form < 16 ? kNames[form] : "?";
}

const char* VersionName(TSBXAdESVersion v) {
  switch (v) {
    case XAdES_v1_2_2: return "1.2.2";
    case XAdES_v1_3_2: return "1.3.2";
    case XAdES_v1_4_1: return "1.4.1";
    default: return "1.1.1";
  }
}

std::string Count(const char* name, int32_t n) { return std::string(" ") + name + "=" + std::to_string(n); }

// The genTime of every token under a time-stamp element, in order.
std::string TokenTimes(TElXMLDOMElement* ts) {
  std::string out;
  for (TElXMLDOMElement* c : ChildElements(ts)) {
    if (c->GetLocalName() != "EncapsulatedTimeStamp") continue;
    TElClientTSPInfo info;
    info.SetIgnoreBadSignature(true);
    info.ParseCMS(Base64TextToBytes(GetElementText(c)));
    out += " genTime=" + (info.GetTime() == 0 ? std::string("?") : DateTimeToXMLDateTime(info.GetTime()));
  }
  return out;
}

std::string RevocationCounts(TElXMLDOMElement* e, TSBXAdESVersion v) {
  TElXMLRevocationValues rv(v, e->GetLocalName());
  rv.LoadFromXML(e);
  rv.LeaveOutUndecoded();
  return Count("crls", rv.GetCRLValues().GetCount()) + Count("ocsps", rv.GetOCSPValues().GetCount()) +
         Count("others", rv.GetOtherValues().GetCount());
}

// The references element of e's name the signature's model read: what of
// it identifies something (the entries that identify nothing are left out
// of it, and named). Nil when the model holds another one.
template <class Refs>
Refs* ReadRefs(Refs* model, const TElXMLDOMElement* e) {
  return model->GetElement() == e ? model : nullptr;
}

// One line for a qualifying property: name, version, details. Values are
// counted as the model reads them: those that do not decode left out.
void PrintProperty(TElXMLDOMElement* e, xades::TElXMLQualifyingProperties& qp) {
  const std::string name = e->GetLocalName();
  TSBXAdESVersion ev = GetXAdESVersionByNamespace(e->GetNamespaceURI());
  TSBXAdESVersion v = qp.GetXAdESVersion();
  std::string line = name + " " + (IsXAdESNamespace(e->GetNamespaceURI()) ? VersionName(ev) : "-");
  if (name == "SigningTime") {
    line += " time=" + Trim(GetElementText(e));
  } else if (name == "SignaturePolicyIdentifier") {
    TElXMLSignaturePolicyIdentifier* p = qp.GetSignedProperties()->GetSignedSignatureProperties()
                                             ->GetSignaturePolicyIdentifier();
    line += p->GetSignaturePolicyImplied() ? " implied"
                                           : " policy=" + p->GetSignaturePolicyId()->GetSigPolicyId()->GetIdentifier();
  } else if (name.find("TimeStamp") != std::string::npos && name != "TimeStampValidationData") {
    line += TokenTimes(e);
  } else if (name == "CompleteCertificateRefs" || name == "AttributeCertificateRefs") {
    TElXMLUnsignedSignatureProperties* usp = qp.GetUnsignedProperties()->GetUnsignedSignatureProperties();
    TElXMLCompleteCertificateRefs* r = ReadRefs(
        name == "CompleteCertificateRefs" ? usp->GetCompleteCertificateRefs() : usp->GetAttributeCertificateRefs(), e);
    if (!r) throw Exception("not the " + name + " the signature reads");
    line += Count("certs", r->GetCertRefs().GetCount());
  } else if (name == "CompleteCertificateRefsV2" || name == "AttributeCertificateRefsV2") {
    TElXMLUnsignedSignatureProperties* usp = qp.GetUnsignedProperties()->GetUnsignedSignatureProperties();
    TElXMLCertIDListV2* r = ReadRefs(name == "CompleteCertificateRefsV2" ? usp->GetCompleteCertificateRefsV2()
                                                                         : usp->GetAttributeCertificateRefsV2(),
                                     e);
    if (!r) throw Exception("not the " + name + " the signature reads");
    line += Count("certs", r->GetCount());
  } else if (name == "CompleteRevocationRefs" || name == "AttributeRevocationRefs") {
    TElXMLUnsignedSignatureProperties* usp = qp.GetUnsignedProperties()->GetUnsignedSignatureProperties();
    TElXMLCompleteRevocationRefs* r = ReadRefs(
        name == "CompleteRevocationRefs" ? usp->GetCompleteRevocationRefs() : usp->GetAttributeRevocationRefs(), e);
    if (!r) throw Exception("not the " + name + " the signature reads");
    // Other references are not read: they are counted apart.
    line += Count("crls", r->GetCRLRefs().GetCount()) + Count("ocsps", r->GetOCSPRefs().GetCount()) +
            Count("others", r->GetOtherRefs().GetCount());
  } else if (name == "CertificateValues" || name == "AttrAuthoritiesCertValues") {
    TElXMLCertificateValues cv(v, name);
    cv.LoadFromXML(e);
    cv.LeaveOutUndecoded();
    line += Count("certs", cv.GetCertificates().GetCount()) + Count("others", cv.GetOtherCertificates().GetCount());
  } else if (name == "RevocationValues" || name == "AttributeRevocationValues") {
    line += RevocationCounts(e, v);
  } else if (name == "CounterSignature") {
    // Listed as held: nothing here checks a counter-signature's value or
    // references.
    line += " not verified";
  } else if (name == "TimeStampValidationData") {
    TElXMLTimeStampValidationData d(XAdES_v1_4_1);
    d.LoadFromXML(e);
    d.LeaveOutUndecoded();
    line += Count("certs", d.HasCertificateValues() ? d.GetCertificateValues()->GetCertificates().GetCount() : 0);
    if (d.HasRevocationValues()) {
      TElXMLRevocationValues* rv = d.GetRevocationValues();
      line += Count("crls", rv->GetCRLValues().GetCount()) + Count("ocsps", rv->GetOCSPValues().GetCount());
    } else {
      line += Count("crls", 0) + Count("ocsps", 0);
    }
  }
  probe::PrintLine(line);
}

TElXMLDOMElement* FirstSignature(TElXMLDOMNode* node) {
  for (TElXMLDOMNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetNodeType() != ELEMENT_NODE) continue;
    auto* e = static_cast<TElXMLDOMElement*>(c);
    if (e->GetLocalName() == "Signature" && e->GetNamespaceURI() == SXMLDSigNamespace) return e;
    if (TElXMLDOMElement* f = FirstSignature(e)) return f;
  }
  return nullptr;
}

int RunProps(const probe::Args& a) {
  if (a.size() != 2) return probe::Usage(kXAdESUsage);
  TElXMLDOMDocument src;
  src.LoadFromBytes(probe::ReadFileArg(a[1]));
  TElXMLDOMElement* sig = FirstSignature(&src);
  if (!sig) throw Exception("no signature in " + a[1]);
  // The properties a reference covers, where the first Object holds others.
  struct XAdESModel {
    XAdESModel() { XAdESStartup(); }
    ~XAdESModel() { XAdESShutdown(); }
  } xadesModel;
  TElXMLVerifier verifier;
  try {
    verifier.Load(sig);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    probe::PrintLine(std::string("signature does not read: ") + e.what());
    return 1;
  }
  if (!verifier.GetQualifyingPropertiesSigned()) {
    probe::PrintLine("the QualifyingProperties of the first signature are not the ones a reference covers");
    return 1;
  }
  for (const TElXMLLeftOutPart& part : verifier.GetLeftOut())
    if (part.Kind == TElXMLLeftOutPart::lokQualifyingProperties)
      probe::PrintLine("qualifying properties ignored: " + part.Reason);
  // The QualifyingProperties element the signature's model read.
  TElXMLDOMElement* e = nullptr;
  if (verifier.GetSignature()->HasQualifyingProperties())
    e = verifier.GetSignature()->GetQualifyingProperties()->GetElement();
  if (!e) throw Exception("no QualifyingProperties in the first signature");
  TSBXAdESVersion v = GetXAdESVersionByNamespace(e->GetNamespaceURI());
  xades::TElXMLQualifyingProperties qp(v);
  qp.LoadFromXML(e);
  // Only the containers the model reads are shown: the SignedProperties
  // bound above and the UnsignedProperties beside it, never one nested
  // deeper in an element of no meaning.
  auto child = [](TElXMLDOMElement* parent, const char* name) -> TElXMLDOMElement* {
    if (parent)
      for (TElXMLDOMElement* c : ChildElements(parent))
        if (c->GetLocalName() == name && c->GetNamespaceURI() == parent->GetNamespaceURI()) return c;
    return nullptr;
  };
  TElXMLDOMElement* signedProperties = child(e, "SignedProperties");
  TElXMLDOMElement* unsignedProperties = child(e, "UnsignedProperties");
  TElXMLDOMElement* ssp = child(signedProperties, "SignedSignatureProperties");
  // The version and form of what the model read, as the verifier gives them.
  probe::PrintLine(std::string("version ") + VersionName(ReadXAdESVersion(qp)));
  probe::PrintLine(std::string("form ") + FormName(ReadXAdESForm(qp)));
  // Signed properties that do not read leave the signature not valid and
  // are not shown; an unsigned one that does not read is named and skipped.
  if (const std::string damage = qp.GetSignedProperties()->GetDamage(); !damage.empty()) {
    probe::PrintLine("signed properties damaged: " + damage);
    return 1;
  }
  TElXMLDOMElement* sdop = child(signedProperties, "SignedDataObjectProperties");
  TElXMLDOMElement* uspElement = child(unsignedProperties, "UnsignedSignatureProperties");
  TElXMLDOMElement* udop = child(unsignedProperties, "UnsignedDataObjectProperties");
  // Only what the model reads is shown; what it left out, signed or
  // unsigned, is named from the one list the verifier keeps.
  for (TElXMLDOMElement* c : {ssp, sdop, uspElement, udop})
    if (c)
      for (TElXMLDOMElement* p : ChildElements(c)) {
        // The parts the model left out are not shown; they, and the values
        // it left out of a property, are named after them.
        if (qp.IsLeftOut(p)) continue;
        std::string damage;
        ReadXMLPart(damage, p->GetLocalName(), [&] { PrintProperty(p, qp); });
        if (!damage.empty()) probe::PrintLine("ignored " + damage);
      }
  for (const TElXMLLeftOutPart& part : verifier.GetLeftOut())
    if (part.Kind != TElXMLLeftOutPart::lokQualifyingProperties) probe::PrintLine("ignored " + part.Reason);
  return 0;
}

int RunRef(const probe::Args& a) {
  if (a.size() < 3 || (a[1] != "crl" && a[1] != "ocsp")) return probe::Usage(kXAdESUsage);
  bool crl = a[1] == "crl";
  TElXMLDigestMethod digest = xdmSHA256;
  TSBXAdESVersion version = XAdES_v1_3_2;
  bool byKey = false;
  for (size_t i = 3; i < a.size(); ++i) {
    if (crl && a[i] == "--digest" && i + 1 < a.size()) digest = ParseDigest(a[++i]);
    else if (!crl && a[i] == "--by-key") byKey = true;
    else if (a[i] == "--version" && i + 1 < a.size()) version = ParseVersion(a[++i]);
    else return probe::Usage(kXAdESUsage);
  }
  ByteArray der = probe::ReadFileArg(a[2]);
  TElXMLDOMDocument out;
  TElXMLDOMElement* root =
      NewRoot(out, {{"ds", SXMLDSigNamespace}, {"xades", GetXAdESNamespaceURI(version, false)}});
  if (crl) {
    TElCertificateRevocationList list;
    int32_t r = list.LoadFromBuffer(der);
    if (r != 0) throw Exception("not a CRL (" + std::to_string(r) + ")");
    TElXMLCRLRefs refs;
    refs.AddCRL(&list, digest, version);
    PrintCanonical(root, refs.GetItem(0)->SaveToXML(&out));
  } else {
    TElOCSPResponse response;
    response.Load(der);
    TElXMLOCSPRefs refs;
    refs.AddOCSPResponse(&response, byKey, digest, version);
    PrintCanonical(root, refs.GetItem(0)->SaveToXML(&out));
  }
  return 0;
}

// Keeps the request of the first exchange and answers nothing, so that
// nothing is written into the signature.
class RequestCapturingClient : public TElCustomTSPClient {
public:
  using TElCustomTSPClient::Timestamp;
  int32_t Timestamp(ByteSpan Hash, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override {
    Status = psRejection;
    FailureInfo = 0;
    if (Request.empty()) CreateRequest(Hash, Request);
    return TSP_NO_REPLY;
  }
  ByteArray Request;
};

const std::map<std::string, int32_t>& TimestampKinds() {
  static const std::map<std::string, int32_t> kKinds = {
      {"signature", 1}, {"refs", 2}, {"sigandrefs", 3}, {"archive", 7}, {"alldataobjects", 8}};
  return kKinds;
}

// The first signature of a document with a processor set on its parts.
// Same-document references are bound to what they name; others keep no data.
struct SignatureUnderTest {
  explicit SignatureUnderTest(const std::string& file) {
    src.LoadFromBytes(probe::ReadFileArg(file));
    TElXMLDOMElement* sig = FirstSignature(&src);
    if (!sig) throw Exception("no signature in " + file);
    TElXMLDOMElement* qpElement = FindXAdESElement(sig, "QualifyingProperties");
    if (!qpElement) throw Exception("no QualifyingProperties in the first signature");
    qp = std::make_unique<xades::TElXMLQualifyingProperties>(GetXAdESVersionByNamespace(qpElement->GetNamespaceURI()));
    qp->LoadFromXML(qpElement);
    processor.SetQualifyingProperties(qp.get(), false);
    TElXMLDOMElement* signedInfo = FindChildElement(sig, "SignedInfo", SXMLDSigNamespace);
    processor.SetSignedInfoElement(signedInfo);
    processor.SetSignatureValueElement(FindChildElement(sig, "SignatureValue", SXMLDSigNamespace));
    for (TElXMLDOMElement* e : signedInfo ? ChildElements(signedInfo) : std::vector<TElXMLDOMElement*>{}) {
      if (e->GetLocalName() != "Reference" || e->GetNamespaceURI() != SXMLDSigNamespace) continue;
      auto ref = std::make_unique<TElXMLReference>();
      ref->LoadFromXML(e);
      std::string id;
      if (ref->GetURIPresent() && ref->GetURI().empty()) ref->SetDataNode(src.GetDocumentElement());
      else if (ParseIDReferenceURI(ref->GetURI(), id)) ref->SetDataNode(FindElementByID(src.GetDocumentElement(), id));
      references.Add(std::move(ref));
    }
    processor.SetReferences(&references);
    if (TElXMLDOMElement* k = FindChildElement(sig, "KeyInfo", SXMLDSigNamespace)) {
      keyInfo.LoadFromXML(k);
      processor.SetKeyInfo(&keyInfo);
    }
    for (TElXMLDOMElement* e : ChildElements(sig)) {
      if (e->GetLocalName() != "Object" || e->GetNamespaceURI() != SXMLDSigNamespace) continue;
      auto object = std::make_unique<TElXMLObject>();
      object->LoadFromXML(e);
      objects.Add(std::move(object));
    }
    processor.SetObjects(&objects);
    processor.UpdateFormAndVersion();
  }

  TElXMLDOMDocument src;
  std::unique_ptr<xades::TElXMLQualifyingProperties> qp;
  TElXMLReferenceList references;
  TElXMLKeyInfo keyInfo;
  TElXMLObjectList objects;
  TElXAdESProcessor processor;
};

int RunTsq(const probe::Args& a) {
  static const std::map<std::string, int32_t> kHashes = {{"sha1", SB_ALGORITHM_DGST_SHA1},
                                                         {"sha256", SB_ALGORITHM_DGST_SHA256},
                                                         {"sha384", SB_ALGORITHM_DGST_SHA384},
                                                         {"sha512", SB_ALGORITHM_DGST_SHA512}};
  if (a.size() < 3 || !TimestampKinds().count(a[2])) return probe::Usage(kXAdESUsage);
  int32_t hash = SB_ALGORITHM_DGST_SHA256;
  bool v141 = false;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--hash" && i + 1 < a.size() && kHashes.count(a[i + 1])) hash = kHashes.at(a[++i]);
    else if (a[i] == "--v141") v141 = true;
    else return probe::Usage(kXAdESUsage);
  }
  SignatureUnderTest s(a[1]);
  if (v141) s.processor.SetXAdESVersion(XAdES_v1_4_1);
  RequestCapturingClient client;
  client.SetHashAlgorithm(hash);
  const int32_t kind = TimestampKinds().at(a[2]);
  if (kind == 8) {
    // The data references alone: SignedProperties is digested after them.
    TElXMLDOMElement* sp = s.qp->GetSignedPropertiesElement();
    for (int32_t i = s.references.GetCount() - 1; i >= 0; --i) {
      TElXMLReference* ref = s.references.GetReference(i);
      if ((sp && ref->GetDataNode() == sp) || ref->GetType().find("#SignedProperties") != std::string::npos)
        s.references.Delete(i);
    }
    int32_t result = 0;
    s.processor.CreateTimestampElement(&client, "AllDataObjectsTimeStamp", &s.references, nullptr, false, result);
  } else {
    s.processor.InternalAddTimestamp(&client, kind, nullptr);
  }
  if (client.Request.empty()) throw Exception("no request was made");
  probe::WriteStdout(client.Request);
  return 0;
}

// Answers with a token read from a file.
class StoredTokenClient : public TElCustomTSPClient {
public:
  explicit StoredTokenClient(ByteArray token) : FToken(std::move(token)) {}
  using TElCustomTSPClient::Timestamp;
  int32_t Timestamp(ByteSpan, TSBPKIStatus& Status, int32_t& FailureInfo, ByteArray& Token) override {
    Status = psGranted;
    FailureInfo = 0;
    Token = FToken;
    return 0;
  }

private:
  ByteArray FToken;
};

// A TSA client that runs CMD with the TimeStampReq on stdin and takes the
// reply from its stdout.
std::unique_ptr<TElCustomTSPClient> CommandTSPClient(const std::string& command) {
  auto file = std::make_unique<TElFileTSPClient>();
  file->OnTimestampNeeded = [command](TObject*, TElStream* request, TElStream* reply, bool& succeeded) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string in = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovik_probe_tsq_" + std::to_string(getpid());
    ByteArray req(size_t(request->GetSize()));
    request->Read(req.data(), int64_t(req.size()));
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) throw Exception("cannot write " + in);
    std::fwrite(req.data(), 1, req.size(), f);
    std::fclose(f);
    FILE* p = popen(("(" + command + ") < '" + in + "'").c_str(), "r");
    if (!p) throw Exception("cannot run " + command);
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) reply->Write(buf, int64_t(n));
    succeeded = pclose(p) == 0;
    std::remove(in.c_str());
  };
  // The token is checked afterwards with openssl ts -verify; the probe
  // takes any TSA certificate.
  file->OnCertificateValidate = [](TObject*, TElX509Certificate*, TElCustomCertStorage*,
                                   TSBCertificateValidity& validity, TSBCertificateValidityReason&, bool&) {
    validity = cvOk;
  };
  return file;
}

int RunAddTimestamp(const probe::Args& a) {
  if (a.size() < 5 || !TimestampKinds().count(a[2]) || a[2] == "alldataobjects") return probe::Usage(kXAdESUsage);
  std::string token, command;
  bool v141 = false;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "--token" && i + 1 < a.size()) token = a[++i];
    else if (a[i] == "--tsa-cmd" && i + 1 < a.size()) command = a[++i];
    else if (a[i] == "--v141") v141 = true;
    else return probe::Usage(kXAdESUsage);
  }
  if (token.empty() == command.empty()) return probe::Usage(kXAdESUsage);
  SignatureUnderTest s(a[1]);
  if (v141) s.processor.SetXAdESVersion(XAdES_v1_4_1);
  std::unique_ptr<TElCustomTSPClient> client;
  if (!token.empty())
    client = std::make_unique<StoredTokenClient>(probe::ReadFileArg(token));
  else
    client = CommandTSPClient(command);
  client->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  const int32_t result = s.processor.InternalAddTimestamp(client.get(), TimestampKinds().at(a[2]), nullptr);
  if (result != 0) throw Exception("the time-stamp was not added (" + std::to_string(result) + ")");
  TElMemoryStream out;
  s.src.SaveToStream(out);
  probe::WriteStdout(out.Bytes());
  return 0;
}


int RunCountersign(const probe::Args& a) {
  if (a.size() != 4) return probe::Usage(kXAdESUsage);
  SignatureUnderTest s(a[1]);
  TElMemoryCertStorage storage;
  if (!probe::LoadSigningCertificate(a[2], a[3], storage)) return 1;
  TElX509Certificate* cert = storage.GetCertificate(0).get();
  TElXMLSigner signer;
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(dynamic_cast<TElECKeyMaterial*>(cert->GetKeyMaterial()) ? xsmECDSA_SHA256
                                                                                    : xsmRSA_SHA256);
  signer.SetCanonicalizationMethod(xcmExclCanon);
  TElXMLKeyInfoX509Data keyData(false);
  keyData.SetCertificate(cert);
  signer.SetKeyData(&keyData);
  TElXMLDOMElement* value = s.processor.GetSignatureValueElement();
  if (!value) throw Exception("the signature has no SignatureValue");
  if (value->GetAttribute("Id").empty()) value->SetAttribute("Id", "countersigned-value");
  TElXMLReferenceList references;
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("#" + value->GetAttribute("Id"));
  ref->SetDigestMethod(xdmSHA256);
  ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
  references.Add(std::move(ref));
  signer.SetReferences(&references);
  s.processor.AddCounterSignature(&signer, nullptr);
  TElMemoryStream out;
  s.src.SaveToStream(out);
  probe::WriteStdout(out.Bytes());
  return 0;
}

// The DER of each PEM block of the type in the file, or the file as DER.
std::vector<ByteArray> DERBlocks(const std::string& path, const std::string& type) {
  return probe::Blocks(probe::ReadFileArg(path), type);
}

std::string Sha256Hex(ByteSpan data) {
  return BinaryToHexLower(TElHashFunction::Hash(SB_ALGORITHM_DGST_SHA256, data.data(), int32_t(data.size())));
}

// The trust and validation data options of chain and add-validation-data.
struct ValidationInputs {
  TElMemoryCertStorage trusted, known;
  TElMemoryCRLStorage crls;
  TElOCSPResponseList ocsps;
  TDateTime moment = 0;
  bool haveTrusted = false;

  static void AddCertificates(TElMemoryCertStorage& storage, const std::string& path) {
    for (const ByteArray& der : DERBlocks(path, "CERTIFICATE")) {
      TElX509Certificate c;
      c.LoadFromBuffer(der);
      storage.Add(&c);
    }
  }
  // Takes the option at a[i] (and its value); false for anything else.
  bool Take(const probe::Args& a, size_t& i) {
    if (i + 1 >= a.size()) return false;
    const std::string& o = a[i];
    const std::string& v = a[i + 1];
    if (o == "--trusted") {
      AddCertificates(trusted, v);
      haveTrusted = true;
    } else if (o == "--known") {
      AddCertificates(known, v);
    } else if (o == "--crl") {
      for (const ByteArray& der : DERBlocks(v, "X509 CRL")) {
        TElCertificateRevocationList crl;
        if (crl.LoadFromBuffer(der) != 0) throw Exception("not a CRL: " + v);
        crls.Add(&crl);
      }
    } else if (o == "--ocsp") {
      auto response = std::make_unique<TElOCSPResponse>();
      response->Load(probe::ReadFileArg(v));
      ocsps.push_back(std::move(response));
    } else if (o == "--moment") {
      if (!probe::ParseMoment(v, moment)) return false;
    } else {
      return false;
    }
    ++i;
    return true;
  }
  // Offline validation with what the signature carries plus these.
  void Apply(TElXAdESProcessor& p) {
    p.SetTrustedCertificates(&trusted);
    p.SetOfflineMode(true);
    p.SetValidationMoment(moment);
    p.PrepareKnownValidationData();
    for (int32_t i = 0; i < known.GetCount(); ++i)
      if (p.GetKnownCertificates().IndexOf(known.GetCertificate(i).get()) < 0)
        p.GetKnownCertificates().Add(known.GetCertificate(i).get());
    for (int32_t i = 0; i < crls.GetCount(); ++i)
      if (p.GetKnownCRLs().IndexOf(crls.GetCRL(i).get()) < 0) p.GetKnownCRLs().Add(crls.GetCRL(i).get());
    for (auto& response : ocsps) p.GetKnownOCSPResponses().push_back(std::move(response));
    ocsps.clear();
  }
};

int RunChain(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(kXAdESUsage);
  ValidationInputs in;
  for (size_t i = 2; i < a.size(); ++i)
    if (!in.Take(a, i)) return probe::Usage(kXAdESUsage);
  if (!in.haveTrusted) return probe::Usage(kXAdESUsage);
  SignatureUnderTest s(a[1]);
  TElXAdESProcessor& p = s.processor;
  in.Apply(p);

  TElX509Certificate* signer = p.GetSigningCertificate();
  if (!signer) {
    probe::PrintLine("signer none");
    return 1;
  }
  probe::PrintLine("signer " + probe::OpenSSLNameLine(signer->GetSubjectRDN()));
  TElMemoryCertStorage usedCerts;
  TElMemoryCRLStorage usedCRLs;
  TElOCSPResponseList usedOCSPs;
  const int32_t outcome = p.ValidateCertificateChain(signer, &usedCerts, &usedCRLs, &usedOCSPs);
  probe::PrintLine("outcome " + std::to_string(outcome) + " " + CertificateValidityToString(p.GetLastChainValidity()) +
                   " " + CertificateReasonsToString(p.GetLastChainValidityReason()));
  for (int32_t i = 0; i < usedCerts.GetCount(); ++i)
    probe::PrintLine("certificate " + probe::OpenSSLNameLine(usedCerts.GetCertificate(i)->GetSubjectRDN()));
  for (int32_t i = 0; i < usedCRLs.GetCount(); ++i) {
    TElCRLRef crl = usedCRLs.GetCRL(i);
    probe::PrintLine("crl " + probe::OpenSSLNameLine(crl->GetIssuer()) + " sha256=" + Sha256Hex(crl->GetCRLBinary()));
  }
  for (const auto& response : usedOCSPs) probe::PrintLine("ocsp sha256=" + Sha256Hex(response->GetData()));
  return 0;
}

// ---- signing and verifying

TSBXAdESForm ParseForm(const std::string& f) {
  static const std::map<std::string, TSBXAdESForm> kForms = {
      {"BES", XAdES_BES},       {"EPES", XAdES_EPES},         {"T", XAdES_T},          {"C", XAdES_C},
      {"X", XAdES_X},           {"XL", XAdES_X_L},            {"A", XAdES_A},          {"E-BES", XAdES_E_BES},
      {"E-EPES", XAdES_E_EPES}, {"E-T", XAdES_E_T},           {"E-C", XAdES_E_C},      {"E-X", XAdES_E_X},
      {"E-XL", XAdES_E_X_L},    {"E-XLong", XAdES_E_X_Long}, {"E-A", XAdES_E_A}};
  auto it = kForms.find(f);
  if (it == kForms.end()) throw Exception("unknown XAdES form " + f);
  return it->second;
}

const char* XAdESSignUsage =
    "xades sign DOC CERT KEY [--version 1.1.1|1.2.2|1.3.2|1.4.1] [--form BES|EPES|T|C|X|XL|A|E-...] "
    "[--policy OID:HASHB64] [--role TEXT] [--place TEXT] [--tsa-cmd CMD] [--trusted ROOT] [--crl F]... [--ocsp F]...";

int RunSign(const probe::Args& a) {
  if (a.size() < 4) return probe::Usage(XAdESSignUsage);
  TSBXAdESVersion version = XAdES_v1_3_2;
  std::string form = "BES", policy, role, place, command;
  ValidationInputs in;
  for (size_t i = 4; i < a.size(); ++i) {
    const bool value = i + 1 < a.size();
    if (!value) return probe::Usage(XAdESSignUsage);
    const std::string& o = a[i];
    if (o == "--version") version = ParseVersion(a[++i]);
    else if (o == "--form") form = a[++i];
    else if (o == "--policy") policy = a[++i];
    else if (o == "--role") role = a[++i];
    else if (o == "--place") place = a[++i];
    else if (o == "--tsa-cmd") command = a[++i];
    else if ((o != "--trusted" && o != "--crl" && o != "--ocsp") || !in.Take(a, i)) return probe::Usage(XAdESSignUsage);
  }
  XAdESStartup();
  TElMemoryCertStorage storage;
  if (!probe::LoadSigningCertificate(a[2], a[3], storage)) return 2;
  TElCertificateRef cert = storage.GetCertificate(0);
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(probe::ReadFileArg(a[1]));

  TElXMLSigner signer;
  signer.SetSignatureMethodType(xmtSig);
  signer.SetSignatureMethod(dynamic_cast<TElECKeyMaterial*>(cert->GetKeyMaterial()) ? xsmECDSA_SHA256 : xsmRSA_SHA256);
  signer.SetCanonicalizationMethod(xcmExclCanon);
  TElXMLKeyInfoX509Data keyData(false);
  keyData.SetCertificate(cert.get());
  keyData.SetIncludeKeyValue(false);
  signer.SetKeyData(&keyData);
  auto ref = std::make_unique<TElXMLReference>();
  ref->SetURI("");
  ref->SetDigestMethod(xdmSHA256);
  ref->GetTransformChain()->AddEnvelopedSignatureTransform();
  ref->GetTransformChain()->Add(std::make_unique<TElXMLC14NTransform>(xcmExclCanon));
  signer.GetReferences()->Add(std::move(ref));

  xades::TElXAdESSigner xs;
  xs.SetXAdESVersion(version);
  const TSBXAdESForm target = ParseForm(form);
  xs.SetXAdESForm(target);
  // SHA-256 throughout, as the components sign.
  xs.SetSigningCertificatesDigestMethod(xdmSHA256);
  xs.SetSignedPropertiesReferenceDigestMethod(xdmSHA256);
  xs.SetSigningCertificates(&storage);
  xs.SetSigningTime(NowUTC());
  const bool extended = IsExtendedXAdESForm(target);
  if (!policy.empty()) {
    const size_t colon = policy.find(':');
    if (colon == std::string::npos) return probe::Usage(XAdESSignUsage);
    TElXMLSignaturePolicyId* p = xs.GetPolicyId();
    p->GetSigPolicyId()->SetIdentifier(policy.substr(0, colon));
    p->GetSigPolicyId()->SetQualifier(xqtOIDAsURN);
    p->GetSigPolicyHash()->SetDigestMethod(DigestMethodToURI(xdmSHA256));
    p->GetSigPolicyHash()->SetDigestValue(Base64TextToBytes(policy.substr(colon + 1)));
  }
  uint32_t included = 0;
  if (!role.empty()) {
    if (extended) {
      xs.GetSignerRoleV2()->GetClaimedRoles().AddClaimedRole(XAdES_v1_3_2, &doc, role);
      included |= 1u << xipSignerRoleV2;
    } else {
      xs.GetSignerRole()->GetClaimedRoles().AddClaimedRole(version, &doc, role);
      included |= 1u << xipSignerRole;
    }
  }
  if (!place.empty()) {
    if (extended) {
      xs.GetProductionPlaceV2()->SetFromText(place);
      included |= 1u << xipProductionPlaceV2;
    } else {
      xs.GetProductionPlace()->SetFromText(place);
      included |= 1u << xipProductionPlace;
    }
  }
  xs.SetIncluded(included);
  std::unique_ptr<TElCustomTSPClient> tsa;
  if (!command.empty()) {
    tsa = CommandTSPClient(command);
    tsa->SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
    xs.SetTSPClient(tsa.get());
  }
  xs.SetValidationDataRefsDigestMethod(xdmSHA256);
  xs.Generate();
  // Validation data (forms from C up) come from the files given, offline.
  in.Apply(xs);
  signer.SetXAdESProcessor(&xs);
  TElXMLDOMNode* node = doc.GetDocumentElement();
  signer.Save(node);
  probe::WriteStdout(doc.SaveToBytes());
  XAdESShutdown();
  return 0;
}

const char* XAdESVerifyUsage =
    "xades verify FILE [--trusted ROOT]... [--crl F]... [--ocsp F]... [--moment YYYYMMDDhhmmssZ] [--no-legacy]";

int RunVerify(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(XAdESVerifyUsage);
  ValidationInputs in;
  xades::TElXAdESVerifier xv;
  bool legacy = true;
  for (size_t i = 2; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--no-legacy") {
      legacy = false;
      continue;
    }
    if ((o != "--trusted" && o != "--crl" && o != "--ocsp" && o != "--moment") || !in.Take(a, i))
      return probe::Usage(XAdESVerifyUsage);
  }
  UseLegacyAdESValidation = legacy;
  XAdESStartup();
  TElXMLDOMDocument doc;
  doc.LoadFromBytes(probe::ReadFileArg(a[1]));
  TElXMLDOMElement* sig = FirstSignature(&doc);
  if (!sig) throw Exception("no signature in " + a[1]);
  TElXMLVerifier verifier;
  verifier.SetXAdESProcessor(&xv);
  try {
    verifier.Load(sig);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    probe::PrintLine(std::string("xml invalid: ") + e.what());
    XAdESShutdown();
    return 1;
  }
  const bool value = verifier.ValidateSignature();
  const bool references = value && verifier.ValidateReference(nullptr);
  probe::PrintLine(std::string("xml ") + (value && references ? "valid" : value ? "references-invalid" : "invalid"));
  probe::PrintLine(std::string("version ") + VersionName(xv.GetXAdESVersion()));
  probe::PrintLine(std::string("form ") + FormName(xv.GetXAdESForm()));
  in.Apply(xv);
  std::vector<std::string> stamps;
  static const char* kTypes[] = {"unknown", "individual", "all", "signature", "refs-only", "sig-and-refs", "archive"};
  static const char* kValidity[] = {"ok", "self-signed", "invalid", "storage-error", "unvalidated"};
  xv.OnTimestampValidationResult = [&](TObject*, TElClientTSPInfo* info, TSBXAdESTimestampType type, bool valid,
                                       TSBCertificateValidity validity, TSBCertificateValidityReason) {
    stamps.push_back(std::string("timestamp ") + kTypes[type] +
                     " genTime=" + (info ? DateTimeToText(info->GetTime()) : std::string("none")) +
                     " imprint=" + (valid ? "ok" : "bad") + " chain=" + kValidity[validity]);
  };
  uint32_t reasons = 0;
  const int32_t outcome = xv.Validate(nullptr, true, true, reasons);
  const std::string names = XAdESValidationReasonsToString(reasons);
  probe::PrintLine("outcome " + std::to_string(outcome) + (names.empty() ? "" : " " + names));
  for (const std::string& line : stamps) probe::PrintLine(line);
  for (const std::string& line : xv.GetValidationLog()) probe::PrintLine("log " + line);
  XAdESShutdown();
  return outcome == 2 && value && references ? 0 : 1;
}

int RunAddValidationData(const probe::Args& a) {
  if (a.size() < 2) return probe::Usage(kXAdESUsage);
  ValidationInputs in;
  bool refs = false, values = false, tsvd = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--refs") refs = true;
    else if (a[i] == "--values") values = true;
    else if (a[i] == "--tsvd") tsvd = true;
    else if (a[i] == "--moment" || !in.Take(a, i)) return probe::Usage(kXAdESUsage);
  }
  if (!in.haveTrusted) return probe::Usage(kXAdESUsage);
  SignatureUnderTest s(a[1]);
  TElXAdESProcessor& p = s.processor;
  in.Apply(p);
  const std::string unchanged = "nothing is written: the signature is left as it was";
  auto check = [&](const char* what, int32_t outcome) {
    if (outcome == 2) return true;
    std::fprintf(stderr, "%s: outcome %d %s %s; %s\n", what, int(outcome),
                 CertificateValidityToString(p.GetLastChainValidity()).c_str(),
                 CertificateReasonsToString(p.GetLastChainValidityReason()).c_str(), unchanged.c_str());
    return false;
  };
  const uint32_t all = (1u << xvrdCertificates) | (1u << xvrdCRLs) | (1u << xvrdOCSPResponses);
  // The steps asked for are one upgrade: one that fails takes back the
  // ones before it, and the document is as it was read.
  TElXAdESProcessor::TUpgradeScope upgrade(p);
  try {
    if (refs && !check("refs", p.AddValidationDataRefs(nullptr, all, xdmSHA256, nullptr))) return 1;
    if (values && !check("values", p.AddValidationDataValues(nullptr, all, nullptr))) return 1;
    if (tsvd && !check("tsvd", p.AddTimestampValidationData(all, nullptr))) return 1;
  } catch (const std::exception& e) {
    // The refusal itself is reported as every other one is.
    if (!IsFatalException(e)) std::fprintf(stderr, "%s\n", unchanged.c_str());
    throw;
  }
  upgrade.Commit();
  TElMemoryStream out;
  s.src.SaveToStream(out);
  probe::WriteStdout(out.Bytes());
  return 0;
}

int RunXAdES(const probe::Args& a) {
  if (a.empty()) return probe::Usage(kXAdESUsage);
  if (a[0] == "element") return RunElement(a);
  if (a[0] == "certid") return RunCertID(a);
  if (a[0] == "certid-match") return RunCertIDMatch(a);
  if (a[0] == "props") return RunProps(a);
  if (a[0] == "ref") return RunRef(a);
  if (a[0] == "tsq") return RunTsq(a);
  if (a[0] == "add-timestamp") return RunAddTimestamp(a);
  if (a[0] == "sign") return RunSign(a);
  if (a[0] == "verify") return RunVerify(a);
  if (a[0] == "countersign") return RunCountersign(a);
  if (a[0] == "chain") return RunChain(a);
  if (a[0] == "add-validation-data") return RunAddValidationData(a);
  return probe::Usage(kXAdESUsage);
}

probe::ProbeCommand cmd("xades", kXAdESUsage, RunXAdES);

}  // namespace
