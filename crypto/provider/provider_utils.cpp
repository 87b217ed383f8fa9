/*
 * Converts property values between integers, Booleans and bytes, and reads parameter lists,
 * algorithm parameters and operation codes. The readers of fixed-size values return Default when
 * the length is wrong, so a caller cannot tell a malformed value from one equal to the default.
 * Parameter lookups find an entry by its identifier, and Booleans then go through the same decoder
 * as plain properties. Symmetric parameters are parsed from ASN.1 into a key size and an IV, with
 * a reverse table giving the RC2 key size.
 */
#include "crypto/provider/provider_utils.h"

#include <memory>

#include "asn1/oid_tables.h"
#include "asn1/tag_tree.h"
#include "names/rdn.h"

namespace ovik {

int32_t GetIntegerPropFromBuffer(ByteSpan Value, int32_t Default) {
  return Value.size() == 4 ? int32_t(LoadBE32(Value.data())) : Default;
}

int64_t GetInt64PropFromBuffer(ByteSpan Value, int32_t Default) {
  return Value.size() == 8 ? int64_t(LoadBE64(Value.data())) : int64_t(Default);
}

int64_t GetInt64PropFromHexString(std::string_view Text, int64_t Default) {
  if (Text.size() != 16) return Default;
  uint64_t v = 0;
  for (char c : Text) {
    int d = HexDigitValue(c);
    // Only the length selects Default: a character that is no hex digit counts as 0. Sixteen
    // digits fill the 64 bits exactly, so sixteen F's give -1.
    v = (v << 4) | uint64_t(d < 0 ? 0 : d);
  }
  return int64_t(v);
}

ByteArray GetBufferFromInteger(int32_t Value) {
  ByteArray r(4);
  StoreBE32(r.data(), uint32_t(Value));
  return r;
}

ByteArray GetBufferFromInt64(int64_t Value) {
  ByteArray r(8);
  StoreBE64(r.data(), uint64_t(Value));
  return r;
}

std::string GetHexStringFromInt64(int64_t Value) { return BinaryToHex(GetBufferFromInt64(Value), true); }

bool GetBoolFromBuffer(ByteSpan Value, bool Default) {
  if (Value.size() != 1) return Default;
  // Strict decoding: a single byte other than 0 or 1, such as FF, gives Default and not true.
  if (Value[0] == 1) return true;
  if (Value[0] == 0) return false;
  return Default;
}

ByteArray GetBufferFromBool(bool Value) { return ByteArray{uint8_t(Value ? 1 : 0)}; }

int64_t GetInt64FromBuffer(ByteSpan Value) {
  if (Value.size() > 8) Value = Value.subspan(Value.size() - 8);
  uint64_t v = 0;
  // Short input is not sign-extended: the one byte FF gives 255, while eight FF bytes give -1.
  // Empty input gives 0.
  for (uint8_t b : Value) v = (v << 8) | b;
  return int64_t(v);
}

ByteArray GetCompactBufferFromInt64(int64_t Value) { return GetBufferFromInt64(Value); }

bool GetBoolParam(const TElRelativeDistinguishedName* Params, ByteSpan ParamID, bool Default) {
  if (!Params) return Default;
  int32_t i = Params->IndexOfOID(ParamID);
  if (i < 0) return Default;
  return GetBoolFromBuffer(Params->GetValue(i), Default);
}

ByteArray GetBufferParam(const TElRelativeDistinguishedName* Params, ByteSpan ParamID, ByteSpan Default) {
  if (Params) {
    int32_t i = Params->IndexOfOID(ParamID);
    // An entry that is present wins even when its value is empty; Default stands in only for a
    // missing entry or list.
    if (i >= 0) return Params->GetValue(i);
  }
  return ToByteArray(Default);
}

namespace {
// Inverse of the RC2 version table: version byte -> effective key bits.
const uint8_t kRC2VersionToBits[256] = {93,190,155,139,17,153,110,77,89,243,133,166,63,183,131,197,228,115,107,58,104,90,192,71,160,100,52,12,241,208,82,165,185,30,150,67,65,216,212,44,219,248,7,119,42,202,235,239,16,28,22,13,56,114,47,137,193,249,128,196,109,174,48,61,206,32,99,254,230,26,199,184,80,232,36,23,252,37,111,187,106,163,68,83,217,162,1,171,188,182,31,152,238,154,167,45,79,158,142,172,224,198,73,70,41,244,148,138,175,225,91,195,179,123,87,209,124,156,237,135,64,140,226,203,147,20,201,97,46,229,204,246,94,168,92,214,117,141,98,149,88,105,118,161,74,181,85,9,120,51,130,215,221,121,245,27,11,222,38,33,40,116,4,151,86,223,60,240,55,57,220,255,6,164,234,66,8,218,180,113,176,207,18,122,78,250,108,29,132,0,200,127,145,69,170,43,194,177,143,213,186,242,173,25,178,103,54,247,15,10,146,125,227,157,233,144,62,35,39,102,19,236,129,21,189,34,191,159,126,169,81,75,76,251,2,211,112,134,49,231,59,5,3,84,96,72,101,24,210,205,95,50,136,14,53,253};
}  // namespace

int32_t GetRC2KeyBitsFromVersion(ByteSpan Version) {
  // The last octet is the low byte of a big-endian INTEGER, so the content 00 A0 looks up entry A0
  // and the sign octet is ignored. Empty content reads entry 0.
  return kRC2VersionToBits[Version.empty() ? 0 : Version.back()];
}

bool ParseSymmetricAlgorithmParams(ByteSpan AlgOID, ByteSpan Params, int32_t& KeyBits, ByteArray& IV) {
  EnsureOIDAlgorithmList();
  int32_t alg = GetAlgorithmByOID(AlgOID);
  KeyBits = 0;
  if (alg == 0x7001 || Params.empty()) return false;
  auto tree = TElASN1ConstrainedTag::CreateInstance();
  if (!tree->LoadFromBuffer(Params)) return false;
  if (alg == 0x7004 && tree->GetCount() > 0) {
    TElASN1CustomTag* first = tree->GetField(0);
    // RC2 parameters come in two shapes: a SEQUENCE of version and IV, or a bare OCTET STRING
    // holding the IV. IV is assigned only once the shape and its 8-byte length have been checked.
    if (first->CheckType(0x30, true)) {
      auto* seq = static_cast<TElASN1ConstrainedTag*>(first);
      if (seq->GetCount() != 2) return false;
      TElASN1CustomTag* a = seq->GetField(0);
      TElASN1CustomTag* b = seq->GetField(1);
      if (!a->CheckType(0x02, false) || b->GetIsConstrained()) return false;
      KeyBits = GetRC2KeyBitsFromVersion(static_cast<TElASN1SimpleTag*>(a)->GetContent());
      if (!b->CheckType(0x04, false)) return false;
      ByteArray iv = static_cast<TElASN1SimpleTag*>(b)->GetContent();
      if (iv.size() != 8) return false;
      IV = std::move(iv);
      return true;
    }
    if (first->CheckType(0x04, false)) {
      ByteArray iv = static_cast<TElASN1SimpleTag*>(first)->GetContent();
      if (iv.size() != 8) return false;
      // The bare form carries no version, so the key size is fixed here and not looked up.
      KeyBits = 32;
      IV = std::move(iv);
      return true;
    }
    return false;
  }
  // For other algorithms the IV is optional and its length is not checked. Without a leading OCTET
  // STRING the call still succeeds, IV keeps what the caller had in it, and KeyBits stays 0,
  // meaning no size was given.
  if (tree->GetCount() > 0 && tree->GetField(0)->CheckType(0x04, false))
    IV = static_cast<TElASN1SimpleTag*>(tree->GetField(0))->GetContent();
  return true;
}

bool IsKeylessOperation(uint32_t Operation) { return Operation == 0 || Operation == 10 || Operation == 12; }

bool IsKeyedOperation(uint32_t Operation) {
  // Codes 7, 11 and those above 12 are neither keyed nor keyless, so one test is not the negation
  // of the other.
  return (Operation >= 1 && Operation <= 6) || Operation == 8 || Operation == 9;
}

bool IsSecretKeyOperation(uint32_t Operation) {
  // A subset of the keyed codes: whatever passes here passes IsKeyedOperation too.
  return (Operation >= 2 && Operation <= 4) || Operation == 9;
}

}  // namespace ovik
