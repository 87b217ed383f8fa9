#pragma once
// The ordered list of OCSP responses that signatures, validators and the TLS
// client pass around. It holds private copies, identified by their bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/ocsp/ocsp_response.h"
#include "rtl/object.h"

namespace ovik {

class TElOCSPResponseStorage : public TObject {
public:
  TElOCSPResponseStorage() = default;
  ~TElOCSPResponseStorage() override = default;
  TElOCSPResponseStorage(const TElOCSPResponseStorage&) = delete;
  TElOCSPResponseStorage& operator=(const TElOCSPResponseStorage&) = delete;

  // Appends a copy loaded from the response's bytes; a response that does not
  // load raises and leaves the list as it was.
  int32_t Add(const TElOCSPResponse* Response);
  // Index errors raise EListError and change nothing.
  void Remove(int32_t Index);
  int32_t IndexOf(const TElOCSPResponse* Response) const;
  void Clear() noexcept { FList.clear(); }
  // Keeps the first of every group of equal responses, order unchanged.
  void RemoveDuplicates();
  // Adds copies of the responses present at the start of the call.
  void ExportTo(TElOCSPResponseStorage* Storage) const;
  int32_t GetCount() const noexcept { return int32_t(FList.size()); }
  TElOCSPResponse* GetResponse(int32_t Index) const;

private:
  void CheckIndex(int32_t Index) const;
  std::vector<std::unique_ptr<TElOCSPResponse>> FList;
};

}  // namespace ovik
