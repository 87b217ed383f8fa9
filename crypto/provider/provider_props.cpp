#include "crypto/provider/provider_props.h"

namespace ovik {

ByteArray MakePropID(std::string_view name) {
  ByteArray id(name.begin(), name.end());
  id.push_back('@');
  id.insert(id.end(), kPropertyDomain.begin(), kPropertyDomain.end());
  return id;
}

#define OVIK_DEFINE_PROP(fn, name)             \
  const ByteArray& fn() {                      \
    static const ByteArray value = MakePropID(name); \
    return value;                              \
  }
OVIK_PROVIDER_PROPERTIES(OVIK_DEFINE_PROP)
#undef OVIK_DEFINE_PROP

}  // namespace ovik
