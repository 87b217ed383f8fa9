#pragma once
// Elliptic-curve domain parameters, the named-curve table lookups, the SEC 1
// point octet string and the check of a key against its domain.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/pubkey/ed_errors.h"
#include "rtl/bytes.h"

namespace ovik {

// Field types and named-field / named-curve identifiers.
constexpr uint32_t SB_EC_FLD_TYPE_UNKNOWN = 0x6000;
constexpr uint32_t SB_EC_FLD_TYPE_FP = 0x6001;
constexpr uint32_t SB_EC_FLD_TYPE_F2MP = 0x6002;
constexpr uint32_t SB_EC_FLD_CUSTOM = 0x6100;
constexpr uint32_t SB_EC_CUSTOM = 0x6200;

class TElECCurveContext;

// One set of domain parameters; byte arrays are unsigned big-endian.
class TElECDomainParameters {
public:
  TElECDomainParameters();
  void Reset();
  void Assign(const TElECDomainParameters& Source);
  bool IsValid() const;

  const ByteArray& GetA() const { return FA; }
  const ByteArray& GetB() const { return FB; }
  const ByteArray& GetP() const { return FP; }
  const ByteArray& GetN() const { return FN; }
  int32_t GetH() const { return FH; }
  const ByteArray& GetX() const { return FX; }
  const ByteArray& GetY() const { return FY; }
  const ByteArray& GetSeed() const { return FSeed; }
  uint32_t GetCurve() const { return FCurve; }
  const ByteArray& GetCurveOID() const { return FCurveOID; }
  uint32_t GetFieldType() const { return FFieldType; }
  uint32_t GetField() const { return FField; }
  int32_t GetK1() const { return FK1; }
  int32_t GetK2() const { return FK2; }
  int32_t GetK3() const { return FK3; }
  int32_t GetK4() const { return FK4; }
  int32_t GetM() const { return FM; }

  void SetA(ByteSpan Value) { FA = ToByteArray(Value); }
  void SetB(ByteSpan Value) { FB = ToByteArray(Value); }
  void SetN(ByteSpan Value) { FN = ToByteArray(Value); }
  void SetH(int32_t Value) { FH = Value; }
  void SetX(ByteSpan Value) { FX = ToByteArray(Value); }
  void SetY(ByteSpan Value) { FY = ToByteArray(Value); }
  void SetSeed(ByteSpan Value) { FSeed = ToByteArray(Value); }
  void SetFieldType(uint32_t Value) { FFieldType = Value; }
  void SetP(ByteSpan Value);
  void SetM(int32_t Value);
  void SetK1(int32_t Value);
  void SetK2(int32_t Value);
  void SetK3(int32_t Value);
  void SetK4(int32_t Value);
  void SetField(uint32_t Value);
  void SetCurve(uint32_t Value);
  void SetCurveOID(ByteSpan Value);

  int32_t GetFieldBits() const;
  int32_t GetSubgroupBits() const;
  // L: the byte length of P (prime field) or (M + 7) / 8.
  size_t GetFieldBytes() const;

private:
  void RebuildP();
  void LoadCurveConstants(uint32_t Id);

  ByteArray FA, FB, FP, FN;
  int32_t FH = 0;
  ByteArray FX, FY, FSeed;
  uint32_t FCurve = SB_EC_CUSTOM;
  ByteArray FCurveOID;
  uint32_t FFieldType = SB_EC_FLD_TYPE_UNKNOWN;
  uint32_t FField = SB_EC_FLD_CUSTOM;
  int32_t FK1 = 0, FK2 = 0, FK3 = 0, FK4 = 0, FM = 0;
};

uint32_t GetCurveByOID(ByteSpan OID);
ByteArray GetOIDByCurve(uint32_t Id);
// Table name of a curve ("prime256v1", ...), empty for none; and back
// (aliases such as "secp256r1" accepted), SB_EC_CUSTOM when unknown.
std::string GetCurveName(uint32_t Id);
uint32_t GetCurveByName(const std::string& Name);

// The octet string of a point (SEC 1 2.3.3). Size holds the capacity and
// receives the length; a small capacity gives false with Size set.
bool EncodePoint(const uint8_t* X, size_t XSize, const uint8_t* Y, size_t YSize, const TElECDomainParameters* Params,
                 uint8_t* Buffer, size_t& Size, bool Compress, bool Hybrid);
// The coordinates of an octet string (SEC 1 2.3.4); sizes as above.
bool DecodePoint(const uint8_t* Buffer, size_t Size, const TElECDomainParameters& Params, uint8_t* X, size_t& XSize,
                 uint8_t* Y, size_t& YSize);
// A key against its domain: 1 <= D < N; Q below the field, on the curve, not
// infinity, in the subgroup of order N when the cofactor is above 1; Q = D G
// when both are given.
bool ValidateECKey(const TElECDomainParameters& Params, const uint8_t* D, size_t DSize, const uint8_t* QX,
                   size_t QXSize, const uint8_t* QY, size_t QYSize);

}  // namespace ovik
