#pragma once
// crypt32's certificate stores over files. A store location (current user,
// local machine, ...) is a private root folder; a system store is a folder
// in it whose name is matched without case, a physical store a sub-folder
// (".Default" is the store folder itself). Each certificate is a
// "<SHA-1 hex>.cer" file of its DER; its properties sit beside it in
// "<SHA-1 hex>.prop" as serialized property elements (id, encoding 1,
// length, value; little-endian). "Root" also lists the CA bundle of the
// settings, read-only. There is no registry: RegOpenKeyExW fails, so
// registry stores never open.
#include <cstdint>

#include "keystores/windows/sysapi/win_types.h"

namespace ovik::sysapi {

// Store providers (the small-integer forms of crypt32's LPCSTR values).
constexpr uintptr_t CERT_STORE_PROV_MEMORY = 2;
constexpr uintptr_t CERT_STORE_PROV_REG = 4;
constexpr uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;
constexpr uintptr_t CERT_STORE_PROV_PHYSICAL_W = 14;
constexpr uintptr_t CERT_STORE_PROV_LDAP_W = 16;

constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x00002000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0x00FF0000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x00020000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_SERVICE = 0x00040000;
constexpr DWORD CERT_SYSTEM_STORE_SERVICES = 0x00050000;
constexpr DWORD CERT_SYSTEM_STORE_USERS = 0x00060000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY = 0x00070000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY = 0x00080000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE = 0x00090000;

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_NCRYPT_KEY_HANDLE_PROP_ID = 78;

struct CRYPT_DATA_BLOB {
  DWORD cbData = 0;
  uint8_t* pbData = nullptr;
};

struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName = nullptr;
  LPWSTR pwszProvName = nullptr;
  DWORD dwProvType = 0;
  DWORD dwFlags = 0;
  DWORD cProvParam = 0;
  void* rgProvParam = nullptr;
  DWORD dwKeySpec = 0;
};

// The stores every location has, created on first write.
inline constexpr const char* kFixedSystemStores[] = {"MY",       "Root",       "Trust",
                                                    "CA",       "UserDS",     "TrustedPublisher",
                                                    "Disallowed", "AuthRoot", "TrustedPeople"};

// CERT_STORE_PROV_SYSTEM_W / PHYSICAL_W take the store name (LPCWSTR) as
// Para; CERT_STORE_PROV_MEMORY nothing. A system store name that is neither
// fixed nor present fails (ERROR_FILE_NOT_FOUND); registry stores fail
// (ERROR_CALL_NOT_IMPLEMENTED). CERT_STORE_PROV_LDAP_W takes an ldap:// URL
// and gives a read-only store of the certificates found there
// (sysapi/ldap_store.h).
HCERTSTORE CertOpenStore(uintptr_t StoreProvider, DWORD EncodingType, HCRYPTPROV Prov, DWORD Flags,
                         const void* Para);
// The current user's store of that name, created when missing.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV Prov, LPCWSTR SubsystemProtocol);
BOOL CertCloseStore(HCERTSTORE Store, DWORD Flags);

// The context after Prev (which it frees) in the store's order, or 0 with
// CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Prev);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE Store, DWORD EncodingType, const uint8_t* Encoded, DWORD Size,
                                      DWORD AddDisposition, PCCERT_CONTEXT* StoreContext);
// Frees Context whatever the outcome; a bundle certificate or a read-only
// store gives E_ACCESSDENIED.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT Context);

// Data: CRYPT_KEY_PROV_INFO* for CERT_KEY_PROV_INFO_PROP_ID, else
// CRYPT_DATA_BLOB*; nullptr removes the property. Written to the sidecar of
// a store certificate.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT Context, DWORD PropId, DWORD Flags, const void* Data);
// Size query protocol; a CRYPT_KEY_PROV_INFO comes back with its strings in
// the same buffer.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT Context, DWORD PropId, void* Data, DWORD* Size);

// Calls Callback(name as LPCWSTR, Flags, nullptr, nullptr, Arg) for each
// store of the location: the fixed ones, then the other folders.
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* SystemStore, DWORD Flags, void* StoreInfo,
                                            void* Reserved, void* Arg);
BOOL CertEnumSystemStore(DWORD Flags, void* SystemStoreLocationPara, void* Arg,
                         PFN_CERT_ENUM_SYSTEM_STORE Callback);

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
constexpr HKEY HKEY_USERS = 0x80000003;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005;
constexpr DWORD KEY_READ = 0x20019;
// No registry here: always ERROR_FILE_NOT_FOUND.
int32_t RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, DWORD Access, HKEY* Result);
int32_t RegCloseKey(HKEY Key);

}  // namespace ovik::sysapi
