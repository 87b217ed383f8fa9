#pragma once
// The processor base of every signing component of the product: the
// process-wide configuration keys every component answers alike (they read
// and write the settings of the libraries that own them), the trace-log keys,
// the list delimiter and cookie-caching mode of the component, actions, and
// the error codes the outer component reports.
#include <cstdint>
#include <exception>
#include <string>

#include "components/core/collections.h"
#include "components/core/component_base.h"

namespace ovik {

class TElHTTPSClient;

// "22.0.8795.0": the version the "ProductVersion" key reads.
extern const char* const kRozozuRazivuzeProductVersion;

enum TRozozuRazivuzeCookieCaching : int32_t { rccOff = 0, rccLocal = 1, rccGlobal = 2 };

class CRozozuRazivuzePrimaryComponentBase : public CDavPrimaryComponentBase {
public:
  CRozozuRazivuzePrimaryComponentBase(TObject* owner, TObject* syncObj);

  std::string GetConfigProp(const std::string& name) override;
  void SetConfigProp(const std::string& name, const std::string& value) override;
  // Splits the parameter text into name-value pairs and runs ExecuteAction.
  std::string Do_DoAction(const std::string& actionId, const std::string& actionParams) override;
  void GetExceptionDetails(const std::exception& e, int32_t& code, std::string& message) override;

  // "off" and "global" (ignoring case); anything else, "local" included,
  // raises CoreException 0x100004 "Invalid value".
  virtual void SetCookieCaching(const std::string& value);
  // Global mode: the client uses the process-wide cookie jar; otherwise it
  // gets none. A null client is left alone.
  virtual void ApplyCookieCaching(TElHTTPSClient* client);
  // Components with actions override this; the base knows none.
  virtual std::string ExecuteAction(const std::string& actionName, CStringNameValuePairCollection& params);

  int32_t GetCookieCaching() const noexcept { return FCookieCaching; }
  const std::string& GetListDelimiter() const noexcept { return FListDelimiter; }
  void SetListDelimiter(std::string v) { FListDelimiter = std::move(v); }

private:
  int32_t FCookieCaching = rccOff;
  std::string FListDelimiter = ";";
};

// The process-wide options of the product layer.
class CRozozuRazivuzeOptions : public TObject {
public:
  static CRozozuRazivuzeOptions& Options();
  bool GetAutoRegisterRevocationRetrievers() const noexcept { return FAutoRegisterRevocationRetrievers; }
  void SetAutoRegisterRevocationRetrievers(bool v) noexcept { FAutoRegisterRevocationRetrievers = v; }

private:
  bool FAutoRegisterRevocationRetrievers = true;
};

// The null tag certificate records are compared with.
inline TObject* EmptyTag() noexcept { return nullptr; }

}  // namespace ovik
