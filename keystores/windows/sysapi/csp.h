#pragma once
// CryptoAPI providers (CSPs) of the stand-in: a data table of the
// Microsoft CSP names and types, each enumerating the algorithms its
// namesake documents that our crypto has. EC, GOST and smart-card CSP types
// are not defined here (NTE_PROV_TYPE_NOT_DEF). Key containers are folders
// under ".keys" of the location root, one folder per CSP family (RSA CSPs
// share their containers, as do the DSS ones).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keystores/windows/sysapi/win_types.h"
#include "rtl/bytes.h"

namespace ovik::sysapi {

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_SIG = 2;
constexpr DWORD PROV_DSS = 3;
constexpr DWORD PROV_RSA_SCHANNEL = 12;
constexpr DWORD PROV_DSS_DH = 13;
constexpr DWORD PROV_DH_SCHANNEL = 18;
constexpr DWORD PROV_RSA_AES = 24;

constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr DWORD CRYPT_SILENT = 0x00000040;

constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_PROVTYPE = 16;
constexpr DWORD PP_CLIENT_HWND = 1;
constexpr DWORD PP_KEYEXCHANGE_PIN = 32;
constexpr DWORD PP_SIGNATURE_PIN = 33;
constexpr DWORD CRYPT_FIRST = 1;

struct PROV_ENUMALGS {
  ALG_ID aiAlgid = 0;
  DWORD dwBitLen = 0;
  DWORD dwNameLen = 0;  // the name's bytes with its terminating zero
  char szName[20] = {};
};

struct TCspAlgorithm {
  ALG_ID AlgId;
  DWORD Bits;
  const char* Name;
};

struct TCspDescription {
  const char16_t* Name;
  DWORD Type;
  bool RSA;            // an RSA CSP (shares the RSA containers and the KSP)
  bool DefaultOfType;  // the CSP a null name selects for its type
  std::vector<TCspAlgorithm> Algorithms;
};

const std::vector<TCspDescription>& CspTable();
const TCspDescription* FindCspByName(std::u16string_view Name);

BOOL CryptAcquireContextW(HCRYPTPROV* Prov, LPCWSTR Container, LPCWSTR ProvName, DWORD ProvType, DWORD Flags);
BOOL CryptReleaseContext(HCRYPTPROV Prov, DWORD Flags);
BOOL CryptContextAddRef(HCRYPTPROV Prov, DWORD* Reserved, DWORD Flags);
// PP_ENUMALGS (CRYPT_FIRST restarts), PP_ENUMCONTAINERS, PP_NAME and
// PP_CONTAINER (8-bit, zero-terminated), PP_PROVTYPE; size query protocol,
// ERROR_NO_MORE_ITEMS after the last entry.
BOOL CryptGetProvParam(HCRYPTPROV Prov, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags);
// PP_KEYEXCHANGE_PIN / PP_SIGNATURE_PIN: the zero-terminated PIN the
// context uses for its protected keys of that kind. PP_CLIENT_HWND with no
// context: the window (a pointer-sized value) dialogs would be owned by;
// kept, as no dialog is shown here.
BOOL CryptSetProvParam(HCRYPTPROV Prov, DWORD Param, const uint8_t* Data, DWORD Flags);

// What the key calls of this layer need of a context.
struct TProvState {
  const TCspDescription* Csp = nullptr;
  bool Verify = false;
  std::string Container;
  std::string ContainerFolder;  // empty for a verification context
  std::string KeysFolder;       // the location's ".keys" folder
  std::string SignaturePin, KeyExchangePin;
  bool HasSignaturePin = false, HasKeyExchangePin = false;
};
bool GetProvState(HCRYPTPROV Prov, TProvState& State);
// The container's private key a context opened once, kept (in a zeroing
// buffer) until the context is released, as a CSP keeps an opened key.
bool GetOpenedPrivateKey(HCRYPTPROV Prov, DWORD KeySpec, SecureBytes& Key);
void SetOpenedPrivateKey(HCRYPTPROV Prov, DWORD KeySpec, const SecureBytes& Key);
// What the key calls derive once from an opened key (its public half,
// blinding values): kept with that key, dropped when it goes or changes.
struct TOpenedKeyState {
  virtual ~TOpenedKeyState() = default;
};
std::shared_ptr<TOpenedKeyState> GetOpenedKeyState(HCRYPTPROV Prov, DWORD KeySpec);
void SetOpenedKeyState(HCRYPTPROV Prov, DWORD KeySpec, std::shared_ptr<TOpenedKeyState> State);
// The folder of a named container in a family folder (names without case).
std::string ContainerFolderOf(const std::string& FamilyFolder, const std::string& Name);

// The Index-th CSP of the table (name with its zero, size query protocol).
BOOL CryptEnumProvidersW(DWORD Index, DWORD* Reserved, DWORD Flags, DWORD* ProvType, LPWSTR ProvName,
                         DWORD* ProvNameSize);

}  // namespace ovik::sysapi
