#include "keystores/pkcs11/slot_info.h"

#include <algorithm>

#include "keystores/pkcs11/module.h"

namespace ovik {

using namespace p11;

namespace {
constexpr uint64_t kMaxMechanisms = 1u << 16;

bool TokenAbsent(uint64_t rv) {
  return rv == CKR_SLOT_ID_INVALID || rv == CKR_DEVICE_ERROR || rv == CKR_TOKEN_NOT_RECOGNIZED ||
         rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_FUNCTION_FAILED ||
         rv == CKR_GENERAL_ERROR;
}
}  // namespace

std::string PaddedFieldToText(ByteSpan field) {
  size_t n = field.size();
  while (n > 0 && (field[n - 1] == 0x20 || field[n - 1] == 0)) --n;
  return std::string(field.begin(), field.begin() + static_cast<ptrdiff_t>(n));
}

TElPKCS11SlotInfo::TElPKCS11SlotInfo(TElPKCS11Module* module, uint64_t slotID,
                                     bool refreshMechanisms)
    : FModule(module), FSlotID(slotID), FRefreshMechanisms(refreshMechanisms) {}

TElPKCS11SlotInfo::~TElPKCS11SlotInfo() {
  while (!FConsumers.empty()) {
    size_t before = FConsumers.size();
    FConsumers.front()->SlotRemoved(this);
    // A consumer that does not detach itself is detached here.
    if (FConsumers.size() == before) FConsumers.erase(FConsumers.begin());
  }
}

void TElPKCS11SlotInfo::AddConsumer(TElPKCS11Consumer* c) {
  if (c && std::find(FConsumers.begin(), FConsumers.end(), c) == FConsumers.end())
    FConsumers.push_back(c);
}

void TElPKCS11SlotInfo::RemoveConsumer(TElPKCS11Consumer* c) {
  FConsumers.erase(std::remove(FConsumers.begin(), FConsumers.end(), c), FConsumers.end());
}

bool TElPKCS11SlotInfo::GetPinNeeded() const noexcept {
  return !(FTokenFlags & CKF_PROTECTED_AUTHENTICATION_PATH);
}

bool TElPKCS11SlotInfo::GetLoginRequired() const noexcept {
  return (FTokenFlags & CKF_LOGIN_REQUIRED) != 0;
}

uint64_t TElPKCS11SlotInfo::GetMechanism(int32_t index) const {
  if (index < 0 || index >= GetMechanismCount()) throw EListError("List index out of bounds");
  return FMechanisms[static_cast<size_t>(index)];
}

const TPKCS11MechanismInfo& TElPKCS11SlotInfo::GetMechanismInfo(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(FMechanismInfo.size()))
    throw EListError("List index out of bounds");
  return *FMechanismInfo[static_cast<size_t>(index)];
}

void TElPKCS11SlotInfo::Refresh() {
  auto slot = FModule->MakeStruct<TPKCS11SlotInfo>();
  auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
  if (FRefreshMechanisms) {
    FMechanismInfo.clear();
    FMechanisms.clear();
  }
  uint64_t rv = FModule->Call(fnC_GetSlotInfo, FSlotID, slot->GetData());
  if (rv == CKR_OK) {
    slot->ReadBack();
    FVendorID = PaddedFieldToText(slot->manufacturerID);
    FDescription = PaddedFieldToText(slot->slotDescription);
    if (FRefreshMechanisms) LoadMechanisms();
    rv = FModule->Call(fnC_GetTokenInfo, FSlotID, token->GetData());
    if (rv == CKR_OK) token->ReadBack();
  }
  if (rv == CKR_OK) {
    FTokenPresent = true;
    FTokenVendorID = PaddedFieldToText(token->manufacturerID);
    FTokenLabel = PaddedFieldToText(token->label);
    FTokenModel = PaddedFieldToText(token->model);
    FTokenSerial = PaddedFieldToText(token->serialNumber);
    FTokenFlags = token->flags;
  } else if (TokenAbsent(rv)) {
    FTokenPresent = false;
  } else {
    CheckPKCS11Result(fnC_GetSlotInfo, rv);
  }
}

void TElPKCS11SlotInfo::RefreshTokenPresence() {
  auto slot = FModule->MakeStruct<TPKCS11SlotInfo>();
  uint64_t rv = FModule->Call(fnC_GetSlotInfo, FSlotID, slot->GetData());
  if (rv == CKR_OK) {
    slot->ReadBack();
    FVendorID = PaddedFieldToText(slot->manufacturerID);
    FDescription = PaddedFieldToText(slot->slotDescription);
    auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
    rv = FModule->Call(fnC_GetTokenInfo, FSlotID, token->GetData());
  }
  if (rv == CKR_OK)
    FTokenPresent = true;
  else if (TokenAbsent(rv))
    FTokenPresent = false;
  else
    CheckPKCS11Result(fnC_GetSlotInfo, rv);
}

uint64_t TElPKCS11SlotInfo::ReadTokenFlags() {
  auto token = FModule->MakeStruct<TPKCS11TokenInfo>();
  uint64_t rv = FModule->Call(fnC_GetTokenInfo, FSlotID, token->GetData());
  CheckPKCS11Result(fnC_GetTokenInfo, rv);
  token->ReadBack();
  FTokenFlags = token->flags;
  return FTokenFlags;
}

void TElPKCS11SlotInfo::LoadMechanisms() {
  TPKCS11ULongVar count(FModule->GetLongIntSize());
  uint64_t rv;
  try {
    rv = FModule->Call(fnC_GetMechanismList, FSlotID, nullptr, count.Ptr());
  } catch (...) {
    DefaultExceptionHandler();
    rv = CKR_OK;
    count.Set(1024);
  }
  if (rv != CKR_OK || count.Get() == 0 || count.Get() > kMaxMechanisms) return;
  TPKCS11ULongArray list(FModule->GetLongIntSize(), count.Get());
  rv = FModule->Call(fnC_GetMechanismList, FSlotID, list.Data(), count.Ptr());
  if (rv != CKR_OK) return;
  size_t n = std::min<uint64_t>(count.Get(), list.GetCount());
  std::vector<uint64_t> types;
  std::vector<std::unique_ptr<TPKCS11MechanismInfo>> infos;
  for (size_t i = 0; i < n; ++i) {
    uint64_t type = list.Get(i);
    types.push_back(type);
    auto info = FModule->MakeStruct<TPKCS11MechanismInfo>();
    if (FModule->Call(fnC_GetMechanismInfo, FSlotID, type, info->GetData()) == CKR_OK)
      info->ReadBack();
    else
      info = FModule->MakeStruct<TPKCS11MechanismInfo>();
    infos.push_back(std::move(info));
  }
  FMechanisms = std::move(types);
  FMechanismInfo = std::move(infos);
}

}  // namespace ovik
