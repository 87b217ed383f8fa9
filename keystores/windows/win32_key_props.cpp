// Named properties of the Windows key: the way the rest of the system hands
// it its Windows objects and reads its values.
#include <cstring>

#include "asn1/oid_tables.h"
#include "crypto/provider/provider_props.h"
#include "crypto/provider/provider_utils.h"
#include "crypto/rsa/rsa_keys.h"
#include "keystores/windows/sysapi/csp.h"
#include "keystores/windows/win32_crypto_key.h"
#include "keystores/windows/win32_errors.h"

namespace ovik {

namespace {

// Maps property identifiers to the fields of a Windows key, in both directions, by comparing the
// identifier with each known one in turn. Reading turns a field into bytes and writing parses
// bytes back. Some entries do more than copy: PINs go on to open contexts, DSA parts refresh the
// derived public key, and EC points are encoded or decoded with the key's curve domain, which must
// therefore be set first. Reading an unknown identifier gives the caller's default, while writing
// one does nothing.
const ByteArray& GostParamSetProp() {
  static const ByteArray v = MakePropID("gost-R3410_paramset");
  return v;
}
const ByteArray& GostDigestParamSetProp() {
  static const ByteArray v = MakePropID("gost-R3410_digest_paramset");
  return v;
}
const ByteArray& GostEncryptionParamSetProp() {
  static const ByteArray v = MakePropID("gost-R3410_encryption_paramset");
  return v;
}
// Unlike its neighbours this is a property value, not an identifier: it is what the EC field
// property returns for a custom field and the only value that property accepts.
const ByteArray& CustomFieldValue() {
  static const ByteArray v = MakePropID("fld-custom");
  return v;
}
// These two arrays serve both reading and writing of the field type, so a value that was read can
// be written back unchanged.
constexpr uint8_t kPrimeFieldOID[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01};
constexpr uint8_t kCharTwoFieldOID[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x02};

// Sizes are compared first, so memcmp never reads past the shorter value, and two empty values are
// equal without their possibly null pointers reaching memcmp.
bool Is(ByteSpan a, const ByteArray& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
bool Is(ByteSpan a, ByteSpan b) { return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0); }

ByteArray Text(const std::string& s) { return ByteArray(s.begin(), s.end()); }
std::string TextOf(ByteSpan v) { return std::string(v.begin(), v.end()); }

// Handles as big-endian bytes without leading zeros (an empty value for 0).
ByteArray HandleBytes(uint64_t v) {
  ByteArray out;
  // Each round puts the next higher byte in front, so 0x1234 becomes 12 34. The loop does not run
  // for 0, which is how an unset handle reads as an empty value.
  for (; v != 0; v >>= 8) out.insert(out.begin(), uint8_t(v));
  return out;
}

}  // namespace

ByteArray TElWin32CryptoKey::ComputeQ() {
  // The buffer has room for one format byte and two coordinates of up to 133 bytes, 267 in all.
  // The size variable carries this capacity in and the encoded length out.
  uint8_t buf[1 + 2 * 133];
  size_t size = sizeof buf;
  // The two flags choose the point format, so the same coordinates give different bytes when the
  // flags differ. A failed encoding gives an empty array, not an exception.
  if (!EncodePoint(FECQX.data(), FECQX.size(), FECQY.data(), FECQY.size(), &FECDomain, buf, size, FECCompressed,
                   FECHybrid))
    return {};
  return ByteArray(buf, buf + size);
}

ByteArray TElWin32CryptoKey::GetKeyProp(ByteSpan PropID, ByteSpan Default) {
  // The default is returned for unknown identifiers and for a few values that are unset or
  // unavailable. Many other unset fields come back as an empty array instead, so a caller cannot
  // rely on its default in every case.
  const ByteArray def = ToByteArray(Default);
  if (Is(PropID, SB_KEYPROP_WIN32_CERTCONTEXT())) return HandleBytes(FCertContext);
  if (Is(PropID, SB_KEYPROP_WIN32_CONTAINERNAME())) {
    // The name of a container that was created takes precedence over the one configured from
    // outside; the default is used only if both are empty. The provider name below follows the
    // same order.
    if (!FCreatedContainerName.empty()) return Text(FCreatedContainerName);
    return !FContainerName.empty() ? Text(FContainerName) : def;
  }
  if (Is(PropID, SB_KEYPROP_WIN32_PROVNAME())) {
    if (!FCreatedProviderName.empty()) return Text(FCreatedProviderName);
    return !FProviderName.empty() ? Text(FProviderName) : def;
  }
  if (Is(PropID, SB_KEYPROP_WIN32_KEYEXCHANGEPIN())) return ByteArray(FKeyExchangePin.begin(), FKeyExchangePin.end());
  if (Is(PropID, SB_KEYPROP_WIN32_SIGNATUREPIN())) return ByteArray(FSignaturePin.begin(), FSignaturePin.end());
  if (Is(PropID, SB_KEYPROP_WIN32_CNGKEYHANDLE())) return HandleBytes(FCNGKey);
  if (Is(PropID, SB_KEYPROP_WIN32_CNGPROVHANDLE())) {
    // Always eight bytes, big-endian and with leading zeros, unlike the key handle above: 0x1234
    // becomes six zero bytes, then 12 34. SetKeyProp depends on this width when it reads the value
    // back.
    ByteArray v(8);
    for (int i = 0; i < 8; ++i) v[size_t(i)] = uint8_t(uint64_t(FContext) >> (56 - 8 * i));
    return v;
  }
  if (Is(PropID, SB_KEYPROP_RSA_RAWKEY())) return GetBufferFromBool(FRawPublicKey);
  if (Is(PropID, SB_KEYPROP_RSA_M())) return FRSAModulus;
  if (Is(PropID, SB_KEYPROP_RSA_E())) return FRSAPublicExponent;
  if (Is(PropID, SB_KEYPROP_RSA_D())) {
    // A key that may not be exported answers with the default before any attempt to load it.
    if (!GetIsExportable()) return def;
    // The private key is fetched from the certificate on the first request only; once FPrivateKey
    // is filled, later reads decode it directly.
    if (FPrivateKey.empty()) LoadPrivateKeyFromCertificate(false);
    TRSAKeyComponents c;
    // The exponent is returned only from a complete decoding. A missing modulus or either missing
    // exponent leads to the default, not a partial answer.
    if (!RSADecodePrivateKeyComponents(FPrivateKey, c) || c.N.empty() || c.E.empty() || c.D.empty()) return def;
    return c.D;
  }
  if (Is(PropID, SB_KEYPROP_DSA_P())) return FDSAP;
  if (Is(PropID, SB_KEYPROP_DSA_Q())) return FDSAQ;
  if (Is(PropID, SB_KEYPROP_DSA_G())) return FDSAG;
  if (Is(PropID, SB_KEYPROP_DSA_Y())) return FDSAY;
  // The count comes from whole bytes, so a 20-byte Q gives 160. SetKeyProp strips leading zeros,
  // which would otherwise inflate it.
  if (Is(PropID, SB_KEYPROP_DSA_QBITS())) return GetBufferFromInteger(int32_t(FDSAQ.size() * 8));
  if (Is(PropID, SB_KEYPROP_KEYFORMAT())) return Text("pkcs#1");
  if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) return GetOIDByHashAlgorithm(FHashAlgorithm);
  if (Is(PropID, SB_KEYPROP_EC_CURVE())) return FECDomain.GetCurveOID();
  if (Is(PropID, SB_KEYPROP_EC_CURVE_INT())) return GetBufferFromInteger(int32_t(FECDomain.GetCurve()));
  // Only the custom field has a byte value. Other fields read as empty here and are told apart
  // through the integer form of the property.
  if (Is(PropID, SB_KEYPROP_EC_FIELD())) return FECDomain.GetField() == SB_EC_FLD_CUSTOM ? CustomFieldValue() : ByteArray();
  if (Is(PropID, SB_KEYPROP_EC_FIELD_INT())) return GetBufferFromInteger(int32_t(FECDomain.GetField()));
  if (Is(PropID, SB_KEYPROP_EC_FIELD_BITS())) return GetBufferFromInteger(FECDomain.GetFieldBits());
  if (Is(PropID, SB_KEYPROP_EC_SUBGROUP_BITS())) return GetBufferFromInteger(FECDomain.GetSubgroupBits());
  if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE())) {
    if (FECDomain.GetFieldType() == SB_EC_FLD_TYPE_FP) return ByteArray(std::begin(kPrimeFieldOID), std::end(kPrimeFieldOID));
    if (FECDomain.GetFieldType() == SB_EC_FLD_TYPE_F2MP)
      return ByteArray(std::begin(kCharTwoFieldOID), std::end(kCharTwoFieldOID));
    return {};
  }
  if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE_INT())) return GetBufferFromInteger(int32_t(FECDomain.GetFieldType()));
  if (Is(PropID, SB_KEYPROP_EC_H())) return GetBufferFromInteger(FECDomain.GetH());
  if (Is(PropID, SB_KEYPROP_EC_K1())) return GetBufferFromInteger(FECDomain.GetK1());
  if (Is(PropID, SB_KEYPROP_EC_K2())) return GetBufferFromInteger(FECDomain.GetK2());
  if (Is(PropID, SB_KEYPROP_EC_K3())) return GetBufferFromInteger(FECDomain.GetK3());
  if (Is(PropID, SB_KEYPROP_EC_M())) return GetBufferFromInteger(FECDomain.GetM());
  if (Is(PropID, SB_KEYPROP_EC_P())) return FECDomain.GetP();
  if (Is(PropID, SB_KEYPROP_EC_A())) return FECDomain.GetA();
  if (Is(PropID, SB_KEYPROP_EC_B())) return FECDomain.GetB();
  if (Is(PropID, SB_KEYPROP_EC_N())) return FECDomain.GetN();
  if (Is(PropID, SB_KEYPROP_EC_X())) return FECDomain.GetX();
  if (Is(PropID, SB_KEYPROP_EC_Y())) return FECDomain.GetY();
  if (Is(PropID, SB_KEYPROP_EC_BP())) {
    const ByteArray &x = FECDomain.GetX(), &y = FECDomain.GetY();
    // The base point is encoded anew at each request from the domain's coordinates, in the format
    // the public point uses. With either coordinate missing there is no point to encode, and the
    // result is empty.
    if (x.empty() || y.empty()) return {};
    uint8_t buf[1 + 2 * 133];
    size_t size = sizeof buf;
    if (!EncodePoint(x.data(), x.size(), y.data(), y.size(), &FECDomain, buf, size, FECCompressed, FECHybrid)) return {};
    return ByteArray(buf, buf + size);
  }
  if (Is(PropID, SB_KEYPROP_EC_QX())) return FECPublicPresent ? FECQX : ByteArray();
  if (Is(PropID, SB_KEYPROP_EC_QY())) return FECPublicPresent ? FECQY : ByteArray();
  if (Is(PropID, SB_KEYPROP_EC_Q())) {
    if (!FECPublicPresent || FECQX.empty() || FECQY.empty()) return {};
    // The encoded point is built from the coordinates only if none is held, then kept. If encoding
    // fails, the field stays empty and the next request tries again.
    if (FECQ.empty()) FECQ = ComputeQ();
    return FECQ;
  }
  if (Is(PropID, SB_KEYPROP_EC_SEED())) return FECDomain.GetSeed();
  if (Is(PropID, SB_KEYPROP_EC_D())) return FECPrivatePresent ? ByteArray(FECD.begin(), FECD.end()) : ByteArray();
  if (Is(PropID, SB_KEYPROP_EC_COMPRESS_POINTS())) return GetBufferFromBool(FECCompressed);
  if (Is(PropID, SB_KEYPROP_EC_HYBRID_POINTS())) return GetBufferFromBool(FECHybrid);
  if (Is(PropID, GostParamSetProp())) return FGostParamSet;
  if (Is(PropID, GostDigestParamSetProp())) return FGostDigestParamSet;
  if (Is(PropID, GostEncryptionParamSetProp())) return FGostEncryptionParamSet;
  if (Is(PropID, SB_KEYPROP_STRLABEL())) return FOAEPLabel;
  if (Is(PropID, SB_KEYPROP_SALT_SIZE())) return GetBufferFromInteger(FPSSSaltSize);
  return def;
}

// A changed PIN is stored and applied to every open context at once; the
// Windows calls' failures are ignored.
void TElWin32CryptoKey::SetPin(SecureBytes& Stored, ByteSpan Value, bool Signature) {
  // Setting the PIN that is already stored ends here, so the open contexts are not sent the same
  // PIN again.
  if (Is(ByteSpan(Stored.data(), Stored.size()), Value)) return;
  Stored.assign(Value.begin(), Value.end());
  const sysapi::DWORD param = Signature ? sysapi::PP_SIGNATURE_PIN : sysapi::PP_KEYEXCHANGE_PIN;
  if (FContext != 0) {
    SetProviderPin(FContext, param, Stored);
    // The CNG key handle receives the signature PIN only; a key exchange PIN goes to the provider
    // contexts alone. The cached pair below is treated the same way.
    if (Signature && FCNGKey != 0) SetCNGKeyPin(FContext, FCNGKey, Stored);
  }
  if (FCachedContext != 0) {
    SetProviderPin(FCachedContext, param, Stored);
    if (Signature && FCachedCNGKey != 0) SetCNGKeyPin(FCachedContext, FCachedCNGKey, Stored);
  }
  if (FCachedAESContext != 0) SetProviderPin(FCachedAESContext, param, Stored);
}

void TElWin32CryptoKey::SetECQ(ByteSpan Value) {
  if (FAlgorithm == 0x740A) {
    // This algorithm takes the point as 64 raw bytes without a format byte, 32 for each
    // coordinate, so the general point decoder is not used.
    if (Value.size() != 64) RaiseWin32(cperr::InvalidPropertyValue, "Invalid property value");
    FECQ = ToByteArray(Value);
    // The raw form is little-endian and the coordinates are kept big-endian, so each half is
    // reversed: X is input bytes 31 down to 0, Y is bytes 63 down to 32. FECQ keeps the bytes in
    // the order given.
    FECQX.assign(Value.rend() - 32, Value.rend());
    FECQY.assign(Value.rbegin(), Value.rbegin() + 32);
    FECPublicPresent = true;
    return;
  }
  // An empty value is ignored here and leaves the present point as it is, whereas an empty value
  // for the base point is an error.
  if (Value.empty()) return;
  uint8_t x[133], y[133];
  size_t xs = sizeof x, ys = sizeof y;
  // The sizes go in as capacities and come back as lengths. Decoding uses the curve in FECDomain,
  // and it is finished before any field is changed, so a rejected point leaves the key untouched.
  if (!DecodePoint(Value.data(), Value.size(), FECDomain, x, xs, y, ys) || xs == 0 || ys == 0)
    RaiseWin32(cperr::InvalidKeyProperty, "Unsupported property value (EC point)");
  FECQX.assign(x, x + xs);
  FECQY.assign(y, y + ys);
  FECPublicPresent = !FECQX.empty() && !FECQY.empty();
  // The encoding is kept as received, so reading the property returns the same bytes without
  // encoding again.
  FECQ = ToByteArray(Value);
  // The first byte names the format: 2 or 3 compressed, 6 or 7 hybrid, anything else that decoded
  // is treated as uncompressed. The flags follow it, so points encoded later use the format of the
  // one just set. Hybrid sets both flags.
  if (Value[0] == 2 || Value[0] == 3) {
    FECCompressed = true;
  } else if (Value[0] == 6 || Value[0] == 7) {
    FECCompressed = FECHybrid = true;
  } else {
    FECCompressed = FECHybrid = false;
  }
}

void TElWin32CryptoKey::SetKeyProp(ByteSpan PropID, ByteSpan Value) {
  if (Is(PropID, SB_KEYPROP_WIN32_CERTCONTEXT())) {
    FCertContext = sysapi::PCCERT_CONTEXT(GetInt64FromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_RSA_RAWKEY())) {
    FRawPublicKey = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_WIN32_CONTAINERNAME())) {
    FContainerName = TextOf(Value);
  } else if (Is(PropID, SB_KEYPROP_WIN32_PROVNAME())) {
    FProviderName = TextOf(Value);
  } else if (Is(PropID, SB_KEYPROP_WIN32_KEYEXCHANGEPIN())) {
    SetPin(FKeyExchangePin, Value, false);
  } else if (Is(PropID, SB_KEYPROP_WIN32_SIGNATUREPIN())) {
    SetPin(FSignaturePin, Value, true);
  } else if (Is(PropID, SB_KEYPROP_WIN32_CNGKEYHANDLE())) {
    FCNGKey = sysapi::NCRYPT_KEY_HANDLE(GetInt64FromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_WIN32_CNGPROVHANDLE())) {
    // The loop below reads exactly eight bytes, so a shorter value is refused first. In a longer
    // one the bytes after the eighth are ignored.
    if (Value.size() < 8)
      throw ERozozuRazivuzeError("Array index " + std::to_string(Value.size()) + " is out of bounds [0, " +
                                 std::to_string(int64_t(Value.size()) - 1) + "]");
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | Value[i];
    FContext = uintptr_t(v);
  } else if (Is(PropID, SB_KEYPROP_DSA_P()) || Is(PropID, SB_KEYPROP_DSA_Q()) || Is(PropID, SB_KEYPROP_DSA_G()) ||
             Is(PropID, SB_KEYPROP_DSA_Y())) {
    // The four DSA parts differ only in their destination, so the branch picks the field once and
    // shares the rest.
    ByteArray& target = Is(PropID, SB_KEYPROP_DSA_P())   ? FDSAP
                        : Is(PropID, SB_KEYPROP_DSA_Q()) ? FDSAQ
                        : Is(PropID, SB_KEYPROP_DSA_G()) ? FDSAG
                                                         : FDSAY;
    target = StripLeadingZeros(Value);
    // The derived public key is refreshed after each part, so the parts may arrive in any
    // sequence. While they are being set one by one, this runs with some of them still empty.
    UpdateDSAPublicKey();
  } else if (Is(PropID, SB_KEYPROP_EC_CURVE())) {
    FECDomain.SetCurveOID(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_CURVE_INT())) {
    FECDomain.SetCurve(uint32_t(GetIntegerPropFromBuffer(Value)));
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD())) {
    // Any value but the custom one raises an error; numbered fields are set through the integer
    // property instead.
    if (!Is(Value, CustomFieldValue())) RaiseWin32(cperr::InvalidKeyProperty, "Unknown elliptic curve field");
    FECDomain.SetField(SB_EC_FLD_CUSTOM);
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_INT())) {
    FECDomain.SetField(uint32_t(GetIntegerPropFromBuffer(Value)));
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE())) {
    if (Is(Value, ByteSpan(kPrimeFieldOID)))
      FECDomain.SetFieldType(SB_EC_FLD_TYPE_FP);
    else if (Is(Value, ByteSpan(kCharTwoFieldOID)))
      FECDomain.SetFieldType(SB_EC_FLD_TYPE_F2MP);
    else
      RaiseWin32(cperr::InvalidKeyProperty, "Unknown elliptic curve field");
  } else if (Is(PropID, SB_KEYPROP_EC_FIELD_TYPE_INT())) {
    FECDomain.SetFieldType(uint32_t(GetIntegerPropFromBuffer(Value)));
  } else if (Is(PropID, SB_KEYPROP_EC_P())) {
    FECDomain.SetP(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_M())) {
    FECDomain.SetM(GetIntegerPropFromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_EC_K1())) {
    FECDomain.SetK1(GetIntegerPropFromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_EC_K2())) {
    FECDomain.SetK2(GetIntegerPropFromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_EC_K3())) {
    FECDomain.SetK3(GetIntegerPropFromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_EC_A())) {
    FECDomain.SetA(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_B())) {
    FECDomain.SetB(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_N())) {
    FECDomain.SetN(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_H())) {
    FECDomain.SetH(GetIntegerPropFromBuffer(Value));
  } else if (Is(PropID, SB_KEYPROP_EC_X())) {
    FECDomain.SetX(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_Y())) {
    FECDomain.SetY(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_SEED())) {
    FECDomain.SetSeed(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_BP())) {
    uint8_t x[133], y[133];
    size_t xs = sizeof x, ys = sizeof y;
    // Both coordinates must decode before the domain is changed, so an invalid base point never
    // replaces half of the old one. The domain needs its field and curve values by then, because
    // the decoder reads them.
    if (Value.empty() || !DecodePoint(Value.data(), Value.size(), FECDomain, x, xs, y, ys) || xs == 0 || ys == 0)
      RaiseWin32(cperr::InvalidKeyProperty, "Unsupported property value (EC point)");
    FECDomain.SetX(ByteSpan(x, xs));
    FECDomain.SetY(ByteSpan(y, ys));
  } else if (Is(PropID, SB_KEYPROP_EC_QX()) || Is(PropID, SB_KEYPROP_EC_QY())) {
    (Is(PropID, SB_KEYPROP_EC_QX()) ? FECQX : FECQY) = ToByteArray(Value);
    // The public key counts as present only once both coordinates are filled, so they can be set
    // in either order, and writing an empty one withdraws it.
    FECPublicPresent = !FECQX.empty() && !FECQY.empty();
  } else if (Is(PropID, SB_KEYPROP_EC_Q())) {
    SetECQ(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_D())) {
    FECD = ToSecureBytes(Value);
    // Writing an empty value removes the private key: the flag goes down and later reads return
    // nothing.
    FECPrivatePresent = !FECD.empty();
  } else if (Is(PropID, SB_KEYPROP_EC_COMPRESS_POINTS())) {
    FECCompressed = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_EC_HYBRID_POINTS())) {
    FECHybrid = GetBoolFromBuffer(Value);
  } else if (Is(PropID, SB_KEYPROP_HASH_ALGORITHM())) {
    FHashAlgorithm = GetHashAlgorithmByOID(Value);
  } else if (Is(PropID, GostParamSetProp())) {
    FGostParamSet = ToByteArray(Value);
    // The GOST parameter set identifier also selects the curve, so one write sets both. The digest
    // and encryption parameter sets below are only stored.
    FECDomain.SetCurveOID(Value);
  } else if (Is(PropID, GostDigestParamSetProp())) {
    FGostDigestParamSet = ToByteArray(Value);
  } else if (Is(PropID, GostEncryptionParamSetProp())) {
    FGostEncryptionParamSet = ToByteArray(Value);
  } else if (Is(PropID, SB_KEYPROP_STRLABEL())) {
    FOAEPLabel = ToByteArray(Value);
  } else if (Is(PropID, SB_KEYPROP_SALT_SIZE())) {
    FPSSSaltSize = GetIntegerPropFromBuffer(Value);
  }
}

}  // namespace ovik
