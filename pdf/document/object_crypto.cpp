// Object encryption of the handler base: per-object keys, RC4 and AES-CBC
// with a random IV prefix, the Identity crypt filter and the exemptions.
#include <algorithm>

#include "crypto/hash/md.h"
#include "crypto/random/random.h"
#include "pdf/document/document_errors.h"
#include "pdf/document/pdf_cipher.h"
#include "pdf/document/pdf_document.h"
#include "pdf/document/security_handler.h"
#include "pdf/model/pdf_helpers.h"
#include "pdf/model/pdf_indirect.h"
#include "rtl/text.h"

namespace ovik {
namespace {

enum { ckRC4 = 0, ckAES = 1, ckCustom = 2 };

[[noreturn]] void Internal(const char* op, int id) {
  throw EElPDFSecurityHandlerError(0xB0001, Format("Internal error ElPDFSecurityHandler.%s.%d", op, id));
}

[[noreturn]] void InvalidEncryptedData() {
  throw EElPDFSecurityHandlerError(0xB0124, "Invalid encrypted data");
}

[[noreturn]] void InvalidPadding() {
  throw EElPDFSecurityHandlerError(0xB0125, "Invalid block cipher padding");
}

// Compares pointers, not contents: an equal string held by another object is not exempt.
bool Contains(const std::vector<TElPDFObject*>& list, TElPDFObject* o) {
  return std::find(list.begin(), list.end(), o) != list.end();
}

std::string TypeOf(TElPDFDictionary* d) { return d ? GetDictName(d, "Type", "", false) : std::string(); }

bool IsXRefStream(TElPDFStream* s) { return TypeOf(s->GetDictionary()) == "XRef"; }

TElPDFDictionary* ParentDictionary(TElPDFObject* o) {
  return dynamic_cast<TElPDFDictionary*>(o ? o->GetParent() : nullptr);
}

// A string of the two-element ID array of a trailer-like dictionary.
TElPDFDictionary* IDOwner(TElPDFString* s) {
  auto* arr = dynamic_cast<TElPDFArray*>(s->GetParent());
  // A dictionary also passes the cast to TElPDFArray, so it has to be ruled out by a second cast.
  if (!arr || dynamic_cast<TElPDFDictionary*>(arr) || arr->GetCount() != 2) return nullptr;
  auto* d = dynamic_cast<TElPDFDictionary*>(arr->GetParent());
  // The array must be the very object stored under ID, and Size must exceed 1, so that an ordinary
  // dictionary with an ID entry is not taken for a trailer.
  if (!d || d->GetValue("ID") != arr || GetDictInteger(d, "Size", 0, false) <= 1) return nullptr;
  return d;
}

// AES value: IV, then the padded plaintext.
ByteArray AESEncrypt(ByteSpan key, ByteSpan plain) {
  ByteArray iv = RandomGenerate(16);
  // Padding is added even to full blocks: 20 bytes get 12 more, 32 bytes get 16 more. With the IV
  // in front the results are 48 and 64 bytes long, and an empty value becomes 32 bytes.
  size_t pad = 16 - plain.size() % 16;
  ByteArray padded(plain.begin(), plain.end());
  padded.insert(padded.end(), pad, uint8_t(pad));
  ByteArray body = PDFAESCBC(true, key, iv.data(), padded);
  SecureZero(padded.data(), padded.size());
  iv.insert(iv.end(), body.begin(), body.end());
  return iv;
}

ByteArray AESDecrypt(ByteSpan key, ByteSpan data) {
  if (data.size() < 16 || data.size() % 16 != 0) InvalidEncryptedData();
  // An IV with no blocks after it stands for an empty value. Returning here also guarantees at
  // least one decrypted block below, so back() has a byte to read.
  if (data.size() == 16) return {};
  ByteArray plain = PDFAESCBC(false, key, data.data(), data.subspan(16));
  uint8_t p = plain.back();
  if (p > 16) InvalidPadding();
  // The last byte is the pad length and was read already, so the loop compares the ones before it:
  // with 32 bytes and p = 4 it checks indexes 28 to 30. Since p is at most 16 and plain holds at
  // least 16 bytes, the subtraction cannot wrap. A value of 0 passes and removes nothing.
  if (p > 1)
    for (size_t i = plain.size() - p; i < plain.size() - 1; ++i)
      if (plain[i] != p) InvalidPadding();
  plain.resize(plain.size() - p);
  return plain;
}

}  // namespace

// Climbs from the object through its parents to the nearest indirect object, so a string deep
// inside a dictionary takes the numbers of the object that encloses it. Both numbers stay 0 when
// none is found within the nesting cap.
void TElPDFSecurityHandler::FindObjectNumber(TElPDFObject* object, int32_t& number, int32_t& generation) {
  number = generation = 0;
  for (int i = 0; object && i < PDF_MAX_NESTING; ++i, object = object->GetParent())
    if (auto* ind = dynamic_cast<TElPDFIndirect*>(object)) {
      number = ind->GetNumber();
      generation = ind->GetGeneration();
      return;
    }
}

ByteArray TElPDFSecurityHandler::ComputeObjectKey(TElPDFObject* object, int32_t cipherId) {
  if (!dynamic_cast<TElPDFString*>(object) && !dynamic_cast<TElPDFStream*>(object))
    throw EElPDFSecurityHandlerError(0xB0129, "Object is not encrypted");
  ByteArray fileKey;
  GetEncryptionKey(fileKey);
  // Version 5 uses the file key for every object, so the object number plays no part.
  if (FVersion == 5) return fileKey;
  int32_t n = 0, g = 0;
  FindObjectNumber(object, n, g);
  ByteArray buf = fileKey;
  // Appends the low three bytes of the number and the low two of the generation, lowest byte
  // first: object 300, generation 0 adds 2C 01 00 00 00.
  for (int i = 0; i < 3; ++i) buf.push_back(uint8_t(uint32_t(n) >> (8 * i)));
  for (int i = 0; i < 2; ++i) buf.push_back(uint8_t(uint32_t(g) >> (8 * i)));
  // These fixed bytes make the AES key of an object differ from the RC4 key derived from the same
  // file key and numbers.
  if (cipherId == SB_ALGORITHM_CNT_AES128) buf.insert(buf.end(), {0x73, 0x41, 0x6C, 0x54});
  TMessageDigest128 d = HashMD5Bytes(buf);
  // The key is five bytes longer than the file key but never longer than the MD5 digest: a 5-byte
  // file key gives 10 bytes, a 16-byte one gives 16.
  ByteArray key(d.begin(), d.begin() + std::min<size_t>(16, fileKey.size() + 5));
  SecureZero(buf.data(), buf.size());
  SecureZero(fileKey.data(), fileKey.size());
  SecureZero(d.data(), d.size());
  return key;
}

// Versions 1 and 2 ignore the filter kind. In version 4 a kind other than V2 and AESV2 goes to the
// custom cipher, while version 5 accepts AESV3 alone and otherwise throws.
int32_t TElPDFSecurityHandler::CipherKind(uint8_t filterKind) const {
  if (FVersion == 1 || FVersion == 2 || (FVersion == 4 && filterKind == cfkV2)) return ckRC4;
  if ((FVersion == 4 && filterKind == cfkAESV2) || (FVersion == 5 && filterKind == cfkAESV3)) return ckAES;
  if (FVersion == 4) return ckCustom;
  throw EElPDFSecurityHandlerError(0xB0107, Format("Unsupported encryption algorithm: %d", FVersion));
}

ByteArray TElPDFSecurityHandler::CryptValue(TElPDFObject* object, ByteSpan data, bool stream, bool encrypt) {
  int32_t kind = CipherKind(stream ? FStreamCryptFilterKind : FStringCryptFilterKind);
  int32_t alg = stream ? FStreamAlgorithm : FStringAlgorithm;
  const char* op = encrypt ? "EncryptObject" : "DecryptObject";
  if (kind == ckCustom) {
    // Each step is asked for its size first, then run.
    if (encrypt) BeginCustomEncryption(object);
    else BeginCustomDecryption(object);
    // The first call passes an empty buffer and only its count matters; the second must succeed
    // and may lower the count. The final step then writes at offset count, directly after the real
    // output, and the last resize drops what it did not use.
    auto update = [&](ByteArray& out, size_t& count) {
      return encrypt ? CustomEncryptUpdate(data, out, 0, count) : CustomDecryptUpdate(data, out, 0, count);
    };
    auto final = [&](ByteArray& out, size_t at, size_t& count) {
      return encrypt ? CustomEncryptFinal(out, at, count) : CustomDecryptFinal(out, at, count);
    };
    ByteArray out;
    size_t count = 0;
    update(out, count);
    out.resize(count);
    if (!update(out, count)) Internal(op, stream ? 2 : 5);
    size_t tail = 0;
    final(out, count, tail);
    out.resize(count + tail);
    if (!final(out, count, tail)) Internal(op, stream ? 3 : 6);
    out.resize(count + tail);
    return out;
  }
  ByteArray key = ComputeObjectKey(object, alg);
  ByteArray out;
  try {
    // RC4 is its own inverse, so the direction matters only for AES. The catch wipes the key when
    // decryption rejects the data.
    out = kind == ckRC4 ? PDFRC4(key, data) : encrypt ? AESEncrypt(key, data) : AESDecrypt(key, data);
  } catch (...) {
    SecureZero(key.data(), key.size());
    throw;
  }
  SecureZero(key.data(), key.size());
  return out;
}

void TElPDFSecurityHandler::EncryptObject(TElPDFObject* object) {
  if (auto* s = dynamic_cast<TElPDFStream*>(object)) {
    if (IsXRefStream(s)) return;
    TElPDFDictionary* d = s->GetDictionary();
    // Metadata that must stay readable is not encrypted but marked with a Crypt filter without
    // parameters, which DecryptObject reads as Identity and strips again.
    if (s == FMetadataStream && !FEncryptMetadata) {
      // The crypt filter is always the first filter.
      TElPDFObject* f = d->GetValue("Filter");
      auto* crypt = new TElPDFName(d->GetFile());
      crypt->SetName("Crypt");
      if (!f) {
        auto* arr = new TElPDFArray(d->GetFile());
        arr->Add(crypt);
        arr->SetChanged(true);
        d->SetValue("Filter", arr);
      } else if (auto* n = dynamic_cast<TElPDFName*>(f)) {
        // A single name has to become an array to hold two filters: FlateDecode turns into Crypt,
        // FlateDecode. The name is copied because SetValue replaces the entry that holds it.
        auto* arr = new TElPDFArray(d->GetFile());
        auto* copy = new TElPDFName(d->GetFile());
        copy->SetName(n->GetName());
        arr->Add(crypt);
        arr->Add(copy);
        arr->SetChanged(true);
        d->SetValue("Filter", arr);
      } else if (auto* a = dynamic_cast<TElPDFArray*>(f); a && !dynamic_cast<TElPDFDictionary*>(a)) {
        a->Insert(crypt, 0);
        a->SetChanged(true);
      } else {
        throw EElPDFError(0xB0003, "Invalid stream dictionary");
      }
      d->SetChanged(true);
      return;
    }
    // Compression has to come before encryption, as encrypted bytes hardly shrink. It also runs
    // for exempt streams, which are left out only after it.
    if (FDocument && FDocument->GetCompress()) s->Compress(false);
    if (Contains(FExemptObjects, s)) return;
    ByteArray plain = s->GetEncodedData();
    s->SetData(CryptValue(s, plain, true, true));
    return;
  }
  auto* str = dynamic_cast<TElPDFString*>(object);
  if (!str) throw EElPDFSecurityHandlerError(0xB0120, Format("Cannot decrypt object %s", object ? object->ClassName() : "nil"));
  if (Contains(FExemptObjects, str)) return;
  if (TypeOf(ParentDictionary(str)) == "XRef") return;
  // The file ID can be an input to the file key, so a reader needs it in clear before it can
  // decrypt anything.
  if (TElPDFDictionary* owner = IDOwner(str); owner && owner->GetValue("Root")) return;
  ByteArray plain = str->GetValue();
  str->SetValue(CryptValue(str, plain, false, true));
}

void TElPDFSecurityHandler::DecryptObject(TElPDFObject* object) {
  if (auto* s = dynamic_cast<TElPDFStream*>(object)) {
    if (IsXRefStream(s)) return;
    TElPDFDictionary* d = s->GetDictionary();
    if (d) {
      TElPDFObject* f = ResolvePDFObject(d->GetValue("Filter"));
      auto* fa = dynamic_cast<TElPDFArray*>(f);
      if (fa && dynamic_cast<TElPDFDictionary*>(fa)) fa = nullptr;
      auto* fn = dynamic_cast<TElPDFName*>(fa && fa->GetCount() > 0 ? fa->GetItem(0) : f);
      if (fn && fn->GetName() == "Crypt") {
        std::string parmsKey = d->GetValue("DecodeParms") ? "DecodeParms" : "DP";
        TElPDFObject* p = ResolvePDFObject(d->GetValue(parmsKey));
        auto* pa = dynamic_cast<TElPDFArray*>(p);
        if (pa && dynamic_cast<TElPDFDictionary*>(pa)) pa = nullptr;
        // With a filter array the parameters are an array too, and its first item belongs to the
        // Crypt filter at index 0.
        auto* parms = dynamic_cast<TElPDFDictionary*>(pa ? (pa->GetCount() > 0 ? ResolvePDFObject(pa->GetItem(0)) : nullptr) : p);
        // Missing parameters, a foreign Type and a missing Name all count as Identity, meaning the
        // data is stored in clear.
        bool identity = !parms || GetDictName(parms, "Type", "CryptFilterDecodeParms", false) != "CryptFilterDecodeParms" ||
                        GetDictName(parms, "Name", "Identity", false) == "Identity";
        if (identity) {
          // Filter and parameters are cut back together so that the remaining filters still line
          // up with their own parameters: a lone entry removes the whole key, otherwise just item
          // 0 goes.
          if (!fa || fa->GetCount() == 1) d->RemoveKey("Filter");
          else fa->Remove(fa->GetItem(0));
          if (parms && GetDictName(parms, "Type", "CryptFilterDecodeParms", false) == "CryptFilterDecodeParms") {
            if (!pa || pa->GetCount() == 1) d->RemoveKey(parmsKey);
            else pa->Remove(pa->GetItem(0));
          }
          d->SetChanged(true);
          return;
        }
      }
    }
    if ((s == FMetadataStream && !FEncryptMetadata) || Contains(FExemptObjects, s)) return;
    ByteArray data = s->GetEncodedData();
    ByteArray plain;
    try {
      plain = CryptValue(s, data, true, false);
    } catch (const EElPDFError& e) {
      // A metadata stream stored in clear despite the flag stays as it is.
      bool aes = CipherKind(FStreamCryptFilterKind) == ckAES;
      if (aes && s == FMetadataStream && FEncryptMetadata && (e.GetCode() == 0xB0124 || e.GetCode() == 0xB0125))
        return;
      throw;
    }
    s->SetData(plain);
    return;
  }
  auto* str = dynamic_cast<TElPDFString*>(object);
  if (!str) throw EElPDFSecurityHandlerError(0xB0120, Format("Cannot decrypt object %s", object ? object->ClassName() : "nil"));
  if (Contains(FExemptObjects, str) || Contains(FExemptStrings, str)) return;
  TElPDFDictionary* parent = ParentDictionary(str);
  if (TypeOf(parent) == "XRef") return;
  if (TElPDFDictionary* owner = IDOwner(str); owner && (owner->GetValue("Root") || TypeOf(owner) == "XRef")) return;
  // A dictionary with Filter, StmF and StrF is taken for the encryption dictionary, whose strings
  // are needed in clear to build the key.
  if (parent && !GetDictName(parent, "Filter", "", false).empty() && !GetDictName(parent, "StmF", "", false).empty() &&
      !GetDictName(parent, "StrF", "", false).empty())
    return;
  ByteArray data = str->GetValue();
  // Tested before decrypting so that a 10-byte ASCII string, or an empty one, is kept as it is,
  // while 10 bytes with one at 0x80 or above are refused.
  if (CipherKind(FStringCryptFilterKind) == ckAES && (data.size() < 16 || data.size() % 16 != 0)) {
    // A plain ASCII string in an encrypted file.
    if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; })) return;
    InvalidEncryptedData();
  }
  str->SetValue(CryptValue(str, data, false, false));
}

}  // namespace ovik
