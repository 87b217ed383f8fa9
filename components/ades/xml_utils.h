#pragma once
// Conversions between the component layer's integer codes and texts for
// XML-signature and XAdES settings and the core enumerations, and the
// configuration keys of the three XAdES element lists a signature record
// holds. Class operations only; no state.
#include <cstdint>
#include <string>

#include "xml/core/xml_errors.h"
#include "xml/dsig/dsig_algorithms.h"
#include "xml/xades/xades_element.h"
#include "xml/xades/xades_properties.h"
#include "xml/xades/xades_qualifying.h"
#include "xml/xades/xades_validation_data.h"
#include "xml/xades/xades_verifier.h"

namespace ovik {

class TElX509Certificate;

// Ranks of the forms: plain and extended forms share one.
int32_t XAdESFormRank(TSBXAdESForm Form) noexcept;
// The plain form of the same rank; E-X-Long counts as X-L.
TSBXAdESForm XAdESPlainForm(TSBXAdESForm Form) noexcept;

// Free XML that reaches a record through configuration may come from a
// posted bundle: it is limited in size and nesting and may carry no DTD.
constexpr size_t kMaxConfigXMLSize = 64 * 1024;
constexpr int32_t kMaxConfigXMLDepth = 32;

class CXMLUtils {
public:
  CXMLUtils() = delete;

  static int32_t GetCanonicalizationMethod(TElXMLCanonicalizationMethod Value) noexcept;
  static TElXMLCanonicalizationMethod GetCanonicalizationMethodNative(int32_t Value);
  static int32_t GetXAdESVersion(TSBXAdESVersion Value) noexcept;
  static TSBXAdESVersion GetXAdESVersionNative(int32_t Value);
  static int32_t GetXAdESForm(TSBXAdESForm Value) noexcept;
  static TSBXAdESForm GetXAdESFormNative(int32_t Value);
  static int32_t GetXAdESTimestampType(TSBXAdESTimestampType Value) noexcept;
  static TElXMLSignatureMethod GetSignatureMethodBasedOnCertificate(const TElX509Certificate* Cert,
                                                                    int32_t HashAlgorithm, bool UsePSS);

  static std::string RefsTimestampTypeToString(TSBXAdESReferenceTimestampType Value);
  static TSBXAdESReferenceTimestampType RefsTimestampTypeFromString(const std::string& Value,
                                                                    TSBXAdESReferenceTimestampType Default);
  static std::string ValidationDataRefsDetailsToString(uint32_t Value);
  static uint32_t ValidationDataRefsDetailsFromString(const std::string& Value, uint32_t Default);
  static std::string ValidationDataValuesDetailsToString(uint32_t Value);
  static uint32_t ValidationDataValuesDetailsFromString(const std::string& Value, uint32_t Default);
  static std::string TimestampValidationDataDetailsToString(uint32_t Value);
  static uint32_t TimestampValidationDataDetailsFromString(const std::string& Value, uint32_t Default);
  static std::string NormalizePrefix(const std::string& Value);

  // --- list-valued keys ---------------------------------------------------
  static bool IsDataObjectFormatConfigProp(const std::string& Name);
  static bool IsCommitmentTypeIndicationConfigProp(const std::string& Name);
  static bool IsQualifyingPropertiesReferenceConfigProp(const std::string& Name);
  static std::string GetDataObjectFormatConfigProp(TElXMLDataObjectFormatList& List, const std::string& Name);
  static void SetDataObjectFormatConfigProp(TElXMLDataObjectFormatList& List, const std::string& Name,
                                            const std::string& Value);
  static std::string GetCommitmentTypeIndicationConfigProp(TElXMLCommitmentTypeIndicationList& List,
                                                           const std::string& Name);
  static void SetCommitmentTypeIndicationConfigProp(TElXMLCommitmentTypeIndicationList& List,
                                                    TElXMLDOMDocument* TmpXMLDocument, const std::string& Name,
                                                    const std::string& Value);
  static std::string GetQualifyingPropertiesReferenceConfigProp(TElXMLQualifyingPropertiesReferenceList& List,
                                                                const std::string& Name);
  static void SetQualifyingPropertiesReferenceConfigProp(TElXMLQualifyingPropertiesReferenceList& List,
                                                         const std::string& Name, const std::string& Value);
  static std::string IdentifierQualifierToString(TSBXAdESQualifierType Value);
  static TSBXAdESQualifierType IdentifierQualifierFromString(const std::string& Value);

  static std::string GetXAdESAnyTypeListAsXML(const TElXMLAnyTypeList& List);
  // The list takes TemplItem as its last (or only) item; on failure the
  // list stays empty and the template is freed.
  static void SetXAdESAnyTypeListFromXML(const std::string& XML, TElXMLDOMDocument* TmpXMLDocument,
                                         TElXMLAnyTypeList& List, std::unique_ptr<TElXMLAnyType> TemplItem,
                                         const std::string& ItemName);
  // Parses XML as the content of Holder within the limits above.
  static void ParseConfigXML(TElXMLDOMElement* Holder, const std::string& XML);
};

}  // namespace ovik
