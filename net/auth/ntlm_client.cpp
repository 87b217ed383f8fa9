#include "net/auth/ntlm_client.h"

#include "crypto/random/random.h"
#include "net/auth/http_auth.h"
#include "rtl/datetime.h"

namespace ovik {

namespace {

// The messages are those the HTTP client's NTLM answers use.
class TNTLM : public TElSASLClient {
public:
  TNTLM() : TElSASLClient("NTLM") {}

protected:
  ByteArray DoStep(ByteSpan ServerData) override {
    if (!FNegotiated) {
      if (!ServerData.empty()) throw EElSASLError("NTLM: challenge before negotiation");
      FNegotiated = true;
      return NTLMNegotiateMessage();
    }
    std::string user = GetValue("UserName"), domain = GetValue("Domain");
    if (size_t slash = user.find('\\'); slash != std::string::npos) {
      domain = user.substr(0, slash);
      user = user.substr(slash + 1);
    }
    const ByteArray clientChallenge =
        GetValue("Nonce").empty() ? RandomGenerate(8) : HexToBinary(GetValue("Nonce"));
    const uint64_t time =
        GetValue("Time").empty() ? uint64_t(DateTimeToFileTime(NowUTC())) : std::stoull(GetValue("Time"));
    ByteArray out;
    if (clientChallenge.size() != 8 ||
        !NTLMAuthenticateMessage(ServerData, user, domain, GetValue("Password"), "", clientChallenge, time, out))
      throw EElSASLError("NTLM: malformed challenge");
    SetComplete();
    return out;
  }

private:
  bool FNegotiated = false;
};

}  // namespace

std::unique_ptr<TElSASLClient> CreateNTLMClient() { return std::make_unique<TNTLM>(); }

}  // namespace ovik
