// ovik-probe pdf fonts | pdf options KIND TEXT: the PDF signer's system
// font lists and its option strings.
//   pdf fonts                 "path: FOLDER" for each font folder, then
//                             "font: NAME=PATH" for each TrueType font
//   pdf options KIND TEXT     KIND assembly|signature|pades|intents|extension|
//                             colorspace|build; prints "value: N" (the bit set
//                             or enumeration value; not for build) and
//                             "text: T", the value written back
#include <string>

#include "components/pdf/pdf_utils.h"
#include "pdf/document/build_properties.h"
#include "probe.h"
#include "rtl/string_list.h"
#include "rtl/text.h"

namespace ovik::probe {

namespace {
const char* kUtilsUsage =
    "pdf fonts | pdf options assembly|signature|pades|intents|extension|colorspace|build TEXT";
}

int RunPdfUtils(const Args& a) {
  if (a[0] == "fonts") {
    if (a.size() != 1) return Usage(kUtilsUsage);
    TElStringList paths, names;
    CPDFUtils::GetSystemFontPaths(paths);
    CPDFUtils::GetSystemFontNames(names);
    for (int32_t i = 0; i < paths.GetCount(); ++i) PrintLine("path: " + paths.Get(i));
    for (int32_t i = 0; i < names.GetCount(); ++i) PrintLine("font: " + names.Get(i));
    return 0;
  }
  if (a.size() != 3) return Usage(kUtilsUsage);
  const std::string& kind = a[1];
  const std::string& text = a[2];
  struct Kind {
    const char* name;
    uint32_t (*from)(const std::string&);
    std::string (*to)(uint32_t);
  } kinds[] = {
      {"assembly", CPDFUtils::AssemblyOptionsFromString, CPDFUtils::AssemblyOptionsToString},
      {"signature", CPDFUtils::SignatureOptionsFromString, CPDFUtils::SignatureOptionsToString},
      {"pades", CPDFUtils::PAdESOptionsFromString, CPDFUtils::PAdESOptionsToString},
      {"intents", CPDFUtils::OutputIntentsFromString, CPDFUtils::OutputIntentsToString},
      {"extension", CPDFUtils::ExtensionIdentifierModeFromString, CPDFUtils::ExtensionIdentifierModeToString},
      {"colorspace", CPDFUtils::ImageColorSpaceTypeFromString, CPDFUtils::ImageColorSpaceTypeToString},
  };
  for (const Kind& k : kinds) {
    if (kind != k.name) continue;
    const uint32_t value = k.from(text);
    PrintLine("value: " + IntToStr(int64_t(value)));
    PrintLine("text: " + k.to(value));
    return 0;
  }
  if (kind == "build") {
    TElPDFBuildProperties props;
    CPDFUtils::BuildPropertiesFromJson(text, props);
    PrintLine("text: " + CPDFUtils::BuildPropertiesToJson(props));
    return 0;
  }
  return Usage(kUtilsUsage);
}

}  // namespace ovik::probe
