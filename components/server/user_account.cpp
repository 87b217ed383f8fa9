#include "components/server/user_account.h"

namespace ovik {

void CUserAccount::Assign(CDavContainerComponentBase* Source) {
  auto* s = dynamic_cast<CUserAccount*>(Source);
  if (!s) CDavUtils::RaiseInvalidObjectTypeException();
  FName = s->FName;
  FPassword = s->FPassword;
  FBasePath = s->FBasePath;
}

std::unique_ptr<CDavContainerComponentBase> CUserAccount::CreateInstance() {
  return std::make_unique<CUserAccount>();
}

std::unique_ptr<CDavCollectionComponentBase> CUserAccountCollection::CreateInstance() {
  return std::make_unique<CUserAccountCollection>();
}

std::unique_ptr<CDavContainerComponentBase> CUserAccountCollection::CreateElementInstance() {
  return std::make_unique<CUserAccount>();
}

CUserAccount* CUserAccountCollection::GetAccount(int32_t Index) {
  return dynamic_cast<CUserAccount*>(GetItem(Index));
}

}  // namespace ovik
