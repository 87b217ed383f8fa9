/*
 * Declares a family of classes for token objects, with a common base that holds the links to
 * module, session and slot, the object handle and the flag that says whether attributes are
 * cached. A macro gives each derived class the same constructor and a MakeSame override, so that
 * Copy can create an object of the right class through a base pointer. An inline getter that
 * returns a field shows its default until Refresh has filled it. Getters defined out of line can
 * read the token before that.
 */
#pragma once
// The objects a session sees on a token: certificates, keys, data objects,
// domain parameters. They read their attributes from the token and cache them
// on Refresh.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/bytes.h"
#include "rtl/datetime.h"
#include "rtl/object.h"

namespace ovik {

class TElPKCS11Module;
class TElPKCS11SessionInfo;
class TElPKCS11SlotInfo;
class TElPKCS11AttributeList;
class TElCustomCryptoProvider;

// The pointers to module, session, slot and provider are borrowed: nothing here frees them, so
// they must outlive their use by the object.
class TElPKCS11Object : public TObject {
public:
  TElPKCS11Object(TElPKCS11Module* Module, TElPKCS11SessionInfo* Session, TElPKCS11SlotInfo* Slot,
                  uint64_t Handle, bool CompatibilityMode, TElCustomCryptoProvider* CryptoProvider);
  virtual void CheckSession();
  virtual void Refresh();

  TElPKCS11Module* GetModule() const noexcept { return FModule; }
  TElPKCS11SessionInfo* GetSession() const noexcept { return FSession; }
  TElPKCS11SlotInfo* GetSlot() const noexcept { return FSlot; }
  uint64_t GetHandle() const noexcept { return FHandle; }
  // Changes the handle alone. Attributes cached under the old one stay until the next Refresh.
  void SetHandle(uint64_t h) noexcept { FHandle = h; }
  uint8_t GetObjectKind() const noexcept { return FObjectKind; }
  int64_t GetObjectClass() const noexcept { return FObjectClass; }
  void SetObjectClass(int64_t c) noexcept { FObjectClass = c; }
  bool GetAttributesCached() const noexcept { return FAttributesCached; }
  TElCustomCryptoProvider* GetCryptoProvider() const noexcept { return FCryptoProvider; }

  bool GetToken();
  // This and GetModifiable answer from the cache alone and give false before a Refresh, whereas
  // GetToken and GetLabel then ask the token.
  bool GetPrivate() const noexcept { return FPrivate; }
  bool GetModifiable() const noexcept { return FModifiable; }
  std::string GetLabel();
  int32_t GetObjectSize();
  // Read now; a module error raises.
  ByteArray GetAttribute(uint64_t type);
  // A copy on the token; the caller owns the new object.
  std::unique_ptr<TElPKCS11Object> Copy(bool Token, bool Private, bool Modifiable,
                                        TElPKCS11AttributeList* Template);

protected:
  // A new object of this object's own class for another handle.
  virtual std::unique_ptr<TElPKCS11Object> MakeSame(uint64_t handle) const;
  uint64_t SessionHandle() const;
  bool ReadBool(uint64_t type, bool def = false) const;
  ByteArray ReadBytes(uint64_t type) const;
  std::string ReadText(uint64_t type) const;
  uint64_t ReadULong(uint64_t type, uint64_t def = 0) const;
  TDateTime ReadDate(uint64_t type) const;
  // Cached value when cached, else a live read.
  ByteArray Live(const ByteArray& cached, uint64_t type) const;

  TElPKCS11Module* FModule;
  TElPKCS11SessionInfo* FSession;
  TElPKCS11SlotInfo* FSlot;
  uint64_t FHandle;
  // Number of the concrete class, set by its InitKind: 1 for data, 2 to 5 for certificates, 6 to 8
  // for keys, 10 for domain parameters. It stays 0 for the plain base and the generic key.
  uint8_t FObjectKind = 0;
  // Signed and wider than the small CKO_ values, so that -1 can mean "no class" next to CKO_DATA,
  // which is 0.
  int64_t FObjectClass = -1;
  // Handed on by MakeSame, so a copy reads the same set of attributes as its source.
  bool FCompatibilityMode;
  TElCustomCryptoProvider* FCryptoProvider;
  bool FToken = false, FPrivate = false, FModifiable = false;
  std::string FLabel;
  // -1 means unknown: not read yet, refused by the module, or above 0x7FFFFFFF.
  int32_t FObjectSize = -1;
  // One flag for the whole object, derived fields included. The code here sets it in Refresh and
  // does not clear it again.
  bool FAttributesCached = false;
};

// InitKind is not virtual: each constructor calls the one of its own class after the parent's has
// run, so the most derived values win. For an X.509 certificate the kind goes 0, 2, 3. A class
// using the macro must declare InitKind and place the macro in its public part, since make_unique
// needs the constructor.
#define OVIK_P11_OBJECT_CTOR(Cls, Parent)                                                      \
  Cls(TElPKCS11Module* Module, TElPKCS11SessionInfo* Session, TElPKCS11SlotInfo* Slot,         \
      uint64_t Handle, bool CompatibilityMode, TElCustomCryptoProvider* CryptoProvider)        \
      : Parent(Module, Session, Slot, Handle, CompatibilityMode, CryptoProvider) {             \
    InitKind();                                                                                \
  }                                                                                            \
  std::unique_ptr<TElPKCS11Object> MakeSame(uint64_t handle) const override {                  \
    return std::make_unique<Cls>(FModule, FSession, FSlot, handle, FCompatibilityMode,         \
                                 FCryptoProvider);                                             \
  }

// GetValue can read the token directly, while the application name and object ID are there only
// after Refresh.
class TElPKCS11DataObject : public TElPKCS11Object {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11DataObject, TElPKCS11Object)
  void Refresh() override;
  ByteArray GetValue();
  void SetValue(ByteSpan value);
  // Returned by reference to the cached field, so a later Refresh changes the text the caller
  // sees.
  const std::string& GetApplication() const noexcept { return FApplication; }
  const ByteArray& GetObjectID() const noexcept { return FObjectID; }

private:
  void InitKind();
  std::string FApplication;
  ByteArray FObjectID, FValue;
};

// Common part of the certificate classes. It can also be created itself, as kind 2, and then
// offers no subject or value.
class TElPKCS11CertificateObject : public TElPKCS11Object {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11CertificateObject, TElPKCS11Object)
  void Refresh() override;
  uint64_t GetCertificateType() const noexcept { return FCertificateType; }
  bool GetTrusted() const noexcept { return FTrusted; }
  uint32_t GetCertificateCategory() const noexcept { return FCategory; }
  const ByteArray& GetCheckValue() const noexcept { return FCheckValue; }
  TDateTime GetStartDate() const noexcept { return FStartDate; }
  TDateTime GetEndDate() const noexcept { return FEndDate; }

protected:
  // Protected and not private, like the fields below, so that derived certificate classes can
  // reach them.
  void InitKind();
  uint64_t FCertificateType = 0;
  bool FTrusted = false;
  // 0 to 3; an answer outside 1 to 3 is stored as 0.
  uint32_t FCategory = 0;
  ByteArray FCheckValue;
  TDateTime FStartDate = 0, FEndDate = 0;
};

// Subject, ID, issuer and value have live getters; the serial number, URL and Java domain need a
// Refresh first.
class TElPKCS11X509CertificateObject : public TElPKCS11CertificateObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11X509CertificateObject, TElPKCS11CertificateObject)
  void Refresh() override;
  ByteArray GetSubject();
  ByteArray GetID();
  ByteArray GetIssuer();
  ByteArray GetValue();
  const ByteArray& GetSerialNumber() const noexcept { return FSerialNumber; }
  const std::string& GetURL() const noexcept { return FURL; }
  uint32_t GetJavaMidpSecurityDomain() const noexcept { return FJavaDomain; }

private:
  void InitKind();
  ByteArray FSubject, FID, FIssuer, FSerialNumber, FValue, FHashSubjectKey, FHashIssuerKey;
  std::string FURL;
  // Limited to 0 to 3 in the same way as the certificate category.
  uint32_t FJavaDomain = 0;
};

// Only the subject has a getter of its own; other attributes can be had one at a time through
// GetAttribute.
class TElPKCS11WTLSCertificateObject : public TElPKCS11CertificateObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11WTLSCertificateObject, TElPKCS11CertificateObject)
  void Refresh() override;
  ByteArray GetSubject();

private:
  void InitKind();
  ByteArray FSubject, FIssuer, FValue, FHashSubjectKey, FHashIssuerKey;
  std::string FURL;
};

// Adds fields that Refresh fills but no getters for them, so callers outside the class use
// GetAttribute.
class TElPKCS11X509AttributeCertificateObject : public TElPKCS11CertificateObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11X509AttributeCertificateObject, TElPKCS11CertificateObject)
  void Refresh() override;

private:
  void InitKind();
  ByteArray FOwner, FACIssuer, FSerialNumber, FAttrTypes, FValue;
};

// Shared by the public, private and secret key classes. Type, algorithm and ID can be read live;
// the derive and local flags come from the cache.
class TElPKCS11KeyObject : public TElPKCS11Object {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11KeyObject, TElPKCS11Object)
  void Refresh() override;
  // 0x7FFF when the key type is unknown or cannot be read.
  uint32_t GetKeyAlgorithm();
  // CK_UNAVAILABLE_INFORMATION (all ones) when it cannot be read.
  uint64_t GetKeyType();
  ByteArray GetID();
  bool GetDerive() const noexcept { return FDerive; }
  bool GetLocal() const noexcept { return FLocal; }
  // Does nothing at this level; it is a hook for derived classes.
  virtual void CreateKeyMaterial() {}

protected:
  void InitKind();
  // The same "unknown" value that GetKeyAlgorithm gives for an unreadable type, so the defaults of
  // both fields agree.
  uint32_t FKeyAlgorithm = 0x7FFF;
  uint64_t FKeyType = ~uint64_t(0);
  ByteArray FID;
  TDateTime FStartDate = 0, FEndDate = 0;
  bool FDerive = false, FLocal = false;
};

// Its flags have no live path: GetEncrypt and GetVerify give false until Refresh has run, whatever
// the token allows.
class TElPKCS11PublicKeyObject : public TElPKCS11KeyObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11PublicKeyObject, TElPKCS11KeyObject)
  void Refresh() override;
  ByteArray GetSubject();
  bool GetEncrypt() const noexcept { return FEncrypt; }
  bool GetVerify() const noexcept { return FVerify; }

private:
  void InitKind();
  ByteArray FSubject;
  bool FEncrypt = false, FVerifyRecover = false, FVerify = false, FWrap = false, FTrusted = false;
};

// The flags describe what the token lets the key do and are cached by Refresh; no private key
// value is read or stored.
class TElPKCS11PrivateKeyObject : public TElPKCS11KeyObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11PrivateKeyObject, TElPKCS11KeyObject)
  void Refresh() override;
  ByteArray GetSubject();
  bool GetSensitive() const noexcept { return FSensitive; }
  bool GetSign() const noexcept { return FSign; }
  // Stays false in compatibility mode, where the attribute is not read, so false does not prove
  // that the token denies it.
  bool GetAlwaysAuthenticate() const noexcept { return FAlwaysAuthenticate; }

private:
  void InitKind();
  ByteArray FSubject;
  bool FSensitive = false, FDecrypt = false, FSignRecover = false, FSign = false, FUnwrap = false,
       FExtractable = false, FAlwaysSensitive = false, FNeverExtractable = false,
       FWrapWithTrusted = false, FAlwaysAuthenticate = false;
};

class TElPKCS11SecretKeyObject : public TElPKCS11KeyObject {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11SecretKeyObject, TElPKCS11KeyObject)
  void Refresh() override;

private:
  void InitKind();
  // Indexed by the order of reading in Refresh: 0 to 9 are filled in both modes, 10 and 11 outside
  // compatibility mode.
  bool FFlags[13] = {};
  ByteArray FCheckValue;
};

// Derives from the base and not from the key class, so it has its own key type fields and no ID,
// dates or derive flag.
class TElPKCS11DomainParametersObject : public TElPKCS11Object {
public:
  OVIK_P11_OBJECT_CTOR(TElPKCS11DomainParametersObject, TElPKCS11Object)
  void Refresh() override;
  // Gives 0x7FFF before the first Refresh, without asking the token as the key classes do.
  uint32_t GetKeyAlgorithm() const noexcept { return FKeyAlgorithm; }
  uint64_t GetKeyType() const noexcept { return FKeyType; }

private:
  void InitKind();
  uint32_t FKeyAlgorithm = 0x7FFF;
  uint64_t FKeyType = ~uint64_t(0);
};

#undef OVIK_P11_OBJECT_CTOR

}  // namespace ovik
