#pragma once
// Subject directory attributes and qualified certificate statements.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "names/pkcs7_attributes.h"
#include "pki/x509/custom_extension.h"

namespace ovik {

class TElSubjectDirectoryAttributesExtension : public TElCustomExtension {
public:
  TElSubjectDirectoryAttributesExtension() : Attributes(std::make_unique<TElPKCS7Attributes>()) {}
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  std::unique_ptr<TElPKCS7Attributes> Attributes;
};

// A statement of an identifier the extension has no field for.
class TElQualifiedStatement {
public:
  void SetStatementInfo(ByteSpan Value) { StatementInfo = ToByteArray(Value); }

  ByteArray StatementID;
  ByteArray StatementInfo;  // content octets of statementInfo
  uint8_t InfoTag = 0x06;   // its identifier octet
};

class TElQualifiedStatementsExtension : public TElCustomExtension {
public:
  void Clear() override;
  ByteArray GetOID() const override;
  void SetOID(ByteSpan) override {}
  void SetValue(ByteSpan Value) override;

  int32_t GetCustomStatementCount() const noexcept { return int32_t(FCustomStatements.size()); }
  TElQualifiedStatement* GetCustomStatement(int32_t Index) const;
  // Appends a new statement and returns it.
  TElQualifiedStatement* AddCustomStatement();
  void ClearCustomStatements() { FCustomStatements.clear(); }

  bool Compliance = false;
  std::string LimitCurrency;
  int32_t LimitAmount = 0;
  int32_t LimitExponent = 0;
  int32_t RetentionPeriod = 0;
  bool SSCD = false;
  std::vector<std::string> PdsLocations;  // "language=url"
  std::vector<std::string> Types;         // dotted OIDs
  std::vector<std::string> Legislations;
  std::string TrConformity;

private:
  std::vector<std::unique_ptr<TElQualifiedStatement>> FCustomStatements;
};

}  // namespace ovik
