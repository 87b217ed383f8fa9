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
  c.ok = true;
  return c;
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
