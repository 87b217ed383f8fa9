/*
 * Process-wide settings sit in one object behind one mutex, and the public functions lock it for
 * their whole body. Getters return copies, so a caller holds no reference into the shared state
 * once the lock is gone. Defaults are worked out when read, not stored, so a later change to the
 * environment shows as long as no folder has been set.
 */
#include "keystores/windows/sysapi/sys_settings.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

struct TSysSettings {
  std::mutex Lock;
  std::string UserRoot;
  std::string MachineRoot;
  // Tells a bundle name set to empty, which lists nothing, from one that was not set.
  bool BundleSet = false;
  std::string Bundle;
  std::set<std::string> Disabled;
  TSysPinPrompt Prompt;
  TSysCertSelector Selector;
};

// Initialisation of a local static is thread-safe, so first calls from several threads still share
// one object.
TSysSettings& Settings() {
  // Never destroyed: the exit hook may release handles after static
  // destructors have run.
  static TSysSettings* s = new TSysSettings;
  return *s;
}

// "NCrypt.DLL" and "ncrypt" both become "ncrypt". A bare ".dll" is left alone, as cutting it would
// give an empty key.
std::string LibraryKey(const std::string& Name) {
  std::string k = LowerCase(Name);
  if (k.size() > 4 && k.compare(k.size() - 4, 4, ".dll") == 0) k.resize(k.size() - 4);
  return k;
}

}  // namespace

std::string GetUserStoreRoot() {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!s.UserRoot.empty()) return s.UserRoot;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is used instead.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/ovik/certstore";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/ovik/certstore";
}

std::string GetMachineStoreRoot() {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.MachineRoot.empty() ? std::string("/var/lib/ovik/certstore") : s.MachineRoot;
}

void SetUserStoreRoot(const std::string& Folder) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  s.UserRoot = Folder;
}

void SetMachineStoreRoot(const std::string& Folder) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  s.MachineRoot = Folder;
}

std::string GetRootBundleFile() {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.BundleSet ? s.Bundle : std::string("/etc/ssl/certs/ca-certificates.crt");
}

void SetRootBundleFile(const std::string& FileName) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  s.BundleSet = true;
  s.Bundle = FileName;
}

// Only switched-off names are stored, so a library not mentioned before counts as available.
void SetLibraryAvailable(const std::string& Name, bool Available) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  if (Available)
    s.Disabled.erase(LibraryKey(Name));
  else
    s.Disabled.insert(LibraryKey(Name));
}

bool IsLibraryAvailable(const std::string& Name) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Disabled.count(LibraryKey(Name)) == 0;
}

void SetPinPrompt(TSysPinPrompt Prompt) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Prompt = std::move(Prompt);
}

// The hook is handed out as a copy and can be called without the lock. The mutex is not recursive,
// so a hook run under it would deadlock on using these settings.
TSysPinPrompt GetPinPrompt() {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Prompt;
}

void SetCertSelector(TSysCertSelector Selector) {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Selector = std::move(Selector);
}

TSysCertSelector GetCertSelector() {
  TSysSettings& s = Settings();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Selector;
}

}  // namespace ovik::sysapi
