#pragma once
// A signed XAdES text taken apart around the Object that holds its
// QualifyingProperties, with an unsigned copy of that Object (its Ids
// renamed, SigningTime 2099-01-01, and a signature policy, a signer role
// and a commitment type of its own) and the signed Object with its
// QualifyingProperties wrapped in an element of their own (still covered
// by the SignedProperties reference, but held by no Object directly).
#include <regex>
#include <string>
#include <vector>

namespace ovik::test {

struct XAdESObjectCopies {
  std::string before, signedObject, after, fake, wrapped;
  // The SignedProperties of the signed Object and of the copy, each with
  // the declarations its QualifyingProperties made for it, so that it reads
  // the same outside; the copy's SigningTime alone changed, its Ids kept.
  std::string signedProperties, fakeProperties, sameIds;
  size_t propertiesFrom = 0, propertiesTo = 0;  // where the signed Object holds its SignedProperties
  bool ok = false;
};

inline XAdESObjectCopies CopyXAdESObject(const std::string& text) {
  XAdESObjectCopies c;
  static const std::regex object("<([A-Za-z0-9]+:)?Object[ >][\\s\\S]*?</([A-Za-z0-9]+:)?Object>");
  std::smatch m;
  for (auto it = text.cbegin(); std::regex_search(it, text.cend(), m, object); it = m[0].second)
    if (m.str(0).find("QualifyingProperties") != std::string::npos) break;
  if (m.empty() || m.str(0).find("QualifyingProperties") == std::string::npos) return c;
  c.signedObject = m.str(0);
  c.before = m.prefix();
  c.after = m.suffix();
  const std::string& s = c.signedObject;
  const size_t tag = s.find("SigningTime>");
  if (tag == std::string::npos) return c;
  const size_t open = s.rfind('<', tag);
  const std::string x = s.substr(open + 1, tag - open - 1);  // the XAdES prefix with its colon
  std::string f = std::regex_replace(s, std::regex(" Id=\""), " Id=\"fake-");
  const size_t t = f.find("SigningTime>") + std::string("SigningTime>").size();
  f.replace(t, f.find('<', t) - t, "2099-01-01T00:00:00Z");
  const std::string ds = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
  const std::string claims =
      "<" + x + "SignaturePolicyIdentifier><" + x + "SignaturePolicyId><" + x + "SigPolicyId><" + x +
      "Identifier>urn:fake-policy</" + x + "Identifier></" + x + "SigPolicyId><" + x + "SigPolicyHash><ds:DigestMethod " +
      ds + " Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue " + ds + ">AAAA</ds:DigestValue></" +
      x + "SigPolicyHash></" + x + "SignaturePolicyId></" + x + "SignaturePolicyIdentifier><" + x + "SignerRole><" + x +
      "ClaimedRoles><" + x + "ClaimedRole>fake role</" + x + "ClaimedRole></" + x + "ClaimedRoles></" + x +
      "SignerRole>";
  const std::string commitment = "<" + x + "CommitmentTypeIndication><" + x + "CommitmentTypeId><" + x +
                                 "Identifier>http://uri.etsi.org/01903/v1.2.2#ProofOfOrigin</" + x + "Identifier></" +
                                 x + "CommitmentTypeId><" + x + "AllSignedDataObjects/></" + x +
                                 "CommitmentTypeIndication>";
  const size_t ssp = f.find("</" + x + "SignedSignatureProperties>");
  if (ssp == std::string::npos) return c;
  f.insert(ssp, claims);
  if (const size_t sdo = f.find("</" + x + "SignedDataObjectProperties>"); sdo != std::string::npos)
    f.insert(sdo, commitment);
  else
    f.insert(f.find("</" + x + "SignedProperties>"),
             "<" + x + "SignedDataObjectProperties>" + commitment + "</" + x + "SignedDataObjectProperties>");
  c.fake = f;
  const size_t qpOpen = s.find('>') + 1, qpClose = s.rfind("</");
  c.wrapped = s.substr(0, qpOpen) + "<Wrap>" + s.substr(qpOpen, qpClose - qpOpen) + "</Wrap>" + s.substr(qpClose);
  const std::string spOpen = "<" + x + "SignedProperties", spClose = "</" + x + "SignedProperties>";
  const size_t qpTag = s.find("<" + x + "QualifyingProperties");
  if (qpTag == std::string::npos || s.find(spOpen) == std::string::npos) return c;
  const std::string qpStart = s.substr(qpTag, s.find('>', qpTag) - qpTag);
  std::string declarations;
  static const std::regex declaration(" xmlns(:[A-Za-z0-9]+)?=\"[^\"]*\"");
  for (auto it = std::sregex_iterator(qpStart.begin(), qpStart.end(), declaration); it != std::sregex_iterator(); ++it)
    declarations += it->str();
  auto properties = [&](const std::string& object) {
    const size_t from = object.find(spOpen), to = object.find(spClose) + spClose.size();
    return object.substr(from, to - from).insert(spOpen.size(), declarations);
  };
  c.propertiesFrom = s.find(spOpen);
  c.propertiesTo = s.find(spClose) + spClose.size();
  c.signedProperties = properties(s);
  c.fakeProperties = properties(f);
  std::string same = s;
  const size_t st = same.find("SigningTime>") + std::string("SigningTime>").size();
  c.sameIds = same.replace(st, same.find('<', st) - st, "2099-01-01T00:00:00Z");
  c.ok = true;
  return c;
}

// Placements of SignedProperties around the signed one, each with what the
// verifier must say: whether the properties in use are the ones a reference
// covers (bound, the signing time then the signed one), and xmlsec1's
// verdict on the same text, which the signature value and references must
// match, xmlsec1 knowing no qualifying properties (checked with
// `xmlsec1 --verify --insecure --id-attr:Id SignedProperties FILE` on each
// row's text; "FAIL" there: the Id is carried twice).
struct XAdESPlacementRow {
  const char* what;
  std::string text;
  bool bound;
  const char* xmlsec1;
};

inline std::vector<XAdESPlacementRow> XAdESPlacementRows(const XAdESObjectCopies& c) {
  const std::string& s = c.signedObject;
  const size_t sp = c.propertiesFrom, spTo = c.propertiesTo;
  const std::string open = s.substr(0, s.find('>') + 1);  // the Object's start tag
  const std::string ds = open.substr(1, open.find("Object") - 1);  // its prefix with the colon
  const std::string fakeWrapped = "<Wrap>" + c.fakeProperties + "</Wrap>";
  const std::string withoutSigned = s.substr(0, sp) + fakeWrapped + s.substr(spTo);
  return {
      {"fake wrapped before the signed one", c.before + s.substr(0, sp) + fakeWrapped + s.substr(sp) + c.after, true,
       "OK"},
      {"fake wrapped after the signed one", c.before + s.substr(0, spTo) + fakeWrapped + s.substr(spTo) + c.after,
       true, "OK"},
      {"fake wrapped, the signed one moved to another Object",
       c.before + withoutSigned + "<" + ds + "Object>" + c.signedProperties + "</" + ds + "Object>" + c.after, false,
       "OK"},
      {"two Objects with one Id", c.before + s + c.sameIds + c.after, false, "FAIL"},
      {"properties of another signature",
       c.before + c.fake + "<" + ds + "Object><" + ds + "Signature Id=\"other\">" + s + "</" + ds + "Signature></" +
           ds + "Object>" + c.after,
       false, "OK"},
  };
}

// The signature put together again with the copy before and after the
// signed Object (still valid: the signed one is found), and with the signed
// properties wrapped (invalid: none that is used is signed).
struct XAdESObjectCopyRow {
  const char* what;
  std::string text;
  bool valid;
};

inline std::vector<XAdESObjectCopyRow> XAdESObjectCopyRows(const XAdESObjectCopies& c) {
  return {{"copy before", c.before + c.fake + c.signedObject + c.after, true},
          {"copy after", c.before + c.signedObject + c.fake + c.after, true},
          {"signed ones wrapped", c.before + c.fake + c.wrapped + c.after, false}};
}

}  // namespace ovik::test
