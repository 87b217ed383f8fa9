/*
 * Gives processors their shared state and text handling. Do_Config is the textual entry: it splits
 * its argument and calls the virtual GetConfigProp or SetConfigProp, so a derived class sees a
 * name before these base versions do. The last error, the event error and the pending exception
 * are three separate records, and clearing one leaves the others as they are. The decoders come in
 * pairs over one parsing step: the plain form throws a CoreException on bad text, the Def form
 * returns the given default.
 */
#include "components/core/component_base.h"

#include "rtl/text.h"

namespace ovik {

// The cast yields null for a null owner or one without the interface, and FireSupercoreIntercept
// then does nothing. It is made once, here: if the owner is still being constructed, an interface
// added by a more derived class is not found. Both pointers are stored unowned, so the owner must
// outlive this object.
CDavPrimaryComponentBase::CDavPrimaryComponentBase(TObject* owner, TObject* syncObj)
    : FOwner(owner), FSyncObj(syncObj), FIntercept(dynamic_cast<ISupercoreInterceptEvents*>(owner)) {}

std::string CDavPrimaryComponentBase::GetConfigProp(const std::string& name) {
  if (SameText(name, "CodePage")) return EncodeConfigProp(FCodePage);
  if (SameText(name, "Tag")) return FTag;
  throw CoreException("Unknown config property name: " + name);
}

void CDavPrimaryComponentBase::SetConfigProp(const std::string& name, const std::string& value) {
  if (SameText(name, "CodePage")) {
    // Text that does not parse as an integer stores 0 instead of failing, so a bad CodePage value
    // replaces the previous one.
    FCodePage = DecodeIntConfigPropDef(value, 0);
  } else if (SameText(name, "Tag")) {
    FTag = value;
  } else {
    throw CoreException("Unknown config property name: " + name);
  }
}

std::string CDavPrimaryComponentBase::Do_DoAction(const std::string&, const std::string&) {
  return std::string();
}

void CDavPrimaryComponentBase::SetPendingException(std::exception_ptr e) {
  if (!e) {
    FPendingException = nullptr;
    return;
  }
  if (FPendingException) return;  // the first one stays
  // An exception_ptr cannot be inspected directly, so it is rethrown to sort it by type. A
  // CoreException keeps its original pointer, and with it its class and code. The CoreException
  // handler must stay first, because std::exception would match it too.
  try {
    std::rethrow_exception(e);
  } catch (const CoreException&) {
    FPendingException = e;
  } catch (const std::exception& x) {
    FPendingException = std::make_exception_ptr(CoreException(x));
  } catch (...) {
    FPendingException = std::make_exception_ptr(CoreException(SB_CORE_SYSTEM_ERROR_CODE, "System error: "));
  }
}

void CDavPrimaryComponentBase::GetExceptionDetails(const std::exception& e, int32_t& code, std::string& message) {
  auto* c = dynamic_cast<const CoreException*>(&e);
  // An exception that is not a CoreException reports -1 here, but 700 once SetPendingException has
  // wrapped it.
  code = c ? c->GetCode() : -1;
  message = e.what();
}

int32_t CDavPrimaryComponentBase::Init() {
  // Only the last error is cleared; an event error or a pending exception from earlier survives
  // Init.
  ClearLastError();
  FAcceptsEvents = true;
  FCharsetMode = ctlCharsetModeASCII;
  return 1;
}

// For "Tag = a=b" the first '=' is at 4, so the name is "Tag" after trimming and the value is "
// a=b". "Tag=" sets an empty value. A set returns an empty text, just as reading an empty property
// does.
std::string CDavPrimaryComponentBase::Do_Config(const std::string& configuration) {
  size_t eq = configuration.find('=');
  if (eq == std::string::npos) return GetConfigProp(Trim(configuration));
  SetConfigProp(Trim(std::string_view(configuration).substr(0, eq)), configuration.substr(eq + 1));
  return std::string();
}

int32_t CDavPrimaryComponentBase::SetLastError(const std::string& text) {
  // The numeric code is left as it was; the overload with a prefix resets it to 0 first.
  FLastErrorStr = text;
  return 0;
}

int32_t CDavPrimaryComponentBase::SetLastError(const std::string& prefix, int32_t code, const std::string& suffix) {
  ClearLastError();
  FLastErrorStr = prefix + IntToStr(code) + suffix;
  return 0;
}

void CDavPrimaryComponentBase::ClearLastError() {
  FLastError = 0;
  FLastErrorStr.clear();
}

// Only the text is recorded, and only for code 200; FLastError is not touched. The code comes back
// unchanged, so the call can wrap another one.
int32_t CDavPrimaryComponentBase::ErrorCheck(int32_t code) {
  if (code == 200) FLastErrorStr = "Out of memory.";
  return code;
}

int32_t CDavPrimaryComponentBase::SetEventErrorAndCode(int32_t code, const std::string& text) {
  // NoEventError looks at the text alone, so a non-zero code stored with an empty text still
  // counts as no error.
  FEventError = code;
  FEventErrorStr = text;
  return code;
}

void CDavPrimaryComponentBase::ResetEventError() {
  FEventError = 0;
  FEventErrorStr.clear();
}

void CDavPrimaryComponentBase::SetEventHandlerError(const std::string& eventName, const std::exception& e) {
  SetEventErrorAndCode(-1, "An unhandled error occurred in the " + eventName + " event handler: " + e.what());
}

void CDavPrimaryComponentBase::FireSupercoreIntercept(int32_t opId, const std::string& id, TObject* obj) {
  if (FIntercept) FIntercept->FireSupercoreIntercept(opId, id, obj);
}

// --- encodings -------------------------------------------------------------
std::string CDavPrimaryComponentBase::EncodeConfigProp(int64_t v) { return IntToStr(v); }

std::string CDavPrimaryComponentBase::EncodeConfigProp(double v) { return FloatToStr(v, 15); }

std::string CDavPrimaryComponentBase::EncodeConfigProp(const ByteArray& v) { return BinaryToHex(v); }

// An empty array becomes an empty text, which TryDecodeIntArray reads back as an empty array.
std::string CDavPrimaryComponentBase::EncodeConfigProp(const DavIntegerArray& v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) r += ',';
    r += IntToStr(v[i]);
  }
  return r;
}

// Writes out only when it returns true, so callers may pass an uninitialised variable but must
// test the result first. Lower-casing lets the "True" and "False" of EncodeConfigProp be read
// back.
static bool TryDecodeBool(const std::string& v, bool& out) {
  std::string l = LowerCase(v);
  if (l == "true" || l == "1" || l == "yes") {
    out = true;
    return true;
  }
  if (l == "false" || l == "0" || l == "no") {
    out = false;
    return true;
  }
  return false;
}

bool CDavPrimaryComponentBase::DecodeBoolConfigProp(const std::string& v) {
  bool r;
  if (!TryDecodeBool(v, r)) throw CoreException("Invalid Boolean value (" + v + ")");
  return r;
}

bool CDavPrimaryComponentBase::DecodeBoolConfigPropDef(const std::string& v, bool def) noexcept {
  bool r;
  return TryDecodeBool(v, r) ? r : def;
}

int32_t CDavPrimaryComponentBase::DecodeIntConfigProp(const std::string& v) {
  int32_t r;
  if (!TryStrToInt(v, r)) throw CoreException("Invalid Int32 value (" + v + ")");
  return r;
}

int32_t CDavPrimaryComponentBase::DecodeIntConfigPropDef(const std::string& v, int32_t def) noexcept {
  int32_t r;
  return TryStrToInt(v, r) ? r : def;
}

int64_t CDavPrimaryComponentBase::DecodeInt64ConfigProp(const std::string& v) {
  int64_t r;
  if (!TryStrToInt64(v, r)) throw CoreException("Invalid Int64 value (" + v + ")");
  return r;
}

int64_t CDavPrimaryComponentBase::DecodeInt64ConfigPropDef(const std::string& v, int64_t def) noexcept {
  int64_t r;
  return TryStrToInt64(v, r) ? r : def;
}

double CDavPrimaryComponentBase::DecodeDoubleConfigProp(const std::string& v) {
  double r;
  if (!TryStrToFloat(v, r)) throw CoreException("Invalid Double value (" + v + ")");
  return r;
}

double CDavPrimaryComponentBase::DecodeDoubleConfigPropDef(const std::string& v, double def) noexcept {
  double r;
  return TryStrToFloat(v, r) ? r : def;
}

ByteArray CDavPrimaryComponentBase::DecodeByteArrayConfigProp(const std::string& v) {
  ByteArray r;
  if (!TryHexToBinary(v, r)) throw CoreException("Invalid Byte Array value [" + v + "]");
  return r;
}

ByteArray CDavPrimaryComponentBase::DecodeByteArrayConfigPropDef(const std::string& v, const ByteArray& def) {
  ByteArray r;
  return TryHexToBinary(v, r) ? r : def;
}

static bool TryDecodeIntArray(const std::string& v, DavIntegerArray& out) {
  out.clear();
  std::string_view rest = v;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // After the last item rest becomes empty and the loop ends. The same happens after a trailing
    // comma, so "1,2," gives two numbers.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    int64_t x;
    if (!TryStrToInt64(item, x)) return false;
    // Parsing in 64 bits accepts unsigned 32-bit texts: 4294967295 is stored as -1, and 4294967297
    // as 1.
    out.push_back(int32_t(uint32_t(uint64_t(x))));  // the low 32 bits
  }
  return true;
}

DavIntegerArray CDavPrimaryComponentBase::DecodeIntArrayConfigProp(const std::string& v) {
  DavIntegerArray r;
  if (!TryDecodeIntArray(v, r)) throw CoreException("Invalid Integer Array value [" + v + "]");
  return r;
}

DavIntegerArray CDavPrimaryComponentBase::DecodeIntArrayConfigPropDef(const std::string& v,
                                                                      const DavIntegerArray& def) {
  DavIntegerArray r;
  // On failure r may already hold the items before the bad one; it is dropped and def is returned
  // whole.
  return TryDecodeIntArray(v, r) ? r : def;
}

}  // namespace ovik
