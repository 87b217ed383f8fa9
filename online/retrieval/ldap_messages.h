#pragma once
// LDAPv3 protocol messages: the requests the client sends (simple and SASL
// bind, unbind, search, modify and add) and the responses it reads (bind,
// search entry, search reference, plain results). No controls are sent;
// received ones are ignored.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/tag_tree.h"
#include "online/retrieval/ldap_core.h"
#include "rtl/bytes.h"
#include "rtl/object.h"

namespace ovik {

enum TSBLDAPScope : uint8_t { scBase, scOneLevel, scSubTree };

class TElLDAPAttributeValue : public TObject {
public:
  explicit TElLDAPAttributeValue(ByteSpan Value) : FValue(ToByteArray(Value)) {}
  const ByteArray& GetValue() const noexcept { return FValue; }
  // The value read as UTF-8.
  std::string AsString() const { return std::string(FValue.begin(), FValue.end()); }

private:
  ByteArray FValue;
};

class TElLDAPPartialAttribute : public TObject {
public:
  // From a PartialAttribute element: SEQUENCE { type, SET { values } }.
  explicit TElLDAPPartialAttribute(const TElASN1CustomTag* Element);

  const std::string& GetAttributeType() const noexcept { return FAttributeType; }
  int32_t GetValueCount() const noexcept { return int32_t(FValues.size()); }
  TElLDAPAttributeValue* GetValue(int32_t Index) const;
  bool GetHasBinaryOption() const noexcept { return FHasBinaryOption; }

  // 0 none, 1 add, 2 delete, 3 replace: set by a caller that sends a change.
  uint8_t Operation = 0;

private:
  std::string FAttributeType;
  std::vector<std::unique_ptr<TElLDAPAttributeValue>> FValues;
  bool FHasBinaryOption = false;
};

class TElLDAPResult : public TObject {
public:
  explicit TElLDAPResult(const TElASN1ConstrainedTag& ProtocolOp);
  int32_t GetResultCode() const noexcept { return FResultCode; }
  bool GetSuccess() const noexcept { return FResultCode == 0; }
  const std::string& GetMatchedDN() const noexcept { return FMatchedDN; }
  const std::string& GetDiagnosticMessage() const noexcept { return FDiagnosticMessage; }
  bool GetHasReferral() const noexcept { return FHasReferral; }
  const std::vector<std::string>& GetReferral() const noexcept { return FReferral; }

private:
  int32_t FResultCode = 0;
  std::string FMatchedDN, FDiagnosticMessage;
  std::vector<std::string> FReferral;
  bool FHasReferral = false;
};

class TElLDAPMessage : public TObject {
public:
  // An empty message, for receiving.
  TElLDAPMessage();
  // SEQUENCE { INTEGER MessageID }, the start of every request.
  TElLDAPMessage(int32_t MessageID, int32_t OperationTag);
  ~TElLDAPMessage() override;

  // DER of the message; with no buffer, or one too small, only Size is set.
  void SaveToBuffer(void* Buffer, int32_t& Size) const;
  ByteArray SaveToBytes() const;
  // Parses a received message; "Wrong message content" (82) when the
  // bytes are no BER element, 81 when the envelope is wrong.
  void LoadFromBuffer(const void* Buffer, int32_t Size);

  int32_t GetMessageID() const noexcept { return FMessageID; }
  int32_t GetOperationTag() const noexcept { return FOperationTag; }
  TElASN1ConstrainedTag& GetElementTree() noexcept { return *FElementTree; }
  TElASN1CustomTag* GetProtocolOp() const noexcept { return FProtocolOp; }

protected:
  void ParseMessage();
  // The constructed protocolOp of a request, appended to the message.
  TElASN1ConstrainedTag& AddProtocolOp(uint8_t Tag);
  // The protocolOp as a constructed element; 82 when it is primitive.
  const TElASN1ConstrainedTag& ConstructedOp() const;
  // Runs a building or reading step: failures other than the fatal kinds
  // and LDAP errors become "Internal error: %s" (81).
  template <typename F>
  static void Step(F&& Body);

  int32_t FMessageID = 0;
  int32_t FOperationTag = -1;
  std::unique_ptr<TElASN1ConstrainedTag> FElementTree;
  TElASN1CustomTag* FProtocolOp = nullptr;
};

class TElLDAPSimpleBindMessage : public TElLDAPMessage {
public:
  TElLDAPSimpleBindMessage(int32_t MessageID, const std::string& Name, const std::string& Password);
};

class TElLDAPSASLBindMessage : public TElLDAPMessage {
public:
  // Credentials are left out when HasCredentials is false.
  TElLDAPSASLBindMessage(int32_t MessageID, const std::string& Name, const std::string& Mechanism,
                         ByteSpan Credentials, bool HasCredentials);
};

class TElLDAPUnbindMessage : public TElLDAPMessage {
public:
  explicit TElLDAPUnbindMessage(int32_t MessageID);
};

class TElLDAPSearchMessage : public TElLDAPMessage {
public:
  // An empty Filter means "(objectclass=*)"; "---" leaves the filter
  // element empty for the caller to fill.
  TElLDAPSearchMessage(int32_t MessageID, const std::string& BaseDN, TSBLDAPScope Scope, const std::string& Filter,
                       const std::vector<std::string>& Attributes, bool TypesOnly);
  TElASN1ConstrainedTag* GetFilterTag() const noexcept { return FFilterTag; }

private:
  TElASN1ConstrainedTag* FFilterTag = nullptr;
};

// A ModifyRequest when Changes is empty or its first element has an
// Operation, else an AddRequest.
class TElLDAPModifyMessage : public TElLDAPMessage {
public:
  TElLDAPModifyMessage(int32_t MessageID, const std::string& DN, const std::vector<TElLDAPPartialAttribute*>& Changes);
};

class TElLDAPResultMessage : public TElLDAPMessage {
public:
  TElLDAPResultMessage(const void* Buffer, int32_t Size);
  TElLDAPResult& GetResult() const noexcept { return *FResult; }
  int32_t GetResultCode() const noexcept { return FResult->GetResultCode(); }
  bool GetSuccess() const noexcept { return FResult->GetSuccess(); }

private:
  std::unique_ptr<TElLDAPResult> FResult;
};

class TElLDAPBindResponseMessage : public TElLDAPMessage {
public:
  TElLDAPBindResponseMessage(const void* Buffer, int32_t Size);
  TElLDAPResult& GetResult() const noexcept { return *FResult; }
  int32_t GetResultCode() const noexcept { return FResult->GetResultCode(); }
  bool GetSuccess() const noexcept { return FResult->GetSuccess(); }
  const std::string& GetServerSaslCreds() const noexcept { return FServerSaslCreds; }

private:
  std::unique_ptr<TElLDAPResult> FResult;
  std::string FServerSaslCreds;
};

class TElLDAPSearchEntryMessage : public TElLDAPMessage {
public:
  TElLDAPSearchEntryMessage(const void* Buffer, int32_t Size);
  const std::string& GetObjectName() const noexcept { return FObjectName; }
  int32_t GetAttributeCount() const noexcept { return int32_t(FAttributes.size()); }
  TElLDAPPartialAttribute* GetAttribute(int32_t Index) const;
  // The first attribute whose whole description equals Name in any ASCII case.
  TElLDAPPartialAttribute* GetAttributeByName(const std::string& Name) const;

private:
  std::string FObjectName;
  std::vector<std::unique_ptr<TElLDAPPartialAttribute>> FAttributes;
};

class TElLDAPSearchReferenceMessage : public TElLDAPMessage {
public:
  TElLDAPSearchReferenceMessage(const void* Buffer, int32_t Size);
  const std::vector<std::string>& GetURIs() const noexcept { return FURIs; }

private:
  std::vector<std::string> FURIs;
};

}  // namespace ovik
