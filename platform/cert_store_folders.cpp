/*
 * Locates the folder and bundle that make up a system store and returns the raw contents of their
 * files. Explicit settings win over environment variables, which win over built-in paths, and they
 * are looked up afresh on each read. gLock guards both settings and is not recursive, so
 * ReadSystemStoreFiles calls the getters without holding it.
 */
#include "platform/cert_store_folders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

namespace ovik {

namespace fs = std::filesystem;

namespace {

const char* const kDefaultRootBundle = "/etc/ssl/certs/ca-certificates.crt";

std::mutex gLock;
std::string gRoot;
// No value means use the default; an empty string means read no bundle.
std::optional<std::string> gBundle;

bool ReadSmallFile(const fs::path& Path, int64_t Limit, ByteArray& Out) {
  std::error_code ec;
  if (!fs::is_regular_file(Path, ec)) return false;
  uintmax_t size = fs::file_size(Path, ec);
  // The size is checked before the buffer is allocated; an empty file counts as unreadable.
  if (ec || size == 0 || size > uintmax_t(Limit)) return false;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  Out.resize(size_t(size));
  in.read(reinterpret_cast<char*>(Out.data()), std::streamsize(size));
  // The file may have shrunk between the size query and the read.
  if (in.gcount() != std::streamsize(size)) return false;
  return true;
}

// The name becomes one path component under the root, so separators and the dot names, which would
// lead elsewhere, are refused.
bool IsPlainName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

}  // namespace

std::string GetSystemStoreRoot() {
  {
    std::lock_guard<std::mutex> g(gLock);
    if (!gRoot.empty()) return gRoot;
  }
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && *dataHome) return std::string(dataHome) + "/ovik/certstores";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/ovik/certstores";
  // With neither variable set there is no root, and ReadSystemStoreFiles then reads no folder.
  return std::string();
}

void SetSystemStoreRoot(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gLock);
  gRoot = Folder;
}

std::string GetSystemRootBundle() {
  std::lock_guard<std::mutex> g(gLock);
  if (gBundle) return *gBundle;
  // The usual override of the distribution's bundle; set but empty, none.
  if (const char* env = std::getenv("SSL_CERT_FILE")) return env;
  return std::string(kDefaultRootBundle);
}

void SetSystemRootBundle(const std::string& FileName) {
  std::lock_guard<std::mutex> g(gLock);
  gBundle = FileName;
}

void ResetSystemRootBundle() {
  std::lock_guard<std::mutex> g(gLock);
  gBundle.reset();
}

std::vector<ByteArray> ReadSystemStoreFiles(const std::string& StoreName) {
  std::vector<ByteArray> out;
  if (!IsPlainName(StoreName)) return out;
  std::string root = GetSystemStoreRoot();
  if (!root.empty()) {
    fs::path dir = fs::path(root) / StoreName;
    std::error_code ec;
    std::vector<fs::path> files;
    // Subfolders are not entered, and a listing error ends the loop but keeps the files found so
    // far.
    if (fs::is_directory(dir, ec))
      for (fs::directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec)) files.push_back(e->path());
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      ByteArray data;
      if (ReadSmallFile(f, kMaxStoreFileSize, data)) out.push_back(std::move(data));
    }
  }
  // The bundle is read even when no root folder exists.
  if (StoreName == "Root") {
    std::string bundle = GetSystemRootBundle();
    ByteArray data;
    if (!bundle.empty() && ReadSmallFile(bundle, kMaxRootBundleSize, data)) out.push_back(std::move(data));
  }
  return out;
}

}  // namespace ovik
