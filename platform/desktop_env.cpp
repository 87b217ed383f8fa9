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

namespace {

// A value of an os-release file (shell-style assignments, a value possibly
// quoted), without its quotes and escapes, printable ASCII only.
std::string OSReleaseValue(const std::string& Text, const std::string& Key) {
  std::string value;
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find('\n', at);
    if (end == std::string::npos) end = Text.size();
    const std::string line = TrimBlanks(Text.substr(at, end - at));
    at = end + 1;
    if (line.size() <= Key.size() || line.compare(0, Key.size(), Key) != 0 || line[Key.size()] != '=') continue;
    std::string raw = line.substr(Key.size() + 1);
    // Within double quotes a backslash escapes the next character.
    const bool escapes = raw.size() >= 2 && raw[0] == '"' && raw.back() == '"';
    if (escapes || (raw.size() >= 2 && raw[0] == '\'' && raw.back() == '\'')) raw = raw.substr(1, raw.size() - 2);
    value.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '\\' && escapes && i + 1 < raw.size()) c = raw[++i];
      if (c >= ' ' && c < 127) value += c;
    }
  }
  return TrimBlanks(value);
}

}  // namespace

std::string OSDescription(const std::string& OSRelease, const std::string& SysName, const std::string& Machine) {
  std::string name = OSReleaseValue(OSRelease, "PRETTY_NAME");
  if (name.empty()) {
    name = OSReleaseValue(OSRelease, "NAME");
    std::string version = OSReleaseValue(OSRelease, "VERSION");
    if (version.empty()) version = OSReleaseValue(OSRelease, "VERSION_ID");
    if (!version.empty()) name += (name.empty() ? "" : " ") + version;
  }
  const std::string build = OSReleaseValue(OSRelease, "BUILD_ID");
  std::string out = SysName;
  for (const std::string& part : {name, build.empty() ? build : "build " + build, Machine})
    if (!part.empty()) out += (out.empty() ? "" : " ") + part;
  return out;
}

std::string GetOSDescription() {
  std::string release;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    // A few hundred bytes in practice; more is not read.
    release.resize(65536);
    f.read(release.data(), std::streamsize(release.size()));
    release.resize(size_t(f.gcount()));
    break;
  }
  struct utsname u;
  if (::uname(&u) != 0) return OSDescription(release, "Linux", "");
  return OSDescription(release, u.sysname, u.machine);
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
