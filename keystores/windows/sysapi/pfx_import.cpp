/*
 * The importer opens a PFX, then walks its certificates and handles each in a fixed order: private
 * key into a fresh container, certificate into the store, and last the property that names the
 * container. Because the key goes first, a key that cannot be placed keeps its certificate out of
 * the store. One result code steers the loop: the first failure ends it, while whatever was placed
 * before stays in the store and in the caller's list. RSA and DSA keys travel as CSP key blobs
 * through a helper, EC keys as PKCS#8.
 */
#include "keystores/windows/sysapi/pfx_import.h"

#include <cstdio>

#include "asn1/oid_tables.h"
#include "crypto/keyfile/ms_key_blob.h"
#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/crypt_keys.h"
#include "keystores/windows/sysapi/ncrypt.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/cert_context.h"
#include "pki/x509/certificate.h"
#include "rtl/text.h"

namespace ovik::sysapi {

namespace {

constexpr DWORD ERROR_INVALID_PASSWORD = 86;
constexpr char16_t kAESProvider[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
constexpr char16_t kDSSProvider[] = u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider";

// The text is 38 characters (32 hex digits, 4 hyphens, 2 braces), so with its terminator it fits
// the 40-byte buffer.
std::u16string NewContainerName() {
  GUID g;
  CoCreateGuid(&g);
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Utf8ToUtf16(text);
}

// As a key spec in the provider property, this value marks a key held by a key storage provider
// rather than by a CSP.
constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFF;

// Imports an RSA key (into the RSA and AES CSP) or a DSA key (into the
// enhanced DSS CSP) into a new container; its name, or an error.
DWORD ImportKey(TElX509Certificate& cert, bool dsa, DWORD keySetFlag, const std::string* pin,
                std::u16string& container) {
  // Sizes are asked for first by calling with no buffer. The key then passes through two
  // SecureBytes buffers, its DER form and the CSP blob made from that.
  int32_t size = 0;
  cert.SaveKeyToBuffer(nullptr, size);
  SecureBytes der(size_t(size > 0 ? size : 0));
  if (size <= 0 || !cert.SaveKeyToBuffer(der.data(), size)) return NTE_BAD_KEY;
  const TSBKeyBlobKind kind = dsa ? kbkDSA : kbkRSA;
  int32_t blobSize = 0;
  WritePrivateKeyBlob(der.data(), size, nullptr, blobSize, kind);
  SecureBytes blob(size_t(blobSize > 0 ? blobSize : 0));
  if (blobSize <= 0 || !WritePrivateKeyBlob(der.data(), size, blob.data(), blobSize, kind)) return NTE_BAD_KEY;
  container = NewContainerName();
  HCRYPTPROV prov = 0;
  // CRYPT_NEWKEYSET only creates: it fails if the container already exists, so an existing key is
  // not overwritten.
  if (!CryptAcquireContextW(&prov, container.c_str(), dsa ? kDSSProvider : kAESProvider, dsa ? PROV_DSS_DH : PROV_RSA_AES,
                            CRYPT_NEWKEYSET | keySetFlag))
    return GetLastError();
  // The PIN must reach the provider before the import below, which asks for a protected key. A DSA
  // key is a signature key and an RSA key here an exchange key, so each has its own PIN parameter.
  if (pin != nullptr) {
    const std::string z = *pin;
    CryptSetProvParam(prov, dsa ? PP_SIGNATURE_PIN : PP_KEYEXCHANGE_PIN, reinterpret_cast<const uint8_t*>(z.c_str()), 0);
  }
  HCRYPTKEY key = 0;
  const BOOL ok = CryptImportKey(prov, blob.data(), DWORD(blobSize), 0, pin != nullptr ? CRYPT_USER_PROTECTED : 0, &key);
  // The error is read before the clean-up calls, which may set another one. After a successful
  // import the value means nothing and is ignored.
  const DWORD error = GetLastError();
  if (ok) CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  return ok ? ERROR_SUCCESS : error;
}

}  // namespace

DWORD ImportPfxToSystemStore(const std::string& StoreName, ByteSpan Pfx, const std::string& Password, bool Machine,
                             const std::string* Pin, std::vector<TPfxImported>& Imported) {
  TElPKCS12Message pfx;
  pfx.SetPassword(Password);
  const int32_t rc = pfx.LoadFromBuffer(Pfx);
  if (rc == SB_PKCS12_ERROR_INVALID_PASSWORD) return ERROR_INVALID_PASSWORD;
  if (rc != 0) return ERROR_INVALID_PARAMETER;
  const DWORD location = Machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  const std::u16string name = Utf8ToUtf16(StoreName);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, location, name.c_str());
  if (store == 0) return GetLastError();
  DWORD result = ERROR_SUCCESS;
  TElMemoryCertStorage* certs = pfx.GetCertificates();
  for (int32_t i = 0; i < certs->GetCount() && result == ERROR_SUCCESS; ++i) {
    const TElCertificateRef cert = certs->GetCertificate(i);
    TPfxImported entry;
    entry.Sha1 = BinaryToHex(cert->GetHashSHA1(), true);
    std::u16string container;
    bool ksp = false, dsa = false;
    if (cert->GetPrivateKeyExists()) {
      const int32_t alg = GetPKAlgorithmBySigAlgorithm(cert->GetPublicKeyAlgorithm());
      // The dsa flag follows 0x7402; 0x7401 takes the RSA path of the same helper.
      if (alg == 0x7401 || alg == 0x7402) {
        dsa = alg == 0x7402;
        result = ImportKey(*cert, dsa, Machine ? CRYPT_MACHINE_KEYSET : 0, Pin, container);
      } else if (alg == 0x7405 || alg == 0x7406) {
        // EC keys go to the key storage provider, as Windows places them.
        int32_t size = 0;
        cert->SaveKeyToBufferPKCS8(nullptr, size, "");
        SecureBytes p8(size_t(size > 0 ? size : 0));
        container = NewContainerName();
        // SaveKeyToBufferPKCS8 reports success as 0, whereas SaveKeyToBuffer above is tested as
        // true on success.
        result = size > 0 && cert->SaveKeyToBufferPKCS8(p8.data(), size, "") == 0
                     ? StoreKspKey(container, Machine, ByteSpan(p8.data(), size_t(size)), Pin)
                     : NTE_BAD_KEY;
        ksp = true;
      } else {
        result = NTE_NOT_SUPPORTED;
      }
      if (result != ERROR_SUCCESS) break;
      entry.Container = Utf16ToUtf8(container);
    }
    PCCERT_CONTEXT ctx = 0;
    // The context of the stored certificate comes back in ctx. The property has to be set on that
    // one, not on the certificate read from the PFX.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->GetCertificateBinary(),
                                          DWORD(cert->GetCertificateSize()), CERT_STORE_ADD_REPLACE_EXISTING, &ctx)) {
      result = GetLastError();
      break;
    }
    // An empty container name means the certificate came without a key, so there is nothing to
    // bind. The info structure holds bare pointers into container and prov, so both strings must
    // outlive the call that sets the property.
    if (!container.empty()) {
      CRYPT_KEY_PROV_INFO info;
      std::u16string prov = ksp ? MS_KEY_STORAGE_PROVIDER : dsa ? kDSSProvider : kAESProvider;
      info.pwszContainerName = container.data();
      info.pwszProvName = prov.data();
      info.dwProvType = ksp ? 0 : dsa ? PROV_DSS_DH : PROV_RSA_AES;
      info.dwFlags = Machine ? (ksp ? NCRYPT_MACHINE_KEY_FLAG : CRYPT_MACHINE_KEYSET) : 0;
      info.dwKeySpec = ksp ? CERT_NCRYPT_KEY_SPEC : dsa ? AT_SIGNATURE : AT_KEYEXCHANGE;
      // A failure here does not break out: the context is still freed and the entry still listed,
      // and the loop condition then ends the run.
      if (!CertSetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) result = GetLastError();
    }
    ovik::CertFreeCertificateContext(ctx);
    Imported.push_back(entry);
  }
  CertCloseStore(store, 0);
  return result;
}

}  // namespace ovik::sysapi
