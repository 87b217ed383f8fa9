#include "components/pki/records/pki_utils.h"

#include "asn1/oid_tables.h"
#include "rtl/bytes.h"

namespace ovik {

std::string CPKIUtils::GetFriendlyNameFromRDN(const TElRelativeDistinguishedName& Name) {
  for (const char* oid : {"2.5.4.3", "1.2.840.113549.1.9.1", "2.5.4.41"}) {
    ByteArray id = StrToOID(oid);
    if (Name.IndexOfOID(id) >= 0) return Name.GetStringByOID(id);
  }
  return RDNToString(Name);
}

std::string CPKIUtils::GetGeneralName(const TElGeneralName& Name) {
  switch (Name.NameType) {
    case gnRFC822Name: return Name.RFC822Name;
    case gnDNSName: return Name.DNSName;
    case gnUniformResourceIdentifier: return Name.UniformResourceIdentifier;
    case gnIPAddress: return Name.IpAddressBytes.empty() ? Name.IpAddress : IPAddressToString(Name.IpAddressBytes);
    case gnDirectoryName: return Name.DirectoryName ? RDNToString(*Name.DirectoryName) : std::string();
    case gnEdiPartyName:
      return Name.EdiPartyName ? Name.EdiPartyName->NameAssigner + ";" + Name.EdiPartyName->PartyName : std::string();
    case gnRegisteredID: return OIDToStr(Name.RegisteredID);
    case gnOtherName: return Name.OtherName ? BinaryToHex(Name.OtherName->Value) : std::string();
    case gnPermanentIdentifier:
      return Name.PermanentIdentifier ? BinaryToHex(Name.PermanentIdentifier->IdentifierValue) + ";" +
                                            OIDToStr(Name.PermanentIdentifier->Assigner)
                                      : std::string();
    default: return std::string();
  }
}

}  // namespace ovik
