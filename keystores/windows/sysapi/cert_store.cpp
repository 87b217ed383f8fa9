#include "keystores/windows/sysapi/cert_store.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/hash/sha1.h"
#include "crypto/keyfile/pem.h"
#include "keystores/windows/sysapi/ldap_store.h"
#include "keystores/windows/sysapi/private_files.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "pki/x509/cert_context.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

// Where a context came from, kept as a context property of an id Windows
// never uses so that it dies with the context.
constexpr uint32_t kStoreLinkPropId = 0x7FFF0001;
constexpr int64_t kMaxCertFileSize = 64 * 1024;
constexpr int64_t kMaxPropFileSize = 256 * 1024;
constexpr int64_t kMaxBundleSize = 16 << 20;

enum TLinkKind : char { lkFile = 'F', lkReadOnlyFile = 'R', lkBundle = 'B', lkMemory = 'M', lkDirectory = 'L' };

struct TStore {
  bool Memory = false;
  bool ReadOnly = false;
  std::string Root;    // the location's root folder
  std::string Folder;  // the store's folder
  std::vector<PCCERT_CONTEXT> Certs;  // one reference each
};

struct TStoreTable {
  std::mutex Lock;
  std::map<HCERTSTORE, std::shared_ptr<TStore>> Stores;
  HCERTSTORE Next = 1;
};

TStoreTable& Stores() {
  // Never destroyed: the exit hook may release handles after static
  // destructors have run.
  static TStoreTable* t = new TStoreTable;
  return *t;
}

std::shared_ptr<TStore> FindStore(HCERTSTORE h) {
  TStoreTable& t = Stores();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Stores.find(h);
  return it == t.Stores.end() ? nullptr : it->second;
}

std::string Sha1Hex(ByteSpan der) {
  const TMessageDigest160 d = HashSHA1(der.data(), uint32_t(der.size()));
  return BinaryToHex(ByteSpan(d.data(), d.size()), true);
}

struct TLink {
  char Kind = lkMemory;
  HCERTSTORE Store = 0;
  std::string Folder;
  std::string Sha1;
};

ByteArray EncodeLink(const TLink& l) {
  const std::string s = std::string(1, l.Kind) + "\n" + std::to_string(l.Store) + "\n" + l.Folder + "\n" + l.Sha1;
  return ByteArray(s.begin(), s.end());
}

bool ReadLink(PCCERT_CONTEXT c, TLink& l) {
  ByteArray v;
  if (!ovik::CertGetCertificateContextProperty(c, kStoreLinkPropId, v)) return false;
  const std::string s(v.begin(), v.end());
  const size_t a = s.find('\n'), b = s.find('\n', a + 1), e = s.rfind('\n');
  if (a != 1 || b == std::string::npos || e <= b) return false;
  l.Kind = s[0];
  l.Store = 0;
  for (size_t i = a + 1; i < b; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    l.Store = l.Store * 10 + HCERTSTORE(s[i] - '0');
  }
  l.Folder = s.substr(b + 1, e - b - 1);
  l.Sha1 = s.substr(e + 1);
  return true;
}

// Serialized property elements: id, encoding (1), length, value.
void PutU32(ByteArray& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ParseProps(ByteSpan data, std::map<uint32_t, ByteArray>& props) {
  size_t pos = 0;
  while (pos < data.size()) {
    if (data.size() - pos < 12) return false;
    const uint32_t id = GetU32(&data[pos]), enc = GetU32(&data[pos + 4]), len = GetU32(&data[pos + 8]);
    pos += 12;
    if (enc != 1 || id == 0 || id >= 0x7FFF0000u || len > data.size() - pos || props.count(id) != 0) return false;
    props[id].assign(data.begin() + long(pos), data.begin() + long(pos + len));
    pos += len;
  }
  return true;
}

ByteArray SerializeProps(const std::map<uint32_t, ByteArray>& props) {
  ByteArray out;
  for (const auto& [id, v] : props) {
    PutU32(out, id);
    PutU32(out, 1);
    PutU32(out, uint32_t(v.size()));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

bool ValidStoreName(const std::string& n) {
  if (n.empty() || n.size() > 255 || n[0] == '.') return false;
  for (char c : n)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

bool IsFixedStore(const std::string& n, std::string* canonical = nullptr) {
  for (const char* f : kFixedSystemStores)
    if (SameText(n, f)) {
      if (canonical != nullptr) *canonical = f;
      return true;
    }
  return false;
}

// The folder of name (matched without case) under parent, or "" when absent.
std::string FindFolder(const std::string& parent, const std::string& name) {
  for (const std::string& f : ListFolder(parent, true))
    if (SameText(f, name)) return parent + "/" + f;
  return {};
}

std::string LocationRoot(DWORD flags, bool& ok) {
  ok = true;
  switch (flags & CERT_SYSTEM_STORE_LOCATION_MASK) {
    case 0:
    case CERT_SYSTEM_STORE_CURRENT_USER:
    case CERT_SYSTEM_STORE_CURRENT_SERVICE:
    case CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY: return GetUserStoreRoot();
    case CERT_SYSTEM_STORE_LOCAL_MACHINE:
    case CERT_SYSTEM_STORE_SERVICES:
    case CERT_SYSTEM_STORE_USERS:
    case CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY:
    case CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE: return GetMachineStoreRoot();
    default: ok = false; return {};
  }
}

// Binds Context to the store and hands the store its reference.
void Attach(TStore& s, HCERTSTORE h, PCCERT_CONTEXT c, char kind, const std::string& sha1) {
  TLink l;
  l.Kind = kind;
  l.Store = h;
  l.Folder = s.Folder;
  l.Sha1 = sha1;
  ovik::CertSetCertificateContextProperty(c, kStoreLinkPropId, EncodeLink(l));
  s.Certs.push_back(c);
}

bool IsCertFileName(const std::string& n) {
  if (n.size() != 44 || n.compare(40, 4, ".cer") != 0) return false;
  for (size_t i = 0; i < 40; ++i)
    if (!((n[i] >= '0' && n[i] <= '9') || (n[i] >= 'A' && n[i] <= 'F'))) return false;
  return true;
}

void LoadFolder(TStore& s, HCERTSTORE h) {
  for (const std::string& n : ListFolder(s.Folder, false)) {
    if (!IsCertFileName(n)) continue;
    ByteArray der;
    // A file whose name is not its digest was not written here: skip it.
    if (!ReadPrivateFile(s.Folder + "/" + n, kMaxCertFileSize, der) || Sha1Hex(der) != n.substr(0, 40)) continue;
    const PCCERT_CONTEXT c = ovik::CertCreateCertificateContext(der);
    ByteArray propBytes;
    std::map<uint32_t, ByteArray> props;
    if (ReadPrivateFile(s.Folder + "/" + n.substr(0, 40) + ".prop", kMaxPropFileSize, propBytes) &&
        ParseProps(propBytes, props))
      for (const auto& [id, v] : props) ovik::CertSetCertificateContextProperty(c, id, v);
    Attach(s, h, c, s.ReadOnly ? lkReadOnlyFile : lkFile, n.substr(0, 40));
  }
}

void LoadBundle(TStore& s, HCERTSTORE h) {
  const std::string file = GetRootBundleFile();
  ByteArray text;
  if (file.empty() || !ReadPrivateFile(file, kMaxBundleSize, text, true)) return;
  const std::string t(text.begin(), text.end());
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = t.find(kBegin); pos != std::string::npos; pos = t.find(kBegin, pos)) {
    const size_t end = t.find(kEnd, pos);
    if (end == std::string::npos) break;
    std::string b64;
    for (size_t i = pos + kBegin.size(); i < end; ++i)
      if (t[i] != '\n' && t[i] != '\r' && t[i] != ' ' && t[i] != '\t') b64 += t[i];
    pos = end + kEnd.size();
    ByteArray der;
    if (!Base64DecodeStrict(b64, der) || der.empty() || der[0] != 0x30) continue;
    const std::string sha1 = Sha1Hex(der);
    bool dup = false;
    for (PCCERT_CONTEXT c : s.Certs) {
      TLink l;
      if (ReadLink(c, l) && l.Sha1 == sha1) dup = true;
    }
    if (!dup) Attach(s, h, ovik::CertCreateCertificateContext(der), lkBundle, sha1);
  }
}

HCERTSTORE Register(std::shared_ptr<TStore> s, bool listBundle) {
  TStoreTable& t = Stores();
  HCERTSTORE h;
  {
    std::lock_guard<std::mutex> g(t.Lock);
    h = t.Next++;
    t.Stores[h] = s;
  }
  if (!s->Memory) {
    LoadFolder(*s, h);
    if (listBundle) LoadBundle(*s, h);
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Opens a system store ("Name" or "Name\Physical").
HCERTSTORE OpenSystem(const std::string& fullName, DWORD flags, bool create) {
  bool ok;
  const std::string root = LocationRoot(flags, ok);
  if (!ok) return FailWith(ERROR_INVALID_PARAMETER), 0;
  std::string sys = fullName, phys;
  const size_t bs = fullName.find('\\');
  if (bs != std::string::npos) {
    sys = fullName.substr(0, bs);
    phys = fullName.substr(bs + 1);
    if (SameText(phys, ".Default")) phys.clear();
    else if (phys.size() < 2 || phys[0] != '.' || !ValidStoreName(phys.substr(1)))
      return FailWith(ERROR_INVALID_PARAMETER), 0;
  }
  if (!ValidStoreName(sys)) return FailWith(ERROR_INVALID_PARAMETER), 0;
  const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  const DWORD rc = CheckPrivateFolder(root, !readOnly);
  if (rc != ERROR_SUCCESS && !(rc == ERROR_FILE_NOT_FOUND && readOnly)) return FailWith(rc), 0;
  std::string canonical;
  const bool fixed = IsFixedStore(sys, &canonical);
  std::string folder = rc == ERROR_SUCCESS ? FindFolder(root, sys) : std::string();
  if (folder.empty()) {
    if (!fixed && !create) return FailWith(ERROR_FILE_NOT_FOUND), 0;
    folder = root + "/" + (fixed ? canonical : sys);
    if (create) {
      const DWORD c = CheckPrivateFolder(folder, true);
      if (c != ERROR_SUCCESS) return FailWith(c), 0;
    }
  }
  if (!phys.empty()) {
    const std::string p = FindFolder(folder, phys);
    folder = p.empty() ? folder + "/" + phys : p;
  }
  // A folder someone else can reach is refused like a foreign root.
  const DWORD fc = CheckPrivateFolder(folder, false);
  if (fc == ERROR_ACCESS_DENIED) return FailWith(fc), 0;
  auto s = std::make_shared<TStore>();
  s->ReadOnly = readOnly;
  s->Root = root;
  s->Folder = folder;
  return Register(s, phys.empty() && SameText(sys, "Root"));
}

std::string WideArg(const void* p) {
  return p == nullptr ? std::string() : Utf16ToUtf8(static_cast<LPCWSTR>(p));
}

// Rewrites the sidecar of a file certificate from the property map.
DWORD UpdateSidecar(const TLink& l, uint32_t id, const ByteArray* value) {
  const std::string path = l.Folder + "/" + l.Sha1 + ".prop";
  ByteArray bytes;
  std::map<uint32_t, ByteArray> props;
  if (ReadPrivateFile(path, kMaxPropFileSize, bytes) && !ParseProps(bytes, props)) props.clear();
  if (value != nullptr)
    props[id] = *value;
  else
    props.erase(id);
  return props.empty() ? RemovePrivateFile(path) : WritePrivateFile(path, SerializeProps(props));
}

// CRYPT_KEY_PROV_INFO serialized: seven little-endian DWORDs (offsets of the
// container and provider names, type, flags, parameter count, parameter
// offset, key spec), then the two zero-terminated UTF-16LE names.
bool SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO& k, ByteArray& out) {
  if (k.cProvParam != 0) return false;
  const std::u16string c = k.pwszContainerName ? std::u16string(k.pwszContainerName) : std::u16string();
  const std::u16string p = k.pwszProvName ? std::u16string(k.pwszProvName) : std::u16string();
  out.clear();
  const uint32_t offC = k.pwszContainerName ? 28 : 0;
  const uint32_t offP = k.pwszProvName ? uint32_t(28 + (offC ? (c.size() + 1) * 2 : 0)) : 0;
  for (uint32_t v : {offC, offP, k.dwProvType, k.dwFlags, 0u, 0u, k.dwKeySpec}) PutU32(out, v);
  for (const std::u16string* s : {&c, &p}) {
    if ((s == &c && !offC) || (s == &p && !offP)) continue;
    for (char16_t ch : *s) {
      out.push_back(uint8_t(ch));
      out.push_back(uint8_t(ch >> 8));
    }
    out.push_back(0);
    out.push_back(0);
  }
  return true;
}

bool ReadWide(ByteSpan d, uint32_t off, std::u16string& s) {
  s.clear();
  if (off == 0) return true;
  if (off < 28 || off % 2 != 0 || off >= d.size()) return false;
  for (size_t i = off; i + 1 < d.size(); i += 2) {
    const char16_t ch = char16_t(d[i] | d[i + 1] << 8);
    if (ch == 0) return true;
    s.push_back(ch);
  }
  return false;
}

}  // namespace

HCERTSTORE CertOpenStore(uintptr_t StoreProvider, DWORD EncodingType, HCRYPTPROV Prov, DWORD Flags,
                         const void* Para) {
  switch (StoreProvider) {
    case CERT_STORE_PROV_MEMORY: {
      auto s = std::make_shared<TStore>();
      s->Memory = true;
      return Register(s, false);
    }
    case CERT_STORE_PROV_SYSTEM_W:
      if (WideArg(Para).find('\\') != std::string::npos) return FailWith(ERROR_INVALID_PARAMETER), 0;
      return OpenSystem(WideArg(Para), Flags, false);
    case CERT_STORE_PROV_PHYSICAL_W:
      if (WideArg(Para).find('\\') == std::string::npos) return FailWith(ERROR_INVALID_PARAMETER), 0;
      return OpenSystem(WideArg(Para), Flags, false);
    case CERT_STORE_PROV_REG: return FailWith(ERROR_CALL_NOT_IMPLEMENTED), 0;
    case CERT_STORE_PROV_LDAP_W: {
      std::vector<ByteArray> found;
      const DWORD rc = ReadLdapCertificates(WideArg(Para), found);
      if (rc != ERROR_SUCCESS) return FailWith(rc), 0;
      auto s = std::make_shared<TStore>();
      s->Memory = true;
      s->ReadOnly = true;
      const HCERTSTORE h = Register(s, false);
      for (const ByteArray& der : found) Attach(*s, h, ovik::CertCreateCertificateContext(der), lkDirectory, Sha1Hex(der));
      return h;
    }
    default: return FailWith(ERROR_INVALID_PARAMETER), 0;
  }
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV Prov, LPCWSTR SubsystemProtocol) {
  return OpenSystem(WideArg(SubsystemProtocol), CERT_SYSTEM_STORE_CURRENT_USER, true);
}

BOOL CertCloseStore(HCERTSTORE Store, DWORD Flags) {
  std::shared_ptr<TStore> s;
  {
    TStoreTable& t = Stores();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Stores.find(Store);
    if (it == t.Stores.end()) return FailWith(ERROR_INVALID_HANDLE);
    s = it->second;
    t.Stores.erase(it);
  }
  for (PCCERT_CONTEXT c : s->Certs) ovik::CertFreeCertificateContext(c);
  return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Prev) {
  const std::shared_ptr<TStore> s = FindStore(Store);
  if (s == nullptr) return FailWith(ERROR_INVALID_HANDLE), 0;
  size_t next = 0;
  if (Prev != 0) {
    TStoreTable& t = Stores();
    std::lock_guard<std::mutex> g(t.Lock);
    next = s->Certs.size();
    for (size_t i = 0; i < s->Certs.size(); ++i)
      if (s->Certs[i] == Prev) next = i + 1;
  }
  if (Prev != 0) ovik::CertFreeCertificateContext(Prev);
  TStoreTable& t = Stores();
  std::lock_guard<std::mutex> g(t.Lock);
  if (next >= s->Certs.size()) return FailWith(CRYPT_E_NOT_FOUND), 0;
  return ovik::CertDuplicateCertificateContext(s->Certs[next]);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE Store, DWORD EncodingType, const uint8_t* Encoded, DWORD Size,
                                      DWORD AddDisposition, PCCERT_CONTEXT* StoreContext) {
  if (StoreContext != nullptr) *StoreContext = 0;
  const std::shared_ptr<TStore> s = FindStore(Store);
  if (s == nullptr) return FailWith(ERROR_INVALID_HANDLE);
  if ((EncodingType & X509_ASN_ENCODING) == 0 || Encoded == nullptr || Size == 0 ||
      AddDisposition < CERT_STORE_ADD_NEW || AddDisposition > CERT_STORE_ADD_ALWAYS)
    return FailWith(ERROR_INVALID_PARAMETER);
  const ByteSpan der(Encoded, Size);
  try {
    if (der[0] != 0x30) return FailWith(CRYPT_E_ASN1_BADTAG);
    TElX509Certificate probe;
    probe.LoadFromBuffer(der);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return FailWith(CRYPT_E_ASN1_BADTAG);
  }
  const std::string sha1 = Sha1Hex(der);
  TStoreTable& t = Stores();
  std::unique_lock<std::mutex> g(t.Lock);
  PCCERT_CONTEXT existing = 0;
  size_t existingIndex = 0;
  for (size_t i = 0; i < s->Certs.size() && existing == 0; ++i) {
    TLink l;
    if (ReadLink(s->Certs[i], l) && l.Sha1 == sha1) {
      existing = s->Certs[i];
      existingIndex = i;
    }
  }
  if (existing != 0 && AddDisposition == CERT_STORE_ADD_NEW) return FailWith(CRYPT_E_EXISTS);
  if (existing != 0 && AddDisposition == CERT_STORE_ADD_USE_EXISTING) {
    if (StoreContext != nullptr) *StoreContext = ovik::CertDuplicateCertificateContext(existing);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (s->ReadOnly) return FailWith(E_ACCESSDENIED);
  char kind = lkMemory;
  if (!s->Memory) {
    DWORD rc = CheckPrivateFolder(s->Root, true);
    if (rc == ERROR_SUCCESS) rc = CheckPrivateFolder(s->Folder, true);
    if (rc == ERROR_SUCCESS) rc = RemovePrivateFile(s->Folder + "/" + sha1 + ".prop");
    if (rc == ERROR_SUCCESS) rc = WritePrivateFile(s->Folder + "/" + sha1 + ".cer", der);
    if (rc != ERROR_SUCCESS) return FailWith(rc);
    kind = lkFile;
  }
  // A file store holds one copy per digest; a memory store takes duplicates
  // when asked to add always.
  if (existing != 0 && (kind == lkFile || AddDisposition == CERT_STORE_ADD_REPLACE_EXISTING)) {
    s->Certs.erase(s->Certs.begin() + long(existingIndex));
    ovik::CertFreeCertificateContext(existing);
  }
  const PCCERT_CONTEXT c = ovik::CertCreateCertificateContext(der);
  Attach(*s, Store, c, kind, sha1);
  if (StoreContext != nullptr) *StoreContext = ovik::CertDuplicateCertificateContext(c);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT Context) {
  TLink l;
  const bool linked = ReadLink(Context, l);
  ByteArray der;
  const bool live = ovik::CertGetEncodedCertificate(Context, der);
  ovik::CertFreeCertificateContext(Context);
  if (!live) return FailWith(ERROR_INVALID_PARAMETER);
  if (!linked) return FailWith(CRYPT_E_NOT_FOUND);
  if (l.Kind == lkBundle || l.Kind == lkReadOnlyFile || l.Kind == lkDirectory) return FailWith(E_ACCESSDENIED);
  if (l.Kind == lkFile) {
    const DWORD rc = RemovePrivateFile(l.Folder + "/" + l.Sha1 + ".cer");
    if (rc != ERROR_SUCCESS) return FailWith(rc);
    RemovePrivateFile(l.Folder + "/" + l.Sha1 + ".prop");
  }
  if (const std::shared_ptr<TStore> s = FindStore(l.Store)) {
    TStoreTable& t = Stores();
    std::lock_guard<std::mutex> g(t.Lock);
    for (size_t i = 0; i < s->Certs.size(); ++i)
      if (s->Certs[i] == Context) {
        s->Certs.erase(s->Certs.begin() + long(i));
        ovik::CertFreeCertificateContext(Context);
        break;
      }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT Context, DWORD PropId, DWORD Flags, const void* Data) {
  ByteArray der;
  if (!ovik::CertGetEncodedCertificate(Context, der)) return FailWith(ERROR_INVALID_PARAMETER);
  if (PropId == 0 || PropId >= 0x7FFF0000u || PropId == CERT_SHA1_HASH_PROP_ID) return FailWith(E_INVALIDARG);
  ByteArray value;
  if (Data != nullptr) {
    if (PropId == CERT_KEY_PROV_INFO_PROP_ID) {
      if (!SerializeKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(Data), value)) return FailWith(E_INVALIDARG);
    } else {
      const auto* b = static_cast<const CRYPT_DATA_BLOB*>(Data);
      if (b->cbData != 0 && b->pbData == nullptr) return FailWith(E_INVALIDARG);
      value.assign(b->pbData, b->pbData + b->cbData);
    }
  }
  TLink l;
  // A handle is a live object of this process; it is never written out.
  if (ReadLink(Context, l) && PropId != CERT_NCRYPT_KEY_HANDLE_PROP_ID) {
    if (l.Kind == lkBundle || l.Kind == lkReadOnlyFile || l.Kind == lkDirectory) return FailWith(E_ACCESSDENIED);
    if (l.Kind == lkFile) {
      const DWORD rc = UpdateSidecar(l, PropId, Data != nullptr ? &value : nullptr);
      if (rc != ERROR_SUCCESS) return FailWith(rc);
    }
  }
  ovik::CertSetCertificateContextProperty(Context, PropId, value);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT Context, DWORD PropId, void* Data, DWORD* Size) {
  if (Size == nullptr) return FailWith(E_INVALIDARG);
  ByteArray v;
  if (PropId == CERT_SHA1_HASH_PROP_ID) {
    ByteArray der;
    if (!ovik::CertGetEncodedCertificate(Context, der)) return FailWith(ERROR_INVALID_PARAMETER);
    v = HexToBinary(Sha1Hex(der));
  } else if (PropId == 0 || PropId >= 0x7FFF0000u || !ovik::CertGetCertificateContextProperty(Context, PropId, v)) {
    return FailWith(CRYPT_E_NOT_FOUND);
  }
  if (PropId != CERT_KEY_PROV_INFO_PROP_ID) return CopyOut(v.data(), v.size(), Data, Size);
  std::u16string c, p;
  if (v.size() < 28 || GetU32(&v[16]) != 0 || !ReadWide(v, GetU32(&v[0]), c) || !ReadWide(v, GetU32(&v[4]), p))
    return FailWith(CRYPT_E_NOT_FOUND);
  const bool hasC = GetU32(&v[0]) != 0, hasP = GetU32(&v[4]) != 0;
  const size_t need = sizeof(CRYPT_KEY_PROV_INFO) + (hasC ? (c.size() + 1) * 2 : 0) + (hasP ? (p.size() + 1) * 2 : 0);
  if (Data == nullptr) {
    *Size = DWORD(need);
    return TRUE;
  }
  if (*Size < need) {
    *Size = DWORD(need);
    return FailWith(ERROR_MORE_DATA);
  }
  auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(Data);
  *info = CRYPT_KEY_PROV_INFO{};
  auto* text = reinterpret_cast<char16_t*>(info + 1);
  if (hasC) {
    std::memcpy(text, c.c_str(), (c.size() + 1) * 2);
    info->pwszContainerName = text;
    text += c.size() + 1;
  }
  if (hasP) {
    std::memcpy(text, p.c_str(), (p.size() + 1) * 2);
    info->pwszProvName = text;
  }
  info->dwProvType = GetU32(&v[8]);
  info->dwFlags = GetU32(&v[12]);
  info->dwKeySpec = GetU32(&v[24]);
  *Size = DWORD(need);
  return TRUE;
}

BOOL CertEnumSystemStore(DWORD Flags, void* SystemStoreLocationPara, void* Arg,
                         PFN_CERT_ENUM_SYSTEM_STORE Callback) {
  bool ok;
  const std::string root = LocationRoot(Flags, ok);
  if (!ok || Callback == nullptr || SystemStoreLocationPara != nullptr) return FailWith(E_INVALIDARG);
  const DWORD rc = CheckPrivateFolder(root, false);
  if (rc == ERROR_ACCESS_DENIED) return FailWith(rc);
  std::vector<std::string> names(std::begin(kFixedSystemStores), std::end(kFixedSystemStores));
  if (rc == ERROR_SUCCESS)
    for (const std::string& f : ListFolder(root, true))
      if (ValidStoreName(f) && !IsFixedStore(f)) names.push_back(f);
  for (const std::string& n : names) {
    const std::u16string w = Utf8ToUtf16(n);
    if (!Callback(w.c_str(), Flags & CERT_SYSTEM_STORE_LOCATION_MASK, nullptr, nullptr, Arg)) return FALSE;
  }
  return TRUE;
}

int32_t RegOpenKeyExW(HKEY Key, LPCWSTR SubKey, DWORD Options, DWORD Access, HKEY* Result) {
  return int32_t(ERROR_FILE_NOT_FOUND);
}

int32_t RegCloseKey(HKEY Key) { return int32_t(ERROR_INVALID_HANDLE); }

}  // namespace ovik::sysapi
