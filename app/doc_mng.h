#pragma once
// A job: the documents of one bundle. Only what the job list and shut-down
// read of it is here; the bundle reader fills the rest.
#include <memory>
#include <string>

#include "rtl/object.h"
#include "rtl/streams.h"

namespace ovik {

class TDocMng : public TObject {
public:
  TDocMng() = default;
  ~TDocMng() override = default;
  TDocMng(const TDocMng&) = delete;
  TDocMng& operator=(const TDocMng&) = delete;

  // The bundle's file, held open while the job lives.
  std::unique_ptr<TElFileStream> ZIPStream;
  // True for a local job (the job frees its own bundle stream); false for a
  // job of the local server, whose request handler answers with the bundle.
  bool FreeZIPStream = true;
  // The bundle asks for signatures (not only viewing).
  bool isForSig = false;
};

}  // namespace ovik
