#pragma once
// Text forms of the option sets and enumerations the PDF signer's settings
// carry: sets as comma-separated names, enumerations as one name.
#include <cstdint>
#include <string>

namespace ovik {

class TElPDFBuildProperties;
class TElStringList;

class CPDFUtils {
public:
  CPDFUtils() = delete;

  // Sets from text: names in any letter case, separated by ","; empty or
  // "none" is the empty set; anything else is 0x100004 "Invalid value".
  static uint32_t AssemblyOptionsFromString(const std::string& Value);
  static uint32_t SignatureOptionsFromString(const std::string& Value);
  static uint32_t PAdESOptionsFromString(const std::string& Value);
  static uint32_t OutputIntentsFromString(const std::string& Value);
  // Sets to text: the names of the set bits in bit order, joined by ",".
  static std::string AssemblyOptionsToString(uint32_t Value);
  static std::string SignatureOptionsToString(uint32_t Value);
  static std::string PAdESOptionsToString(uint32_t Value);
  static std::string OutputIntentsToString(uint32_t Value);

  static uint32_t ExtensionIdentifierModeFromString(const std::string& Value);
  static std::string ExtensionIdentifierModeToString(uint32_t Value);
  static uint32_t ImageColorSpaceTypeFromString(const std::string& Value);
  static std::string ImageColorSpaceTypeToString(uint32_t Value);

  // The system font folders, one a line (the list's previous lines go).
  static void GetSystemFontPaths(TElStringList& Paths);
  // Lines of a font name, "=" and the font file's path.
  static void GetSystemFontNames(TElStringList& Names);

  // The signature's build records as a JSON object ("App", "Filter",
  // "PubSec", "SigQ", each only when not empty); empty properties give "".
  static std::string BuildPropertiesToJson(TElPDFBuildProperties& BuildProps);
  // Resets BuildProps, then reads the records present; a member of the
  // wrong type, or text that is no JSON object, is 0x100001 "Invalid value".
  static void BuildPropertiesFromJson(const std::string& JsonValue, TElPDFBuildProperties& BuildProps);
};

}  // namespace ovik
