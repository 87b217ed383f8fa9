#include "components/pdf/pdf_utils.h"

#include <span>

#include "components/core/core_exception.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kUtilsInvalidValue = 0x100004;

const char* const kAssemblyOptionNames[] = {"AcrobatFriendlyAcroForm", "AdjustTimesToUTC"};
const char* const kSignatureOptionNames[] = {"SuppressEmptyAuthorName", "AddAnnotationForInvisibleSignature"};
const char* const kPAdESOptionNames[] = {"UseSigningCertificateV2",       "IncludeAllRevInfoToDSS",
                                         "CreateVRIDictionaries",         "UseUndefBEREncoding",
                                         "TolerateMissingSigningCertificate", "CompressDSS",
                                         "CreatePBADCompatibleSignature", "EnforcePDFACompliance"};
const char* const kOutputIntentNames[] = {"GTS_PDFA1.sRGB", "GTS_PDFX.sRGB"};
const char* const kColorSpaceNames[] = {"", "Gray", "RGB", "CMYK"};
const char* const kExtensionModeNames[] = {"none", "ESIC", "ADBE", "ADBEIfNotPresent", "Both"};

[[noreturn]] void InvalidValue() { throw CoreException(kUtilsInvalidValue, "Invalid value"); }

uint32_t SetFromText(const std::string& Value, std::span<const char* const> Names) {
  std::string rest = Trim(Value);
  if (rest.empty() || SameText(rest, "none")) return 0;
  uint32_t set = 0;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = Trim(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : Trim(rest.substr(comma + 1));
    size_t bit = 0;
    while (bit < Names.size() && !SameText(item, Names[bit])) ++bit;
    // An empty item (a leading or doubled comma) matches no name.
    if (item.empty() || bit == Names.size()) InvalidValue();
    set |= 1u << bit;
  }
  return set;
}

std::string SetToText(uint32_t Value, std::span<const char* const> Names) {
  std::string text;
  for (size_t bit = 0; bit < Names.size(); ++bit) {
    if (!(Value & (1u << bit))) continue;
    if (!text.empty()) text += ',';
    text += Names[bit];
  }
  return text;
}

}  // namespace

uint32_t CPDFUtils::AssemblyOptionsFromString(const std::string& V) { return SetFromText(V, kAssemblyOptionNames); }
uint32_t CPDFUtils::SignatureOptionsFromString(const std::string& V) { return SetFromText(V, kSignatureOptionNames); }
uint32_t CPDFUtils::PAdESOptionsFromString(const std::string& V) { return SetFromText(V, kPAdESOptionNames); }
uint32_t CPDFUtils::OutputIntentsFromString(const std::string& V) { return SetFromText(V, kOutputIntentNames); }
std::string CPDFUtils::AssemblyOptionsToString(uint32_t V) { return SetToText(V, kAssemblyOptionNames); }
std::string CPDFUtils::SignatureOptionsToString(uint32_t V) { return SetToText(V, kSignatureOptionNames); }
std::string CPDFUtils::PAdESOptionsToString(uint32_t V) { return SetToText(V, kPAdESOptionNames); }
std::string CPDFUtils::OutputIntentsToString(uint32_t V) { return SetToText(V, kOutputIntentNames); }

uint32_t CPDFUtils::ExtensionIdentifierModeFromString(const std::string& Value) {
  if (Value.empty() || SameText(Value, "none") || SameText(Value, "NoExtensionIdentifier")) return 0;
  for (uint32_t i = 1; i < std::size(kExtensionModeNames); ++i)
    if (SameText(Value, kExtensionModeNames[i])) return i;
  InvalidValue();
}

std::string CPDFUtils::ExtensionIdentifierModeToString(uint32_t Value) {
  return Value < std::size(kExtensionModeNames) ? kExtensionModeNames[Value] : "none";
}

uint32_t CPDFUtils::ImageColorSpaceTypeFromString(const std::string& Value) {
  if (Value.empty() || SameText(Value, "none")) return 0;
  for (uint32_t i = 1; i < std::size(kColorSpaceNames); ++i)
    if (SameText(Value, kColorSpaceNames[i])) return i;
  InvalidValue();
}

std::string CPDFUtils::ImageColorSpaceTypeToString(uint32_t Value) {
  return Value < std::size(kColorSpaceNames) ? kColorSpaceNames[Value] : "";
}

}  // namespace ovik
