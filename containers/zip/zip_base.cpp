/*
 * Supplies the shared pieces under the ZIP code: id and code page lookups, a stream-to-stream
 * move, the child list of a directory entry and the output step of a processing unit. An entry
 * owns its children, so removing one destroys it. Units form a chain in which each Output call
 * feeds the next unit's ProcessBlock until a stream or an event takes the data.
 */
#include "containers/zip/zip_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "asn1/oid_tables.h"

namespace ovik {

ByteArray ReverseBytes(ByteSpan bytes) { return ByteArray(bytes.rbegin(), bytes.rend()); }

int32_t ZipHashAlgorithmToHashAlgorithm(uint32_t id) {
  switch (id) {
    case 0x8003: return SB_ALGORITHM_DGST_MD5;
    case 0x8004: return SB_ALGORITHM_DGST_SHA1;
    case 0x8007: return SB_ALGORITHM_DGST_RIPEMD160;
    case 0x800C: return SB_ALGORITHM_DGST_SHA256;
    case 0x800D: return SB_ALGORITHM_DGST_SHA384;
    case 0x800E: return SB_ALGORITHM_DGST_SHA512;
    // An unlisted id raises nothing here; callers have to test for this value.
    default: return SB_ALGORITHM_UNKNOWN;
  }
}

std::string GetOEMCodePageName() {
  // Linux has no OEM code page; the DOS page Windows pairs with the locale's
  // language stands in for it.
  std::string locale;
  // The order is that of POSIX, where LC_ALL overrides LC_CTYPE and that overrides LANG. An empty
  // variable counts as unset.
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != 0) {
      locale = s;
      break;
    }
  }
  // "pl_PL.UTF-8" is cut to "pl" and gives 852. An unset locale or "C" matches no list and ends at
  // 437.
  std::string lang = locale.substr(0, locale.find_first_of("_.@"));
  for (const char* l : {"cs", "sk", "pl", "hu", "hr", "sl", "ro", "sq", "bs"})
    if (lang == l) return "852";
  for (const char* l : {"ru", "uk", "be", "bg"})
    if (lang == l) return "866";
  return "437";
}

void MoveStreamData(TElStream* source, int64_t sourcePos, TElStream* target, int64_t targetPos,
                    int64_t count) {
  const int64_t kChunk = 262144;
  ByteArray buf(size_t(std::min<int64_t>(kChunk, std::max<int64_t>(count, 0))));
  // Moving up within one stream runs from the end, because a forward copy would overwrite source
  // bytes not yet read. 600000 bytes go as chunks at offsets 337856, 75712 and 0.
  if (source == target && targetPos > sourcePos && count > 0) {
    int64_t size = source->GetSize();
    // Clipped beforehand, since a copy that starts at the far end cannot stop at the end of the
    // source the way the forward loop does.
    if (sourcePos + count > size) count = std::max<int64_t>(0, size - sourcePos);
    int64_t left = count;
    while (left > 0) {
      int64_t n = std::min(kChunk, left);
      left -= n;
      source->Seek(sourcePos + left, soBeginning);
      source->ReadBuffer(buf.data(), n);
      target->Seek(targetPos + left, soBeginning);
      target->WriteBuffer(buf.data(), n);
    }
    return;
  }
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min(kChunk, count - done);
    // Both seeks are repeated for each chunk because source and target may be one stream with one
    // position.
    source->Seek(sourcePos + done, soBeginning);
    int64_t got = source->Read(buf.data(), n);
    if (got <= 0) break;
    target->Seek(targetPos + done, soBeginning);
    target->WriteBuffer(buf.data(), got);
    done += got;
  }
}

TElArchiveDirectoryEntry::~TElArchiveDirectoryEntry() = default;

void TElArchiveDirectoryEntry::ClearEntries() { FEntries.clear(); }

int32_t TElArchiveDirectoryEntry::AddEntry(std::unique_ptr<TElArchiveDirectoryEntry> entry) {
  FEntries.push_back(std::move(entry));
  return int32_t(FEntries.size() - 1);
}

// Compares by identity. On true the entry has been destroyed, and the indexes of later children
// are one lower.
bool TElArchiveDirectoryEntry::RemoveEntry(TElArchiveDirectoryEntry* entry) {
  auto it = std::find_if(FEntries.begin(), FEntries.end(),
                         [&](const auto& e) { return e.get() == entry; });
  if (it == FEntries.end()) return false;
  FEntries.erase(it);
  return true;
}

int32_t TElArcProcessingUnit::Output(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (NextUnit) {
    // ProcessBlock takes count by reference, so what the next unit leaves in it is what gets added
    // to FOutputCount and returned. With no destination at all the bytes are dropped but still
    // counted.
    NextUnit->ProcessBlock(buffer, offset, count);
  } else if (OutputStream) {
    OutputStream->WriteBuffer(buffer + offset, count);
  } else if (OnOutput) {
    OnOutput(*this, buffer, offset, count);
  }
  FOutputCount += count;
  return count;
}

}  // namespace ovik
