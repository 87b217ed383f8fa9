#pragma once
// The base of every certificate and CRL extension: the critical flag, the
// OID and the value octets, and the operations each kind overrides.
#include <cstdint>

#include "names/names_errors.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1ConstrainedTag;

class TElCustomExtension {
public:
  TElCustomExtension() = default;
  virtual ~TElCustomExtension() = default;
  TElCustomExtension(const TElCustomExtension&) = delete;
  TElCustomExtension& operator=(const TElCustomExtension&) = delete;

  // Resets the kind's fields; never touches the critical flag.
  virtual void Clear();
  virtual ByteArray GetOID() const;
  virtual void SetOID(ByteSpan Value);
  // Clears, keeps a copy of the octets; kinds then parse them.
  virtual void SetValue(ByteSpan Value);
  virtual ByteArray GetValue() const;
  // The whole Extension SEQUENCE into Tag.
  virtual void SaveToTag(TElASN1ConstrainedTag* Tag) const;

  // Count octets of Buffer from Start (fewer when the buffer ends first).
  void SetOIDFromBuffer(ByteSpan Buffer, int32_t Start, int32_t Count);
  // "Unrecognized critical certificate extension" when critical.
  void RaiseIfCritical() const;

  bool GetCritical() const noexcept { return FCritical; }
  void SetCritical(bool Value) noexcept { FCritical = Value; }
  bool GetAlwaysWriteCritical() const noexcept { return FAlwaysWriteCritical; }
  void SetAlwaysWriteCritical(bool Value) noexcept { FAlwaysWriteCritical = Value; }

protected:
  bool FCritical = false;
  ByteArray FOID;
  ByteArray FValue;
  bool FAlwaysWriteCritical = false;
};

// The Extension envelope: SEQUENCE { OID, [BOOLEAN], OCTET STRING }; the
// BOOLEAN is written when Critical or WriteFlag is set.
ByteArray EncodeExtension(ByteSpan OID, bool Critical, ByteSpan Value, bool WriteFlag);

}  // namespace ovik
