// Probe commands of the name classes.
#include <string>

#include "pki/names/ldap_prep.h"
#include "probe.h"

namespace {

using ovik::probe::Args;

int RunLdapPrep(const Args& args) {
  if (args.size() != 1) return ovik::probe::Usage("ldapprep TEXT");
  ovik::probe::PrintLine(ovik::PrepareLDAPString(args[0]));
  return 0;
}

ovik::probe::ProbeCommand cmdLdapPrep("ldapprep", "ldapprep TEXT", RunLdapPrep);

}  // namespace
