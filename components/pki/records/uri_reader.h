#pragma once
// Splits a URI into its parts and its query into name/value parameters.

#include <cstdint>
#include <string>
#include <vector>

#include "components/core/component_base.h"

namespace ovik {

class CURIReader : public CDavComponentBase {
public:
  CURIReader();

  void Parse(const std::string& URI);

  const std::string& GetProto() const noexcept { return FProto; }
  const std::string& GetUsername() const noexcept { return FUsername; }
  const std::string& GetPassword() const noexcept { return FPassword; }
  const std::string& GetHost() const noexcept { return FHost; }
  int32_t GetPort() const noexcept { return FPort; }
  const std::string& GetPath() const noexcept { return FPath; }
  const std::string& GetPars() const noexcept { return FPars; }  // with its "?"
  const std::string& GetAnchor() const noexcept { return FAnchor; }
  int32_t GetParCount() const noexcept { return int32_t(FParNames.size()); }
  const std::string& GetParName(int32_t Index) const { return FParNames.at(size_t(Index)); }
  const std::string& GetParValues(int32_t Index) const { return FParValues.at(size_t(Index)); }
  // The value of the first parameter of that name, case ignored; Def when none.
  std::string GetParByName(const std::string& Name, const std::string& Def) const;

private:
  void ClearParts();

  std::string FProto, FUsername, FPassword, FHost, FPath, FPars, FAnchor;
  int32_t FPort = 0;
  std::vector<std::string> FParNames, FParValues;
};

}  // namespace ovik
