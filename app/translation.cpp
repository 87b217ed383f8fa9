/*
 * Keeps the application's message texts and looks up translations for them. The message table
 * starts as a copy of the English texts; Translate replaces each entry through trans, which
 * searches the "source=translation" lines of the active language, and MessageText reads the result
 * by its enum value. The language therefore has to be set before Translate runs. Since lookups go
 * by the English text, a table already translated must be reset before it is translated into
 * another language. The lock covers the language code, not the table, so Translate and
 * ResetMessageTexts belong where no other thread reads messages.
 */
#include "app/translation.h"

#include <array>
#include <map>
#include <mutex>

namespace ovik {

namespace {

// The position is the key: entry n belongs to the TMessageText value n, so a new text goes to the
// same place here as its name in the enum. "Failed to content timestamp (error %d)" is at index
// 14, the value of mtxContentTSFailed. One text too many doesn't compile, but one too few leaves a
// null pointer at the end, from which no std::string can be built. Neighbouring literals without a
// comma between them join into one text, which shifts all later entries.
const std::array<const char*, mtxCount> kEnglishMessages = {
    "DMS - signing succeeded.",
    "TLS Time-stamp key (*.p12;*.pfx)|*.p12;*.pfx",
    "No document package is open: open one with \"Open QCFG\" or post one from a web page.",
    "Select PDF document!",
    "Store DLL File does not exists!",
    "Active slot not found",
    "Error opening storage:",
    "QCFG or create QCFG File (*.qcfg,*.pdf,*.*)|*.*",
    "Error - DMS document does not exist!",
    "Error File already exists.",
    "This file is not a document package that can be opened:",
    "Error Failed to load certificate Sig TimeStamp:",
    "Error content TS - No signed data found",
    "Error content TS - No known hash of signed data found",
    "Failed to content timestamp (error %d)",
    "Select certificate for signing",
    "Select a document in the list first.",
    "Another document package is still open: finish or cancel it first.",
    "Error: Failed to open Server Port: 8080. Close!",
    "Info: Application Ovik is already open. Close!",
    "Error Failed to load certificate WebSerCertFile:",
    "Password / PIN for:",
    "Password:",
    "Do you really want to cancel?",
    "Do you really want to close?",
    "Copies of your documents will be stored in the helper package \"*.qcfg\", the name and location of "
    "which you can modify. Show this information again?",
    "Select Key Store!",
    "A web page sent documents that could not be read; they were refused.",
    "A web page's signing request was not completed in time and has ended.",
    "A web page's signing request ended before its documents were signed.",
    "The documents of a web page's signing request could not be returned to it.",
    "A web page's documents could not be stored for signing.",
    "The web page's signing request has ended: its documents can no longer be signed or returned to it.",
    "The documents were signed, but the web page's signing request had already ended: they were not returned "
    "to it and have been deleted.",
    "The document \"%s\" could not be signed:",
    "The documents could not be signed:",
    "it is protected by a password.",
    "the PIN of the token was wrong.",
    "the PIN of the token is locked.",
    "Could not sign in to the token:",
    "The signed documents could not be saved in their package:",
    "the card (token) was removed or no longer answers: insert it, click \"Connect keys\", type the PIN and sign "
    "again.",
    "the card (token) was removed or no longer answers, and the package was closed unchanged: insert the card, "
    "click \"Connect keys\", type the PIN, then open the package again with \"Open QCFG\" and sign it.",
    "the card (token) was removed or no longer answers, so the web page's documents were not signed: insert the "
    "card, click \"Connect keys\", type the PIN and start the signing on the web page again: the page sends the "
    "documents anew.",
    "No card (token) was found in the reader: insert it and click \"Connect keys\" again.",
    "1 more signing request from a web page waits: it comes up once this package is signed or cancelled.",
    "%d more signing requests from web pages wait: they come up one by one once this package is signed or "
    "cancelled.",
};

// Each line is split at its first "=", so a source text can't contain that character, while a
// translation may. The source must equal the English text byte for byte, including blanks at the
// end as in "Do not use TLS v1.3 "; after a change in kEnglishMessages the old line no longer
// matches and the message silently stays English. Placeholders such as %s and %d have to be kept
// in the translation, as do the patterns after the bar in a file filter. With two lines for one
// source, the first wins.
const std::vector<std::string> kSlovak = {
    "DMS - signing succeeded.=DMS - podpísanie úspešné.",
    "TLS Time-stamp key (*.p12;*.pfx)|*.p12;*.pfx=TLS kľúč časovej pečiatky (*.p12;*.pfx)|*.p12;*.pfx",
    "No document package is open: open one with \"Open QCFG\" or post one from a web page.="
    "Nie je otvorený žiadny balík dokumentov: otvorte ho tlačidlom „Otvoriť QCFG“ alebo ho pošlite z webovej stránky.",
    "Select PDF document!=Označ PDF dokument!",
    "Store DLL File does not exists!=Nenašiel sa DLL súbor ovládača kľúčov!",
    "Active slot not found=Aktívny slot sa nenašiel",
    "Error opening storage:=Chyba pri otváraní úložiska:",
    "QCFG or create QCFG File (*.qcfg,*.pdf,*.*)|*.*=QCFG alebo zostav QCFG súbor (*.qcfg,*.pdf,*.*)|*.*",
    "Error - DMS document does not exist!=Chyba – dokument DMS neexistuje!",
    "Error File already exists.=Chyba – súbor už existuje.",
    "This file is not a document package that can be opened:=Tento súbor nie je balík dokumentov, ktorý sa dá otvoriť:",
    "Error Failed to load certificate Sig TimeStamp:=Chyba Nepodarilo sa načítať certifikát Sig TimeStamp:",
    "Error content TS - No signed data found=Chybný obsah TS – Nenašli sa žiadne podpísané údaje",
    "Error content TS - No known hash of signed data found=Chybný obsah TS – nenašiel sa žiadny znám hash "
    "podpísaných údajov",
    "Failed to content timestamp (error %d)=Zlyhalo pridanie časovej pečiatky obsahu  (chyba %d)",
    "Select certificate for signing=Vyberte podpisový certifikát",
    "Select a document in the list first.=Najprv vyberte dokument v zozname.",
    "Another document package is still open: finish or cancel it first.="
    "Ešte je otvorený iný balík dokumentov: najprv ho dokončite alebo zrušte.",
    "Error: Failed to open Server Port: 8080. Close!=Chyba: Nepodarilo sa otvoriť port servera: 8080. "
    "Zavrieť!",
    "Info: Application Ovik is already open. Close!=Info: Aplikácia Ovik je už otvorená. Zavrieť!",
    "Error Failed to load certificate WebSerCertFile:=Chyba Nepodarilo sa načítať certifikát WebSerCertFile:",
    "Password:=Heslo:",
    "Do you really want to cancel?=Skutočne chcete skončiť?",
    "Do you really want to close?=Skutočne chcete zatvoriť?",
    "Copies of your documents will be stored in the helper package \"*.qcfg\", the name and location of "
    "which you can modify. Show this information again?=Kópie vašich dokumentov budú uložené v pomocnom "
    "balíku „*.qcfg“, ktorého názov a umiestnenie môžete upraviť. Zobrazovať túto informáciu?",
    "Select Key Store!=Vyber úložisko kľúčov",
    "A web page sent documents that could not be read; they were refused.="
    "Webová stránka poslala dokumenty, ktoré sa nedali načítať; boli odmietnuté.",
    "A web page's signing request was not completed in time and has ended.="
    "Žiadosť webovej stránky o podpis nebola včas dokončená a skončila.",
    "A web page's signing request ended before its documents were signed.="
    "Žiadosť webovej stránky o podpis skončila skôr, ako boli dokumenty podpísané.",
    "The documents of a web page's signing request could not be returned to it.="
    "Dokumenty žiadosti webovej stránky o podpis sa jej nepodarilo vrátiť.",
    "A web page's documents could not be stored for signing.=Dokumenty webovej stránky sa nepodarilo uložiť na podpis.",
    "The web page's signing request has ended: its documents can no longer be signed or returned to it.="
    "Žiadosť webovej stránky o podpis skončila: jej dokumenty už nemožno podpísať ani jej ich vrátiť.",
    "The documents were signed, but the web page's signing request had already ended: they were not returned "
    "to it and have been deleted.=Dokumenty boli podpísané, ale žiadosť webovej stránky o podpis už skončila: "
    "neboli jej vrátené a boli vymazané.",
    "The document \"%s\" could not be signed:=Dokument „%s“ sa nepodarilo podpísať:",
    "The documents could not be signed:=Dokumenty sa nepodarilo podpísať:",
    "it is protected by a password.=je chránený heslom.",
    "the PIN of the token was wrong.=PIN tokenu bol nesprávny.",
    "the PIN of the token is locked.=PIN tokenu je zablokovaný.",
    "Could not sign in to the token:=Nepodarilo sa prihlásiť k tokenu:",
    "The signed documents could not be saved in their package:=Podpísané dokumenty sa nepodarilo uložiť do ich "
    "balíka:",
    "the card (token) was removed or no longer answers: insert it, click \"Connect keys\", type the PIN and sign "
    "again.=karta (token) bola vybratá alebo neodpovedá: vložte ju, kliknite na „Pripojiť kľúče“, zadajte PIN a "
    "podpíšte znova.",
    "the card (token) was removed or no longer answers, and the package was closed unchanged: insert the card, "
    "click \"Connect keys\", type the PIN, then open the package again with \"Open QCFG\" and sign it.="
    "karta (token) bola vybratá alebo neodpovedá a balík bol zatvorený bez zmeny: vložte kartu, kliknite na "
    "„Pripojiť kľúče“, zadajte PIN, potom balík znova otvorte tlačidlom „Otvoriť QCFG“ a podpíšte ho.",
    "the card (token) was removed or no longer answers, so the web page's documents were not signed: insert the "
    "card, click \"Connect keys\", type the PIN and start the signing on the web page again: the page sends the "
    "documents anew.=karta (token) bola vybratá alebo neodpovedá, preto dokumenty webovej stránky neboli "
    "podpísané: vložte kartu, kliknite na „Pripojiť kľúče“, zadajte PIN a spustite podpisovanie na webovej "
    "stránke znova: stránka pošle dokumenty ešte raz.",
    "No card (token) was found in the reader: insert it and click \"Connect keys\" again.="
    "V čítačke sa nenašla žiadna karta (token): vložte ju a znova kliknite na „Pripojiť kľúče“.",
    "1 more signing request from a web page waits: it comes up once this package is signed or cancelled.="
    "Čaká ešte 1 žiadosť webovej stránky o podpis: zobrazí sa, keď bude tento balík podpísaný alebo zrušený.",
    "%d more signing requests from web pages wait: they come up one by one once this package is signed or "
    "cancelled.=Čaká ešte %d žiadostí webových stránok o podpis: zobrazia sa postupne, keď bude tento balík "
    "podpísaný alebo zrušený.",
    // The window's captions.
    "Connect keys=Pripojiť kľúče",
    "View=Zobraziť",
    "Setup=Nastavenie",
    "Do not use TLS v1.3 =Nepoužívať TLS v1.3 ",
    "Certificates:=Certifikáty:",
    "Double-click to display the contents=Dvojklikom zobrazíte obsah",
    "Name:=Meno:",
    "Open QCFG=Otvoriť QCFG",
    "Documents=Dokumenty",
    "Open QCFG (PDF,ASiC,...)=Otvoriť QCFG (PDF,ASiC,...)",
    "Files - Web/File=Súbory - Web/Súbor",
    "Open QCFG or create QCFG(PDF,ASiC,...)=Otvoriť QCFG alebo zostaviť QCFG(PDF,ASiC,...)",
    "Load Pictures=Načítať obrázky",
    "File|Web=Súbor|Web",
    "DMS signing succeeded.=DMS podpísanie úspešné.",
    "Password (eID BOK) for:=Heslo (eID BOK) pre:",
    "Policy OID (optional)=OID politiky (nepovinné)",
    "Time-stamp Server=Server časovej pečiatky",
    "Password=Heslo",
    "Proxy Server=Proxy server",
    "Name=Meno",
    "Time-stamp TLS  Password (*.pfx, *.p12)=TLS heslo časovej pečiatky (*.pfx, *.p12)",
    "TLS  File (*.pfx, *.p12)=TLS súbor (*.pfx, *.p12)",
    "Proxy Type=Typ proxy",
    "Read System Internet Settings=Načítať systémové nastavenia internetu",
    "Create/&Open package docs && sign (*.QCFG)...=Zostaviť/&Otvoriť balík dokumentov && podpísať (*.QCFG)...",
    "Not used for URL(*.*.x,z.y)=Nepoužiť pre URL(*.*.x,z.y)",
    "B&ack=S&päť",
    "&Back=&Späť",
    "Sa&ve setup=&Uložiť nastavenie",
    "Back=Späť",
    "Time-stamp=Časová pečiatka",
    "Proxy            Read System Internet Settings=Proxy            Načítať systémové nastavenia internetu",
    "Empty=Prázdne",
    "Copies TLS File to the ZEV CFG directory=Skopíruje TLS súbor do priečinka ZEV CFG",
    "Copy=Kopírovať",
    "Add Signature and TS=Pridať podpis a ČP",
    "Add Time-Stamp (TS)=Pridať časovú pečiatku (ČP)",
    "Copies of your documents will be stored in the helper package \"*.qcfg\", the name and location of "
    "which you can modify. Don't show the information anymore.=Kópie vašich dokumentov budú uložené v "
    "pomocnom balíku „*.qcfg“, ktorého názov a umiestnenie môžete upraviť. Informáciu už nezobrazovať.",
    "Copies of your documents will be stored in the helper package \"*.qcfg\", the name and location of "
    "which you can modify. Do not show this information again.=Kópie vašich dokumentov budú uložené v "
    "pomocnom balíku „*.qcfg“, ktorého názov a umiestnenie môžete upraviť. Túto informáciu už nezobrazovať.",
};

// Guards gLanguage between SetActiveLanguage and trans. The mutex is not recursive, so code
// holding it must not call either of them.
std::mutex gLock;
// Empty until a language is set. The empty code has no lines, so trans then returns its argument
// unchanged.
std::string gLanguage;
// Holds its own strings because Translate overwrites them, while kEnglishMessages stays untouched
// as the source for a reset. The lambda runs once during static initialization, so code in other
// source files must not read messages from its own static initializers: the order between files is
// not fixed.
std::array<std::string, mtxCount> gMessages = [] {
  std::array<std::string, mtxCount> a;
  for (size_t i = 0; i < a.size(); ++i) a[i] = kEnglishMessages[i];
  return a;
}();

}  // namespace

// Stores the code and nothing more. Texts already in the message table keep their language until
// ResetMessageTexts and Translate are called, whereas later calls of trans use the new language at
// once.
void SetActiveLanguage(const std::string& Code) {
  std::lock_guard<std::mutex> g(gLock);
  gLanguage = Code;
}

// The reference is to the variable itself, so a later SetActiveLanguage changes what the caller
// sees through it. Copy the string to remember the language of a given moment.
const std::string& GetActiveLanguage() { return gLanguage; }

// The code is matched exactly: "sk" finds the Slovak list, but "SK" and "sk-SK" get the empty one.
// Both lists have static lifetime, so the returned reference stays valid. A further language needs
// its own list and a case here; trans then picks it up without a change.
const std::vector<std::string>& LanguageLines(const std::string& Code) {
  static const std::vector<std::string> kNone;
  return Code == "sk" ? kSlovak : kNone;
}

// A linear search, run afresh for each call. It is case-sensitive and falls back to the text
// itself, so a missing line shows up as English in the window and never as an error or an empty
// string.
std::string trans(const std::string& Text) {
  std::string lang;
  {
    // Only the copy of the code is made under the lock. The search runs on constant lists and
    // needs none, so a slow lookup doesn't hold up SetActiveLanguage.
    std::lock_guard<std::mutex> g(gLock);
    lang = gLanguage;
  }
  for (const std::string& line : LanguageLines(lang)) {
    size_t eq = line.find('=');
    // A line without "=" has no source part and can't match anything.
    if (eq == std::string::npos) continue;
    // The part before "=" must be the whole text, not just begin with it. For the line "Back=Späť"
    // and the text "Back", eq is 4 and the result starts at position 5; the text "Ba" doesn't
    // match. This keeps "Password" and "Password:" apart, which have lines of their own.
    if (line.compare(0, eq, Text) == 0 && eq == Text.size()) return line.substr(eq + 1);
  }
  return Text;
}

// The index is not checked, so Id must be a real message, below mtxCount. The reference points
// into the table: Translate and ResetMessageTexts change the string behind it, so a caller that
// keeps a text across them needs a copy.
const std::string& MessageText(TMessageText Id) { return gMessages[size_t(Id)]; }

// Works in place, with each entry's present text as the lookup key. A second run in the same
// language changes nothing, since the Slovak texts are not sources of any line. For the same
// reason a switch of language takes three steps: SetActiveLanguage, ResetMessageTexts, Translate.
void Translate() {
  for (std::string& m : gMessages) m = trans(m);
}

// Leaves the active language alone: trans goes on translating other texts, and a following
// Translate brings the messages back into that language.
void ResetMessageTexts() {
  for (size_t i = 0; i < gMessages.size(); ++i) gMessages[i] = kEnglishMessages[i];
}

}  // namespace ovik
