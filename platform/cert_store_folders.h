#pragma once
// The current user's system certificate stores on Linux: one folder per
// store name ("Root", "CA", "Disallowed", ...) under a root folder, each
// regular file in it holding certificates (DER, or PEM with one or more
// blocks). "Root" also takes the distribution's CA bundle. The layer only
// reads bytes; the certificate storages above it decode them.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

// Files larger than these are skipped rather than read into memory.
constexpr int64_t kMaxStoreFileSize = 1 << 20;
constexpr int64_t kMaxRootBundleSize = 16 << 20;

// The folder that holds one sub-folder per store: the one set last, else
// $XDG_DATA_HOME/ovik/certstores, else ~/.local/share/ovik/certstores.
std::string GetSystemStoreRoot();
// Empty returns to the default.
void SetSystemStoreRoot(const std::string& Folder);

// The CA bundle read into "Root": the one set here, else $SSL_CERT_FILE when
// that is in the environment, else /etc/ssl/certs/ca-certificates.crt; an
// empty value reads no bundle.
std::string GetSystemRootBundle();
void SetSystemRootBundle(const std::string& FileName);
// Back to the default bundle.
void ResetSystemRootBundle();

// The contents of the store's files in name order ("Root": the bundle
// last). A store name that is not a plain folder name, a missing folder and
// unreadable or oversized files give nothing.
std::vector<ByteArray> ReadSystemStoreFiles(const std::string& StoreName);

}  // namespace ovik
