/*
 * Gives the XML code a common way to report errors and to name the standards it handles. A throw
 * usually pairs a numeric code with the text of the same name, and the exception classes descend
 * from EElXMLError, so one handler for that type catches the whole family. TElVersionURI carries
 * the URIs of a standard, and the references at the end are the shared instances that callers
 * compare incoming URIs with. The texts and instances are defined in the matching source file.
 */
#pragma once
// Exceptions, shared enumerations and versioned namespace URIs of the XML layer.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

namespace ovik {

// Root of the XML exceptions. The inherited constructors leave the extra value at 0; the
// three-argument one sets it.
class EElXMLError : public ERozozuRazivuzeError {
public:
  using ERozozuRazivuzeError::ERozozuRazivuzeError;
  EElXMLError(int32_t code, std::string message, int64_t extra)
      : ERozozuRazivuzeError(code, std::move(message)), FExtra(extra) {}
  const char* ClassName() const noexcept override { return "EElXMLError"; }
  // Extra value of a parse error: the byte position in the stream.
  int64_t GetExtra() const noexcept { return FExtra; }

private:
  // Zero when no position was given, so it cannot be told apart from an error at the very first
  // byte.
  int64_t FExtra = 0;
};

OVIK_DECLARE_EXCEPTION(EElXMLEncodingError, EElXMLError);
OVIK_DECLARE_EXCEPTION(EElXMLDecryptionError, EElXMLError);
OVIK_DECLARE_EXCEPTION(EElXMLEncryptionError, EElXMLError);
OVIK_DECLARE_EXCEPTION(EElXMLEncryptedDataStructureError, EElXMLError);
// Parent of the two classes that follow it in name, EElXMLAdESError and EElXMLTransformError, and
// so has to be declared before them. A handler for this type also receives those two.
OVIK_DECLARE_EXCEPTION(EElXMLSecurityError, EElXMLError);
OVIK_DECLARE_EXCEPTION(EElXMLAdESError, EElXMLSecurityError);
OVIK_DECLARE_EXCEPTION(EElXMLTransformError, EElXMLSecurityError);
OVIK_DECLARE_EXCEPTION(EElXMLPathError, EElXMLError);

// DOM exceptions.
OVIK_DECLARE_EXCEPTION(EXMLDOMHierarchyRequest, EElXMLError);
OVIK_DECLARE_EXCEPTION(EXMLDOMWrongDocument, EElXMLError);
OVIK_DECLARE_EXCEPTION(EXMLDOMNotSupported, EElXMLError);
OVIK_DECLARE_EXCEPTION(EXMLDOMInUseAttribute, EElXMLError);
OVIK_DECLARE_EXCEPTION(EXMLDOMSyntax, EElXMLError);

// Codes and shared texts.
constexpr int32_t SXMLCloneNotImplementedCode = 724994;
// The numbers are not contiguous, and further XML codes live in other headers, such as the Base64
// ones in xml_helpers.h. Check for a clash before adding one.
constexpr int32_t SXMLIndexOutOfBoundsCode = 724995;
constexpr int32_t SXMLPrefixListNotSupportedCode = 724996;
constexpr int32_t SXMLNoDocumentCode = 725002;
constexpr int32_t SXMLNoElementCode = 725003;
constexpr int32_t SXMLNoNodeCode = 725004;
constexpr int32_t SXMLInvalidNodeCode = 725008;
constexpr int32_t SXMLInvalidElementCode = 725009;
constexpr int32_t SXMLElementNotFoundCode = 725010;
constexpr int32_t SXMLUnexpectedElementCode = 725012;
constexpr int32_t SXMLInvalidCharacterCode = 725022;
constexpr int32_t SXMLUnexpectedEOFCode = 725023;
constexpr int32_t SXMLParseErrorCode = 725042;
constexpr int32_t SXMLEmptyTagNameCode = 725044;
constexpr int32_t SXMLEmptyNameCode = 725045;
constexpr int32_t SXMLReloadFailedCode = 725046;
constexpr int32_t SXMLNoChildrenCode = 725048;
constexpr int32_t SXMLWrongDocumentCode = 725049;
constexpr int32_t SXMLNotSupportedCode = 725050;
constexpr int32_t SXMLInUseAttributeCode = 725051;
constexpr int32_t SXMLHierarchyRequestCode = 725052;
constexpr int32_t SXMLInvalidQuoteCode = 725053;
constexpr int32_t SXMLDefaultPrefixCode = 725056;
constexpr int32_t SXMLBadCanonMethodCode = 725057;

// Declared as pointers and defined once in the source file, so they can be passed as they are or
// used as a format. The quoted patterns show which arguments Format needs.
extern const char* const SXMLIndexOutOfBounds;         // "Index out of bounds (%d)."
extern const char* const SXMLPrefixListNotSupported;
extern const char* const SXMLNoDocument;
extern const char* const SXMLNoElement;
extern const char* const SXMLNoNode;
extern const char* const SXMLInvalidNode;
extern const char* const SXMLInvalidElement;
// Has no code constant of its own name in this header, so the throwing code has to choose one.
extern const char* const SXMLInvalidElementExpected;   // "%s:%s"
extern const char* const SXMLElementNotFound;          // "%s"
extern const char* const SXMLUnexpectedElement;        // "%s"
extern const char* const SXMLInvalidElementName;       // "%s:%s"
extern const char* const SXMLInvalidCharacter;         // "%d"
extern const char* const SXMLUnexpectedEOF;
// The codes that belong to the two Base64 texts are declared in xml_helpers.h.
extern const char* const SXMLBase64EncodeFailed;
extern const char* const SXMLBase64DecodeFailed;
extern const char* const SXMLBadCanonMethod;
extern const char* const SXMLAsyncCertificateLoad;     // "%d"

// Raises EElXMLError 724995 for the index.
[[noreturn]] void RaiseIndexOutOfBounds(int64_t index);

// Each value except xcmNone has a URI in CanonicalizationMethodToURI, which raises for xcmNone. A
// new method has to be added there and in URIToCanonicalizationMethod, or it can be neither
// written nor read.
enum TElXMLCanonicalizationMethod : uint8_t {
  xcmNone,
  xcmCanon,
  xcmCanonComment,
  xcmExclCanon,
  xcmExclCanonComment,
  xcmMinCanon,
  xcmCanon_v1_1,
  xcmCanonComment_v1_1
};

enum TElXMLTextType : uint8_t { ttNormal, ttBase64 };

// A standard's namespace URI with the dated and alias URIs it was published under.
class TElVersionURI {
public:
  TElVersionURI(std::string uri, std::string latestURI, std::vector<std::string> knownURIs);
  // The base is borrowed, not owned, and must live as long as the variant.
  TElVersionURI(const TElVersionURI* baseURI, std::string suffix);

  // Use this for URIs read from documents, since they may carry an older or alias form; use URI()
  // for the one to write.
  bool MatchesURI(const std::string& candidate) const;

  const std::string& URI() const noexcept { return FURI; }
  const std::string& LatestURI() const noexcept { return FLatestURI; }
  const std::vector<std::string>& KnownURIs() const noexcept { return FKnownURIs; }
  // Null for a base; set only by the constructor that takes a suffix.
  const TElVersionURI* BaseURI() const noexcept { return FBaseURI; }
  const std::string& Suffix() const noexcept { return FSuffix; }

private:
  std::string FURI;
  std::string FLatestURI;
  // In a variant these are the base's entries without the suffix, so they are not URIs of the
  // variant itself.
  std::vector<std::string> FKnownURIs;
  const TElVersionURI* FBaseURI = nullptr;
  // Includes its leading '#', as in "#WithComments"; empty for a base.
  std::string FSuffix;
};

// These are references to constant objects shared by the whole program; hold them by reference and
// do not free them.
extern const TElVersionURI& XMLEncryptionVersionURI;
extern const TElVersionURI& XMLDSigVersionURI;
extern const TElVersionURI& XSLTVersionURI;
extern const TElVersionURI& XPathVersionURI;
extern const TElVersionURI& XPathFilter2VersionURI;
extern const TElVersionURI& C14NVersionURI;
extern const TElVersionURI& C14NCommentsVersionURI;
extern const TElVersionURI& ExclC14NVersionURI;
extern const TElVersionURI& ExclC14NCommentsVersionURI;
extern const TElVersionURI& C14N11VersionURI;
extern const TElVersionURI& C14N11CommentsVersionURI;
extern const TElVersionURI& C14N2VersionURI;
extern const TElVersionURI& GOSTR3411VersionURI;
extern const TElVersionURI& GOSTR341094VersionURI;
extern const TElVersionURI& GOSTR34102001VersionURI;
extern const TElVersionURI& SOAP12EnvelopeVersionURI;

// The XML namespace URI bound to the "xml" prefix.
extern const char* const XMLNamespaceURI;

}  // namespace ovik
