#pragma once
// A text of 16 bytes for values nodes hold: up to 15 bytes in place, longer
// ones on the heap. Most attribute values are short (numbers, names, Ids),
// and a document holds millions of them: half the size of a std::string.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovik {

class TElXMLShortText {
public:
  static constexpr size_t kInPlace = 15;

  TElXMLShortText() noexcept { FBytes[kInPlace] = 0; }
  TElXMLShortText(const TElXMLShortText& o) : TElXMLShortText() { Assign(o.View()); }
  TElXMLShortText& operator=(const TElXMLShortText& o) {
    if (this != &o) Assign(o.View());
    return *this;
  }
  ~TElXMLShortText() { Release(); }

  std::string_view View() const noexcept {
    if (OnHeap()) return {HeapData(), HeapSize()};
    return {FBytes, size_t(FBytes[kInPlace])};
  }
  std::string Str() const { return std::string(View()); }
  bool Empty() const noexcept { return View().empty(); }

  void Assign(std::string_view v) {
    if (v.size() > UINT32_MAX) throw std::length_error("TElXMLShortText: value too long");
    if (OnHeap() && v.data() >= HeapData() && v.data() < HeapData() + HeapSize()) {
      // Assigning a part of itself: copy through a fresh block.
      TElXMLShortText t;
      t.Assign(v);
      Swap(t);
      return;
    }
    Release();
    if (v.size() <= kInPlace) {
      // memmove: v may be a part of this text's own bytes.
      if (!v.empty()) std::memmove(FBytes, v.data(), v.size());
      FBytes[kInPlace] = char(v.size());
      return;
    }
    char* d = new char[v.size()];
    std::memcpy(d, v.data(), v.size());
    const uint32_t size = uint32_t(v.size());
    std::memcpy(FBytes, &d, sizeof d);
    std::memcpy(FBytes + sizeof d, &size, sizeof size);
    FBytes[kInPlace] = kHeapTag;
  }
  // Empties the text and gives back its heap block.
  void Clear() noexcept {
    Release();
    FBytes[kInPlace] = 0;
  }
  void Swap(TElXMLShortText& o) noexcept {
    char t[sizeof FBytes];
    std::memcpy(t, FBytes, sizeof FBytes);
    std::memcpy(FBytes, o.FBytes, sizeof FBytes);
    std::memcpy(o.FBytes, t, sizeof FBytes);
  }

private:
  static constexpr char kHeapTag = char(0xFF);
  bool OnHeap() const noexcept { return FBytes[kInPlace] == kHeapTag; }
  void Release() noexcept {
    if (OnHeap()) delete[] HeapData();
  }
  // On the heap, the first bytes hold the block's address and its size.
  char* HeapData() const noexcept {
    char* d;
    std::memcpy(&d, FBytes, sizeof d);
    return d;
  }
  uint32_t HeapSize() const noexcept {
    uint32_t n;
    std::memcpy(&n, FBytes + sizeof(char*), sizeof n);
    return n;
  }
  alignas(8) char FBytes[kInPlace + 1];
};

static_assert(sizeof(TElXMLShortText) == 16);

}  // namespace ovik
