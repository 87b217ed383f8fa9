#pragma once
// The library loader of the stand-in: the libraries the program binds late
// (crypt32, ncrypt, cryptui) are tables of the entry points built here. A
// library switched off in the settings fails to load, so callers see a
// missing library exactly as on a Windows without it. Loading is
// permanent; module handles stay valid for the process.
#include "keystores/windows/sysapi/win_types.h"

namespace ovik::sysapi {

// The handle of a library already loaded by this process, else 0.
HMODULE GetModuleHandleW(LPCWSTR ModuleName);
// Loads (marks loaded) a known, available library; 0 with
// ERROR_MOD_NOT_FOUND otherwise.
HMODULE LoadLibraryW(LPCWSTR FileName);
// The address of an exported entry point, else nullptr with
// ERROR_PROC_NOT_FOUND.
void* GetProcAddress(HMODULE Module, const char* ProcName);

}  // namespace ovik::sysapi
