#pragma once
// The base of every TLS hello extension: type code, kept body, the flags the
// engines switch, where the extension may travel, and the wire framing of
// single extensions and of whole extension blocks.
#include <cstdint>
#include <vector>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

enum TSBSSLExtensionDisposition : uint8_t {
  tedClientHello,
  tedServerHello,
  tedEncryptedExtensions,
  tedCertificate,
  tedCertificateRequest,
  tedHelloRetryRequest,
  tedTicket,
  tedUnknown
};
// Set of dispositions, bit n for the value of order n.
using TSBSSLExtensionDispositions = uint8_t;
constexpr TSBSSLExtensionDispositions DispositionBit(TSBSSLExtensionDisposition d) {
  return TSBSSLExtensionDispositions(1u << d);
}

class TElCustomSSLExtension {
public:
  TElCustomSSLExtension() = default;
  virtual ~TElCustomSSLExtension() = default;
  TElCustomSSLExtension(const TElCustomSSLExtension&) = delete;
  TElCustomSSLExtension& operator=(const TElCustomSSLExtension&) = delete;

  virtual void SetExtensionType(int32_t Value) { FExtensionType = Value; }
  // The 16-bit code written on the wire.
  virtual int32_t GetExtensionType() const { return FExtensionType; }
  // Clears the object, keeps a copy of the body, then (in derived classes)
  // decodes it into fields.
  virtual void SetExtensionData(ByteSpan Data);
  // The body to send, built from the fields.
  virtual ByteArray GetExtensionData();
  virtual bool AllowedBeforeTLS13() const { return false; }
  virtual bool AllowedInTLS13() const { return false; }
  virtual bool AllowedInHelloRetryRequest() const { return false; }
  virtual TSBSSLExtensionDispositions GetDispositions() const { return 0; }
  virtual TSBSSLExtensionDisposition GetDisposition() const { return tedUnknown; }
  // The base copies without looking at the source's class; derived classes
  // refuse a source of another class with EConvertError.
  virtual void Assign(const TElCustomSSLExtension& Source);
  virtual void Clear();

  // The body last given to SetExtensionData.
  const ByteArray& ExtensionData() const noexcept { return FExtensionData; }
  bool GetEnabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value) noexcept { FEnabled = Value; }
  bool GetServerSide() const noexcept { return FServerSide; }
  void SetServerSide(bool Value) noexcept { FServerSide = Value; }
  bool GetHelloRetryRequest() const noexcept { return FHelloRetryRequest; }
  void SetHelloRetryRequest(bool Value) noexcept { FHelloRetryRequest = Value; }

protected:
  // The base part of Assign: Clear, then the five base fields.
  void AssignBase(const TElCustomSSLExtension& Source);
  // The base part of Clear.
  void ClearBase();
  // The base part of SetExtensionData: Clear, then keep the body.
  void KeepData(ByteSpan Data);
  void SetKeptData(ByteArray Data) { FExtensionData = std::move(Data); }

private:
  int32_t FExtensionType = 0;
  ByteArray FExtensionData;
  bool FEnabled = false;
  bool FServerSide = false;
  bool FHelloRetryRequest = false;
};

// The travel properties of a class with a fixed type code.
template <int32_t Type, bool BeforeTLS13, bool InTLS13, TSBSSLExtensionDispositions Dispositions = 0,
          TSBSSLExtensionDisposition Disposition = tedUnknown, bool InHelloRetryRequest = false>
class TElFixedSSLExtension : public TElCustomSSLExtension {
public:
  void SetExtensionType(int32_t) override {}
  int32_t GetExtensionType() const override { return Type; }
  bool AllowedBeforeTLS13() const override { return BeforeTLS13; }
  bool AllowedInTLS13() const override { return InTLS13; }
  bool AllowedInHelloRetryRequest() const override { return InHelloRetryRequest; }
  TSBSSLExtensionDispositions GetDispositions() const override { return Dispositions; }
  TSBSSLExtensionDisposition GetDisposition() const override { return Disposition; }
};

// The dispositions most classes share.
constexpr TSBSSLExtensionDispositions kInClientHelloAndEncryptedExtensions =
    DispositionBit(tedClientHello) | DispositionBit(tedEncryptedExtensions);
constexpr TSBSSLExtensionDispositions kInClientHello = DispositionBit(tedClientHello);
constexpr TSBSSLExtensionDispositions kInCertificateRequest = DispositionBit(tedCertificateRequest);

// The source cast to the target's class, or EConvertError "Invalid object
// type".
template <class T>
const T& CheckExtensionSource(const TElCustomSSLExtension& Source) {
  const T* s = dynamic_cast<const T*>(&Source);
  if (!s) throw EConvertError("Invalid object type");
  return *s;
}

// Appends the frame of one extension (2-byte type, 2-byte length, body),
// after setting its side to the writer's.
void WriteSSLExtension(ByteArray& Block, TElCustomSSLExtension& Extension, bool ServerSide);
// Starts a block with a 2-byte placeholder; FinishSSLExtensionBlock writes the
// total length into it, or empties the block when no extension was appended.
void BeginSSLExtensionBlock(ByteArray& Block);
void FinishSSLExtensionBlock(ByteArray& Block);

// Switches an enabled extension off when it may not travel in a ClientHello
// offering that version.
void FilterSSLExtensionByVersion(TElCustomSSLExtension& Extension, bool TLS13);

struct TSSLExtensionFrame {
  uint16_t Type = 0;
  ByteArray Body;
};
// Splits a received block (2-byte total length, then the frames) into its
// frames. The lengths must add up exactly (decode_error otherwise), and no type
// may appear twice (illegal_parameter otherwise); both raise EElSSLError with
// the alert's error code.
std::vector<TSSLExtensionFrame> SplitSSLExtensionBlock(ByteSpan Block);

// Refuses to write a field longer than its length prefix can state
// (EElSSLError, internal_error).
void CheckSSLFieldLength(size_t Length, size_t Limit);

// Reading helpers for the bodies: big-endian, callers check the length first.
inline uint32_t ReadBE16(ByteSpan b, size_t Offset) { return LoadBE16(b.data() + Offset); }
inline uint32_t ReadBE24(ByteSpan b, size_t Offset) {
  return uint32_t(b[Offset]) << 16 | uint32_t(b[Offset + 1]) << 8 | b[Offset + 2];
}
inline void AppendBE16(ByteArray& Out, uint32_t v) {
  Out.push_back(uint8_t(v >> 8));
  Out.push_back(uint8_t(v));
}
inline void AppendBE24(ByteArray& Out, uint32_t v) {
  Out.push_back(uint8_t(v >> 16));
  AppendBE16(Out, v);
}
inline void AppendBytes(ByteArray& Out, ByteSpan b) { Out.insert(Out.end(), b.begin(), b.end()); }

}  // namespace ovik
