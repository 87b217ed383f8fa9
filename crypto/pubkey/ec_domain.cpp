// Domain parameters, named curves, point octet strings and key checks.
#include "crypto/pubkey/ec_domain.h"

#include <cstring>

#include "crypto/pubkey/ec_curve_table.h"
#include "crypto/pubkey/ec_engine.h"
#include "crypto/pubkey/ec_field.h"

namespace ovik {

namespace {

// Linear search by id; nullptr means the table has no such row, and callers must test for it.
const TElECCurveRow* FindRow(uint32_t id) {
  for (size_t i = 0; i < kECCurveRowCount; ++i)
    if (kECCurveRows[i].Id == id) return &kECCurveRows[i];
  return nullptr;
}

// Table constants may have an odd number of digits, so a zero is put in front to make whole bytes:
// "1" becomes "01". The pointer must not be null, which is why rows without constants are turned
// away before this is called.
ByteArray Hex(const char* h) {
  std::string s(h);
  if (s.size() % 2) s = "0" + s;
  return HexToBinary(s);
}

// Brings a big-endian number to a fixed width: {00, 00, 05} with len 2 gives {00, 05}. A number
// that needs more than len bytes is returned whole, never cut, so code copying exactly len bytes
// has to check the size first.
ByteArray PadLeft(ByteSpan v, size_t len) {
  ByteArray t = ECTrimLeadingZeros(v);
  if (t.size() >= len) return t;
  ByteArray out(len - t.size(), 0);
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// Second OID of Wei25519.
const uint8_t kWei25519AltOid[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x97, 0x55, 0x01, 0x05, 0x01};

}  // namespace

// ---------------- named fields ----------------

ByteArray NamedFieldModulus(uint32_t field) {
  switch (field) {
    case 0x6101: return Hex("fffffffffffffffffffffffffffffffeffffffffffffffff");
    case 0x6102: return Hex("ffffffffffffffffffffffffffffffff000000000000000000000001");
    case 0x6103: return Hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    case 0x6104:
      return Hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff");
    // 2^521 - 1: the byte 01 followed by 65 bytes of ff, 66 bytes in all.
    case 0x6105: return Hex(("01" + std::string(130, 'f')).c_str());
    // The binary fields are given as exponents, M first and then K1 to K4, with 0 for an absent
    // term; 233, 74 stands for x^233 + x^74 + 1.
    case 0x6106: return ExponentsToPolynomialBytes(163, 3, 6, 7, 0);
    case 0x6107: return ExponentsToPolynomialBytes(233, 74, 0, 0, 0);
    case 0x6108: return ExponentsToPolynomialBytes(283, 5, 7, 12, 0);
    case 0x6109: return ExponentsToPolynomialBytes(409, 87, 0, 0, 0);
    case 0x610A: return ExponentsToPolynomialBytes(571, 2, 5, 10, 0);
  }
  return {};
}

// ---------------- TElECDomainParameters ----------------

TElECDomainParameters::TElECDomainParameters() { Reset(); }

void TElECDomainParameters::Reset() {
  FField = SB_EC_FLD_CUSTOM;
  FFieldType = SB_EC_FLD_TYPE_UNKNOWN;
  FCurve = SB_EC_CUSTOM;
  FCurveOID.clear();
  FA.clear();
  FB.clear();
  FN.clear();
  FP.clear();
  FX.clear();
  FY.clear();
  FM = FK1 = FK2 = FK3 = FK4 = 0;
  FH = 0;
}

void TElECDomainParameters::Assign(const TElECDomainParameters& s) {
  FField = s.FField;
  FFieldType = s.FFieldType;
  FCurve = s.FCurve;
  FCurveOID = s.FCurveOID;
  FA = s.FA;
  FB = s.FB;
  FN = s.FN;
  FP = s.FP;
  FX = s.FX;
  FY = s.FY;
  FM = s.FM;
  FK1 = s.FK1;
  FK2 = s.FK2;
  FK3 = s.FK3;
  FK4 = s.FK4;
  FH = s.FH;
}

// Tests identifiers and presence only, with no arithmetic on the values. The ranges include the
// custom curve and custom field ids, so explicit parameters pass once a field type is set and the
// six numbers are filled in.
bool TElECDomainParameters::IsValid() const {
  return FCurve >= 0x6200 && FCurve <= 0x6250 && (FFieldType == SB_EC_FLD_TYPE_FP || FFieldType == SB_EC_FLD_TYPE_F2MP) &&
         FField >= 0x6100 && FField <= 0x610A && !FA.empty() && !FB.empty() && !FP.empty() && !FN.empty() &&
         !FX.empty() && !FY.empty();
}

// In a binary field the polynomial P and the exponents M, K1 to K4 are two forms of the same
// value, so setting P re-derives the exponents. The field type must therefore be set before P.
void TElECDomainParameters::SetP(ByteSpan Value) {
  FP = ToByteArray(Value);
  if (FP.empty()) {
    FM = FK1 = FK2 = FK3 = FK4 = 0;
  } else if (FFieldType == SB_EC_FLD_TYPE_F2MP) {
    int32_t k[4];
    PolynomialToExponentsBytes(FP, FM, k[0], k[1], k[2], k[3]);
    FK1 = k[0];
    FK2 = k[1];
    FK3 = k[2];
    FK4 = k[3];
  }
}

// The opposite direction of SetP: the exponents are the source and P follows.
void TElECDomainParameters::RebuildP() { FP = ExponentsToPolynomialBytes(FM, FK1, FK2, FK3, FK4); }

// P is rebuilt at once from the K values held at that moment, so while several exponents are being
// set P is an intermediate value; it is final after the last setter.
void TElECDomainParameters::SetM(int32_t Value) {
  FM = Value;
  if (FFieldType == SB_EC_FLD_TYPE_F2MP) RebuildP();
}

// Negative exponents are ignored without an error, leaving both the old exponent and P in place.
#define OVIK_EC_SETK(n)                                        \
  void TElECDomainParameters::SetK##n(int32_t Value) {         \
    if (Value < 0) return;                                     \
    FK##n = Value;                                             \
    if (FFieldType == SB_EC_FLD_TYPE_F2MP) RebuildP();         \
  }
OVIK_EC_SETK(1)
OVIK_EC_SETK(2)
OVIK_EC_SETK(3)
OVIK_EC_SETK(4)
#undef OVIK_EC_SETK

void TElECDomainParameters::SetField(uint32_t Value) {
  // Checked before anything is changed, so a rejected id leaves the object as it was.
  if (Value < 0x6100 || Value > 0x610A) throw EElECError("Unknown curve");
  if (Value >= 0x6101 && Value <= 0x6105) {
    // The type goes first because SetP reads it to decide whether P is a prime or a polynomial.
    FFieldType = SB_EC_FLD_TYPE_FP;
    SetP(NamedFieldModulus(Value));
  } else if (Value >= 0x6106) {
    FFieldType = SB_EC_FLD_TYPE_F2MP;
    SetP(NamedFieldModulus(Value));
  }
  // SB_EC_FLD_CUSTOM reaches this line without entering either branch: type and P stay as they
  // are, and the caller has to supply them.
  FField = Value;
}

void TElECDomainParameters::SetCurve(uint32_t Value) {
  FCurve = Value;
  FCurveOID = GetOIDByCurve(Value);
  LoadCurveConstants(Value);
}

// Stores the OID as the caller gave it, not the table's, so a curve found by its alternate OID
// keeps that one. An OID that is not found selects SB_EC_CUSTOM and does not throw.
void TElECDomainParameters::SetCurveOID(ByteSpan Value) {
  FCurve = GetCurveByOID(Value);
  FCurveOID = ToByteArray(Value);
  LoadCurveConstants(FCurve);
}

void TElECDomainParameters::LoadCurveConstants(uint32_t Id) {
  if (Id == SB_EC_CUSTOM) {
    SetField(SB_EC_FLD_CUSTOM);
    FFieldType = SB_EC_FLD_TYPE_UNKNOWN;
    FP.clear();
    return;
  }
  const TElECCurveRow* row = FindRow(Id);
  // Rows with field type 0 carry no constants and are treated like unknown ids.
  if (!row || !row->FieldType) throw EElECError("Unknown curve");
  if (row->FieldType == SB_EC_FLD_TYPE_FP) {
    if (row->Field) {
      SetField(row->Field);
    } else {
      SetField(SB_EC_FLD_CUSTOM);
      // SetField leaves the type alone for a custom field. Without this line a binary type left
      // from an earlier curve would make SetP read the prime as a polynomial.
      FFieldType = SB_EC_FLD_TYPE_FP;
      SetP(Hex(row->P));
    }
  } else if (row->Field) {
    SetField(row->Field);
  } else {
    // Set first so that the M and K setters below build P; no explicit P is read from the row
    // here.
    FFieldType = SB_EC_FLD_TYPE_F2MP;
    SetField(SB_EC_FLD_CUSTOM);
    SetM(row->M);
    SetK1(row->K[0]);
    SetK2(row->K[1]);
    SetK3(row->K[2]);
    if (row->X962) SetK4(0);
  }
  // P must be in place by now, since its length is the width to which A, B, X and Y are padded. N
  // is not padded, as the group order may differ in length from the field.
  const size_t plen = FP.size();
  SetA(PadLeft(Hex(row->A), plen));
  SetB(PadLeft(Hex(row->B), plen));
  SetN(Hex(row->N));
  FH = row->H;
  SetX(PadLeft(Hex(row->X), plen));
  SetY(PadLeft(Hex(row->Y), plen));
  if (row->SeedMode == 1)
    SetSeed(Hex(row->Seed));
  else if (row->SeedMode == 2)
    FSeed.clear();
}

int32_t TElECDomainParameters::GetFieldBits() const {
  // The polynomial has M + 1 bits, so its bit length would be one too high: M = 163 gives a
  // 164-bit P.
  if (FFieldType == SB_EC_FLD_TYPE_F2MP) return FM;
  return ECBitLength(FP);
}

int32_t TElECDomainParameters::GetSubgroupBits() const { return FN.empty() ? 0 : ECBitLength(FN); }

// This is L, the width of a coordinate in the point octet strings. For a prime field P must be
// held without leading zero bytes, because its size is used directly. For a binary field P can be
// a byte longer than an element: M = 176 gives 22 bytes, while the 177-bit P needs 23.
size_t TElECDomainParameters::GetFieldBytes() const {
  if (FFieldType == SB_EC_FLD_TYPE_FP) return FP.size();
  return size_t(FM + 7) / 8;
}

// ---------------- table lookups ----------------

uint32_t GetCurveByOID(ByteSpan OID) {
  for (size_t i = 0; i < kECCurveRowCount; ++i) {
    const TElECCurveRow& r = kECCurveRows[i];
    if (OID.size() == r.OidLen && std::memcmp(OID.data(), r.Oid, r.OidLen) == 0) return r.Id;
  }
  if (OID.size() == sizeof kWei25519AltOid && std::memcmp(OID.data(), kWei25519AltOid, OID.size()) == 0)
    return 0x624F;
  return SB_EC_CUSTOM;
}

ByteArray GetOIDByCurve(uint32_t Id) {
  const TElECCurveRow* r = FindRow(Id);
  if (!r) return {};
  // The length comes from the row and not from a terminator, because DER content octets may
  // contain 0x00.
  return ByteArray(reinterpret_cast<const uint8_t*>(r->Oid), reinterpret_cast<const uint8_t*>(r->Oid) + r->OidLen);
}

std::string GetCurveName(uint32_t Id) {
  const TElECCurveRow* r = FindRow(Id);
  return r ? r->Name : "";
}

uint32_t GetCurveByName(const std::string& Name) {
  std::string n = Name;
  // The list ends at an entry with a null Alias. Names are compared exactly, including case.
  for (const TElECCurveAlias* a = kECCurveAliases; a->Alias; ++a)
    if (n == a->Alias) n = a->Name;
  for (size_t i = 0; i < kECCurveRowCount; ++i)
    if (n == kECCurveRows[i].Name) return kECCurveRows[i].Id;
  return SB_EC_CUSTOM;
}

// ---------------- point octet strings ----------------

bool EncodePoint(const uint8_t* X, size_t XSize, const uint8_t* Y, size_t YSize, const TElECDomainParameters* Params,
                 uint8_t* Buffer, size_t& Size, bool Compress, bool Hybrid) {
  if (!Params) throw EElECError("Invalid domain parameters");
  const size_t L = Params->GetFieldBytes();
  ByteArray x = ECTrimLeadingZeros(ByteSpan(X, X ? XSize : 0));
  ByteArray y = ECTrimLeadingZeros(ByteSpan(Y, Y ? YSize : 0));
  // Runs before the capacity test, so even a call that only asks for the size needs a usable
  // point. Null coordinates become empty spans and are refused here, and the width limit keeps
  // PadLeft's results at exactly L bytes for the copies below.
  if (x.empty() || y.empty() || x.size() > L || y.size() > L) throw EElECError("Invalid point");
  const bool compressed = Compress && !Hybrid;
  // Hybrid has an effect only together with Compress; alone it gives the uncompressed form.
  const bool hybrid = Compress && Hybrid;
  // With L = 32 this is 33 bytes compressed and 65 for the other two forms.
  const size_t outLen = compressed ? L + 1 : 2 * L + 1;
  if (!Buffer || Size < outLen) {
    Size = outLen;
    return false;
  }
  uint8_t first = 0x04;
  if (compressed || hybrid) {
    int ybit;
    if (Params->GetFieldType() == SB_EC_FLD_TYPE_FP) {
      // The other point with this x has p - y, and since p is odd the two differ in parity; the
      // last bit is enough.
      ybit = y.back() & 1;
    } else if (Params->GetFieldType() == SB_EC_FLD_TYPE_F2MP) {
      // Here the other point has x + y, whose low bit can equal that of y, so the bit has to come
      // from curve arithmetic.
      TElECCurveContext ctx(true, Params->GetP(), Params->GetA(), Params->GetB());
      ybit = ctx.CompressBit(x, y);
    } else {
      // Size 0 separates an unusable field type from a small buffer, which reports the length
      // needed.
      Size = 0;
      return false;
    }
    first = uint8_t((compressed ? 0x02 : 0x06) + ybit);
  }
  Buffer[0] = first;
  ByteArray px = PadLeft(x, L), py = PadLeft(y, L);
  std::memcpy(Buffer + 1, px.data(), L);
  if (!compressed) std::memcpy(Buffer + 1 + L, py.data(), L);
  Size = outLen;
  return true;
}

bool DecodePoint(const uint8_t* Buffer, size_t Size, const TElECDomainParameters& Params, uint8_t* X, size_t& XSize,
                 uint8_t* Y, size_t& YSize) {
  const size_t L = Params.GetFieldBytes();
  // Both outputs need room for L bytes whatever the form of the input; otherwise the call only
  // reports L.
  if (XSize < L || YSize < L || !X || !Y) {
    XSize = YSize = L;
    return false;
  }
  auto fail = [&] {
    XSize = YSize = 0;
    return false;
  };
  if (Size == 0 || !Buffer) return fail();
  const uint8_t first = Buffer[0];
  if (first == 0x00) {
    // The point at infinity: success with both sizes 0. A failure also sets the sizes to 0, so the
    // return value must be looked at.
    XSize = YSize = 0;
    return true;
  }
  // Hybrid forms are read like the uncompressed one. The coordinates are copied without a curve
  // test, which ValidateECKey makes.
  if (first == 0x04 || first == 0x06 || first == 0x07) {
    if (Size != 2 * L + 1) return fail();
    std::memcpy(X, Buffer + 1, L);
    std::memcpy(Y, Buffer + 1 + L, L);
    XSize = YSize = L;
    return true;
  }
  if (first == 0x02 || first == 0x03) {
    if (Size != L + 1) return fail();
    const uint32_t ft = Params.GetFieldType();
    if (ft != SB_EC_FLD_TYPE_FP && ft != SB_EC_FLD_TYPE_F2MP) return fail();
    ByteArray y;
    try {
      TElECCurveContext ctx(ft == SB_EC_FLD_TYPE_F2MP, Params.GetP(), Params.GetA(), Params.GetB());
      // The first byte less 2 is the bit that EncodePoint added, 0 or 1, and picks between the two
      // possible y values.
      if (!ctx.Decompress(ByteSpan(Buffer + 1, L), first - 2, y)) return fail();
    } catch (const EElECError&) {
      return fail();
    }
    std::memcpy(X, Buffer + 1, L);
    XSize = L;
    // Y is written without leading zeros, so YSize can be below L here, while X keeps its full
    // width; callers must go by the returned sizes.
    ByteArray t = ECTrimLeadingZeros(y);
    std::memcpy(Y, t.data(), t.size());
    YSize = t.size();
    return true;
  }
  return fail();
}

// ---------------- key check ----------------

bool ValidateECKey(const TElECDomainParameters& Params, const uint8_t* D, size_t DSize, const uint8_t* QX,
                   size_t QXSize, const uint8_t* QY, size_t QYSize) {
  const bool haveD = D && DSize > 0;
  // A Q with just one coordinate counts as not given; the key is then judged by D alone, or
  // refused if D is missing too.
  const bool haveQ = QX && QXSize > 0 && QY && QYSize > 0;
  if (!haveD && !haveQ) return false;
  const uint32_t ft = Params.GetFieldType();
  if (ft != SB_EC_FLD_TYPE_FP && ft != SB_EC_FLD_TYPE_F2MP) return false;
  try {
    TElECCurveContext ctx(ft == SB_EC_FLD_TYPE_F2MP, Params.GetP(), Params.GetA(), Params.GetB());
    TElECScalarField n(Params.GetN());
    const int nbits = n.Bits();
    ByteSpan qx(QX, haveQ ? QXSize : 0), qy(QY, haveQ ? QYSize : 0);
    if (haveQ) {
      // On the curve (which also bounds the coordinates by the field) and,
      // with a cofactor, of order N.
      if (!ctx.IsOnCurve(qx, qy)) return false;
      // With cofactor 1 the whole curve group has order N, so being on the curve is enough.
      // Otherwise N times Q must be infinity, which ScalarMult reports as false; a true result
      // means Q lies outside the subgroup.
      if (Params.GetH() != 1) {
        ByteArray rx, ry;
        if (ctx.ScalarMult(qx, qy, Params.GetN(), nbits, rx, ry)) return false;
      }
    }
    if (haveD) {
      ByteSpan d(D, DSize);
      if (n.IsZero(d) || !n.Less(d)) return false;
      if (haveQ) {
        ByteArray rx, ry;
        if (!ctx.BaseMult(Params.GetX(), Params.GetY(), d, nbits, rx, ry)) return false;
        // Trimmed on both sides so that a caller's zero padding does not make equal coordinates
        // look different.
        if (ECTrimLeadingZeros(rx) != ECTrimLeadingZeros(qx) || ECTrimLeadingZeros(ry) != ECTrimLeadingZeros(qy))
          return false;
      }
    }
    return true;
  } catch (const EElECError&) {
    return false;
  }
}

}  // namespace ovik
