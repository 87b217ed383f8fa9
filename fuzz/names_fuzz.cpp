// Distinguished names, general names, CMS attribute sets and LDAP string
// preparation on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "asn1/tag_tree.h"
#include "names/general_names.h"
#include "names/ldap_prep.h"
#include "names/pkcs7_attributes.h"
#include "names/rdn.h"

using namespace ovik;

// Hands the same bytes to string preparation, the distinguished name loader and the ASN.1 tree in
// turn; a refusal by one does not stop the next. No result is compared, so a failure shows only as
// a crash or an escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan in(data, size);
  try {
    PrepareLDAPString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const ERozozuRazivuzeError&) {
  }

  TElRelativeDistinguishedName name;
  // A load that reports failure but leaves entries in the name still takes the round trips.
  if (name.LoadFromBuffer(in) || name.GetCount() > 0) {
    ByteArray der = name.SaveToBuffer();
    TElRelativeDistinguishedName again;
    again.LoadFromBuffer(der);
    std::string text = RDNToString(name);
    TElRelativeDistinguishedName fromText;
    StringToRDN(fromText, text, true);
    try {
      name.IsEqualAsStrings(again);
    } catch (const ERozozuRazivuzeError&) {
    }
  }

  TElASN1ConstrainedTag tree;
  // The count test must precede GetField(0), and the constrained test must precede the static_cast
  // below.
  if (tree.LoadFromBuffer(in) && tree.GetCount() > 0 && tree.GetField(0)->GetIsConstrained()) {
    auto* first = static_cast<TElASN1ConstrainedTag*>(tree.GetField(0));
    TElGeneralNames names;
    names.LoadFromTag(first, true);
    TElASN1ConstrainedTag out;
    names.SaveToTag(&out);
    out.SaveToBytes();
    TElPKCS7Attributes attrs;
    ProcessAttributes(first, &attrs);
    attrs.RecalculateRawSequences();
    ByteArray oid, params;
    ProcessAlgorithmIdentifier(first, oid, params, true);
  }
  return 0;
}
