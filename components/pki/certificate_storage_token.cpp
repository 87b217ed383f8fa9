// The token side of the certificate storage: opening a module, choosing a
// slot, logging in with PIN retries, and the named storage properties and
// configuration keys.
#include <cctype>

#include "components/core/base_utils.h"
#include "components/core/dav_utils.h"
#include "components/pki/certificate_storage.h"
#include "crypto/provider/crypto_provider.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/pkcs11_cert_storage.h"
#include "keystores/pkcs11/pkcs11_crypto_context.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/pkcs11_errors.h"
#include "keystores/pkcs11/slot_info.h"
#include "rtl/text.h"

namespace ovik {

namespace {
const char* const kTokenNotOpened = "The storage is not opened";
const char* const kNoSession = "No active session available";

bool OptionFlag(const std::string& Value) { return CDavUtils::StrToInt64Def(Value, 0) != 0; }

void SetTokenOption(TElPKCS11CertStorage& Token, TSBPKCS11StorageOption Option, bool On) {
  TSBPKCS11StorageOptions o = Token.GetPKCS11Options();
  if (On) o = TSBPKCS11StorageOptions(o | (1u << Option));
  else o = TSBPKCS11StorageOptions(o & ~(1u << Option));
  Token.SetPKCS11Options(o);
}

void SetProviderPin(TElCustomCryptoProvider* Provider, const std::string& Pin) {
  if (auto* p = dynamic_cast<TElPKCS11CryptoProvider*>(Provider)) p->GetPKCS11Options().SetPerOperationPIN(Pin);
}
}  // namespace

void CCertificateStorage::ApplyModuleOption(TElPKCS11CertStorage& Token, const std::string& Name,
                                            const std::string& Value) {
  std::string n = CDavUtils::StringToLower(Name);
  if (n == "singlethreaded") {
    switch (CDavUtils::StrToInt64Def(Value, 1)) {
      case 0: Token.SetThreadingMode(ptmDefault); break;
      case 1: Token.SetThreadingMode(ptmTrySingleThreaded); break;
      case 2: Token.SetThreadingMode(ptmEnforceSingleThreaded); break;
      default: break;
    }
  } else if (n == "accessmode") {
    Token.SetTokenAccessMode(CDavUtils::StringsTextEqual(Value, "full") ? tamFull : tamCompatible);
  } else if (n == "importfirst") {
    if (CDavUtils::StringsTextEqual(Value, "key")) Token.SetImportOrder(csioKeyFirst);
    else if (CDavUtils::StringsTextEqual(Value, "cert")) Token.SetImportOrder(csioCertificateFirst);
    else if (CDavUtils::StringsTextEqual(Value, "pubkey")) Token.SetImportOrder(csioPublicKeyFirst);
    else Token.SetImportOrder(csioAuto);
  } else if (n == "ptrsize" || n == "intsize" || n == "alignment") {
    int64_t v = CDavUtils::StrToInt64Def(Value, -1);
    if (v == -1) return;
    if (n == "ptrsize") Token.SetPlatformPointerSize(int32_t(v));
    else if (n == "intsize") Token.SetPlatformLongIntSize(int32_t(v));
    else Token.SetPlatformAlignment(int32_t(v));
  } else if (n.rfind("nss", 0) == 0) {
    TElPKCS11NSSParams* nss = Token.GetNSSParams();
    std::string v = PercentDecode(Value);
    std::string* field = nullptr;
    if (n == "nssconfigdir") field = &nss->ConfigDir;
    else if (n == "nsscertprefix") field = &nss->CertPrefix;
    else if (n == "nsskeyprefix") field = &nss->KeyPrefix;
    else if (n == "nsssecmod") field = &nss->SecmodName;
    else if (n == "nssflags") field = &nss->Flags;
    else if (n == "nssparamstr") field = &nss->ParamText;
    if (!field) return;
    *field = v;
    nss->Enabled = true;
  } else {
    static const std::pair<const char*, TSBPKCS11StorageOption> kFlags[] = {
        {"autorefreshslots", pcsoAutoRefreshSlotInfo},
        {"createpubkeys", pcsoCreatePublicKeyObjects},
        {"uniqueids", pcsoUniqueIDs},
        {"nonotifications", pcsoNoSessionLevelNotifications},
        {"smartkeysearch", pcsoWeakenedKeySearchCriteria},
        {"noslotinfoupdates", pcsoNoImplicitSlotInfoUpdates},
        {"inittemplateforfind", pcsoInitTemplateForFind},
        {"usegetprocaddress", pcsoUseSystemProcAddresses},
        {"autodetectalignment", pcsoAutoDetectStructAlignment},
        {"deepkeylookup", pcsoDeepPrivateKeyLookup}};
    for (const auto& [name, option] : kFlags)
      if (n == name) SetTokenOption(Token, option, OptionFlag(Value));
  }
}

uint8_t CCertificateStorage::LoginRole(const std::string& Name) {
  if (Name.empty() || Name == "user") return uint8_t(p11::CKU_USER);
  if (Name == "so" || Name == "admin") return uint8_t(p11::CKU_SO);
  CDavUtils::RaiseException(kStorageUnsupportedUser, "Unsupported user: " + Name);
}

void CCertificateStorage::OpenPKCS11(const std::string& Rest) {
  CStorageURL url = SplitStorageURL("pkcs11://" + Rest);
  url.User = PercentDecode(url.User);
  CSecretText password;
  password.Assign(PercentDecode(url.Password));
  WipeText(url.Password);
  url.Path = PercentDecode(url.Path);
  url.Query = PercentDecode(url.Query);
  LoginRole(url.User);
  FPKCS11OpenSlotNum = -2;
  bool readOnly = true;
  FPKCS11OpenLogin = url.User;
  auto query = SplitStorageQuery(url.Query);
  for (const auto& [name, value] : query) {
    std::string n = CDavUtils::StringToLower(name);
    if (n == "slot") FPKCS11OpenSlotNum = int32_t(CDavUtils::StrToInt64Def(value, -2));
    else if (n == "readonly") readOnly = CDavUtils::StrToInt64Def(value, 1) != 0;
    else if (n == "login" && (CDavUtils::StringsTextEqual(value, "no") || value == "0")) FPKCS11OpenLogin = "no";
  }
  if (FPKCS11OpenSlotNum == -1) FPKCS11OpenLogin = "no";
  std::string module = url.Path;
  if (!module.empty()) {
    // A module path keeps its leading "/"; one is dropped only before a
    // drive letter ("/C:/...").
    if (module.size() >= 3 && (module[0] == '/' || module[0] == '\\') && std::isalpha(uint8_t(module[1])) &&
        module[2] == ':')
      module.erase(0, 1);
    if (module.size() > 1 && (module.back() == '/' || module.back() == '\\')) module.pop_back();
    if (!FileExists(module)) module = PercentDecode(module);
  }
  try {
    FCryptoProvider = TElCustomCryptoProvider::Create<TElPKCS11CryptoProvider>();
    auto token = std::make_unique<TElPKCS11CertStorage>();
    token->SetCryptoProvider(FCryptoProvider.get());
    token->SetDLLName(module);
    for (const auto& [name, value] : query) ApplyModuleOption(*token, name, value);
    TElPKCS11CertStorage* t = token.get();
    FStorage = std::move(token);
    FKind = "pkcs11";
    Notify("PKCS11BeforeLoadDriver", module);
    t->Open();
    Notify("PKCS11DriverLoaded", module);
    if (FPKCS11OpenSlotNum != -1) {
      bool login = !CDavUtils::StringsTextEqual(FPKCS11OpenLogin, "no");
      TElPKCS11SessionInfo* session = OpenTokenSession(readOnly, login);
      if (login) LoginSession(session, LoginRole(FPKCS11OpenLogin), password.Empty() ? FPin.Get() : password.Get());
    }
  } catch (const CoreException&) {
    ClearSelection();
    ReleaseStorage();
    throw;
  } catch (const std::exception& e) {
    ClearSelection();
    ReleaseStorage();
    CBaseUtils::RaiseException(&e, "Failed to open the certificate storage");
  }
}

TElPKCS11CertStorage* CCertificateStorage::TokenStorage() {
  return dynamic_cast<TElPKCS11CertStorage*>(FStorage.get());
}

TElPKCS11CertStorage* CCertificateStorage::CheckToken() {
  if (!GetOpened()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kTokenNotOpened);
  TElPKCS11CertStorage* t = TokenStorage();
  if (!t) CDavUtils::RaiseException(kStorageFeatureUnsupported, "The storage type does not support this feature");
  if (!t->GetOpened() || !t->GetModule()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kTokenNotOpened);
  return t;
}

void CCertificateStorage::CheckPKCS11Kind() {
  if (!CDavUtils::StringsTextEqual(FKind, "pkcs11"))
    CDavUtils::RaiseException(kStorageFeatureUnsupported, "The storage type does not support this feature");
}

TElPKCS11SessionInfo* CCertificateStorage::OpenTokenSession(bool ReadOnly, bool LoginFollows) {
  TElPKCS11CertStorage* t = CheckToken();
  TElPKCS11Module* m = t->GetModule();
  int32_t chosen = -1;
  for (int32_t i = 0; i < m->GetSlotCount(); ++i) {
    if (FPKCS11OpenSlotNum == -2 ? m->GetSlot(i)->GetTokenPresent() : FPKCS11OpenSlotNum == i) {
      chosen = i;
      break;
    }
  }
  Notify("PKCS11BeforeOpenSession", IntToStr(chosen));
  if (chosen < 0 || !m->GetSlot(chosen)->GetTokenPresent())
    CDavUtils::RaiseException(kStorageSlotNotFound, "The slot has not been found or is empty");
  // A login that follows lists the token's objects: listing the public ones
  // first would read every certificate twice.
  const TSBPKCS11StorageOptions options = t->GetPKCS11Options();
  if (LoginFollows) t->SetPKCS11Options(TSBPKCS11StorageOptions(options | (1u << pcsoNoUnauthenticatedObjList)));
  TElPKCS11SessionInfo* s = nullptr;
  try {
    s = t->OpenSession(chosen, ReadOnly);
  } catch (...) {
    t->SetPKCS11Options(options);
    throw;
  }
  t->SetPKCS11Options(options);
  if (LoginFollows) FListAfterLogin = true;
  FPKCS11ActiveSlot = chosen;
  if (FSink) {
    if (!LoginFollows) Rebuild();
    Notify("PKCS11SessionOpened", "");
  }
  return s;
}

void CCertificateStorage::LoginSession(TElPKCS11SessionInfo* Session, uint8_t UserType, const std::string& Pin) {
  Session->SetTextEncodingMode(TSBPKCS11TextEncodingMode(FPKCS11TextEncodingMode));
  int32_t lastRV = 0;
  // At least one attempt: a login must never succeed without logging in.
  int32_t attempts = FAuthAttempts < 1 ? 1 : FAuthAttempts;
  // A session opened for this login and left without one still shows its
  // public certificates.
  struct ListAtEnd {
    CCertificateStorage* Self;
    ~ListAtEnd() {
      if (!Self->FListAfterLogin) return;
      Self->FListAfterLogin = false;
      try {
        TElPKCS11ReadScope reads;
        TElPKCS11CertStorage* t = Self->TokenStorage();
        if (t && t->GetSessionCount() > 0) t->RefreshSession(t->GetSessionCount() - 1);
        if (Self->FSink) Self->Rebuild();
      } catch (...) {
      }
    }
  } listAtEnd{this};
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    CSecretText pin;
    if (attempt > 0 || Pin.empty()) pin.Assign(RequestPassword("PKCS#11 session PIN"));
    else pin.Assign(Pin);
    Notify("PKCS11BeforeLogin", "");
    try {
      {
        // Nothing is written from the login to the end of the listing.
        TElPKCS11ReadScope reads;
        Session->Login(UserType, pin.Get());
        lastRV = 0;
        FListAfterLogin = false;
        if (FSink) Rebuild();
      }
      if (FSink) Notify("PKCS11LoggedIn", "");
      return;
    } catch (const EElPKCS11Error& e) {
      lastRV = e.ErrorCode();
      Notify("PKCS11LoginError", IntToStr(lastRV));
      if (lastRV == 160 || lastRV == 161 || lastRV == 257) continue;
      if (lastRV == 256) return;
      throw;
    }
  }
  if (lastRV != 0 && lastRV != 256) CDavUtils::RaiseException(lastRV, "Failed to sign in to the storage");
}

void CCertificateStorage::Do_Login(int32_t SessionType, const std::string& Pin, bool ReadOnly) {
  CheckPKCS11Kind();
  TElPKCS11CertStorage* t = CheckToken();
  TElPKCS11Module* m = t->GetModule();
  if (SessionType == 0 && m->GetSessionCount() > 0)
    CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, "Session already open");
  TElPKCS11SessionInfo* session =
      m->GetSessionCount() > 0 ? m->GetSession(0) : OpenTokenSession(ReadOnly, SessionType == 1 || SessionType == 2);
  if (SessionType == 1) LoginSession(session, uint8_t(p11::CKU_USER), Pin);
  else if (SessionType == 2) LoginSession(session, uint8_t(p11::CKU_SO), Pin);
}

void CCertificateStorage::Do_Logout(bool CloseSesion) {
  CheckPKCS11Kind();
  TElPKCS11CertStorage* t = CheckToken();
  TElPKCS11Module* m = t->GetModule();
  if (m->GetSessionCount() == 0) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kNoSession);
  m->GetSession(0)->Logout();
  if (CloseSesion && t->GetSessionCount() > 0) {
    // Records copied from the session's certificates hold its keys: they go first.
    ClearSelection();
    FCertificates->Clear();
    FLinks.clear();
    t->CloseSession(0);
    Rebuild();
  }
  FPin.Wipe();
}

void CCertificateStorage::SetPin(const std::string& Value) {
  FPin.Assign(Value);
  SetProviderPin(FCryptoProvider.get(), Value);
  if (auto* t = TokenStorage(); t && t->GetSessionCount() > 0)
    SetProviderPin(t->GetSession(0)->GetCryptoProvider(), Value);
}

std::string CCertificateStorage::SlotProperty(const std::string& Name, int32_t Index, bool& Known) {
  static const char* const kSlotNames[] = {
      "PKCS11SlotLoggedIn",      "PKCS11SlotPinNeeded",   "PKCS11SlotReadOnly",  "PKCS11SlotVendorID",
      "PKCS11SlotDescription",   "PKCS11SlotTokenPresent", "PKCS11SlotTokenVendorID", "PKCS11SlotTokenLabel",
      "PKCS11SlotTokenModel",    "PKCS11SlotTokenSerial", "PKCS11SlotTokenFlags", "PKCS11SlotLoginRequired"};
  // The longest name that begins the text: "PKCS11SlotTokenVendorID" before "PKCS11SlotToken...".
  std::string match;
  for (const char* n : kSlotNames)
    if (Name.rfind(n, 0) == 0 && std::string(n).size() > match.size()) match = n;
  Known = !match.empty() && Index >= 0;
  if (!Known) return std::string();
  TElPKCS11Module* m = CheckToken()->GetModule();
  if (Index >= m->GetSlotCount())
    CDavUtils::RaiseException(kStorageSlotNotFound, "The slot has not been found or is empty");
  TElPKCS11SlotInfo* s = m->GetSlot(Index);
  auto b = [](bool v) { return CDavPrimaryComponentBase::EncodeConfigProp(v); };
  if (match == "PKCS11SlotLoggedIn") return b(s->GetLoginCount() > 0);
  if (match == "PKCS11SlotPinNeeded") return b((s->GetTokenFlags() & p11::CKF_PROTECTED_AUTHENTICATION_PATH) == 0);
  if (match == "PKCS11SlotLoginRequired") return b((s->GetTokenFlags() & p11::CKF_LOGIN_REQUIRED) != 0);
  if (match == "PKCS11SlotReadOnly") return b(s->GetReadOnly());
  if (match == "PKCS11SlotVendorID") return s->GetVendorID();
  if (match == "PKCS11SlotDescription") return s->GetDescription();
  if (match == "PKCS11SlotTokenPresent") return b(s->GetTokenPresent());
  if (match == "PKCS11SlotTokenVendorID") return s->GetTokenVendorID();
  if (match == "PKCS11SlotTokenLabel") return s->GetTokenLabel();
  if (match == "PKCS11SlotTokenModel") return s->GetTokenModel();
  if (match == "PKCS11SlotTokenSerial") return s->GetTokenSerial();
  return IntToStr(int64_t(s->GetTokenFlags()));
}

namespace {
// Name and index of "Name[Index]"; -1 when there is no decimal index.
std::pair<std::string, int32_t> SplitIndexed(const std::string& Text) {
  size_t open = Text.find('[');
  if (open == std::string::npos || Text.empty() || Text.back() != ']') return {CDavUtils::StringTrim(Text), -1};
  std::string name = CDavUtils::StringTrim(Text.substr(0, open));
  std::string index = CDavUtils::StringTrim(Text.substr(open + 1, Text.size() - open - 2));
  return {name, int32_t(CDavUtils::StrToInt64Def(index, -1))};
}
const char* EncodingName(uint8_t Mode) { return Mode == temANSI ? "ansi" : Mode == temSmart ? "smart" : "standard"; }
}  // namespace

std::string CCertificateStorage::Do_GetStorageProperty(const std::string& Name) {
  CheckOpen();
  return GetTokenProperty(Name);
}

std::string CCertificateStorage::GetTokenProperty(const std::string& Name) {
  auto [name, index] = SplitIndexed(Name);
  bool known = false;
  if (name.rfind("PKCS11Slot", 0) == 0 && index >= 0) {
    if (name.rfind("PKCS11SlotLoginRequired", 0) != 0) {
      std::string r = SlotProperty(name, index, known);
      if (known) return r;
    }
  }
  std::string n = CDavUtils::StringToLower(name);
  if (n == "pkcs11slotcount") return IntToStr(CheckToken()->GetModule()->GetSlotCount());
  if (n == "pkcs11activeslot") return (CheckToken(), IntToStr(FPKCS11ActiveSlot));
  // A PIN is never read back.
  if (n == "pkcs11pin" || n == "pkcs11newuserpin" || n == "pkcs11newpin") return (CheckToken(), std::string());
  if (n == "pkcs11textencodingmode") return EncodingName(FPKCS11TextEncodingMode);
  if (n == "pkcs11slot") return FPKCS11OpenSlotNum == -2 ? "auto" : IntToStr(FPKCS11OpenSlotNum);
  if (n == "pkcs11login") return FPKCS11OpenLogin;
  return std::string();
}

void CCertificateStorage::Do_SetStorageProperty(const std::string& Name, const std::string& Value) {
  CheckOpen();
  SetTokenProperty(Name, Value);
}

void CCertificateStorage::SetTokenProperty(const std::string& Name, const std::string& Value) {
  std::string n = CDavUtils::StringToLower(CDavUtils::StringTrim(Name));
  if (n == "pkcs11pin") {
    SetPin(Value);
  } else if (n == "pkcs11newuserpin" || n == "pkcs11newpin") {
    TElPKCS11CertStorage* t = CheckToken();
    if (t->GetSessionCount() == 0) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kNoSession);
    try {
      if (n == "pkcs11newuserpin") t->GetSession(0)->InitPIN(Value);
      else t->GetSession(0)->SetPIN(FPin.Get(), Value);
    } catch (const std::exception& e) {
      CBaseUtils::RaiseException(&e, "Operation failed");
    }
  } else if (n == "pkcs11textencodingmode") {
    std::string v = CDavUtils::StringToLower(Value);
    if (v == "standard") FPKCS11TextEncodingMode = temStandard;
    else if (v == "ansi") FPKCS11TextEncodingMode = temANSI;
    else if (v == "smart") FPKCS11TextEncodingMode = temSmart;
  } else if (n == "pkcs11slot") {
    FPKCS11OpenSlotNum = Value.empty() || Value == "auto" ? -2 : int32_t(CDavUtils::StrToInt64Def(Value, -2));
  } else if (n == "pkcs11login") {
    FPKCS11OpenLogin = CDavUtils::StringsTextEqual(Value, "true") || CDavUtils::StringsTextEqual(Value, "yes")
                           ? std::string("user")
                           : Value;
  }
}

std::string CCertificateStorage::GetConfigProp(const std::string& Name) {
  auto [name, index] = SplitIndexed(Name);
  std::string n = CDavUtils::StringToLower(name);
  if (n == "temppath") return FTempPath;
  if (n == "authattempts") return IntToStr(FAuthAttempts);
  if (n == "pfxalgorithm") return FPfxAlgorithm;
  if (n == "containername") return FContainerName;
  if (n == "storename") return FStoreName;
  if (n == "keyexportable") return EncodeConfigProp(FKeyExportable);
  if (n == "keyprotected") return EncodeConfigProp(FKeyProtected);
  if (n == "pkcs11label" || n == "friendlyname") {
    if (index < 0 || index >= FCertificates->GetCount()) return std::string();
    TElX509CertificateEx* c = FCertificates->GetCertificate(index)->GetNativeCertificate();
    return n == "friendlyname" ? c->GetFriendlyName() : c->GetPKCS11Label();
  }
  if (name.rfind("PKCS11Slot", 0) == 0 && index >= 0) {
    bool known = false;
    if (!GetOpened()) CDavUtils::RaiseException(SB_ERROR_INVALID_STATE, kTokenNotOpened);
    std::string r = SlotProperty(name, index, known);
    if (known) return r;
  }
  if (index < 0 && (n == "pkcs11slotcount" || n == "pkcs11activeslot" || n == "pkcs11pin" ||
                    n == "pkcs11newuserpin" || n == "pkcs11newpin" || name == "PKCS11TextEncodingMode" ||
                    n == "pkcs11slot" || n == "pkcs11login"))
    return GetTokenProperty(name);
  return CRozozuRazivuzePrimaryComponentBase::GetConfigProp(Name);
}

void CCertificateStorage::SetConfigProp(const std::string& Name, const std::string& Value) {
  std::string n = CDavUtils::StringToLower(Name);
  if (n == "temppath") FTempPath = Value;
  else if (n == "authattempts") FAuthAttempts = DecodeIntConfigProp(Value);
  else if (n == "pfxalgorithm") FPfxAlgorithm = Value;
  else if (n == "containername") FContainerName = Value;
  else if (n == "storename") FStoreName = Value;
  else if (n == "keyexportable") FKeyExportable = DecodeBoolConfigProp(Value);
  else if (n == "keyprotected") FKeyProtected = DecodeBoolConfigProp(Value);
  else if (n == "pkcs11pin") SetPin(Value);
  else if (n == "pkcs11newuserpin" || n == "pkcs11newpin" || Name == "PKCS11TextEncodingMode" ||
           n == "pkcs11slot" || n == "pkcs11login")
    SetTokenProperty(Name, Value);
  else CRozozuRazivuzePrimaryComponentBase::SetConfigProp(Name, Value);
}

}  // namespace ovik
