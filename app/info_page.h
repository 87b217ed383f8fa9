#pragma once
// The Info page: title, guide link, the validation report, version and
// path of the program and the about text, as one HTML document.
#include <string>

namespace ovik {

// The Slovak text for the language "sk", else the English one.
std::string ChooseByLanguage(const std::string& Lang, const std::string& Slovak, const std::string& English);

// Where the guide links lead; deployment content, empty by default (the
// link text then stands without a link).
extern std::string GGuideURLSk, GGuideURLEn;

// The program's about text (an HTML fragment).
extern const char* const CreditsText;

// The whole page. Report is HTML already escaped by its maker; the version,
// path and link address are escaped here.
std::string BuildInfoPage(const std::string& Lang, const std::string& Report, const std::string& Version,
                          const std::string& ExeFileName);

}  // namespace ovik
