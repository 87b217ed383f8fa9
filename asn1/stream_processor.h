#pragma once
// Walks an encoded buffer element by element without building a tree.
// TElASN1StreamProcessor reports the opening and closing of every element;
// TElASN1SmartStreamProcessor matches every opened element against tag
// paths written as text ("SEQUENCE,true,0,0:INTEGER,false,0,0").
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asn1/asn1_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1Parser;

class TElASN1TagInfo {
public:
  int32_t TagId = 0;  // class * 64 + constructed * 32 + tag number
  bool Constructed = false;
  int64_t Offset = 0;
  int64_t TotalSize = 0;  // 0 for an indefinite-length element
  bool Indefinite = false;
  int32_t HeaderSize = 0;
  int64_t ContentSize = 0;
  TElASN1TagInfo* Parent = nullptr;
  int32_t Level = 0;
  int32_t Index = 0;
  int64_t Tag = 0;
  bool InUse = false;
  bool SkipChildren = false;
  bool IsRoot = false;
  int32_t ChildCount = 0;

  int64_t GetContentOffset() const noexcept { return Offset + HeaderSize; }
  void Reset();
};

class TElASN1TagInfoFactory {
public:
  explicit TElASN1TagInfoFactory(bool Locked = true) : FLocked(Locked) {}
  ~TElASN1TagInfoFactory() { Clear(false); }
  TElASN1TagInfo* Acquire();
  void Release(TElASN1TagInfo*& TagInfo);  // 520 for a description not in the pool
  void Clear(bool All);

private:
  bool FLocked;
  std::mutex FLock;
  std::vector<std::unique_ptr<TElASN1TagInfo>> FList;
};

TElASN1TagInfoFactory& GetASN1TagInfoFactory();

class TElASN1StreamProcessor {
public:
  TElASN1StreamProcessor();
  ~TElASN1StreamProcessor();
  TElASN1StreamProcessor(const TElASN1StreamProcessor&) = delete;
  TElASN1StreamProcessor& operator=(const TElASN1StreamProcessor&) = delete;

  std::function<void(TElASN1StreamProcessor* Sender, TElASN1TagInfo* TagInfo, bool& SkipChildren)> OnTagStart;
  std::function<void(TElASN1StreamProcessor* Sender, TElASN1TagInfo* TagInfo)> OnTagEnd;
  std::function<void(TElASN1StreamProcessor* Sender, TElASN1TagInfo* TagInfo, const uint8_t* Data, int64_t Size,
                     bool& Flag)>
      OnPrimitiveData;

  // Octets consumed, or -1 on failure.
  int64_t Process(const void* Buffer, int64_t Size, bool SingleElement);
  void Reset();

private:
  void TagEvent(TElASN1Parser* Parser, uint8_t Class, bool Constructed, int32_t Number, int64_t Len,
                const uint8_t* Data, uint8_t BitRest, bool& Continue);
  void CloseElement();

  const uint8_t* FBuffer = nullptr;
  int64_t FSize = 0;
  int64_t FPos = 0;
  bool FSingleElement = false;
  bool FFinished = false;
  int32_t FLastHeader = 0;
  bool FLastIndefinite = false;
  std::vector<TElASN1TagInfo*> FStack;
  std::unique_ptr<TElASN1TagInfoFactory> FOwnPool;
  TElASN1TagInfoFactory* FPool;
};

class TElASN1TagPathElement {
public:
  int32_t MinIndex = 0;
  int32_t MaxIndex = 2147483647;
  int32_t TagId = -1;  // any tag
  bool Constructed = false;

  void Parse(const std::string& Text);  // EElASN1PathError 524 on a bad step
  bool Matches(const TElASN1TagInfo* TagInfo) const;
  bool Equals(int32_t ATagId, bool AConstructed, int32_t AMinIndex, int32_t AMaxIndex) const;
};

class TElASN1TagPath;
class TElASN1SmartStreamProcessor;
// Action: 0 continue, 1 skip the element's descendants, 2 stop.
using TElASN1PathEvent = std::function<void(TElASN1SmartStreamProcessor* Sender, TElASN1TagPath* Path,
                                            TElASN1TagInfo* TagInfo, int32_t& Action)>;

class TElASN1TagPath {
public:
  bool Owned = false;
  TElASN1PathEvent Callback;

  // Steps that do not parse are left out.
  void Parse(const std::string& Text);
  void Clear() { FElements.clear(); }
  int32_t GetCount() const noexcept { return int32_t(FElements.size()); }
  TElASN1TagPathElement* GetElement(int32_t Index) const;
  bool Matches(const TElASN1TagInfo* TagInfo) const;

private:
  std::vector<std::unique_ptr<TElASN1TagPathElement>> FElements;
};

class TElASN1SmartStreamProcessor {
public:
  TElASN1SmartStreamProcessor() = default;
  ~TElASN1SmartStreamProcessor() { Clear(); }

  bool AllowUnknownPaths = false;
  int64_t Tag = 0;
  TElASN1PathEvent OnPathMatched;
  TElASN1PathEvent OnUnknownPath;

  int32_t AddPath(const std::string& Text, TElASN1PathEvent Callback);
  int32_t AddPath(const std::string& Text) { return AddPath(Text, nullptr); }
  int32_t GetCount() const noexcept { return int32_t(FPaths.size()); }
  TElASN1TagPath* GetPath(int32_t Index) const;
  void Clear();
  void Reset();
  int64_t Process(const void* Buffer, int64_t Size, bool SingleElement);

private:
  void Match(TElASN1TagInfo* TagInfo, bool& SkipChildren);
  std::vector<TElASN1TagPath*> FPaths;
};

}  // namespace ovik
