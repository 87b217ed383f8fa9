#pragma once
// Free notification: an object that others refer to without owning tells
// them when it is destroyed, so that they drop the reference instead of
// keeping a dangling one.
#include <mutex>
#include <vector>

namespace ovik {

class TElFreeNotifier;

class TElFreeNotifiable {
public:
  // Freed is being destroyed: forget every reference to it. Runs on the
  // destroying thread and must not call back into Freed.
  virtual void FreeNotification(TElFreeNotifier* Freed) = 0;

protected:
  ~TElFreeNotifiable() = default;
};

class TElFreeNotifier {
public:
  TElFreeNotifier() = default;
  TElFreeNotifier(const TElFreeNotifier&) = delete;
  TElFreeNotifier& operator=(const TElFreeNotifier&) = delete;
  virtual ~TElFreeNotifier();

  // Registrations are counted: a holder referring to this object from two
  // places registers twice and removes each one on its own.
  void AddFreeNotification(TElFreeNotifiable* Holder);
  void RemoveFreeNotification(TElFreeNotifiable* Holder);

private:
  // Held while holders are told, so a holder that unregisters from its own
  // destructor waits until it has been told.
  std::mutex FLock;
  std::vector<TElFreeNotifiable*> FHolders;
};

// Points Field at Value, moving Holder's registration along; nothing
// happens when Field already points there.
template <class T>
void RebindFreeNotification(TElFreeNotifiable* Holder, T*& Field, T* Value) {
  if (Field == Value) return;
  if (Field) Field->RemoveFreeNotification(Holder);
  Field = Value;
  if (Value) Value->AddFreeNotification(Holder);
}

// Clears Field when it points at Freed.
template <class T>
void ForgetFreed(T*& Field, const TElFreeNotifier* Freed) {
  if (Field && static_cast<const TElFreeNotifier*>(Field) == Freed) Field = nullptr;
}

}  // namespace ovik
