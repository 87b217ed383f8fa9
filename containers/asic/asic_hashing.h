#pragma once
// Digest requests of the ASiC container and the processing unit that fills
// them while an entry's data pass the ZIP reader's or writer's unit chain.
#include <cstdint>
#include <memory>
#include <string>

#include "asn1/oid_tables.h"
#include "containers/zip/zip_units.h"
#include "rtl/bytes.h"

namespace ovik {

class TElHashFunction;
class TElXMLTransformChain;
class TElZipArchiveDirectoryEntry;

class TElASiCEntryHashInfo {
public:
  TElASiCEntryHashInfo();
  ~TElASiCEntryHashInfo();
  TElASiCEntryHashInfo(const TElASiCEntryHashInfo&) = delete;
  TElASiCEntryHashInfo& operator=(const TElASiCEntryHashInfo&) = delete;

  bool HasTransforms() const noexcept { return FTransforms != nullptr; }
  TElZipArchiveDirectoryEntry* GetEntry() const noexcept { return FEntry; }
  void SetEntry(TElZipArchiveDirectoryEntry* v) noexcept { FEntry = v; }
  const ByteArray& GetDigest() const noexcept { return FDigest; }
  void SetDigest(ByteArray v) { FDigest = std::move(v); }
  int32_t GetHashAlgorithm() const noexcept { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t v) noexcept { FHashAlgorithm = v; }
  TElXMLTransformChain* GetTransforms() const noexcept { return FTransforms.get(); }
  // Takes a copy of the chain, or none for an empty one; the key follows.
  void SetTransforms(const TElXMLTransformChain* chain);
  // The canonical form of the transforms: requests with equal keys digest alike.
  const std::string& GetTransformKey() const noexcept { return FTransformKey; }

private:
  TElZipArchiveDirectoryEntry* FEntry = nullptr;
  ByteArray FDigest;
  int32_t FHashAlgorithm = SB_ALGORITHM_DGST_SHA256;
  std::unique_ptr<TElXMLTransformChain> FTransforms;
  std::string FTransformKey;
};

// The canonical text of a transform chain ("" for none or an empty one).
std::string ASiCTransformKey(const TElXMLTransformChain* chain);

class TElASiCHashingUnit : public TElZipProcessingUnit {
public:
  explicit TElASiCHashingUnit(TElASiCEntryHashInfo* request);
  ~TElASiCHashingUnit() override;

  void Begin() override;
  void ProcessBlock(const uint8_t* buffer, int32_t offset, int32_t& count) override;
  void Finish() override;

  TElASiCEntryHashInfo* GetRequest() const noexcept { return FRequest; }

private:
  std::unique_ptr<TElHashFunction> FHashFunction;
  TElASiCEntryHashInfo* FRequest;
};

}  // namespace ovik
