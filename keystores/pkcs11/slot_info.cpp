/*
 * Keeps a cached picture of one slot, its token and its mechanisms, and the list of consumers
 * attached to the slot. Refresh asks the module for everything, RefreshTokenPresence for the slot
 * texts and the presence of a token, and the getters answer from the cache. FLock guards the texts
 * and the mechanism lists, while flags and counters are atomics. The lock is taken just to store
 * or copy values and is not held across a call into the module.
 */
#include "keystores/pkcs11/slot_info.h"

#include <algorithm>

#include "keystores/pkcs11/module.h"

namespace ovik {

using namespace p11;

namespace {
// Upper bound (65536) on the count a module reports, checked before a list of that length is
// allocated.
constexpr uint64_t kMaxMechanisms = 1u << 16;

// Result codes read as "no token here" and not as an error. General failures are among them, so a
// module that answers CKR_GENERAL_ERROR marks the token absent and raises nothing.
bool TokenAbsent(uint64_t rv) {
  return rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_ERROR || rv == CKR_TOKEN_NOT_RECOGNIZED ||
         rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_FUNCTION_FAILED ||
         rv == CKR_GENERAL_ERROR;
}
}  // namespace

// Works back from the end, so blanks inside the text stay: the 8 bytes "MY KEY" plus two blanks
// give n = 6 and "MY KEY". A field of nothing but blanks or zeros gives an empty string.
std::string PaddedFieldToText(ByteSpan field) {
  size_t n = field.size();
  while (n > 0 && (field[n - 1] == 0x20 || field[n - 1] == 0)) --n;
  return std::string(field.begin(), field.begin() + static_cast<ptrdiff_t>(n));
}

TElPKCS11SlotInfo::TElPKCS11SlotInfo(TElPKCS11Module* module, uint64_t slotID,
                                     bool refreshMechanisms)
    : FModule(module), FSlotID(slotID), FRefreshMechanisms(refreshMechanisms) {}

TElPKCS11SlotInfo::~TElPKCS11SlotInfo() {
  // SlotRemoved is expected to call RemoveConsumer and so shrink the list during the call. The
  // loop therefore takes the front entry afresh each time and holds no iterator.
  while (!FConsumers.empty()) {
    size_t before = FConsumers.size();
    FConsumers.front()->SlotRemoved(this);
    // A consumer that does not detach itself is detached here.
    if (FConsumers.size() == before) FConsumers.erase(FConsumers.begin());
  }
}

// Null and duplicates are ignored. The list holds plain pointers and does not own the consumers.
void TElPKCS11SlotInfo::AddConsumer(TElPKCS11Consumer* c) {
  if (c && std::find(FConsumers.begin(), FConsumers.end(), c) == FConsumers.end())
    FConsumers.push_back(c);
}

void TElPKCS11SlotInfo::RemoveConsumer(TElPKCS11Consumer* c) {
  FConsumers.erase(std::remove(FConsumers.begin(), FConsumers.end(), c), FConsumers.end());
}

// Judged from the cached flags. Before the first read these are 0, which gives "PIN needed" here
// and "no login required" in GetLoginRequired.
bool TElPKCS11SlotInfo::GetPinNeeded() const noexcept {
  return !(FTokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH);
}

bool TElPKCS11SlotInfo::GetLoginRequired() const noexcept {
  return (FTokenFlags & CKF_LOGIN_REQUIRED) != 0;
}

// The field comes in by reference, so its characters are first read once the lock is held; passing
// it by value would copy it before that.
std::string TElPKCS11SlotInfo::Text(const std::string& field) const {
  std::lock_guard<std::mutex> g(FLock);
  return field;
}

std::string TElPKCS11SlotInfo::GetVendorID() const { return Text(FVendorID); }
std::string TElPKCS11SlotInfo::GetDescription() const { return Text(FDescription); }
std::string TElPKCS11SlotInfo::GetTokenLabel() const { return Text(FTokenLabel); }
std::string TElPKCS11SlotInfo::GetTokenVendorID() const { return Text(FTokenVendorID); }
std::string TElPKCS11SlotInfo::GetTokenModel() const { return Text(FTokenModel); }
std::string TElPKCS11SlotInfo::GetTokenSerial() const { return Text(FTokenSerial); }

int32_t TElPKCS11SlotInfo::GetMechanismCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FMechanisms.size());
}

uint64_t TElPKCS11SlotInfo::GetMechanism(int32_t index) const {
  std::lock_guard<std::mutex> g(FLock);
  // The list may be replaced between a caller's GetMechanismCount and this call, so an index that
  // was valid a moment ago can still end here.
  if (index < 0 || static_cast<size_t>(index) >= FMechanisms.size())
    throw EListError("List index out of bounds");
  return FMechanisms[static_cast<size_t>(index)];
}

bool TElPKCS11SlotInfo::HasMechanism(uint64_t type) const {
  std::lock_guard<std::mutex> g(FLock);
  return std::find(FMechanisms.begin(), FMechanisms.end(), type) != FMechanisms.end();
}

const TPKCS11MechanismInfo& TElPKCS11SlotInfo::GetMechanismInfo(int32_t index) const {
  std::lock_guard<std::mutex> g(FLock);
  if (index < 0 || index >= static_cast<int32_t>(FMechanismInfo.size()))
    throw EListError("List index out of bounds");
  return *FMechanismInfo[static_cast<size_t>(index)];
}

// Reads the slot first and the token second, with rv carrying the outcome of the last step that
// ran. The checks at the end thus treat a missing slot and a missing token alike.
void TElPKCS11SlotInfo::Refresh() {
  auto slot = FModule->MakeStruct<TPKCS11SlotInfo>();
  auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
  // The list is replaced as a whole: a reader never sees it empty meanwhile.
  const bool mechanisms = FRefreshMechanisms;
  uint64_t rv = FModule->Call(fnC_GetSlotInfo, FSlotID.load(), slot->GetData());
  if (rv == CKR_OK) {
    slot->ReadBack();
    {
      std::lock_guard<std::mutex> g(FLock);
      FVendorID = PaddedFieldToText(slot->manufacturerID);
      FDescription = PaddedFieldToText(slot->slotDescription);
    }
    // Called after the block above has released FLock: SetMechanisms takes the same lock, and
    // std::mutex cannot be locked twice by one thread.
    if (mechanisms) LoadMechanisms();
    rv = FModule->Call(fnC_GetTokenInfo, FSlotID.load(), token->GetData());
    if (rv == CKR_OK) token->ReadBack();
  } else if (mechanisms) {
    SetMechanisms({}, {});
  }
  if (rv == CKR_OK) {
    FTokenPresent = true;
    std::lock_guard<std::mutex> g(FLock);
    FTokenVendorID = PaddedFieldToText(token->manufacturerID);
    FTokenLabel = PaddedFieldToText(token->label);
    FTokenModel = PaddedFieldToText(token->model);
    FTokenSerial = PaddedFieldToText(token->serialNumber);
    FTokenFlags = token->flags;
  } else if (TokenAbsent(rv)) {
    // The token texts and flags keep the values of the last token read; FTokenPresent tells that
    // it is gone.
    FTokenPresent = false;
  } else {
    CheckPKCS11Result(fnC_GetSlotInfo, rv);
  }
}

// The light variant for polling: label, flags and mechanisms stay as they were. The token
// structure is not read back, since the result code alone shows whether a token is there.
void TElPKCS11SlotInfo::RefreshTokenPresence() {
  auto slot = FModule->MakeStruct<TPKCS11SlotInfo>();
  uint64_t rv = FModule->Call(fnC_GetSlotInfo, FSlotID.load(), slot->GetData());
  if (rv == CKR_OK) {
    slot->ReadBack();
    {
      std::lock_guard<std::mutex> g(FLock);
      FVendorID = PaddedFieldToText(slot->manufacturerID);
      FDescription = PaddedFieldToText(slot->slotDescription);
    }
    auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
    rv = FModule->Call(fnC_GetTokenInfo, FSlotID.load(), token->GetData());
  }
  if (rv == CKR_OK)
    FTokenPresent = true;
  else if (TokenAbsent(rv))
    FTokenPresent = false;
  else
    CheckPKCS11Result(fnC_GetSlotInfo, rv);
}

// Also updates the cached flags, so GetPinNeeded and GetLoginRequired follow. Unlike in Refresh,
// an absent token gets no special treatment: its code goes to CheckPKCS11Result like other
// failures.
uint64_t TElPKCS11SlotInfo::ReadTokenFlags() {
  auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
  uint64_t rv = FModule->Call(fnC_GetTokenInfo, FSlotID.load(), token->GetData());
  CheckPKCS11Result(fnC_GetTokenInfo, rv);
  token->ReadBack();
  FTokenFlags = token->flags;
  return FTokenFlags;
}

// Asks twice, as PKCS #11 provides: with a null list for the count, then with a list of that size.
// Failure of either call, or a count of zero, leaves both lists empty.
void TElPKCS11SlotInfo::LoadMechanisms() {
  TPKCS11ULongVar count(FModule->GetLongIntSize());
  uint64_t rv;
  try {
    rv = FModule->Call(fnC_GetMechanismList, FSlotID.load(), nullptr, count.Ptr());
  } catch (...) {
    DefaultExceptionHandler();
    rv = CKR_OK;
    // If the count query throws, a list of 1024 entries is tried, and the second call then reports
    // the real number.
    count.Set(1024);
  }
  if (rv != CKR_OK || count.Get() == 0 || count.Get() > kMaxMechanisms) return SetMechanisms({}, {});
  TPKCS11ULongArray list(FModule->GetLongIntSize(), count.Get());
  rv = FModule->Call(fnC_GetMechanismList, FSlotID.load(), list.Data(), count.Ptr());
  if (rv != CKR_OK) return SetMechanisms({}, {});
  // The second call may change the count. With 1024 entries allocated and 40 reported, 40 are
  // read; a count above the allocation is cut to it.
  size_t n = std::min<uint64_t>(count.Get(), list.GetCount());
  std::vector<uint64_t> types;
  std::vector<std::unique_ptr<TPKCS11MechanismInfo>> infos;
  for (size_t i = 0; i < n; ++i) {
    uint64_t type = list.Get(i);
    types.push_back(type);
    auto info = FModule->MakeStruct<TPKCS11MechanismInfo>();
    if (FModule->Call(fnC_GetMechanismInfo, FSlotID.load(), type, info->GetData()) == CKR_OK)
      info->ReadBack();
    else
      info = FModule->MakeStruct<TPKCS11MechanismInfo>();
    infos.push_back(std::move(info));
  }
  SetMechanisms(std::move(types), std::move(infos));
}

// Both lists change under one lock, so a reader does not meet the types of one load beside the
// details of another.
void TElPKCS11SlotInfo::SetMechanisms(std::vector<uint64_t> types,
                                      std::vector<std::unique_ptr<TPKCS11MechanismInfo>> infos) {
  std::lock_guard<std::mutex> g(FLock);
  FMechanisms = std::move(types);
  FMechanismInfo.swap(infos);
  // The old entries are freed here, after the lock, by infos' destructor.
}

}  // namespace ovik
