#pragma once
// The steps of HTTP and proxy authentication that take more than a fixed
// header: Digest (RFC 7616: MD5, MD5-sess, SHA-256, SHA-256-sess) and NTLM
// (NTLMv2 responses), and the Basic token. Each step becomes one
// "Authorization" or "Proxy-Authorization" line.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/bytes.h"

namespace ovik {

// One authentication conversation, owned by its user.
struct AUTH_SEQ {
  bool FirstStep = true;
  bool Base64 = true;
  bool Complete = false;
  // Set by the caller for Digest: request URI, method code (0 takes the
  // custom verb; 1 GET, 2 POST, 3 HEAD, 4 OPTIONS, 5 DELETE, 6 TRACE,
  // 7 PUT, 8 CONNECT) and the custom verb.
  std::string RequestURI;
  int32_t RequestMethod = 0;
  std::string CustomMethod;
  // Digest state: the nonce count of the current nonce.
  std::string DigestNonce;
  uint32_t DigestNonceCount = 0;
  // NTLM state: the negotiate message sent, to tell the steps apart.
  bool NTLMNegotiated = false;
};

void AuthInit(AUTH_SEQ& seq);
void AuthTerm(AUTH_SEQ& seq);

// Splits DOMAIN\user, DOMAIN/user and user@domain (mode 0); a plain name
// gets the host's name as domain.
void SplitUserDomain(const std::string& name, int mode, std::string& user, std::string& domain);

// One step of a conversation: the server's token in, the answer out
// (Base64 text when seq.Base64 is set). NTLM and Digest are the packages
// served; any other package, empty credentials for NTLM, or a token that
// does not parse end the step with false.
bool AuthConverse(AUTH_SEQ& seq, ByteSpan inToken, ByteArray& outToken, bool& inProgress, const std::string& package,
                  const std::string& user, const std::string& password, const std::string& host, int mode);

// One step: line is the whole header line without CR LF. inProgress comes in
// false for a new conversation (AuthInit runs first) and leaves true while
// the scheme needs another round. False when the step fails.
bool AuthBuildHeader(std::string& line, const std::string& package, const std::string& challenge,
                     const std::string& user, const std::string& password, const std::string& host,
                     bool& inProgress, bool forProxy, AUTH_SEQ& seq);

// Drops the preferences no package here serves: the package list holds
// NTLM; Basic and Digest are never dropped.
void AuthFilterPreferences(std::vector<std::string>& prefs);

// Base64 of "user:password" for the Basic scheme.
std::string BasicAuthToken(const std::string& user, const std::string& password);

// The Digest credentials (without the scheme word) for one challenge; false
// for a challenge without nonce or with an algorithm or qop it cannot answer.
bool DigestAuthToken(const std::string& challenge, const std::string& user, const std::string& password,
                     const std::string& method, const std::string& uri, uint32_t nonceCount,
                     const std::string& cnonce, std::string& token);

// Parts of the NTLM computation, visible for checks against published vectors.
ByteArray NTLMHashMD4(ByteSpan data);
ByteArray NTOWFv2(const std::string& password, const std::string& user, const std::string& domain);
ByteArray NTLMNegotiateMessage();
// The authenticate message for a challenge message; false when the challenge
// is malformed. clientChallenge (8 bytes) and timestamp (FILETIME) are inputs
// so that the result can be checked.
bool NTLMAuthenticateMessage(ByteSpan challengeMessage, const std::string& user, const std::string& domain,
                             const std::string& password, const std::string& workstation,
                             ByteSpan clientChallenge, uint64_t timestamp, ByteArray& out);

}  // namespace ovik
