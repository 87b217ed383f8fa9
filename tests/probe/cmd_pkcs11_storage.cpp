// ovik-probe p11 certs|add|remove: the certificates of a token as the token
// certificate storage shows them (with their paired keys), and writing a PFX
// file's certificate and key to a token or removing a certificate from it.
#include <string>

#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/slot_info.h"
#include "names/rdn.h"
#include "pki/pfx/pkcs12_message.h"
#include "pki/x509/certificate.h"
#include "probe.h"

namespace ovik::probe {
namespace {

// The storage opened on MODULE with one session on the slot with ID SLOT,
// logged in when a PIN is given (the login lists the private objects).
struct TokenStorage {
  TokenStorage(const std::string& module, const std::string& slotID, const std::string& pin, bool readOnly) {
    // A provider of its own: it gives the module back before the process ends.
    S.SetCryptoProvider(P.get());
    // A login lists the objects again: with a PIN the public ones are not
    // listed first, as pkcs11-tool lists once after its login.
    if (!pin.empty()) S.SetPKCS11Options(S.GetPKCS11Options() | (1u << pcsoNoUnauthenticatedObjList));
    S.SetDLLName(module);
    S.Open();
    uint64_t want = std::stoull(slotID, nullptr, 0);
    int32_t index = -1;
    for (int32_t i = 0; i < S.GetModule()->GetSlotCount(); ++i)
      if (S.GetModule()->GetSlot(i)->GetSlotID() == want) index = i;
    if (index < 0) throw EElCertStorageError(0, "No slot with ID " + slotID);
    TElPKCS11SessionInfo* s = S.OpenSession(index, readOnly);
    if (!pin.empty()) s->Login(static_cast<uint8_t>(p11::CKU_USER), pin);
  }
  ~TokenStorage() { S.Close(); }
  std::unique_ptr<TElCustomCryptoProvider> P = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
  TElPKCS11CertStorage S;
};

std::string Fingerprint(const TElX509Certificate& c) {
  std::string hex = BinaryToHex(c.GetHashSHA1()), r;
  for (size_t i = 0; i < hex.size(); i += 2) r += (i ? ":" : "") + hex.substr(i, 2);
  return r;
}

void ListCertificates(TElPKCS11CertStorage& st) {
  for (int32_t i = 0; i < st.GetCount(); ++i) {
    TElCertificateRef c = st.GetCertificate(i);
    const TElPKCS11StgCtx* ctx = st.GetCertificateContext(i);
    PrintLine(Fingerprint(*c) + "\t" + RDNToString(c->GetSubjectRDN()) + "\t" +
              (ctx->PrivateKeyHandle ? "key" : "nokey") + "\t" + BinaryToHexLower(ctx->ID));
  }
}

}  // namespace

// Answers -1 for a command that is not one of these.
int RunPKCS11StorageCommand(const Args& a) {
  const std::string& cmd = a.empty() ? std::string() : a[0];
  if (cmd == "certs" && (a.size() == 3 || (a.size() == 5 && a[3] == "--pin"))) {
    TokenStorage t(a[1], a[2], a.size() == 5 ? a[4] : "", true);
    ListCertificates(t.S);
    return 0;
  }
  if (cmd == "add" && a.size() == 8 && a[4] == "--pfx" && a[6] == "--pass") {
    TElPKCS12Message msg;
    msg.SetPassword(a[7]);
    if (int32_t r = msg.LoadFromBuffer(ReadFileArg(a[5])); r != 0) {
      PrintLine("PFX error " + std::to_string(r));
      return 1;
    }
    TokenStorage t(a[1], a[2], a[3], false);
    int32_t before = t.S.GetCount();
    for (int32_t i = 0; i < msg.GetCertificates()->GetCount(); ++i) {
      TElCertificateRef c = msg.GetCertificates()->GetCertificate(i);
      t.S.AddToSessionEx(0, c.get(), c->GetPrivateKeyExists(), false, {}, {});
    }
    for (int32_t i = before; i < t.S.GetCount(); ++i) {
      const TElPKCS11StgCtx* ctx = t.S.GetCertificateContext(i);
      PrintLine(ctx->Fingerprint + "\t" + BinaryToHexLower(ctx->ID));
    }
    return 0;
  }
  if (cmd == "remove" && a.size() == 5) {
    TokenStorage t(a[1], a[2], a[3], false);
    std::string want;
    for (char ch : a[4])
      if (ch != ':') want += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (int32_t i = 0; i < t.S.GetCount(); ++i)
      if (BinaryToHex(t.S.GetCertificate(i)->GetHashSHA1()) == want) {
        t.S.Remove(i);
        PrintLine("removed");
        return 0;
      }
    PrintLine("not found");
    return 1;
  }
  return -1;
}

}  // namespace ovik::probe
