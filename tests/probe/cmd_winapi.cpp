// Probe commands of the Windows crypto stand-in (stores under
// $XDG_DATA_HOME/ovik/certstore, machine stores under /var/lib/ovik/certstore):
//   winapi [--without LIST] stores [--machine]
//       each system store "NAME COUNT", then "  SHA1" per certificate, with
//       " key" when it is bound to a key container.
//   winapi [--without LIST] csps [--fips]
//       each CSP "TYPE NAME", then "  ALG_ID BITS NAME" per algorithm it
//       enumerates (--fips: the FIPS-marked ones of the ALG_ID table).
//   winapi [--without LIST] records [--fips]
//       the provider records of the CSPs and of CNG: "record NAME", then
//       "  ALG_ID ID BITS CAPS NAME" (CAPS from g e s h a).
//   winapi [--without LIST] import-pfx STORE F.p12 PASS [--protect PW] [--machine]
//       "SHA1 CONTAINER" per certificate ("-" without a key).
//   winapi [--without LIST] sign STORE SHA1 DIGEST FILE [--cng] [--pss SALT] [--pin PW] [--machine]
//       the signature of FILE's digest (sha1, sha256, sha384, sha512) in
//       hex, most significant byte first (CryptoAPI's output reversed); a
//       DSA key of a DSS CSP, or an EC key of the key storage provider
//       (--cng), gives r and s.
//   winapi [--without LIST] decrypt STORE SHA1 FILE [--cng] [--oaep HASH [--label HEX]] [--pin PW] [--machine]
//       the plaintext of FILE (big-endian ciphertext) on stdout.
// --without takes a comma list of ncrypt, cryptui, crypt32: those libraries
// are missing. Failures print "error: 0xXXXXXXXX" on stderr and exit 1.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/front/hash_function.h"
#include "keystores/windows/cng_handle_manager.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "keystores/windows/sysapi/pfx_import.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "keystores/windows/win32_provider_info.h"
#include "pki/x509/cert_context.h"
#include "probe.h"
#include "win_switches.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

namespace sa = ovik::sysapi;

const char* kUsage =
    "winapi [--without ncrypt,cryptui,crypt32] stores [--machine] | csps [--fips] | records [--fips] | "
    "import-pfx STORE F.p12 PASS [--protect PW] [--machine] | sign STORE SHA1 DIGEST FILE [--cng] [--pss SALT] "
    "[--pin PW] [--machine] | decrypt STORE SHA1 FILE [--cng] [--oaep HASH [--label HEX]] [--pin PW] [--machine]";

int Error(uint32_t code) {
  std::fprintf(stderr, "error: 0x%08X\n", code);
  return 1;
}

struct TOptions {
  bool Machine = false, Fips = false, Cng = false;
  int32_t PssSalt = -1;
  std::string OaepHash, LabelHex, Pin, Protect;
  bool HasPin = false, HasProtect = false;
  std::vector<std::string> Positional;
};

bool ParseOptions(const Args& a, size_t from, TOptions& o) {
  for (size_t i = from; i < a.size(); ++i) {
    const std::string& s = a[i];
    const bool more = i + 1 < a.size();
    if (s == "--machine") o.Machine = true;
    else if (s == "--fips") o.Fips = true;
    else if (s == "--cng") o.Cng = true;
    else if (s == "--pss" && more) o.PssSalt = std::stoi(a[++i]);
    else if (s == "--oaep" && more) o.OaepHash = a[++i];
    else if (s == "--label" && more) o.LabelHex = a[++i];
    else if (s == "--pin" && more) o.Pin = a[++i], o.HasPin = true;
    else if (s == "--protect" && more) o.Protect = a[++i], o.HasProtect = true;
    else if (s.rfind("--", 0) == 0) return false;
    else o.Positional.push_back(s);
  }
  return true;
}

sa::DWORD Location(const TOptions& o) {
  return o.Machine ? sa::CERT_SYSTEM_STORE_LOCAL_MACHINE : sa::CERT_SYSTEM_STORE_CURRENT_USER;
}

sa::BOOL CollectName(const void* name, sa::DWORD, void*, void*, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(Utf16ToUtf8(static_cast<sa::LPCWSTR>(name)));
  return sa::TRUE;
}

std::string Sha1Of(sa::PCCERT_CONTEXT c) {
  uint8_t h[20];
  sa::DWORD n = sizeof h;
  return sa::CertGetCertificateContextProperty(c, sa::CERT_SHA1_HASH_PROP_ID, h, &n) ? BinaryToHex(ByteSpan(h, n), true)
                                                                                     : std::string();
}

int RunStores(const TOptions& o) {
  std::vector<std::string> names;
  if (!ovik::CertEnumSystemStore(Location(o), nullptr, &names, CollectName)) return Error(sa::GetLastError());
  for (const std::string& n : names) {
    const std::u16string w = Utf8ToUtf16(n);
    const sa::HCERTSTORE s = sa::CertOpenStore(sa::CERT_STORE_PROV_SYSTEM_W, sa::X509_ASN_ENCODING, 0,
                                               Location(o) | sa::CERT_STORE_READONLY_FLAG, w.c_str());
    if (s == 0) return Error(sa::GetLastError());
    std::vector<std::string> lines;
    for (sa::PCCERT_CONTEXT c = sa::CertEnumCertificatesInStore(s, 0); c != 0; c = sa::CertEnumCertificatesInStore(s, c)) {
      sa::DWORD size = 0;
      const bool key = sa::CertGetCertificateContextProperty(c, sa::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
      lines.push_back("  " + Sha1Of(c) + (key ? " key" : ""));
    }
    sa::CertCloseStore(s, 0);
    PrintLine(n + " " + std::to_string(lines.size()));
    for (const std::string& l : lines) PrintLine(l);
  }
  return 0;
}

bool FipsAlgId(uint32_t algId) {
  for (const TCryptoAPIAlgorithmRow& r : CryptoAPIAlgorithmTable())
    if (r.AlgID == algId) return r.FIPS;
  return false;
}

std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

int RunCsps(const TOptions& o) {
  for (sa::DWORD i = 0;; ++i) {
    sa::DWORD type = 0, size = 0;
    if (!sa::CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) break;
    std::u16string name(size / 2, u'\0');
    sa::CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size);
    name.resize(name.size() - 1);
    PrintLine(std::to_string(type) + " " + Utf16ToUtf8(name));
    sa::HCRYPTPROV p = 0;
    if (!sa::CryptAcquireContextW(&p, nullptr, name.c_str(), type, sa::CRYPT_VERIFYCONTEXT)) return Error(sa::GetLastError());
    sa::PROV_ENUMALGS r;
    for (sa::DWORD flags = sa::CRYPT_FIRST;; flags = 0) {
      sa::DWORD n = sizeof r;
      if (!sa::CryptGetProvParam(p, sa::PP_ENUMALGS, reinterpret_cast<uint8_t*>(&r), &n, flags)) break;
      if (o.Fips && !FipsAlgId(r.aiAlgid)) continue;
      PrintLine("  " + Hex32(r.aiAlgid) + " " + std::to_string(r.dwBitLen) + " " + std::string(r.szName));
    }
    sa::CryptReleaseContext(p, 0);
  }
  return 0;
}

void PrintRecord(const std::string& title, const TElWin32ProviderInfo& info, bool fips) {
  PrintLine("record " + title);
  for (int32_t i = 0; i < info.GetAlgorithmCount(); ++i) {
    const TElWin32AlgorithmInfo* a = info.GetAlgorithm(i);
    if (fips && !a->FFIPSCompliant) continue;
    std::string caps;
    caps += a->FCanGenerate ? 'g' : '-';
    caps += a->FCanEncrypt ? 'e' : '-';
    caps += a->FCanSign ? 's' : '-';
    caps += a->FCanHash ? 'h' : '-';
    caps += a->FCanAgree ? 'a' : '-';
    PrintLine("  " + Hex32(a->FAlgID) + " " + Hex32(uint32_t(a->FAlgorithm)) + " " + std::to_string(a->FBits) + " " +
              caps + " " + std::string(a->FName.c_str()));
  }
}

int RunRecords(const TOptions& o) {
  for (const sa::TCspDescription& d : sa::CspTable()) {
    TElWin32ProviderInfo info;
    const std::string name = Utf16ToUtf8(d.Name);
    if (!info.Init(d.Type, name, true, false)) return Error(sa::GetLastError());
    PrintRecord(name, info, o.Fips);
  }
  TElWin32ProviderInfo cng;
  cng.InitCNG(true, false);
  PrintRecord("CNG", cng, o.Fips);
  return 0;
}

int RunImport(const TOptions& o) {
  if (o.Positional.size() != 3) return Usage(kUsage);
  std::vector<sa::TPfxImported> imported;
  const sa::DWORD rc = sa::ImportPfxToSystemStore(o.Positional[0], ReadFileArg(o.Positional[1]), o.Positional[2],
                                                  o.Machine, o.HasProtect ? &o.Protect : nullptr, imported);
  for (const sa::TPfxImported& i : imported) PrintLine(i.Sha1 + " " + (i.Container.empty() ? "-" : i.Container));
  return rc == sa::ERROR_SUCCESS ? 0 : Error(rc);
}

// The key-provider information of the certificate SHA1 in STORE.
bool FindKey(const TOptions& o, const std::string& store, const std::string& sha1, std::u16string& container,
             std::u16string& provName, sa::DWORD& provType, sa::DWORD& keySpec) {
  const std::u16string w = Utf8ToUtf16(store);
  const sa::HCERTSTORE s = sa::CertOpenStore(sa::CERT_STORE_PROV_SYSTEM_W, sa::X509_ASN_ENCODING, 0,
                                             Location(o) | sa::CERT_STORE_READONLY_FLAG, w.c_str());
  if (s == 0) return false;
  bool found = false;
  for (sa::PCCERT_CONTEXT c = sa::CertEnumCertificatesInStore(s, 0); c != 0; c = sa::CertEnumCertificatesInStore(s, c)) {
    if (!SameText(Sha1Of(c), sha1)) continue;
    sa::DWORD size = 0;
    if (sa::CertGetCertificateContextProperty(c, sa::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      std::vector<uint64_t> buf(size / 8 + 1);
      if (sa::CertGetCertificateContextProperty(c, sa::CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) {
        const auto* info = reinterpret_cast<const sa::CRYPT_KEY_PROV_INFO*>(buf.data());
        container = info->pwszContainerName ? info->pwszContainerName : u"";
        provName = info->pwszProvName ? info->pwszProvName : u"";
        provType = info->dwProvType;
        keySpec = info->dwKeySpec;
        found = true;
      }
    }
    ovik::CertFreeCertificateContext(c);
    break;
  }
  sa::CertCloseStore(s, 0);
  if (!found) sa::SetLastError(sa::CRYPT_E_NOT_FOUND);
  return found;
}

struct TDigest {
  const char* Name;
  sa::ALG_ID AlgId;
  int32_t Id;
  const char16_t* CngName;
};
constexpr TDigest kDigests[] = {{"sha1", 0x8004, 0x7101, u"SHA1"},
                                {"sha256", 0x800C, 0x7104, u"SHA256"},
                                {"sha384", 0x800D, 0x7105, u"SHA384"},
                                {"sha512", 0x800E, 0x7106, u"SHA512"}};

const TDigest* DigestNamed(const std::string& n) {
  for (const TDigest& d : kDigests)
    if (n == d.Name) return &d;
  return nullptr;
}

// A CNG key handle on the container, through the shared provider handle.
sa::SECURITY_STATUS OpenCngKey(const TOptions& o, const std::u16string& container, sa::DWORD spec,
                               sa::NCRYPT_PROV_HANDLE& prov, sa::NCRYPT_KEY_HANDLE& key) {
  TElCNGCryptoProviderHandleManager& m = GetCNGProviderHandleManager();
  sa::SECURITY_STATUS st = m.OpenStorageProvider(prov, sa::MS_KEY_STORAGE_PROVIDER, 0);
  if (st != 0) return st;
  // CERT_NCRYPT_KEY_SPEC (a key of the provider itself) has no legacy spec.
  st = ovik::NCryptOpenKey(prov, &key, container.c_str(), spec == 0xFFFFFFFF ? 0 : spec,
                           o.Machine ? sa::NCRYPT_MACHINE_KEY_FLAG : 0);
  if (st == 0 && o.HasPin) {
    const std::u16string pin = Utf8ToUtf16(o.Pin);
    st = ovik::NCryptSetProperty(key, sa::NCRYPT_PIN_PROPERTY, reinterpret_cast<const uint8_t*>(pin.c_str()),
                                 sa::DWORD((pin.size() + 1) * 2), 0);
  }
  if (st != 0) m.ReleaseStorageProvider(prov);
  return st;
}

int RunSign(const TOptions& o) {
  if (o.Positional.size() != 4) return Usage(kUsage);
  const TDigest* d = DigestNamed(o.Positional[2]);
  if (d == nullptr) return Usage(kUsage);
  const ByteArray data = ReadFileArg(o.Positional[3]);
  std::u16string container, provName;
  sa::DWORD provType = 0, spec = 0;
  if (!FindKey(o, o.Positional[0], o.Positional[1], container, provName, provType, spec)) return Error(sa::GetLastError());
  ByteArray sig;
  if (o.Cng) {
    sa::NCRYPT_PROV_HANDLE prov = 0;
    sa::NCRYPT_KEY_HANDLE key = 0;
    sa::SECURITY_STATUS st = OpenCngKey(o, container, spec, prov, key);
    if (st != 0) return Error(uint32_t(st));
    const ByteArray digest = TElHashFunction::Hash(d->Id, data.data(), int32_t(data.size()));
    sa::BCRYPT_PKCS1_PADDING_INFO pkcs1{d->CngName};
    sa::BCRYPT_PSS_PADDING_INFO pss{d->CngName, sa::DWORD(std::max(o.PssSalt, 0))};
    void* pad = o.PssSalt >= 0 ? static_cast<void*>(&pss) : static_cast<void*>(&pkcs1);
    sa::DWORD flags = o.PssSalt >= 0 ? sa::BCRYPT_PAD_PSS : sa::BCRYPT_PAD_PKCS1;
    char16_t group[16] = {};
    sa::DWORD glen = 0;
    if (ovik::NCryptGetProperty(key, sa::NCRYPT_ALGORITHM_GROUP_PROPERTY, reinterpret_cast<uint8_t*>(group),
                                sizeof group, &glen, 0) == 0 &&
        std::u16string_view(group) == u"ECDSA") {
      pad = nullptr;  // r and s, each at the order's size
      flags = 0;
    }
    sa::DWORD n = 0;
    st = ovik::NCryptSignHash(key, pad, digest.data(), sa::DWORD(digest.size()), nullptr, 0, &n, flags);
    sig.resize(n);
    if (st == 0) st = ovik::NCryptSignHash(key, pad, digest.data(), sa::DWORD(digest.size()), sig.data(), n, &n, flags);
    ovik::NCryptFreeObject(key);
    GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
    if (st != 0) return Error(uint32_t(st));
  } else {
    if (o.PssSalt >= 0) return Usage(kUsage);  // CryptoAPI signs PKCS#1 v1.5 only
    sa::HCRYPTPROV p = 0;
    if (!sa::CryptAcquireContextW(&p, container.c_str(), provName.empty() ? nullptr : provName.c_str(), provType,
                                  o.Machine ? sa::CRYPT_MACHINE_KEYSET : 0))
      return Error(sa::GetLastError());
    if (o.HasPin)
      sa::CryptSetProvParam(p, spec == sa::AT_SIGNATURE ? sa::PP_SIGNATURE_PIN : sa::PP_KEYEXCHANGE_PIN,
                            reinterpret_cast<const uint8_t*>(o.Pin.c_str()), 0);
    sa::HCRYPTHASH h = 0;
    sa::DWORD n = 0;
    bool ok = sa::CryptCreateHash(p, d->AlgId, 0, 0, &h) &&
              sa::CryptHashData(h, data.data(), sa::DWORD(data.size()), 0) &&
              sa::CryptSignHashW(h, spec, nullptr, 0, nullptr, &n);
    sig.resize(n);
    ok = ok && sa::CryptSignHashW(h, spec, nullptr, 0, sig.data(), &n);
    const sa::DWORD error = sa::GetLastError();
    if (h != 0) sa::CryptDestroyHash(h);
    sa::CryptReleaseContext(p, 0);
    if (!ok) return Error(error);
    if (provType == sa::PROV_DSS || provType == sa::PROV_DSS_DH) {
      // r and s, each little-endian
      std::reverse(sig.begin(), sig.begin() + long(sig.size() / 2));
      std::reverse(sig.begin() + long(sig.size() / 2), sig.end());
    } else {
      std::reverse(sig.begin(), sig.end());
    }
  }
  PrintLine(BinaryToHexLower(sig));
  return 0;
}

int RunDecrypt(const TOptions& o) {
  if (o.Positional.size() != 3) return Usage(kUsage);
  ByteArray data = ReadFileArg(o.Positional[2]);
  std::u16string container, provName;
  sa::DWORD provType = 0, spec = 0;
  if (!FindKey(o, o.Positional[0], o.Positional[1], container, provName, provType, spec)) return Error(sa::GetLastError());
  ByteArray label;
  if (!o.LabelHex.empty() && !TryHexToBinary(o.LabelHex, label)) return Usage(kUsage);
  ByteArray out;
  if (o.Cng) {
    const TDigest* d = o.OaepHash.empty() ? nullptr : DigestNamed(o.OaepHash);
    if (!o.OaepHash.empty() && d == nullptr) return Usage(kUsage);
    sa::NCRYPT_PROV_HANDLE prov = 0;
    sa::NCRYPT_KEY_HANDLE key = 0;
    sa::SECURITY_STATUS st = OpenCngKey(o, container, spec, prov, key);
    if (st != 0) return Error(uint32_t(st));
    sa::BCRYPT_OAEP_PADDING_INFO oaep{d != nullptr ? d->CngName : nullptr, label.data(), sa::DWORD(label.size())};
    const sa::DWORD flags = d != nullptr ? sa::BCRYPT_PAD_OAEP : sa::BCRYPT_PAD_PKCS1;
    sa::DWORD n = 0;
    out.resize(data.size());
    st = ovik::NCryptDecrypt(key, data.data(), sa::DWORD(data.size()), d != nullptr ? &oaep : nullptr, out.data(),
                             sa::DWORD(out.size()), &n, flags);
    ovik::NCryptFreeObject(key);
    GetCNGProviderHandleManager().ReleaseStorageProvider(prov);
    if (st != 0) return Error(uint32_t(st));
    out.resize(n);
  } else {
    // CryptoAPI's OAEP is SHA-1 without a label.
    if ((!o.OaepHash.empty() && o.OaepHash != "sha1") || !label.empty()) return Usage(kUsage);
    sa::HCRYPTPROV p = 0;
    if (!sa::CryptAcquireContextW(&p, container.c_str(), provName.empty() ? nullptr : provName.c_str(), provType,
                                  o.Machine ? sa::CRYPT_MACHINE_KEYSET : 0))
      return Error(sa::GetLastError());
    if (o.HasPin) sa::CryptSetProvParam(p, sa::PP_KEYEXCHANGE_PIN, reinterpret_cast<const uint8_t*>(o.Pin.c_str()), 0);
    sa::HCRYPTKEY k = 0;
    std::reverse(data.begin(), data.end());
    sa::DWORD n = sa::DWORD(data.size());
    const bool ok = sa::CryptGetUserKey(p, sa::AT_KEYEXCHANGE, &k) &&
                    sa::CryptDecrypt(k, 0, sa::TRUE, o.OaepHash.empty() ? 0 : sa::CRYPT_OAEP, data.data(), &n);
    const sa::DWORD error = sa::GetLastError();
    if (k != 0) sa::CryptDestroyKey(k);
    sa::CryptReleaseContext(p, 0);
    if (!ok) return Error(error);
    out.assign(data.begin(), data.begin() + n);
  }
  WriteStdout(out);
  return 0;
}

int RunWinapi(const Args& a) {
  size_t i = 0;
  if (!ApplyWithoutSwitch(a, i)) return Usage(kUsage);
  if (i >= a.size()) return Usage(kUsage);
  const std::string cmd = a[i];
  TOptions o;
  if (!ParseOptions(a, i + 1, o)) return Usage(kUsage);
  if (cmd == "stores" && o.Positional.empty()) return RunStores(o);
  if (cmd == "csps" && o.Positional.empty()) return RunCsps(o);
  if (cmd == "records" && o.Positional.empty()) return RunRecords(o);
  if (cmd == "import-pfx") return RunImport(o);
  if (cmd == "sign") return RunSign(o);
  if (cmd == "decrypt") return RunDecrypt(o);
  return Usage(kUsage);
}

ProbeCommand cmd("winapi", kUsage, RunWinapi);

}  // namespace
}  // namespace ovik::probe
