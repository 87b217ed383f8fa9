/*
 * Supplies the texts that XML errors are thrown with, the helper that raises the index error, and
 * the URIs by which standards and algorithms are recognised. A TElVersionURI is either a base,
 * with its own list of accepted URIs, or a variant made from a base and a suffix. MatchesURI
 * answers for a variant by taking the suffix off and asking the base, so the aliases are listed
 * once, with the base. The objects are private to this file; other code reaches them through the
 * references at the end.
 */
#include "xml/core/xml_errors.h"

#include "rtl/text.h"

namespace ovik {

// A text with placeholders has to agree in number and type with the arguments handed to Format.
// Changing %d or %s here means changing the throwing code as well.
const char* const SXMLIndexOutOfBounds = "Index out of bounds (%d).";
const char* const SXMLPrefixListNotSupported =
    "Canonicalization method doesn't support InclusiveNamespaces PrefixList.";
const char* const SXMLNoDocument = "No XML document available.";
const char* const SXMLNoElement = "No XML element available.";
const char* const SXMLNoNode = "No XML node available.";
const char* const SXMLInvalidNode = "Invalid XML node.";
const char* const SXMLInvalidElement = "Invalid XML element.";
const char* const SXMLInvalidElementExpected = "Invalid XML element: expected %s:%s element";
const char* const SXMLElementNotFound = "XML element '%s' not found.";
const char* const SXMLUnexpectedElement = "Unexpected XML element: %s";
const char* const SXMLInvalidElementName = "Invalid XML element: %s:%s";
const char* const SXMLInvalidCharacter = "Invalid character at position: %d";
const char* const SXMLUnexpectedEOF = "TElXMLCodec: unexpected end of file or invalid stream position";
const char* const SXMLBase64EncodeFailed = "Encode to Base64 failed.";
const char* const SXMLBase64DecodeFailed = "Decode from Base64 failed.";
const char* const SXMLBadCanonMethod = "Bad canonicalization method.";
const char* const SXMLAsyncCertificateLoad = "Failed to load certificate from async state: %d";

const char* const XMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";

void RaiseIndexOutOfBounds(int64_t index) {
  // The index is narrowed to int because the text formats it with %d; the numeric code travels
  // separately, so handlers need not read the text.
  throw EElXMLError(SXMLIndexOutOfBoundsCode, Format(SXMLIndexOutOfBounds, int(index)));
}

// Makes a base. FBaseURI stays null, which is how MatchesURI tells a base from a variant.
TElVersionURI::TElVersionURI(std::string uri, std::string latestURI, std::vector<std::string> knownURIs)
    : FURI(std::move(uri)), FLatestURI(std::move(latestURI)), FKnownURIs(std::move(knownURIs)) {}

// Makes a variant. The base is dereferenced at once and its address is kept, so it must be
// non-null, already constructed, and must outlive this object.
TElVersionURI::TElVersionURI(const TElVersionURI* baseURI, std::string suffix)
    : FBaseURI(baseURI), FSuffix(std::move(suffix)) {
  std::string u = baseURI->URI();
  // A base that ends in '#' would otherwise give two of them: "xml-exc-c14n#" plus "#WithComments"
  // has to become "xml-exc-c14n#WithComments". The empty test comes first because back() needs at
  // least one character.
  if (!u.empty() && u.back() == '#') u.pop_back();
  FURI = u + FSuffix;
  FLatestURI = baseURI->LatestURI() + FSuffix;
  // Copied from the base without the suffix. MatchesURI does not read this copy for a variant, as
  // it hands the shortened candidate to the base.
  FKnownURIs = baseURI->KnownURIs();
}

// Tells whether the candidate names this standard under its main, latest or listed URIs.
// Comparison is exact and case-sensitive except for one trailing '#', which a base ignores when it
// searches its list.
bool TElVersionURI::MatchesURI(const std::string& candidate) const {
  if (candidate == FURI) return true;
  if (FBaseURI) {
    // The candidate must be longer than the suffix, so a bare "#WithComments" fails here and is
    // not passed on as an empty string. With the latest C14N address plus "#WithComments", the
    // suffix is cut and the base then matches its FLatestURI.
    if (candidate.size() > FSuffix.size() &&
        candidate.compare(candidate.size() - FSuffix.size(), FSuffix.size(), FSuffix) == 0)
      return FBaseURI->MatchesURI(candidate.substr(0, candidate.size() - FSuffix.size()));
    // A candidate without the suffix belongs to the base or to something else. Accepting it would
    // make the plain and the commented method indistinguishable.
    return false;
  }
  if (candidate == FLatestURI) return true;
  // Guards the back() call below, which is undefined on an empty string.
  if (candidate.empty()) return false;
  std::string c = candidate;
  // Lets a namespace written with a closing '#' match a list entry without one, as in
  // "REC-xml-c14n-20010315#".
  if (c.back() == '#') c.pop_back();
  // The candidate has lost its '#' by now, so a list entry that ends in '#' cannot match here;
  // such a URI is recognised by the FURI comparison at the top.
  for (const auto& k : FKnownURIs)
    if (k == c) return true;
  return false;
}

namespace {
// Joined to the path by literal concatenation, so it works only directly beside another string
// literal. It is undefined again after the table.
#define W3C "http://www.w3.org"
// These strings stand before the objects that copy them because objects in one file are
// initialised in order of definition. Moved below, they would be read before construction.
const std::string kXPathURI = W3C "/TR/1999/REC-xpath-19991116";
const std::string kFilter2URI = W3C "/2002/06/xmldsig-filter2";
const std::string kC14NURI = W3C "/TR/2001/REC-xml-c14n-20010315";
const std::string kExclURI = W3C "/2001/10/xml-exc-c14n#";
const std::string kC14N11URI = W3C "/2006/12/xml-c14n11";
// A prefix, not a complete URI: the GOST entries append their algorithm name to it.
const std::string kMore = W3C "/2001/04/xmldsig-more#";

// Built in this order at start-up; each variant right after its base.
const TElVersionURI gXMLEnc(W3C "/TR/2002/REC-xmlenc-core-20021210/", W3C "/TR/xmlenc-core/",
                            {W3C "/TR/2002/REC-xmlenc-core-20021210/", W3C "/TR/2002/PR-xmlenc-core-20021003/"});
// The RFC addresses name the same signature standard as the W3C editions, so they are accepted as
// aliases.
const TElVersionURI gXMLDSig(W3C "/TR/2002/REC-xmldsig-core-20020212/", W3C "/TR/xmldsig-core/",
                             {W3C "/TR/2002/REC-xmldsig-core-20020212/", "http://www.ietf.org/rfc/rfc3275.txt",
                              W3C "/TR/2001/PR-xmldsig-core-20010820/", W3C "/TR/2001/CR-xmldsig-core-20010419/",
                              "http://www.ietf.org/rfc/rfc3075.txt"});
const TElVersionURI gXSLT(W3C "/TR/1999/REC-xslt-19991116", W3C "/TR/xslt",
                          {W3C "/TR/1999/REC-xslt-19991116", W3C "/TR/1999/PR-xslt-19991008",
                           W3C "/1999/08/WD-xslt-19990813", W3C "/1999/07/WD-xslt-19990709",
                           W3C "/TR/1999/WD-xslt-19990421", W3C "/TR/1998/WD-xsl-19981216",
                           W3C "/TR/1998/WD-xsl-19980818"});
const TElVersionURI gXPath(kXPathURI, W3C "/TR/xpath",
                           {kXPathURI, W3C "/TR/1999/PR-xpath-19991008", W3C "/1999/08/WD-xpath-19990813",
                            W3C "/1999/07/WD-xpath-19990709", W3C "/TR/1999/WD-xslt-19990421"});
const TElVersionURI gFilter2(kFilter2URI, W3C "/TR/xmldsig-filter2",
                             {W3C "/TR/2002/REC-xmldsig-filter2-20021108", W3C "/TR/2002/PR-xmldsig-filter2-20020827",
                              W3C "/TR/2002/CR-xmldsig-filter2-20020718", W3C "/TR/2002/WD-xmldsig-filter2-20020620",
                              W3C "/TR/2002/WD-xmldsig-filter2-20020425", kFilter2URI,
                              W3C "/2002/04/xmldsig-filter2"});
const TElVersionURI gC14N(kC14NURI, W3C "/TR/xml-c14n",
                          {kC14NURI, W3C "/TR/2001/PR-xml-c14n-20010119", W3C "/TR/2000/CR-xml-c14n-20001212",
                           W3C "/TR/2000/CR-xml-c14n-20001026", W3C "/TR/2000/WD-xml-c14n-20001011",
                           W3C "/TR/2000/WD-xml-c14n-20000907", W3C "/TR/2000/WD-xml-c14n-20000710",
                           W3C "/TR/2000/WD-xml-c14n-20000613", W3C "/TR/2000/WD-xml-c14n-20000601",
                           W3C "/TR/2000/WD-xml-c14n-20000119", W3C "/TR/1999/WD-xml-c14n-19991115",
                           W3C "/TR/1999/WD-xml-c14n-19991109", W3C "/1999/07/WD-xml-c14n-19990729"});
// Stores the address of gC14N and reads its strings in the constructor, so it has to stay below
// it.
const TElVersionURI gC14NComments(&gC14N, "#WithComments");
// Listed both with and without '#'. The form without it is needed by the variant below: cutting
// "#WithComments" from "xml-exc-c14n#WithComments" leaves "xml-exc-c14n", which the base finds in
// this list.
const TElVersionURI gExcl(kExclURI, W3C "/TR/xml-exc-c14n/",
                          {W3C "/TR/2002/REC-xml-exc-c14n-20020718/", W3C "/TR/2002/PR-xml-exc-c14n-20020524/",
                           W3C "/TR/2002/CR-xml-exc-c14n-20020212", W3C "/TR/2001/WD-xml-exc-c14n-20011120",
                           W3C "/2001/10/xml-exc-c14n", kExclURI});
const TElVersionURI gExclComments(&gExcl, "#WithComments");
const TElVersionURI gC14N11(kC14N11URI, W3C "/TR/xml-c14n11",
                            {W3C "/TR/2008/REC-xml-c14n11-20080502", W3C "/TR/2008/PR-xml-c14n11-20080129",
                             W3C "/TR/2007/CR-xml-c14n11-20070621", W3C "/TR/2006/WD-xml-c14n11-20061220",
                             W3C "/TR/2006/WD-xml-c14n11-20060915", "urn:xml-dsig:transformation:v1.1"});
const TElVersionURI gC14N11Comments(&gC14N11, "#WithComments");
const TElVersionURI gC14N2(W3C "/TR/xml-c14n2", W3C "/TR/xml-c14n2",
                           {W3C "/TR/2010/WD-xml-c14n2-20100831", W3C "/TR/2010/WD-xml-c14n2-20100304",
                            W3C "/TR/2009/WD-xml-c14n2-20091022"});
// The main and the latest URI are the same here; the other spellings in use are accepted through
// the list.
const TElVersionURI gGOST3411("urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr3411",
                              "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr3411",
                              {kMore + "gostr3411", W3C "/2006/10/xmldsig-gost#gostr3411",
                               "urn:ietf:params:xml:ns:xmlsec-gost:algorithms:gostr3411"});
const TElVersionURI gGOST341094(W3C "/2001/04/xmldsig-gost#gostr341094-gostr3411",
                                W3C "/2001/04/xmldsig-gost#gostr341094-gostr3411",
                                {kMore + "gostr341094-gostr3411", W3C "/2001/04/xmldsig-gost#gostr341094-gostr3411"});
const TElVersionURI gGOST34102001("urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102001-gostr3411",
                                  "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102001-gostr3411",
                                  {kMore + "gostr34102001-gostr3411",
                                   W3C "/2006/10/xmldsig-gost#gostr34102001-gostr3411",
                                   "urn:ietf:params:xml:ns:xmlsec-gost:algorithms:gostr34102001-gostr3411"});
// The list accepts the envelope namespaces of earlier drafts too, so a match does not prove that
// the final namespace was used. Compare with URI() where that matters.
const TElVersionURI gSOAP12(W3C "/2003/05/soap-envelope", W3C "/2003/05/soap-envelope",
                            {W3C "/2003/05/soap-envelope", W3C "/2002/12/soap-envelope",
                             W3C "/2002/06/soap-envelope", W3C "/2001/12/soap-envelope",
                             W3C "/2001/09/soap-envelope", W3C "/2001/06/soap-envelope"});
#undef W3C
}  // namespace

// A new entry needs three pieces: the object above, a reference here and its extern declaration in
// the header. The references add no copies, so BaseURI() of a variant and the public base are the
// same object.
const TElVersionURI& XMLEncryptionVersionURI = gXMLEnc;
const TElVersionURI& XMLDSigVersionURI = gXMLDSig;
const TElVersionURI& XSLTVersionURI = gXSLT;
const TElVersionURI& XPathVersionURI = gXPath;
const TElVersionURI& XPathFilter2VersionURI = gFilter2;
const TElVersionURI& C14NVersionURI = gC14N;
const TElVersionURI& C14NCommentsVersionURI = gC14NComments;
const TElVersionURI& ExclC14NVersionURI = gExcl;
const TElVersionURI& ExclC14NCommentsVersionURI = gExclComments;
const TElVersionURI& C14N11VersionURI = gC14N11;
const TElVersionURI& C14N11CommentsVersionURI = gC14N11Comments;
const TElVersionURI& C14N2VersionURI = gC14N2;
const TElVersionURI& GOSTR3411VersionURI = gGOST3411;
const TElVersionURI& GOSTR341094VersionURI = gGOST341094;
const TElVersionURI& GOSTR34102001VersionURI = gGOST34102001;
const TElVersionURI& SOAP12EnvelopeVersionURI = gSOAP12;

}  // namespace ovik
