/*
 * Answers module and entry point lookups from a fixed table of three libraries. LoadLibraryW marks
 * a table row as loaded, GetModuleHandleW gives a handle only for a row already marked, and
 * GetProcAddress searches the export list of the row a handle stands for. A handle is the address
 * of its row, so the table has to stay in place while handles are in use.
 */
#include "keystores/windows/sysapi/modules.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/cryptui.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

struct TExport {
  const char* Name;
  void* Address;
};

struct TModule {
  const char* Name;  // without ".dll"
  std::vector<TExport> Exports;
  // Atomic because one thread may load a library while another asks for its handle, and no lock is
  // taken.
  std::atomic<bool> Loaded{false};
};

template <class F>
void* Addr(F* f) {
  // The signature is lost here, so a caller must cast back to the exact function type before
  // calling.
  return reinterpret_cast<void*>(f);
}

std::array<TModule, 3>& Modules() {
  static std::array<TModule, 3> m;
  static std::once_flag once;
  // Concurrent first callers wait until the rows are complete; after that the export lists are
  // only read.
  std::call_once(once, [] {
    m[0].Name = "crypt32";
    m[0].Exports = {{"CertEnumSystemStore", Addr(&CertEnumSystemStore)}};
    m[1].Name = "ncrypt";
    m[1].Exports = {{"NCryptOpenStorageProvider", Addr(&NCryptOpenStorageProvider)},
                    {"NCryptFreeObject", Addr(&NCryptFreeObject)},
                    {"NCryptGetProperty", Addr(&NCryptGetProperty)},
                    {"NCryptSetProperty", Addr(&NCryptSetProperty)},
                    {"NCryptOpenKey", Addr(&NCryptOpenKey)},
                    {"NCryptSignHash", Addr(&NCryptSignHash)},
                    {"NCryptDecrypt", Addr(&NCryptDecrypt)},
                    {"NCryptImportKey", Addr(&NCryptImportKey)},
                    {"NCryptVerifySignature", Addr(&NCryptVerifySignature)}};
    m[2].Name = "cryptui";
    m[2].Exports = {{"CryptUIDlgSelectCertificateW", Addr(&CryptUIDlgSelectCertificateW)},
                    {"CryptUIDlgSelectCertificateFromStore", Addr(&CryptUIDlgSelectCertificateFromStore)}};
  });
  return m;
}

TModule* Find(LPCWSTR Name) {
  if (Name == nullptr) return nullptr;
  std::string n = LowerCase(Utf16ToUtf8(Name));
  // Crypt32.DLL and crypt32 both find the first row. A leading path is kept, so a full path
  // matches nothing.
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.resize(n.size() - 4);
  for (TModule& m : Modules())
    if (n == m.Name) return &m;
  return nullptr;
}

HMODULE HandleOf(const TModule* m) { return reinterpret_cast<HMODULE>(m); }

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR ModuleName) {
  TModule* m = Find(ModuleName);
  if (m == nullptr || !m->Loaded.load()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return HandleOf(m);
}

HMODULE LoadLibraryW(LPCWSTR FileName) {
  TModule* m = Find(FileName);
  if (m == nullptr || !IsLibraryAvailable(m->Name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  m->Loaded.store(true);
  return HandleOf(m);
}

void* GetProcAddress(HMODULE Module, const char* ProcName) {
  for (TModule& m : Modules()) {
    // The handle is compared and not dereferenced, so an unknown value simply ends in the error
    // below.
    if (HandleOf(&m) != Module || ProcName == nullptr) continue;
    for (const TExport& e : m.Exports)
      if (std::strcmp(e.Name, ProcName) == 0) return e.Address;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace ovik::sysapi
