#include "asn1/stream_processor.h"

#include <algorithm>
#include <cstring>

#include "asn1/parser.h"
#include "asn1/tag_tree.h"
#include "rtl/text.h"

namespace ovik {

void TElASN1TagInfo::Reset() {
  bool inUse = InUse;
  *this = TElASN1TagInfo();
  InUse = inUse;
}

// --- pool -------------------------------------------------------------------

TElASN1TagInfo* TElASN1TagInfoFactory::Acquire() {
  std::unique_lock<std::mutex> g(FLock, std::defer_lock);
  if (FLocked) g.lock();
  for (auto& p : FList)
    if (!p->InUse) {
      p->InUse = true;
      return p.get();
    }
  FList.push_back(std::make_unique<TElASN1TagInfo>());
  FList.back()->InUse = true;
  return FList.back().get();
}

void TElASN1TagInfoFactory::Release(TElASN1TagInfo*& TagInfo) {
  if (!TagInfo || !TagInfo->InUse) {
    TagInfo = nullptr;
    return;
  }
  std::unique_lock<std::mutex> g(FLock, std::defer_lock);
  if (FLocked) g.lock();
  auto it = std::find_if(FList.begin(), FList.end(), [&](auto& p) { return p.get() == TagInfo; });
  TElASN1TagInfo* t = TagInfo;
  TagInfo = nullptr;
  if (it == FList.end()) throw EElASN1Error(SB_ASN1_ERROR_NOT_IN_POOL, "Object not found in the pool");
  t->Reset();
  t->InUse = false;
}

void TElASN1TagInfoFactory::Clear(bool All) {
  std::unique_lock<std::mutex> g(FLock, std::defer_lock);
  if (FLocked) g.lock();
  if (!All)
    for (auto& p : FList)
      if (p->InUse) p.release();  // still held by a processor
  FList.clear();
}

TElASN1TagInfoFactory& GetASN1TagInfoFactory() {
  static TElASN1TagInfoFactory* f = new TElASN1TagInfoFactory(true);
  return *f;
}

// --- stream processor ------------------------------------------------------------

TElASN1StreamProcessor::TElASN1StreamProcessor() {
  if (ASN1UseGlobalTagCache) {
    FPool = &GetASN1TagInfoFactory();
  } else {
    FOwnPool = std::make_unique<TElASN1TagInfoFactory>(false);
    FPool = FOwnPool.get();
  }
}

TElASN1StreamProcessor::~TElASN1StreamProcessor() {
  Reset();
  if (FOwnPool) FOwnPool->Clear(true);
}

void TElASN1StreamProcessor::Reset() {
  for (TElASN1TagInfo*& t : FStack) {
    try {
      FPool->Release(t);
    } catch (...) {
    }
  }
  FStack.clear();
}

void TElASN1StreamProcessor::CloseElement() {
  // The root entry is never closed by the input.
  if (FStack.size() < 2) throw EElASN1Error(SB_ASN1_ERROR_INVALID_SEQUENCE, "Inconsistent ASN.1 structure");
  TElASN1TagInfo* top = FStack.back();
  if (OnTagEnd && !top->IsRoot && !(top->Parent && top->Parent->SkipChildren)) OnTagEnd(this, top);
  FStack.pop_back();
  FPool->Release(top);
  if (FStack.size() == 1 && FSingleElement) FFinished = true;
}

void TElASN1StreamProcessor::TagEvent(TElASN1Parser* Parser, uint8_t Class, bool Constructed, int32_t Number,
                                      int64_t Len, const uint8_t* Data, uint8_t BitRest, bool& Continue) {
  const int32_t depth = Parser->GetDepth();
  if (Class == 4) {
    if (FStack.size() > 1) {  // a stray end-of-contents at the top is ignored, as the tree loader does
      while (depth < int32_t(FStack.size()) - 1) CloseElement();
      CloseElement();
    }
    return;
  }
  if (Class == 0 && !Constructed && Number == 0 && Len == 0 && !Data) return;  // end of a definite element
  if (depth > int32_t(FStack.size()) - 1) throw EElASN1Error(SB_ASN1_ERROR_INTERNAL, "Internal error");
  while (depth < int32_t(FStack.size()) - 1) CloseElement();
  if (FFinished) return;

  TElASN1TagInfo* parent = FStack.back();
  TElASN1TagInfo* info = FPool->Acquire();
  info->TagId = (Class << 6) | (Constructed ? 32 : 0) | Number;
  info->Constructed = Constructed;
  info->HeaderSize = FLastHeader;
  info->Offset = FPos - FLastHeader;
  info->TotalSize = Len + FLastHeader;
  info->ContentSize = Len;
  if (Class == 0 && !Constructed && Number == 3) {
    // Describe a BIT STRING as encoded, its unused-bits octet included.
    info->Offset -= 1;
    info->TotalSize += 1;
    info->ContentSize += 1;
  }
  if (Len == 0 && FLastHeader == 2 && FLastIndefinite) {
    info->Indefinite = true;
    info->TotalSize = 0;
  }
  info->Parent = parent;
  info->Level = int32_t(FStack.size());
  info->Index = parent->ChildCount++;
  info->SkipChildren = parent->SkipChildren;
  FStack.push_back(info);
  if (!info->SkipChildren && OnTagStart) {
    bool skip = false;
    OnTagStart(this, info, skip);
    info->SkipChildren = skip;
  }
  if (!Constructed && OnPrimitiveData) {
    // The content is read in place: it must lie inside the buffer.
    if (info->GetContentOffset() < 0 || info->ContentSize > FSize - info->GetContentOffset())
      throw EElASN1Error(SB_ASN1_ERROR_UNEXPECTED_END, "Unexpected stream end");
    bool flag = false;
    OnPrimitiveData(this, info, FBuffer + info->GetContentOffset(), info->ContentSize, flag);
  }
}

int64_t TElASN1StreamProcessor::Process(const void* Buffer, int64_t Size, bool SingleElement) {
  Reset();
  FBuffer = static_cast<const uint8_t*>(Buffer);
  FSize = FBuffer ? std::max<int64_t>(Size, 0) : 0;
  FPos = 0;
  FSingleElement = SingleElement;
  FFinished = false;
  int64_t result = -1;
  {
    ASN1PooledParser parser;
    TElASN1Parser* p = parser.Get();
    TElASN1TagInfo* root = FPool->Acquire();
    root->IsRoot = true;
    FStack.push_back(root);
    p->OnRead = [this](TElASN1Parser*, void* b, int32_t& s) {
      int64_t n = std::clamp<int64_t>(FSize - FPos, 0, s);
      if (n) std::memcpy(b, FBuffer + FPos, size_t(n));
      FPos += n;
      s = int32_t(n);
    };
    p->OnSkip = [this](TElASN1Parser*, int64_t& c) {
      int64_t n = std::clamp<int64_t>(FSize - FPos, 0, c);
      FPos += n;
      c = n;
    };
    p->OnTagHeader = [this](TElASN1Parser*, uint8_t, int64_t, int32_t h, bool ind) {
      FLastHeader = h;
      FLastIndefinite = ind;
    };
    p->OnTag = [this](TElASN1Parser* s, uint8_t c, bool k, int32_t n, int64_t l, const uint8_t* d, uint8_t br,
                      bool& cont) { TagEvent(s, c, k, n, l, d, br, cont); };
    p->OnContentStart = [](TElASN1Parser*, uint8_t, int64_t, bool& stream, void*&) { stream = false; };
    p->SetReportEndOfContents(true);
    p->SetMaxSimpleContentSize(0);
    p->SetMaxDataLength(FSize);
    p->SetNoContent(true);
    p->SetSingleElement(SingleElement);
    try {
      p->Parse();
      result = FPos;
      while (FStack.size() > 1) CloseElement();
    } catch (...) {
      DefaultExceptionHandler();
      result = -1;
    }
  }
  Reset();
  return result;
}

// --- tag paths -------------------------------------------------------------------------

namespace {

bool ParseInteger(std::string s, int64_t& v) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.erase(0, 1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.erase(0, 2);
  }
  if (s.empty() || s.size() > 10) return false;
  int64_t r = 0;
  for (char c : s) {
    int d = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return false;
    r = r * base + d;
  }
  r = neg ? -r : r;
  if (r < INT32_MIN || r > INT32_MAX) return false;
  v = r;
  return true;
}

[[noreturn]] void PathFormatError() {
  throw EElASN1PathError(SB_ASN1_ERROR_PATH_FORMAT, "Unsupported path format");
}

}  // namespace

void TElASN1TagPathElement::Parse(const std::string& Text) {
  StringArray f = SplitString(Text, ',');
  if (f.size() != 4) PathFormatError();
  for (auto& s : f) s = Trim(s);
  int64_t v = 0;
  if (f[0] == "*") {
    TagId = -1;
  } else if (ParseInteger(f[0], v)) {
    TagId = int32_t(v);
  } else {
    int32_t id = TagNameToId(f[0]);
    if (id < 0) PathFormatError();
    TagId = id;
  }
  std::string flag = LowerCase(f[1]);
  if (flag == "true")
    Constructed = true;
  else if (flag == "false")
    Constructed = false;
  else
    PathFormatError();
  MinIndex = ParseInteger(f[2], v) ? int32_t(v) : 0;
  MaxIndex = ParseInteger(f[3], v) ? int32_t(v) : 0;
}

bool TElASN1TagPathElement::Matches(const TElASN1TagInfo* TagInfo) const {
  return TagInfo && MinIndex <= TagInfo->Index && TagInfo->Index <= MaxIndex &&
         (TagId == -1 || TagId == TagInfo->TagId) && Constructed == TagInfo->Constructed;
}

bool TElASN1TagPathElement::Equals(int32_t ATagId, bool AConstructed, int32_t AMinIndex, int32_t AMaxIndex) const {
  return TagId == ATagId && Constructed == AConstructed && MinIndex == AMinIndex && MaxIndex == AMaxIndex;
}

void TElASN1TagPath::Parse(const std::string& Text) {
  for (const std::string& part : SplitString(Text, ':')) {
    auto e = std::make_unique<TElASN1TagPathElement>();
    try {
      e->Parse(part);
    } catch (const EElASN1Error&) {
      continue;
    }
    FElements.push_back(std::move(e));
  }
}

TElASN1TagPathElement* TElASN1TagPath::GetElement(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return FElements[size_t(Index)].get();
}

bool TElASN1TagPath::Matches(const TElASN1TagInfo* TagInfo) const {
  if (!TagInfo || GetCount() != TagInfo->Level) return false;
  const TElASN1TagInfo* t = TagInfo;
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    if (!t || !FElements[size_t(i)]->Matches(t)) return false;
    t = t->Parent;
  }
  return true;
}

int32_t TElASN1SmartStreamProcessor::AddPath(const std::string& Text, TElASN1PathEvent Callback) {
  auto* p = new TElASN1TagPath();
  p->Owned = true;
  p->Callback = std::move(Callback);
  p->Parse(Text);
  FPaths.push_back(p);
  return int32_t(FPaths.size()) - 1;
}

TElASN1TagPath* TElASN1SmartStreamProcessor::GetPath(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) return nullptr;
  return FPaths[size_t(Index)];
}

void TElASN1SmartStreamProcessor::Clear() {
  for (TElASN1TagPath* p : FPaths)
    if (p->Owned) delete p;
  FPaths.clear();
}

void TElASN1SmartStreamProcessor::Reset() {
  Clear();
  AllowUnknownPaths = false;
}

void TElASN1SmartStreamProcessor::Match(TElASN1TagInfo* TagInfo, bool& SkipChildren) {
  int32_t action = 0;
  TElASN1TagPath* found = nullptr;
  for (TElASN1TagPath* p : FPaths)
    if (p->Matches(TagInfo)) {
      found = p;
      break;
    }
  if (found) {
    if (OnPathMatched) OnPathMatched(this, found, TagInfo, action);
    if (found->Callback) found->Callback(this, found, TagInfo, action);
  } else {
    if (OnUnknownPath) OnUnknownPath(this, nullptr, TagInfo, action);
    if (!AllowUnknownPaths) throw EElASN1PathError(SB_ASN1_ERROR_UNKNOWN_PATH, "Unknown/disallowed ASN.1 path");
  }
  if (action == 2) throw EElASN1Error(SB_ASN1_ERROR_TERMINATED, "Processing terminated");
  SkipChildren = action == 1;
}

int64_t TElASN1SmartStreamProcessor::Process(const void* Buffer, int64_t Size, bool SingleElement) {
  TElASN1StreamProcessor sp;
  sp.OnTagStart = [this](TElASN1StreamProcessor*, TElASN1TagInfo* info, bool& skip) { Match(info, skip); };
  return sp.Process(Buffer, Size, SingleElement);
}

}  // namespace ovik
