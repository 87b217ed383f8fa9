// The signature's build records as JSON text and back.
#include <cmath>
#include <limits>

#include "components/core/base_utils.h"
#include "components/core/core_exception.h"
#include "components/core/dav_utils.h"
#include "components/core/json.h"
#include "components/pdf/pdf_utils.h"
#include "pdf/document/build_properties.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ovik {

namespace {

constexpr int32_t kJsonInvalid = 0x100001;

[[noreturn]] void InvalidJsonMember() { CDavUtils::RaiseException(kJsonInvalid, "Invalid value"); }

void BuildDataToJson(const TElPDFBuildData& D, TJSONValue& O) {
  O.Set("Name", TJSONValue::String(D.FName));
  if (D.FDate != 0) O.Set("Date", TJSONValue::String(CDavUtils::DateTimeToString(D.FDate)));
  if (D.FR != 0) O.Set("R", TJSONValue::Number(D.FR));
  if (D.GetPreReleaseSet()) O.Set("PreRelease", TJSONValue::Boolean(D.GetPreRelease()));
  if (D.FOS.GetCount() > 0) {
    TJSONValue& os = O.Set("OS", TJSONValue::Array());
    for (int32_t i = 0; i < D.FOS.GetCount(); ++i) os.Append(TJSONValue::String(D.FOS.Get(i)));
  }
  if (D.GetNonEFontNoWarnSet()) O.Set("NonEFontNoWarn", TJSONValue::Boolean(D.GetNonEFontNoWarn()));
  if (D.GetTrustedModeSet()) O.Set("TrustedMode", TJSONValue::Boolean(D.GetTrustedMode()));
  if (D.FV != 0) O.Set("V", TJSONValue::Number(D.FV));
}

const std::string& JsonStringValue(const TJSONValue& V) {
  if (V.GetKind() != jkString) InvalidJsonMember();
  return V.AsString();
}

bool JsonBooleanValue(const TJSONValue& V) {
  if (V.GetKind() != jkBoolean) InvalidJsonMember();
  return V.AsBoolean();
}

int32_t JsonIntegerValue(const TJSONValue& V) {
  if (V.GetKind() != jkNumber) InvalidJsonMember();
  const double d = std::round(std::stod(V.AsNumberText()));
  if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())) InvalidJsonMember();
  return int32_t(d);
}

void BuildDataFromJson(const TJSONValue& O, TElPDFBuildData& D) {
  if (const TJSONValue* v = O.Find("Name")) D.FName = JsonStringValue(*v);
  if (const TJSONValue* v = O.Find("Date")) {
    const std::string& text = JsonStringValue(*v);
    // The date parser's own error has no code of this operation.
    try {
      D.FDate = CDavUtils::StringToDateTime(text);
    } catch (const std::exception& e) {
      if (IsFatalException(e)) throw;
      CBaseUtils::RaiseException(&e, kJsonInvalid, "Invalid value");
    }
  }
  if (const TJSONValue* v = O.Find("R")) D.FR = JsonIntegerValue(*v);
  if (const TJSONValue* v = O.Find("PreRelease")) D.SetPreRelease(JsonBooleanValue(*v));
  if (const TJSONValue* v = O.Find("OS")) {
    if (v->GetKind() != jkArray) InvalidJsonMember();
    for (size_t i = 0; i < v->Size(); ++i) D.FOS.Add(JsonStringValue(v->At(i)));
  }
  if (const TJSONValue* v = O.Find("NonEFontNoWarn")) D.SetNonEFontNoWarn(JsonBooleanValue(*v));
  if (const TJSONValue* v = O.Find("TrustedMode")) D.SetTrustedMode(JsonBooleanValue(*v));
  if (const TJSONValue* v = O.Find("V")) D.FV = JsonIntegerValue(*v);
}

}  // namespace

std::string CPDFUtils::BuildPropertiesToJson(TElPDFBuildProperties& P) {
  if (P.IsEmpty()) return std::string();
  try {
    TJSONValue root = TJSONValue::Object();
    if (!P.GetApp().IsEmpty()) {
      TJSONValue& o = root.Set("App", TJSONValue::Object());
      BuildDataToJson(P.GetApp(), o);
      o.Set("REx", TJSONValue::String(P.GetApp().FREx));
    }
    if (!P.GetFilter().IsEmpty()) BuildDataToJson(P.GetFilter(), root.Set("Filter", TJSONValue::Object()));
    if (!P.GetPubSec().IsEmpty()) BuildDataToJson(P.GetPubSec(), root.Set("PubSec", TJSONValue::Object()));
    if (!P.GetSigQ().IsEmpty()) {
      TJSONValue& o = root.Set("SigQ", TJSONValue::Object());
      BuildDataToJson(P.GetSigQ(), o);
      if (P.GetSigQ().GetPreviewSet()) o.Set("Preview", TJSONValue::Boolean(P.GetSigQ().GetPreview()));
    }
    return JSONWrite(root);
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, "Invalid value");
  }
}

void CPDFUtils::BuildPropertiesFromJson(const std::string& JsonValue, TElPDFBuildProperties& P) {
  P.Reset();
  if (Trim(JsonValue).empty()) return;
  try {
    const TJSONValue root = JSONParse(Trim(JsonValue));
    if (root.GetKind() != jkObject) InvalidJsonMember();
    auto member = [&](const char* name) -> const TJSONValue* {
      const TJSONValue* v = root.Find(name);
      if (v && v->GetKind() != jkObject) InvalidJsonMember();
      return v;
    };
    if (const TJSONValue* o = member("App")) {
      if (const TJSONValue* v = o->Find("REx")) P.GetApp().FREx = JsonStringValue(*v);
      BuildDataFromJson(*o, P.GetApp());
    }
    if (const TJSONValue* o = member("Filter")) BuildDataFromJson(*o, P.GetFilter());
    if (const TJSONValue* o = member("PubSec")) BuildDataFromJson(*o, P.GetPubSec());
    if (const TJSONValue* o = member("SigQ")) {
      if (const TJSONValue* v = o->Find("Preview")) P.GetSigQ().SetPreview(JsonBooleanValue(*v));
      BuildDataFromJson(*o, P.GetSigQ());
    }
  } catch (const CoreException&) {
    throw;
  } catch (const std::exception& e) {
    if (IsFatalException(e)) throw;
    CBaseUtils::RaiseException(&e, kJsonInvalid, "Invalid value");
  }
}

}  // namespace ovik
