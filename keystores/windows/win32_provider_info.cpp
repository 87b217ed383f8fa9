/*
 * Keeps the list of algorithms one CryptoAPI provider or CNG offers and picks the entry that fits
 * a requested operation. Init or InitCNG stores the mode and identity, and RefreshAlgorithms
 * rebuilds the list, either from three fixed CNG entries or by enumerating the acquired context
 * and mapping its ALG_IDs through the static table. Lookups read only that list, so they find
 * nothing until a refresh has filled it. The list owns its entries: a pointer returned by a lookup
 * dies with the next clear or refresh.
 */
#include "keystores/windows/win32_provider_info.h"

#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/provider/crypto_provider.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/win32_errors.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {

namespace {

constexpr uint32_t kCALG_DES = 0x6601, kCALG_3DES = 0x6603, kCALG_HMAC = 0x8009, kCALG_ECDSA = 0x2203,
                   kCALG_ECDH = 0xAA05;
constexpr int32_t kGenericHMAC = 0x7308;

void TraceLine(const char* method, const std::string& text) {
  if (GlobalTrace().IsEnabled(llDebug))
    GlobalTrace().Write(llDebug, "Base", "SBCryptoProvWin32", "TElWin32ProviderInfo", method, text);
}

}  // namespace

// Built on the first call and shared afterwards. AddAlgorithm stops at the first row with a
// matching ALG_ID. Reading one row: {0x6603, 0x7003, 3, 24, 8, true} has capabilities 3 = 1 + 2,
// so it generates and encrypts, with a 24-byte key and an 8-byte block.
const std::vector<TCryptoAPIAlgorithmRow>& CryptoAPIAlgorithmTable() {
  static const std::vector<TCryptoAPIAlgorithmRow> t = {
      {0x8001, 0x7103, 8, 0, 0, false},  {0x8002, 0x7FFF, 8, 0, 0, false},  {0x8003, 0x7102, 8, 0, 0, false},
      {0x8004, 0x7101, 8, 0, 0, true},   {0x8004, 0x7101, 8, 0, 0, true},   {0x8005, 0x7FFF, 8, 0, 0, false},
      {0x2400, 0x7401, 5, 0, 0, true},   {0x2200, 0x7402, 5, 0, 0, true},   {0x2000, 0x7FFF, 4, 0, 0, false},
      {0xA400, 0x7401, 7, 0, 0, true},   {0x6601, 0x7002, 3, 8, 8, false},  {0x6609, 0x7FFF, 3, 16, 8, false},
      {0x6603, 0x7003, 3, 24, 8, true},  {0x6604, 0x7FFF, 3, 8, 8, false},  {0x6602, 0x7004, 3, 16, 8, false},
      {0x6801, 0x7001, 3, 16, 0, false}, {0x6802, 0x7FFF, 3, 16, 8, false}, {0xAA01, 0x7FFF, 16, 0, 0, false},
      {0xAA02, 0x7407, 16, 0, 0, false}, {0xAA03, 0x7FFF, 16, 0, 0, false}, {0xAA04, 0x7FFF, 16, 0, 0, false},
      {0xA003, 0x7102, 8, 0, 0, false},  {0x660A, 0x7FFF, 3, 10, 8, false}, {0x660B, 0x7FFF, 3, 0, 0, false},
      {0x660C, 0x7FFF, 3, 0, 0, false},  {0x8008, 0x710B, 8, 0, 0, false},  {0x4C01, 0x7FFF, 8, 0, 0, false},
      {0x4C02, 0x7FFF, 8, 0, 0, false},  {0x4C03, 0x7FFF, 8, 0, 0, false},  {0x4C07, 0x7FFF, 8, 0, 0, false},
      {0x4C04, 0x7FFF, 8, 0, 0, false},  {0x4C05, 0x7FFF, 8, 0, 0, false},  {0x4C06, 0x7FFF, 8, 0, 0, false},
      {0x660D, 0x7FFF, 3, 16, 8, false}, {0x8009, 0x7308, 8, 0, 0, true},   {0x800A, 0x7FFF, 8, 0, 0, false},
      {0x800B, 0x7FFF, 8, 0, 0, false},  {0x660E, 0x7005, 3, 16, 16, true}, {0x660F, 0x7006, 3, 24, 16, true},
      {0x6610, 0x7007, 3, 32, 16, true}, {0x6611, 0x7005, 3, 16, 16, true}, {0x800C, 0x7104, 8, 0, 0, true},
      {0x800D, 0x7105, 8, 0, 0, true},   {0x800E, 0x7106, 8, 0, 0, true},   {0xAA05, 0x7409, 16, 0, 0, false},
      {0x2203, 0x7406, 5, 0, 0, false},  {0x801E, 0x710C, 8, 0, 0, false},  {0x661E, 0x7023, 3, 32, 8, false},
      {0x2E1E, 0x7404, 5, 0, 0, false},  {0x2E23, 0x740A, 5, 0, 0, false},
  };
  return t;
}

TElWin32ProviderInfo::~TElWin32ProviderInfo() {
  ClearAlgorithms();
  // A handle marked as not owned stays open for whoever does own it.
  if (FOwnsHandle) ReleaseProvider();
}

bool TElWin32ProviderInfo::Init(uint32_t ProviderType, const std::string& ProviderName, bool Open,
                                bool FIPSCompliant) {
  try {
    FIsCNG = false;
    FCSPType = ProviderType;
    FCSPName = ProviderName;
    FFIPSCompliant = FIPSCompliant;
    // Only the identity fields change here; handle and list stay as they were. To fill the list
    // later, call AcquireProvider and then RefreshAlgorithms, in that order.
    if (!Open) return true;
    if (!AcquireProvider()) return false;
    RefreshAlgorithms();
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

bool TElWin32ProviderInfo::InitCNG(bool Refresh, bool FIPSCompliant) {
  try {
    FIsCNG = true;
    FCSPType = 0;
    FCSPName.clear();
    FFIPSCompliant = FIPSCompliant;
    // No handle is needed first, because the CNG branch of the refresh asks Windows nothing.
    if (Refresh) RefreshAlgorithms();
    return true;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

bool TElWin32ProviderInfo::AcquireProvider() {
  try {
    // Thrown inside the try, so it passes through the handler below like any other failure.
    if (FIsCNG) throw EElWin32CryptoProviderError("Unsupported operation", cperr::UnsupportedOperation);
    // An owned context from an earlier call must go first, since FHandle is about to be
    // overwritten and nothing else remembers it.
    if (FOwnsHandle && FHandle != 0) ReleaseProvider();
    const std::u16string name = Utf8ToUtf16(FCSPName);
    sysapi::HCRYPTPROV h = 0;
    // A null name lets Windows choose the default provider of the given type. CRYPT_VERIFYCONTEXT
    // opens no persistent key container, which is enough for enumerating algorithms.
    const bool ok = sysapi::CryptAcquireContextW(&h, nullptr, FCSPName.empty() ? nullptr : name.c_str(), FCSPType,
                                                 sysapi::CRYPT_VERIFYCONTEXT) != 0;
    FHandle = ok ? h : 0;
    TraceLine("AcquireProvider", FCSPName + (ok ? " acquired" : " not acquired"));
    return ok;
  } catch (...) {
    DefaultExceptionHandler();
    return false;
  }
}

void TElWin32ProviderInfo::ReleaseProvider() {
  if (FHandle != 0 && FOwnsHandle) sysapi::CryptReleaseContext(sysapi::HCRYPTPROV(FHandle), 0);
  // Cleared even when the handle is not owned: the object forgets it without closing it.
  FHandle = 0;
  TraceLine("ReleaseProvider", FCSPName);
}

void TElWin32ProviderInfo::ClearAlgorithms() { FAlgorithms.clear(); }

TElWin32AlgorithmInfo* TElWin32ProviderInfo::GetAlgorithm(int32_t Index) const {
  return Index >= 0 && size_t(Index) < FAlgorithms.size() ? FAlgorithms[size_t(Index)].get() : nullptr;
}

// An ALG_ID without a table row is dropped silently, so the list holds only algorithms that have a
// mapping.
void TElWin32ProviderInfo::AddAlgorithm(uint32_t AlgID, uint32_t Bits, const std::string& Name) {
  for (const TCryptoAPIAlgorithmRow& row : CryptoAPIAlgorithmTable()) {
    if (row.AlgID != AlgID) continue;
    auto a = std::make_unique<TElWin32AlgorithmInfo>();
    a->FAlgorithm = row.Algorithm;
    a->FAlgID = AlgID;
    // DES and 3DES count with their parity bits, whatever the provider reports. CryptoAPI usually
    // gives 168 for 3DES, and FindAlgorithm would then turn down a request for 192 bits.
    a->FBits = AlgID == kCALG_DES ? 64 : AlgID == kCALG_3DES ? 192 : Bits;
    a->FCanGenerate = (row.Capabilities & 1) != 0;
    a->FCanEncrypt = (row.Capabilities & 2) != 0;
    a->FCanSign = (row.Capabilities & 4) != 0;
    a->FCanHash = (row.Capabilities & 8) != 0;
    a->FCanAgree = (row.Capabilities & 16) != 0;
    a->FDefaultKeySize = row.DefaultKeySize;
    a->FBlockSize = row.BlockSize;
    a->FName = Name;
    a->FFIPSCompliant = row.FIPS;
    FAlgorithms.push_back(std::move(a));
    return;
  }
}

void TElWin32ProviderInfo::RefreshAlgorithms() {
  ClearAlgorithms();
  if (FIsCNG) {
    // Capabilities are 1 | 4 = 5 for signing and 1 | 16 = 17 for agreement. FBits and
    // FFIPSCompliant keep their defaults, so a FIPSOnly search finds nothing in CNG mode.
    for (const auto& [name, id, alg, caps] :
         {std::tuple<const char*, int32_t, uint32_t, uint32_t>{"ECDSA", 0x7406, kCALG_ECDSA, 1 | 4},
          {"EC", 0x7405, kCALG_ECDSA, 1 | 4},
          {"ECDH", 0x7409, kCALG_ECDH, 1 | 16}}) {
      auto a = std::make_unique<TElWin32AlgorithmInfo>();
      a->FAlgorithm = id;
      a->FAlgID = alg;
      a->FCanGenerate = true;
      a->FCanSign = (caps & 4) != 0;
      a->FCanAgree = (caps & 16) != 0;
      a->FName = name;
      FAlgorithms.push_back(std::move(a));
    }
    return;
  }
  const auto prov = sysapi::HCRYPTPROV(FHandle);
  sysapi::DWORD size = 0;
  // A probe without a buffer: if the provider cannot enumerate, or there is no valid handle, the
  // list simply stays empty.
  if (!sysapi::CryptGetProvParam(prov, sysapi::PP_ENUMALGS, nullptr, &size, sysapi::CRYPT_FIRST)) return;
  sysapi::PROV_ENUMALGS rec;
  // CRYPT_FIRST restarts the enumeration and 0 continues it. The loop ends at the first failing
  // call, which is also how CryptoAPI signals the end.
  for (sysapi::DWORD flags = sysapi::CRYPT_FIRST;; flags = 0) {
    // The call overwrites size, so it has to be restored before each round.
    size = sizeof rec;
    if (!sysapi::CryptGetProvParam(prov, sysapi::PP_ENUMALGS, reinterpret_cast<uint8_t*>(&rec), &size, flags)) break;
    // The reported length is capped at the array, so the copy cannot read past szName.
    const size_t n = std::min<size_t>(rec.dwNameLen, sizeof rec.szName);
    AddAlgorithm(rec.aiAlgid, rec.dwBitLen, std::string(rec.szName, n));
  }
}

TElWin32AlgorithmInfo* TElWin32ProviderInfo::FindAlgorithm(int32_t Algorithm, int32_t Mode, int32_t Operation,
                                                           bool FIPSOnly, int32_t KeyBits) const {
  // A MAC needs two entries: HMAC itself and the hash beneath it. The generic identifier names no
  // hash, so the HMAC entry is enough.
  if (IsMACAlgorithm(Algorithm)) {
    TElWin32AlgorithmInfo* hmac = nullptr;
    for (const auto& a : FAlgorithms)
      if (a->FAlgID == kCALG_HMAC && (!FIPSOnly || a->FFIPSCompliant)) {
        hmac = a.get();
        break;
      }
    if (hmac == nullptr) return nullptr;
    if (Algorithm == kGenericHMAC) return hmac;
    // From here the hash is searched for, so the entry returned is the hash's, and it must itself
    // fit Operation and FIPSOnly.
    Algorithm = GetHashAlgorithmByMACAlgorithm(Algorithm);
  }
  for (const auto& a : FAlgorithms) {
    if (a->FAlgorithm != Algorithm) continue;
    bool fits;
    switch (Operation) {
      case SB_OPTYPE_NONE:
      case SB_OPTYPE_RANDOM:
      case SB_OPTYPE_KEY_CREATE: fits = true; break;
      case SB_OPTYPE_ENCRYPT:
      case SB_OPTYPE_DECRYPT:
      // Key agreement counts as encryption here, which lets ECDH entries through.
      case SB_OPTYPE_KEY_DECRYPT: fits = a->FCanEncrypt || a->FCanAgree; break;
      case SB_OPTYPE_SIGN_DETACHED:
      case SB_OPTYPE_VERIFY_DETACHED: fits = a->FCanSign; break;
      case SB_OPTYPE_HASH: fits = a->FCanHash; break;
      case SB_OPTYPE_KEY_GENERATE: fits = a->FCanGenerate; break;
      default: fits = false;
    }
    if (!fits) continue;
    // FBits acts as an upper limit: a 128-bit entry serves a 40-bit request but not a 256-bit one.
    // Zero on either side means unknown and skips the test.
    if (IsSymmetricKeyAlgorithm(Algorithm) && KeyBits != 0 && a->FBits != 0 && a->FBits < uint32_t(KeyBits))
      continue;
    if (FIPSOnly && !a->FFIPSCompliant) continue;
    return a.get();
  }
  return nullptr;
}

bool TElWin32ProviderInfo::IsAlgorithmSupported(int32_t Algorithm, int32_t Mode, int32_t Operation,
                                                bool FIPSOnly) const {
  return FindAlgorithm(Algorithm, Mode, Operation, FIPSOnly, 0) != nullptr;
}

}  // namespace ovik
