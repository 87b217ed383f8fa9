#pragma once
// Client sides of the SASL mechanisms a directory bind may use: PLAIN,
// LOGIN, CRAM-MD5, DIGEST-MD5, SCRAM-SHA-1, SCRAM-SHA-256, XOAUTH2 and NTLM
// (NTLMv2 answers; "DOMAIN\user" or a "Domain" value names the domain).
// A mechanism takes its values by name ("UserName", "Password"; DIGEST-MD5
// also "Host" and "Service"; "Nonce" fixes the client nonce of DIGEST-MD5
// and SCRAM for known-answer checks), turns each server challenge into the client's
// answer and says when it is complete. Mechanisms that prove the server
// (DIGEST-MD5, SCRAM) fail when the server's proof is wrong or missing.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rtl/bytes.h"
#include "rtl/exceptions.h"

namespace ovik {

OVIK_DECLARE_EXCEPTION(EElSASLError, ERozozuRazivuzeError);

class TElSASLClient {
public:
  explicit TElSASLClient(std::string Name) : FName(std::move(Name)) {}
  virtual ~TElSASLClient() = default;
  TElSASLClient(const TElSASLClient&) = delete;
  TElSASLClient& operator=(const TElSASLClient&) = delete;

  const std::string& GetMechanismName() const noexcept { return FName; }
  void SetValue(const std::string& Name, const std::string& Value) { FValues[Name] = Value; }
  std::string GetValue(const std::string& Name) const;
  bool GetComplete() const noexcept { return FComplete; }
  // True when the password (or token) crosses the wire readable.
  virtual bool SendsSecretInClear() const noexcept { return false; }

  // The answer to ServerData (empty for the first step). Raises EElSASLError
  // for a challenge it cannot answer or a server proof that fails, and
  // when stepped again after completion.
  ByteArray Step(ByteSpan ServerData);

protected:
  virtual ByteArray DoStep(ByteSpan ServerData) = 0;
  void SetComplete() noexcept { FComplete = true; }
  int32_t StepIndex() const noexcept { return FStep; }

private:
  std::string FName;
  std::map<std::string, std::string> FValues;
  bool FComplete = false;
  int32_t FStep = 0;
};

// The mechanism of that name (any letter case), or null when unknown.
std::unique_ptr<TElSASLClient> CreateSASLClient(const std::string& Mechanism);

}  // namespace ovik
