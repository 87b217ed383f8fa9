#include "keystores/pkcs11/pkcs11_crypto_object.h"

#include <cstring>
#include <memory>

#include "crypto/provider/provider_props.h"
#include "keystores/pkcs11/attribute_list.h"
#include "keystores/pkcs11/key_helpers.h"
#include "keystores/pkcs11/module.h"
#include "keystores/pkcs11/pkcs11_crypto_provider.h"
#include "keystores/pkcs11/pkcs11_defs.h"
#include "keystores/pkcs11/session_info.h"
#include "keystores/pkcs11/token_objects.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace ovik {

using namespace p11;
using namespace p11key;

TElPKCS11CryptoObject::TElPKCS11CryptoObject(TElPKCS11CryptoProvider* Provider) : TElCustomCryptoObject(Provider) {
  Reset();
}

TElPKCS11CryptoProvider* TElPKCS11CryptoObject::Provider() const {
  return dynamic_cast<TElPKCS11CryptoProvider*>(GetCryptoProvider());
}

TElPKCS11Module* TElPKCS11CryptoObject::GetModule() { return ProviderModule(Provider()); }

TElPKCS11SessionInfo* TElPKCS11CryptoObject::GetSession() { return ProviderSession(Provider(), FSessionHandle); }

std::string TElPKCS11CryptoObject::GetObjectID() { return HandleText(FObjectHandle); }

void TElPKCS11CryptoObject::Reset(TElParams) {
  FOwnsObject = false;
  FSessionHandle = 0;
  FObjectHandle = 0;
  FType = -1;
  FID.clear();
}

int64_t TElPKCS11CryptoObject::GetSize() {
  ObjectRef o(GetSession(), FObjectHandle);
  return o.Get() ? o.Get()->GetObjectSize() : 0;
}

ByteArray TElPKCS11CryptoObject::GetObjectProp(ByteSpan id, ByteSpan Default) {
  if (SameBytes(id, SB_OBJPROP_OBJHANDLE())) return HandleBytes(FObjectHandle);
  if (SameBytes(id, SB_OBJPROP_OBJSESSHANDLE())) return HandleBytes(FSessionHandle);
  if (SameBytes(id, SB_OBJPROP_OBJTYPE()))
    return FType == 0 ? SB_OBJTYPE_DATA() : FType == 1 ? SB_OBJTYPE_X509() : SB_OBJTYPE_UNKNOWN();
  if (SameBytes(id, SB_KEYPROP_UID())) {
    if (FID.empty() && FObjectHandle != 0) {
      TElPKCS11CryptoProvider* p = Provider();
      if (p && p->GetModule()) {
        TElPKCS11CallLock lock(p);
        FID = TElPKCS11Utils::GetAttributeBytes(*p->GetModule(), p->GetSessionHandle(), FObjectHandle, CKA_ID);
      }
    }
    return FID;
  }
  return ByteArray(Default.begin(), Default.end());
}

void TElPKCS11CryptoObject::SetObjectProp(ByteSpan id, ByteSpan Value) {
  if (SameBytes(id, SB_OBJPROP_OBJHANDLE())) FObjectHandle = HandleFromBytes(Value);
  else if (SameBytes(id, SB_OBJPROP_OBJSESSHANDLE())) FSessionHandle = HandleFromBytes(Value);
}

ByteArray TElPKCS11CryptoObject::GetData() {
  if (FType != 0 && FType != 1) return {};
  ObjectRef o(GetSession(), FObjectHandle);
  if (!o.Get()) Fail(88119, "Object with the provided handle was not found");
  try {
    if (auto* d = o.As<TElPKCS11DataObject>()) return d->GetValue();
    if (auto* c = o.As<TElPKCS11X509CertificateObject>()) return c->GetValue();
  } catch (const EFatalError&) {
    throw;
  } catch (const std::exception&) {
    // An unreadable value reads as none.
  }
  return {};
}

void TElPKCS11CryptoObject::SaveToStream(TElStream& Stream) {
  ByteArray data = GetData();
  if (!data.empty()) Stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TElPKCS11CryptoObject::LoadFromStream(TElStream& Stream) {
  ByteArray data(static_cast<size_t>(std::max<int64_t>(Stream.GetSize(), 0)));
  int64_t got = data.empty() ? 0 : Stream.Read(data.data(), static_cast<int64_t>(data.size()));
  data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  SetData(data.data(), 0, static_cast<int32_t>(data.size()));
}

void TElPKCS11CryptoObject::SetData(const void* Buffer, int32_t Start, int32_t Count) {
  if (FType != 0) Fail(88124, "Cannot change object");
  ObjectRef o(GetSession(), FObjectHandle);
  if (!o.Get()) Fail(88119, "Object with the provided handle was not found");
  auto* d = o.As<TElPKCS11DataObject>();
  if (!d) return;
  if (Start < 0 || Count < 0 || (!Buffer && Count > 0))
    throw EArgumentError("Range [" + std::to_string(Start) + ", " + std::to_string(Start + Count) +
                         "] is out of array bounds [0, " + std::to_string(Count) + "]");
  const auto* in = static_cast<const uint8_t*>(Buffer);
  ByteArray value(in ? in + Start : nullptr, in ? in + Start + Count : nullptr);
  TElPKCS11CallLock lock(Provider());
  TElPKCS11Utils::SetAttribute(*GetModule(), FSessionHandle, FObjectHandle, CKA_VALUE, value);
}

TElCustomCryptoObject* TElPKCS11CryptoObject::Clone(TElParams Params) {
  auto* c = static_cast<TElPKCS11CryptoObject*>(Provider()->CreateObject(Params));
  c->FType = FType;
  if (GetSession()->GetOnDemand()) {
    c->FSessionHandle = FSessionHandle;
    c->FObjectHandle = FObjectHandle;
  } else {
    c->SetObjectProp(SB_OBJPROP_OBJSESSHANDLE(), HandleBytes(FSessionHandle));
    c->SetObjectProp(SB_OBJPROP_OBJHANDLE(), HandleBytes(FObjectHandle));
  }
  return c;
}

void TElPKCS11CryptoObject::Persistentiate() {
  TElPKCS11SessionInfo* s = GetSession();
  if (FObjectHandle == 0) Fail(88120, "Object has not been initialized");
  ObjectRef o(s, FObjectHandle);
  if (!o.Get()) Fail(88119, "Object with the provided handle was not found");
  if (o.Get()->GetToken()) Fail(88109, "Object is already persistent");
  TElPKCS11CallLock lock(Provider());
  std::unique_ptr<TElPKCS11Object> copy = o.Get()->Copy(true, true, true, nullptr);
  FObjectHandle = copy->GetHandle();
}

void TElPKCS11CryptoObject::ReleaseTokenObject() {
  if (FObjectHandle == 0) return;
  if (FOwnsObject) {
    try {
      TElPKCS11SessionInfo* s = GetSession();
      TElPKCS11CallLock lock(Provider());
      std::unique_ptr<TElPKCS11Object> owned;
      TElPKCS11Object* o = s->FindOrCreateObjectByHandle(FObjectHandle, owned);
      if (owned) owned.release();
      s->DestroyObject(o);
    } catch (...) {
      FObjectHandle = 0;
      FOwnsObject = false;
      throw;
    }
  }
  FObjectHandle = 0;
  FOwnsObject = false;
}

}  // namespace ovik
