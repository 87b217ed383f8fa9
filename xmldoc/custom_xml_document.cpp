#include "xmldoc/custom_xml_document.h"

#include <cstring>

#include "rtl/streams.h"
#include "xmldoc/text/encoding.h"
#include "xmldoc/text/xml_messages.h"

namespace ovik {

namespace {
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kInitialSlots = 64;
}  // namespace

TXMLStringDictionary::TXMLStringDictionary() : FSlots(kInitialSlots, 0) {}

namespace {
uint64_t SlotOf(uint32_t hash, size_t id) noexcept { return (uint64_t(hash) << 32) | uint64_t(id + 1); }
int32_t IdOf(uint64_t slot) noexcept { return int32_t(uint32_t(slot) - 1); }
bool SlotHashIs(uint64_t slot, uint32_t hash) noexcept { return uint32_t(slot >> 32) == hash; }
}  // namespace

uint32_t TXMLStringDictionary::HashOf(std::string_view s) noexcept {
  // Eight bytes a step (texts run long), mixed so that the low bits that
  // index the table depend on every byte.
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  if (n > i) std::memcpy(&w, p + i, n - i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  return uint32_t(h);
}

const char* TXMLStringDictionary::Store(std::string_view s) {
  if (s.empty()) return "";
  if (s.size() > kBlockSize / 4) {
    // A long text gets a block of its own, so that blocks stay well used.
    FBlocks.push_back(std::make_unique<char[]>(s.size()));
    std::memcpy(FBlocks.back().get(), s.data(), s.size());
    return FBlocks.back().get();
  }
  if (FBlockFree < s.size()) {
    FBlocks.push_back(std::make_unique<char[]>(kBlockSize));
    FBlockPos = FBlocks.back().get();
    FBlockFree = kBlockSize;
  }
  char* p = FBlockPos;
  std::memcpy(p, s.data(), s.size());
  FBlockPos += s.size();
  FBlockFree -= s.size();
  return p;
}

void TXMLStringDictionary::Grow() {
  std::vector<uint64_t> slots(FSlots.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t slot : FSlots) {
    if (!slot) continue;
    size_t i = size_t(slot >> 32) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = slot;
  }
  FSlots.swap(slots);
}

int32_t TXMLStringDictionary::IndexOf(std::string_view s) const {
  const uint32_t h = HashOf(s);
  const size_t mask = FSlots.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint64_t slot = FSlots[i];
    if (!slot) return -1;
    if (!SlotHashIs(slot, h)) continue;
    const int32_t id = IdOf(slot);
    const Entry& e = FEntries[size_t(id)];
    if (e.Length == s.size() && std::memcmp(e.Text, s.data(), s.size()) == 0) return id;
  }
}

int32_t TXMLStringDictionary::Add(std::string_view s) {
  if (s.size() > UINT32_MAX) throw EXMLDOMException("String too long for the document's string table.");
  const uint32_t h = HashOf(s);
  size_t mask = FSlots.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const uint64_t slot = FSlots[i];
    if (!slot) break;
    if (!SlotHashIs(slot, h)) continue;
    const int32_t id = IdOf(slot);
    const Entry& e = FEntries[size_t(id)];
    if (e.Length == s.size() && std::memcmp(e.Text, s.data(), s.size()) == 0) return id;
  }
  if (FEntries.size() >= size_t(INT32_MAX)) throw EXMLDOMException("Too many strings in one document.");
  const int32_t id = int32_t(FEntries.size());
  FEntries.push_back(Entry{Store(s), uint32_t(s.size()), h});
  FSlots[i] = SlotOf(h, size_t(id));
  if (++FShared * 2 > FSlots.size()) Grow();
  return id;
}

int32_t TXMLStringDictionary::AddUnshared(std::string_view s) {
  if (s.size() > UINT32_MAX) throw EXMLDOMException("String too long for the document's string table.");
  if (FEntries.size() >= size_t(INT32_MAX)) throw EXMLDOMException("Too many strings in one document.");
  FEntries.push_back(Entry{Store(s), uint32_t(s.size()), 0});
  return int32_t(FEntries.size() - 1);
}

std::string_view TXMLStringDictionary::Get(int32_t id) const {
  if (id < 0 || size_t(id) >= FEntries.size()) return {};
  const Entry& e = FEntries[size_t(id)];
  return std::string_view(e.Text, e.Length);
}

void TXMLStringDictionary::Clear(bool fullClear) {
  FEntries.clear();
  FSlots.assign(kInitialSlots, 0);
  FShared = 0;
  if (fullClear) {
    FEntries.shrink_to_fit();
    FBlocks.clear();
    FBlockFree = 0;
    FBlockPos = nullptr;
  } else if (!FBlocks.empty()) {
    // Keep the first block for reuse.
    FBlocks.resize(1);
    FBlockPos = FBlocks[0].get();
    FBlockFree = kBlockSize;
  }
}

size_t TXMLStringDictionary::MemoryUsed() const noexcept {
  size_t n = FEntries.capacity() * sizeof(Entry) + FSlots.capacity() * sizeof(uint64_t);
  return n + FBlocks.size() * kBlockSize;
}

TCustomXMLDocument::TCustomXMLDocument()
    : fWriterSettings(std::make_unique<TXMLDocumentWriterSettings>()),
      fReaderSettings(std::make_unique<TXMLReaderSettings>()) {}

TCustomXMLDocument::~TCustomXMLDocument() = default;

uint16_t TCustomXMLDocument::GetCodePage() {
  const std::string enc = GetEncoding();
  const uint32_t cp = enc.empty() ? 0 : CodePageOfName(enc);
  return cp == 0 ? 65001 : uint16_t(cp);
}

void TCustomXMLDocument::SetCodePage(uint16_t codePage) { SetEncoding(NameOfCodePage(codePage)); }

void TCustomXMLDocument::SetReadNameSpaceURI(const std::string& v) {
  if (v == fReadNameSpaceURI) return;
  fReadNameSpaceURI = v;
  fReadNameSpacePrefix.clear();
  UpdateUseReadNameSpaceURI();
}

void TCustomXMLDocument::SetReadNameSpacePrefix(const std::string& v) {
  if (v == fReadNameSpacePrefix) return;
  fReadNameSpacePrefix = v;
  fReadNameSpaceURI.clear();
  fUseReadNameSpaceURI = v.empty() ? nsNo : nsPrefix;
}

void TCustomXMLDocument::SetFastNameSpaces(bool v) {
  if (v == fFastNameSpaces) return;
  fFastNameSpaces = v;
  UpdateUseReadNameSpaceURI();
}

bool TCustomXMLDocument::LoadFromFile(const std::string& fileName, const TEncodingPtr& forceEncoding) {
  fURL = fileName;
  TElFileStream stream(fileName, fmOpenRead);
  return LoadFromStream(stream, forceEncoding);
}

bool TCustomXMLDocument::LoadFromBuffer(ByteSpan buffer, const TEncodingPtr& forceEncoding) {
  TVirtualMemoryStream stream;
  stream.SetPointer(buffer.data(), int64_t(buffer.size()));
  return LoadFromStream(stream, forceEncoding);
}

bool TCustomXMLDocument::LoadFromBuffer(const void* buffer, size_t length, const TEncodingPtr& forceEncoding) {
  return LoadFromBuffer(ByteSpan(static_cast<const uint8_t*>(buffer), length), forceEncoding);
}

bool TCustomXMLDocument::LoadFromXML(std::string_view xml) {
  TVirtualMemoryStream stream;
  stream.SetString(xml);
  return LoadFromStream(stream, NativeStringEncoding());
}

bool TCustomXMLDocument::LoadFromXML_UTF8(std::string_view xml) {
  TVirtualMemoryStream stream;
  stream.SetPointer(xml.data(), int64_t(xml.size()));
  return LoadFromStream(stream, UTF8Encoding());
}

void TCustomXMLDocument::SaveToFile(const std::string& fileName) {
  TElFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TXMLNameSpaceManager::AddNameSpace(const std::string& prefix, const std::string& nameSpace) {
  auto it = fDict.find(prefix);
  if (it != fDict.end()) {
    fItems[it->second].URI = nameSpace;
    return;
  }
  fDict.emplace(prefix, fItems.size());
  fItems.push_back({prefix, nameSpace});
}

TXMLNameSpaceManagerItem TXMLNameSpaceManager::GetItem(int32_t index) const {
  if (index < 0 || size_t(index) >= fItems.size())
    throw EListError(XmlFormat(OXmlLng_ListIndexOutOfRange, {std::to_string(index)}));
  return fItems[size_t(index)];
}

std::string TXMLNameSpaceManager::GetURI(const std::string& prefix) const {
  auto it = fDict.find(prefix);
  return it == fDict.end() ? std::string() : fItems[it->second].URI;
}

void TXMLNameSpaceManager::Clear() {
  fItems.clear();
  fDict.clear();
}

std::shared_ptr<IXMLNameSpaceManager> CreateNameSpaceManager() { return std::make_shared<TXMLNameSpaceManager>(); }

}  // namespace ovik
