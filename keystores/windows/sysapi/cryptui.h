#pragma once
// The certificate selection dialogs, shown through the selection hook of the
// settings (the UI layer sets it). Without a hook the user cancels.
#include "keystores/windows/sysapi/cert_store.h"

namespace ovik::sysapi {

constexpr DWORD CRYPTUI_SELECTCERT_MULTISELECT = 0x00000001;

struct CRYPTUI_SELECTCERTIFICATE_STRUCTW {
  DWORD dwSize = sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW);
  HWND hwndParent = 0;
  DWORD dwFlags = 0;
  LPCWSTR szTitle = nullptr;
  DWORD dwDontUseColumn = 0;
  LPCWSTR szDisplayString = nullptr;
  void* pFilterCallback = nullptr;
  void* pDisplayCallback = nullptr;
  void* pvCallbackData = nullptr;
  DWORD cDisplayStores = 0;
  HCERTSTORE* rghDisplayStores = nullptr;
  DWORD cStores = 0;
  HCERTSTORE* rghStores = nullptr;
  DWORD cPropSheetPages = 0;
  void* rgPropSheetPages = nullptr;
  HCERTSTORE hSelectedCertStore = 0;
};
static_assert(sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW) == 128);

// The chosen certificate (the caller frees it), or 0 when cancelled.
PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(HCERTSTORE Store, HWND Parent, LPCWSTR Title,
                                                    LPCWSTR DisplayString, DWORD DontUseColumn, DWORD Flags,
                                                    void* Reserved);
// Offers the certificates of the display stores; with
// CRYPTUI_SELECTCERT_MULTISELECT the chosen ones go into
// hSelectedCertStore. The result is the first chosen certificate, or 0.
PCCERT_CONTEXT CryptUIDlgSelectCertificateW(const CRYPTUI_SELECTCERTIFICATE_STRUCTW* Select);

}  // namespace ovik::sysapi
