#pragma once
// What the desktop application asks of the operating system: its data
// folder, the user's language, the proxy of the environment, the system
// description and the PKCS#11 modules p11-kit has registered.
#include <string>
#include <vector>

namespace ovik {

// $XDG_DATA_HOME, else ~/.local/share; empty when neither can be had.
std::string GetUserDataFolder();

// Two-letter code of the user's interface language from LANGUAGE (its first
// entry), LC_ALL, LC_MESSAGES or LANG, the first that is set and not empty;
// "C" and "POSIX" read as "en". Empty when none is set.
std::string GetUserLanguage();

// The proxy of the environment: https_proxy, else http_proxy (each also in
// upper case), and no_proxy. False when neither proxy variable is set.
bool ReadEnvironmentProxy(std::string& Server, std::string& Bypass);

// The system's one-line description: the kernel's name, the distribution's
// name and version (and build, when it names one) from os-release, and the
// machine, joined by blanks. The kernel's release and build are left out:
// peers that read the description learn which fixes the machine lacks.
std::string GetOSDescription();
// The same from the text of an os-release file; printable ASCII only, since
// the text goes out in HTTP headers.
std::string OSDescription(const std::string& OSRelease, const std::string& SysName, const std::string& Machine);

// Full path of the running program; empty when it cannot be had.
std::string GetProgramFileName();

struct TPKCS11ModuleEntry {
  std::string Name;  // the registration file's stem ("softhsm2")
  std::string Path;  // the module, made absolute
};
// Modules registered with p11-kit (*.module files of the user's, the
// system's and the packages' folders; a user file hides a system one of the
// same name), in name order. Relative module names are taken from p11-kit's
// module folder. Entries whose module file is missing are left out.
std::vector<TPKCS11ModuleEntry> GetRegisteredPKCS11Modules();
// Where the *.module files are looked for, first wins; tests point it elsewhere.
void SetPKCS11ModuleConfigFolders(const std::vector<std::string>& Folders);

}  // namespace ovik
