#include "platform/desktop_env.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#ifndef OVIK_P11_MODULE_PATH
#define OVIK_P11_MODULE_PATH "/usr/lib/x86_64-linux-gnu/pkcs11"
#endif

namespace ovik {

namespace fs = std::filesystem;

namespace {

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::mutex gModuleLock;
std::optional<std::vector<std::string>> gModuleFolders;

std::vector<std::string> DefaultModuleFolders() {
  std::vector<std::string> out;
  std::string cfg = EnvText("XDG_CONFIG_HOME");
  if (cfg.empty() && !EnvText("HOME").empty()) cfg = EnvText("HOME") + "/.config";
  if (!cfg.empty()) out.push_back(cfg + "/pkcs11/modules");
  out.push_back("/etc/pkcs11/modules");
  out.push_back("/usr/share/p11-kit/modules");
  return out;
}

// The "module:" value of a p11-kit registration file; empty when absent.
std::string ModuleOfFile(const fs::path& file) {
  std::ifstream in(file);
  std::string line, module;
  while (std::getline(in, line)) {
    std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == '#') continue;
    size_t colon = t.find(':');
    if (colon == std::string::npos) continue;
    std::string key = TrimBlanks(t.substr(0, colon));
    std::string value = TrimBlanks(t.substr(colon + 1));
    if (key == "module") module = value;
  }
  return module;
}

}  // namespace

std::string GetUserDataFolder() {
  std::string d = EnvText("XDG_DATA_HOME");
  if (!d.empty()) return d;
  std::string h = EnvText("HOME");
  if (h.empty()) return {};
  return h + "/.local/share";
}

std::string GetUserLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = EnvText(name);
    if (std::string(name) == "LANGUAGE") v = v.substr(0, v.find(':'));
    if (v.empty()) continue;
    if (v == "C" || v.rfind("C.", 0) == 0 || v == "POSIX") return "en";
    std::string code;
    for (char c : v) {
      if (c == '_' || c == '.' || c == '@' || c == '-') break;
      code += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return code.substr(0, 2);
  }
  return {};
}

bool ReadEnvironmentProxy(std::string& Server, std::string& Bypass) {
  std::string s;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
    s = EnvText(name);
    if (!s.empty()) break;
  }
  if (s.empty()) return false;
  Server = s;
  Bypass = EnvText("no_proxy");
  if (Bypass.empty()) Bypass = EnvText("NO_PROXY");
  return true;
}

std::string GetOSDescription() {
  struct utsname u;
  if (::uname(&u) != 0) return "Linux";
  return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

std::string GetProgramFileName() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

void SetPKCS11ModuleConfigFolders(const std::vector<std::string>& Folders) {
  std::lock_guard<std::mutex> g(gModuleLock);
  if (Folders.empty())
    gModuleFolders.reset();
  else
    gModuleFolders = Folders;
}

std::vector<TPKCS11ModuleEntry> GetRegisteredPKCS11Modules() {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> g(gModuleLock);
    folders = gModuleFolders ? *gModuleFolders : DefaultModuleFolders();
  }
  std::map<std::string, std::string> byName;
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".module" || !it->is_regular_file(ec)) continue;
      std::string name = p.stem().string();
      if (name.empty() || byName.count(name)) continue;
      std::string module = ModuleOfFile(p);
      if (module.empty()) {
        byName[name] = {};
        continue;
      }
      fs::path m(module);
      if (m.is_relative()) m = fs::path(OVIK_P11_MODULE_PATH) / m;
      byName[name] = m.string();
    }
  }
  std::vector<TPKCS11ModuleEntry> out;
  for (const auto& [name, path] : byName) {
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec)) out.push_back({name, path});
  }
  return out;
}

}  // namespace ovik
