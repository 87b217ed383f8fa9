#pragma once
// The agreed byte forms of property values (integers big-endian, Booleans
// one byte), lookups in parameter lists, symmetric algorithm parameters and
// the operation-code tests every provider applies.
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/bytes.h"

namespace ovik {

class TElRelativeDistinguishedName;

int32_t GetIntegerPropFromBuffer(ByteSpan Value, int32_t Default = 0);
int64_t GetInt64PropFromBuffer(ByteSpan Value, int32_t Default = 0);
int64_t GetInt64PropFromHexString(std::string_view Text, int64_t Default = 0);
ByteArray GetBufferFromInteger(int32_t Value);
ByteArray GetBufferFromInt64(int64_t Value);
std::string GetHexStringFromInt64(int64_t Value);
bool GetBoolFromBuffer(ByteSpan Value, bool Default = false);
ByteArray GetBufferFromBool(bool Value);
// Big-endian value of up to 8 bytes; of a longer array only the last 8 count.
int64_t GetInt64FromBuffer(ByteSpan Value);
ByteArray GetCompactBufferFromInt64(int64_t Value);

bool GetBoolParam(const TElRelativeDistinguishedName* Params, ByteSpan ParamID, bool Default);
ByteArray GetBufferParam(const TElRelativeDistinguishedName* Params, ByteSpan ParamID, ByteSpan Default = {});

bool ParseSymmetricAlgorithmParams(ByteSpan AlgOID, ByteSpan Params, int32_t& KeyBits, ByteArray& IV);
int32_t GetRC2KeyBitsFromVersion(ByteSpan Version);

bool IsKeylessOperation(uint32_t Operation);
bool IsKeyedOperation(uint32_t Operation);
bool IsSecretKeyOperation(uint32_t Operation);

}  // namespace ovik
