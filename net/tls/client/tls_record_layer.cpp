/*
 * Cuts outgoing data into TLS records and reassembles incoming bytes into whole records, with
 * optional deflate on either side, and keeps a size-capped copy of handshake messages. Send
 * compresses, protects and emits one fragment at a time from FOut. Receive collects one record in
 * FIn and hands it to ProcessRecord, which unprotects, inflates and delivers it through OnRecord.
 * Both directions share FMaxFragment, and a receive failure sticks in FFailure until Reset.
 */
#include "net/tls/client/tls_record_layer.h"

#include <algorithm>
#include <cstring>

#include "net/tls/tls_constants.h"
#include "rtl/text.h"
#include "rtl/trace.h"

namespace ovik {


// The first test keeps the subtraction from wrapping. With a cap of 100 and 60 bytes held, a
// 50-byte message is refused because 60 > 50, and nothing is appended.
bool TElTLSTranscript::Add(ByteSpan Message) {
  if (Message.size() > FCap || FData.size() > FCap - Message.size()) return false;
  FData.insert(FData.end(), Message.begin(), Message.end());
  return true;
}

void TElTLSTranscript::Clear() noexcept {
  // Swapping with a temporary gives up the storage as well, where clear() could keep the capacity.
  SecureBytes().swap(FData);
}

namespace {
constexpr size_t kMaxRecordBody = SB_TLS_MAX_PLAINTEXT + 2048;

bool KnownContentType(uint8_t t) { return t >= SB_CONTENT_CHANGE_CIPHER_SPEC && t <= SB_CONTENT_HEARTBEAT; }
}  // namespace

TElTLSRecordLayer::TElTLSRecordLayer() {
  FOut.resize(SB_TLS_RECORD_HEADER + kMaxRecordBody + 256);
  FIn.resize(SB_TLS_RECORD_HEADER + kMaxRecordBody);
}

void TElTLSRecordLayer::SetMaxFragment(size_t Value) noexcept {
  // Zero becomes 1, since Send would never advance through its data with a zero fragment size.
  FMaxFragment = std::clamp<size_t>(Value, 1, SB_TLS_MAX_PLAINTEXT);
}

void TElTLSRecordLayer::SetWriteCompression(bool Value) {
  FWrite.SetCompressed(Value);
  if (!Value) return FCompression.CloseDeflate();
  FCompression.OpenDeflate();
  // Send goes by IsDeflateActive, so a silent failure here would send plain fragments while FWrite
  // is set to compressed.
  if (!FCompression.IsDeflateActive()) throw EElSSLError(73733, "Compression failed, deflate could not start");
}

void TElTLSRecordLayer::SetReadCompression(bool Value) {
  FRead.SetCompressed(Value);
  if (Value) FCompression.OpenInflate();
  else FCompression.CloseInflate();
}

void TElTLSRecordLayer::Send(uint8_t ContentType, ByteSpan Data) {
  TraceSent(ContentType, Data);
  size_t at = 0;
  // The body runs at least once, so empty Data still produces one record. With a limit of 100, 250
  // bytes go out as 100, 100 and 50.
  do {
    size_t n = std::min(FMaxFragment, Data.size() - at);
    uint8_t* r = FOut.data();
    r[0] = ContentType;
    r[1] = FVersion[0];
    r[2] = FVersion[1];
    ByteSpan fragment(Data.data() + at, n);
    if (FCompression.IsDeflateActive()) {
      if (!FCompression.Compress(fragment, FDeflated)) throw EElSSLError(73733, "Compression failed");
      fragment = FDeflated;
    }
    // Protect works in place, so the payload leaves room for its prefix; the length bytes of the
    // header are left to Protect too.
    if (!fragment.empty()) memcpy(r + SB_TLS_RECORD_HEADER + FWrite.GetPrefixSize(), fragment.data(), fragment.size());
    const size_t total = FWrite.Protect(r, fragment.size());
    if (OnSend) OnSend(ByteSpan(r, total));
    // The span given to OnSend dies here: a handler must send or copy it before returning.
    SecureZero(r, total);
    at += n;
  } while (at < Data.size());
}

int32_t TElTLSRecordLayer::Receive(ByteSpan Data) {
  size_t at = 0;
  while (FFailure == 0 && at < Data.size()) {
    // Header first, then exactly the body it announces.
    size_t need = SB_TLS_RECORD_HEADER;
    // If a header announces 20 bytes and input arrives as 3 and then 30, the second call takes 2,
    // then 20, and leaves 8 for the next record.
    if (FInUsed >= SB_TLS_RECORD_HEADER) need += LoadBE16(FIn.data() + 3);
    const size_t take = std::min(need - FInUsed, Data.size() - at);
    memcpy(FIn.data() + FInUsed, Data.data() + at, take);
    FInUsed += take;
    at += take;
    if (FInUsed == SB_TLS_RECORD_HEADER) {
      if (!KnownContentType(FIn[0])) {
        FFailure = SB_ALERT_UNEXPECTED_MESSAGE;
        break;
      }
      // Refused at the header, before the body is read: the bound of the
      // current protection (a TLS 1.3 ChangeCipherSpec stays plaintext).
      const size_t body = LoadBE16(FIn.data() + 3);
      const bool plain = FRead.IsTLS13() && FIn[0] == SB_CONTENT_CHANGE_CIPHER_SPEC;
      if (body > (plain ? SB_TLS_MAX_PLAINTEXT : FRead.GetMaxRecordBody())) {
        FFailure = SB_ALERT_RECORD_OVERFLOW;
        break;
      }
      need = SB_TLS_RECORD_HEADER + body;
    }
    // A zero-length body completes in the same pass as its header; waiting for another pass would
    // take 0 bytes forever.
    if (FInUsed >= SB_TLS_RECORD_HEADER && FInUsed == SB_TLS_RECORD_HEADER + LoadBE16(FIn.data() + 3)) {
      FFailure = ProcessRecord(FIn.data(), FInUsed);
      SecureZero(FIn.data(), FInUsed);
      FInUsed = 0;
    }
  }
  return FFailure;
}

int32_t TElTLSRecordLayer::ProcessRecord(uint8_t* Record, size_t Size) {
  // TLS 1.3 peers may send a plain change_cipher_spec for middleboxes.
  if (FRead.IsTLS13() && Record[0] == SB_CONTENT_CHANGE_CIPHER_SPEC) return 0;
  uint8_t type = 0;
  size_t offset = 0, size = 0;
  int32_t r = FRead.Unprotect(Record, Size, type, offset, size);
  if (r) return r;
  // Receive checked the outer type only; under TLS 1.3 the real one emerges from the decrypted
  // record.
  if (!KnownContentType(type)) return SB_ALERT_UNEXPECTED_MESSAGE;
  if (FRead.IsTLS13() && type == SB_CONTENT_CHANGE_CIPHER_SPEC) return 0;
  // Application data before the handshake has finished would reach the
  // consumer unauthenticated (or under keys not yet confirmed).
  if (type == SB_CONTENT_APPLICATION_DATA && !FEstablished && !FRenegotiating) return SB_ALERT_UNEXPECTED_MESSAGE;
  ByteSpan plain(Record + offset, size);
  if (FCompression.IsInflateActive()) {
    if (!FCompression.Decompress(plain, FInflated)) return SB_ALERT_DECOMPRESSION_FAILURE;
    plain = FInflated;
  }
  // The peer keeps to the fragment length agreed, as this side does.
  if (plain.size() > FMaxFragment) return SB_ALERT_RECORD_OVERFLOW;
  // The span points into FIn or FInflated and holds only during the call, as Receive wipes FIn
  // afterwards.
  if (OnRecord) OnRecord(type, plain);
  return 0;
}

void TElTLSRecordLayer::TraceSent(uint8_t ContentType, ByteSpan Data) {
  TElTrace& t = GlobalTrace();
  if (!t.IsEnabled(llInfo)) return;
  t.Write(llInfo, "SSLClient", "tls_record_layer", "TElTLSRecordLayer", "Send",
          Format("%d bytes of type %d", int32_t(Data.size()), int32_t(ContentType)));
  // Plaintext only when asked for, and never the credentials of HTTP.
  if (FDumpPlaintext && ContentType == SB_CONTENT_APPLICATION_DATA && t.IsEnabled(llDebug))
    t.Write(llDebug, "SSLClient", "tls_record_layer", "TElTLSRecordLayer", "Send", RedactTLSPlaintext(Data));
}

std::string RedactTLSPlaintext(ByteSpan Data) {
  std::string text(Data.begin(), Data.end());
  static const char* const kSecret[] = {"authorization:", "proxy-authorization:", "cookie:"};
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    for (const char* name : kSecret) {
      const size_t n = strlen(name);
      if (end - line >= n && LowerCase(text.substr(line, n)) == name) {
        // The line ending survives: "Cookie: a=b" followed by CR LF becomes "Cookie: ***" with the
        // same CR LF.
        size_t valueEnd = end > line && text[end - 1] == '\r' ? end - 1 : end;
        text.replace(line + n, valueEnd - line - n, " ***");
        // The replacement may have changed the length, so the old end no longer marks the newline.
        end = text.find('\n', line);
        if (end == std::string::npos) end = text.size();
        break;
      }
    }
    line = end + 1;
  }
  return text;
}

void TElTLSRecordLayer::Reset() {
  FRead.Clear();
  FWrite.Clear();
  FCompression.Release();
  FVersion[0] = 3;
  FVersion[1] = 1;
  FEstablished = false;
  FRenegotiating = false;
  FFailure = 0;
  FMaxFragment = SB_TLS_MAX_PLAINTEXT;
  SecureZero(FIn.data(), FIn.size());
  FInUsed = 0;
}

}  // namespace ovik
