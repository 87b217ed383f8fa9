// Probe commands of the Windows certificate storage (user stores under
// $XDG_DATA_HOME/ovik/certstore, machine stores under /var/lib/ovik/certstore):
//   winstore [--without LIST] list STORE [--machine] [--physical NAME]... [--readonly]
//       per certificate "SHA1 | SUBJECT | private key: yes|no | CONTAINER |
//       CSP | KEYSPEC" ("-" where there is none); an ldap:// URL as STORE
//       opens an LDAP store.
//   winstore [--without LIST] add STORE FILE.p12 PASS [--no-duplicates] [--not-exportable]
//            [--not-protected] [--container NAME | --bind [NAME]] [--pin PW] [--machine]
//       every certificate of the file, a private key into a new key
//       container (--container NAME or --bind: bound to the container that
//       already holds the key, NAME or any); --pin answers the PIN prompt
//       of a protected key.
//   winstore [--without LIST] remove STORE INDEX [--machine]
//   winstore [--without LIST] stores [--machine]     the system store names
//   winstore [--without LIST] select STORE [--multi] [--answer SHA1]...
//       the selection dialog answered by the given SHA-1s (none: cancelled);
//       prints "selected N" and the SHA-1s chosen.
//   winstore [--without LIST] sign STORE INDEX HASHALG DIGESTFILE [--pss SALT] [--prefix 0|1] [--plain]
//            [--cache] [--pin PW] [--machine]
//       the digest signed with the certificate's key through the Windows
//       provider; the signature (DSA/ECDSA as DER unless --plain) on stdout.
//   winstore [--without LIST] verify STORE INDEX HASHALG DIGESTFILE SIGFILE [--pss SALT] [--prefix 0|1]
//            [--plain] [--machine]
//       "verified: N" (0 valid, 1 bad signature, 2 bad key, 3 not verified).
//   winstore [--without LIST] decrypt STORE INDEX [--oaep HASH [--label HEX]] [--cache] [--pin PW] [--machine]
//       the ciphertext on stdin decrypted with the certificate's key (PKCS#1
//       v1.5, or OAEP with that digest and label); the plaintext on stdout.
//   winstore [--without LIST] cms-decrypt STORE INDEX FILE.p7m [--cache] [--pin PW] [--machine]
//       an enveloped CMS message decrypted by the message decryptor with the
//       INDEX-th certificate and the key Windows holds for it; the content on stdout.
//   winstore [--without LIST] cms-sign STORE INDEX FILE [--cache] [--pin PW] [--machine]
//       FILE signed by the message signer (SHA-256, content type and digest
//       attributes, content attached) with that certificate's key; DER on stdout.
// HASHALG: sha1, md5, sha256, sha384, sha512. --without takes a comma list of ncrypt, cryptui, crypt32. Failures print
// "error: CODE MESSAGE" on stderr and exit 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "keystores/windows/sysapi/cert_store.h"
#include "keystores/windows/sysapi/sys_settings.h"
#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "keystores/windows/late_bound.h"
#include "keystores/windows/win32_crypto_provider.h"
#include "keystores/windows/win_cert_storage.h"
#include "names/rdn.h"
#include "asn1/der_writers.h"
#include "pki/cms/message/message_encryptor.h"
#include "pki/cms/message/message_signer.h"
#include "pki/cms/pkcs7/pkcs7_constants.h"
#include "pki/io/cert_storage_io.h"
#include "pki/x509/cert_storage.h"
#include "probe.h"
#include "win_switches.h"
#include "probe_names.h"
#include "rtl/text.h"

namespace ovik::probe {
namespace {

namespace sa = ovik::sysapi;

const char* kUsage =
    "winstore [--without ncrypt,cryptui,crypt32] (list STORE [--machine] [--physical NAME]... [--readonly] | "
    "add STORE FILE.p12 PASS [--no-duplicates] [--not-exportable] [--not-protected] "
    "[--container NAME | --bind [NAME]] [--pin PW] [--machine] | remove STORE INDEX [--machine] | "
    "stores [--machine] | select STORE [--multi] [--answer SHA1]... | "
    "sign STORE INDEX HASHALG DIGESTFILE [--pss SALT] [--prefix 0|1] [--plain] [--cache] [--pin PW] | "
    "verify STORE INDEX HASHALG DIGESTFILE SIGFILE [--pss SALT] [--prefix 0|1] [--plain] | "
    "decrypt STORE INDEX [--oaep HASH [--label HEX]] [--cache] [--pin PW] | "
    "cms-decrypt STORE INDEX FILE.p7m [--cache] [--pin PW] | cms-sign STORE INDEX FILE [--cache] [--pin PW])";

struct TOptions {
  std::vector<std::string> Positional, Physical, Answers;
  bool Machine = false, ReadOnly = false, NoDuplicates = false, NotExportable = false, NotProtected = false;
  bool Bind = false, Multi = false, HavePin = false;
  std::string Container, Pin;
  // sign / verify
  bool PSS = false, Prefix = true, Plain = false, Cache = false;
  int32_t Salt = 20;
  std::string OAEPHash, LabelHex;
};

bool Parse(const Args& a, size_t i, TOptions& o) {
  for (; i < a.size(); ++i) {
    const std::string& s = a[i];
    const bool more = i + 1 < a.size();
    if (s == "--machine") o.Machine = true;
    else if (s == "--readonly") o.ReadOnly = true;
    else if (s == "--no-duplicates") o.NoDuplicates = true;
    else if (s == "--not-exportable") o.NotExportable = true;
    else if (s == "--not-protected") o.NotProtected = true;
    else if (s == "--multi") o.Multi = true;
    else if (s == "--plain") o.Plain = true;
    else if (s == "--oaep" && more) o.OAEPHash = a[++i];
    else if (s == "--label" && more) o.LabelHex = a[++i];
    else if (s == "--cache") o.Cache = true;
    else if (s == "--pss" && more) {
      o.PSS = true;
      o.Salt = int32_t(std::strtol(a[++i].c_str(), nullptr, 10));
    } else if (s == "--prefix" && more) {
      const std::string& v = a[++i];
      if (v != "0" && v != "1") return false;
      o.Prefix = v == "1";
    }
    else if (s == "--physical" && more) o.Physical.push_back(a[++i]);
    else if (s == "--answer" && more) o.Answers.push_back(UpperCase(a[++i]));
    else if (s == "--container" && more && !o.Bind) o.Container = a[++i];
    else if (s == "--pin" && more) {
      o.Pin = a[++i];
      o.HavePin = true;
    } else if (s == "--bind" && o.Container.empty()) {
      o.Bind = true;
      if (more && a[i + 1].rfind("--", 0) != 0 && o.Positional.size() >= 3) o.Container = a[++i];
    } else if (s.rfind("--", 0) == 0) return false;
    else o.Positional.push_back(s);
  }
  return true;
}

std::string Sha1Of(TElX509Certificate& c) { return BinaryToHex(c.GetHashSHA1(), true); }

std::string Dash(const std::string& s) { return s.empty() ? "-" : s; }

std::unique_ptr<TElWinCertStorage> OpenStorage(const std::string& Store, const TOptions& o) {
  auto s = std::make_unique<TElWinCertStorage>();
  if (StartsText("ldap://", Store)) s->SetStorageType(stLDAP);
  s->SetAccessType(o.Machine ? atLocalMachine : atCurrentUser);
  s->SetReadOnly(o.ReadOnly || StartsText("ldap://", Store));
  if (!o.Physical.empty()) {
    s->SetSystemStores({Store});
    s->SetPhysicalStores(o.Physical);
  } else {
    s->SetSystemStores({Store});
  }
  return s;
}

void PrintCertificate(TElX509Certificate& c) {
  std::string container, csp, spec;
  sa::DWORD size = 0;
  const sa::PCCERT_CONTEXT h = c.GetCertificateContext();
  if (h != 0 && sa::CertGetCertificateContextProperty(h, sa::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    ByteArray buf(size);
    if (sa::CertGetCertificateContextProperty(h, sa::CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) {
      const auto* k = reinterpret_cast<const sa::CRYPT_KEY_PROV_INFO*>(buf.data());
      if (k->pwszContainerName) container = Utf16ToUtf8(k->pwszContainerName);
      if (k->pwszProvName) csp = Utf16ToUtf8(k->pwszProvName);
      spec = std::to_string(k->dwKeySpec);
    }
  }
  PrintLine(Sha1Of(c) + " | " + OpenSSLNameLine(c.GetSubjectRDN()) + " | private key: " +
            (c.GetPrivateKeyExists() ? "yes" : "no") + " | " + Dash(container) + " | " + Dash(csp) + " | " +
            Dash(spec));
}

int RunList(const TOptions& o) {
  if (o.Positional.size() != 1) return Usage(kUsage);
  auto s = OpenStorage(o.Positional[0], o);
  s->PreloadCertificates();
  for (int32_t i = 0; i < s->GetCount(); ++i)
    if (TElCertificateRef c = s->GetCertificate(i)) PrintCertificate(*c);
  return 0;
}

int RunAdd(const TOptions& o) {
  if (o.Positional.size() != 3) return Usage(kUsage);
  const ByteArray pfx = ReadFileArg(o.Positional[1]);
  TElMemoryCertStorage certs;
  const int32_t rc = LoadFromBufferPFX(certs, pfx.data(), int32_t(pfx.size()), o.Positional[2]);
  if (rc != 0) throw EElCertStorageError("PFX load error " + std::to_string(rc), rc);
  if (o.HavePin) {
    const std::string pin = o.Pin;
    sa::SetPinPrompt([pin](const std::string&, std::string& Pin) {
      Pin = pin;
      return true;
    });
  }
  TElWinCertStorage s;
  s.SetAccessType(o.Machine ? atLocalMachine : atCurrentUser);
  s.SetAllowDuplicates(!o.NoDuplicates);
  const std::string& store = o.Positional[0];
  for (int32_t i = 0; i < certs.GetCount(); ++i) {
    TElCertificateRef c = certs.GetCertificate(i);
    if (o.Bind || !o.Container.empty())
      s.AddToStoreWithKeyContainer(c.get(), true, store, o.Container);
    else
      s.AddToStore(c.get(), store, true, !o.NotExportable, !o.NotProtected);
    PrintLine(Sha1Of(*c));
  }
  return 0;
}

int RunRemove(const TOptions& o) {
  if (o.Positional.size() != 2) return Usage(kUsage);
  auto s = OpenStorage(o.Positional[0], o);
  s->Remove(std::stoi(o.Positional[1]));
  return 0;
}

int RunStores(const TOptions& o) {
  if (!o.Positional.empty()) return Usage(kUsage);
  TStringList names;
  TElWinCertStorage::GetAvailableStores(names, o.Machine ? atLocalMachine : atCurrentUser);
  for (int32_t i = 0; i < names.GetCount(); ++i) PrintLine(names[i]);
  return 0;
}

int RunSelect(const TOptions& o) {
  if (o.Positional.size() != 1) return Usage(kUsage);
  const std::vector<std::string> answers = o.Answers;
  sa::SetCertSelector([answers](const std::vector<std::string>& Candidates, bool) {
    std::vector<size_t> chosen;
    for (const std::string& a : answers)
      for (size_t i = 0; i < Candidates.size(); ++i)
        if (SameText(Candidates[i], a)) chosen.push_back(i);
    return chosen;
  });
  auto s = OpenStorage(o.Positional[0], o);
  TElMemoryCertStorage target;
  const bool picked = s->SelectEx(0, "", "", 0, o.Multi, &target);
  PrintLine("selected " + std::to_string(picked ? target.GetCount() : 0));
  for (int32_t i = 0; i < target.GetCount(); ++i) PrintLine(Sha1Of(*target.GetCertificate(i)));
  return 0;
}

int32_t HashAlgorithmByName(const std::string& Name) {
  static const std::pair<const char*, int32_t> kNames[] = {
      {"sha1", SB_ALGORITHM_DGST_SHA1},     {"md5", SB_ALGORITHM_DGST_MD5},       {"sha256", SB_ALGORITHM_DGST_SHA256},
      {"sha384", SB_ALGORITHM_DGST_SHA384}, {"sha512", SB_ALGORITHM_DGST_SHA512},
  };
  for (const auto& [n, id] : kNames)
    if (LowerCase(Name) == n) return id;
  return 0;
}

int32_t KeyAlgorithmOf(TElX509Certificate& c) {
  switch (c.GetPublicKeyAlgorithm()) {
    case SB_CERT_ALGORITHM_ID_RSA_ENCRYPTION: return SB_ALGORITHM_PK_RSA;
    case SB_CERT_ALGORITHM_ID_DSA: return SB_ALGORITHM_PK_DSA;
    case SB_CERT_ALGORITHM_EC: return SB_ALGORITHM_PK_ECDSA;
    default: return 0;
  }
}

using TProbeKey = std::unique_ptr<TElCustomCryptoKey, std::function<void(TElCustomCryptoKey*)>>;

// The Windows provider's key of the INDEX-th certificate of STORE; null
// when there is no such certificate or its algorithm is not one of ours.
TProbeKey CertificateKey(const TOptions& o, int32_t& Algorithm) {
  auto s = OpenStorage(o.Positional[0], o);
  s->PreloadCertificates();
  const int32_t index = int32_t(std::strtol(o.Positional[1].c_str(), nullptr, 10));
  if (index < 0 || index >= s->GetCount()) return nullptr;
  TElCertificateRef cert = s->GetCertificate(index);
  Algorithm = KeyAlgorithmOf(*cert);
  if (Algorithm == 0) return nullptr;
  TElWin32CryptoProvider* provider = GetWin32CryptoProvider();
  provider->GetWin32Options().SetCacheKeyContexts(o.Cache);
  TProbeKey key(provider->CreateKey(Algorithm, 0, nullptr),
                [provider](TElCustomCryptoKey* k) { provider->ReleaseKey(k); });
  key->SetKeyProp(SB_KEYPROP_WIN32_CERTCONTEXT(),
                  GetBufferFromInt64(int64_t(ovik::CertDuplicateCertificateContext(cert->GetCertificateContext()))));
  if (o.HavePin) {
    key->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), ByteArray(o.Pin.begin(), o.Pin.end()));
    key->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), ByteArray(o.Pin.begin(), o.Pin.end()));
  }
  return key;
}

int RunDecrypt(const TOptions& o) {
  if (o.Positional.size() != 2) return Usage(kUsage);
  int32_t algorithm = 0;
  TProbeKey key = CertificateKey(o, algorithm);
  if (!key || algorithm != SB_ALGORITHM_PK_RSA) return Usage(kUsage);
  TElRelativeDistinguishedName params;
  if (!o.OAEPHash.empty()) {
    const int32_t hash = HashAlgorithmByName(o.OAEPHash);
    if (hash == 0) return Usage(kUsage);
    params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), ByteArray{'o', 'a', 'e', 'p'});
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(hash));
    ByteArray label;
    if (!TryHexToBinary(o.LabelHex, label)) return Usage(kUsage);
    key->SetKeyProp(SB_KEYPROP_STRLABEL(), label);
  } else if (!o.LabelHex.empty()) {
    return Usage(kUsage);
  }
  const ByteArray in = ReadFileArg("-");
  TElWin32CryptoProvider* provider = GetWin32CryptoProvider();
  int32_t size = 0;
  provider->Decrypt(algorithm, 0, key.get(), in.data(), int32_t(in.size()), nullptr, size, &params);
  ByteArray out(static_cast<size_t>(size));
  provider->Decrypt(algorithm, 0, key.get(), in.data(), int32_t(in.size()), out.data(), size, &params);
  out.resize(static_cast<size_t>(size));
  WriteStdout(out);
  return 0;
}

// The INDEX-th certificate of STORE, with its Windows key (and the PIN given), alone in One.
bool StoreCertificateAlone(const TOptions& o, TElMemoryCertStorage& One) {
  auto s = OpenStorage(o.Positional[0], o);
  s->PreloadCertificates();
  const int32_t index = int32_t(std::strtol(o.Positional[1].c_str(), nullptr, 10));
  if (index < 0 || index >= s->GetCount()) return false;
  GetWin32CryptoProvider()->GetWin32Options().SetCacheKeyContexts(o.Cache);
  TElCertificateRef cert = s->GetCertificate(index);
  if (o.HavePin) {
    if (TElPublicKeyMaterial* km = cert->GetKeyMaterial()) {
      if (TElCustomCryptoKey* key = km->GetCryptoKey()) {
        key->SetKeyProp(SB_KEYPROP_WIN32_KEYEXCHANGEPIN(), ByteArray(o.Pin.begin(), o.Pin.end()));
        key->SetKeyProp(SB_KEYPROP_WIN32_SIGNATUREPIN(), ByteArray(o.Pin.begin(), o.Pin.end()));
      }
    }
  }
  One.Add(cert.get(), true);
  return true;
}

int RunCmsSign(const TOptions& o) {
  TElMemoryCertStorage one;
  if (o.Positional.size() != 3 || !StoreCertificateAlone(o, one)) return Usage(kUsage);
  TElMessageSigner signer;
  signer.SetCertStorage(&one);
  signer.SetHashAlgorithm(SB_ALGORITHM_DGST_SHA256);
  signer.SetSigningOptions(1u << soInsertMessageDigests);
  TElPKCS7Attributes* attrs = signer.GetAuthenticatedAttributes();
  attrs->SetCount(1);
  attrs->SetAttributeType(0, StrToOID("1.2.840.113549.1.9.3"));
  attrs->GetValues(0)->push_back(ASN1EncodePrimitive(0x06, SB_OID_PKCS7_DATA()));
  TElFileStream in(o.Positional[2], fmOpenRead);
  TElMemoryStream out;
  const int32_t r = signer.SignStream(&in, &out, false);
  if (r != 0) {
    std::fprintf(stderr, "error: %d %s\n", r, signer.GetErrorInfo().c_str());
    return 1;
  }
  out.SetPosition(0);
  WriteStdout(out.ReadBytes());
  return 0;
}

int RunCmsDecrypt(const TOptions& o) {
  TElMemoryCertStorage one;
  if (o.Positional.size() != 3 || !StoreCertificateAlone(o, one)) return Usage(kUsage);
  TElMessageDecryptor dec;
  dec.SetCertStorage(&one);
  ByteArray out;
  const int32_t r = dec.Decrypt(ReadFileArg(o.Positional[2]), out);
  if (r != 0) {
    std::fprintf(stderr, "error: %d %s\n", r, dec.GetErrorInfo().c_str());
    return 1;
  }
  WriteStdout(out);
  return 0;
}

// Runs a signing or verification with the key of the INDEX-th certificate.
int RunSignOrVerify(const TOptions& o, bool Verify) {
  if (o.Positional.size() != (Verify ? 5u : 4u)) return Usage(kUsage);
  const int32_t hash = HashAlgorithmByName(o.Positional[2]);
  if (hash == 0) return Usage(kUsage);
  const ByteArray digest = ReadFileArg(o.Positional[3]);
  int32_t algorithm = 0;
  TProbeKey key = CertificateKey(o, algorithm);
  if (!key) return Usage(kUsage);
  TElWin32CryptoProvider* provider = GetWin32CryptoProvider();
  if (Verify) provider->GetWin32Options().SetUseForNonPrivateOperations(true);
  TElRelativeDistinguishedName params;
  params.Add(SB_CTXPROP_INPUT_IS_HASH(), GetBufferFromBool(true));
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByAlgorithm(hash));
  params.Add(SB_CTXPROP_USE_ALGORITHM_PREFIX(), GetBufferFromBool(o.Prefix));
  if (o.PSS) {
    params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), ByteArray{'p', 's', 's'});
    params.Add(SB_CTXPROP_SALT_SIZE(), GetBufferFromInteger(o.Salt));
  }
  if (o.Plain) params.Add(SB_CTXPROP_ECDSA_PLAIN(), GetBufferFromBool(true));
  if (Verify) {
    const ByteArray sig = ReadFileArg(o.Positional[4]);
    const int32_t r = provider->VerifyDetached(algorithm, key.get(), digest.data(), int32_t(digest.size()),
                                               sig.data(), int32_t(sig.size()), &params);
    PrintLine("verified: " + std::to_string(r));
    return r == 0 ? 0 : 1;
  }
  int32_t size = 0;
  provider->Sign(algorithm, key.get(), true, digest.data(), int32_t(digest.size()), nullptr, size, &params);
  ByteArray out(static_cast<size_t>(size));
  provider->Sign(algorithm, key.get(), true, digest.data(), int32_t(digest.size()), out.data(), size, &params);
  out.resize(static_cast<size_t>(size));
  WriteStdout(out);
  return 0;
}

int RunWinstore(const Args& a) {
  size_t i = 0;
  if (!ApplyWithoutSwitch(a, i)) return Usage(kUsage);
  if (i >= a.size()) return Usage(kUsage);
  const std::string cmd = a[i];
  TOptions o;
  if (!Parse(a, i + 1, o)) return Usage(kUsage);
  try {
    if (cmd == "list") return RunList(o);
    if (cmd == "add") return RunAdd(o);
    if (cmd == "remove") return RunRemove(o);
    if (cmd == "stores") return RunStores(o);
    if (cmd == "select") return RunSelect(o);
    if (cmd == "sign") return RunSignOrVerify(o, false);
    if (cmd == "verify") return RunSignOrVerify(o, true);
    if (cmd == "decrypt") return RunDecrypt(o);
    if (cmd == "cms-decrypt") return RunCmsDecrypt(o);
    if (cmd == "cms-sign") return RunCmsSign(o);
  } catch (const Exception& e) {
    std::fprintf(stderr, "error: %d %s\n", e.GetCode(), e.what());
    return 1;
  }
  return Usage(kUsage);
}

ProbeCommand cmd("winstore", kUsage, RunWinstore);

}  // namespace
}  // namespace ovik::probe
