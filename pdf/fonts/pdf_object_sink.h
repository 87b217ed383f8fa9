#pragma once
// Where font and image records put the indirect objects they make. The
// document implements it; the records sit below the document.
#include <cstdint>

namespace ovik {

class TElPDFFile;
class TElPDFIndirect;
class TElPDFObject;
class TElPDFRef;

class TElPDFObjectSink {
public:
  virtual ~TElPDFObjectSink() = default;
  // The file new objects are created in.
  virtual TElPDFFile* GetSinkFile() = 0;
  virtual TElPDFIndirect* AddObject(TElPDFObject* object, int32_t& number, int32_t& generation) = 0;
  virtual TElPDFRef* CreateReference(int32_t number, int32_t generation) = 0;
  virtual bool GetOpened() const noexcept = 0;
};

}  // namespace ovik
