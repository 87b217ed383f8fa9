// ovik-probe p11 slots|mechs|objects|login: what a PKCS#11 module shows,
// for comparison with pkcs11-tool; p11 sign|verify: signatures made and
// checked on the token through its crypto provider; p11 decrypt: RSA
// decryption on the token.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "names/rdn.h"
#include "probe.h"

namespace ovik::probe {
// Returns a negative value when the command isn't one it handles. Run then carries on with its own
// commands, and takes zero or more as the final exit code.
int RunPKCS11StorageCommand(const Args& a);  // cmd_pkcs11_storage.cpp
namespace {

const char* kUsage =
    "p11 slots MODULE | p11 mechs MODULE SLOT | p11 objects MODULE SLOT [--pin PIN] | "
    "p11 login MODULE SLOT PIN | p11 sign MODULE SLOT PIN KEYID HASH FILE [--scheme pkcs1|pss] | "
    "p11 verify MODULE SLOT KEYID HASH FILE SIG [--scheme pkcs1|pss] | p11 certs MODULE SLOT [--pin PIN] | "
    "p11 add MODULE SLOT PIN --pfx FILE --pass P | p11 remove MODULE SLOT PIN SHA1 | "
    "p11 decrypt MODULE SLOT PIN KEYID [--oaep HASH] (stdin to stdout)";

std::string Hex(uint64_t v) {
  // The longest result is "0x", 16 digits and the terminating zero, 19 bytes in all, so 32 leaves
  // room. 255 gives "0xFF".
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Holds an acquired module for the command's lifetime.
struct ModuleRef {
  explicit ModuleRef(const std::string& path)
      : M(PKCS11ModuleList().AcquireModule(path, 0, ptmDefault, true, false)) {}
  // Runs on every way out of Run after the module is acquired, including an exception unwinding
  // through it, so pointers taken from M must not outlive the ModuleRef.
  ~ModuleRef() { PKCS11ModuleList().ReleaseModule(M); }
  TElPKCS11Module* M;
};

// Turns the slot ID given by the user into the module's list index, which GetSlot and OpenSession
// take; the two numbers need not be equal.
int32_t SlotIndex(TElPKCS11Module* m, const std::string& id) {
  // Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all name slot 16, so the hex
  // IDs printed by "p11 slots" can be pasted back. Text without a leading number throws.
  uint64_t want = std::stoull(id, nullptr, 0);
  for (int32_t i = 0; i < m->GetSlotCount(); ++i)
    if (m->GetSlot(i)->GetSlotID() == want) return i;
  throw EElPKCS11Error(0, "No slot with ID " + id);
}

const char* ClassName(int64_t cls) {
  switch (cls) {
    case 0: return "data";
    case 1: return "certificate";
    case 2: return "public-key";
    case 3: return "private-key";
    case 4: return "secret-key";
    case 6: return "domain-parameters";
    // A class number without a case, such as 5, still gets a line in the listing.
    default: return "other";
  }
}

const char* KeyTypeName(uint64_t t) {
  switch (t) {
    case p11::CKK_RSA: return "RSA";
    case p11::CKK_DSA: return "DSA";
    case p11::CKK_DH: return "DH";
    case p11::CKK_EC: return "EC";
    case p11::CKK_GENERIC_SECRET: return "GENERIC_SECRET";
    case p11::CKK_DES3: return "DES3";
    case p11::CKK_AES: return "AES";
    // Null tells the caller to print the numeric type instead.
    default: return nullptr;
  }
}

int32_t HashByName(const std::string& name) {
  static const std::map<std::string, int32_t> ids = {{"sha1", SB_ALGORITHM_DGST_SHA1},
                                                     {"sha224", SB_ALGORITHM_DGST_SHA224},
                                                     {"sha256", SB_ALGORITHM_DGST_SHA256},
                                                     {"sha384", SB_ALGORITHM_DGST_SHA384},
                                                     {"sha512", SB_ALGORITHM_DGST_SHA512}};
  auto it = ids.find(name);
  // The match is exact and in lower case: "SHA256" ends here.
  if (it == ids.end()) throw EElPKCS11Error(0, "Unknown hash " + name);
  return it->second;
}

// A signing or verifying run on one token key: the session, the provider
// bound to it and the key named by its CKA_ID.
struct TokenKey {
  // Opens the session, logs in, finds the key object, then sets up the provider on that same
  // session. An empty pin skips the login, which leaves just the objects the token shows publicly.
  TokenKey(TElPKCS11Module* m, const std::string& slot, const std::string& pin, const std::string& keyID,
           bool wantPrivate)
      : M(m), S(m->OpenSession(SlotIndex(m, slot), true, nullptr, false)) {
    if (!pin.empty()) S->Login(static_cast<uint8_t>(p11::CKU_USER), pin);
    // Must follow the login, since a token hides its private objects from a session that isn't
    // logged in.
    S->RefreshObjects();
    ByteArray id = HexToBinary(keyID);
    TElPKCS11KeyObject* found = nullptr;
    for (int32_t i = 0; i < S->GetObjectCount() && !found; ++i) {
      auto* k = dynamic_cast<TElPKCS11KeyObject*>(S->GetObject(i));
      // A key pair usually shares one CKA_ID, so the ID alone can't tell the private half from the
      // public one; the object's type decides. For an object that isn't a key, k is null and both
      // casts give null.
      bool kind = wantPrivate ? dynamic_cast<TElPKCS11PrivateKeyObject*>(k) != nullptr
                              : dynamic_cast<TElPKCS11PublicKeyObject*>(k) != nullptr;
      // The first match ends the loop, so with duplicate IDs the object listed earlier is used.
      if (k && kind && k->GetID() == id) found = k;
    }
    if (!found) throw EElPKCS11Error(0, "No key with ID " + keyID);
    P = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
    P->SetProviderProp(SB_PROVPROP_DLL_PATH(), BytesOf(m->GetLibraryPath()));
    P->SetProviderProp(SB_PROVPROP_SESSION_HANDLE(), GetBufferFromInt64(static_cast<int64_t>(S->GetHandle())));
    // A key that asks for its PIN on every use gets the same one.
    P->GetPKCS11Options().SetPerOperationPIN(pin);
    P->GetPKCS11Options().SetPublicKeyOperationsEnabled(true);
    Algorithm = static_cast<int32_t>(found->GetKeyAlgorithm());
    Key = P->CreateKey(Algorithm, 0, nullptr);
    // The created key holds no key value from here; this property points it at the token object by
    // its handle, which belongs to the session opened above.
    Key->SetKeyProp(MakePropID("p11-key-handle"), GetBufferFromInt64(static_cast<int64_t>(found->GetHandle())));
  }
  // Teardown runs in reverse order of setup: the key goes back to its provider, the provider goes
  // away, and the session it was using is closed last.
  ~TokenKey() {
    if (Key) P->ReleaseKey(Key);
    P.reset();
    if (S->GetLoggedIn()) S->Logout();
    M->CloseSession(S);
  }
  TElPKCS11Module* M;
  TElPKCS11SessionInfo* S;
  std::unique_ptr<TElPKCS11CryptoProvider> P;
  TElCustomCryptoKey* Key = nullptr;
  int32_t Algorithm = 0x7FFF;
};

// The hash is passed as its OID. For "pkcs1" no scheme is added, leaving the provider on its
// default.
void FillParams(TElRelativeDistinguishedName& params, int32_t hash, const std::string& scheme) {
  params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(hash));
  if (scheme == "pss") params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("pss"));
}

int Sign(TElPKCS11Module* m, const Args& a, const std::string& scheme) {
  TokenKey t(m, a[2], a[3], a[4], true);
  TElRelativeDistinguishedName params;
  FillParams(params, HashByName(a[5]), scheme);
  ByteArray data = ReadFileArg(a[6]);
  TElCustomCryptoContext* ctx = t.P->SignInit(t.Algorithm, t.Key, true, &params);
  ByteArray sig;
  try {
    // The update call takes an output buffer too; the scratch byte satisfies it and is never read.
    int32_t out = 1;
    uint8_t scratch = 0;
    t.P->SignUpdate(ctx, data.data(), static_cast<int32_t>(data.size()), &scratch, out);
    int32_t size = 0;
    // With a null buffer this call just reports the size needed; the second call writes the
    // signature and sets the actual length, to which sig is then cut.
    t.P->SignFinal(ctx, nullptr, size);
    sig.resize(static_cast<size_t>(size));
    t.P->SignFinal(ctx, sig.data(), size);
    sig.resize(static_cast<size_t>(size));
  } catch (...) {
    // The context must go before t, whose destructor releases the key and the provider the context
    // was made from.
    t.P->ReleaseCryptoContext(ctx);
    throw;
  }
  t.P->ReleaseCryptoContext(ctx);
  WriteStdout(sig);
  return 0;
}

int Verify(TElPKCS11Module* m, const Args& a, const std::string& scheme) {
  // No PIN is passed, so the public key has to be visible without a login.
  TokenKey t(m, a[2], "", a[3], false);
  TElRelativeDistinguishedName params;
  FillParams(params, HashByName(a[4]), scheme);
  ByteArray data = ReadFileArg(a[5]), sig = ReadFileArg(a[6]);
  int32_t result = t.P->VerifyDetached(t.Algorithm, t.Key, data.data(), static_cast<int32_t>(data.size()),
                                       sig.data(), static_cast<int32_t>(sig.size()), &params);
  // Any result other than success prints "invalid" and exits with 1, whatever the reason.
  PrintLine(result == SB_VR_SUCCESS ? "valid" : "invalid");
  return result == SB_VR_SUCCESS ? 0 : 1;
}

// RSA decryption with the token key: PKCS#1 v1.5, or OAEP with one digest
// for the label hash and MGF1.
int Decrypt(TElPKCS11Module* m, const Args& a, const std::string& oaepHash) {
  TokenKey t(m, a[2], a[3], a[4], true);
  TElRelativeDistinguishedName params;
  // An empty hash name means PKCS#1 v1.5, for which params stays empty.
  if (!oaepHash.empty()) {
    params.Add(SB_CTXPROP_ALGORITHM_SCHEME(), BytesOf("oaep"));
    params.Add(SB_CTXPROP_HASH_ALGORITHM(), GetOIDByHashAlgorithm(HashByName(oaepHash)));
  }
  ByteArray in = ReadAllStdin();
  int32_t size = 0;
  // Size query with a null output; the next call decrypts into a buffer of that size.
  t.P->Decrypt(t.Algorithm, 0, t.Key, in.data(), static_cast<int32_t>(in.size()), nullptr, size, &params);
  ByteArray out(static_cast<size_t>(size));
  t.P->Decrypt(t.Algorithm, 0, t.Key, in.data(), static_cast<int32_t>(in.size()), out.data(), size, &params);
  // The plaintext can be shorter than the size first reported. With a 2048-bit key and PKCS#1 v1.5
  // it has at most 245 bytes, while the modulus has 256.
  out.resize(static_cast<size_t>(size));
  WriteStdout(out);
  return 0;
}

int Run(const Args& a) {
  if (a.size() < 2) return Usage(kUsage);
  // Comes before ModuleRef, so a storage command is finished before this function acquires the
  // module.
  if (int rc = RunPKCS11StorageCommand(a); rc >= 0) return rc;
  const std::string& cmd = a[0];
  ModuleRef ref(a[1]);
  TElPKCS11Module* m = ref.M;
  if (cmd == "slots" && a.size() == 2) {
    for (int32_t i = 0; i < m->GetSlotCount(); ++i) {
      TElPKCS11SlotInfo* s = m->GetSlot(i);
      PrintLine(Hex(s->GetSlotID()) + "\t" + s->GetTokenLabel() + "\t" + s->GetTokenSerial() +
                "\t" + Hex(s->GetTokenFlags()));
    }
    return 0;
  }
  if (cmd == "mechs" && a.size() == 3) {
    TElPKCS11SlotInfo* s = m->GetSlot(SlotIndex(m, a[2]));
    // The mechanism list is loaded on demand, when the slot has none yet.
    if (s->GetMechanismCount() == 0) s->LoadMechanisms();
    for (int32_t i = 0; i < s->GetMechanismCount(); ++i) {
      uint64_t t = s->GetMechanism(i);
      std::string name = PKCS11MechanismName(t);
      const TPKCS11MechanismInfo& info = s->GetMechanismInfo(i);
      PrintLine((name.empty() ? Hex(t) : name) + "\tkeySize={" + std::to_string(info.ulMinKeySize) +
                "," + std::to_string(info.ulMaxKeySize) + "}\tflags=" + Hex(info.flags));
    }
    return 0;
  }
  if (cmd == "objects" && (a.size() == 3 || (a.size() == 5 && a[3] == "--pin"))) {
    TElPKCS11SessionInfo* s = m->OpenSession(SlotIndex(m, a[2]), true, nullptr, false);
    try {
      if (a.size() == 5) s->Login(static_cast<uint8_t>(p11::CKU_USER), a[4]);
      s->RefreshObjects();
      for (int32_t i = 0; i < s->GetObjectCount(); ++i) {
        TElPKCS11Object* o = s->GetObject(i);
        // The ID is read from the token by object handle rather than from a key object, so
        // certificates and other objects show theirs too.
        std::string line = std::string(ClassName(o->GetObjectClass())) + "\t" + o->GetLabel() +
                           "\t" + BinaryToHexLower(TElPKCS11Utils::GetAttributeBytes(
                                      *m, s->GetHandle(), o->GetHandle(), p11::CKA_ID));
        if (auto* k = dynamic_cast<TElPKCS11KeyObject*>(o)) {
          const char* kt = KeyTypeName(k->GetKeyType());
          // The temporary string from Hex lives until the end of this statement, long enough for
          // its c_str() to be appended.
          line += std::string("\t") + (kt ? kt : Hex(k->GetKeyType()).c_str());
        }
        PrintLine(line);
      }
      if (s->GetLoggedIn()) s->Logout();
    } catch (...) {
      // Closes the session before the exception leaves; ref releases the module only afterwards.
      m->CloseSession(s);
      throw;
    }
    m->CloseSession(s);
    return 0;
  }
  // Both commands take seven arguments but lay them out differently: sign has the PIN at a[3],
  // while verify has the key ID there and the signature file at the end.
  if ((cmd == "sign" && (a.size() == 7 || a.size() == 9)) || (cmd == "verify" && (a.size() == 7 || a.size() == 9))) {
    std::string scheme = "pkcs1";
    if (a.size() == 9) {
      if (a[7] != "--scheme" || (a[8] != "pkcs1" && a[8] != "pss")) return Usage(kUsage);
      scheme = a[8];
    }
    return cmd == "sign" ? Sign(m, a, scheme) : Verify(m, a, scheme);
  }
  if (cmd == "decrypt" && (a.size() == 5 || (a.size() == 7 && a[5] == "--oaep")))
    return Decrypt(m, a, a.size() == 7 ? a[6] : "");
  if (cmd == "login" && a.size() == 4) {
    TElPKCS11SessionInfo* s = m->OpenSession(SlotIndex(m, a[2]), true, nullptr, false);
    int rc = 0;
    try {
      s->Login(static_cast<uint8_t>(p11::CKU_USER), a[3]);
      PrintLine("ok");
      s->Logout();
    } catch (const EElPKCS11Error& e) {
      // The cast to 32 bits keeps a negative code from being sign-extended to 16 hex digits. A
      // refused login is a printed result with exit code 1, and the session is still closed below.
      PrintLine(std::string(e.what()) + " (code " + Hex(static_cast<uint32_t>(e.GetCode())) + ")");
      rc = 1;
    }
    m->CloseSession(s);
    return rc;
  }
  // Reached by an unknown command and by a known one with the wrong number of arguments.
  return Usage(kUsage);
}

ProbeCommand cmd("p11", kUsage, Run);

}  // namespace
}  // namespace ovik::probe
