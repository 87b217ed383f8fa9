#pragma once
// Signing profiles of the PDF signer: the PAdES baseline levels and the
// ICP-Brasil policies, and the custom attributes given as text.
#include <cstdint>
#include <string>

namespace ovik {

class TElPKCS7Attributes;

// B: no automatic revocation collection; T: a signature time-stamp too;
// C: revocation collected, time-stamped; A: as C with a complete chain.
enum TPDFProfileGroup : uint8_t { ppgNone, ppgB, ppgT, ppgC, ppgA };

// The group of a profile name (letter case ignored); ppgNone for any other text.
TPDFProfileGroup GetPDFProfileGroup(const std::string& Profile);

struct TPDFPolicyPreset {
  const char* Profile;
  const char* Identifier;
  const char* Document;  // file name on the policy repository
  const char* Digest;    // SHA-256 of the document, hexadecimal
};

// The preset of an "BR.AD_R" profile (letter case ignored); nil for none.
const TPDFPolicyPreset* FindBRPolicyPreset(const std::string& Profile);

// Lines "OID=HEX" separated by CR LF, each one attribute with one value; a
// line whose identifier or value does not decode (the value must be one
// whole DER element) is skipped.
void LoadCustomAttributes(const std::string& Text, TElPKCS7Attributes& Attributes);

}  // namespace ovik
