#pragma once
// Objects that can copy their state from another object of a related class.
#include "rtl/object.h"

namespace ovik {

class TPersistent : public TObject {
public:
  // Copies source into this object. The base hands the copy to source's
  // AssignTo, which fails: classes that know how to copy override either.
  virtual void Assign(TPersistent* source);
  virtual const char* ClassName() const noexcept { return "TPersistent"; }

protected:
  virtual void AssignTo(TPersistent* dest);
  // EConvertError "Cannot assign a <source class or nil> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace ovik
