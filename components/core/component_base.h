#pragma once
// Roots of the component layer: the object base, the processor base with its
// configuration properties ("name=value" texts), last-error and event-error
// records, pending exception and intercept notification.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "components/core/core_exception.h"
#include "components/core/dav_types.h"
#include "rtl/object.h"

namespace ovik {

// The owner's sink for the intercept notification through which a processor
// shows its internal objects before a step runs.
class ISupercoreInterceptEvents {
public:
  virtual ~ISupercoreInterceptEvents() = default;
  virtual void FireSupercoreIntercept(int32_t opId, const std::string& id, TObject* obj) = 0;
};

// Root of every object of the component layer. Owners free these objects
// explicitly.
class CDavComponentBase : public TObject {
public:
  CDavComponentBase() = default;
};

enum FlatApiCtlCharsetModes : uint8_t {
  ctlCharsetModeASCII,
  ctlCharsetModeSJIS,
  ctlCharsetModeEUCJP,
  ctlCharsetModeS
};

// Root of every processor: the object an outer component owns and forwards to.
class CDavPrimaryComponentBase : public CDavComponentBase {
public:
  // The owner receives events; when it implements ISupercoreInterceptEvents
  // it also receives the intercept notifications. syncObj is the owner's lock
  // object (owned by the owner).
  CDavPrimaryComponentBase(TObject* owner, TObject* syncObj);
  ~CDavPrimaryComponentBase() override = default;
  CDavPrimaryComponentBase(const CDavPrimaryComponentBase&) = delete;
  CDavPrimaryComponentBase& operator=(const CDavPrimaryComponentBase&) = delete;

  // Configuration keys: each class handles its own (case-insensitive) and
  // passes others to its parent; the base knows "CodePage" and "Tag", and
  // fails on anything else with "Unknown config property name: " + name.
  virtual std::string GetConfigProp(const std::string& name);
  virtual void SetConfigProp(const std::string& name, const std::string& value);
  virtual std::string Do_DoAction(const std::string& actionId, const std::string& actionParams);
  virtual void SetSyncObj(TObject* obj) { FSyncObj = obj; }
  virtual TObject* GetSyncObj() const { return FSyncObj; }
  virtual std::string GetCharset() const { return std::string(); }
  // Null clears; otherwise the first pending exception stays. A foreign
  // exception is kept as CoreException(700, "System error: " + message).
  virtual void SetPendingException(std::exception_ptr e);
  virtual std::exception_ptr GetPendingException() const { return FPendingException; }
  // Code: a CoreException's code, else -1; message: the exception's message.
  virtual void GetExceptionDetails(const std::exception& e, int32_t& code, std::string& message);
  // Class-level set-up and tear-down hooks of a processor class (empty).
  static void StaticInit() {}
  static void StaticDestroy() {}

  int32_t Init();
  // One property per call: "name=value" sets (the value untrimmed, after the
  // first '='), "name" reads. No separators, quoting or escaping.
  std::string Do_Config(const std::string& configuration);
  void SetContext(void* p) noexcept { FContext = p; }
  void* GetContext() const noexcept { return FContext; }

  bool NoLastError() const noexcept { return FLastErrorStr.empty(); }
  int32_t GetLastErrorCode() const noexcept { return FLastError; }
  int32_t SetLastErrorCode(int32_t code) noexcept { return FLastError = code; }
  const std::string& GetLastError() const noexcept { return FLastErrorStr; }
  int32_t SetLastError(const std::string& text);
  // Clears, then stores prefix + code in decimal + suffix; the code stays 0.
  int32_t SetLastError(const std::string& prefix, int32_t code, const std::string& suffix);
  void ClearLastError();
  int32_t ErrorCheck(int32_t code);
  int32_t SetEventErrorAndCode(int32_t code, const std::string& text);
  int32_t GetEventErrorCode() const noexcept { return FEventError; }
  const std::string& GetEventError() const noexcept { return FEventErrorStr; }
  bool NoEventError() const noexcept { return FEventErrorStr.empty(); }
  void ResetEventError();
  // Records an exception that escaped an application's event handler: code
  // -1, "An unhandled error occurred in the <event> event handler: <message>".
  void SetEventHandlerError(const std::string& eventName, const std::exception& e);

  bool GetFIPSMode() const noexcept { return FFIPSMode; }
  void SetFIPSMode(bool v) noexcept { FFIPSMode = v; }
  int32_t GetCodePage() const noexcept { return FCodePage; }
  void SetCodePage(int32_t v) noexcept { FCodePage = v; }
  bool GetIsNodeJS() const noexcept { return FIsNodeJS; }
  void SetIsNodeJS(bool v) noexcept { FIsNodeJS = v; }
  const std::string& GetTag() const noexcept { return FTag; }
  void SetTag(std::string v) { FTag = std::move(v); }
  bool GetUseWindowsMessages() const noexcept { return FUseWindowsMessages; }
  void SetUseWindowsMessages(bool v) noexcept { FUseWindowsMessages = v; }
  bool GetAcceptsEvents() const noexcept { return FAcceptsEvents; }
  FlatApiCtlCharsetModes GetCharsetMode() const noexcept { return FCharsetMode; }
  TObject* GetOwner() const noexcept { return FOwner; }

  void FireSupercoreIntercept(int32_t opId, const std::string& id, TObject* obj);

  // --- value encodings of configuration properties ---------------------------
  static std::string EncodeConfigProp(const std::string& v) { return v; }
  static std::string EncodeConfigProp(const char* v) { return v; }
  static std::string EncodeConfigProp(bool v) { return v ? "True" : "False"; }
  static std::string EncodeConfigProp(int32_t v) { return EncodeConfigProp(int64_t(v)); }
  static std::string EncodeConfigProp(int64_t v);
  // At most 15 significant digits, '.' as decimal separator.
  static std::string EncodeConfigProp(double v);
  static std::string EncodeConfigProp(const ByteArray& v);
  static std::string EncodeConfigProp(const DavIntegerArray& v);

  static std::string DecodeStringConfigProp(const std::string& v) { return v; }
  static bool DecodeBoolConfigProp(const std::string& v);
  static bool DecodeBoolConfigPropDef(const std::string& v, bool def) noexcept;
  static int32_t DecodeIntConfigProp(const std::string& v);
  static int32_t DecodeIntConfigPropDef(const std::string& v, int32_t def) noexcept;
  static int64_t DecodeInt64ConfigProp(const std::string& v);
  static int64_t DecodeInt64ConfigPropDef(const std::string& v, int64_t def) noexcept;
  static double DecodeDoubleConfigProp(const std::string& v);
  static double DecodeDoubleConfigPropDef(const std::string& v, double def) noexcept;
  static ByteArray DecodeByteArrayConfigProp(const std::string& v);
  static ByteArray DecodeByteArrayConfigPropDef(const std::string& v, const ByteArray& def);
  static DavIntegerArray DecodeIntArrayConfigProp(const std::string& v);
  static DavIntegerArray DecodeIntArrayConfigPropDef(const std::string& v, const DavIntegerArray& def);

private:
  TObject* FOwner;
  TObject* FSyncObj;
  std::exception_ptr FPendingException;
  ISupercoreInterceptEvents* FIntercept;
  void* FContext = nullptr;
  int32_t FLastError = 0;
  std::string FLastErrorStr;
  std::string FEventErrorStr;
  int32_t FEventError = 0;
  bool FAcceptsEvents = true;
  FlatApiCtlCharsetModes FCharsetMode = ctlCharsetModeASCII;
  int32_t FCodePage = 0;
  bool FIsNodeJS = false;
  bool FUseWindowsMessages = true;
  bool FFIPSMode = false;
  std::string FTag;
};

}  // namespace ovik
