// Entry digests of the ASiC container: requests, the hashing units in the
// reader's and writer's chains, extraction for what is still missing, and
// the resolver XML references of the container digest archive entries with.
#include <algorithm>

#include "containers/asic/asic_container.h"
#include "crypto/front/hash_function.h"
#include "pki/tsp/tsp_client.h"
#include "rtl/url.h"
#include "xml/core/xml_texts.h"
#include "xml/dsig/xml_reference.h"
#include "xml/dsig/xml_transform.h"

namespace ovik {

// Linear search on all three parts of a request's identity: the entry pointer, the algorithm and
// the transform key. Null means that nobody registered that combination, which GetEntryDigest
// turns into an empty digest.
TElASiCEntryHashInfo* TElASiCContainer::FindRequest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                                                    const std::string& transformKey) const {
  for (auto& r : FDigestRequests)
    if (r->GetEntry() == entry && r->GetHashAlgorithm() == hashAlgorithm && r->GetTransformKey() == transformKey)
      return r.get();
  return nullptr;
}

// Returns the index of the request and hashes nothing yet. Registering the same combination again
// gives back the first index: two signers using one algorithm over one entry share a single
// request, so the entry is hashed once for both. The result is -1 when the request is refused.
int32_t TElASiCContainer::RegisterEntryDigest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                                              const TElXMLTransformChain* transforms) {
  // A digest nobody can compute stays missing rather than failing the read.
  if (entry == nullptr || !TElHashFunction::IsAlgorithmSupported(hashAlgorithm)) return -1;
  // Requests are told apart by their transforms too: a transformed and a
  // plain digest of one entry differ.
  const std::string key = ASiCTransformKey(transforms);
  for (size_t i = 0; i < FDigestRequests.size(); ++i) {
    auto& r = FDigestRequests[i];
    if (r->GetEntry() == entry && r->GetHashAlgorithm() == hashAlgorithm && r->GetTransformKey() == key)
      return int32_t(i);
  }
  auto r = std::make_unique<TElASiCEntryHashInfo>();
  r->SetEntry(entry);
  r->SetHashAlgorithm(hashAlgorithm);
  r->SetTransforms(transforms);
  // Hashing units keep raw pointers to these records. The list holds them through unique_ptr, so
  // growing it moves the pointers but not the records.
  FDigestRequests.push_back(std::move(r));
  return int32_t(FDigestRequests.size()) - 1;
}

void TElASiCContainer::RegisterManifestDigests(TElASiCManifest* manifest) {
  // An OpenDocument manifest brings no digests to compare, so it asks for none.
  // CheckManifestReferences makes the same two exclusions as this method; keep both in step, or
  // references would be checked without a registered digest.
  if (manifest == nullptr || manifest->GetOpenDocument()) return;
  if (manifest->GetSignature() && manifest->GetSignature()->GetKind() == asicKindXAdES) return;
  for (int32_t i = 0; i < manifest->GetReferenceCount(); ++i) {
    auto* r = manifest->GetReferences(i);
    if (r->GetEntry()) RegisterEntryDigest(r->GetEntry(), r->GetHashAlgorithm());
  }
}

// Looks up but never registers: a digest that was not requested through RegisterEntryDigest comes
// back empty, and callers read empty as missing data.
ByteArray TElASiCContainer::GetEntryDigest(TElZipArchiveDirectoryEntry* entry, int32_t hashAlgorithm,
                                           const TElXMLTransformChain* transforms) {
  TElASiCEntryHashInfo* r = FindRequest(entry, hashAlgorithm, ASiCTransformKey(transforms));
  if (r == nullptr) return {};
  // A digest stored by an earlier extraction or while the entry was written is reused. Otherwise
  // it is computed now, and may still be empty afterwards if the entry cannot be extracted.
  if (r->GetDigest().empty()) ComputeEntryDigest(r);
  return r->GetDigest();
}

namespace {

// Only entries read from the source archive can be extracted; new ones are
// digested as they are written.
bool ASiCEntryExtractable(TElZipReader& reader, TElZipArchiveDirectoryEntry* entry) {
  return entry && !entry->GetIsDirectory() && reader.GetArchiveStream() &&
         (entry->CentralHeaderRead() || entry->LocalHeaderRead());
}

}  // namespace

void TElASiCContainer::ExtractPreservingPosition(TElZipArchiveDirectoryEntry* entry) {
  // Extract keeps the archive stream's position, so rewriting in place goes on
  // where it stood.
  Extract(entry, "");
}

// Fills a request by one of two routes. A plain digest is not set here at all: extracting the
// entry makes CreateExtractionUnits attach a hashing unit for each plain request of the entry that
// is still empty, and FinishExtractionUnits stores the results. A transformed digest needs the
// whole data in memory first.
void TElASiCContainer::ComputeEntryDigest(TElASiCEntryHashInfo* request) {
  TElZipArchiveDirectoryEntry* entry = request->GetEntry();
  if (!ASiCEntryExtractable(*this, entry)) return;
  const bool savedNoOutput = GetNoOutput();
  if (!request->HasTransforms()) {
    // Only the hash is wanted, so the data is discarded. The caller's setting is put back on
    // success and on failure alike.
    SetNoOutput(true);
    try {
      ExtractPreservingPosition(entry);
    } catch (...) {
      SetNoOutput(savedNoOutput);
      throw;
    }
    SetNoOutput(savedNoOutput);
    return;
  }
  // The transforms work on the actual bytes, so output is switched on even if the caller had it
  // off.
  SetNoOutput(false);
  try {
    ByteArray data = ExtractToBuffer(entry);
    ByteArray transformed = request->GetTransforms()->TransformData(data, xcmCanon);
    request->SetDigest(TElHashFunction::Hash(request->GetHashAlgorithm(), transformed.data(),
                                             int32_t(transformed.size())));
  } catch (...) {
    SetNoOutput(savedNoOutput);
    throw;
  }
  SetNoOutput(savedNoOutput);
}

// Gathers the entries this signature depends on whose plain digests are still missing, then
// extracts them. An entry lacking two algorithms is listed once, and one extraction fills both
// requests.
void TElASiCContainer::ExtractForDigests(TElASiCSignature* signature) {
  std::vector<TElZipArchiveDirectoryEntry*> needed;
  auto want = [&](TElZipArchiveDirectoryEntry* e) {
    if (e && std::find(needed.begin(), needed.end(), e) == needed.end()) needed.push_back(e);
  };
  for (auto& r : FDigestRequests) {
    // Hashing units do not serve transformed requests; GetEntryDigest computes those on demand.
    if (!r->GetDigest().empty() || r->HasTransforms()) continue;
    TElZipArchiveDirectoryEntry* e = r->GetEntry();
    if (signature->GetKind() == asicKindXAdES) {
      auto* x = static_cast<TElASiCXAdESSignature*>(signature);
      for (int32_t i = 0; i < x->GetEntryCount(); ++i)
        for (int32_t j = 0; j < x->GetEntries(i)->GetReferenceCount(); ++j)
          if (x->GetEntries(i)->GetReferences(j)->GetEntry() == e) want(e);
    } else if (FSignatureForm == asfASiCS) {
      if (e == GetDataObject()) want(e);
    } else if (auto* m = signature->GetManifest()) {
      // The signature covers the manifest file and the manifest covers the data, so both levels
      // are needed.
      if (e == m->GetEntry()) want(e);
      for (int32_t i = 0; i < m->GetReferenceCount(); ++i)
        if (m->GetReferences(i)->GetEntry() == e) want(e);
    }
  }
  const bool savedNoOutput = GetNoOutput();
  SetNoOutput(true);
  try {
    for (auto* e : needed)
      if (ASiCEntryExtractable(*this, e)) ExtractPreservingPosition(e);
  } catch (...) {
    SetNoOutput(savedNoOutput);
    throw;
  }
  SetNoOutput(savedNoOutput);
}

// Appends hashing units behind the base chain, where they see decompressed bytes. With two open
// requests the chain becomes decompressor, first hash, second hash, output.
void TElASiCContainer::CreateExtractionUnits(TElZipArchiveDirectoryEntry* entry) {
  TElZipWriter::CreateExtractionUnits(entry);
  for (auto& r : FDigestRequests) {
    if (!r->GetDigest().empty() || r->GetEntry() != entry || r->HasTransforms()) continue;
    auto unit = std::make_unique<TElASiCHashingUnit>(r.get());
    TElZipProcessingUnit* last = FUnits.back().get();
    // The output stream moves to the new tail, because a unit in the middle must pass its data on
    // through NextUnit instead.
    unit->OutputStream = last->OutputStream;
    last->OutputStream = nullptr;
    last->NextUnit = unit.get();
    unit->Begin();
    FUnits.push_back(std::move(unit));
  }
}

uint32_t TElASiCContainer::FinishExtractionUnits() {
  // The hashing units leave the chain first, so that the CRC is the
  // decompressor's; they store their digests only once the decompressor
  // finished cleanly (a truncated stream gives no digest).
  std::vector<std::unique_ptr<TElZipProcessingUnit>> hashing;
  // Undoes the linking of CreateExtractionUnits from the tail, handing the output stream back one
  // unit at a time.
  while (FUnits.size() >= 2 && dynamic_cast<TElASiCHashingUnit*>(FUnits.back().get())) {
    TElZipProcessingUnit* before = FUnits[FUnits.size() - 2].get();
    before->OutputStream = FUnits.back()->OutputStream;
    before->NextUnit = nullptr;
    hashing.push_back(std::move(FUnits.back()));
    FUnits.pop_back();
  }
  const uint32_t crc = TElZipWriter::FinishExtractionUnits();
  // The units were taken off back to front, so the reverse walk finishes them in chain order.
  for (auto it = hashing.rbegin(); it != hashing.rend(); ++it) (*it)->Finish();
  return crc;
}

void TElASiCContainer::CreateCompressionUnits(TElZipArchiveDirectoryEntry* entry) {
  TElZipWriter::CreateCompressionUnits(entry);
  for (auto& r : FDigestRequests) {
    // Transformed digests need the whole data; they are computed apart.
    if (r->GetEntry() != entry || r->HasTransforms()) continue;
    auto unit = std::make_unique<TElASiCHashingUnit>(r.get());
    // Hashing goes in front of the compressor, so the digest is that of the uncompressed data.
    unit->NextUnit = FCompressionUnits.front().get();
    unit->Begin();
    FCompressionUnits.insert(FCompressionUnits.begin(), std::move(unit));
  }
}

void TElASiCContainer::FinishCompressionUnits(TElZipArchiveDirectoryEntry* entry) {
  // Removes the hashing units before the base class finishes, leaving it the chain it built
  // itself.
  while (!FCompressionUnits.empty() && dynamic_cast<TElASiCHashingUnit*>(FCompressionUnits.front().get())) {
    FCompressionUnits.front()->Finish();
    FCompressionUnits.erase(FCompressionUnits.begin());
  }
  TElZipWriter::FinishCompressionUnits(entry);
}

// --- URIs ------------------------------------------------------------------

std::string TElASiCContainer::EntryToURI(TElZipArchiveDirectoryEntry* entry) const {
  std::string path = entry->GetFullPath();
  for (char& c : path)
    if (c == '\\') c = '/';
  // The separators are already slashes here: docs\a.txt has become docs/a.txt. Only non-ASCII
  // characters are then encoded.
  if (HasOption(aoEncodeIRI)) path = PercentEncodeNonASCII(path);
  return path;
}

TElZipArchiveDirectoryEntry* TElASiCContainer::URIToEntry(const std::string& uri) {
  // Same-document references name no archive entry.
  if (uri.empty() || uri[0] == '#') return nullptr;
  std::string iri = URIToIRI(uri);
  auto lookup = [&](std::string path) -> TElZipArchiveDirectoryEntry* {
    for (char& c : path)
      if (c == '/') c = '\\';
    auto* e = GetDirectory()->FindEntry(path, true);
    return e == GetDirectory() ? nullptr : e;
  };
  // The less decoded form is tried first, so an entry whose own name contains a percent sequence
  // is preferred to the one its decoded form would name.
  if (auto* e = lookup(iri)) return e;
  return lookup(URLDecode(iri));
}

void TElASiCContainer::ResolveReferenceData(TElXMLReference& reference, TElHashFunction& hash, bool& handled) {
  handled = false;
  // Leaving handled false hands the reference back to the caller. Raw bytes are hashed below,
  // which would give the wrong digest for a reference with transforms.
  if (reference.GetTransformChain() && reference.GetTransformChain()->GetCount() > 0) return;
  TElZipArchiveDirectoryEntry* entry = URIToEntry(reference.GetURI());
  if (entry == nullptr || entry->GetIsDirectory()) return;
  if (!entry->InArchive || !ASiCEntryExtractable(*this, entry)) {
    bool owned = false;
    TElStream* source = FindSourceStream(entry, owned);
    if (source == nullptr) return;
    // The source may already have been read, so hashing starts from its beginning.
    source->Seek(0, soBeginning);
    hash.UpdateStream(*source);
    if (owned) FOwnedSource.reset();
  } else {
    TElMemoryStream mem;
    TElStream* saved = entry->OutputStream;
    // The entry's own output is diverted to memory and restored even when extraction throws;
    // otherwise it would keep pointing at a destroyed local stream.
    entry->OutputStream = &mem;
    try {
      Extract(entry, "");
    } catch (...) {
      entry->OutputStream = saved;
      throw;
    }
    entry->OutputStream = saved;
    mem.Seek(0, soBeginning);
    hash.UpdateStream(mem);
  }
  handled = true;
}

}  // namespace ovik
