#include "xml/core/charsets/charset.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "rtl/text.h"
#include "xml/core/charsets/charset_registry_internal.h"
#include "xml/core/charsets/unicode_charsets.h"

namespace ovik {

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
  while (consumed < length) {
    uint32_t c = UCS_REPLACEMENT;
    int32_t n = ConvertBufferToUCS(bytes + consumed, length - consumed, isLastChunk, options, c);
    if (n <= 0) break;
    if (c == UCS_NOCHAR) {
      consumed += n;
      continue;
    }
    if (c > 0x10FFFF) c = 63;
    int32_t need = c > 0xFFFF ? 2 : 1;
    if (room - written < need) break;
    if (need == 2) {
      uint32_t v = c - 0x10000;
      dest[written++] = char16_t(0xD800 + (v >> 10));
      dest[written++] = char16_t(0xDC00 + (v & 0x3FF));
    } else {
      dest[written++] = char16_t(c);
    }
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

void TPlConverter::ConvertStream(TElStream* source, TElStream* destination, uint8_t options,
                                 int32_t maxChars) {
  if (source == nullptr || destination == nullptr) return;
  int64_t size = source->GetSize();
  if (size <= 0 || source->GetPosition() >= size) return;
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
  bool inputEnded = false;
  // Memory streams are read and written without virtual calls per byte.
  FSrcBuffer->SetFastSource(dynamic_cast<TPlCustomStringStream*>(source));
  auto* fastDst = dynamic_cast<TPlAnsiStringStream*>(destination);
  struct EndFastPaths {
    TPlConvBuffer* b;
    TPlAnsiStringStream* d;
    ~EndFastPaths() {
      b->SetFastSource(nullptr);
      if (d != nullptr) d->TrimToSize();
    }
  } endFastPaths{FSrcBuffer.get(), fastDst};
  for (int32_t handled = 0; handled < maxChars; ++handled) {
    uint32_t c = UCS_REPLACEMENT;
    int32_t n = src.ConvertToUCS(source, c);
    bool haveChar = true;
    if (n <= 0) {
      // The bytes do not decode: one raw byte stands for them.
      bool ok = false;
      uint8_t raw = FSrcBuffer->GetByte(source, ok);
      if (!ok) {
        inputEnded = true;
        break;
      }
      if (options & pcoRaiseErrors) RaiseDecoding();
      if (options & pcoPassThrough) {
        c = raw;
      } else {
        dst.WriteDefaultChar();
        haveChar = false;
      }
    }
    if (haveChar) {
      if (c == 13 || c == 10) {
        if (FLineState != 2) {
          dst.WriteLineEnd();
          FLineState = 2;
        }
      } else if (FLineState != 1) {
        dst.WriteLineBegin();
        FLineState = 1;
      }
      bool failed;
      if (c == UCS_REPLACEMENT) failed = true;
      else if (c == UCS_NOCHAR) failed = false;
      else failed = dst.ConvertFromUCS(c) < 0;
      if (failed) {
        if (options & pcoRaiseErrors) {
          if (c == UCS_REPLACEMENT) RaiseDecoding();
          RaiseEncoding();
        }
        if (!(options & pcoPassThrough)) dst.WriteDefaultChar();
      }
    }
    FSrcBuffer->Restart(true);
    if (fastDst != nullptr) {
      fastDst->WriteFast(FDstBuffer->Data(), FDstBuffer->GetCursor());
      FDstBuffer->Restart(false);
    } else {
      FDstBuffer->Flush(destination);
    }
  }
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

void TPlConverter::Convert(ByteSpan source, ByteArray& destination, uint8_t options) {
  destination.clear();
  if (source.empty()) return;
  if (FSrcCharset == FDstCharset) {
    destination.assign(source.begin(), source.end());
    return;
  }
  TPlAnsiStringStreamPool& pool = GetAnsiStringStreamPool();
  auto* in = static_cast<TPlAnsiStringStream*>(pool.Acquire());
  auto* out = static_cast<TPlAnsiStringStream*>(pool.Acquire());
  struct Returner {
    TPlAnsiStringStreamPool& pool;
    TPlAnsiStringStream* in;
    TPlAnsiStringStream* out;
    ~Returner() {
      in->Clear();
      out->Clear();
      pool.Release(in);
      pool.Release(out);
    }
  } returner{pool, in, out};
  in->LoadFromBytes(source);
  out->Clear();
  out->Reserve(source.size() + 16);
  ConvertStream(in, out, options, 0);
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
