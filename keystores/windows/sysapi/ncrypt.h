#pragma once
// CNG key storage over the stand-in: the one storage provider, "Microsoft
// Software Key Storage Provider", opened by that name, by no name, or by
// the name of an RSA CSP of the CSP table (whose keys it shares).
#include <string>

#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

inline constexpr char16_t MS_KEY_STORAGE_PROVIDER[] = u"Microsoft Software Key Storage Provider";
inline constexpr char16_t NCRYPT_NAME_PROPERTY[] = u"Name";
constexpr DWORD NCRYPT_SILENT_FLAG = 0x00000040;

inline constexpr char16_t NCRYPT_LENGTH_PROPERTY[] = u"Length";
inline constexpr char16_t NCRYPT_ALGORITHM_GROUP_PROPERTY[] = u"Algorithm Group";
inline constexpr char16_t NCRYPT_PIN_PROPERTY[] = u"SmartCardPin";
constexpr DWORD NCRYPT_MACHINE_KEY_FLAG = 0x00000020;
constexpr DWORD BCRYPT_PAD_NONE = 0x00000001;
constexpr DWORD BCRYPT_PAD_PKCS1 = 0x00000002;
constexpr DWORD BCRYPT_PAD_OAEP = 0x00000004;
constexpr DWORD BCRYPT_PAD_PSS = 0x00000008;

inline constexpr char16_t NCRYPT_PKCS8_PRIVATE_KEY_BLOB[] = u"PKCS8_PRIVATEKEY";
constexpr DWORD NCRYPTBUFFER_PKCS_KEY_NAME = 45;
constexpr DWORD NCRYPT_OVERWRITE_KEY_FLAG = 0x00000080;

struct NCryptBuffer {
  DWORD cbBuffer = 0;
  DWORD BufferType = 0;
  void* pvBuffer = nullptr;
};
struct NCryptBufferDesc {
  DWORD ulVersion = 0;
  DWORD cBuffers = 0;
  NCryptBuffer* pBuffers = nullptr;
};

// Digest names: u"SHA1", u"SHA256", u"SHA384", u"SHA512", u"MD5".
struct BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId = nullptr;  // nullptr: the hash is signed as it is
};
struct BCRYPT_PSS_PADDING_INFO {
  LPCWSTR pszAlgId = nullptr;
  DWORD cbSalt = 0;
};
struct BCRYPT_OAEP_PADDING_INFO {
  LPCWSTR pszAlgId = nullptr;
  uint8_t* pbLabel = nullptr;
  DWORD cbLabel = 0;
};

SECURITY_STATUS NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* Provider, LPCWSTR ProviderName, DWORD Flags);
// Frees a provider or key handle; NTE_INVALID_HANDLE for one that is not open.
SECURITY_STATUS NCryptFreeObject(NCRYPT_HANDLE Object);
// The key of that name: an RSA key container (the CSPs' containers; the
// key spec LegacyKeySpec, or the exchange key, else the signature key when
// 0), else an EC key of the provider's own folder. A container key protected by a PIN takes NCRYPT_PIN_PROPERTY set on
// the key handle, else the PIN prompt, else fails with ERROR_CANCELLED.
SECURITY_STATUS NCryptOpenKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE* Key, LPCWSTR KeyName,
                              DWORD LegacyKeySpec, DWORD Flags);
// A plain PKCS#8 key (NCRYPT_PKCS8_PRIVATE_KEY_BLOB) stored under the name
// given as NCRYPTBUFFER_PKCS_KEY_NAME: EC keys in the provider's own
// folder, RSA keys as the exchange key of the RSA container of that name.
SECURITY_STATUS NCryptImportKey(NCRYPT_PROV_HANDLE Provider, NCRYPT_KEY_HANDLE ImportKey, LPCWSTR BlobType,
                                void* ParameterList, NCRYPT_KEY_HANDLE* Key, const uint8_t* Data, DWORD DataSize,
                                DWORD Flags);
// Stores a plain PKCS#8 key as NCryptImportKey does, protected by Pin when
// given; for the PFX importer.
DWORD StoreKspKey(const std::u16string& Name, bool Machine, ByteSpan Pkcs8, const std::string* Pin);

// RSA: BCRYPT_PAD_PKCS1 or BCRYPT_PAD_PSS. EC keys (flags 0): r and s,
// each at the group order's size. Big-endian; size query with Signature
// nullptr.
SECURITY_STATUS NCryptSignHash(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                               uint8_t* Signature, DWORD SignatureSize, DWORD* Result, DWORD Flags);
// Checks a signature made as NCryptSignHash makes it; NTE_BAD_SIGNATURE
// when it does not hold. Needs no private key, so no PIN.
SECURITY_STATUS NCryptVerifySignature(NCRYPT_KEY_HANDLE Key, void* PaddingInfo, const uint8_t* Hash, DWORD HashSize,
                                      const uint8_t* Signature, DWORD SignatureSize, DWORD Flags);
// RSA: BCRYPT_PAD_PKCS1 or BCRYPT_PAD_OAEP; Result the plaintext's size.
SECURITY_STATUS NCryptDecrypt(NCRYPT_KEY_HANDLE Key, const uint8_t* Input, DWORD InputSize, void* PaddingInfo,
                              uint8_t* Output, DWORD OutputSize, DWORD* Result, DWORD Flags);
// NCRYPT_PIN_PROPERTY of a key (a zero-terminated UTF-16 PIN).
SECURITY_STATUS NCryptSetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, const uint8_t* Input, DWORD InputSize,
                                  DWORD Flags);

// Size query protocol (Output nullptr): NCRYPT_NAME_PROPERTY of a provider
// or key; NCRYPT_LENGTH_PROPERTY (bits) and NCRYPT_ALGORITHM_GROUP_PROPERTY
// of a key.
SECURITY_STATUS NCryptGetProperty(NCRYPT_HANDLE Object, LPCWSTR Property, uint8_t* Output, DWORD OutputSize,
                                  DWORD* Result, DWORD Flags);

}  // namespace ovik::sysapi
