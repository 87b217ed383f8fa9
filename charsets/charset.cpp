#include "charsets/charset.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "rtl/text.h"
#include "charsets/charset_registry_internal.h"
#include "charsets/unicode_charsets.h"

namespace ovik {

// --- sequences of code points ------------------------------------------------

namespace {
// Big5-HKSCS 88 62, 88 64, 88 A3, 88 A5.
constexpr uint32_t kUCSSequences[][kMaxSequenceChars] = {
    {0x00CA, 0x0304}, {0x00CA, 0x030C}, {0x00EA, 0x0304}, {0x00EA, 0x030C}};
constexpr uint32_t kUCSSequenceCount = sizeof(kUCSSequences) / sizeof(kUCSSequences[0]);
}  // namespace

bool IsUCSSequence(uint32_t c) noexcept { return c >= UCS_SEQUENCE && c - UCS_SEQUENCE < kUCSSequenceCount; }

int32_t UCSSequenceChars(uint32_t c, uint32_t* out) noexcept {
  if (!IsUCSSequence(c)) return 0;
  for (int32_t i = 0; i < kMaxSequenceChars; ++i) out[i] = kUCSSequences[c - UCS_SEQUENCE][i];
  return kMaxSequenceChars;
}

uint32_t UCSSequenceOf(uint32_t first, uint32_t second) noexcept {
  for (uint32_t i = 0; i < kUCSSequenceCount; ++i)
    if (kUCSSequences[i][0] == first && kUCSSequences[i][1] == second) return UCS_SEQUENCE + i;
  return 0;
}

bool BeginsUCSSequence(uint32_t c) noexcept {
  for (const auto& seq : kUCSSequences)
    if (seq[0] == c) return true;
  return false;
}

// --- TPlCharset --------------------------------------------------------------

void TPlCharset::AbstractError(const char* method) {
  throw ERozozuRazivuzeError(
      Format("Abstract Error: method \"%s.%s\" not implemented", GetClassNameText().c_str(), method));
}

void TPlCharset::Reset() {
  if (FBuffer) FBuffer->Restart(false);
}

int32_t TPlCharset::ConvertFromUCS(uint32_t) { AbstractError("ConvertFromUCS"); }

int32_t TPlCharset::ConvertToUCS(TElStream*, uint32_t& c) {
  c = UCS_REPLACEMENT;
  AbstractError("ConvertToUCS");
}

int32_t TPlCharset::ConvertBufferToUCS(const uint8_t*, int32_t, bool, uint32_t, uint32_t& c) {
  c = UCS_REPLACEMENT;
  AbstractError("ConvertBufferToUCS");
}

std::string TPlCharset::GetCategory() { AbstractError("GetCategory"); }

std::string TPlCharset::GetName() {
  std::string aliases = GetAliases();
  size_t comma = aliases.find(',');
  return comma == std::string::npos ? aliases : aliases.substr(0, comma);
}

int32_t TPlCharset::WriteRawBytes(ByteSpan bytes) {
  for (uint8_t b : bytes) FBuffer->PutByte(uint8_t(int32_t(b) + FShift));
  return int32_t(bytes.size());
}

int32_t TPlCharset::ConvertBufferToUTF16(const uint8_t* bytes, int32_t length, bool isLastChunk,
                                         uint32_t options, char16_t* dest, int32_t& room) {
  if (length <= 0) {
    room = 0;
    return 0;
  }
  int32_t consumed = 0, written = 0;
  // Writes a code point, or the code points of a sequence value, when they
  // fit; UCS_NOCHAR writes nothing.
  auto put = [&](uint32_t c) {
    if (c == UCS_NOCHAR) return true;
    uint32_t chars[kMaxSequenceChars];
    int32_t count = UCSSequenceChars(c, chars);
    if (count == 0) {
      chars[0] = c > 0x10FFFF ? 63 : c;
      count = 1;
    }
    int32_t need = 0;
    for (int32_t i = 0; i < count; ++i) need += chars[i] > 0xFFFF ? 2 : 1;
    if (room - written < need) return false;
    for (int32_t i = 0; i < count; ++i) {
      if (chars[i] > 0xFFFF) {
        uint32_t v = chars[i] - 0x10000;
        dest[written++] = char16_t(0xD800 + (v >> 10));
        dest[written++] = char16_t(0xDC00 + (v & 0x3FF));
      } else {
        dest[written++] = char16_t(chars[i]);
      }
    }
    return true;
  };
  while (consumed < length) {
    // Runs of plain characters go in blocks, no more than surely fit.
    if (room - written >= 2) {
      uint32_t run[256];
      int32_t took = 0;
      int32_t n = DecodeBlock(bytes + consumed, length - consumed, run,
                              std::min<int32_t>(256, (room - written) / 2), took);
      if (n > 0) {
        for (int32_t i = 0; i < n; ++i) put(run[i]);
        consumed += took;
        continue;
      }
    }
    uint32_t c = UCS_REPLACEMENT;
    int32_t n = ConvertBufferToUCS(bytes + consumed, length - consumed, isLastChunk, options, c);
    if (n <= 0 || !put(c)) break;
    consumed += n;
  }
  room = written;
  return consumed;
}

// --- registry ----------------------------------------------------------------

namespace {

struct Registry {
  std::recursive_mutex TableLock;
  std::mutex ClassLock;
  std::vector<TPlCharsetClass> Classes;
  std::mutex IndexLock;
  std::atomic<bool> Indexed{false};
  std::vector<std::unique_ptr<TPlCharsetInfo>> Infos;
  std::map<std::string, TPlCharsetInfo*> Index;  // upper-cased alias -> info
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // lives to the end: charsets may outlive static destructors
  return *r;
}

// The library's own charsets register once, before any other class and
// before any name is looked up, so that they come first in the index.
thread_local bool tRegisteringBuiltins = false;

void EnsureBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    tRegisteringBuiltins = true;
    charsets_internal::RegisterUnicodeCharsets();
    charsets_internal::RegisterBuiltinTableCharsets();
    charsets_internal::RegisterSingleByteCharsets();
    charsets_internal::RegisterEastAsianCharsets();
    tRegisteringBuiltins = false;
  });
}

void AddCharsetToIndex(Registry& r, const std::string& category, const std::string& description,
                       const std::string& aliases, TPlCharsetClass cls, TPlCharsetCreateFunction maker) {
  StringArray pieces = SplitString(aliases, ',');
  if (pieces.empty()) pieces.push_back(std::string());
  for (const auto& p : pieces)
    if (r.Index.count(UpperCase(p))) return;  // the charset registered first keeps its names
  auto info = std::make_unique<TPlCharsetInfo>();
  info->Aliases = aliases;
  info->Category = category;
  info->Description = description;
  info->CharsetClass = cls;
  info->Name = pieces[0];
  info->CreateFunction = maker;
  for (const auto& p : pieces) r.Index[UpperCase(p)] = info.get();
  r.Infos.push_back(std::move(info));
}

void EnsureCharsetIndex() {
  Registry& r = TheRegistry();
  if (r.Indexed.load(std::memory_order_acquire)) return;
  EnsureBuiltins();
  std::lock_guard<std::mutex> lock(r.IndexLock);
  if (r.Indexed.load(std::memory_order_relaxed)) return;
  EnumCharsets([&r](const std::string& category, const std::string& description,
                    const std::string& aliases, TPlCharsetClass cls, TPlCharsetCreateFunction maker) {
    AddCharsetToIndex(r, category, description, aliases, cls, maker);
  });
  r.Indexed.store(true, std::memory_order_release);
}

const TPlCharsetInfo* FindInfo(std::string_view name) {
  EnsureCharsetIndex();
  Registry& r = TheRegistry();
  auto it = r.Index.find(UpperCase(name));
  return it == r.Index.end() ? nullptr : it->second;
}

}  // namespace

std::recursive_mutex& CharsetTableLock() { return TheRegistry().TableLock; }

void RegisterCharset(TPlCharsetClass charsetClass) {
  if (charsetClass == nullptr) return;
  if (!tRegisteringBuiltins) EnsureBuiltins();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.ClassLock);
  if (std::find(r.Classes.begin(), r.Classes.end(), charsetClass) == r.Classes.end())
    r.Classes.push_back(charsetClass);
}

void UnregisterCharset(TPlCharsetClass charsetClass) {
  Registry& r = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(r.ClassLock);
    if (std::find(r.Classes.begin(), r.Classes.end(), charsetClass) == r.Classes.end()) return;
  }
  std::unique_ptr<TPlCharset> cs(charsetClass->Create());
  cs->Initialize(pcimFreeOnly);
  cs->FreeTables();
  std::lock_guard<std::mutex> lock(r.ClassLock);
  r.Classes.erase(std::remove(r.Classes.begin(), r.Classes.end(), charsetClass), r.Classes.end());
}

void UnregisterAllCharsets() {
  Registry& r = TheRegistry();
  for (;;) {
    TPlCharsetClass last;
    {
      std::lock_guard<std::mutex> lock(r.ClassLock);
      if (r.Classes.empty()) return;
      last = r.Classes.back();
    }
    UnregisterCharset(last);
  }
}

void EnumCharsets(const TPlCharsetEnumProc& callback) {
  EnsureBuiltins();
  Registry& r = TheRegistry();
  std::vector<TPlCharsetClass> classes;
  {
    std::lock_guard<std::mutex> lock(r.ClassLock);
    classes = r.Classes;
  }
  for (TPlCharsetClass cls : classes) {
    try {
      std::unique_ptr<TPlCharset> cs(cls->Create());
      cs->Initialize(pcimNamesOnly);
      std::string category = cs->GetCategory();
      std::string description = cs->GetDescription();
      std::string aliases = cs->GetAliases();
      callback(category, description, aliases, cls, &CreateCharsetInstance);
    } catch (const std::exception&) {
      // A class that cannot answer its names is left out.
    }
  }
}

IPlCharsetPtr CreateCharsetInstance(TPlCharsetClass charsetClass) {
  if (charsetClass == nullptr) return nullptr;
  std::shared_ptr<TPlCharset> cs(charsetClass->Create());
  cs->Initialize(pcimConvert);
  return cs;
}

IPlCharsetPtr CreateCharset(std::string_view name) {
  if (const TPlCharsetInfo* info = FindInfo(name)) return info->CreateFunction(info->CharsetClass);
  // Unknown names give UTF-8; callers that must refuse them check first.
  return CreateCharsetInstance(PlCharsetClassOf<TPlUTF8>());
}

bool IsCharsetRegistered(std::string_view name) { return FindInfo(name) != nullptr; }

std::string GetCharsetNameByAlias(std::string_view alias) {
  const TPlCharsetInfo* info = FindInfo(alias);
  return info ? info->Name : std::string("iso-8859-1");
}

uint32_t GetSystemCodePage() {
  const char* vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string locale;
  for (const char* v : vars) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != 0) {
      locale = s;
      break;
    }
  }
  size_t dot = locale.find('.');
  if (dot == std::string::npos) return 0;
  std::string codeset = locale.substr(dot + 1);
  size_t at = codeset.find('@');
  if (at != std::string::npos) codeset.resize(at);
  std::string cs;
  for (char ch : UpperCase(codeset))
    if (ch != '-' && ch != '_') cs += ch;
  if (cs == "UTF8") return 65001;
  if (cs.rfind("ISO8859", 0) == 0) {
    int32_t n = 0;
    if (TryStrToInt(cs.substr(7), n) && n >= 1 && n <= 16) return uint32_t(28590 + n);
    return 0;
  }
  for (const char* prefix : {"CP", "WINDOWS"}) {
    std::string p(prefix);
    if (cs.rfind(p, 0) == 0) {
      int32_t n = 0;
      if (TryStrToInt(cs.substr(p.size()), n) && n > 0) return uint32_t(n);
    }
  }
  if (cs == "KOI8R") return 20866;
  if (cs == "KOI8U") return 21866;
  return 0;
}

std::string GetSystemCharsetName() {
  uint32_t cp = GetSystemCodePage();
  if (cp == 0) return "iso-8859-1";
  return GetCharsetNameByAlias(UIntToStr(cp));
}

std::vector<const TPlCharsetInfo*> GetCharsetInfos() {
  EnsureCharsetIndex();
  std::vector<const TPlCharsetInfo*> out;
  for (const auto& i : TheRegistry().Infos) out.push_back(i.get());
  return out;
}

// --- TPlConverter --------------------------------------------------------------

TPlConverter::TPlConverter() {
  std::string sys = GetSystemCharsetName();
  FSrcCharset = CreateCharset(sys);
  FDstCharset = CreateCharset(sys);
  Attach();
}

TPlConverter::TPlConverter(std::string_view srcName, std::string_view dstName)
    : FSrcCharset(CreateCharset(srcName)), FDstCharset(CreateCharset(dstName)) {
  Attach();
}

TPlConverter::TPlConverter(IPlCharsetPtr src, IPlCharsetPtr dst)
    : FSrcCharset(std::move(src)), FDstCharset(std::move(dst)) {
  if (!FSrcCharset || !FDstCharset) throw EArgumentError("TPlConverter: a charset is missing");
  Attach();
}

void TPlConverter::Attach() {
  FSrcBuffer = std::make_shared<TPlConvBuffer>();
  FDstBuffer = std::make_shared<TPlConvBuffer>();
  FSrcCharset->SetBuffer(FSrcBuffer);
  FDstCharset->SetBuffer(FDstBuffer);
  FLineState = 0;
}

void TPlConverter::SetSrcCharset(std::string_view name) {
  FSrcCharset = CreateCharset(name);
  FSrcCharset->SetBuffer(FSrcBuffer);
}

void TPlConverter::SetDstCharset(std::string_view name) {
  FDstCharset = CreateCharset(name);
  FDstCharset->SetBuffer(FDstBuffer);
}

void TPlConverter::RaiseDecoding() {
  throw EPlConvError(Format("%s decoding error: %s", FSrcCharset->GetDescription().c_str(),
                            "Illegal character"));
}

void TPlConverter::RaiseEncoding() {
  throw EPlConvError(Format("%s ecoding error: %s", FDstCharset->GetDescription().c_str(),
                            "Illegal character"));
}

namespace {

constexpr int32_t kBlockChars = 4096;    // code points decoded per block
constexpr int32_t kReadChunk = 1 << 16;  // bytes read from the source at once
constexpr int32_t kMinUnread = 32;       // fewer unread bytes than this: read more first
constexpr int32_t kFlushAt = 1 << 16;    // output kept before it goes to the stream

}  // namespace

void TPlConverter::ConvertStream(TElStream* source, TElStream* destination, uint8_t options,
                                 int32_t maxChars) {
  if (source == nullptr || destination == nullptr) return;
  int64_t size = source->GetSize();
  if (size <= 0 || source->GetPosition() >= size) return;
  const bool limited = maxChars > 0;
  if (maxChars <= 0) maxChars = INT32_MAX;

  if (options & pcoContinue) {
    FSrcBuffer->Rewind();
  } else {
    FSrcCharset->Reset();
    FDstCharset->Reset();
  }
  if ((options & pcoWriteHeader) ||
      (dynamic_cast<TElFileStream*>(destination) != nullptr && destination->GetPosition() == 0))
    FDstCharset->WriteFileHeader();
  if (options & pcoLineBegin) {
    FDstCharset->WriteLineBegin();
    FLineState = 1;
  }

  IPlCharset& src = *FSrcCharset;
  IPlCharset& dst = *FDstCharset;
  TPlConvBuffer& in = *FSrcBuffer;
  TPlConvBuffer& out = *FDstBuffer;
  bool inputEnded = false;
  // Memory streams are read and written without virtual calls per byte.
  in.SetFastSource(dynamic_cast<TPlCustomStringStream*>(source));
  auto* fastDst = dynamic_cast<TPlAnsiStringStream*>(destination);
  struct EndFastPaths {
    TPlConvBuffer* b;
    TPlAnsiStringStream* d;
    ~EndFastPaths() {
      b->SetFastSource(nullptr);
      if (d != nullptr) d->TrimToSize();
    }
  } endFastPaths{&in, fastDst};

  // Writes the first `n` output bytes to the destination and keeps the rest.
  auto flushOut = [&](int32_t n) {
    if (n <= 0) return;
    if (fastDst != nullptr) fastDst->WriteFast(out.Data(), n);
    else destination->WriteBuffer(out.Data(), n);
    out.Discard(n);
  };
  auto lineHook = [&](uint32_t c) {
    if (c == 13 || c == 10) {
      if (FLineState != 2) {
        dst.WriteLineEnd();
        FLineState = 2;
      }
    } else if (FLineState != 1) {
      dst.WriteLineBegin();
      FLineState = 1;
    }
  };
  // Where the character being converted starts in the source buffer, and
  // where its bytes end once it failed (-1: not known). A conversion stopped
  // by an error leaves the source buffer holding that character and the
  // source after it, so that pcoContinue starts again there, and the output
  // of the characters before it in the destination.
  int32_t charStart = 0, charEnd = -1;
  uint32_t ucs[kBlockChars];
  int32_t blockBytes = 0;  // bytes of the block being written
  // Writes one code point the per-character way; `outMark` is where its
  // output begins (line hooks included), `at` its place in the block or -1.
  auto encodeOne = [&](uint32_t c, int32_t outMark, int32_t at) {
    bool failed;
    if (c == UCS_INVALID) failed = true;
    else if (c == UCS_NOCHAR) failed = false;
    else failed = dst.ConvertFromUCS(c) < 0;
    if (!failed) return;
    if (options & pcoRaiseErrors) {
      if (at >= 0) {
        // Decoding the block again finds the character's bytes; it sees the
        // same bytes the block was decoded from, as a decoder may stop short
        // of a character whose last bytes it cannot see.
        const int32_t seen = in.GetCount() - charStart;
        int32_t before = 0, through = 0;
        src.DecodeBlock(in.Data() + charStart, seen, ucs, at + 1, through);
        src.DecodeBlock(in.Data() + charStart, seen, ucs, at, before);
        charEnd = charStart + through;
        charStart += before;
      } else {
        charEnd = in.GetCursor();
      }
      flushOut(outMark);
      if (c == UCS_INVALID) RaiseDecoding();
      RaiseEncoding();
    }
    if (!(options & pcoPassThrough)) dst.WriteDefaultChar();
  };

  int32_t handled = 0;
  bool sourceDrained = false;
  const bool dstSequences = dst.HasCharSequences();
  try {
    while (handled < maxChars) {
      int32_t unread = in.GetCount() - in.GetCursor();
      if (unread < kMinUnread && !sourceDrained) {
        in.Restart(true);
        // A limited conversion reads no further than its characters can
        // take (each takes at least one byte), so the source stays where
        // reading one character at a time would leave it.
        int64_t want = limited ? std::min<int64_t>(kReadChunk, int64_t(maxChars - handled) - unread) : kReadChunk;
        if (want > 0 && in.Fill(source, int32_t(want)) == 0) sourceDrained = true;
        unread = in.GetCount() - in.GetCursor();
      }
      charStart = in.GetCursor();
      int32_t n = unread > 0 ? src.DecodeBlock(in.Data() + charStart, unread, ucs,
                                               std::min(kBlockChars, maxChars - handled), blockBytes)
                             : 0;
      if (n > 0 && dstSequences) {
        // A letter at the end of the block may take a combining mark from
        // the next one: it starts the next block instead.
        if (n > 1 && BeginsUCSSequence(ucs[n - 1]) && (blockBytes < unread || !sourceDrained))
          n = src.DecodeBlock(in.Data() + charStart, unread, ucs, n - 1, blockBytes);
        // A pair the destination writes as one sequence: the value in the
        // first place, nothing in the second (the places stay the decoder's).
        for (int32_t i = 0; i + 1 < n; ++i)
          if (uint32_t seq = BeginsUCSSequence(ucs[i]) ? UCSSequenceOf(ucs[i], ucs[i + 1]) : 0) {
            ucs[i] = seq;
            ucs[++i] = UCS_NOCHAR;
          }
      }
      if (n > 0) {
        in.Skip(blockBytes);
        handled += n;
        for (int32_t i = 0; i < n;) {
          uint32_t c = ucs[i];
          int32_t outMark = out.GetCursor();
          lineHook(c);
          // The run that needs no line hook and no special handling.
          int32_t j = i;
          if (c == 13 || c == 10) {
            while (j < n && (ucs[j] == 13 || ucs[j] == 10)) ++j;
          } else {
            while (j < n && ucs[j] != 13 && ucs[j] != 10 && ucs[j] != UCS_INVALID && ucs[j] != UCS_NOCHAR) ++j;
          }
          if (j > i) {
            int32_t k = dst.EncodeBlock(ucs + i, j - i);
            i += k;
            if (k > 0) continue;
          }
          encodeOne(c, outMark, i);
          ++i;
        }
        if (out.GetCursor() >= kFlushAt) flushOut(out.GetCursor());
        continue;
      }
      // One character the per-character way.
      flushOut(out.GetCursor());
      uint32_t c = UCS_REPLACEMENT;
      n = src.ConvertToUCS(source, c);
      if (n <= 0) {
        // The bytes do not decode: one raw byte stands for them.
        bool ok = false;
        uint8_t raw = in.GetByte(source, ok);
        if (!ok) {
          inputEnded = true;
          break;
        }
        if (options & pcoRaiseErrors) {
          charEnd = in.GetCursor();
          RaiseDecoding();
        }
        ++handled;
        if (!(options & pcoPassThrough)) {
          dst.WriteDefaultChar();
          continue;
        }
        c = raw;
      } else {
        ++handled;
      }
      uint32_t chars[kMaxSequenceChars];
      const int32_t count = dstSequences ? 0 : UCSSequenceChars(c, chars);
      if (count == 0) {
        lineHook(c);
        encodeOne(c, 0, -1);
      }
      for (int32_t i = 0; i < count; ++i) {
        lineHook(chars[i]);
        encodeOne(chars[i], 0, -1);
      }
    }
  } catch (...) {
    int32_t extra = charEnd < 0 ? 0 : in.GetCount() - charEnd;
    if (extra > 0) {
      // Bytes read ahead of the failed character go back to the source
      // where it can seek; elsewhere they stay pending.
      try {
        source->Seek(-extra, soCurrent);
        while (in.GetCount() > charEnd) in.RevokeByte();
      } catch (...) {
      }
    }
    in.Discard(charStart);
    throw;
  }
  in.Restart(true);
  flushOut(out.GetCursor());
  if (fastDst != nullptr) fastDst->TrimToSize();  // the flushes below write through the stream
  if (options & pcoLineEnd) {
    dst.WriteLineEnd();
    FLineState = 2;
    FDstBuffer->Flush(destination);
  } else if (inputEnded) {
    // Output that ends inside a shifted state (an open UTF-7 run) would lose
    // its last bits: close it once the input is used up.
    dst.WriteLineEnd();
    FDstBuffer->Flush(destination);
  }
}

namespace {

// The source bytes of Convert, read where they are.
class TByteSpanStream final : public TElStream {
public:
  explicit TByteSpanStream(ByteSpan bytes) : FBytes(bytes) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::min<int64_t>(count, int64_t(FBytes.size()) - FPosition);
    if (n <= 0) return 0;
    std::memcpy(buffer, FBytes.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t pos = offset;
    if (origin == soCurrent) pos += FPosition;
    else if (origin == soEnd) pos += int64_t(FBytes.size());
    if (pos < 0 || pos > int64_t(FBytes.size())) throw EStreamError("Invalid stream position");
    FPosition = pos;
    return FPosition;
  }
  int64_t GetSize() override { return int64_t(FBytes.size()); }
  void SetSize(int64_t) override { throw EStreamError("Invalid stream size"); }

private:
  ByteSpan FBytes;
  int64_t FPosition = 0;
};

}  // namespace

void TPlConverter::Convert(ByteSpan source, ByteArray& destination, uint8_t options) {
  destination.clear();
  if (source.empty()) return;
  if (FSrcCharset == FDstCharset) {
    destination.assign(source.begin(), source.end());
    return;
  }
  TPlAnsiStringStreamPool& pool = GetAnsiStringStreamPool();
  auto* out = static_cast<TPlAnsiStringStream*>(pool.Acquire());
  struct Returner {
    TPlAnsiStringStreamPool& pool;
    TPlAnsiStringStream* out;
    ~Returner() {
      out->Clear();
      pool.Release(out);
    }
  } returner{pool, out};
  TByteSpanStream in(source);
  out->Clear();
  out->Reserve(source.size() + 16);
  ConvertStream(&in, out, options, 0);
  destination = out->TakeBytes();
}

ByteArray ConvertFromUtf8(std::string_view text, std::string_view charsetName, uint8_t options) {
  TPlConverter conv("utf-8", charsetName);
  return conv.Convert(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()), options);
}

std::string ConvertToUtf8(ByteSpan bytes, std::string_view charsetName, uint8_t options) {
  TPlConverter conv(charsetName, "utf-8");
  return StringOf(conv.Convert(bytes, options));
}

}  // namespace ovik
