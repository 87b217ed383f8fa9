#pragma once
// State of one removal pass: containers already walked and the objects
// deleted so far, whose references the sweep takes out.
#include <cstdint>
#include <unordered_set>

#include "pdf/document/pdf_document.h"

namespace ovik {

struct TElPDFDocument::TRemovalWalk {
  std::unordered_set<TElPDFObject*> Visited;
  std::unordered_set<uint64_t> RemovedRefs;
  bool RemovedAny = false;
};

}  // namespace ovik
