#pragma once
// The base of the outgoing connection components: destination, time-outs,
// local binding, speed limits and SOCKS / web-tunnel settings around one
// owned TElSocket, the connect, the byte pump for the layer above, waits in
// steps of at most 200 ms and the inactivity time-out. Without the owned
// socket every byte goes through OnSend / OnReceive instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket/socket.h"
#include "net/socket/tcp_server.h"
#include "rtl/bytes.h"
#include "rtl/string_list.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSocketClientError, ERozozuRazivuzeError);

// A connection that broke during a send or receive; SubCode tells more
// (96273: sending on a socket that is no longer connected).
class EElSocketClientConnectionLostError : public EElSocketClientError {
public:
  EElSocketClientConnectionLostError(int32_t Code, int32_t SubCode);
  int32_t GetSubCode() const noexcept { return FSubCode; }
  const char* ClassName() const noexcept override { return "EElSocketClientConnectionLostError"; }

private:
  int32_t FSubCode;
};

constexpr int32_t SB_SOCKET_CLIENT_ERROR_CONNECTED = 96258;
constexpr int32_t SB_SOCKET_CLIENT_ERROR_NO_ADDRESS = 96260;
constexpr int32_t SB_SOCKET_ERROR_TIMEOUT = 96270;
constexpr int32_t SB_SOCKET_CLIENT_SUBCODE_NOT_CONNECTED = 96273;
// The longest single wait of a loop: the message-loop hook and the
// inactivity check run at least this often.
constexpr int32_t SB_SOCKET_CLIENT_WAIT_STEP = 200;

class TElBaseSocketClient {
public:
  TElBaseSocketClient();
  virtual ~TElBaseSocketClient();
  TElBaseSocketClient(const TElBaseSocketClient&) = delete;
  TElBaseSocketClient& operator=(const TElBaseSocketClient&) = delete;

  // Copies the settings and the connection state (not the destination,
  // UseIPv6 or events other than MessageLoop).
  virtual void Assign(const TElBaseSocketClient& Source);

  // --- settings ---------------------------------------------------------------------
  const std::string& GetAddress() const noexcept { return FAddress; }
  void SetAddress(const std::string& Value);
  int32_t GetPort() const noexcept { return FPort; }
  void SetPort(int32_t Value);
  bool GetUseInternalSocket() const noexcept { return FUseInternalSocket; }
  void SetUseInternalSocket(bool Value) noexcept { FUseInternalSocket = Value; }
  TElSocket* GetInternalSocket() const noexcept { return FSocket.get(); }
  TElSocketSettings* GetSocketSettings() const noexcept { return FSocketSettings.get(); }
  TElClientSocketBinding& GetSocketBinding() noexcept { return FSocket->GetOutgoingLocalBinding(); }
  void SetSocketBinding(const TElClientSocketBinding& Value) { FSocket->SetOutgoingLocalBinding(Value); }
  std::string GetLocalAddress() const { return FSocket->GetOutgoingLocalBinding().LocalIntfAddress; }
  void SetLocalAddress(const std::string& Value) { FSocket->GetOutgoingLocalBinding().LocalIntfAddress = Value; }
  int32_t GetLocalPort() const { return FSocket->GetOutgoingLocalBinding().Port; }
  void SetLocalPort(int32_t Value) { FSocket->GetOutgoingLocalBinding().Port = Value; }
  int32_t GetSocketTimeout() const noexcept { return FSocketTimeout; }
  void SetSocketTimeout(int32_t Value) noexcept;
  int32_t GetIncomingSpeedLimit() const noexcept { return FIncomingSpeedLimit; }
  virtual void SetIncomingSpeedLimit(int32_t Value);
  int32_t GetOutgoingSpeedLimit() const noexcept { return FOutgoingSpeedLimit; }
  virtual void SetOutgoingSpeedLimit(int32_t Value);
  bool GetUseIPv6() const noexcept { return FSocket->GetUseIPv6(); }
  void SetUseIPv6(bool Value) noexcept { FSocket->SetUseIPv6(Value); }
  bool GetUseSocks() const noexcept { return FUseSocks; }
  void SetUseSocks(bool Value) noexcept;
  bool GetUseWebTunneling() const noexcept { return FUseWebTunneling; }
  void SetUseWebTunneling(bool Value) noexcept;
  TElDNSSettings& GetDNS() noexcept { return FSocket->GetDNS(); }
  void SetDNS(const TElDNSSettings& Value) { FSocket->SetDNS(Value); }
  TStringList& GetWebTunnelRequestHeaders() noexcept { return FWebTunnelRequestHeaders; }
  const TStringList& GetWebTunnelResponseHeaders() const noexcept { return FWebTunnelResponseHeaders; }
  const std::string& GetWebTunnelResponseBody() const noexcept { return FWebTunnelResponseBody; }
  void ClearWebTunnelResponse() {
    FWebTunnelResponseHeaders.Clear();
    FWebTunnelResponseBody.clear();
  }

  std::string SocksServer;
  int32_t SocksPort = 1080;
  TElSocksVersion SocksVersion = elSocks5;
  TElSocksAuthentication SocksAuthentication = saNoAuthentication;
  std::string SocksUserCode, SocksPassword;
  bool SocksResolveAddress = false;
  bool SocksUseIPv6 = false;
  std::string WebTunnelAddress;
  int32_t WebTunnelPort = 3128;
  TElWebTunnelAuthentication WebTunnelAuthentication = wtaNoAuthentication;
  std::string WebTunnelUserId, WebTunnelPassword;

  // --- events -------------------------------------------------------------------------
  std::function<void(TElBaseSocketClient&, int32_t, bool, bool)> OnError;
  std::function<void(TElBaseSocketClient&, TSBCloseReason)> OnCloseConnection;
  std::function<void(TElBaseSocketClient&, void*, int32_t, int32_t&)> OnReceive;
  std::function<void(TElBaseSocketClient&, const void*, int32_t)> OnSend;
  // Called once per waiting step; false aborts the wait. It stands where a
  // message pump would run.
  std::function<bool()> MessageLoop;
  std::function<void(TElBaseSocketClient&, const std::string&, int32_t, const std::string&)> OnDNSError;

  // --- operations ---------------------------------------------------------------------
  virtual void Open();
  virtual void Close(bool Forced) { InternalClose(Forced); }
  virtual void Abort();
  virtual bool CanReceive(int32_t Timeout);
  // One waiting step of the loops above this class.
  bool ProcessMessages(bool NoReceive);
  void SocketReceive(void* Buffer, int32_t MaxSize, int32_t& Written);
  void SocketSend(const void* Buffer, int32_t Size);
  std::string GetRemoteHost();
  std::string GetRemoteIP();
  bool GetUsingIPv6() const noexcept { return FSocket->GetIsIPv6Handle(); }
  virtual bool GetConnected();
  // Received application bytes not yet taken.
  ByteSpan GetBuffered() const noexcept { return ByteSpan(FBuffer.data(), size_t(FBufferCount)); }
  void ConsumeBuffered(int32_t Count);
  const std::string& GetLastDestAddress() const noexcept { return FLastDestAddress; }
  int32_t GetLastDestPort() const noexcept { return FLastDestPort; }
  void SetNotifyOnClose(bool Value) noexcept { FNotifyOnClose = Value; }
  // Milliseconds of the 32-bit tick count, differences taken across wrap.
  static uint32_t Ticks();

protected:
  virtual void DataAvailable() {}
  virtual void PollReceive();
  virtual bool HasBufferedData() { return FBufferCount > 0; }
  virtual int32_t GetReceiveTimeout() { return FSocketTimeout; }
  virtual int32_t GetSendTimeout() { return FSocketTimeout; }
  virtual bool TolerateSendErrors() { return false; }
  [[noreturn]] virtual void RaiseConnectionLost(int32_t ErrorCode, int32_t SubCode);
  virtual void DoData(const void* Buffer, int32_t Size);
  virtual void InternalClose(bool Forced);
  virtual bool GetWebTunnelSettings(std::string& Address, int32_t& Port, TElWebTunnelAuthentication& Auth,
                                    std::string& UserId, std::string& Password, TStringList* Headers);
  virtual void ApplyDestination();
  virtual void ApplyProxySettings();
  virtual void OpenSocket();

  int32_t FLastError = 0;
  bool FKeepReading = false;
  bool FUsingInternalSocket = true;
  uint32_t FLastActivity = 0;

private:
  void CheckInactivity();

  std::unique_ptr<TElSocket> FSocket;
  std::unique_ptr<TElSocketSettings> FSocketSettings;
  std::string FAddress;
  int32_t FPort = 0;
  bool FUseInternalSocket = true;
  int32_t FSocketTimeout = 60000;
  int32_t FIncomingSpeedLimit = 0, FOutgoingSpeedLimit = 0;
  bool FUseSocks = false, FUseWebTunneling = false;
  TStringList FWebTunnelRequestHeaders, FWebTunnelResponseHeaders;
  std::string FWebTunnelResponseBody;
  ByteArray FBuffer;
  int32_t FBufferCount = 0;
  std::string FLastDestAddress;
  int32_t FLastDestPort = 0;
  bool FNotifyOnClose = false;
};

}  // namespace ovik
