#pragma once
// Subject and issuer alternative names, name constraints and the check of
// a certificate's names against them.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "names/general_names.h"
#include "names/rdn.h"
#include "pki/x509/custom_extension.h"

namespace ovik {

class TElAlternativeNameExtension : public TElCustomExtension {
public:
  explicit TElAlternativeNameExtension(bool IssuerAltName);
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan Value) override;
  void SetValue(ByteSpan Value) override;
  ByteArray GetValue() const override;

  bool GetIssuerAltName() const noexcept { return FIssuerAltName; }

  std::unique_ptr<TElGeneralNames> Content;

private:
  bool FIssuerAltName;
};

// One GeneralSubtree.
class TElNameConstraint {
public:
  TElNameConstraint();
  // The base as written: its own encoding, else the octets it was read
  // from when it has none (an x400Address, say), else empty.
  ByteArray EncodeBase() const;

  std::unique_ptr<TElGeneralName> Base;
  int32_t Minimum = 0;
  int32_t Maximum = 0;  // 0: absent

private:
  friend class TElNameConstraintsExtension;
  ByteArray FBaseOctets;  // the base element as read
};

class TElNameConstraintsExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetPermittedCount() const noexcept { return int32_t(FPermitted.size()); }
  TElNameConstraint* GetPermittedSubtree(int32_t Index) const;
  void SetPermittedCount(int32_t Count);
  int32_t GetExcludedCount() const noexcept { return int32_t(FExcluded.size()); }
  TElNameConstraint* GetExcludedSubtree(int32_t Index) const;
  void SetExcludedCount(int32_t Count);

  // RFC 5280, 6.1.3: every name of the subject (its DN, its e-mail
  // attributes and each alternative name) whose kind some permitted subtree
  // constrains lies inside one of them, and no name lies in an excluded
  // subtree. AltNames is nullptr when the certificate has none.
  bool PermitsNames(const TElRelativeDistinguishedName& SubjectName, const TElGeneralNames* AltNames) const;

  static bool MatchesName(const TElGeneralName& Name, const TElGeneralName& Base);
  static bool MatchesEmail(std::string_view Constraint, std::string_view Address);
  static bool MatchesDNS(std::string_view Constraint, std::string_view Name);
  static bool MatchesURI(std::string_view Constraint, std::string_view URI);
  static bool MatchesDirectoryName(const TElRelativeDistinguishedName& Name,
                                   const TElRelativeDistinguishedName& Base);
  static bool MatchesIPAddress(ByteSpan Address, ByteSpan Base);

private:
  static void Resize(std::vector<std::unique_ptr<TElNameConstraint>>& List, int32_t Count);
  void ReadSubtrees(TElASN1ConstrainedTag* List, std::vector<std::unique_ptr<TElNameConstraint>>& Out);

  std::vector<std::unique_ptr<TElNameConstraint>> FPermitted;
  std::vector<std::unique_ptr<TElNameConstraint>> FExcluded;
};

// The host of a URI (RFC 3986), IPv6 brackets removed; false when the URI
// has no authority or its port is not a number.
bool ExtractURIHost(std::string_view URI, std::string& Host);

}  // namespace ovik
