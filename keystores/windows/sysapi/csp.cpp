#include "keystores/windows/sysapi/csp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

constexpr ALG_ID kMD2 = 0x8001, kMD5 = 0x8003, kSHA1 = 0x8004, kSHA256 = 0x800C, kSHA384 = 0x800D,
                 kSHA512 = 0x800E, kSSL3SHAMD5 = 0x8008, kHMAC = 0x8009, kTLS1PRF = 0x800A, kRSASign = 0x2400,
                 kRSAKeyX = 0xA400, kDSSSign = 0x2200, kDHSF = 0xAA01, kDHEphem = 0xAA02, kDES = 0x6601,
                 k3DES112 = 0x6609, k3DES = 0x6603, kRC2 = 0x6602, kRC4 = 0x6801, kAES128 = 0x660E,
                 kAES192 = 0x660F, kAES256 = 0x6610;

std::vector<TCspAlgorithm> RSAEnhanced() {
  return {{kRC2, 128, "RC2"},       {kRC4, 128, "RC4"},         {kDES, 56, "DES"},
          {k3DES112, 112, "3DES TWO KEY"}, {k3DES, 168, "3DES"}, {kSHA1, 160, "SHA-1"},
          {kMD2, 128, "MD2"},       {kMD5, 128, "MD5"},         {kSSL3SHAMD5, 288, "SSL3 SHAMD5"},
          {kHMAC, 0, "HMAC"},       {kRSASign, 1024, "RSA_SIGN"}, {kRSAKeyX, 1024, "RSA_KEYX"}};
}

std::vector<TCspAlgorithm> RSAAES() {
  std::vector<TCspAlgorithm> a = RSAEnhanced();
  a.insert(a.begin() + 5, {{kAES128, 128, "AES 128"}, {kAES192, 192, "AES 192"}, {kAES256, 256, "AES 256"}});
  a.insert(a.begin() + 9, {{kSHA256, 256, "SHA-256"}, {kSHA384, 384, "SHA-384"}, {kSHA512, 512, "SHA-512"}});
  return a;
}

std::vector<TCspDescription> BuildTable() {
  return {
      {u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, true, false,
       {{kRC2, 40, "RC2"}, {kRC4, 40, "RC4"}, {kDES, 56, "DES"}, {kSHA1, 160, "SHA-1"}, {kMD2, 128, "MD2"},
        {kMD5, 128, "MD5"}, {kSSL3SHAMD5, 288, "SSL3 SHAMD5"}, {kHMAC, 0, "HMAC"}, {kRSASign, 512, "RSA_SIGN"},
        {kRSAKeyX, 512, "RSA_KEYX"}}},
      {u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, true, true, RSAEnhanced()},
      {u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, true, false, RSAEnhanced()},
      {u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, true, true, RSAAES()},
      {u"Microsoft Base DSS Cryptographic Provider", PROV_DSS, false, true,
       {{kSHA1, 160, "SHA-1"}, {kMD5, 128, "MD5"}, {kDSSSign, 1024, "DSA_SIGN"}}},
      {u"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH, false, false,
       {{kDES, 56, "DES"}, {kSHA1, 160, "SHA-1"}, {kMD5, 128, "MD5"}, {kDSSSign, 1024, "DSA_SIGN"},
        {kDHSF, 512, "DH_KEYX"}, {kDHEphem, 512, "DH_KEYX"}}},
      {u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH, false, true,
       {{kRC2, 128, "RC2"}, {kRC4, 128, "RC4"}, {kDES, 56, "DES"}, {k3DES112, 112, "3DES TWO KEY"},
        {k3DES, 168, "3DES"}, {kSHA1, 160, "SHA-1"}, {kMD5, 128, "MD5"}, {kDSSSign, 1024, "DSA_SIGN"},
        {kDHSF, 1024, "DH_KEYX"}, {kDHEphem, 1024, "DH_KEYX"}}},
      {u"Microsoft RSA SChannel Cryptographic Provider", PROV_RSA_SCHANNEL, true, true,
       {{kRC2, 128, "RC2"}, {kRC4, 128, "RC4"}, {kDES, 56, "DES"}, {k3DES112, 112, "3DES TWO KEY"},
        {k3DES, 168, "3DES"}, {kAES128, 128, "AES 128"}, {kAES256, 256, "AES 256"}, {kSHA1, 160, "SHA-1"},
        {kMD5, 128, "MD5"}, {kSSL3SHAMD5, 288, "SSL3 SHAMD5"}, {kHMAC, 0, "HMAC"}, {kRSAKeyX, 1024, "RSA_KEYX"},
        {kTLS1PRF, 0, "TLS1 PRF"}}},
      {u"Microsoft RSA Signature Cryptographic Provider", PROV_RSA_SIG, true, true,
       {{kSHA1, 160, "SHA-1"}, {kMD5, 128, "MD5"}, {kRSASign, 1024, "RSA_SIGN"}}},
      {u"Microsoft DH SChannel Cryptographic Provider", PROV_DH_SCHANNEL, false, true,
       {{kDES, 56, "DES"}, {k3DES, 168, "3DES"}, {kSHA1, 160, "SHA-1"}, {kMD5, 128, "MD5"},
        {kDHEphem, 1024, "DH_KEYX"}, {kTLS1PRF, 0, "TLS1 PRF"}}},
  };
}

struct TProv {
  const TCspDescription* Csp = nullptr;
  bool Verify = false;
  std::string Container;  // as given, UTF-8
  std::string KeysFolder;  // the CSP family's container folder
  std::string EnumFolder;  // the same, for listing (verification contexts too)
  std::string Pins[2];     // key exchange, signature
  bool HasPin[2] = {false, false};
  SecureBytes Opened[2];  // key exchange, signature: the decrypted container keys
  std::shared_ptr<TOpenedKeyState> States[2];
  size_t EnumAlg = 0;
  size_t EnumContainer = 0;
  int32_t References = 1;
};

struct TProvTable {
  std::mutex Lock;
  std::map<HCRYPTPROV, std::shared_ptr<TProv>> Provs;
  HCRYPTPROV Next = 0x43530001;
};

TProvTable& Provs() {
  // Never destroyed: the exit hook may release handles after static
  // destructors have run.
  static TProvTable* t = new TProvTable;
  return *t;
}

// The folder of a container: hex of its name without case, so that names
// with any characters map to one safe file name.
std::string ContainerFolder(const std::string& keys, const std::string& name) {
  const std::string l = LowerCase(name);
  return keys + "/" + BinaryToHexLower(ByteSpan(reinterpret_cast<const uint8_t*>(l.data()), l.size()));
}

std::string DefaultContainerName() {
  const char* u = std::getenv("USER");
  return u != nullptr && u[0] != 0 ? std::string(u) : std::to_string(geteuid());
}

DWORD RemoveContainer(const std::string& folder) {
  for (const std::string& f : ListFolder(folder, false)) {
    const DWORD rc = RemovePrivateFile(folder + "/" + f);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ::rmdir(folder.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

BOOL PutText(const std::string& s, uint8_t* Data, DWORD* DataLen) {
  return CopyOut(s.c_str(), s.size() + 1, Data, DataLen);
}

std::shared_ptr<TProv> FindProv(HCRYPTPROV h) {
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Provs.find(h);
  return it == t.Provs.end() ? nullptr : it->second;
}

}  // namespace

std::string ContainerFolderOf(const std::string& FamilyFolder, const std::string& Name) {
  return ContainerFolder(FamilyFolder, Name);
}

const std::vector<TCspDescription>& CspTable() {
  static const std::vector<TCspDescription> table = BuildTable();
  return table;
}

const TCspDescription* FindCspByName(std::u16string_view Name) {
  for (const TCspDescription& d : CspTable())
    if (SameText(Utf16ToUtf8(Name), Utf16ToUtf8(d.Name))) return &d;
  return nullptr;
}

BOOL CryptAcquireContextW(HCRYPTPROV* Prov, LPCWSTR Container, LPCWSTR ProvName, DWORD ProvType, DWORD Flags) {
  if (Prov == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  if ((Flags & ~known) != 0) return FailWith(NTE_BAD_FLAGS);
  const TCspDescription* csp = nullptr;
  if (ProvName != nullptr && ProvName[0] != 0) {
    csp = FindCspByName(ProvName);
    if (csp == nullptr) return FailWith(NTE_KEYSET_NOT_DEF);  // no CSP of that name
    if (csp->Type != ProvType) return FailWith(NTE_PROV_TYPE_NO_MATCH);
  } else {
    for (const TCspDescription& d : CspTable())
      if (d.Type == ProvType && d.DefaultOfType) csp = &d;
    if (csp == nullptr) return FailWith(NTE_PROV_TYPE_NOT_DEF);
  }
  auto p = std::make_shared<TProv>();
  p->Csp = csp;
  p->Verify = (Flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
  p->EnumFolder = ((Flags & CRYPT_MACHINE_KEYSET) ? GetMachineStoreRoot() : GetUserStoreRoot()) + "/.keys/" +
                  (csp->RSA ? "rsa" : "dss");
  if (p->Verify) {
    if ((Flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) != 0 || (Container != nullptr && Container[0] != 0))
      return FailWith(NTE_BAD_FLAGS);
  } else {
    const std::string root = (Flags & CRYPT_MACHINE_KEYSET) ? GetMachineStoreRoot() : GetUserStoreRoot();
    p->Container = Container != nullptr && Container[0] != 0 ? Utf16ToUtf8(Container) : DefaultContainerName();
    p->KeysFolder = root + "/.keys/" + (csp->RSA ? "rsa" : "dss");
    const bool create = (Flags & CRYPT_NEWKEYSET) != 0;
    DWORD rc = CheckPrivateFolder(root, create);
    if (rc == ERROR_SUCCESS) rc = CheckPrivateFolder(root + "/.keys", create);
    if (rc == ERROR_SUCCESS) rc = CheckPrivateFolder(p->KeysFolder, create);
    if (rc == ERROR_FILE_NOT_FOUND) return FailWith(NTE_BAD_KEYSET);
    if (rc != ERROR_SUCCESS) return FailWith(rc);
    const std::string folder = ContainerFolder(p->KeysFolder, p->Container);
    const DWORD have = CheckPrivateFolder(folder, false);
    if (have == ERROR_ACCESS_DENIED) return FailWith(NTE_BAD_KEYSET);
    if ((Flags & CRYPT_DELETEKEYSET) != 0) {
      *Prov = 0;
      if (have != ERROR_SUCCESS) return FailWith(NTE_BAD_KEYSET);
      rc = RemoveContainer(folder);
      return rc == ERROR_SUCCESS ? (SetLastError(ERROR_SUCCESS), TRUE) : FailWith(rc);
    }
    if (create) {
      if (have == ERROR_SUCCESS) return FailWith(NTE_EXISTS);
      rc = CheckPrivateFolder(folder, true);
      if (rc == ERROR_SUCCESS) {
        const std::string& n = p->Container;
        rc = WritePrivateFile(folder + "/name", ByteSpan(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
      }
      if (rc != ERROR_SUCCESS) return FailWith(rc);
    } else if (have != ERROR_SUCCESS) {
      return FailWith(NTE_BAD_KEYSET);
    }
  }
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  *Prov = t.Next++;
  t.Provs[*Prov] = p;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV Prov, DWORD Flags) {
  if (Flags != 0) return FailWith(NTE_BAD_FLAGS);
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Provs.find(Prov);
  if (it == t.Provs.end()) return FailWith(ERROR_INVALID_HANDLE);
  if (--it->second->References == 0) t.Provs.erase(it);
  return TRUE;
}

BOOL CryptContextAddRef(HCRYPTPROV Prov, DWORD* Reserved, DWORD Flags) {
  if (Reserved != nullptr || Flags != 0) return FailWith(ERROR_INVALID_PARAMETER);
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Provs.find(Prov);
  if (it == t.Provs.end()) return FailWith(ERROR_INVALID_HANDLE);
  ++it->second->References;
  return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV Prov, DWORD Param, uint8_t* Data, DWORD* DataLen, DWORD Flags) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (DataLen == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  switch (Param) {
    case PP_ENUMALGS: {
      TProvTable& t = Provs();
      std::lock_guard<std::mutex> g(t.Lock);
      if ((Flags & CRYPT_FIRST) != 0) p->EnumAlg = 0;
      if (p->EnumAlg >= p->Csp->Algorithms.size()) return FailWith(ERROR_NO_MORE_ITEMS);
      const TCspAlgorithm& a = p->Csp->Algorithms[p->EnumAlg];
      PROV_ENUMALGS r;
      r.aiAlgid = a.AlgId;
      r.dwBitLen = a.Bits;
      r.dwNameLen = DWORD(std::strlen(a.Name) + 1);
      std::memcpy(r.szName, a.Name, r.dwNameLen);
      // A size query does not move the cursor.
      if (Data == nullptr) return CopyOut(&r, sizeof r, Data, DataLen);
      if (!CopyOut(&r, sizeof r, Data, DataLen)) return FALSE;
      ++p->EnumAlg;
      return TRUE;
    }
    case PP_ENUMCONTAINERS: {
      // Listing is what verification contexts are for: no container is opened.
      std::vector<std::string> names;
      if (CheckPrivateFolder(p->EnumFolder, false) == ERROR_SUCCESS)
        for (const std::string& f : ListFolder(p->EnumFolder, true)) {
          ByteArray n;
          if (ReadPrivateFile(p->EnumFolder + "/" + f + "/name", 4096, n)) names.emplace_back(n.begin(), n.end());
        }
      TProvTable& t = Provs();
      std::lock_guard<std::mutex> g(t.Lock);
      if ((Flags & CRYPT_FIRST) != 0) p->EnumContainer = 0;
      if (p->EnumContainer >= names.size()) return FailWith(ERROR_NO_MORE_ITEMS);
      if (Data == nullptr) return PutText(names[p->EnumContainer], Data, DataLen);
      if (!PutText(names[p->EnumContainer], Data, DataLen)) return FALSE;
      ++p->EnumContainer;
      return TRUE;
    }
    case PP_NAME: return PutText(Utf16ToUtf8(p->Csp->Name), Data, DataLen);
    case PP_CONTAINER:
      if (p->Verify) return FailWith(NTE_BAD_KEYSET);
      return PutText(p->Container, Data, DataLen);
    case PP_PROVTYPE: return CopyOut(&p->Csp->Type, sizeof(DWORD), Data, DataLen);
    default: return FailWith(NTE_BAD_TYPE);
  }
}

BOOL CryptSetProvParam(HCRYPTPROV Prov, DWORD Param, const uint8_t* Data, DWORD Flags) {
  if (Prov == 0 && Param == PP_CLIENT_HWND) {
    if (Data == nullptr || Flags != 0) return FailWith(ERROR_INVALID_PARAMETER);
    return TRUE;
  }
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if (Param != PP_KEYEXCHANGE_PIN && Param != PP_SIGNATURE_PIN) return FailWith(NTE_BAD_TYPE);
  if (Data == nullptr || Flags != 0) return FailWith(ERROR_INVALID_PARAMETER);
  const size_t n = ::strnlen(reinterpret_cast<const char*>(Data), 256);
  if (n == 256) return FailWith(ERROR_INVALID_PARAMETER);
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  const int i = Param == PP_SIGNATURE_PIN ? 1 : 0;
  p->Pins[i].assign(reinterpret_cast<const char*>(Data), n);
  p->HasPin[i] = true;
  return TRUE;
}

bool GetOpenedPrivateKey(HCRYPTPROV Prov, DWORD KeySpec, SecureBytes& Key) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr || (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE)) return false;
  std::lock_guard<std::mutex> g(Provs().Lock);
  const SecureBytes& k = p->Opened[KeySpec == AT_SIGNATURE ? 1 : 0];
  if (k.empty()) return false;
  Key = k;
  return true;
}

void SetOpenedPrivateKey(HCRYPTPROV Prov, DWORD KeySpec, const SecureBytes& Key) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr || (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE)) return;
  std::lock_guard<std::mutex> g(Provs().Lock);
  p->Opened[KeySpec == AT_SIGNATURE ? 1 : 0] = Key;
  p->States[KeySpec == AT_SIGNATURE ? 1 : 0].reset();
}

std::shared_ptr<TOpenedKeyState> GetOpenedKeyState(HCRYPTPROV Prov, DWORD KeySpec) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr || (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE)) return nullptr;
  std::lock_guard<std::mutex> g(Provs().Lock);
  return p->States[KeySpec == AT_SIGNATURE ? 1 : 0];
}

void SetOpenedKeyState(HCRYPTPROV Prov, DWORD KeySpec, std::shared_ptr<TOpenedKeyState> State) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr || (KeySpec != AT_KEYEXCHANGE && KeySpec != AT_SIGNATURE)) return;
  std::lock_guard<std::mutex> g(Provs().Lock);
  const size_t i = KeySpec == AT_SIGNATURE ? 1 : 0;
  if (!p->Opened[i].empty()) p->States[i] = std::move(State);
}

bool GetProvState(HCRYPTPROV Prov, TProvState& State) {
  const std::shared_ptr<TProv> p = FindProv(Prov);
  if (p == nullptr) return false;
  TProvTable& t = Provs();
  std::lock_guard<std::mutex> g(t.Lock);
  State.Csp = p->Csp;
  State.Verify = p->Verify;
  State.Container = p->Container;
  State.ContainerFolder = p->Verify ? std::string() : ContainerFolder(p->KeysFolder, p->Container);
  State.KeysFolder = p->Verify ? std::string() : p->KeysFolder.substr(0, p->KeysFolder.rfind('/'));
  State.KeyExchangePin = p->Pins[0];
  State.SignaturePin = p->Pins[1];
  State.HasKeyExchangePin = p->HasPin[0];
  State.HasSignaturePin = p->HasPin[1];
  return true;
}

BOOL CryptEnumProvidersW(DWORD Index, DWORD* Reserved, DWORD Flags, DWORD* ProvType, LPWSTR ProvName,
                         DWORD* ProvNameSize) {
  if (Reserved != nullptr || Flags != 0 || ProvType == nullptr || ProvNameSize == nullptr)
    return FailWith(ERROR_INVALID_PARAMETER);
  if (Index >= CspTable().size()) return FailWith(ERROR_NO_MORE_ITEMS);
  const TCspDescription& d = CspTable()[Index];
  *ProvType = d.Type;
  const std::u16string n(d.Name);
  return CopyOut(n.c_str(), (n.size() + 1) * 2, ProvName, ProvNameSize);
}

}  // namespace ovik::sysapi
