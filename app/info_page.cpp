#include "app/info_page.h"

#include "app/val_report.h"

namespace ovik {

std::string GGuideURLSk, GGuideURLEn;

const char* const CreditsText =
    "Ovik je aplikácia na podpisovanie a overovanie elektronických dokumentov.<br>\r\n"
    "Podpisuje dokumenty PDF a kontajnery ASiC certifikátom z úložiska kľúčov alebo z tokenu PKCS#11,\r\n"
    "pridáva časové pečiatky a zobrazuje správu o overení podpisov a certifikátov.<br>\r\n"
    "Webové aplikácie na tomto počítači jej môžu odovzdať dokumenty na podpis cez lokálnu adresu.<br>\r\n"
    "<br>\r\n"
    "Ovik signs and verifies electronic documents: PDF signatures, ASiC containers, time-stamps and\r\n"
    "certificate chains checked against the trusted lists.<br>\r\n"
    "The program is provided as is, without warranty of any kind; the user answers for the documents\r\n"
    "signed with it.<br>\r\n";

std::string ChooseByLanguage(const std::string& Lang, const std::string& Slovak, const std::string& English) {
  return Lang == "sk" ? Slovak : English;
}

namespace {

std::string GuideLine(const std::string& Lang) {
  const std::string word = ChooseByLanguage(Lang, "Pozri ", "See ");
  const std::string text = ChooseByLanguage(Lang, "Návody", "Help");
  const std::string url = ChooseByLanguage(Lang, GGuideURLSk, GGuideURLEn);
  if (url.empty()) return word + text + "<br>";
  return word + "<a href=\"" + HTMLEscape(url) + "\">" + text + "</a><br>";
}

}  // namespace

std::string BuildInfoPage(const std::string& Lang, const std::string& Report, const std::string& Version,
                          const std::string& ExeFileName) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Ovik Info</title></head><body>"
      "<h4 style=\"text-align:center;\">About Ovik</h4>";
  page += GuideLine(Lang);
  page += Report;
  page += "<br><h6 style=\"text-align:center;\">";
  page += HTMLEscape(Version);
  page += " Path: ";
  page += HTMLEscape(ExeFileName);
  page += "</h6>";
  page += "<br><h3 style=\"text-align:center;\">Info</h3>";
  page += "<p><code>";
  page += CreditsText;
  page += "</code></p><hr></body></html>";
  return page;
}

}  // namespace ovik
