/*
 * Models the two extensions as owned objects: a policies extension owns policy entries, a policy
 * owns its qualifiers, and a qualifier owns one user notice, while a mappings extension owns a
 * flat list of OID pairs. SetValue fills these lists from DER, and callers can also build them by
 * raising a count and editing the new entries. Methods that return entry pointers merely lend
 * them, so a pointer lasts no longer than its entry.
 */
#pragma once
// Certificate policies and policy mappings.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pki/x509/custom_extension.h"

namespace ovik {

class TElUserNotice {
public:
  int32_t GetNoticeNumbersCount() const noexcept { return int32_t(NoticeNumbers.size()); }
  void SetNoticeNumbersCount(int32_t Count);
  int32_t GetNoticeNumber(int32_t Index) const;
  void SetNoticeNumber(int32_t Index, int32_t Value);

  std::string Organization;
  std::vector<int32_t> NoticeNumbers;
  std::string ExplicitText;
  // String types the texts were read with (0: none read), so that a notice
  // is written back as it came.
  uint8_t OrganizationTag = 0;
  uint8_t ExplicitTextTag = 0;
};

class TElSinglePolicyQualifier {
public:
  // The notice exists from the start, so ReadUserNotice can fill it without a null check. An
  // untouched notice counts as absent when written.
  TElSinglePolicyQualifier() : UserNotice(std::make_unique<TElUserNotice>()) {}

  std::string CPSURI;
  std::unique_ptr<TElUserNotice> UserNotice;
};

class TElSinglePolicyInformation {
public:
  void SetPolicyIdentifier(ByteSpan OID) { PolicyIdentifier = ToByteArray(OID); }
  int32_t GetQualifierCount() const noexcept { return int32_t(FQualifiers.size()); }
  TElSinglePolicyQualifier* GetQualifier(int32_t Index) const;
  void SetQualifierCount(int32_t Count);

  // Content octets of the OID, without tag and length.
  ByteArray PolicyIdentifier;

private:
  std::vector<std::unique_ptr<TElSinglePolicyQualifier>> FQualifiers;
};

class TElCertificatePoliciesExtension : public TElCustomExtension {
public:
  void Clear() override { FPolicies.clear(); }
  ByteArray GetOID() const override;
  // The argument is ignored: the class fixes its OID, which GetOID() returns.
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetCount() const noexcept { return int32_t(FPolicies.size()); }
  TElSinglePolicyInformation* GetPolicyInformation(int32_t Index) const;
  void SetCount(int32_t Count);

private:
  std::vector<std::unique_ptr<TElSinglePolicyInformation>> FPolicies;
};

class TElPolicyMapping {
public:
  void SetIssuerDomainPolicy(ByteSpan OID) { IssuerDomainPolicy = ToByteArray(OID); }
  void SetSubjectDomainPolicy(ByteSpan OID) { SubjectDomainPolicy = ToByteArray(OID); }

  ByteArray IssuerDomainPolicy;
  ByteArray SubjectDomainPolicy;
};

class TElPolicyMappingsExtension : public TElCustomExtension {
public:
  void Clear() override { FMappings.clear(); }
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetCount() const noexcept { return int32_t(FMappings.size()); }
  TElPolicyMapping* GetPolicy(int32_t Index) const;
  void SetCount(int32_t Count);

private:
  std::vector<std::unique_ptr<TElPolicyMapping>> FMappings;
};

}  // namespace ovik
