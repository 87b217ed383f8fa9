/*
 * Converts between the digest, signature, MAC and mask generation values of XML signatures, their
 * URIs and the hash numbers of the crypto layer, and computes digests. The digest conversions to
 * and from URIs and hash numbers all scan the kDigests table, while signature methods go through
 * switches, so a new digest needs a row and, where a signature uses it, new cases. The digest
 * functions funnel into CalculateDigestWithParameters, which turns the method into a hash number
 * and lets optional parameters configure the hash. A lookup that finds no match raises
 * EElXMLSecurityError, except that the two conversions to a URI return an empty string.
 */
#include "xml/dsig/dsig_algorithms.h"

#include "asn1/oid_tables.h"
#include "crypto/front/hash_function.h"
#include "rtl/text.h"
#include "xml/core/xml_errors.h"
#include "xml/core/xml_helpers.h"
#include "xml/dsig/dsig_params.h"

namespace ovik {

// The extern declarations in the header give these const pointers external linkage; without that
// include they would be local to this source file. The trailing "#" matters, because algorithm
// URIs are built by plain concatenation: SXMLEncNamespace followed by "sha256" is the whole
// SHA-256 URI.
const char* const SXMLDSigNamespace = "http://www.w3.org/2000/09/xmldsig#";
const char* const SXMLEncNamespace = "http://www.w3.org/2001/04/xmlenc#";
const char* const SXMLDSigMoreNamespace = "http://www.w3.org/2001/04/xmldsig-more#";
const char* const SXMLDSigMore2007Namespace = "http://www.w3.org/2007/05/xmldsig-more#";
const char* const SXMLExclC14NNamespace = "http://www.w3.org/2001/10/xml-exc-c14n#";
const char* const SXMLCPXMLSecNamespace = "urn:ietf:params:xml:ns:cpxmlsec";
const char* const SXMLEnc11Namespace = "http://www.w3.org/2009/xmlenc11#";

namespace {

const char* const kHashNotSupported = "Hash algorithm not supported";

struct DigestRow {
  TElXMLDigestMethod method;
  // Crypto-layer number of the hash. It does not follow the order of the enumeration (MD5 is
  // 0x7102 and SHA-1 is 0x7101), so it has to be looked up, not calculated. Each number occurs in
  // one row, which makes the reverse lookup unambiguous.
  int32_t hash;
  // Null marks the GOST row, whose URI comes from GOSTR3411VersionURI instead. Code that joins ns
  // and name must test for null first, since a std::string cannot be built from a null pointer.
  // The namespace differs even within one family: sha384 is in SXMLDSigMoreNamespace, sha256 and
  // sha512 are in SXMLEncNamespace.
  const char* ns;
  const char* name;
};

// The order of the rows is the order URIs are tested on read.
const DigestRow kDigests[] = {
    {xdmMD5, 0x7102, SXMLDSigMoreNamespace, "md5"},
    {xdmSHA1, 0x7101, SXMLDSigNamespace, "sha1"},
    {xdmSHA224, 0x7107, SXMLDSigMoreNamespace, "sha224"},
    {xdmSHA256, 0x7104, SXMLEncNamespace, "sha256"},
    {xdmSHA384, 0x7105, SXMLDSigMoreNamespace, "sha384"},
    {xdmSHA512, 0x7106, SXMLEncNamespace, "sha512"},
    {xdmRIPEMD160, 0x7109, SXMLEncNamespace, "ripemd160"},
    {xdmGOST, 0x710C, nullptr, nullptr},
    {xdmWhirlpool, 0x710D, SXMLDSigMore2007Namespace, "whirlpool"},
    {xdmSHA3_224, 0x710F, SXMLDSigMore2007Namespace, "sha3-224"},
    {xdmSHA3_256, 0x7112, SXMLDSigMore2007Namespace, "sha3-256"},
    {xdmSHA3_384, 0x7110, SXMLDSigMore2007Namespace, "sha3-384"},
    {xdmSHA3_512, 0x7111, SXMLDSigMore2007Namespace, "sha3-512"},
};

// Being noreturn, it can stand at the end of a function that returns a value, after every match
// has failed.
[[noreturn]] void HashNotSupported() { throw EElXMLSecurityError(SXMLHashNotSupportedCode, kHashNotSupported); }

// The reference points into the static table, so it stays valid for callers to keep.
const DigestRow& RowOf(TElXMLDigestMethod m) {
  for (const DigestRow& r : kDigests)
    if (r.method == m) return r;
  HashNotSupported();
}

}  // namespace

// A null element gives null, so lookups can be nested and tested once at the end: if the outer
// child is absent, the search for its inner child returns null too.
TElXMLDOMElement* FindDSigChildElement(TElXMLDOMElement* element, const std::string& localName) {
  return element ? FindChildElementEx(element, localName, SXMLDSigNamespace, "ds") : nullptr;
}

TElXMLDOMElement* FindXEncChildElement(TElXMLDOMElement* element, const std::string& localName) {
  return element ? FindChildElementEx(element, localName, SXMLEncNamespace, "xenc") : nullptr;
}

TElXMLDOMElement* FindChildElementNS(TElXMLDOMElement* element, const std::string& localName,
                                     const std::string& namespaceURI) {
  return element ? FindChildElementEx(element, localName, namespaceURI, "") : nullptr;
}

// With keepOne, one zero survives if there was any, but none is added: 00 00 05 becomes 00 05,
// while 00 05 and 05 stay as they are. Without it, 00 00 05 becomes 05. Input of zeros alone
// shrinks to a single 00 with keepOne and to an empty array without; empty input stays empty.
ByteArray TrimLeadingZeros(ByteSpan bytes, bool keepOne) {
  size_t z = 0;
  while (z < bytes.size() && bytes[z] == 0) z++;
  // With keepOne, z - 1 must not be reached for z = 0, where the unsigned subtraction would wrap
  // around.
  size_t drop = keepOne ? (z > 1 ? z - 1 : 0) : z;
  return ByteArray(bytes.begin() + drop, bytes.end());
}

ByteArray TrimLeadingZerosKeepOne(ByteSpan bytes) { return TrimLeadingZeros(bytes, true); }

ByteArray CalculateDigest(const void* data, int64_t size, TElXMLDigestMethod digestMethod) {
  return CalculateDigestEx(data, size, digestMethod, nullptr, nullptr);
}

ByteArray CalculateDigestEx(const void* data, int64_t size, TElXMLDigestMethod digestMethod,
                            TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider) {
  return CalculateDigestWithParameters(data, size, digestMethod, nullptr, manager, provider);
}

ByteArray CalculateDigestWithParameters(const void* data, int64_t size, TElXMLDigestMethod digestMethod,
                                        TElXMLAlgorithmParameters* parameters,
                                        TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider) {
  int32_t alg = DigestMethodToHashAlgorithm(digestMethod);
  // Without parameters, or when they have nothing for the hash, this stays null and the hash is
  // created from its number alone. The list is kept in a local variable so that it outlives the
  // hash creation that borrows it.
  std::unique_ptr<TElRelativeDistinguishedName> params = parameters ? parameters->GetHashParameters() : nullptr;
  std::unique_ptr<TElHashFunction> h = TElHashFunction::CreateInManager(alg, params.get(), manager, provider);
  // A size of zero or less skips the update, so the result is the digest of empty input and data
  // may then be null.
  if (size > 0) h->UpdateBytes(ByteSpan(static_cast<const uint8_t*>(data), size_t(size)));
  return h->Finish();
}

int32_t DigestMethodToHashAlgorithm(TElXMLDigestMethod method) { return RowOf(method).hash; }

TElXMLDigestMethod HashAlgorithmToDigestMethod(int32_t algorithm) {
  for (const DigestRow& r : kDigests)
    if (r.hash == algorithm) return r.method;
  HashNotSupported();
}

// An unknown method gives an empty string here, while DigestMethodToHashAlgorithm raises an error
// for it.
std::string DigestMethodToURI(TElXMLDigestMethod method) {
  for (const DigestRow& r : kDigests) {
    if (r.method != method) continue;
    if (!r.ns) return GOSTR3411VersionURI.URI();
    return std::string(r.ns) + r.name;
  }
  return {};
}

// The comparison is exact, including letter case, and the first matching row wins.
TElXMLDigestMethod URIToDigestMethod(const std::string& uri) {
  for (const DigestRow& r : kDigests) {
    if (!r.ns) {
      if (GOSTR3411VersionURI.MatchesURI(uri)) return r.method;
      continue;
    }
    if (uri == std::string(r.ns) + r.name) return r.method;
    // The SHA-256 name is also accepted under the XML-DSig namespace. This applies to reading
    // only: DigestMethodToURI writes the form with SXMLEncNamespace.
    if (r.method == xdmSHA256 && uri == std::string(SXMLDSigNamespace) + "sha256") return r.method;
  }
  throw EElXMLSecurityError(SXMLHashNotSupportedCode, kHashNotSupported);
}

// The switch has no default, so a value outside the enumeration falls through to the error at the
// end.
TElXMLDigestMethod SignatureMethodToDigestMethod(TElXMLSignatureMethod method) {
  switch (method) {
    case xsmRSA_MD5: case xsmRSA_PSS_MD5_MGF1: return xdmMD5;
    case xsmDSS: case xsmRSA_SHA1: case xsmECDSA_SHA1: case xsmRSA_PSS_SHA1_MGF1: return xdmSHA1;
    case xsmRSA_SHA224: case xsmECDSA_SHA224: case xsmRSA_PSS_SHA224_MGF1: return xdmSHA224;
    // xsmRSA_PSS names no digest of its own and yields SHA-256, the default of
    // TElXMLRSAPSSParameters. SHA3-512 with PSS therefore maps to xsmRSA_PSS but comes back from
    // here as SHA-256; the digest in use has to be taken from the parameters.
    case xsmRSA_SHA256: case xsmDSA_SHA256: case xsmECDSA_SHA256: case xsmRSA_PSS: case xsmRSA_PSS_SHA256_MGF1:
      return xdmSHA256;
    case xsmRSA_SHA384: case xsmECDSA_SHA384: case xsmRSA_PSS_SHA384_MGF1: return xdmSHA384;
    case xsmRSA_SHA512: case xsmECDSA_SHA512: case xsmRSA_PSS_SHA512_MGF1: return xdmSHA512;
    case xsmRSA_RIPEMD160: case xsmECDSA_RIPEMD160: case xsmRSA_PSS_RIPEMD160_MGF1: return xdmRIPEMD160;
    case xsmGOST1994: case xsmGOST2001: return xdmGOST;
    case xsmRSA_Whirlpool: case xsmECDSA_Whirlpool: case xsmRSA_PSS_Whirlpool_MGF1: return xdmWhirlpool;
  }
  HashNotSupported();
}

// The key algorithm selects the family and the digest the member within it; usePSS is read for key
// algorithms 0, 11 and 12 only. A digest without a method in its family breaks out of the switches
// and reaches HashNotSupported, as SHA3-256 does for RSA without PSS. An unknown key algorithm
// raises a different code.
TElXMLSignatureMethod SignatureMethodFromKeyAlgorithm(int32_t keyAlgorithm, TElXMLDigestMethod d, bool usePSS) {
  switch (keyAlgorithm) {
    case 0: case 11: case 12:
      if (usePSS) {
        switch (d) {
          case xdmMD5: return xsmRSA_PSS_MD5_MGF1;
          case xdmSHA1: return xsmRSA_PSS_SHA1_MGF1;
          case xdmSHA224: return xsmRSA_PSS_SHA224_MGF1;
          case xdmSHA256: return xsmRSA_PSS_SHA256_MGF1;
          case xdmSHA384: return xsmRSA_PSS_SHA384_MGF1;
          case xdmSHA512: return xsmRSA_PSS_SHA512_MGF1;
          case xdmRIPEMD160: return xsmRSA_PSS_RIPEMD160_MGF1;
          case xdmWhirlpool: return xsmRSA_PSS_Whirlpool_MGF1;
          // The generic method carries its digest in RSAPSSParams.
          case xdmSHA3_224: case xdmSHA3_256: case xdmSHA3_384: case xdmSHA3_512: return xsmRSA_PSS;
          default: break;
        }
      } else {
        switch (d) {
          case xdmMD5: return xsmRSA_MD5;
          case xdmSHA1: return xsmRSA_SHA1;
          case xdmSHA224: return xsmRSA_SHA224;
          case xdmSHA256: return xsmRSA_SHA256;
          case xdmSHA384: return xsmRSA_SHA384;
          case xdmSHA512: return xsmRSA_SHA512;
          case xdmRIPEMD160: return xsmRSA_RIPEMD160;
          case xdmWhirlpool: return xsmRSA_Whirlpool;
          default: break;
        }
      }
      break;
    // This family has methods for SHA-256 and SHA-1 alone; other digests end in the error.
    case 4: case 5:
      if (d == xdmSHA256) return xsmDSA_SHA256;
      if (d == xdmSHA1) return xsmDSS;
      break;
    case 21:
      switch (d) {
        case xdmSHA1: return xsmECDSA_SHA1;
        case xdmSHA224: return xsmECDSA_SHA224;
        case xdmSHA256: return xsmECDSA_SHA256;
        case xdmSHA384: return xsmECDSA_SHA384;
        case xdmSHA512: return xsmECDSA_SHA512;
        case xdmRIPEMD160: return xsmECDSA_RIPEMD160;
        case xdmWhirlpool: return xsmECDSA_Whirlpool;
        default: break;
      }
      break;
    case 23: case 25: return xsmGOST1994;
    case 24: case 26: return xsmGOST2001;
    default:
      throw EElXMLSecurityError(SXMLUnsupportedKeyAlgorithmCode, "Unsupported certificate public key algorithm");
  }
  HashNotSupported();
}

TElXMLDigestMethod MACMethodToDigestMethod(TElXMLMACMethod method) {
  // The cast below works because the seven MAC values have the same order as the first seven
  // digest values: xmmHMAC_SHA256 and xdmSHA256 are both 3. Value 7 would turn into xdmGOST, which
  // has no MAC method, hence the limit of 6.
  if (uint8_t(method) > 6) throw EElXMLSecurityError(SXMLHMACNotSupportedCode, "HMAC method not supported.");
  return TElXMLDigestMethod(uint8_t(method));
}

// These tests compare the numeric values of the enumeration, whose families are not contiguous:
// xsmRSA_SHA224 is 10 and xsmRSA_Whirlpool is 11, apart from the RSA block 1 to 6. Inserting an
// enumerator in the middle would silently shift the ranges.
bool IsRSASignatureMethod(TElXMLSignatureMethod m) { return (m >= 1 && m <= 6) || m == 10 || m == 11; }
bool IsRSAPSSSignatureMethod(TElXMLSignatureMethod m) { return m >= 19 && m <= 27; }
bool IsDSASignatureMethod(TElXMLSignatureMethod m) { return m == 0 || m == 12; }
bool IsECDSASignatureMethod(TElXMLSignatureMethod m) { return m == 7 || (m >= 13 && m <= 18); }

std::string MGFToURI(int32_t mgf) {
  return mgf == SB_XML_MGF1 ? std::string(SXMLDSigMore2007Namespace) + "MGF1" : std::string();
}

// Strict counterpart of MGFToURI: an unknown URI raises an error that quotes it.
int32_t URIToMGF(const std::string& uri) {
  if (uri == std::string(SXMLDSigMore2007Namespace) + "MGF1") return SB_XML_MGF1;
  throw EElXMLSecurityError(SXMLUnknownMGFCode, "Mask generation function is unknown or unsupported: " + uri);
}

ByteArray OIDFromURN(const std::string& text) {
  // Lowercasing comes before the prefix tests, so "URN:OID:" is accepted as well.
  std::string s = LowerCase(Trim(text));
  if (s.rfind("urn:", 0) == 0) s.erase(0, 4);
  // Both prefixes are optional and removed in this order: "urn:oid:1.2.643", "oid.1.2.643" and
  // "1.2.643" all reach StrToOID as "1.2.643".
  if (s.rfind("oid:", 0) == 0 || s.rfind("oid.", 0) == 0) s.erase(0, 4);
  return StrToOID(s);
}

}  // namespace ovik
