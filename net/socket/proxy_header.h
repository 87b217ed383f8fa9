#pragma once
// The PROXY protocol header (versions 1 and 2) that a load balancer puts in
// front of an accepted connection.
#include <cstdint>

#include "rtl/bytes.h"

namespace ovik {

class TElCustomProxyHeaderInfo {
public:
  virtual ~TElCustomProxyHeaderInfo() = default;
  // Header length, 0 when more data is needed, -1 when the data is no header.
  virtual int32_t Parse(ByteSpan data) = 0;
  int32_t GetSourcePort() const noexcept { return FSourcePort; }
  const ByteArray& GetSourceAddress() const noexcept { return FSourceAddress; }
  const ByteArray& GetRawHeader() const noexcept { return FRawHeader; }

protected:
  int32_t FSourcePort = 0;
  ByteArray FSourceAddress;
  ByteArray FRawHeader;
};

class TElHAPROXYHeaderInfo : public TElCustomProxyHeaderInfo {
public:
  int32_t Parse(ByteSpan data) override;
  const ByteArray& GetDestAddress() const noexcept { return FDestAddress; }
  const ByteArray& GetTLVData() const noexcept { return FTLVData; }
  int32_t GetDestPort() const noexcept { return FDestPort; }
  uint8_t GetFamily() const noexcept { return FFamily; }        // 0 unspec, 1 IPv4, 2 IPv6, 3 UNIX
  uint8_t GetCommand() const noexcept { return FCommand; }      // 0 LOCAL, 1 PROXY
  uint8_t GetTransport() const noexcept { return FTransport; }  // 0 unspec, 1 stream, 2 datagram
  uint8_t GetVersion() const noexcept { return FVersion; }

private:
  void Reset();
  int32_t ParseV1(ByteSpan data);
  int32_t ParseV2(ByteSpan data);

  ByteArray FDestAddress;
  ByteArray FTLVData;
  int32_t FDestPort = 0;
  uint8_t FFamily = 0;
  uint8_t FCommand = 0;
  uint8_t FTransport = 0;
  uint8_t FVersion = 0;
};

}  // namespace ovik
