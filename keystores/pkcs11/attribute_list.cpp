/*
 * Keeps attributes as two parallel vectors, lays them out as the record array a PKCS#11 module
 * expects, and reads and writes attributes of token objects. WriteTemplate is called twice, first
 * for the size and then to write, as TElPKCS11Template does with its own block. Every read passes
 * through ReadAttribute, which uses a thread-local map of answers while a TElPKCS11ReadScope is
 * alive and asks the module directly otherwise. The typed getters decode what it returns and fall
 * back to the caller's default when there is no usable value.
 */
#include "keystores/pkcs11/attribute_list.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <tuple>

#include "keystores/pkcs11/dyn_struct.h"
#include "keystores/pkcs11/module.h"

namespace ovik {

using namespace p11;

// The four settings describe the record layout and must be those of the module that will receive
// the template; the other constructor takes them from the module itself.
TElPKCS11AttributeList::TElPKCS11AttributeList(int32_t Alignment, int32_t PointerSize,
                                               int32_t LongIntSize, bool AnsiCPaddingMode)
    : FAlignment(Alignment),
      FPointerSize(PointerSize),
      FLongIntSize(LongIntSize),
      FAnsiCPaddingMode(AnsiCPaddingMode) {}

TElPKCS11AttributeList::TElPKCS11AttributeList(const TElPKCS11Module& m)
    : TElPKCS11AttributeList(m.GetAlignment(), m.GetPointerSize(), m.GetLongIntSize(),
                             m.GetAnsiCPaddingMode()) {}

// Writes the value little-endian in the module's CK_ULONG width, 4 bytes or otherwise 8. At width
// 4 the upper half is dropped: 0x102 becomes 02 01 00 00.
ByteArray TElPKCS11AttributeList::ULongBytes(uint64_t v) const {
  size_t n = FLongIntSize == 4 ? 4 : 8;
  ByteArray b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// Insertion passes allowEnd because a position equal to the count means appending; access and
// deletion need an existing entry.
void TElPKCS11AttributeList::CheckPosition(int32_t position, bool allowEnd) const {
  if (position < 0 || position > GetCount() || (!allowEnd && position == GetCount()))
    throw EListError("List index out of bounds");
}

// Reserves a place whose type and value can be set later with SetType and SetValue.
int32_t TElPKCS11AttributeList::AddEmpty() { return Add(kEmptyType, {}); }

// Copies the value and returns its index. Both vectors must grow together, since an attribute is
// the pair found at one index. Repeated types are accepted.
int32_t TElPKCS11AttributeList::Add(uint64_t type, ByteSpan value) {
  FTypes.push_back(type);
  FValues.emplace_back(value.begin(), value.end());
  return GetCount() - 1;
}

int32_t TElPKCS11AttributeList::AddULong(uint64_t type, uint64_t value) {
  return Add(type, ULongBytes(value));
}
int32_t TElPKCS11AttributeList::AddBoolean(uint64_t type, bool value) {
  uint8_t b = value ? 1 : 0;
  return Add(type, ByteSpan(&b, 1));
}
int32_t TElPKCS11AttributeList::AddByte(uint64_t type, uint32_t value) {
  uint8_t b = static_cast<uint8_t>(value);
  return Add(type, ByteSpan(&b, 1));
}
int32_t TElPKCS11AttributeList::AddWord(uint64_t type, uint32_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Add(type, b);
}
int32_t TElPKCS11AttributeList::AddUInt24(uint64_t type, uint32_t value) {
  uint8_t b[3] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16)};
  return Add(type, b);
}
// Picks the shortest form up to three bytes and the full CK_ULONG width beyond that: 0xFF takes
// one byte, 0x10001 takes three (01 00 01), and 0x1000000 takes 4 or 8 depending on the module.
// Attributes that must be a CK_ULONG need AddULong instead.
int32_t TElPKCS11AttributeList::AddInteger(uint64_t type, uint32_t value) {
  if (value < 0x100) return AddByte(type, value);
  if (value < 0x10000) return AddWord(type, value);
  if (value < 0x1000000) return AddUInt24(type, value);
  return AddULong(type, value);
}

void TElPKCS11AttributeList::InsertEmpty(int32_t position) { Insert(position, kEmptyType, {}); }

void TElPKCS11AttributeList::Insert(int32_t position, uint64_t type, ByteSpan value) {
  // Checked before either vector changes, so a bad position leaves the list as it was.
  CheckPosition(position, true);
  FTypes.insert(FTypes.begin() + position, type);
  FValues.insert(FValues.begin() + position, ByteArray(value.begin(), value.end()));
}
void TElPKCS11AttributeList::InsertULong(int32_t position, uint64_t type, uint64_t value) {
  Insert(position, type, ULongBytes(value));
}
void TElPKCS11AttributeList::InsertBoolean(int32_t position, uint64_t type, bool value) {
  uint8_t b = value ? 1 : 0;
  Insert(position, type, ByteSpan(&b, 1));
}

// Entries behind the deleted one move down, so indexes returned earlier for them are off by one.
void TElPKCS11AttributeList::Delete(int32_t position) {
  CheckPosition(position, false);
  FTypes.erase(FTypes.begin() + position);
  FValues.erase(FValues.begin() + position);
}

void TElPKCS11AttributeList::Clear() {
  FTypes.clear();
  FValues.clear();
}

// With repeated types the first entry is reported; -1 means the type is absent.
int32_t TElPKCS11AttributeList::IndexOf(uint64_t type) const {
  for (size_t i = 0; i < FTypes.size(); ++i)
    if (FTypes[i] == type) return static_cast<int32_t>(i);
  return -1;
}

uint64_t TElPKCS11AttributeList::GetType(int32_t position) const {
  CheckPosition(position, false);
  return FTypes[static_cast<size_t>(position)];
}
void TElPKCS11AttributeList::SetType(int32_t position, uint64_t type) {
  CheckPosition(position, false);
  FTypes[static_cast<size_t>(position)] = type;
}
// The reference points into the list and is valid only until the list changes.
const ByteArray& TElPKCS11AttributeList::GetValue(int32_t position) const {
  CheckPosition(position, false);
  return FValues[static_cast<size_t>(position)];
}
void TElPKCS11AttributeList::SetValue(int32_t position, ByteSpan value) {
  CheckPosition(position, false);
  FValues[static_cast<size_t>(position)].assign(value.begin(), value.end());
}

// Copies the entries but not the layout settings. Values added as CK_ULONG keep the width of the
// source list, so both lists should be meant for modules of the same width.
void TElPKCS11AttributeList::Assign(const TElPKCS11AttributeList& source) {
  if (&source == this) return;
  FTypes = source.FTypes;
  FValues = source.FValues;
}

// Puts all records first and the values behind them. With size 0 it only reports the room needed;
// otherwise size must be at least that, and returns the bytes used. Taking 24-byte records, 8-byte
// CK_ULONG and values of 1 and 8 bytes, the estimate is 32 + 39 = 71; in an 8-aligned block the
// values go to offsets 48 and 56, and size comes back as 64.
void TElPKCS11AttributeList::WriteTemplate(void* block, int32_t& size) const {
  TPKCS11Attribute rec(FAlignment, FPointerSize, FLongIntSize, FAnsiCPaddingMode);
  const uint64_t S = static_cast<uint64_t>(rec.GetSize());
  // Room to align each value to CK_ULONG wherever the block starts.
  const uint64_t pad = static_cast<uint64_t>(std::max(FLongIntSize - 1, 3));
  uint64_t estimate = 0;
  for (const ByteArray& v : FValues) estimate += S + v.size() + pad;
  // The size is passed as a signed 32-bit number, so the 64-bit sum is checked before it is
  // narrowed.
  if (estimate > 0x7FFFFFFF) throw ERozozuRazivuzeError(88080, "Template is too large");
  const int32_t E = static_cast<int32_t>(estimate);
  if (size != 0 && size < E) throw ERozozuRazivuzeError(88080, "Buffer is too small");
  if (size == 0) {
    size = E;
    return;
  }
  uint8_t* base = static_cast<uint8_t*>(block);
  const uint64_t align = FLongIntSize > 1 ? static_cast<uint64_t>(FLongIntSize) : 1;
  uint8_t* p = base + FValues.size() * S;
  for (size_t i = 0; i < FValues.size(); ++i) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    // Aligns the actual address rather than the offset, so the block itself may start anywhere.
    // The gaps depend on that start, which is why the estimate allows the largest gap for each
    // value.
    if (addr % align) p += align - addr % align;
    rec.type = FTypes[i];
    // The record stores an absolute address inside the block, so a written block must not be moved
    // or copied elsewhere for use. An empty value gets a null pointer and length 0.
    rec.pValue = FValues[i].empty() ? 0 : reinterpret_cast<uint64_t>(p);
    rec.ulValueLen = FValues[i].size();
    ByteArray image = rec.Serialize();
    std::memcpy(base + i * S, image.data(), image.size());
    if (!FValues[i].empty()) std::memcpy(p, FValues[i].data(), FValues[i].size());
    p += FValues[i].size();
  }
  size = static_cast<int32_t>(p - base);
}

// Sizes first, then writes. The size is rounded up to whole 8-byte words, 71 bytes becoming 9
// words, and the second call is told the rounded room. FBlock must not be reallocated afterwards,
// because its records point into it. An empty list leaves no block and a count of 0.
TElPKCS11Template::TElPKCS11Template(const TElPKCS11AttributeList& list)
    : FCount(static_cast<uint64_t>(list.GetCount())) {
  int32_t size = 0;
  list.WriteTemplate(nullptr, size);
  if (size == 0) return;
  FBlock.assign((static_cast<size_t>(size) + 7) / 8, 0);
  int32_t room = static_cast<int32_t>(FBlock.size() * 8);
  list.WriteTemplate(FBlock.data(), room);
}

// --- reading and writing attributes -----------------------------------------

namespace {
using ReadKey = std::tuple<const TElPKCS11Module*, uint64_t, uint64_t, uint64_t>;
// Holds either a value or the exception that reading raised, so a failed read is also remembered
// and raised again without another call to the module.
struct ReadAnswer {
  ByteArray Value;
  std::exception_ptr Failure;
};
// Null outside a read scope. Being thread-local, it needs no lock, and a scope has no effect on
// reads made by other threads.
thread_local std::map<ReadKey, ReadAnswer>* tReadAnswers = nullptr;

ByteArray ReadAttributeOnce(const TElPKCS11Module& module, uint64_t hSession, uint64_t hObject, uint64_t type);

// What a listing asks of every object, fetched in one call.
constexpr uint64_t kListedAttributes[] = {CKA_CLASS,   CKA_CERTIFICATE_TYPE, CKA_KEY_TYPE,    CKA_LABEL,
                                          CKA_ID,      CKA_SUBJECT,          CKA_EC_PARAMS,   CKA_EC_POINT,
                                          CKA_MODULUS, CKA_PUBLIC_EXPONENT};
// Room for each listed attribute. A value of 1024 bytes or more is not taken from the joint fetch
// and is read singly.
constexpr size_t kListedRoom = 1024;

// Answers what it can of the listed attributes. A module marks the lengths
// of those it cannot give "unavailable" and still returns the rest; only
// lengths below the room count, so that a record the module left alone
// (still saying the room) is never taken for a value.
void FetchListed(const TElPKCS11Module& module, uint64_t hSession, uint64_t hObject) {
  constexpr size_t n = std::size(kListedAttributes);
  std::vector<ByteArray> values(n, ByteArray(kListedRoom));
  auto rec = module.MakeStruct<TPKCS11Attribute>();
  const size_t S = static_cast<size_t>(rec->GetSize());
  // An array of 64-bit words gives the records the alignment a module may expect.
  std::vector<uint64_t> block((n * S + 7) / 8);
  auto* base = reinterpret_cast<uint8_t*>(block.data());
  for (size_t i = 0; i < n; ++i) {
    rec->type = kListedAttributes[i];
    // The module writes through these addresses, so the buffers must not be resized before the
    // call returns.
    rec->pValue = reinterpret_cast<uint64_t>(values[i].data());
    rec->ulValueLen = kListedRoom;
    ByteArray image = rec->Serialize();
    std::memcpy(base + i * S, image.data(), image.size());
  }
  const uint64_t rv = module.Call(fnC_GetAttributeValue, hSession, hObject, static_cast<void*>(base), uint64_t(n));
  // With these codes some records may still be filled in. After any other code nothing is stored,
  // and ReadAttribute goes on with a single read.
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_BUFFER_TOO_SMALL) return;
  for (size_t i = 0; i < n; ++i) {
    rec->Deserialize(ByteSpan(base + i * S, S));
    const uint64_t len = rec->ulValueLen;
    if (len >= kListedRoom) continue;
    values[i].resize(static_cast<size_t>(len));
    // A length of 0 is stored as an empty value. An answer already in the map is kept, as emplace
    // does not overwrite.
    tReadAnswers->emplace(ReadKey{&module, hSession, hObject, kListedAttributes[i]},
                          ReadAnswer{std::move(values[i]), nullptr});
  }
  // The record of a fetch that answered nothing keeps later reads single.
  tReadAnswers->emplace(ReadKey{&module, hSession, hObject, ~uint64_t(0)}, ReadAnswer{});
}
}  // namespace

// Only the outermost scope on a thread creates the map; inner ones find it present and share it,
// so their end does not discard answers.
TElPKCS11ReadScope::TElPKCS11ReadScope() : FOwner(tReadAnswers == nullptr) {
  if (FOwner) tReadAnswers = new std::map<ReadKey, ReadAnswer>();
}

// Must run on the thread that opened the scope, since the map is thread-local. Values are wiped
// before their memory is released.
TElPKCS11ReadScope::~TElPKCS11ReadScope() {
  if (!FOwner) return;
  for (auto& [key, answer] : *tReadAnswers) SecureZero(answer.Value.data(), answer.Value.size());
  delete tReadAnswers;
  tReadAnswers = nullptr;
}

// Within a scope an answer stays as first read until the scope ends, and SetAttribute does not
// update it. Code that needs to see its own changes should read outside a scope.
ByteArray TElPKCS11Utils::ReadAttribute(const TElPKCS11Module& module, uint64_t hSession,
                                        uint64_t hObject, uint64_t type) {
  if (!tReadAnswers) return ReadAttributeOnce(module, hSession, hObject, type);
  const ReadKey key{&module, hSession, hObject, type};
  auto it = tReadAnswers->find(key);
  // The joint fetch is tried only for a listed type, and not again once the marker key with type
  // ~0 is stored for this object.
  if (it == tReadAnswers->end() && !tReadAnswers->count(ReadKey{&module, hSession, hObject, ~uint64_t(0)}) &&
      std::find(std::begin(kListedAttributes), std::end(kListedAttributes), type) != std::end(kListedAttributes)) {
    FetchListed(module, hSession, hObject);
    // Looked up again because the fetch may have left out just this attribute; it is then read
    // singly below.
    it = tReadAnswers->find(key);
  }
  if (it == tReadAnswers->end()) {
    ReadAnswer a;
    try {
      a.Value = ReadAttributeOnce(module, hSession, hObject, type);
    } catch (...) {
      a.Failure = std::current_exception();
    }
    it = tReadAnswers->emplace(key, std::move(a)).first;
  }
  if (it->second.Failure) std::rethrow_exception(it->second.Failure);
  return it->second.Value;
}

namespace {
ByteArray ReadAttributeOnce(const TElPKCS11Module& module, uint64_t hSession, uint64_t hObject, uint64_t type) {
  // Most values fit a small buffer: one call then reads them, where asking
  // for the size first takes two (and every call of a file-backed token
  // reads the object's file again).
  constexpr size_t kFirstTry = 1024;
  ByteArray first(kFirstTry);
  auto rec = module.MakeStruct<TPKCS11Attribute>();
  rec->type = type;
  rec->pValue = reinterpret_cast<uint64_t>(first.data());
  rec->ulValueLen = first.size();
  uint64_t rv = module.Call(fnC_GetAttributeValue, hSession, hObject, rec->GetData(), uint64_t(1));
  // Only this code leads on to the size query; any other failure is raised at once.
  if (rv != CKR_BUFFER_TOO_SMALL) {
    CheckPKCS11Result(fnC_GetAttributeValue, rv);
    // The module changed the raw record, so the fields have to be refreshed before the length is
    // read.
    rec->ReadBack();
    if (rec->ulValueLen <= first.size()) {
      first.resize(static_cast<size_t>(rec->ulValueLen));
      return first;
    }
    // CK_UNAVAILABLE_INFORMATION, or a length past the buffer: asked again below.
  }
  // A fresh record without a buffer makes the module report the length only.
  rec = module.MakeStruct<TPKCS11Attribute>();
  rec->type = type;
  rv = module.Call(fnC_GetAttributeValue, hSession, hObject, rec->GetData(), uint64_t(1));
  CheckPKCS11Result(fnC_GetAttributeValue, rv);
  rec->ReadBack();
  // CK_UNAVAILABLE_INFORMATION (all ones at either width) and anything that
  // does not fit a signed 32-bit length give an empty value.
  if (rec->ulValueLen == 0 || rec->ulValueLen > 0x7FFFFFFF) return {};
  // Limits the allocation to 64 MiB, as the length comes from the module.
  if (rec->ulValueLen > (64u << 20)) throw EElPKCS11Error(0, "Invalid object attribute value");
  ByteArray result(static_cast<size_t>(rec->ulValueLen));
  auto rec2 = module.MakeStruct<TPKCS11Attribute>();
  rec2->type = type;
  rec2->pValue = reinterpret_cast<uint64_t>(result.data());
  rec2->ulValueLen = result.size();
  rv = module.Call(fnC_GetAttributeValue, hSession, hObject, rec2->GetData(), uint64_t(1));
  CheckPKCS11Result(fnC_GetAttributeValue, rv);
  rec2->ReadBack();
  // The module may report a shorter value on the second call than it announced; the unused tail is
  // cut off.
  if (rec2->ulValueLen < result.size()) result.resize(static_cast<size_t>(rec2->ulValueLen));
  return result;
}
}  // namespace

// An empty value counts as missing and gives Default, so callers cannot tell the two apart.
// Exceptions are handed to DefaultExceptionHandler first.
ByteArray TElPKCS11Utils::GetAttributeBytes(const TElPKCS11Module& module, uint64_t hSession,
                                            uint64_t hObject, uint64_t type, ByteSpan Default) {
  try {
    ByteArray v = ReadAttribute(module, hSession, hObject, type);
    if (!v.empty()) return v;
  } catch (...) {
    DefaultExceptionHandler();
  }
  return ByteArray(Default.begin(), Default.end());
}

bool TElPKCS11Utils::GetAttributeBoolean(const TElPKCS11Module& module, uint64_t hSession,
                                         uint64_t hObject, uint64_t type, bool Default) {
  try {
    ByteArray v = ReadAttribute(module, hSession, hObject, type);
    // Only the first byte counts, and only 1 is true; a byte such as 0xFF reads as false, not as
    // Default.
    if (!v.empty()) return v[0] == 1;
  } catch (...) {
    DefaultExceptionHandler();
  }
  return Default;
}

uint64_t TElPKCS11Utils::GetAttributeULong(const TElPKCS11Module& module, uint64_t hSession,
                                           uint64_t hObject, uint64_t type, uint64_t Default) {
  try {
    ByteArray v = ReadAttribute(module, hSession, hObject, type);
    // A CK_ULONG is 4 or 8 bytes; a value of another length is no number.
    if (v.size() == 4 || v.size() == 8) {
      uint64_t r = 0;
      // Assembled little-endian whatever the length: 03 00 00 00 gives 3.
      for (size_t i = 0; i < v.size(); ++i) r |= static_cast<uint64_t>(v[i]) << (8 * i);
      return r;
    }
  } catch (...) {
    DefaultExceptionHandler();
  }
  return Default;
}

// Accepts exactly eight ASCII digits, year, month and day: 20240229 splits into 2024, 2 and 29.
// TryEncodeDate then decides whether such a day exists, and out is to be used only when the result
// is true.
bool TElPKCS11Utils::DecodeDate(ByteSpan v, TDateTime& out) {
  if (v.size() != 8) return false;
  int parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  size_t pos = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < widths[k]; ++i, ++pos) {
      if (v[pos] < '0' || v[pos] > '9') return false;
      parts[k] = parts[k] * 10 + (v[pos] - '0');
    }
  return TryEncodeDate(parts[0], parts[1], parts[2], out);
}

TDateTime TElPKCS11Utils::GetAttributeDate(const TElPKCS11Module& module, uint64_t hSession,
                                           uint64_t hObject, uint64_t type, TDateTime Default) {
  try {
    TDateTime d;
    if (DecodeDate(ReadAttribute(module, hSession, hObject, type), d)) return d;
  } catch (...) {
    DefaultExceptionHandler();
  }
  return Default;
}

void TElPKCS11Utils::SetAttribute(const TElPKCS11Module& module, uint64_t hSession,
                                  uint64_t hObject, uint64_t type, ByteSpan value) {
  // The record takes a writable address, so the value is copied into a buffer that lives until the
  // call returns.
  ByteArray copy(value.begin(), value.end());
  auto rec = module.MakeStruct<TPKCS11Attribute>();
  rec->type = type;
  rec->pValue = copy.empty() ? 0 : reinterpret_cast<uint64_t>(copy.data());
  rec->ulValueLen = copy.size();
  uint64_t rv = module.Call(fnC_SetAttributeValue, hSession, hObject, rec->GetData(), uint64_t(1));
  CheckPKCS11Result(fnC_SetAttributeValue, rv);
}

// The result can be passed to the converter as its Algorithm. Both DH key types give 0x7407, and
// EC keys give 0x7406, not 0x7405. An unlisted type gives 0x7FFF, which no built-in converter row
// has as its algorithm; the same holds for 0x7010 and 0x7011.
uint32_t TElPKCS11Utils::KeyTypeToAlgorithm(uint64_t keyType) {
  switch (keyType) {
    case CKK_RSA: return 0x7401;
    case CKK_DSA: return 0x7402;
    case CKK_DH:
    case CKK_X9_42_DH: return 0x7407;
    case CKK_EC: return 0x7406;
    case CKK_GENERIC_SECRET: return 0x7022;
    case CKK_RC2: return 0x7004;
    case CKK_RC4: return 0x7001;
    case CKK_DES: return 0x7002;
    case CKK_DES3: return 0x7003;
    case CKK_CAST128: return 0x7013;
    case CKK_IDEA: return 0x7014;
    case CKK_AES: return 0x7005;
    case CKK_BLOWFISH: return 0x7010;
    case CKK_TWOFISH: return 0x7011;
    default: return 0x7FFF;
  }
}

}  // namespace ovik
