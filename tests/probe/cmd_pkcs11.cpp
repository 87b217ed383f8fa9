// ovik-probe p11 slots|mechs|objects|login: what a PKCS#11 module shows,
// for comparison with pkcs11-tool.
#include <cstdio>
#include <string>

#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/slot_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "probe.h"

namespace ovik::probe {
namespace {

const char* kUsage =
    "p11 slots MODULE | p11 mechs MODULE SLOT | p11 objects MODULE SLOT [--pin PIN] | "
    "p11 login MODULE SLOT PIN";

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Holds an acquired module for the command's lifetime.
struct ModuleRef {
  explicit ModuleRef(const std::string& path)
      : M(PKCS11ModuleList().AcquireModule(path, 0, ptmDefault, true, false)) {}
  ~ModuleRef() { PKCS11ModuleList().ReleaseModule(M); }
  TElPKCS11Module* M;
};

int32_t SlotIndex(TElPKCS11Module* m, const std::string& id) {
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
    default: return nullptr;
  }
}

int Run(const Args& a) {
  if (a.size() < 2) return Usage(kUsage);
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
        std::string line = std::string(ClassName(o->GetObjectClass())) + "\t" + o->GetLabel() +
                           "\t" + BinaryToHexLower(TElPKCS11Utils::GetAttributeBytes(
                                      *m, s->GetHandle(), o->GetHandle(), p11::CKA_ID));
        if (auto* k = dynamic_cast<TElPKCS11KeyObject*>(o)) {
          const char* kt = KeyTypeName(k->GetKeyType());
          line += std::string("\t") + (kt ? kt : Hex(k->GetKeyType()).c_str());
        }
        PrintLine(line);
      }
      if (s->GetLoggedIn()) s->Logout();
    } catch (...) {
      m->CloseSession(s);
      throw;
    }
    m->CloseSession(s);
    return 0;
  }
  if (cmd == "login" && a.size() == 4) {
    TElPKCS11SessionInfo* s = m->OpenSession(SlotIndex(m, a[2]), true, nullptr, false);
    int rc = 0;
    try {
      s->Login(static_cast<uint8_t>(p11::CKU_USER), a[3]);
      PrintLine("ok");
      s->Logout();
    } catch (const EElPKCS11Error& e) {
      PrintLine(std::string(e.what()) + " (code " + Hex(static_cast<uint32_t>(e.GetCode())) + ")");
      rc = 1;
    }
    m->CloseSession(s);
    return rc;
  }
  return Usage(kUsage);
}

ProbeCommand cmd("p11", kUsage, Run);

}  // namespace
}  // namespace ovik::probe
