#pragma once
// What the chain-validation settings record of the last TLS connection they
// validated: whether the server asked for a client certificate, the
// validators' log and the chain result. Only the TLS layer writes it.
#include <cstdint>
#include <string>

#include "components/core/component_base.h"

namespace ovik {

class CConnectionInfo : public CDavComponentBase {
public:
  // Back to the initial values, chain results included.
  void Reset() {
    FClientAuthRequested = false;
    FValidationLog.clear();
    FChainValidationResult = 0;
    FChainValidationDetails = 0;
  }
  bool GetClientAuthRequested() const noexcept { return FClientAuthRequested; }
  const std::string& GetValidationLog() const noexcept { return FValidationLog; }
  void SetValidationLog(const std::string& Value) { FValidationLog = Value; }
  int32_t GetChainValidationResult() const noexcept { return FChainValidationResult; }
  void SetChainValidationResult(int32_t Value) noexcept { FChainValidationResult = Value; }
  int32_t GetChainValidationDetails() const noexcept { return FChainValidationDetails; }
  void SetChainValidationDetails(int32_t Value) noexcept { FChainValidationDetails = Value; }

private:
  friend class CCertValidatorSettingsWithTLS;
  bool FClientAuthRequested = false;
  std::string FValidationLog;
  int32_t FChainValidationResult = 0;
  int32_t FChainValidationDetails = 0;
};

}  // namespace ovik
