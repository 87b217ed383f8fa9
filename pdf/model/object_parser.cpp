// Reading PDF syntax: one token or direct object at a time. Every object
// keeps the bytes it was read from and the white space after it, so what is
// read writes back byte for byte.
#include <cstring>

#include "pdf/model/pdf_bytes.h"
#include "pdf/model/pdf_errors.h"
#include "pdf/model/pdf_file.h"
#include "rtl/text.h"

namespace ovik {
namespace {

// Holds one byte read ahead of the stream's position.
class Reader {
public:
  explicit Reader(TElStream& s) : FStream(s), FSize(s.GetSize()) {}
  bool Next() {
    uint8_t b;
    if (!FEnd && FStream.GetPosition() < FSize && FStream.Read(&b, 1) == 1) {
      FCur = b;
      return true;
    }
    FEnd = true;
    return false;
  }
  bool End() const noexcept { return FEnd; }
  uint8_t Cur() const noexcept { return FCur; }
  // Offset of the current byte.
  int64_t Offset() { return FEnd ? FSize : FStream.GetPosition() - 1; }
  // Collects bytes while they pass the test.
  ByteArray ReadWhile(bool (*test)(uint8_t)) {
    ByteArray out;
    while (!FEnd && test(FCur)) {
      out.push_back(FCur);
      Next();
    }
    return out;
  }
  void PutBack() {
    if (!FEnd) FStream.Seek(-1, soCurrent);
  }

private:
  TElStream& FStream;
  int64_t FSize;
  uint8_t FCur = 0;
  bool FEnd = false;
};

[[noreturn]] void BadObject() { throw EElPDFParseError(PDF_ERROR_BAD_OBJECT, "Bad object"); }

class Parser {
public:
  Parser(TElPDFFile* file, Reader& r) : FFile(file), R(r) {}
  TElPDFObject* Value(int depth);

private:
  template <class T>
  T* Scalar(ByteArray raw, int64_t offset) {
    auto* o = new T(FFile);
    o->SetRawData(raw);
    o->SetSourceOffset(offset);
    o->SetLength(int64_t(raw.size()));
    o->SetTrailingData(R.ReadWhile(IsPDFWhiteSpace));
    return o;
  }
  ByteArray LiteralString();
  ByteArray HexString();
  TElPDFObject* Container(bool dictionary, int64_t offset, int depth);

  TElPDFFile* FFile;
  Reader& R;
};

ByteArray Parser::LiteralString() {
  ByteArray raw{'('};
  int depth = 0;
  bool escaped = false;
  while (R.Next()) {
    uint8_t c = R.Cur();
    raw.push_back(c);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        R.Next();
        return raw;
      }
      --depth;
    }
  }
  throw EElPDFParseError(PDF_ERROR_ILLEGAL_STRING, "Illegal string");
}

ByteArray Parser::HexString() {
  ByteArray raw{'<'};
  while (!R.End() && R.Cur() != '>') {
    if (IsPDFHexDigit(R.Cur())) raw.push_back(R.Cur());
    R.Next();
  }
  if (R.End()) throw EElPDFParseError(PDF_ERROR_UNEXPECTED_EOF, "Unexpected EOF");
  raw.push_back('>');
  R.Next();
  return raw;
}

// Elements up to the closing bracket. Integers wait (two at most) until it is
// known whether "N G R" follows. Comments keep their bytes in the white space
// of what precedes them.
TElPDFObject* Parser::Container(bool dictionary, int64_t offset, int depth) {
  TElPDFNestingGuard guard;
  TElPDFArray* c = dictionary ? new TElPDFDictionary(FFile) : new TElPDFArray(FFile);
  auto* dict = dynamic_cast<TElPDFDictionary*>(c);
  c->SetSourceOffset(offset);
  c->SetOpening(R.ReadWhile(IsPDFWhiteSpace));
  std::vector<TElPDFReal*> held;
  TElPDFName* key = nullptr;
  ByteArray keyBytes;
  TElPDFObject* last = nullptr;

  auto place = [&](TElPDFObject* o) {
    if (!dictionary) {
      c->Add(o);
      last = o;
      return;
    }
    if (!key) {
      key = dynamic_cast<TElPDFName*>(o);
      if (!key) BadObject();
      keyBytes = key->RawData();
      keyBytes.insert(keyBytes.end(), key->GetTrailingData().begin(), key->GetTrailingData().end());
      return;
    }
    dict->AddParsedEntry(key->GetName(), keyBytes, o);
    key = nullptr;
    last = o;
  };
  auto flush = [&] {
    if (dictionary && held.size() == 2) BadObject();
    for (auto* h : held) place(h);
    held.clear();
  };

  bool closed = false;
  while (TElPDFObject* o = Value(depth + 1)) {
    if (auto* comment = dynamic_cast<TElPDFComment*>(o)) {
      ByteArray bytes = comment->RawData();
      bytes.insert(bytes.end(), comment->GetTrailingData().begin(), comment->GetTrailingData().end());
      if (!held.empty()) {
        ByteArray t = held.back()->GetTrailingData();
        t.insert(t.end(), bytes.begin(), bytes.end());
        held.back()->SetTrailingData(t);
      } else if (key) {
        keyBytes.insert(keyBytes.end(), bytes.begin(), bytes.end());
      } else if (last) {
        ByteArray t = last->GetTrailingData();
        t.insert(t.end(), bytes.begin(), bytes.end());
        last->SetTrailingData(t);
      } else {
        ByteArray t = c->GetOpening();
        t.insert(t.end(), bytes.begin(), bytes.end());
        c->SetOpening(t);
      }
      continue;
    }
    if (dynamic_cast<TPDFEndA*>(o) || dynamic_cast<TPDFEndD*>(o)) {
      if (dictionary != bool(dynamic_cast<TPDFEndD*>(o))) BadObject();
      closed = true;
      break;
    }
    if (auto* ref = dynamic_cast<TElPDFRef*>(o)) {
      if (held.size() != 2) throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
      FFile->MakeReference(held[0], held[1], ref);
      held.clear();
      place(ref);
      continue;
    }
    if (auto* n = dynamic_cast<TElPDFReal*>(o); n && n->IsInteger()) {
      if (held.size() == 2) {
        if (dictionary) BadObject();
        place(held[0]);
        held.erase(held.begin());
      }
      held.push_back(n);
      continue;
    }
    flush();
    place(o);
  }
  flush();
  // A key without a value is no entry.
  if (key) BadObject();
  if (closed) c->SetTrailingData(R.ReadWhile(IsPDFWhiteSpace));
  c->SetChanged(true);
  c->SetLength(int64_t(c->RawData().size()));
  return c;
}

TElPDFObject* Parser::Value(int depth) {
  R.ReadWhile(IsPDFWhiteSpace);
  if (R.End()) return nullptr;
  int64_t offset = R.Offset();
  uint8_t c = R.Cur();
  switch (c) {
    case '/': {
      ByteArray raw{'/'};
      R.Next();
      ByteArray rest = R.ReadWhile(IsPDFRegular);
      raw.insert(raw.end(), rest.begin(), rest.end());
      return Scalar<TElPDFName>(raw, offset);
    }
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
      return Scalar<TElPDFComment>(raw, offset);
    }
    case '(':
      return Scalar<TElPDFString>(LiteralString(), offset);
    case '<':
      R.Next();
      if (!R.End() && R.Cur() == '<') {
        R.Next();
        return Container(true, offset, depth);
      }
      return Scalar<TElPDFString>(HexString(), offset);
    case '[':
      R.Next();
      return Container(false, offset, depth);
    case ']':
      R.Next();
      return new TPDFEndA(FFile);
    case '>':
      R.Next();
      if (R.End() || R.Cur() != '>') BadObject();
      R.Next();
      return new TPDFEndD(FFile);
    default:
      break;
  }
  if (c == '+' || c == '-' || c == '.' || IsPDFDigit(c)) return Scalar<TElPDFReal>(R.ReadWhile(IsPDFRegular), offset);
  ByteArray token = R.ReadWhile(IsPDFRegular);
  std::string t = StringOf(token);
  if (t == "R") return Scalar<TElPDFRef>(token, offset);
  if (t == "null") return Scalar<TElPDFNull>(token, offset);
  if (t == "true" || t == "false") return Scalar<TElPDFBoolean>(token, offset);
  if (t == "endobj") return new TPDFEndObj(FFile);
  throw EElPDFParseError(PDF_ERROR_UNEXPECTED_CHARACTER, "Unexpected character");
}

}  // namespace

TElPDFObject* TElPDFFile::ParseObject(TElStream& stream) {
  Reader r(stream);
  r.Next();
  if (!r.End() && (r.Cur() == 0xEF || r.Cur() == 0xFE || r.Cur() == 0xFF)) {
    uint8_t first = r.Cur();
    const char* rest = first == 0xEF ? "\xBB\xBF" : first == 0xFE ? "\xFF" : "\xFE";
    for (const char* p = rest; *p; ++p)
      if (!r.Next() || r.Cur() != uint8_t(*p))
        throw EElPDFParseError(PDF_ERROR_UNEXPECTED_CHARACTER, "Unexpected character");
    FRequiresRewrite = true;
    r.Next();
  }
  Parser p(this, r);
  TElPDFObject* o = p.Value(0);
  r.PutBack();
  return o;
}

TElPDFRef* TElPDFFile::MakeReference(TElPDFReal* number, TElPDFReal* generation, TElPDFObject* r) {
  auto* ref = dynamic_cast<TElPDFRef*>(r);
  int64_t n = number->GetIntValue(), g = generation->GetIntValue();
  if (!ref || n < 0 || n > INT32_MAX || g < 0 || g > INT32_MAX)
    throw EElPDFParseError(PDF_ERROR_INVALID_REFERENCE, "Invalid reference");
  ByteArray raw = number->RawData();
  for (const ByteArray* part : {&number->GetTrailingData(), &generation->RawData(), &generation->GetTrailingData()})
    raw.insert(raw.end(), part->begin(), part->end());
  raw.push_back('R');
  ref->SetReference(int32_t(n), int32_t(g));
  ref->SetRawData(raw);
  ref->SetSourceOffset(number->GetSourceOffset());
  ref->SetLength(int64_t(raw.size()));
  return ref;
}

}  // namespace ovik
