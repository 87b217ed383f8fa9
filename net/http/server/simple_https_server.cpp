#include "net/http/server/simple_https_server.h"

#include <sys/mman.h>

#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/hash/sha2.h"
#include "net/http/server/http_session.h"
#include "rtl/datetime.h"
#include "rtl/text.h"

namespace ovik {

namespace {

// A large body buffer is touched page by page as it fills; in huge pages
// that is a few hundred faults instead of tens of thousands.
void AdviseHugePages(void* at, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (size < 2 * kHuge) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(at) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(at) + size) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}
uint32_t HTTPTick() { return uint32_t(GetTickCount64()); }

ByteArray PasswordDigest(const std::string& Password) {
  TMessageDigest256 d = HashSHA256(Password.data(), uint32_t(Password.size()));
  return ByteArray(d.begin(), d.end());
}

// %XX escapes of a request path; false for a bad escape or a NUL byte.
bool DecodeRequestPath(const std::string& Path, std::string& Out) {
  Out.clear();
  for (size_t i = 0; i < Path.size(); ++i) {
    char c = Path[i];
    if (c == '%') {
      if (i + 2 >= Path.size()) return false;
      const int h = HexDigitValue(Path[i + 1]), l = HexDigitValue(Path[i + 2]);
      if (h < 0 || l < 0) return false;
      c = char(h * 16 + l);
      i += 2;
    }
    if (c == '\0') return false;
    Out += c;
  }
  return true;
}

std::string RealPath(const std::string& Path) {
  char buf[PATH_MAX];
  return ::realpath(Path.c_str(), buf) ? std::string(buf) : std::string();
}

// At most this many ranges in one Range header: each part costs a header,
// so many small ranges would make a small request a large answer.
constexpr int32_t kMaxByteRanges = 16;

// The satisfiable ranges of a document of Size bytes as (first, last), sorted,
// overlapping and adjacent ones merged so that no byte is sent twice. False
// when a range does not parse (the header is then ignored).
bool ResolveByteRanges(const TElHTTPRanges& Ranges, int64_t Size, std::vector<std::pair<int64_t, int64_t>>& Out) {
  Out.clear();
  for (int32_t i = 0; i < Ranges.GetCount(); ++i) {
    int64_t first = Ranges.GetStart(i), last = Ranges.GetEnd(i);
    if (first == TElHTTPRanges::kNotGiven) {
      if (last == TElHTTPRanges::kNotGiven) return false;
      if (last == 0) continue;  // an empty suffix selects nothing
      first = std::max<int64_t>(Size - last, 0);
      last = Size - 1;
    } else {
      if (last != TElHTTPRanges::kNotGiven && last < first) return false;
      if (last == TElHTTPRanges::kNotGiven || last >= Size) last = Size - 1;
    }
    if (first < Size) Out.emplace_back(first, last);
  }
  std::sort(Out.begin(), Out.end());
  size_t n = 0;
  for (const auto& r : Out) {
    if (n > 0 && r.first <= Out[n - 1].second + 1) Out[n - 1].second = std::max(Out[n - 1].second, r.second);
    else Out[n++] = r;
  }
  Out.resize(n);
  return true;
}

}  // namespace

// --- users ---------------------------------------------------------------------------------------

bool TElHTTPSUser::CheckPassword(const std::string& Password) const {
  const ByteArray d = PasswordDigest(Password);
  return FPasswordDigest.size() == d.size() &&
         ConstantTimeEqual(ByteSpan(FPasswordDigest.data(), FPasswordDigest.size()), ByteSpan(d));
}

void TElHTTPSUsers::AddUser(const std::string& Name, const std::string& Password) {
  TElHTTPSUser& u = FUsers[Name];
  u.Name = Name;
  const ByteArray d = PasswordDigest(Password);
  u.FPasswordDigest.assign(d.begin(), d.end());
  u.FHA1 = TElDigestAuth::CalculateHA1(Name, Realm, Password);
}

namespace {

constexpr char kUserDigestName[] = "sha256";

void PutText(ByteArray& out, const std::string& text) {
  const uint32_t n = uint32_t(text.size());
  out.push_back(uint8_t(n >> 24));
  out.push_back(uint8_t(n >> 16));
  out.push_back(uint8_t(n >> 8));
  out.push_back(uint8_t(n));
  out.insert(out.end(), text.begin(), text.end());
}

std::string TakeText(ByteSpan buffer, size_t& at) {
  if (buffer.size() - at < 4) throw EElSimpleHTTPSServerError("Malformed user record");
  const size_t n = size_t(buffer[at]) << 24 | size_t(buffer[at + 1]) << 16 | size_t(buffer[at + 2]) << 8 | buffer[at + 3];
  at += 4;
  if (buffer.size() - at < n) throw EElSimpleHTTPSServerError("Malformed user record");
  std::string text(buffer.begin() + ptrdiff_t(at), buffer.begin() + ptrdiff_t(at + n));
  at += n;
  return text;
}

bool IsUpperHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

ByteArray TElHTTPSUser::SaveToBuffer() const {
  ByteArray out;
  PutText(out, Name);
  PutText(out, kUserDigestName);
  PutText(out, BinaryToHex(ByteSpan(FPasswordDigest.data(), FPasswordDigest.size())));
  PutText(out, FHA1);
  return out;
}

void TElHTTPSUser::LoadFromBuffer(ByteSpan Buffer) {
  size_t at = 0;
  std::string name = TakeText(Buffer, at);
  std::string digestName = TakeText(Buffer, at);
  std::string digest = TakeText(Buffer, at);
  std::string ha1 = TakeText(Buffer, at);
  if (at != Buffer.size() || name.empty() || digestName != kUserDigestName || !IsUpperHex(digest, 64) ||
      !IsUpperHex(ha1, 32))
    throw EElSimpleHTTPSServerError("Malformed user record");
  ByteArray d;
  if (!TryHexToBinary(digest, d)) throw EElSimpleHTTPSServerError("Malformed user record");
  Name = std::move(name);
  FPasswordDigest.assign(d.begin(), d.end());
  FHA1 = std::move(ha1);
}

void TElHTTPSUsers::AddSavedUser(const TElHTTPSUser& User) { FUsers[User.Name] = User; }

const TElHTTPSUser* TElHTTPSUsers::FindHTTPSUser(const std::string& Name) const {
  auto it = FUsers.find(Name);
  return it == FUsers.end() ? nullptr : &it->second;
}

// --- temporary body file -----------------------------------------------------------------------------

TElHTTPTempFileStream::TElHTTPTempFileStream(const std::string& Folder) {
  std::string dir = Folder;
  if (dir.empty() || dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < 16 && FHandle < 0; ++attempt) {
    FFileName = dir + "ZOD" + RandomAlphaNumeric(20);
    FHandle = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FHandle < 0 && errno != EEXIST) break;
  }
  if (FHandle < 0) {
    const int e = errno;
    FFileName.clear();
    throw EFOpenError(Format("Cannot create a request body file in %s (error %d)", Folder.c_str(), e));
  }
}

TElHTTPTempFileStream::~TElHTTPTempFileStream() {
  if (FHandle < 0) return;
  // Bundles may hold what a user meant to sign: overwrite before removal.
  const off_t size = ::lseek(FHandle, 0, SEEK_END);
  if (size > 0 && ::lseek(FHandle, 0, SEEK_SET) == 0) {
    static const uint8_t zeros[65536] = {};
    off_t left = size;
    while (left > 0) {
      const ssize_t n = ::write(FHandle, zeros, size_t(std::min<off_t>(left, off_t(sizeof zeros))));
      if (n <= 0) break;
      left -= n;
    }
    ::fdatasync(FHandle);
  }
  ::unlink(FFileName.c_str());
  ::close(FHandle);
}

int64_t TElHTTPTempFileStream::Read(void* Buffer, int64_t Count) {
  const ssize_t n = ::read(FHandle, Buffer, size_t(Count));
  if (n < 0) throw EReadError("Request body file read failed");
  return n;
}

int64_t TElHTTPTempFileStream::Write(const void* Buffer, int64_t Count) {
  auto p = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const ssize_t n = ::write(FHandle, p + done, size_t(Count - done));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      throw EWriteError("Request body file write failed");
    }
    done += n;
  }
  return done;
}

int64_t TElHTTPTempFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, off_t(Offset), whence);
  if (r < 0) throw EStreamError("Request body file seek failed");
  return int64_t(r);
}

bool TElHTTPTempFileStream::MoveTo(const std::string& Path) {
  if (FHandle < 0) throw EStreamError("Request body file is gone");
  if (::renameat2(AT_FDCWD, FFileName.c_str(), AT_FDCWD, Path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    throw EFOpenError(Format("Cannot move the request body file to %s (error %d)", Path.c_str(), errno));
  }
  ::close(FHandle);
  FHandle = -1;
  FFileName.clear();
  return true;
}

void TElHTTPTempFileStream::SetSize(int64_t Size) {
  if (::ftruncate(FHandle, off_t(Size)) != 0) throw EStreamError("Request body file resize failed");
}

// --- connection thread -----------------------------------------------------------------------------------

TElSimpleHTTPSServerThread::TElSimpleHTTPSServerThread(TElSimpleHTTPSServer* Server, TElSocket* Socket)
    : TElSimpleSSLServerThread(Server, Socket, false), FHTTPServer(Server), FEngine(std::make_unique<TElHTTPSServer>()) {}

TElSimpleHTTPSServerThread::~TElSimpleHTTPSServerThread() {
  ResetResponse();
  DropRequestBody();
}

void TElSimpleHTTPSServerThread::Setup() {
  TElHTTPSServer& e = *FEngine;
  const TElSimpleHTTPSServer& s = *FHTTPServer;
  // A peer is silent until a request begins, whatever its TLS handshake sent.
  FRawFirstByte = false;
  ConfigureTLS(e.GetTLS());
  e.AuthBasic = s.AuthBasic;
  e.AuthDigest = s.AuthDigest;
  e.AuthRealm = s.AuthRealm;
  e.AuthDigestExpire = s.AuthDigestExpire;
  e.AllowOptionsResponseWithoutAuth = s.AllowOptionsResponseWithoutAuth;
  e.AllowKeepAlive = s.AllowKeepAlive;
  e.CloseConnectionOnUnauthorizedData = s.CloseConnectionOnUnauthorizedData;
  e.SendForbiddenAuto = s.SendForbiddenAuto;
  e.MaxRequestLineLength = s.MaxRequestLineLength;
  e.MaxHeaderSize = s.MaxHeaderSize;
  e.MaxRequestBodySize = s.MaxRequestBodySize;
  e.NonceRegistry = &FHTTPServer->FNonces;
  e.AuthWebForm = s.AuthWebForm;
  e.SessionManager = s.SessionManager;
  e.UseOAuth2 = s.UseOAuth2;
  e.ApplicationInfoStorage = s.ApplicationInfoStorage;
  e.RemoteAddress = GetRemoteAddress();
  e.AllowWebSockets = s.AllowWebSockets;
  e.OnWebSocketConnectionEstablished = [this](TElHTTPSServer&, TElHTTPServerRequestParams&) {
    FWebSocketMode = true;
    DropRequestBody();
    if (FHTTPServer->OnWebSocketOpenConnection) FHTTPServer->OnWebSocketOpenConnection(this, GetConnectionId());
  };
  e.OnSend = [this](TElHTTPSServer&, const void* b, int32_t n) { SendData(b, n); };
  e.OnReceive = [this](TElHTTPSServer&, void* b, int32_t max, int32_t& got) { ReceiveData(b, max, got); };
  e.OnOpenConnection = [this](TElHTTPSServer&) { DoOpenConnection(); };
  e.OnCloseConnection = [this](TElHTTPSServer&, TSBCloseReason r) { DoCloseConnection(r); };
  e.OnData = [this](TElHTTPSServer&, const void* b, int32_t n) { HandleData(b, n); };
  e.OnSSLError = [this](TElHTTPSServer&, int32_t code, bool fatal, bool remote) {
    if (FHTTPServer->OnSSLError) FHTTPServer->OnSSLError(this, code, fatal, remote);
  };
  e.GetTLS().OnCiphersNegotiated = [this](TElSSLClass&) {
    if (FHTTPServer->OnCiphersNegotiated) FHTTPServer->OnCiphersNegotiated(this);
  };
  e.OnRequestHeadersReceived = [this](TElHTTPSServer&, TElHTTPServerRequestParams& r, bool&) {
    HandleRequestHeaders(r);
  };
  e.OnRequestBodyReceived = [this](TElHTTPSServer&, TElHTTPServerRequestParams& r) { HandleRequestBody(r); };
  e.OnPreparedHeaders = [this](TElHTTPSServer& engine, TStringList& h) {
    FPreparedHeaders = &h;
    // The engine's own refusal (413 before any handler ran) is answered to
    // the request it read so far: the owner may look at its header.
    const bool borrowed = !FRequestParams;
    if (borrowed) FRequestParams = engine.GetCurrentRequest();
    try {
      if (FHTTPServer->OnPreparedHeaders) FHTTPServer->OnPreparedHeaders(this, GetConnectionId(), h);
    } catch (...) {
      FPreparedHeaders = nullptr;
      if (borrowed) FRequestParams = nullptr;
      throw;
    }
    FPreparedHeaders = nullptr;
    if (borrowed) FRequestParams = nullptr;
  };
  e.OnVerifyUserAuthInfo = [this](TElHTTPSServer&, TElHTTPServerRequestParams& r, TSBHTTPAuthMechanism,
                                  const std::string& user, const std::string& password, bool& accept) {
    const TElHTTPSUser* u = FHTTPServer->FUsers.FindHTTPSUser(user);
    accept = u && u->CheckPassword(password);
    if (FHTTPServer->OnAuthAttempt)
      FHTTPServer->OnAuthAttempt(this, GetConnectionId(), r.MethodText, r.URL, r.AuthMethod, user, password, accept);
    if (accept) FRequestUsername = user;
  };
  e.OnGetUserDigestAuthInfo = [this](TElHTTPSServer&, TElHTTPServerRequestParams& r, const std::string& user,
                                     bool passwordExpected, std::string& info, bool& accept) {
    accept = false;
    // Clear passwords are never handed out.
    if (passwordExpected) return;
    const TElHTTPSUser* u = FHTTPServer->FUsers.FindHTTPSUser(user);
    accept = u != nullptr;
    if (FHTTPServer->OnAuthAttempt)
      FHTTPServer->OnAuthAttempt(this, GetConnectionId(), r.MethodText, r.URL, r.AuthMethod, user, info, accept);
    if (accept && u) {
      info = u->GetDigestHash();
      FRequestUsername = user;
    } else {
      info.clear();
      accept = false;
    }
  };
  e.SetSSLMode(s.UseTLS);
}

void TElSimpleHTTPSServerThread::StartConnection() { FEngine->Open(); }

void TElSimpleHTTPSServerThread::HandleIncomingData() {
  const uint64_t heads = FEngine->GetHeadsRead();
  FEngine->DataAvailable();
  // A head read in this pass, whoever answered it (a handler, or the
  // engine itself: a challenge, a refusal), ends its timer: a request that
  // follows in the same bytes is timed from the end of this pass.
  const bool headRead = FEngine->GetHeadsRead() != heads;
  if (headRead) {
    FStrayTime = 0;
    FHeaderPending = false;
  }
  if (FEngine->GetRequestSeen()) FirstByteArrived();
  // The header time limit runs from the first byte of a request, or of a
  // TLS record (or message) between requests, which may carry one; for a
  // request that came with the end of the one before, from the end of the
  // pass that answered that one.
  // Records that carry no request (blank lines only, or nothing) add their
  // time to the next one's: a peer that trickles such records holds its
  // place no longer than the limit.
  if (FEngine->GetReceiveState() == 0 && (FEngine->GetCurrentRequest() || PartialRecordBetweenRequests())) {
    if (!FHeaderPending) FHeaderStart = HTTPTick() - FStrayTime;
    FHeaderPending = true;
  } else {
    if (FHeaderPending && !headRead && FEngine->IsIdle()) FStrayTime = HTTPTick() - FHeaderStart;
    FHeaderPending = false;
  }
  if (FEngine->GetReceiveState() == 1) {
    if (!FBodyPending) FBodyStart = HTTPTick();
    FBodyPending = true;
  } else {
    FBodyPending = false;
  }
}

void TElSimpleHTTPSServerThread::ReceiveData(void* Buffer, int32_t Size, int32_t& Received) {
  if (GetSocket()) {
    TElTCPServerClientThread::ReceiveData(Buffer, Size, Received);
    return;
  }
  Received = 0;
  if (FGenericPos < FGenericInput.size()) {
    const size_t n = std::min(size_t(Size), FGenericInput.size() - FGenericPos);
    std::memcpy(Buffer, FGenericInput.data() + FGenericPos, n);
    FGenericPos += n;
    Received = int32_t(n);
  } else if (FGenericBody) {
    Received = int32_t(FGenericBody->Read(Buffer, Size));
  }
}

void TElSimpleHTTPSServerThread::RunGeneric(ByteSpan Input, TElStream* Body, TElStream& Output, bool SkipHeaders) {
  FGenericInput.assign(Input.begin(), Input.end());
  FGenericPos = 0;
  FGenericBody = Body;
  FGenericOutput = &Output;
  FSkipHeaders = SkipHeaders;
  FSkipState = 0;
  FEngine->AllowKeepAlive = false;
  FEngine->SetSSLMode(false);
  StartConnection();
  // Runs until the input is used up or the engine has closed after its answer.
  while (FEngine->GetActive() && CanReceive()) HandleIncomingData();
  if (FEngine->GetActive()) CloseConnection(true);
  FGenericOutput = nullptr;
}

bool TElSimpleHTTPSServerThread::CanReceive() {
  if (!GetSocket())
    return FGenericPos < FGenericInput.size() ||
           (FGenericBody && FGenericBody->GetPosition() < FGenericBody->GetSize());
  const int32_t limit = FHTTPServer->RequestHeaderTimeout;
  if (limit > 0 && FHeaderPending && FEngine->GetReceiveState() == 0 &&
      (FEngine->GetCurrentRequest() || PartialRecordBetweenRequests()) && HTTPTick() - FHeaderStart > uint32_t(limit)) {
    FHeaderPending = false;
    FEngine->RefuseAndClose(408);
    return false;
  }
  const int32_t rate = FHTTPServer->RequestBodyMinRate;
  if (rate > 0 && limit > 0 && FBodyPending && FEngine->GetReceiveState() == 1) {
    const uint32_t elapsed = HTTPTick() - FBodyStart;
    if (elapsed > uint32_t(limit) && FEngine->GetBodyWireBytes() < int64_t(rate) * int64_t(elapsed / 1000)) {
      FBodyPending = false;
      FEngine->RefuseAndClose(408);
      return false;
    }
  }
  if (TElTCPServerClientThread::CanReceive()) return true;
  if (FHTTPServer->FCloseIdle && FEngine->IsIdle() && GetSocket()->GetStatus() == sckConnected) {
    CloseConnection(false);
    CloseDraining(0, false);
  }
  return false;
}

bool TElSimpleHTTPSServerThread::CanPark() {
  return TElSimpleSSLServerThread::CanPark() && !FHeaderPending && !FBodyPending && !FHTTPServer->FCloseIdle;
}

bool TElSimpleHTTPSServerThread::BetweenRequests() {
  // Until its TLS handshake is done a peer counts as silent, as before its
  // first request.
  if (!HandshakeDone()) return TElSimpleSSLServerThread::BetweenRequests();
  const TElSocket* s = GetSocket();
  // Part of a TLS record (or message) may carry the next request: it has
  // begun to arrive and is served, never ended to make room; the
  // request-head limit bounds how long it may take.
  return s && !s->HasReadAhead() && !FWebSocketMode && FEngine->GetActive() && FEngine->IsIdle() &&
         !FEngine->GetTLS().HasPartialInput();
}

bool TElSimpleHTTPSServerThread::PartialRecordBetweenRequests() {
  return HandshakeDone() && !FWebSocketMode && FEngine->IsIdle() && FEngine->GetTLS().HasPartialInput();
}

void TElSimpleHTTPSServerThread::SendData(const void* Buffer, int32_t Size) {
  TElSocket* s = GetSocket();
  if (!s) {
    if (!FGenericOutput) return;
    auto p = static_cast<const uint8_t*>(Buffer);
    int32_t i = 0;
    // Skipping the header: the states follow CR LF CR LF.
    while (FSkipHeaders && FSkipState != 4 && i < Size) {
      const uint8_t c = p[i++];
      switch (FSkipState) {
        case 0: FSkipState = c == '\r' ? 1 : 0; break;
        case 1: FSkipState = c == '\n' ? 2 : c == '\r' ? 1 : 0; break;
        case 2: FSkipState = c == '\r' ? 3 : 0; break;
        default: FSkipState = c == '\n' ? 4 : c == '\r' ? 1 : 0; break;
      }
    }
    if (i < Size) FGenericOutput->WriteBuffer(p + i, Size - i);
    return;
  }
  // A peer that stops reading, or reads a trickle, must not hold the
  // thread: a write not done within SocketTimeout ms ends the connection.
  const uint32_t limit = uint32_t(std::max(FHTTPServer->SocketTimeout, 1));
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  const uint32_t start = HTTPTick();
  // Written at once when the send buffer has room (mostly); a wait only
  // when it is full.
  bool wait = false;
  while (Size > 0 && s->GetStatus() == sckConnected && MayWrite(wait)) {
    if (!wait || WaitSocket(true, 50) > 0) {
      int32_t sent = 0;
      if ((wait ? s->Send(p, Size, sent) : s->TrySend(p, Size, sent)) != 0 || (wait && sent == 0)) {
        s->Close(true);
        return;
      }
      wait = sent == 0;
      p += sent;
      Size -= sent;
    }
    if (Size > 0 && HTTPTick() - start > limit) {
      s->Close(true);
      return;
    }
  }
  if (Size > 0) WriteCut();
}

bool TElSimpleHTTPSServerThread::SendFileData(int File, int64_t Offset, int64_t Count) {
  TElSocket* s = GetSocket();
  if (!s) return false;
  // As in SendData for each block of the copy path: a peer that has not
  // taken kFileBlock bytes within SocketTimeout ms ends the connection (the
  // whole body may take longer), and no call waits on a full send buffer.
  constexpr int64_t kFileBlock = 102400;
  const uint32_t limit = uint32_t(std::max(FHTTPServer->SocketTimeout, 1));
  uint32_t start = HTTPTick();
  int64_t sinceStart = 0;
  bool wait = false;
  while (Count > 0 && s->GetStatus() == sckConnected && MayWrite(wait)) {
    if (!wait || WaitSocket(true, 50) > 0) {
      int64_t sent = 0;
      bool ended = false;
      if (s->TrySendFile(File, Offset, Count, sent, ended) != 0 || ended) {
        s->Close(true);
        return false;
      }
      wait = sent == 0;
      Count -= sent;
      sinceStart += sent;
      if (sinceStart >= kFileBlock) {
        start = HTTPTick();
        sinceStart = 0;
      }
    }
    if (Count > 0 && HTTPTick() - start > limit) {
      s->Close(true);
      return false;
    }
  }
  if (Count > 0) WriteCut();
  return Count == 0;
}

void TElSimpleHTTPSServerThread::CloseConnection(bool Silent) {
  if (FEngine && !FEngine->GetTLS().GetClosed()) FEngine->Close(Silent);
}

void TElSimpleHTTPSServerThread::DoCloseConnection(TSBCloseReason Reason) {
  if (FEngine && FEngine->GetRefusedStatus() == 413 && GetSocket())
    CloseDraining(std::max(FHTTPServer->RefusedBodyDrainTime, 1), true,
                  std::max<int64_t>(FHTTPServer->RefusedBodyDrainSize, 0));
  TElSimpleSSLServerThread::DoCloseConnection(Reason);
}

void TElSimpleHTTPSServerThread::HandleData(const void* Buffer, int32_t Size) {
  TElSimpleSSLServerThread::HandleData(Buffer, Size);
  if (FRequestBody) FRequestBody->WriteBuffer(Buffer, Size);
}

void TElSimpleHTTPSServerThread::DropRequestBody() {
  FRequestBody.reset();  // a temporary file is overwritten and removed here
  FRequestBodyFileName.clear();
}

void TElSimpleHTTPSServerThread::ResetResponse() {
  FResponseText.clear();
  FResponseFileName.clear();
  FResponseContentType.clear();
  FResponseBytes.clear();
  if (FOwnsResponseStream) delete FResponseStream;
  FResponseStream = nullptr;
  FOwnsResponseStream = false;
  FResponseStatus = 200;
  ClearResponseParts();
}

void TElSimpleHTTPSServerThread::HandleRequestHeaders(TElHTTPServerRequestParams& Request) {
  PrepareRequest(Request);
  if (Request.IsAuthorized() && Request.ContentLength <= 0 && !Request.Chunked && !Request.IsWebSocket) RunRequest();
}

void TElSimpleHTTPSServerThread::PrepareRequest(TElHTTPServerRequestParams& Request) {
  FRequestParams = &Request;
  std::string& url = Request.URL;
  if (url.empty() || url[0] != '/') {
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
      const size_t slash = url.find('/', scheme + 3);
      url = slash == std::string::npos ? std::string("/") : url.substr(slash);
    }
  }
  if (url == "/") url = FHTTPServer->HomePage;
  ResetResponse();
  DropRequestBody();
  if (FHTTPServer->TempDir.empty()) {
    auto m = std::make_unique<TElMemoryStream>();
    // A known length is taken at once rather than grown into.
    if (Request.ContentLength > 0 && Request.ContentLength <= FHTTPServer->MaxRequestBodySize)
    {
      m->Bytes().reserve(size_t(Request.ContentLength));
      AdviseHugePages(m->Bytes().data(), m->Bytes().capacity());
    }
    FRequestBody = std::move(m);
  } else {
    auto f = std::make_unique<TElHTTPTempFileStream>(FHTTPServer->TempDir);
    FRequestBodyFileName = f->GetFileName();
    FRequestBody = std::move(f);
  }
  FResponseParams = std::make_unique<TElHTTPServerResponseParams>();
  FResponseParams->KeepAlive = Request.KeepAlive && FHTTPServer->AllowKeepAlive;
  FResponseParams->UseChunkedTransfer = FHTTPServer->UseChunkedTransfer;
  FResponseParams->UseCompression = FHTTPServer->UseCompression;
  FResponseParams->CompressionLevel = FHTTPServer->CompressionLevel;
  FResponseParams->StatusCode = 200;
}

void TElSimpleHTTPSServerThread::HandleRequestBody(TElHTTPServerRequestParams& Request) {
  // A form the engine read itself reaches the handler without a header event.
  if (FRequestParams != &Request) PrepareRequest(Request);
  if (Request.IsAuthorized()) RunRequest();
}

void TElSimpleHTTPSServerThread::SetErrorResponse(int32_t Code) {
  FResponseStatus = Code;
  FResponseParams->StatusCode = Code;
  FResponseParams->UseChunkedTransfer = false;
  FResponseParams->UseCompression = false;
  FResponseText = GetHTTPStatusText(Code);
  FResponseBytes.clear();
}

std::unique_ptr<TElStream> TElSimpleHTTPSServerThread::PrepareResponseBody(bool Handled, bool& Owned,
                                                                            TElStream*& Borrowed) {
  Owned = true;
  Borrowed = nullptr;
  if (!Handled) return std::unique_ptr<TElStream>(FHTTPServer->OpenDocument(GetConnectionId(), FRequestParams->URL));
  if (FResponseParts.Count() > 0) return BuildMultipartBody();
  if (!FResponseBytes.empty()) return std::make_unique<TElMemoryStream>(FResponseBytes);
  if (!FResponseText.empty()) return std::make_unique<TElMemoryStream>(BytesOf(FResponseText));
  if (FResponseFileName.empty()) {
    if (FResponseStream) {
      Owned = FOwnsResponseStream;
      FOwnsResponseStream = false;
      if (!Owned) {
        Borrowed = FResponseStream;
        FResponseStream = nullptr;
        return nullptr;
      }
      TElStream* s = FResponseStream;
      FResponseStream = nullptr;
      return std::unique_ptr<TElStream>(s);
    }
    return std::make_unique<TElMemoryStream>();
  }
  return std::make_unique<TElFileStream>(FResponseFileName, fmOpenRead);
}

void TElSimpleHTTPSServerThread::RunRequest() {
  TElHTTPServerRequestParams& req = *FRequestParams;
  TElHTTPSServer& e = *FEngine;
  bool keep = FResponseParams->KeepAlive;
  if (FRequestBody) FRequestBody->SetPosition(0);
  bool handled = false;
  TElSimpleHTTPSServer& s = *FHTTPServer;
  FPeerAsked = false;
  // Cleared however the handler ends.
  struct THandlerMark {
    std::atomic<std::thread::id>& Id;
    explicit THandlerMark(std::atomic<std::thread::id>& I) : Id(I) { Id.store(std::this_thread::get_id()); }
    ~THandlerMark() { Id.store(std::thread::id()); }
  };
  try {
    if (s.OnRequest && (s.AllowCustomRequests || (req.Method != hmConnect && req.Method != hmOther))) {
      THandlerMark mark(FHandlerThread);
      s.OnRequest(this, GetConnectionId(), req, *FResponseParams, handled);
    } else {
      SetErrorResponse(405);
      // Every 405 names what is allowed (RFC 9110 15.5.6); with no handler
      // nothing is.
      FResponseParams->GetCustomHeaders().Add("Allow: " + (s.OnRequest ? s.AllowedMethods : std::string()));
      handled = true;
    }
  } catch (const std::exception& ex) {
    if (IsFatalException(ex)) throw;
    DropRequestBody();
    if (e.GetLastSentStatus() != 0 || !e.GetActive()) throw;
    // The client learns that its request failed; the owner learns why.
    if (s.OnException) s.OnException(this, ex);
    ResetResponse();
    FResponseParams = std::make_unique<TElHTTPServerResponseParams>();
    SetErrorResponse(500);
    handled = true;
    keep = false;
  }
  if (!FResponseParams) {
    DropRequestBody();
    return;
  }
  FResponseParams->StatusCode = FResponseStatus;
  FResponseParams->ContentType = FResponseContentType;
  // The handler may end the connection with its answer, never keep one.
  keep = keep && FResponseParams->KeepAlive;
  FResponseParams->KeepAlive = keep;
  bool owned = true;
  TElStream* borrowed = nullptr;
  std::unique_ptr<TElStream> body = PrepareResponseBody(handled, owned, borrowed);
  // A document just opened is read from its start: no need to ask its position.
  bool atStart = !handled && body;
  if (!body && !borrowed) {
    SetErrorResponse(404);
    FResponseParams->StatusCode = 404;
    body = PrepareResponseBody(true, owned, borrowed);
    atStart = false;
  }
  TElStream& stream = body ? *body : *borrowed;
  int64_t limit = -1;
  // Byte ranges of a document (RFC 9110 14): one range is answered 206 with
  // its bytes, several with a multipart/byteranges body, none satisfiable 416.
  // A Range header that does not parse, or asks for more than kMaxByteRanges
  // ranges, is ignored and the whole document is sent.
  const TElHTTPRanges& ranges = req.GetAcceptRanges();
  std::unique_ptr<TElStream> multipart;
  std::vector<std::pair<int64_t, int64_t>> wanted;
  if (!handled && ranges.GetCount() > 0 && ranges.GetCount() <= kMaxByteRanges &&
      FResponseParams->StatusCode == 200 && ResolveByteRanges(ranges, stream.GetSize(), wanted)) {
    const int64_t size = stream.GetSize();
    if (wanted.empty()) {
      FResponseParams->StatusCode = 416;
      FResponseParams->GetCustomHeaders().Add("Content-Range: bytes */" + std::to_string(size));
      limit = 0;
      FResponseParams->ContentLength = 0;
    } else {
      FResponseParams->StatusCode = 206;
      FResponseParams->UseChunkedTransfer = false;
      FResponseParams->UseCompression = false;
      if (wanted.size() == 1) {
        const auto [first, last] = wanted[0];
        stream.SetPosition(first);
        limit = last - first + 1;
        FResponseParams->GetCustomHeaders().Add("Content-Range: bytes " + std::to_string(first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
        FResponseParams->ContentLength = limit;
      } else {
        std::string boundary;
        multipart = BuildByteRangesBody(stream, wanted, size, FResponseParams->ContentType, boundary);
        FResponseParams->ContentType = "multipart/byteranges; boundary=" + boundary;
      }
    }
  }
  TElStream& out = multipart ? *multipart : stream;
  if (limit < 0 && !FResponseParams->UseChunkedTransfer) {
    try {
      FResponseParams->ContentLength = out.GetSize() - (atStart && !multipart ? 0 : out.GetPosition());
      // The body is the length the header gives, however the stream has
      // changed since: more bytes would be read as the next answer.
      if (FResponseParams->ContentLength >= 0) limit = FResponseParams->ContentLength;
    } catch (const std::exception& ex) {
      if (IsFatalException(ex)) throw;
      FResponseParams->UseChunkedTransfer = true;
      FResponseParams->ContentLength = -1;
    }
  }
  e.SendResponseHeaders(req, std::move(FResponseParams));
  keep = keep && e.GetCurrentResponse()->ConnectionKeepAlive;
  try {
    // A HEAD answer carries the header of the GET answer only. A body that
    // ends short of its announced length ends the connection: the client
    // would read the next answer as the rest of it.
    if (req.Method != hmHead) keep = SendBody(out, limit) && keep;
  } catch (...) {
    e.ResponseComplete();
    throw;
  }
  e.ResponseComplete();
  multipart.reset();  // it reads from body
  body.reset();
  FRequestParams = nullptr;  // the engine frees the request
  // The answer leaves before a body file is wiped: the wipe writes the
  // whole file again and waits for the disk.
  if (!FRequestBodyFileName.empty() && GetSocket()) GetSocket()->PushCorked();
  DropRequestBody();
  if (!keep) {
    e.Close(false);
    CloseDraining(2000, true);
  }
}

namespace {
// Bodies from this size on go from the file to the socket by the kernel.
constexpr int64_t kSendFileMin = 65536;
}  // namespace

bool TElSimpleHTTPSServerThread::SendBody(TElStream& Body, int64_t Limit) {
  TElHTTPSServer& e = *FEngine;
  // A file sent as it is, without TLS or codings, leaves without being
  // copied through this process; a small one costs fewer calls copied.
  auto* file = dynamic_cast<TElFileStream*>(&Body);
  if (!file || file->Handle() < 0 || Limit < kSendFileMin || !GetSocket() || !e.RawBody())
    return e.SendStream(Body, Limit);
  const int64_t from = Body.GetPosition();
  e.FlushOutput();
  if (!SendFileData(file->Handle(), from, Limit)) return false;
  // Where reading it would have left the stream (an owner's stream may be read on).
  Body.SetPosition(from + Limit);
  return true;
}

namespace {
// A peer that still reads after its FIN is asked again this often, so that
// one that closes later is seen too.
constexpr uint32_t kPeerAskInterval = 5000;
}  // namespace

bool TElSimpleHTTPSServerThread::PeerGone() {
  TElSocket* socket = GetSocket();
  if (!socket || socket->GetHandle() < 0 || socket->GetStatus() != sckConnected) return true;
  // The peer's FIN sets RDHUP even behind unread bytes (a TLS close_notify).
  pollfd p{socket->GetHandle(), short(POLLRDHUP | POLLOUT), 0};
  if (::poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  if (!(p.revents & POLLRDHUP)) return false;
  // A closed page and a client that has only finished sending both sent a
  // FIN. What is written now reaches the one and is reset by the other;
  // only the handler's own thread writes on the connection (and reads its
  // request), and only what leaves at once (the caller holds the
  // register's lock).
  if (FHandlerThread.load() != std::this_thread::get_id()) return false;
  // An HTTP/1.0 client reads no interim answer, so it cannot be asked: its
  // FIN ends the request as a closed page's, whose answer would reach
  // nobody.
  const TElHTTPServerRequestParams* request = FEngine->GetCurrentRequest();
  if (request && request->HTTPVersion == hvHTTP10) return true;
  if (!(p.revents & POLLOUT)) return false;
  const uint32_t now = HTTPTick();
  if (FPeerAsked && now - FPeerAskedAt < kPeerAskInterval) return false;
  if (!FEngine->SendContinue()) return false;  // it cannot be asked: the request is kept
  FPeerAsked = true;
  FPeerAskedAt = now;
  return socket->GetStatus() != sckConnected;
}

// --- access layer --------------------------------------------------------------------------------------------

void TElSimpleHTTPSServerThread::CheckNotWebSocket() const {
  if (FWebSocketMode) throw EElSimpleHTTPSServerError("The method can not be invoked in WebSockets mode");
}

ByteArray TElSimpleHTTPSServerThread::GetRequestBodyBytes() {
  if (!FRequestBody) return {};
  FRequestBody->SetPosition(0);
  ByteArray b = FRequestBody->ReadBytes(-1);
  FRequestBody->SetPosition(0);
  return b;
}

std::string TElSimpleHTTPSServerThread::GetRequestBodyString() { return StringOf(GetRequestBodyBytes()); }

std::string TElSimpleHTTPSServerThread::GetRequestHeaderValue(const std::string& Header) {
  if (!FRequestParams) return {};
  TElHTTPServerRequestParams& r = *FRequestParams;
  const std::string n = LowerCase(Header);
  auto join = [](const TStringList& l) {
    std::string s;
    for (int32_t i = 0; i < l.GetCount(); ++i) s += (i ? "\r\n" : "") + l[i];
    return s;
  };
  auto stamp = [](TDateTime t) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    return Format("%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
  };
  if (n.empty()) return r.RawHeaders;
  if (n == "content-length") return std::to_string(r.ContentLength);
  if (n == "content-range-start") return std::to_string(r.ContentRangeStart);
  if (n == "content-range-end") return std::to_string(r.ContentRangeEnd);
  if (n == "content-range-fullsize") return std::to_string(r.ContentRangeFullSize);
  if (n == "content-type") return r.ContentType;
  if (n == "custom") return join(r.GetCustomHeaders());
  if (n == "cookies" || n == "cookie") return join(r.GetCookies());
  if (n == "date") return stamp(r.Date);
  if (n == "if-modified-since") return stamp(r.IfModifiedSince);
  if (n == "if-unmodified-since") return stamp(r.IfUnmodifiedSince);
  if (n == "accept") return r.Accept;
  if (n == "accept-charset") return r.AcceptCharset;
  if (n == "accept-language") return r.AcceptLanguage;
  if (n == "authorization") return r.Authorization;
  if (n == "connection") return r.Connection;
  if (n == "if-match") return r.IfMatch;
  if (n == "if-none-match") return r.IfNoneMatch;
  if (n == "from") return r.From;
  if (n == "referer") return r.Referer;
  if (n == "user-agent") return r.UserAgent;
  if (n == "host") return r.Host;
  return TElHTTPUtils::GetHeaderValue(r.GetCustomHeaders(), Header);
}

std::string TElSimpleHTTPSServerThread::GetResponseHeaderValue(const std::string& Header) {
  if (FPreparedHeaders) {
    if (Header.empty()) {
      std::string s;
      for (int32_t i = 0; i < FPreparedHeaders->GetCount(); ++i) s += (*FPreparedHeaders)[i] + "\r\n";
      return s;
    }
    return TElHTTPUtils::GetHeaderValue(*FPreparedHeaders, Header);
  }
  if (!FResponseParams) return {};
  TElHTTPServerResponseParams& r = *FResponseParams;
  const std::string n = LowerCase(Header);
  auto date = [](TDateTime t) { return t == 0 ? std::string() : TElHTTPUtils::DateTimeToHTTPTime(t); };
  if (n == "content-range-start") return std::to_string(r.ContentRangeStart);
  if (n == "content-range-end") return std::to_string(r.ContentRangeEnd);
  if (n == "content-range-fullsize") return std::to_string(r.ContentRangeFullSize);
  if (n == "cookies") {
    std::string s;
    for (int32_t i = 0; i < r.GetCookies().GetCount(); ++i) s += (i ? "\r\n" : "") + r.GetCookies()[i];
    return s;
  }
  if (n == "location") return r.Location;
  if (n == "server") return r.Server;
  if (n == "accept-ranges") return r.SupportsRanges ? "bytes" : "";
  if (n == "date") return date(r.Date);
  if (n == "expires") return date(r.Expires);
  if (n == "last-modified") return date(r.LastModified);
  return TElHTTPUtils::GetHeaderValue(r.GetCustomHeaders(), Header);
}

bool TElSimpleHTTPSServerThread::SetResponseHeaderValue(const std::string& Header, const std::string& Value) {
  if (FPreparedHeaders) {
    TElHTTPUtils::SetHeaderValue(*FPreparedHeaders, Header, Value);
    return true;
  }
  if (!FResponseParams) return false;
  TElHTTPServerResponseParams& r = *FResponseParams;
  const std::string n = LowerCase(Header);
  if (n == "content-range-start") r.ContentRangeStart = StrToInt64(Value);
  else if (n == "content-range-end") r.ContentRangeEnd = StrToInt64(Value);
  else if (n == "content-range-fullsize") r.ContentRangeFullSize = StrToInt64(Value);
  else if (n == "cookies") {
    r.GetCookies().Clear();
    size_t s = 0;
    while (s < Value.size()) {
      size_t e = Value.find('\n', s);
      if (e == std::string::npos) e = Value.size();
      std::string line = Value.substr(s, e - s);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) r.GetCookies().Add(line);
      s = e + 1;
    }
  } else if (n == "location") r.Location = Value;
  else if (n == "server") r.Server = Value;
  // The engine writes the one Connection line: "close" ends the connection
  // with this answer; any other value leaves it to the request.
  else if (n == "connection") {
    if (LowerCase(Trim(Value)) == "close") r.KeepAlive = false;
  }
  else if (n == "accept-ranges") r.SupportsRanges = LowerCase(Value) == "bytes";
  else if (n == "date" || n == "expires" || n == "last-modified") {
    TDateTime t;
    try {
      t = TElHTTPUtils::HTTPTimeToDateTime(Value);
    } catch (const EElHTTPSError&) {
      return false;
    }
    (n == "date" ? r.Date : n == "expires" ? r.Expires : r.LastModified) = t;
  } else {
    r.GetCustomHeaders().Add(Header + ": " + Value);
  }
  return true;
}

void TElSimpleHTTPSServerThread::SetResponseString(const std::string& Text, const std::string& ContentType) {
  FResponseText = Text;
  FResponseContentType = ContentType;
}

void TElSimpleHTTPSServerThread::SetResponseFile(const std::string& FilePath, const std::string& ContentType) {
  FResponseFileName = FilePath;
  FResponseContentType = ContentType;
}

void TElSimpleHTTPSServerThread::SetResponseBytes(const ByteArray& Bytes, const std::string& ContentType) {
  FResponseBytes = Bytes;
  FResponseContentType = ContentType;
}

void TElSimpleHTTPSServerThread::SetResponseStream(TElStream* Stream, bool CloseStream, const std::string& ContentType) {
  if (FOwnsResponseStream && FResponseStream != Stream) delete FResponseStream;
  FResponseStream = Stream;
  FOwnsResponseStream = CloseStream;
  FResponseContentType = ContentType;
}

// --- server ---------------------------------------------------------------------------------------------------------

TElSimpleHTTPSServer::TElSimpleHTTPSServer() {
  FDocumentRoot.PathSeparator = '/';
  FDocumentRoot.PathSeparator2 = 0;
  FUsers.Realm = AuthRealm;
}

TElSimpleHTTPSServer::~TElSimpleHTTPSServer() { SetActive(false); }

ByteArray TElSimpleHTTPSServer::ProcessGenericRequest(uint64_t ConnectionId, const ByteArray& RequestBytes) {
  TElMemoryStream out;
  TElSimpleHTTPSServerThread t(this, nullptr);
  t.Setup();
  AddExternalConnection(&t, ConnectionId);
  try {
    t.RunGeneric(RequestBytes, nullptr, out, false);
  } catch (...) {
    RemoveExternalConnection(&t);
    throw;
  }
  RemoveExternalConnection(&t);
  return out.Bytes();
}

void TElSimpleHTTPSServer::ProcessGenericRequestStream(uint64_t ConnectionId, const std::string& HeaderText,
                                                       TElStream* BodyStream, TElStream& OutputStream) {
  TElSimpleHTTPSServerThread t(this, nullptr);
  t.Setup();
  AddExternalConnection(&t, ConnectionId);
  try {
    t.RunGeneric(BytesOf(HeaderText), BodyStream, OutputStream, true);
  } catch (...) {
    RemoveExternalConnection(&t);
    throw;
  }
  RemoveExternalConnection(&t);
}

TElTCPServerClientThread* TElSimpleHTTPSServer::CreateClientThread(TElSocket* Socket) {
  return new TElSimpleHTTPSServerThread(this, Socket);
}

TElSimpleHTTPSServerThread* TElSimpleHTTPSServer::FindConnection(uint64_t ConnectionId) {
  auto* t = ConnectionId <= uint64_t(INT32_MAX)
                ? dynamic_cast<TElSimpleHTTPSServerThread*>(FindClientThread(int32_t(ConnectionId)))
                : nullptr;
  if (!t) throw EElSimpleHTTPSServerError("Wrong HTTP(S) connection ID");
  return t;
}

std::string TElSimpleHTTPSServer::IncludePathDelimiter(const std::string& Folder) const {
  if (!Folder.empty() && Folder.back() == '/') return Folder;
  return Folder + '/';
}

namespace {
// A document opened for an answer: its size is taken once, when it is
// opened, and the answer's length is that size.
class TOpenedDocument : public TElFileStream {
public:
  TOpenedDocument(int Handle, std::string Path, int64_t Size) noexcept
      : TElFileStream(Handle, std::move(Path)), FSize(Size) {}
  int64_t GetSize() override { return FSize; }

private:
  int64_t FSize;
};
}  // namespace

struct TElSimpleHTTPSServer::TRootDirectory {
  std::string Name;  // as set
  size_t ResolvedLength = 0;  // of its path with links resolved
  dev_t Device = 0;
  ino_t Inode = 0;
  int Handle = -1;
  ~TRootDirectory() {
    if (Handle >= 0) ::close(Handle);
  }
};

std::shared_ptr<const TElSimpleHTTPSServer::TRootDirectory> TElSimpleHTTPSServer::OpenRootDirectory(
    const std::string& Root) {
  // The name may lead elsewhere by now (a link moved, a relative root under
  // another working folder): the open directory serves only while the name
  // still leads to it.
  struct stat named;
  if (::stat(Root.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return nullptr;
  std::shared_ptr<const TRootDirectory> held;
  {
    std::lock_guard<std::mutex> g(FRootMutex);
    held = FRootDirectory;
  }
  if (held && held->Name == Root && held->Device == named.st_dev && held->Inode == named.st_ino) return held;
  auto fresh = std::make_shared<TRootDirectory>();
  fresh->Name = Root;
  fresh->Handle = ::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat opened;
  if (fresh->Handle < 0 || ::fstat(fresh->Handle, &opened) != 0) return nullptr;
  const std::string resolved = RealPath(Root);
  if (resolved.empty()) return nullptr;
  fresh->ResolvedLength = resolved.size();
  fresh->Device = opened.st_dev;
  fresh->Inode = opened.st_ino;
  std::lock_guard<std::mutex> g(FRootMutex);
  FRootDirectory = fresh;
  return fresh;
}

TElStream* TElSimpleHTTPSServer::OpenBelowRoot(const std::string& Root, const std::string& Path) {
  if (FNoOpenBelow) return nullptr;
  const std::shared_ptr<const TRootDirectory> dir = OpenRootDirectory(Root);
  // The resolved name must fit where the full resolution would put it.
  if (!dir || Path.size() < 2 || dir->ResolvedLength + Path.size() >= PATH_MAX) return nullptr;
  const char* relative = Path.c_str() + 1;
  // Without links and without leaving the root on the way, the name below
  // the root is its resolved name. Opened without waiting (a pipe put there
  // would otherwise hold the thread until a writer comes), then only a
  // regular file is served: what is opened is what is checked.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir->Handle, relative, &how, sizeof how);
  if (fd < 0) {
    if (errno == ENOSYS) FNoOpenBelow = true;  // an older kernel: names are resolved in full
    return nullptr;
  }
  struct stat st;
  if (::fstat(int(fd), &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(int(fd));
    return nullptr;
  }
  return new TOpenedDocument(int(fd), Root + Path, int64_t(st.st_size));
}

TElStream* TElSimpleHTTPSServer::OpenDocument(uint64_t ConnectionId, const std::string& Path) {
  const std::string& root = GetDocumentRoot();
  auto fail = [&](int32_t code) -> TElStream* {
    if (OnFileError) OnFileError(this, ConnectionId, Path, code);
    return nullptr;
  };
  if (root.empty()) return fail(ENOENT);
  std::string path = Path.substr(0, Path.find_first_of("?#"));
  std::string decoded;
  if (path.empty() || path[0] != '/' || !DecodeRequestPath(path, decoded)) return fail(EINVAL);
  if (TElStream* below = OpenBelowRoot(root, decoded)) return below;
  const std::string base = RealPath(root);
  if (base.empty()) return fail(ENOENT);
  const std::string full = RealPath(base + decoded);
  // Links are followed before the check, so none leads out of the root.
  if (full.empty() || full.size() <= base.size() || full.compare(0, base.size(), base) != 0 ||
      (base != "/" && full[base.size()] != '/'))
    return fail(ENOENT);
  struct stat st;
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(ENOENT);
  try {
    return new TElFileStream(full, fmOpenRead);
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    return fail(EACCES);
  }
}

bool TElSimpleHTTPSServer::MoveRequestBody(uint64_t ConnectionId, const std::string& Path) {
  TReadLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  auto* file = dynamic_cast<TElHTTPTempFileStream*>(t->FRequestBody.get());
  if (!file) throw EElSimpleHTTPSServerError("The request body is not kept in a file");
  if (!file->MoveTo(Path)) return false;
  t->DropRequestBody();
  return true;
}

bool TElSimpleHTTPSServer::PeerHasClosed(uint64_t ConnectionId) {
  TReadLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = nullptr;
  try {
    t = FindConnection(ConnectionId);
  } catch (const EElSimpleHTTPSServerError&) {
    return true;
  }
  return t->PeerGone();
}

std::string TElSimpleHTTPSServer::GetRequestHeader(uint64_t ConnectionId, const std::string& Header) {
  TReadLock l(GetListLock());
  return FindConnection(ConnectionId)->GetRequestHeaderValue(Header);
}

bool TElSimpleHTTPSServer::SetResponseHeader(uint64_t ConnectionId, const std::string& Header,
                                             const std::string& Value) {
  TReadLock l(GetListLock());
  return FindConnection(ConnectionId)->SetResponseHeaderValue(Header, Value);
}

std::string TElSimpleHTTPSServer::GetResponseHeader(uint64_t ConnectionId, const std::string& Header) {
  TReadLock l(GetListLock());
  return FindConnection(ConnectionId)->GetResponseHeaderValue(Header);
}

std::string TElSimpleHTTPSServer::GetRequestUsername(uint64_t ConnectionId) {
  TReadLock l(GetListLock());
  return FindConnection(ConnectionId)->GetRequestUsername();
}

std::string TElSimpleHTTPSServer::GetConnectionRequestFilter(int64_t ConnectionId) {
  if (ConnectionId < 0) return RequestFilter;
  TReadLock l(GetListLock());
  return FindConnection(uint64_t(ConnectionId))->GetRequestFilter();
}

void TElSimpleHTTPSServer::SetConnectionRequestFilter(int64_t ConnectionId, const std::string& Filter) {
  if (ConnectionId < 0) {
    RequestFilter = Filter;
    return;
  }
  TWriteLock l(GetListLock());
  FindConnection(uint64_t(ConnectionId))->SetRequestFilter(Filter);
}

void TElSimpleHTTPSServer::SetResponseString(uint64_t ConnectionId, const std::string& Text,
                                             const std::string& ContentType, const std::string& ResponseFilter) {
  TWriteLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  if (IsPartsFilter(ResponseFilter))
    t->SetResponsePart(ResponseFilter, &Text, nullptr, nullptr, false, ContentType);
  else
    t->SetResponseString(Text, ContentType);
}

void TElSimpleHTTPSServer::SetResponseFile(uint64_t ConnectionId, const std::string& FilePath,
                                           const std::string& ContentType, const std::string& ResponseFilter) {
  TWriteLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  if (IsPartsFilter(ResponseFilter))
    t->SetResponsePart(ResponseFilter, nullptr, &FilePath, nullptr, false, ContentType);
  else
    t->SetResponseFile(FilePath, ContentType);
}

void TElSimpleHTTPSServer::SetResponseBytes(uint64_t ConnectionId, const ByteArray& Bytes,
                                            const std::string& ContentType, const std::string& ResponseFilter) {
  TWriteLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  if (IsPartsFilter(ResponseFilter))
    { const std::string text = StringOf(Bytes); t->SetResponsePart(ResponseFilter, &text, nullptr, nullptr, false, ContentType); }
  else
    t->SetResponseBytes(Bytes, ContentType);
}

void TElSimpleHTTPSServer::SetResponseStream(uint64_t ConnectionId, TElStream* Stream, bool CloseStream,
                                             const std::string& ContentType, const std::string& ResponseFilter) {
  TWriteLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  if (IsPartsFilter(ResponseFilter))
    t->SetResponsePart(ResponseFilter, nullptr, nullptr, Stream, CloseStream, ContentType);
  else
    t->SetResponseStream(Stream, CloseStream, ContentType);
}

void TElSimpleHTTPSServer::SetResponseStatus(uint64_t ConnectionId, int32_t StatusCode) {
  TWriteLock l(GetListLock());
  TElSimpleHTTPSServerThread* t = FindConnection(ConnectionId);
  t->CheckNotWebSocket();
  t->SetStatus(StatusCode);
}

}  // namespace ovik
