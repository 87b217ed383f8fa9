#pragma once
// Base class of every outer component.
#include <cstdint>
#include <functional>
#include <string>

#include "components/core/component_base.h"
#include "rtl/object.h"

namespace ovik {

using TSupercoreInterceptEvent =
    std::function<void(TObject* sender, int32_t opId, const std::string& id, TObject* obj)>;

class TsbxCore : public TComponent, public ISupercoreInterceptEvents {
public:
  explicit TsbxCore(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TsbxCore() override = default;
  TsbxCore(const TsbxCore&) = delete;
  TsbxCore& operator=(const TsbxCore&) = delete;

  // Design-time property: 0 at run time, an id of the instance while designed.
  int32_t GetAbout() const noexcept {
    return IsDesigning() ? int32_t(reinterpret_cast<uintptr_t>(this) | 1) : 0;
  }
  void SetAbout(int32_t) noexcept {}
  virtual void ReservedHook() {}

  // Fires OnSupercoreIntercept when one is assigned.
  void FireSupercoreIntercept(int32_t opId, const std::string& id, TObject* obj) override {
    if (OnSupercoreIntercept) OnSupercoreIntercept(this, opId, id, obj);
  }
  TSupercoreInterceptEvent OnSupercoreIntercept;
};

}  // namespace ovik
