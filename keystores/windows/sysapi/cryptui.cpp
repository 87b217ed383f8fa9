#include "keystores/windows/sysapi/cryptui.h"

#include <vector>

#include "keystores/windows/sysapi/sys_settings.h"
#include "pki/x509/cert_context.h"

namespace ovik::sysapi {

namespace {

// The certificates of the stores, each with one reference taken.
std::vector<PCCERT_CONTEXT> Collect(const HCERTSTORE* stores, DWORD count) {
  std::vector<PCCERT_CONTEXT> all;
  for (DWORD i = 0; stores != nullptr && i < count; ++i)
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(stores[i], 0); c != 0;
         c = CertEnumCertificatesInStore(stores[i], c))
      all.push_back(ovik::CertDuplicateCertificateContext(c));
  return all;
}

// Runs the hook; the indexes chosen, valid ones only.
std::vector<size_t> Choose(const std::vector<PCCERT_CONTEXT>& all, bool multi) {
  const TSysCertSelector selector = GetCertSelector();
  if (!selector || all.empty()) return {};
  std::vector<std::string> hashes;
  for (PCCERT_CONTEXT c : all) {
    uint8_t h[20];
    DWORD n = sizeof h;
    hashes.push_back(CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &n)
                         ? BinaryToHex(ByteSpan(h, n), true)
                         : std::string());
  }
  std::vector<size_t> chosen;
  for (size_t i : selector(hashes, multi))
    if (i < all.size()) chosen.push_back(i);
  if (!multi && chosen.size() > 1) chosen.resize(1);
  return chosen;
}

PCCERT_CONTEXT Finish(std::vector<PCCERT_CONTEXT>& all, const std::vector<size_t>& chosen) {
  const PCCERT_CONTEXT r = chosen.empty() ? 0 : ovik::CertDuplicateCertificateContext(all[chosen[0]]);
  for (PCCERT_CONTEXT c : all) ovik::CertFreeCertificateContext(c);
  SetLastError(r == 0 ? ERROR_CANCELLED : ERROR_SUCCESS);
  return r;
}

}  // namespace

PCCERT_CONTEXT CryptUIDlgSelectCertificateFromStore(HCERTSTORE Store, HWND Parent, LPCWSTR Title,
                                                    LPCWSTR DisplayString, DWORD DontUseColumn, DWORD Flags,
                                                    void* Reserved) {
  std::vector<PCCERT_CONTEXT> all = Collect(&Store, 1);
  return Finish(all, Choose(all, false));
}

PCCERT_CONTEXT CryptUIDlgSelectCertificateW(const CRYPTUI_SELECTCERTIFICATE_STRUCTW* Select) {
  if (Select == nullptr || Select->dwSize != sizeof(CRYPTUI_SELECTCERTIFICATE_STRUCTW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool multi = (Select->dwFlags & CRYPTUI_SELECTCERT_MULTISELECT) != 0;
  std::vector<PCCERT_CONTEXT> all = Collect(Select->rghDisplayStores, Select->cDisplayStores);
  const std::vector<size_t> chosen = Choose(all, multi);
  if (multi && Select->hSelectedCertStore != 0)
    for (size_t i : chosen) {
      ByteArray der;
      if (ovik::CertGetEncodedCertificate(all[i], der))
        CertAddEncodedCertificateToStore(Select->hSelectedCertStore, X509_ASN_ENCODING, der.data(),
                                         DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    }
  return Finish(all, chosen);
}

}  // namespace ovik::sysapi
