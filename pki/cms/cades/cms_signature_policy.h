/*
 * Declares an editable model of the signature policy and policy store attributes. A
 * TElCMSSignaturePolicy owns its hash and its qualifiers, which callers edit in place through the
 * reference or pointer it returns. Both attribute classes leave GetValue to the inherited
 * EncodedValue and supply the format through Encode and Parse. Their own setters also set
 * FModified, which the edits made inside a qualifier do not.
 */
#pragma once
// signature-policy-identifier and signature-policy-store attributes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/cms/cades/cms_attribute_base.h"

namespace ovik {

// Selects which fields of a qualifier are written: FSPURI; the organization, numbers and explicit
// text; or FQualifierOID with FRawValue.
enum TSBCMSSigPolicyQualifierKind : uint8_t { spqkSPURI, spqkUserNotice, spqkOther };

// One SigPolicyQualifierInfo. Changes reach the policy's encoding only when
// the policy itself is marked modified.
class TElCMSSigPolicyQualifier {
public:
  void Clear();
  int32_t AddNoticeNumber();
  void SetNoticeNumber(int32_t Index, int32_t Value);
  int32_t GetNoticeNumber(int32_t Index) const;
  int32_t GetNoticeNumberCount() const noexcept { return int32_t(FNoticeNumbers.size()); }
  void ClearNoticeNumbers() { FNoticeNumbers.clear(); }

  // An SPURI must be IA5 (ASCII) text: anything else raises rather than
  // being cut to single octets. Display texts that VisibleString cannot
  // carry are written as UTF8String.
  ByteArray SaveToTag() const;
  void LoadFromTag(const keyfile::DERElement& Tag);

  const ByteArray& GetQualifierOID() const noexcept { return FQualifierOID; }
  void SetQualifierOID(ByteSpan Value) { FQualifierOID.assign(Value.begin(), Value.end()); }
  TSBCMSSigPolicyQualifierKind GetKind() const noexcept { return FKind; }
  void SetKind(TSBCMSSigPolicyQualifierKind Value) noexcept { FKind = Value; }
  const std::string& GetSPURI() const noexcept { return FSPURI; }
  void SetSPURI(const std::string& Value) { FSPURI = Value; }
  const std::string& GetExplicitText() const noexcept { return FExplicitText; }
  void SetExplicitText(const std::string& Value) { FExplicitText = Value; }
  const std::string& GetOrganization() const noexcept { return FOrganization; }
  void SetOrganization(const std::string& Value) { FOrganization = Value; }
  const ByteArray& GetRawValue() const noexcept { return FRawValue; }
  // Takes a whole DER element, tag and length included, because SaveToTag places it unchanged
  // after the OID.
  void SetRawValue(ByteSpan Value) { FRawValue.assign(Value.begin(), Value.end()); }
  bool GetUseUTF8() const noexcept { return FUseUTF8; }
  // True forces UTF8String. False is only a preference, since SaveToTag still switches when a text
  // doesn't fit VisibleString.
  void SetUseUTF8(bool Value) noexcept { FUseUTF8 = Value; }

private:
  ByteArray FQualifierOID;
  TSBCMSSigPolicyQualifierKind FKind = spqkOther;
  std::string FSPURI;
  std::string FExplicitText;
  std::string FOrganization;
  std::vector<int32_t> FNoticeNumbers;
  ByteArray FRawValue;
  bool FUseUTF8 = false;
};

// An attribute that is either implied, and written as NULL, or made of an identifier, a hash and
// optional qualifiers.
class TElCMSSignaturePolicy : public TElCMSProperty {
public:
  TElCMSSignaturePolicy();
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  void Clear();
  // Set by reading a NULL value only.
  bool GetImplied() const noexcept { return FImplied; }
  const ByteArray& GetPolicyIdentifier() const noexcept { return FPolicyIdentifier; }
  void SetPolicyIdentifier(ByteSpan OID);
  // The hash object is made in the constructor and only cleared or reloaded afterwards, so the
  // reference stays good across Clear and SetValue.
  TElCMSHash& GetPolicyHash() noexcept { return *FPolicyHash; }
  int32_t AddPolicyQualifier();
  void RemovePolicyQualifier(int32_t Index);
  void ClearPolicyQualifiers();
  // The qualifier stays owned by the policy. Each one is a separate heap object, so the pointer
  // survives later additions but not its removal, ClearPolicyQualifiers, Clear or SetValue.
  TElCMSSigPolicyQualifier* GetPolicyQualifier(int32_t Index) const;
  int32_t GetPolicyQualifierCount() const noexcept { return int32_t(FQualifiers.size()); }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  bool FImplied = false;
  ByteArray FPolicyIdentifier;
  std::unique_ptr<TElCMSHash> FPolicyHash;
  std::vector<std::unique_ptr<TElCMSSigPolicyQualifier>> FQualifiers;
};

// Holds a specification, by OID or URI, and a document, embedded or by local URI. The fields of
// both choices can be filled at once, and Encode picks.
class TElCMSSignaturePolicyStore : public TElCMSProperty {
public:
  ByteArray GetOID() const override;
  ByteArray GetValue() override { return EncodedValue(); }
  void SetValue(ByteSpan Value) override;

  // Back to the initial content; Modified stays.
  void Clear();
  // The URIs are IA5String values: non-ASCII text raises when written.
  const ByteArray& GetSPDocSpecOID() const noexcept { return FSPDocSpecOID; }
  void SetSPDocSpecOID(ByteSpan Value) {
    FSPDocSpecOID.assign(Value.begin(), Value.end());
    FModified = true;
  }
  const std::string& GetSPDocSpecURI() const noexcept { return FSPDocSpecURI; }
  void SetSPDocSpecURI(const std::string& Value) {
    FSPDocSpecURI = Value;
    FModified = true;
  }
  const ByteArray& GetSPDocument() const noexcept { return FSPDocument; }
  void SetSPDocument(ByteSpan Value) {
    FSPDocument.assign(Value.begin(), Value.end());
    FModified = true;
  }
  const std::string& GetSPDocLocalURI() const noexcept { return FSPDocLocalURI; }
  void SetSPDocLocalURI(const std::string& Value) {
    FSPDocLocalURI = Value;
    FModified = true;
  }
  bool GetUseLocalURI() const noexcept { return FUseLocalURI; }
  // Must be set along with the local URI: SetSPDocLocalURI stores the text without turning this
  // on.
  void SetUseLocalURI(bool Value) noexcept {
    FUseLocalURI = Value;
    FModified = true;
  }

protected:
  ByteArray Encode() override;
  void Parse(ByteSpan Value) override;

private:
  ByteArray FSPDocSpecOID;
  std::string FSPDocSpecURI;
  ByteArray FSPDocument;
  std::string FSPDocLocalURI;
  bool FUseLocalURI = false;
};

}  // namespace ovik
