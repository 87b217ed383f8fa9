#pragma once
// Root object and component classes: what lists keep as attached objects,
// what owners hand to their parts as lock objects, what components derive from.
#include <cstdint>
#include <string>

namespace ovik {

class TObject {
public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
};

// Component state flags, bit n for value n.
enum TComponentStateFlag : uint8_t { csLoading, csDesigning, csDestroying };

// An object with an owner (not freed by it here: owners free what they create
// explicitly) and a state.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* owner = nullptr) : FOwner(owner) {}
  TComponent* GetOwner() const noexcept { return FOwner; }
  const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  uint32_t GetComponentState() const noexcept { return FComponentState; }
  bool IsDesigning() const noexcept { return FComponentState & (1u << csDesigning); }
  void SetDesigning(bool on) noexcept {
    if (on) FComponentState |= 1u << csDesigning; else FComponentState &= ~(1u << csDesigning);
  }

private:
  TComponent* FOwner;
  std::string FName;
  uint32_t FComponentState = 0;
};

}  // namespace ovik
