#pragma once
// The HTTP server's user accounts as the component layer keeps them, and
// their façades. The server copies them into its own user list at start.
#include <cstdint>
#include <memory>
#include <string>

#include "components/core/collections.h"
#include "components/core/sbx_facade.h"

namespace ovik {

class CUserAccount : public CDavContainerComponentBase {
public:
  void Assign(CDavContainerComponentBase* Source) override;
  std::unique_ptr<CDavContainerComponentBase> CreateInstance() override;

  const std::string& GetName() const noexcept { return FName; }
  void SetName(const std::string& v) { FName = v; }
  const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(const std::string& v) { FPassword = v; }
  const std::string& GetBasePath() const noexcept { return FBasePath; }
  void SetBasePath(const std::string& v) { FBasePath = v; }

private:
  std::string FName;
  std::string FPassword;
  std::string FBasePath;
};

class CUserAccountCollection : public CDavCollectionComponentBase {
public:
  std::unique_ptr<CDavCollectionComponentBase> CreateInstance() override;
  std::unique_ptr<CDavContainerComponentBase> CreateElementInstance() override;
  // Null for an element that is not an account.
  CUserAccount* GetAccount(int32_t Index);
};

class TsbxUserAccount : public TsbxRecord<TsbxUserAccount, CUserAccount> {
public:
  using TsbxRecord::TsbxRecord;
  const char* ClassName() const noexcept override { return "TsbxUserAccount"; }
  std::string GetName() const { return FObj->GetName(); }
  void SetName(const std::string& v) { FObj->SetName(v); }
  std::string GetPassword() const { return FObj->GetPassword(); }
  void SetPassword(const std::string& v) { FObj->SetPassword(v); }
  std::string GetBasePath() const { return FObj->GetBasePath(); }
  void SetBasePath(const std::string& v) { FObj->SetBasePath(v); }
};

class TsbxUserAccountList : public TsbxList<TsbxUserAccountList, TsbxUserAccount, CUserAccountCollection> {
public:
  using TsbxList::TsbxList;
  const char* ClassName() const noexcept override { return "TsbxUserAccountList"; }
};

}  // namespace ovik
