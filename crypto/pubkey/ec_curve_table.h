#pragma once
// The table of named elliptic curves (constants as published, hexadecimal).
#include <cstddef>
#include <cstdint>

namespace ovik {

struct TElECCurveRow {
  uint32_t Id;
  const char* Name;
  const char* Oid;  // DER content octets
  size_t OidLen;
  uint32_t FieldType;  // 0 for the normal-basis rows without constants
  uint32_t Field;      // named field, 0 when none
  int32_t M;
  int32_t K[3];
  bool X962;  // the X9.62 binary rows also reset K4
  const char *P, *A, *B, *X, *Y, *N;
  int32_t H;
  const char* Seed;
  int32_t SeedMode;  // 0 keep, 1 set Seed, 2 set empty
};

extern const TElECCurveRow kECCurveRows[];
extern const size_t kECCurveRowCount;

struct TElECCurveAlias {
  const char* Alias;
  const char* Name;
};
extern const TElECCurveAlias kECCurveAliases[];

}  // namespace ovik
