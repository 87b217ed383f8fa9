/*
 * Declares the method enumerations as small integers and the functions that convert them, which
 * the parameter classes and the digest code build on. A digest method is the common currency:
 * signature and MAC methods are reduced to one, and it is then turned into a hash number for
 * calculation or a URI for the document. The order of the enumerators is part of the contract,
 * because the conversions cast between enumerations and compare numeric ranges.
 */
#pragma once
// Algorithm identifiers of XML signatures: the enumerations, their URIs and
// crypto-layer numbers, the digest routines and the child lookups the
// signature element loaders share.
#include <cstdint>
#include <string>

#include "rtl/bytes.h"
#include "xml/core/xml_dom.h"

namespace ovik {

// Forward declarations are enough for the pointers below. TElXMLAlgorithmParameters is defined in
// dsig_params.h, which includes this header, so including it here would make a cycle.
class TElCustomCryptoProviderManager;
class TElCustomCryptoProvider;
class TElXMLAlgorithmParameters;

// Namespaces the signature layer writes and reads.
extern const char* const SXMLDSigNamespace;       // XML-DSig
extern const char* const SXMLEncNamespace;        // XML Encryption
extern const char* const SXMLDSigMoreNamespace;   // RFC 4051
extern const char* const SXMLDSigMore2007Namespace;  // RFC 6931
extern const char* const SXMLExclC14NNamespace;
extern const char* const SXMLCPXMLSecNamespace;   // GOST R 34.11 parameters
extern const char* const SXMLEnc11Namespace;      // XML Encryption 1.1

constexpr int32_t SXMLHashNotSupportedCode = 725763;
constexpr int32_t SXMLUnknownMGFCode = 725765;
constexpr int32_t SXMLHMACNotSupportedCode = 725778;
constexpr int32_t SXMLUnsupportedKeyAlgorithmCode = 725791;

// The first seven values must stay in step with TElXMLMACMethod, since MACMethodToDigestMethod
// casts one to the other.
enum TElXMLDigestMethod : uint8_t {
  xdmMD5, xdmSHA1, xdmSHA224, xdmSHA256, xdmSHA384, xdmSHA512, xdmRIPEMD160, xdmGOST, xdmWhirlpool,
  xdmSHA3_224, xdmSHA3_256, xdmSHA3_384, xdmSHA3_512
};

// The values are fixed by position, and the IsRSA, IsRSAPSS, IsDSA and IsECDSA tests rely on them:
// xsmDSS is 0 and xsmRSA_PSS_Whirlpool_MGF1 is 27. A new method belongs at the end, together with
// an update of those tests.
enum TElXMLSignatureMethod : uint8_t {
  xsmDSS, xsmRSA_MD5, xsmRSA_SHA1, xsmRSA_SHA256, xsmRSA_SHA384, xsmRSA_SHA512, xsmRSA_RIPEMD160,
  xsmECDSA_SHA1, xsmGOST1994, xsmGOST2001, xsmRSA_SHA224, xsmRSA_Whirlpool, xsmDSA_SHA256,
  xsmECDSA_SHA224, xsmECDSA_SHA256, xsmECDSA_SHA384, xsmECDSA_SHA512, xsmECDSA_RIPEMD160,
  xsmECDSA_Whirlpool, xsmRSA_PSS, xsmRSA_PSS_MD5_MGF1, xsmRSA_PSS_SHA1_MGF1, xsmRSA_PSS_SHA224_MGF1,
  xsmRSA_PSS_SHA256_MGF1, xsmRSA_PSS_SHA384_MGF1, xsmRSA_PSS_SHA512_MGF1, xsmRSA_PSS_RIPEMD160_MGF1,
  xsmRSA_PSS_Whirlpool_MGF1
};

enum TElXMLMACMethod : uint8_t {
  xmmHMAC_MD5, xmmHMAC_SHA1, xmmHMAC_SHA224, xmmHMAC_SHA256, xmmHMAC_SHA384, xmmHMAC_SHA512, xmmHMAC_RIPEMD160
};

enum TElXMLSigMethodType : uint8_t { xmtSig, xmtMAC };
enum TElXMLSignatureType : uint8_t { xstDetached, xstEnveloping, xstEnveloped };
enum TElXMLSignatureCompliance : uint8_t { xscDSIG, xscEBICS, xscEBICS_H3, xscEBICS_H4, xscEBICS_H5 };

// Mask generation function MGF1.
constexpr int32_t SB_XML_MGF1 = 0x0201;

TElXMLDOMElement* FindDSigChildElement(TElXMLDOMElement* element, const std::string& localName);
TElXMLDOMElement* FindXEncChildElement(TElXMLDOMElement* element, const std::string& localName);
TElXMLDOMElement* FindChildElementNS(TElXMLDOMElement* element, const std::string& localName,
                                     const std::string& namespaceURI);

// With keepOne, one of the leading zeros is left in place if there are any.
ByteArray TrimLeadingZeros(ByteSpan bytes, bool keepOne);
ByteArray TrimLeadingZerosKeepOne(ByteSpan bytes);

ByteArray CalculateDigest(const void* data, int64_t size, TElXMLDigestMethod digestMethod);
ByteArray CalculateDigestEx(const void* data, int64_t size, TElXMLDigestMethod digestMethod,
                            TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);
// The parameters, manager and provider may be null; CalculateDigest passes null for all three.
ByteArray CalculateDigestWithParameters(const void* data, int64_t size, TElXMLDigestMethod digestMethod,
                                        TElXMLAlgorithmParameters* parameters,
                                        TElCustomCryptoProviderManager* manager, TElCustomCryptoProvider* provider);

int32_t DigestMethodToHashAlgorithm(TElXMLDigestMethod method);
TElXMLDigestMethod HashAlgorithmToDigestMethod(int32_t algorithm);
std::string DigestMethodToURI(TElXMLDigestMethod method);
TElXMLDigestMethod URIToDigestMethod(const std::string& uri);
TElXMLDigestMethod SignatureMethodToDigestMethod(TElXMLSignatureMethod method);
// Raises 725763 for a digest the key algorithm has no method for: a
// signature is never quietly made with another digest than the one asked.
TElXMLSignatureMethod SignatureMethodFromKeyAlgorithm(int32_t keyAlgorithm, TElXMLDigestMethod digestMethod,
                                                      bool usePSS);
TElXMLDigestMethod MACMethodToDigestMethod(TElXMLMACMethod method);
// The four family tests do not overlap: a PSS method is not an RSA method here, so code that
// accepts both has to ask both. The two GOST methods, 8 and 9, belong to none of them.
bool IsRSASignatureMethod(TElXMLSignatureMethod method);
bool IsRSAPSSSignatureMethod(TElXMLSignatureMethod method);
bool IsDSASignatureMethod(TElXMLSignatureMethod method);
bool IsECDSASignatureMethod(TElXMLSignatureMethod method);
// Gives an empty string for a function other than MGF1.
std::string MGFToURI(int32_t mgf);
int32_t URIToMGF(const std::string& uri);
ByteArray OIDFromURN(const std::string& text);

}  // namespace ovik
