// Key containers for certificates added to a Windows store: a software key
// written into a new container, or a container that already holds the key
// found by its public part, named on the certificate's context.
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/win32_crypto_key.h"
#include "keystores/windows/win_cert_storage.h"
#include "rtl/text.h"

namespace ovik {

namespace sa = ovik::sysapi;

namespace {

struct TCspRow {
  const char* Name;
  uint32_t Type;  // 0: by the key's algorithm
};
constexpr TCspRow kCsps[] = {
    {"", 0},
    {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Base DSS Cryptographic Provider", 3},
    {"Microsoft Base Cryptographic Provider v1.0", 0},
    {"Microsoft RSA SChannel Cryptographic Provider", 12},
    {"Microsoft RSA Signature Cryptographic Provider", 2},
    {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
    {"Microsoft Enhanced Cryptographic Provider v1.0", 0},
    {"Microsoft Base Smart Card Crypto Provider", 0},
    {"Microsoft Strong Cryptographic Provider", 0},
    {"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71},
    {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75},
};

std::string NewContainerName() {
  sa::GUID g;
  sa::CoCreateGuid(&g);
  std::string s = "{" + IntToHex(g.Data1, 8) + "-" + IntToHex(g.Data2, 4) + "-" + IntToHex(g.Data3, 4) + "-";
  for (int i = 0; i < 8; ++i) {
    if (i == 2) s += "-";
    s += IntToHex(g.Data4[i], 2);
  }
  return s + "}";
}

// The provider's name (PP_NAME, an 8-bit string); empty when it will not say.
std::string ProviderNameOf(sa::HCRYPTPROV Prov) {
  sa::DWORD size = 0;
  if (!sa::CryptGetProvParam(Prov, sa::PP_NAME, nullptr, &size, 0) || size == 0) return {};
  ByteArray name(size);
  if (!sa::CryptGetProvParam(Prov, sa::PP_NAME, name.data(), &size, 0)) return {};
  return std::string(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), size));
}

void SetKeyProvInfo(sa::PCCERT_CONTEXT Context, const std::string& Container, const std::string& Provider,
                    uint32_t Type, uint32_t Flags, uint32_t KeySpec) {
  std::u16string container = Utf8ToUtf16(Container), provider = Utf8ToUtf16(Provider);
  sa::CRYPT_KEY_PROV_INFO info;
  info.pwszContainerName = container.data();
  info.pwszProvName = Provider.empty() ? nullptr : provider.data();
  info.dwProvType = Type;
  info.dwFlags = Flags;
  info.dwKeySpec = KeySpec;
  if (!sa::CertSetCertificateContextProperty(Context, sa::CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
    RaiseStoreWin32Error(sa::GetLastError());
}

}  // namespace

std::string TElWinCertStorage::GetProviderName(TSBStorageProviderType Provider) {
  return size_t(Provider) < std::size(kCsps) ? kCsps[Provider].Name : "";
}

uint32_t TElWinCertStorage::GetProviderType(TSBStorageProviderType Provider, int32_t Algorithm) {
  if (size_t(Provider) < std::size(kCsps) && kCsps[Provider].Type != 0) return kCsps[Provider].Type;
  switch (Algorithm) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION: return sa::PROV_RSA_FULL;
    case SB_CERT_ALGORITHM_ID_DSA: return sa::PROV_DSS;
    case SB_CERT_ALGORITHM_GOST_R3410_1994: return 71;
    case SB_CERT_ALGORITHM_GOST_R3410_2001: return 75;
    default: return sa::PROV_DSS_DH;
  }
}

uint32_t TElWinCertStorage::KeySetFlag() const noexcept {
  return FAccessType >= atLocalMachine ? sa::CRYPT_MACHINE_KEYSET : 0;
}

void TElWinCertStorage::ImportPrivateKey(sa::PCCERT_CONTEXT Context, const TElX509Certificate* Certificate,
                                         bool Exportable, bool Protected) {
  // The encoded key is read from a copy: reading it is not a const operation.
  TElX509Certificate source;
  Certificate->Clone(&source, true);
  int32_t keySize = 0;
  source.SaveKeyToBuffer(nullptr, keySize);
  if (keySize <= 0) throw EElCertStorageError("Failed to retrieve certificate private key", 0);
  SecureBytes key(static_cast<size_t>(keySize));
  if (!source.SaveKeyToBuffer(key.data(), keySize))
    throw EElCertStorageError("Failed to retrieve certificate private key", 0);
  key.resize(size_t(keySize));
  const int32_t algorithm = source.GetPublicKeyAlgorithm();
  if (algorithm != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION && algorithm != SB_CERT_ALGORITHM_ID_DSA &&
      algorithm != SB_CERT_ALGORITHM_GOST_R3410_1994 && algorithm != SB_CERT_ALGORITHM_GOST_R3410_2001)
    throw EElCertStorageError("Failed to retrieve certificate private key", 0);
  // A key of another certificate would sit behind this one and sign in
  // its name with a key its public half does not verify.
  // Compared with the certificate's own bytes: the object's key material
  // may already be the foreign key's.
  TElX509Certificate published;
  published.LoadFromBuffer(source.GetCertificateBytes());
  if (!published.KeyCorresponds(key.data(), int32_t(key.size()))) throw EElCertStorageError("Invalid private key", 0);
  const std::string container = NewContainerName();
  std::string cspName;
  uint32_t cspType;
  if (algorithm == SB_CERT_ALGORITHM_GOST_R3410_1994) {
    cspName = kCsps[ptCryptoProGOST94].Name;
    cspType = 71;
  } else if (algorithm == SB_CERT_ALGORITHM_GOST_R3410_2001) {
    cspName = kCsps[ptCryptoProGOST2001].Name;
    cspType = 75;
  } else {
    cspName = GetProviderName(FProvider);
    cspType = GetProviderType(FProvider, algorithm);
  }
  const std::u16string wContainer = Utf8ToUtf16(container), wCsp = Utf8ToUtf16(cspName);
  const sa::LPCWSTR csp = cspName.empty() ? nullptr : wCsp.c_str();
  sa::HCRYPTPROV prov = 0;
  if (!sa::CryptAcquireContextW(&prov, wContainer.c_str(), csp, cspType, KeySetFlag() | sa::CRYPT_NEWKEYSET))
    RaiseStoreWin32Error(sa::GetLastError());
  sa::HCRYPTKEY imported = 0;
  // Every later failure takes the new container away again: an empty
  // container named nowhere is litter in the user's key set.
  auto fail = [&](uint32_t Error, const char* Message) {
    if (imported != 0) sa::CryptDestroyKey(imported);
    sa::CryptReleaseContext(prov, 0);
    sa::HCRYPTPROV gone = 0;
    sa::CryptAcquireContextW(&gone, wContainer.c_str(), csp, cspType, KeySetFlag() | sa::CRYPT_DELETEKEYSET);
    if (Message != nullptr) throw EElCertStorageError(Message, 0);
    RaiseStoreWin32Error(Error);
  };
  int32_t blobSize = 0;
  KeyToBlob(key.data(), int32_t(key.size()), nullptr, blobSize, source.GetPublicKeyAlgorithmIdentifier());
  SecureBytes blob(static_cast<size_t>(blobSize > 0 ? blobSize : 0));
  if (blobSize <= 0 ||
      !KeyToBlob(key.data(), int32_t(key.size()), blob.data(), blobSize, source.GetPublicKeyAlgorithmIdentifier()))
    fail(0, "Invalid private key");
  // GOST keys travel only wrapped under a key derived from a pass phrase
  // built into the program; such a blob is never made here, so a GOST
  // certificate stops at the context step above (its CSP is not present).
  const sa::DWORD flags = (Exportable ? sa::CRYPT_EXPORTABLE : 0) | (Protected ? sa::CRYPT_USER_PROTECTED : 0);
  if (!sa::CryptImportKey(prov, blob.data(), sa::DWORD(blobSize), 0, flags, &imported))
    fail(sa::GetLastError(), nullptr);
  const std::string actualCsp = ProviderNameOf(prov);
  // A DSS key is a signature key in its container.
  const uint32_t keySpec = algorithm == SB_CERT_ALGORITHM_ID_DSA ? sa::AT_SIGNATURE : sa::AT_KEYEXCHANGE;
  try {
    SetKeyProvInfo(Context, container, actualCsp, cspType, KeySetFlag(), keySpec);
  } catch (const EElCertStorageError& e) {
    fail(uint32_t(0), e.what());
  }
  sa::CryptDestroyKey(imported);
  sa::CryptReleaseContext(prov, 0);
}

bool TElWinCertStorage::KeyMatchesPublicKey(sa::HCRYPTKEY Key, ByteSpan Modulus, ByteSpan Exponent) {
  sa::DWORD size = 0;
  // A key with a certificate of its own (a smart card's) belongs to that one.
  if (sa::CryptGetKeyParam(Key, sa::KP_CERTIFICATE, nullptr, &size, 0) && size > 0) return false;
  size = 0;
  if (!sa::CryptExportKey(Key, 0, sa::PUBLICKEYBLOB, 0, nullptr, &size) || size == 0) return false;
  ByteArray blob(size);
  if (!sa::CryptExportKey(Key, 0, sa::PUBLICKEYBLOB, 0, blob.data(), &size)) return false;
  blob.resize(size);
  SecureBytes der;
  int32_t blobType = 0;
  if (BlobToKeyBytes(blob, der, blobType) != 0) return false;
  ByteArray n, e;
  if (!RSADecodePublicKeyComponents(ByteSpan(der.data(), der.size()), n, e, true)) return false;
  // The whole key is compared: a prefix would let any key that starts alike pass.
  return StripLeadingZeros(n) == StripLeadingZeros(Modulus) && StripLeadingZeros(e) == StripLeadingZeros(Exponent);
}

bool TElWinCertStorage::FindMatchingKeyContainer(const TElX509Certificate* Certificate,
                                                 const std::string& ContainerName, TElKeyContainerMatch& Found) {
  if (Certificate->GetPublicKeyAlgorithm() != SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION)
    throw ERozozuRazivuzeError(0, "Unsupported algorithm");
  int32_t mSize = 0, eSize = 0;
  Certificate->GetRSAParams(nullptr, mSize, nullptr, eSize);
  ByteArray modulus(size_t(mSize > 0 ? mSize : 0)), exponent(size_t(eSize > 0 ? eSize : 0));
  if (mSize <= 0 || eSize <= 0 || !Certificate->GetRSAParams(modulus.data(), mSize, exponent.data(), eSize))
    return false;
  modulus.resize(size_t(mSize));
  exponent.resize(size_t(eSize));
  modulus = StripLeadingZeros(modulus);
  exponent = StripLeadingZeros(exponent);
  const std::string cspName = GetProviderName(FProvider);
  const uint32_t cspType = GetProviderType(FProvider, SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION);
  const std::u16string wCsp = Utf8ToUtf16(cspName);
  const sa::LPCWSTR csp = cspName.empty() ? nullptr : wCsp.c_str();
  std::vector<std::string> candidates;
  sa::HCRYPTPROV verify = 0;
  if (!sa::CryptAcquireContextW(&verify, nullptr, csp, cspType, KeySetFlag() | sa::CRYPT_VERIFYCONTEXT))
    RaiseStoreWin32Error(sa::GetLastError());
  if (!ContainerName.empty()) {
    candidates.push_back(ContainerName);
  } else {
    for (sa::DWORD flag = sa::CRYPT_FIRST;; flag = 0) {
      sa::DWORD size = 0;
      if (!sa::CryptGetProvParam(verify, sa::PP_ENUMCONTAINERS, nullptr, &size, flag) || size == 0) break;
      ByteArray name(size);
      if (!sa::CryptGetProvParam(verify, sa::PP_ENUMCONTAINERS, name.data(), &size, flag)) break;
      candidates.emplace_back(reinterpret_cast<const char*>(name.data()),
                              strnlen(reinterpret_cast<const char*>(name.data()), size));
    }
  }
  sa::CryptReleaseContext(verify, 0);
  for (const std::string& candidate : candidates) {
    const std::u16string wName = Utf8ToUtf16(candidate);
    sa::HCRYPTPROV prov = 0;
    if (!sa::CryptAcquireContextW(&prov, wName.c_str(), csp, cspType, KeySetFlag())) continue;
    uint32_t matched = 0;
    for (const sa::DWORD spec : {sa::AT_SIGNATURE, sa::AT_KEYEXCHANGE}) {
      sa::HCRYPTKEY key = 0;
      if (!sa::CryptGetUserKey(prov, spec, &key)) continue;
      const bool same = KeyMatchesPublicKey(key, modulus, exponent);
      sa::CryptDestroyKey(key);
      if (same) {
        matched = spec;
        break;
      }
    }
    sa::CryptReleaseContext(prov, 0);
    if (matched != 0) {
      Found.Container = candidate;
      Found.CSPName = cspName;
      Found.CSPType = cspType;
      Found.KeySpec = matched;
      return true;
    }
  }
  return false;
}

void TElWinCertStorage::BindKeyContainer(sa::PCCERT_CONTEXT Context, const TElKeyContainerMatch& Match) {
  std::string csp = Match.CSPName;
  if (csp.empty()) {
    const std::u16string wName = Utf8ToUtf16(Match.Container);
    sa::HCRYPTPROV prov = 0;
    if (!sa::CryptAcquireContextW(&prov, wName.c_str(), nullptr, Match.CSPType, KeySetFlag()))
      RaiseStoreWin32Error(sa::GetLastError());
    csp = ProviderNameOf(prov);
    sa::CryptReleaseContext(prov, 0);
  }
  SetKeyProvInfo(Context, Match.Container, csp, Match.CSPType, KeySetFlag(), Match.KeySpec);
}

}  // namespace ovik
