// Reading PDF syntax: one token or object at a time. Every object keeps the
// bytes it was read from and the white space after it, so what is read writes
// back byte for byte. Damage seen in real files is tolerated where parsing can
// go on, and marks the file for a full rewrite.
#include <algorithm>
#include <cstring>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_parser.h"
#include "pdf/model/pdf_stream.h"
#include "rtl/text.h"

namespace ovik {

// The bytes under the parser with one byte read ahead. A memory stream is
// read in place; other streams through a window refilled on demand.
class TElPDFByteReader {
public:
  explicit TElPDFByteReader(TElStream& s) : FStream(s) {
    if (auto* m = dynamic_cast<TElMemoryStream*>(&s)) {
      FData = m->Memory();
      FDirect = true;
    }
    FSize = s.GetSize();
  }
  bool Next() {
    if (FPos >= FSize) {
      FEnd = true;
      return false;
    }
    if (!FDirect && (FPos < FBase || FPos >= FBase + int64_t(FWindow.size()))) Fill(FPos);
    FCur = FData[FPos - FBase];
    ++FPos;
    FEnd = false;
    return true;
  }
  // The current byte becomes the one at `position`.
  void Seek(int64_t position) {
    FPos = std::clamp<int64_t>(position, 0, FSize);
    // A jump out of the window starts a new read, likely a short one.
    if (!FDirect && (FPos < FBase || FPos >= FBase + int64_t(FWindow.size()))) FWindowSize = 0;
    Next();
  }
  bool End() const noexcept { return FEnd; }
  uint8_t Cur() const noexcept { return FCur; }
  // Offset of the current byte (the size at the end).
  int64_t Offset() const noexcept { return FEnd ? FSize : FPos - 1; }
  int64_t Size() const noexcept { return FSize; }
  ByteArray ReadWhile(bool (*test)(uint8_t)) {
    ByteArray out;
    while (!FEnd && test(FCur)) {
      out.push_back(FCur);
      Next();
    }
    return out;
  }
  void SkipWhile(bool (*test)(uint8_t)) {
    if (!FDirect) {
      while (!FEnd && test(FCur)) Next();
      return;
    }
    // Bytes in memory are scanned in place: where Next would stop.
    if (FEnd || !test(FCur)) return;
    int64_t at = FPos;
    while (at < FSize && test(FData[at])) ++at;
    if (at >= FSize) {
      FCur = FData[FSize - 1];
      FPos = FSize;
      FEnd = true;
      return;
    }
    FCur = FData[at];
    FPos = at + 1;
  }
  // The bytes from `start` up to the current byte: in place when they lie in
  // memory or in the current window, else copied into `spill`. The view
  // holds until the next read.
  ByteSpan Since(int64_t start, ByteArray& spill) {
    const int64_t end = Offset();
    if (FDirect) return ByteSpan(FData + start, size_t(end - start));
    if (start >= FBase && end <= FBase + int64_t(FWindow.size()))
      return ByteSpan(FData + (start - FBase), size_t(end - start));
    spill = Range(start, end - start);
    return spill;
  }
  ByteArray Range(int64_t from, int64_t count) {
    from = std::clamp<int64_t>(from, 0, FSize);
    count = std::clamp<int64_t>(count, 0, FSize - from);
    ByteArray out(size_t(count), 0);
    if (FDirect) {
      if (count) std::memcpy(out.data(), FData + from, size_t(count));
      return out;
    }
    int64_t keep = FStream.GetPosition();
    FStream.SetPosition(from);
    int64_t got = count ? FStream.Read(out.data(), count) : 0;
    FStream.SetPosition(keep);
    out.resize(size_t(std::max<int64_t>(got, 0)));
    return out;
  }

private:
  // Most reads are one small object: the first window is small and each
  // refill doubles it, up to 64 KiB, so a short read neither clears nor
  // copies more than it is likely to use.
  void Fill(int64_t at) {
    constexpr int64_t kFirstWindow = 4096, kWindow = 65536;
    FWindowSize = FWindowSize ? std::min(FWindowSize * 2, kWindow) : kFirstWindow;
    FWindow.resize(size_t(std::min(FWindowSize, FSize - at)));
    FStream.SetPosition(at);
    int64_t got = FStream.Read(FWindow.data(), int64_t(FWindow.size()));
    if (got < int64_t(FWindow.size())) {
      FWindow.resize(size_t(std::max<int64_t>(got, 0)));
      FSize = at + int64_t(FWindow.size());
    }
    FBase = at;
    FData = FWindow.data();
  }

  TElStream& FStream;
  const uint8_t* FData = nullptr;
  bool FDirect = false;
  ByteArray FWindow;
  int64_t FWindowSize = 0;
  int64_t FBase = 0;
  int64_t FSize = 0;
  int64_t FPos = 0;
  uint8_t FCur = 0;
  bool FEnd = true;
};

namespace {

constexpr int kMaxRepairTrials = 4096;
constexpr int kMaxSectionLines = 1 << 24;

[[noreturn]] void BadObject() { throw EElPDFParseError(PDF_ERROR_BAD_OBJECT, "Bad object"); }
[[noreturn]] void UnexpectedEOF() { throw EElPDFParseError(PDF_ERROR_UNEXPECTED_EOF, "Unexpected EOF"); }
[[noreturn]] void InvalidTable() {
  throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE_TABLE, "Invalid reference table");
}
[[noreturn]] void InvalidStreamData() {
  throw EElPDFParseError(PDF_ERROR_INVALID_STREAM_DATA, "Invalid stream data");
}

void Append(ByteArray& out, ByteSpan b) { out.insert(out.end(), b.begin(), b.end()); }
void Append(ByteArray& out, const char* s) { out.insert(out.end(), s, s + std::strlen(s)); }

bool IsInteger(TElPDFObject* o) {
  auto* n = PDFCast<TElPDFReal>(o);
  return n && n->IsInteger();
}

bool AllDigits(const ByteArray& t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](uint8_t c) { return IsPDFDigit(c); });
}

bool Is(const ByteArray& t, const char* word) {
  size_t n = std::strlen(word);
  return t.size() == n && std::memcmp(t.data(), word, n) == 0;
}

bool StartsWith(const ByteArray& t, const char* word) {
  size_t n = std::strlen(word);
  return t.size() >= n && std::memcmp(t.data(), word, n) == 0;
}

bool IsSpaceOrDelimiter(uint8_t c) { return IsPDFSpaceOrDelimiter(c); }

// One byte of a literal string: a backslash makes the next byte plain,
// parentheses nest; true at the ")" that closes the string.
bool LiteralStringCloses(uint8_t c, int& depth, bool& escaped) {
  if (escaped) {
    escaped = false;
  } else if (c == '\\') {
    escaped = true;
  } else if (c == '(') {
    ++depth;
  } else if (c == ')') {
    if (depth == 0) return true;
    --depth;
  }
  return false;
}

// The integers a container holds back until it is known whether "N G R"
// follows: two at most.
class HeldNumbers {
public:
  size_t size() const noexcept { return FCount; }
  bool empty() const noexcept { return FCount == 0; }
  TElPDFReal* operator[](size_t i) const noexcept { return FItems[i]; }
  TElPDFReal* back() const noexcept { return FItems[FCount - 1]; }
  TElPDFReal* const* begin() const noexcept { return FItems; }
  TElPDFReal* const* end() const noexcept { return FItems + FCount; }
  void push_back(TElPDFReal* n) {
    if (FCount == 2) BadObject();
    FItems[FCount++] = n;
  }
  void PopFront() noexcept {
    FItems[0] = FItems[1];
    --FCount;
  }
  void clear() noexcept { FCount = 0; }

private:
  TElPDFReal* FItems[2] = {};
  size_t FCount = 0;
};

class Parser {
public:
  Parser(TElPDFFile* file, TElPDFByteReader& r, TElStream* source) : FFile(file), R(r), FSource(source) {}
  TElPDFObject* Value(int depth);
  bool FInTrial = false;

private:
  // What Value returned last, so that the loops over elements tell the
  // kinds apart without a run-time type check each.
  enum Kind : uint8_t { kOther, kName, kNumber, kComment, kEndA, kEndD, kEndObj, kRef, kIndirect, kXRef };
  Kind FKind = kOther;
  TElPDFObject* Returned(TElPDFObject* o, Kind kind) {
    FKind = kind;
    return o;
  }
  bool LastIsInteger(TElPDFObject* o) const { return FKind == kNumber && static_cast<TElPDFReal*>(o)->IsInteger(); }
  // `raw` may be a view into the reader: it is taken before reading on.
  template <class T>
  T* Scalar(ByteSpan raw, int64_t offset) {
    auto* o = new T(FFile);
    o->SetRawData(raw);
    o->SetSourceOffset(offset);
    o->SetLength(int64_t(raw.size()));
    const int64_t space = R.Offset();
    R.SkipWhile(IsPDFWhiteSpace);
    ByteArray spill;
    o->SetTrailingData(R.Since(space, spill));
    o->ReleaseSeparator();
    return o;
  }
  // The token from `offset` to the current byte, as Scalar takes it.
  template <class T>
  T* TokenScalar(int64_t offset) {
    ByteArray spill;
    return Scalar<T>(R.Since(offset, spill), offset);
  }
  ByteArray LiteralString(int64_t start);
  ByteArray RepairLiteralString(int64_t start);
  bool TrialParseAt(int64_t position);
  ByteArray HexString();
  TElPDFObject* Container(bool dictionary, int64_t offset, int depth);
  TElPDFRef* PlainReference();
  TElPDFObject* Indirect(int64_t offset, int depth);
  bool ObjectEndsHere(int64_t tokenStart);
  TElPDFStream* StreamBody(TElPDFDictionary* dict, int depth);
  int64_t DeclaredLength(TElPDFDictionary* dict, bool& known);
  int64_t FindStreamEnd(int64_t dataOffset, int64_t from, int64_t to);
  TElPDFObject* Section(bool table, int64_t offset, int depth);
  // Skips white space and comments, then reads one regular token.
  ByteArray TokenAfterComments(int64_t& start);
  ByteArray Token() { return R.ReadWhile(IsPDFRegular); }

  TElPDFFile* FFile;
  TElPDFByteReader& R;
  TElStream* FSource;
};

// --- strings ---------------------------------------------------------------------

// A string that swallowed the end of its object is read again and cut at the
// first line end after which an object parses.
ByteArray Parser::LiteralString(int64_t start) {
  ByteArray raw{'('};
  int depth = 0;
  bool escaped = false, balanced = false;
  while (R.Next()) {
    raw.push_back(R.Cur());
    if (LiteralStringCloses(R.Cur(), depth, escaped)) {
      balanced = true;
      R.Next();
      break;
    }
  }
  if (balanced) {
    static const uint8_t kClose[] = {'>', '>'}, kEnd[] = {'e', 'n', 'd', 'o', 'b', 'j'};
    auto dd = std::search(raw.begin(), raw.end(), std::begin(kClose), std::end(kClose));
    if (dd == raw.end() || std::search(dd, raw.end(), std::begin(kEnd), std::end(kEnd)) == raw.end()) return raw;
  }
  if (FInTrial) throw EElPDFParseError(PDF_ERROR_ILLEGAL_STRING, "Illegal string");
  return RepairLiteralString(start);
}

bool Parser::TrialParseAt(int64_t position) {
  bool rewrite = FFile->GetRequiresRewrite();
  bool ok = false;
  try {
    R.Seek(position);
    Parser trial(FFile, R, FSource);
    trial.FInTrial = true;
    ok = trial.Value(0) != nullptr;
  } catch (const EElPDFError&) {
    ok = false;
  }
  FFile->SetRequiresRewrite(rewrite);
  return ok;
}

ByteArray Parser::RepairLiteralString(int64_t start) {
  R.Seek(start + 1);
  ByteArray raw{'('};
  int depth = 0, trials = 0;
  bool escaped = false;
  while (!R.End()) {
    uint8_t c = R.Cur();
    if ((c == '\r' || c == '\n') && !escaped) {
      int64_t lineEnd = R.Offset();
      R.SkipWhile(IsPDFWhiteSpace);
      bool cut = R.End();
      if (!cut) {
        if (++trials > kMaxRepairTrials) break;
        cut = TrialParseAt(R.Offset());
      }
      if (cut) {
        raw.insert(raw.end(), size_t(depth + 1), ')');
        FFile->SetRequiresRewrite(true);
        R.Seek(lineEnd);
        return raw;
      }
      R.Seek(lineEnd);
    }
    raw.push_back(c);
    if (LiteralStringCloses(c, depth, escaped)) {
      R.Next();
      return raw;
    }
    R.Next();
  }
  throw EElPDFParseError(PDF_ERROR_ILLEGAL_STRING, "Illegal string");
}

ByteArray Parser::HexString() {
  ByteArray raw{'<'};
  while (!R.End() && R.Cur() != '>') {
    if (IsPDFHexDigit(R.Cur())) raw.push_back(R.Cur());
    R.Next();
  }
  if (R.End()) UnexpectedEOF();
  raw.push_back('>');
  R.Next();
  return raw;
}

// --- containers ------------------------------------------------------------------

// Elements up to the closing bracket. Integers wait (two at most) until it is
// known whether "N G R" follows. Comments keep their bytes in the white space
// of what precedes them.
TElPDFObject* Parser::Container(bool dictionary, int64_t offset, int depth) {
  TElPDFNestingGuard guard;
  TElPDFArray* c = dictionary ? new TElPDFDictionary(FFile) : new TElPDFArray(FFile);
  c->SetSourceOffset(offset);
  ByteArray spill;
  const int64_t space = R.Offset();
  R.SkipWhile(IsPDFWhiteSpace);
  c->SetOpening(R.Since(space, spill));
  // The elements are collected first and handed to the container at once.
  TElPDFContainerScratch& scratch = PDFContainerScratch();
  std::vector<TElPDFArray::Item>& items = scratch.Items;
  HeldNumbers held;
  TElPDFName* key = nullptr;
  bool haveKey = false;
  std::string& keyName = scratch.KeyName;
  ByteArray& keyBytes = scratch.KeyBytes;
  TElPDFObject* last = nullptr;

  auto place = [&](TElPDFObject* o) {
    if (!dictionary) {
      items.emplace_back(std::string_view(), o);
      last = o;
      return;
    }
    if (!haveKey) {
      key = PDFCast<TElPDFName>(o);
      if (!key) BadObject();
      keyName = key->GetName();
      // One buffer for every key of the container.
      keyBytes.assign(key->RawData().begin(), key->RawData().end());
      Append(keyBytes, key->GetTrailingData());
      FFile->DiscardOwnedObject(key);
      key = nullptr;
      haveKey = true;
      return;
    }
    items.push_back(TElPDFDictionary::ParsedEntry(keyName, keyBytes, o));
    haveKey = false;
    last = o;
  };
  auto flush = [&] {
    if (dictionary && held.size() == 2) BadObject();
    for (auto* h : held) place(h);
    held.clear();
  };

  bool closed = false;
  while (true) {
    if (dictionary && !haveKey && held.empty()) {
      // A key is read here, as its bytes and its text: it never becomes an
      // object of its own.
      R.SkipWhile(IsPDFWhiteSpace);
      if (!R.End() && R.Cur() == '/') {
        const int64_t at = R.Offset();
        R.Next();
        R.SkipWhile(IsPDFRegular);
        const ByteSpan raw = R.Since(at, spill);
        bool valid;
        keyName = DecodePDFName(raw, valid);
        keyBytes.assign(raw.begin(), raw.end());
        const int64_t space = R.Offset();
        R.SkipWhile(IsPDFWhiteSpace);
        Append(keyBytes, R.Since(space, spill));
        haveKey = true;
        continue;
      }
    }
    if (held.empty() && (!dictionary || haveKey))
      if (TElPDFRef* ref = PlainReference()) {
        place(ref);
        continue;
      }
    int64_t before = R.Offset();
    TElPDFObject* o = Value(depth + 1);
    if (!o) break;
    const Kind kind = FKind;
    if (kind == kComment) {
      auto* comment = static_cast<TElPDFComment*>(o);
      ByteArray bytes = ToByteArray(comment->RawData());
      Append(bytes, comment->GetTrailingData());
      if (!held.empty()) {
        ByteArray t = ToByteArray(held.back()->GetTrailingData());
        Append(t, bytes);
        held.back()->SetTrailingData(t);
      } else if (haveKey) {
        Append(keyBytes, bytes);
      } else if (last) {
        ByteArray t = ToByteArray(last->GetTrailingData());
        Append(t, bytes);
        last->SetTrailingData(t);
      } else {
        ByteArray t = ToByteArray(c->GetOpening());
        Append(t, bytes);
        c->SetOpening(t);
      }
      FFile->DiscardOwnedObject(comment);
      continue;
    }
    if (kind == kEndA || kind == kEndD) {
      if (dictionary != (kind == kEndD)) BadObject();
      FFile->DiscardOwnedObject(o);
      closed = true;
      break;
    }
    if (kind == kEndObj) {
      // An unterminated container ends where its object does.
      R.Seek(before);
      R.SkipWhile(IsPDFWhiteSpace);
      FFile->SetRequiresRewrite(true);
      break;
    }
    if (kind == kXRef) BadObject();
    if (kind == kRef) {
      auto* ref = static_cast<TElPDFRef*>(o);
      if (held.size() != 2) throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
      FFile->MakeReference(held[0], held[1], ref);
      FFile->DiscardOwnedObject(held[1]);
      FFile->DiscardOwnedObject(held[0]);
      held.clear();
      place(ref);
      continue;
    }
    if (kind == kIndirect) {
      auto* ind = static_cast<TElPDFIndirect*>(o);
      if (held.size() != 2)
        throw EElPDFParseError(PDF_ERROR_INVALID_INDIRECT, "Invalid indirect object");
      int64_t n = held[0]->GetIntValue(), g = held[1]->GetIntValue();
      if (n < 0 || n > INT32_MAX || g < 0 || g > INT32_MAX)
        throw EElPDFParseError(PDF_ERROR_INVALID_INDIRECT, "Invalid indirect object");
      ind->SetNumber(int32_t(n));
      ind->SetGeneration(int32_t(g));
      held.clear();
      place(ind);
      continue;
    }
    if (LastIsInteger(o)) {
      if (held.size() == 2) {
        if (dictionary) BadObject();
        place(held[0]);
        held.PopFront();
      }
      held.push_back(static_cast<TElPDFReal*>(o));
      continue;
    }
    flush();
    place(o);
  }
  flush();
  // A key without a value is no entry.
  if (haveKey) BadObject();
  if (closed) {
    const int64_t after = R.Offset();
    R.SkipWhile(IsPDFWhiteSpace);
    c->SetTrailingData(R.Since(after, spill));
  }
  c->AdoptItems(items);
  // Its bytes, and its length, are made when first asked for.
  c->FinishParsed();
  return c;
}

// "N G R" with plain digits and white space only, the usual form of a
// reference: read as one object, its bytes as they stand. Anything else
// (signs, comments, long numbers, a following regular byte) is left to the
// general reading, which holds the numbers until the "R".
TElPDFRef* Parser::PlainReference() {
  R.SkipWhile(IsPDFWhiteSpace);
  if (R.End() || !IsPDFDigit(R.Cur())) return nullptr;
  const int64_t at = R.Offset();
  auto digits = [&](int most, int64_t& v) {
    int k = 0;
    for (v = 0; !R.End() && IsPDFDigit(R.Cur()); R.Next()) {
      if (++k > most) return false;
      v = v * 10 + (R.Cur() - '0');
    }
    return k > 0;
  };
  auto space = [&] {
    bool any = false;
    for (; !R.End() && IsPDFWhiteSpace(R.Cur()); R.Next()) any = true;
    return any;
  };
  int64_t number = 0, generation = 0;
  if (digits(9, number) && space() && digits(5, generation) && space() && !R.End() && R.Cur() == 'R') {
    R.Next();
    if (R.End() || !IsPDFRegular(R.Cur())) {
      ByteArray spill;
      auto* ref = Scalar<TElPDFRef>(R.Since(at, spill), at);
      ref->SetReadReference(int32_t(number), int32_t(generation));
      return ref;
    }
  }
  R.Seek(at);
  return nullptr;
}

// --- indirect objects ------------------------------------------------------------

ByteArray Parser::TokenAfterComments(int64_t& start) {
  while (true) {
    R.SkipWhile(IsPDFWhiteSpace);
    if (R.End() || R.Cur() != '%') break;
    R.SkipWhile(IsPDFNotEOL);
  }
  start = R.Offset();
  return Token();
}

// After a token that is not "endobj": the object still ends here when what
// follows starts something else (the next object, a section, the file's
// tail), or is a stray ">>" before "endobj".
bool Parser::ObjectEndsHere(int64_t tokenStart) {
  R.Seek(tokenStart);
  TokenAfterComments(tokenStart);
  R.Seek(tokenStart);
  if (!R.End() && R.Cur() == '>') {
    R.Next();
    if (R.End() || R.Cur() != '>') return false;
    R.Next();
    int64_t s;
    if (Is(TokenAfterComments(s), "endobj")) return true;
    return false;
  }
  ByteArray first = Token();
  if (Is(first, "xref") || Is(first, "trailer") || Is(first, "startxref")) {
    R.Seek(tokenStart);
    return true;
  }
  if (AllDigits(first)) {
    R.SkipWhile(IsPDFWhiteSpace);
    ByteArray second = Token();
    R.SkipWhile(IsPDFWhiteSpace);
    if (AllDigits(second) && Is(Token(), "obj")) {
      R.Seek(tokenStart);
      return true;
    }
  }
  return false;
}

TElPDFObject* Parser::Indirect(int64_t offset, int depth) {
  auto* ind = new TElPDFIndirect(FFile);
  ind->SetSourceOffset(offset);
  ByteArray opening = R.ReadWhile(IsPDFWhiteSpace);
  if (opening.empty() || (opening[0] != '\r' && opening[0] != '\n')) {
    opening = FFile->GetLineEnd();
    FFile->SetRequiresRewrite(true);
  }
  ind->SetOpening(opening);
  TElPDFObject* value;
  do {
    value = Value(depth + 1);
  } while (PDFCast<TElPDFComment>(value));
  if (!value) UnexpectedEOF();
  bool ended = false;
  if (PDFCast<TPDFEndObj>(value)) {
    value = new TElPDFNull(FFile);
    ended = true;
  } else if (PDFCast<TPDFEndA>(value) || PDFCast<TPDFEndD>(value) ||
             PDFCast<TElPDFXRef>(value) || PDFCast<TElPDFIndirect>(value)) {
    BadObject();
  }
  if (!ended) {
    int64_t start;
    ByteArray token = TokenAfterComments(start);
    if (token.empty() && R.End()) UnexpectedEOF();
    if (Is(token, "stream")) {
      auto* dict = PDFCast<TElPDFDictionary>(value);
      if (!dict) throw EElPDFParseError(PDF_ERROR_ILLEGAL_STREAM_DICTIONARY, "Illegal stream dictionary");
      value = StreamBody(dict, depth);
      token = TokenAfterComments(start);
      if (token.empty() && R.End()) UnexpectedEOF();
    }
    if (token.size() > 6 && StartsWith(token, "endobj")) {
      R.Seek(start + 6);
      token.resize(6);
    }
    if (Is(token, "enbobj")) {
      FFile->SetRequiresRewrite(true);
    } else if (!Is(token, "endobj")) {
      // A misspelt "endobj" is stepped over when what follows it starts
      // something else.
      int64_t after = start + int64_t(token.size());
      if (!ObjectEndsHere(start) && (token.empty() || !ObjectEndsHere(after))) {
        R.Seek(start);
        BadObject();
      }
      FFile->SetRequiresRewrite(true);
    }
  }
  ind->SetValue(value);
  ind->MoveTrailingData(R.ReadWhile(IsPDFWhiteSpace));
  ind->SetLength(R.Offset() - offset);
  return ind;
}

// --- streams ---------------------------------------------------------------------

// The declared /Length; an indirect one is read through its entry at once.
// Reading the object being parsed again would not end, so that raises.
int64_t Parser::DeclaredLength(TElPDFDictionary* dict, bool& known) {
  known = false;
  TElPDFObject* v = dict->GetValue("Length");
  if (auto* ref = dynamic_cast<TElPDFRef*>(v)) {
    // Not a parse failure: recovery would only meet it again.
    if (FFile->IsObjectBeingRead(ref->GetNumber(), ref->GetGeneration()))
      throw EElPDFError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
    TElPDFIndirect* ind = nullptr;
    try {
      if (TElPDFRef* table = FFile->FindObject(ref->GetNumber(), ref->GetGeneration()))
        ind = table->GetIndirect();
      else
        ind = FFile->ReadIndirectObject(FFile->GetStream(), ref->GetNumber(), ref->GetGeneration());
    } catch (const EElPDFError&) {
      ind = nullptr;
    }
    v = ind ? ind->GetValue() : nullptr;
  }
  if (!v) return 0;
  if (!IsInteger(v)) throw EElPDFParseError(PDF_ERROR_ILLEGAL_STREAM_DICTIONARY, "Illegal stream dictionary");
  int64_t n = static_cast<TElPDFReal*>(v)->GetIntValue();
  known = n >= 0;
  return known ? n : 0;
}

// Length of the data when "endstream" followed by "endobj" lies in
// [from, to) of the data; -1 when none does.
int64_t Parser::FindStreamEnd(int64_t dataOffset, int64_t from, int64_t to) {
  int64_t left = R.Size() - dataOffset;
  if (from < 0) from = 0;
  if (to < 0 || to > left) to = left;
  if (from >= to) return -1;
  // "endstream" and the "endobj" after it may reach past `to`.
  ByteArray bytes = R.Range(dataOffset + from, to - from + 9 + 64);
  static const char kEnd[] = "endstream";
  for (size_t i = 0; i + 9 <= bytes.size() && int64_t(i) < to - from; ++i) {
    if (bytes[i] != 'e' || std::memcmp(bytes.data() + i, kEnd, 9) != 0) continue;
    int64_t at = from + int64_t(i);
    int64_t len = at;
    ByteArray before = R.Range(dataOffset + at - 2, 2);
    if (at >= 1 && before.size() == 2 && before[1] == '\n') {
      --len;
      if (at >= 2 && before[0] == '\r') --len;
    }
    R.Seek(dataOffset + at + 9);
    int64_t s;
    if (Is(TokenAfterComments(s), "endobj") && len >= 0) return len;
  }
  return -1;
}

TElPDFStream* Parser::StreamBody(TElPDFDictionary* dict, int depth) {
  (void)depth;
  // Objects read out of decoded data have no file bytes to point at.
  if (!FSource) BadObject();
  R.SkipWhile([](uint8_t c) { return c == ' '; });
  if (R.End()) UnexpectedEOF();
  ByteArray lineEnd;
  if (R.Cur() == '\r') {
    lineEnd.push_back('\r');
    if (!R.Next()) UnexpectedEOF();
  }
  if (R.Cur() == '\n') {
    lineEnd.push_back('\n');
    R.Next();
  }
  int64_t dataOffset = R.Offset();
  bool known;
  int64_t length = DeclaredLength(dict, known);
  int64_t size = R.Size();
  ByteArray closing, token;
  int64_t tokenStart = dataOffset;
  if (known && length < size && dataOffset + length + 1 < size) {
    R.Seek(dataOffset + length);
    closing = R.ReadWhile(IsPDFWhiteSpace);
    tokenStart = R.Offset();
    token = Token();
  } else {
    known = false;
    length = 0;
  }
  if (!Is(token, "endstream")) {
    int64_t found = -1;
    if (Is(token, "endobj")) {
      if (known) found = FindStreamEnd(dataOffset, length - 1000, length);
      if (found < 0) found = FindStreamEnd(dataOffset, 0, length);
    } else {
      if (known) found = FindStreamEnd(dataOffset, length - 1000, length + 1000);
      if (found < 0) found = FindStreamEnd(dataOffset, 0, size - dataOffset - 10);
      if (found < 0) InvalidStreamData();
    }
    FFile->SetRequiresRewrite(true);
    if (found < 0) {
      // The declared data is kept and the missing keyword is written anew.
      auto* s = new TElPDFStream(FFile);
      s->SetDictionary(dict);
      s->SetOpening(FFile->GetLineEnd());
      s->SetClosing(FFile->GetLineEnd());
      ByteArray raw = BytesOf("stream");
      Append(raw, FFile->GetLineEnd());
      s->SetRawData(raw);
      ByteArray tail = FFile->GetLineEnd();
      Append(tail, "endstream");
      s->SetSourceLocation(FSource, dataOffset, length, tail);
      s->SetSourceOffset(dataOffset);
      s->SetLength(int64_t(raw.size()) + length + int64_t(tail.size()));
      R.Seek(tokenStart);
      return s;
    }
    length = found;
    R.Seek(dataOffset + length);
    closing = R.ReadWhile(IsPDFWhiteSpace);
    if (!Is(Token(), "endstream")) InvalidStreamData();
    // The dictionary says what the data holds when it is written again.
    auto* n = new TElPDFReal(FFile);
    n->SetIntValue(length);
    dict->SetValue("Length", n);
    dict->SetChanged(true);
  }
  if (closing.empty()) closing = FFile->GetLineEnd();
  int64_t tailEnd = R.Offset();
  auto* s = new TElPDFStream(FFile);
  s->SetDictionary(dict);
  s->SetOpening(lineEnd);
  s->SetClosing(closing);
  ByteArray raw = BytesOf("stream");
  Append(raw, lineEnd);
  s->SetRawData(raw);
  ByteArray tail = R.Range(dataOffset + length, tailEnd - dataOffset - length);
  s->SetSourceLocation(FSource, dataOffset, length, tail);
  s->SetSourceOffset(dataOffset - int64_t(raw.size()));
  s->SetLength(int64_t(raw.size()) + length + int64_t(tail.size()));
  R.Seek(tailEnd);
  s->MoveTrailingData(R.ReadWhile(IsPDFWhiteSpace));
  return s;
}

// --- cross-reference sections ----------------------------------------------------

TElPDFObject* Parser::Section(bool table, int64_t offset, int depth) {
  ByteArray raw;
  if (table) {
    Append(raw, "xref");
    Append(raw, R.ReadWhile(IsPDFWhiteSpace));
    int lines = 0;
    while (true) {
      if (R.End()) InvalidTable();
      ByteArray first = Token();
      if (!AllDigits(first)) {
        ByteArray t = first;
        TrimPDFWhiteSpace(t);
        if (!Is(t, "trailer")) InvalidTable();
        break;
      }
      Append(raw, first);
      Append(raw, R.ReadWhile(IsPDFWhiteSpace));
      ByteArray countText = Token();
      Append(raw, countText);
      Append(raw, R.ReadWhile(IsPDFWhiteSpace));
      int64_t count = -1;
      if (!countText.empty() && countText[0] == '-') InvalidTable();
      if (AllDigits(countText) && countText.size() < 12) count = StrToInt64(StringOf(countText));
      if (count < 0) InvalidTable();
      for (int64_t i = 0; i < count && !R.End(); ++i) {
        if (++lines > kMaxSectionLines) InvalidTable();
        Append(raw, R.ReadWhile(IsPDFNotEOL));
        Append(raw, R.ReadWhile(IsPDFWhiteSpace));
      }
    }
  }
  Append(raw, "trailer");
  Append(raw, R.ReadWhile(IsPDFWhiteSpace));
  TElPDFObject* value;
  do {
    value = Value(depth + 1);
  } while (PDFCast<TElPDFComment>(value));
  auto* trailer = PDFCast<TElPDFDictionary>(value);
  if (!trailer) InvalidTable();
  Append(raw, trailer->RawData());
  Append(raw, trailer->GetTrailingData());
  // The file's tail: "startxref", the offset line and the end marker.
  int64_t back = R.Offset();
  if (Is(Token(), "startxref")) {
    Append(raw, "startxref");
    Append(raw, R.ReadWhile(IsPDFWhiteSpace));
    Append(raw, R.ReadWhile(IsPDFNotEOL));
    Append(raw, R.ReadWhile(IsPDFWhiteSpace));
    int64_t lineStart = R.Offset();
    ByteArray line = R.ReadWhile(IsPDFNotEOL);
    if (StartsWith(line, "%%EOF") && line.size() > 5) {
      R.Seek(lineStart + 5);
      Append(raw, "%%EOF\r\n");
    } else if (StartsWith(line, "%%")) {
      Append(raw, line);
      Append(raw, R.ReadWhile(IsPDFWhiteSpace));
    } else {
      R.Seek(lineStart);
    }
  } else {
    R.Seek(back);
  }
  auto* x = new TElPDFXRef(FFile);
  x->SetRawData(raw);
  x->SetSourceOffset(offset);
  x->SetLength(R.Offset() - offset);
  x->SetTrailer(trailer);
  return x;
}

// --- dispatch --------------------------------------------------------------------

TElPDFObject* Parser::Value(int depth) {
  R.SkipWhile(IsPDFWhiteSpace);
  FKind = kOther;
  if (R.End()) return nullptr;
  int64_t offset = R.Offset();
  uint8_t c = R.Cur();
  switch (c) {
    case '/':
      R.Next();
      R.SkipWhile(IsPDFRegular);
      return Returned(TokenScalar<TElPDFName>(offset), kName);
    case '%': {
      ByteArray raw = R.ReadWhile(IsPDFNotEOL);
      if (!R.End()) {
        bool cr = R.Cur() == '\r';
        raw.push_back(R.Cur());
        R.Next();
        if (cr && !R.End() && R.Cur() == '\n') {
          raw.push_back('\n');
          R.Next();
        }
      }
      return Returned(Scalar<TElPDFComment>(raw, offset), kComment);
    }
    case '(':
      return Returned(Scalar<TElPDFString>(LiteralString(offset), offset), kOther);
    case '<':
      R.Next();
      if (!R.End() && R.Cur() == '<') {
        R.Next();
        return Returned(Container(true, offset, depth), kOther);
      }
      return Returned(Scalar<TElPDFString>(HexString(), offset), kOther);
    case '[':
      R.Next();
      return Returned(Container(false, offset, depth), kOther);
    case ']':
      R.Next();
      return Returned(new TPDFEndA(FFile), kEndA);
    case '>':
      R.Next();
      if (R.End() || R.Cur() != '>') BadObject();
      R.Next();
      return Returned(new TPDFEndD(FFile), kEndD);
    default:
      break;
  }
  if (c == '+' || c == '-' || c == '.' || IsPDFDigit(c)) {
    R.SkipWhile(IsPDFRegular);
    return Returned(TokenScalar<TElPDFReal>(offset), kNumber);
  }
  ByteArray token = Token();
  if (Is(token, "R")) return Returned(Scalar<TElPDFRef>(token, offset), kRef);
  if (Is(token, "null")) return Returned(Scalar<TElPDFNull>(token, offset), kOther);
  if (Is(token, "true") || Is(token, "false")) return Returned(Scalar<TElPDFBoolean>(token, offset), kOther);
  if (Is(token, "obj")) return Returned(Indirect(offset, depth), kIndirect);
  if (Is(token, "xref") || Is(token, "trailer")) return Returned(Section(Is(token, "xref"), offset, depth), kXRef);
  if (Is(token, "endobj")) return Returned(new TPDFEndObj(FFile), kEndObj);
  R.Seek(offset);
  throw EElPDFParseError(PDF_ERROR_UNEXPECTED_CHARACTER, "Unexpected character");
}

}  // namespace

// --- the parser of the file layer ------------------------------------------------

TElPDFParser::TElPDFParser(TElPDFFile* file, TElStream& stream, bool decodedData)
    : FFile(file), FStream(stream), FReader(std::make_unique<TElPDFByteReader>(stream)), FDecodedData(decodedData) {
  FReader->Seek(stream.GetPosition());
}

TElPDFParser::~TElPDFParser() = default;

int64_t TElPDFParser::GetPosition() const { return FReader->Offset(); }
void TElPDFParser::SetPosition(int64_t position) { FReader->Seek(position); }
int64_t TElPDFParser::GetSize() const { return FReader->Size(); }
ByteArray TElPDFParser::ReadAt(int64_t position, int64_t count) { return FReader->Range(position, count); }
void TElPDFParser::Sync() { FStream.SetPosition(FReader->Offset()); }

TElPDFObject* TElPDFParser::Next() {
  TElPDFByteReader& r = *FReader;
  int64_t start = r.Offset();
  FLastStart = start;
  if (!r.End() && (r.Cur() == 0xEF || r.Cur() == 0xFE || r.Cur() == 0xFF)) {
    uint8_t first = r.Cur();
    const char* rest = first == 0xEF ? "\xBB\xBF" : first == 0xFE ? "\xFF" : "\xFE";
    for (const char* p = rest; *p; ++p)
      if (!r.Next() || r.Cur() != uint8_t(*p)) {
        r.Seek(start);
        throw EElPDFParseError(PDF_ERROR_UNEXPECTED_CHARACTER, "Unexpected character");
      }
    FFile->SetRequiresRewrite(true);
    r.Next();
  }
  r.SkipWhile(IsPDFWhiteSpace);
  FLastStart = r.Offset();
  TElPDFArenaScope scope(FFile->GetArena());
  Parser p(FFile, r, FDecodedData ? nullptr : &FStream);
  int64_t objectStart = r.Offset();
  try {
    return p.Value(0);
  } catch (...) {
    r.Seek(objectStart);
    throw;
  }
}

bool IsPDFKeywordAt(TElPDFParser& parser, int64_t position, const char* keyword) {
  size_t n = std::strlen(keyword);
  ByteArray b = parser.ReadAt(position, int64_t(n) + 1);
  if (b.size() < n || std::memcmp(b.data(), keyword, n) != 0) return false;
  return b.size() == n || IsSpaceOrDelimiter(b[n]);
}

TElPDFObject* TElPDFFile::ParseObject(TElStream& stream) {
  TElPDFParser parser(this, stream);
  try {
    TElPDFObject* o = parser.Next();
    parser.Sync();
    return o;
  } catch (...) {
    parser.Sync();
    throw;
  }
}

TElPDFRef* TElPDFFile::MakeReference(TElPDFReal* number, TElPDFReal* generation, TElPDFObject* r) {
  auto* ref = dynamic_cast<TElPDFRef*>(r);
  int64_t n = number->GetIntValue(), g = generation->GetIntValue();
  if (!ref || n < 0 || n > INT32_MAX || g < 0 || g > INT32_MAX)
    throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
  ByteArray raw = ToByteArray(number->RawData());
  for (ByteSpan part : {number->GetTrailingData(), ByteSpan(generation->RawData()), generation->GetTrailingData()})
    raw.insert(raw.end(), part.begin(), part.end());
  raw.push_back('R');
  // The bytes first: a reference whose bytes already say it builds no text.
  ref->SetRawData(raw);
  ref->SetReference(int32_t(n), int32_t(g));
  if (!std::equal(raw.begin(), raw.end(), ref->RawData().begin(), ref->RawData().end())) ref->SetRawData(raw);
  ref->SetSourceOffset(number->GetSourceOffset());
  ref->SetLength(int64_t(raw.size()));
  return ref;
}

}  // namespace ovik
