// The OCSP response list.
#include "pki/ocsp/ocsp_storage.h"

#include <string>

#include "rtl/exceptions.h"

namespace ovik {

void TElOCSPResponseStorage::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

int32_t TElOCSPResponseStorage::Add(const TElOCSPResponse* Response) {
  auto copy = std::make_unique<TElOCSPResponse>();
  if (!Response) throw EElOCSPError("Invalid OCSP response");
  // The copy joins the list only after Assign returns; if it raises, the unique_ptr frees the
  // half-made object.
  copy->Assign(Response);
  FList.push_back(std::move(copy));
  return GetCount() - 1;
}

void TElOCSPResponseStorage::Remove(int32_t Index) {
  CheckIndex(Index);
  FList.erase(FList.begin() + Index);
}

// Compares Data rather than pointers, so a separate object loaded from the same bytes is found;
// gives the first match, or -1.
int32_t TElOCSPResponseStorage::IndexOf(const TElOCSPResponse* Response) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (OCSPResponsesEqual(FList[i].get(), Response)) return int32_t(i);
  return -1;
}

void TElOCSPResponseStorage::RemoveDuplicates() {
  for (int32_t i = 0; i < GetCount() - 1; ++i) {
    int32_t j = i + 1;
    while (j < GetCount()) {
      // After a removal j stays, because the next entry has slid into its place: in A B A A, index
      // 2 is removed twice, leaving A B.
      if (OCSPResponsesEqual(FList[size_t(j)].get(), FList[size_t(i)].get()))
        Remove(j);
      else
        ++j;
    }
  }
}

void TElOCSPResponseStorage::ExportTo(TElOCSPResponseStorage* Storage) const {
  if (!Storage) return;
  // The count is fixed first so that exporting a list into itself ends: two entries become four.
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) Storage->Add(FList[size_t(i)].get());
}

TElOCSPResponse* TElOCSPResponseStorage::GetResponse(int32_t Index) const {
  CheckIndex(Index);
  return FList[size_t(Index)].get();
}

}  // namespace ovik
