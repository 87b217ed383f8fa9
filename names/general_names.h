#pragma once
// X.509 GeneralName (RFC 5280) and lists of them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "names/rdn.h"
#include "rtl/bytes.h"

namespace ovik {

class TElASN1CustomTag;
class TElASN1SimpleTag;
class TElASN1ConstrainedTag;

enum TSBGeneralName : uint8_t {
  gnRFC822Name,
  gnDNSName,
  gnDirectoryName,
  gnEdiPartyName,
  gnUniformResourceIdentifier,
  gnIPAddress,
  gnRegisteredID,
  gnOtherName,
  gnUnknown,
  gnPermanentIdentifier
};

class TElEDIPartyName {
public:
  std::string NameAssigner;
  std::string PartyName;
};

class TElOtherName {
public:
  const ByteArray& GetOID() const noexcept { return OID; }
  void SetOID(ByteSpan Value) { OID = ToByteArray(Value); }
  const ByteArray& GetValue() const noexcept { return Value; }
  void SetValue(ByteSpan V) { Value = ToByteArray(V); }

  ByteArray OID;    // content octets of the type identifier
  ByteArray Value;  // what the [0] wrapper holds, normally one element
};

// RFC 4043 permanent identifier, an other name of type 1.3.6.1.5.5.7.8.3.
class TElPermanentIdentifier {
public:
  ByteArray IdentifierValue;  // UTF-8 octets
  ByteArray Assigner;         // OID content octets
};

// IP address octets to text: 4 octets dotted decimal, 16 octets eight
// groups of four hexadecimal digits, any other length empty.
std::string IPAddressToString(ByteSpan Octets);
// Text to 4 or 16 octets; empty when the text is no address.
ByteArray StringToIPAddress(std::string_view Text);

class TElGeneralName {
public:
  TElGeneralName();
  ~TElGeneralName();
  TElGeneralName(const TElGeneralName&) = delete;
  TElGeneralName& operator=(const TElGeneralName&) = delete;

  bool LoadFromTag(TElASN1CustomTag* Tag);
  bool SaveToTag(TElASN1SimpleTag* Tag);
  bool IsEqual(const TElGeneralName& Other) const;
  bool IsEmpty() const;
  void Assign(const TElGeneralName* Source);
  void AssignTo(TElGeneralName* Dest) const;

  std::string RFC822Name;
  std::string DNSName;
  std::unique_ptr<TElRelativeDistinguishedName> DirectoryName;
  std::unique_ptr<TElEDIPartyName> EdiPartyName;
  std::string UniformResourceIdentifier;
  std::string IpAddress;
  ByteArray IpAddressBytes;
  ByteArray RegisteredID;
  std::unique_ptr<TElOtherName> OtherName;
  std::unique_ptr<TElPermanentIdentifier> PermanentIdentifier;
  TSBGeneralName NameType = gnRFC822Name;

private:
  // The address octets: as read, else converted from the text.
  ByteArray AddressOctets() const;

  bool FUnparsedPermanentIdentifier = false;
};

class TElGeneralNames {
public:
  TElGeneralNames() = default;
  TElGeneralNames(const TElGeneralNames&) = delete;
  TElGeneralNames& operator=(const TElGeneralNames&) = delete;

  int32_t GetCount() const noexcept { return int32_t(FNames.size()); }
  TElGeneralName* GetName(int32_t Index) const;
  int32_t Add();
  void Remove(int32_t Index);
  void Clear() { FNames.clear(); }
  int32_t FindNameByType(TSBGeneralName Kind, int32_t StartIndex = 0) const;

  bool LoadFromTag(TElASN1ConstrainedTag* Tag, bool AllowRDN = false);
  bool SaveToTag(TElASN1ConstrainedTag* Tag) const;

  bool Contains(const TElGeneralNames& Other) const;
  bool HasCommon(const TElGeneralNames& Other) const;
  bool IsEqual(const TElGeneralNames& Other) const;
  bool HasEmailAddress(std::string_view Address) const;

  void Assign(const TElGeneralNames* Source);
  void AssignTo(TElGeneralNames* Dest) const;

private:
  std::vector<std::unique_ptr<TElGeneralName>> FNames;
};

// Whether two general names name the same thing where trust is decided (the
// distribution point a CRL speaks for): directory names as IsSameName takes
// them (RFC 5280 7.1: RDN order counts, letter case, insignificant space and
// string type do not), names of any other kind as IsEqual does. An empty
// directory name names nothing (a point named relative to its CRL issuer is
// read as one), not even another empty one.
bool IsSameGeneralName(const TElGeneralName& A, const TElGeneralName& B);
// Some name of A is the same (IsSameGeneralName) as some name of B; false
// when either list is empty.
bool ShareGeneralName(const TElGeneralNames& A, const TElGeneralNames& B);

}  // namespace ovik
