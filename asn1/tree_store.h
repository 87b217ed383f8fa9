#pragma once
// Storage behind loaded trees: the nodes of a load come from an arena owned by
// the tag that was loaded into, and loaded leaves view the input that tag keeps
// instead of holding a reference or a copy each.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "asn1/tag_tree.h"

namespace ovik {

// One loaded input and the tag whose loads keep it.
struct ASN1SharedInput {
  std::shared_ptr<const ByteArray> Bytes;
  TElASN1ConstrainedTag* Root = nullptr;
};

struct ASN1TreeStore {
  ASN1TreeStore() = default;
  ASN1TreeStore(const ASN1TreeStore&) = delete;
  ASN1TreeStore& operator=(const ASN1TreeStore&) = delete;
  ~ASN1TreeStore() { Reset(); }

  // Input retained by the last read-only buffer load.
  std::shared_ptr<const ByteArray> Retained;
  // Inputs that leaves of this tree view; addresses stay put.
  std::vector<std::unique_ptr<ASN1SharedInput>> Inputs;

  const ASN1SharedInput* Keep(std::shared_ptr<const ByteArray> Bytes, TElASN1ConstrainedTag* Root) {
    Inputs.push_back(std::make_unique<ASN1SharedInput>(ASN1SharedInput{std::move(Bytes), Root}));
    return Inputs.back().get();
  }

  // Octets for nodes and child lists, 8-aligned; freed only all at once.
  void* Allocate(size_t n) {
    n = (n + 7) & ~size_t(7);
    if (n > FLeft) return Refill(n);
    void* p = FCur;
    FCur += n;
    FLeft -= n;
    return p;
  }

  template <class T>
  T* New() {
    T* t = new (Allocate(sizeof(T))) T();
    t->FInArena = true;
    return t;
  }

  // Frees the arena and the viewed inputs: only when no node of them is left.
  void Reset() noexcept {
    for (void* b : FBlocks) ::operator delete(b);
    FBlocks.clear();
    FCur = nullptr;
    FLeft = 0;
    FNext = kFirstBlock;
    Inputs.clear();
  }

private:
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLastBlock = size_t(1) << 20;

  void* Refill(size_t n) {
    if (n > kLastBlock / 4) {
      // A long child list gets a block of its own; the current block goes on.
      void* p = ::operator new(n);
      FBlocks.push_back(p);
      return p;
    }
    size_t size = FNext;
    if (FNext < kLastBlock) FNext *= 2;
    FBlocks.reserve(FBlocks.size() + 1);
    FCur = static_cast<uint8_t*>(::operator new(size));
    FBlocks.push_back(FCur);
    FLeft = size - n;
    void* p = FCur;
    FCur += n;
    return p;
  }

  std::vector<void*> FBlocks;
  uint8_t* FCur = nullptr;
  size_t FLeft = 0;
  size_t FNext = kFirstBlock;
};

}  // namespace ovik
