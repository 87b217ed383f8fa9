/*
 * Models a signature policy as a tree of owned parts: the identifier holds at most one policy id,
 * which holds its own identifier, digest, transform chain and list of qualifiers, and a qualifier
 * holds a URI part and a user notice part. Data enters through LoadFromXML or the setters and
 * leaves through SaveContent, except in the qualifier, which overrides SaveToXMLEx instead.
 * Setters defined here change fields only and leave the DOM as it is. Pointer getters lend objects
 * that stay owned by their parent, so callers edit them in place and must neither delete them nor
 * keep them after the parent is gone.
 */
#pragma once
// SignaturePolicyIdentifier: an explicit policy (identifier, digest,
// transforms, qualifiers such as its location and a user notice) or the
// statement that the policy is implied.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xml/dsig/xml_transform.h"
#include "xml/xades/xades_identifiers.h"

namespace ovik {

class TElXMLNoticeReference : public TElXMLAdESElement {
public:
  explicit TElXMLNoticeReference(TSBXAdESVersion version);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  // Either part alone counts as content: numbers {1, 2} without an organization make this false.
  bool IsEmpty() const override { return FOrganization.empty() && FNoticeNumbers.empty(); }

  const std::string& GetOrganization() const noexcept { return FOrganization; }
  void SetOrganization(const std::string& v) { FOrganization = v; }
  const std::vector<int32_t>& GetNoticeNumbers() const noexcept { return FNoticeNumbers; }
  // Replaces the whole list; order and duplicates are kept as given, with no check here.
  void SetNoticeNumbers(const std::vector<int32_t>& v) { FNoticeNumbers = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FOrganization;
  std::vector<int32_t> FNoticeNumbers;
};

class TElXMLSPUserNotice : public TElXMLAdESElement {
public:
  explicit TElXMLSPUserNotice(TSBXAdESVersion version);
  ~TElXMLSPUserNotice() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  // Calls through FNoticeRef without a null test, so Clear, Assign and loading must leave that
  // object in place rather than reset the pointer.
  bool IsEmpty() const override { return FExplicitText.empty() && FNoticeRef->IsEmpty(); }

  TElXMLNoticeReference* GetNoticeRef() const noexcept { return FNoticeRef.get(); }
  const std::string& GetExplicitText() const noexcept { return FExplicitText; }
  void SetExplicitText(const std::string& v) { FExplicitText = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLNoticeReference> FNoticeRef;
  std::string FExplicitText;
};

class TElXMLSPURI : public TElXMLAdESElement {
public:
  explicit TElXMLSPURI(TSBXAdESVersion version);

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override { return FURI.empty(); }

  const std::string& GetURI() const noexcept { return FURI; }
  void SetURI(const std::string& v) { FURI = v; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::string FURI;
};

// Kinds of a policy qualifier.
enum : uint8_t { xpqAny, xpqSPURI, xpqSPUserNotice };

// Derives from TElXMLAnyType, unlike the other classes here, and keeps both typed parts side by
// side with a kind that says which one applies.
class TElXMLSigPolicyQualifier : public TElXMLAnyType {
public:
  explicit TElXMLSigPolicyQualifier(TSBXAdESVersion version);
  ~TElXMLSigPolicyQualifier() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  TElXMLDOMElement* SaveToXMLEx(TElXMLDOMDocument* document, TElXMLCustomFormatter* formatter) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  uint8_t GetQualifierKind() const noexcept { return FQualifierKind; }
  // Sets the kind alone. The URI and notice parts keep their contents, so the caller fills the
  // matching part separately.
  void SetQualifierKind(uint8_t v) noexcept { FQualifierKind = v; }
  TElXMLSPURI* GetSPURI() const noexcept { return FSPURI.get(); }
  TElXMLSPUserNotice* GetSPUserNotice() const noexcept { return FSPUserNotice.get(); }

private:
  // A new qualifier starts as xpqAny, and SetURI on its URI part does not change that: the caller
  // must also choose xpqSPURI.
  uint8_t FQualifierKind = xpqAny;
  std::unique_ptr<TElXMLSPURI> FSPURI;
  std::unique_ptr<TElXMLSPUserNotice> FSPUserNotice;
};

class TElXMLSignaturePolicyId : public TElXMLAdESElement {
public:
  explicit TElXMLSignaturePolicyId(TSBXAdESVersion version);
  ~TElXMLSignaturePolicyId() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  TElXMLObjectIdentifier* GetSigPolicyId() const noexcept { return FSigPolicyId.get(); }
  TElXMLDigestAlgAndValue* GetSigPolicyHash() const noexcept { return FSigPolicyHash.get(); }
  TElXMLTransformChain* GetTransforms() const noexcept { return FTransforms.get(); }
  // Gives the list itself, not a copy, so additions and removals take effect on this policy id
  // directly.
  TElXMLAnyTypeList& GetSigPolicyQualifiers() noexcept { return FSigPolicyQualifiers; }

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  std::unique_ptr<TElXMLObjectIdentifier> FSigPolicyId;
  std::unique_ptr<TElXMLDigestAlgAndValue> FSigPolicyHash;
  std::unique_ptr<TElXMLTransformChain> FTransforms;
  TElXMLAnyTypeList FSigPolicyQualifiers;
};

class TElXMLSignaturePolicyIdentifier : public TElXMLAdESElement {
public:
  explicit TElXMLSignaturePolicyIdentifier(TSBXAdESVersion version);
  ~TElXMLSignaturePolicyIdentifier() override;

  void Clear() override;
  void LoadFromXML(TElXMLDOMElement* element) override;
  std::unique_ptr<TElXMLAdESElement> CreateInstance(TSBXAdESVersion version) const override;
  void Assign(const TElXMLAdESElement& source) override;
  bool IsEmpty() const override;

  // Made on first use.
  TElXMLSignaturePolicyId* GetSignaturePolicyId();
  // Answers without creating anything. Code that only inspects a signature should ask this first,
  // since GetSignaturePolicyId would make an object and so change the answer.
  bool HasSignaturePolicyId() const noexcept { return bool(FSignaturePolicyId); }
  bool GetSignaturePolicyImplied() const noexcept { return FSignaturePolicyImplied; }
  // An explicit policy (false) gets its policy id at once.
  void SetSignaturePolicyImplied(bool v);

protected:
  void SaveContent(TElXMLDOMElement* e, TElXMLDOMDocument* d, TElXMLCustomFormatter* f) override;

private:
  // Null until a policy id is needed, so code in this class has to test it before use.
  std::unique_ptr<TElXMLSignaturePolicyId> FSignaturePolicyId;
  // Has no initializer here, so the constructor must give it a value before anything reads it.
  bool FSignaturePolicyImplied;
};

}  // namespace ovik
