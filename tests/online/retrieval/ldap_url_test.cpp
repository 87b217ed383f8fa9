// ldap:// URLs: fields, defaults and refusals.
#include "online/retrieval/ldap_url.h"

#include <gtest/gtest.h>

namespace {

using namespace ovik;

TEST(LDAPURL, Fields) {
  // With no "?" in the URL, the port, the scope and the attribute list take their defaults. The
  // default attribute is the one that holds a directory's CRL.
  TElLDAPURL plain("ldap://host/o=x");
  EXPECT_EQ(plain.GetHost(), "host");
  EXPECT_EQ(plain.GetPort(), 389);
  EXPECT_EQ(plain.GetDN(), "o=x");
  EXPECT_EQ(plain.GetScope(), scBase);
  EXPECT_EQ(plain.GetAttributes(), std::vector<std::string>{"certificateRevocationList"});

  // The filter is written without parentheses and comes back with them. The space after the comma
  // in the attribute list is dropped.
  TElLDAPURL full("ldap://host:3268/o=x?cn, mail?sub?objectClass=person");
  EXPECT_EQ(full.GetPort(), 3268);
  EXPECT_EQ(full.GetAttributes(), (std::vector<std::string>{"cn", "mail"}));
  EXPECT_EQ(full.GetScope(), scSubTree);
  EXPECT_EQ(full.GetFilter(), "(objectClass=person)");

  // An attribute field that is present but empty gives an empty list, not the default one. An
  // empty filter field stays an empty text.
  TElLDAPURL one("ldap://host/o=x??one?");
  EXPECT_TRUE(one.GetAttributes().empty());
  EXPECT_EQ(one.GetScope(), scOneLevel);
  EXPECT_EQ(one.GetFilter(), "");

  // Escapes are decoded after the split: "?" and "," stay in their field.
  TElLDAPURL escaped("ldap://[::1]:1389/cn=a%3Fb%2Cc,o=t?certificateRevocationList;binary");
  // The brackets only mark off the IPv6 address in the URL, so that its colons are not taken for
  // the port's.
  EXPECT_EQ(escaped.GetHost(), "::1");
  EXPECT_EQ(escaped.GetDN(), "cn=a?b,c,o=t");
  EXPECT_EQ(escaped.GetAttributes(), std::vector<std::string>{"certificateRevocationList;binary"});
  // Decoding happens before the filter is returned, so %29 becomes a bare ")". A filter that
  // already has its parentheses gets no second pair.
  EXPECT_EQ(TElLDAPURL("ldap://h/o=x?cn?base?(cn=a%29b)").GetFilter(), "(cn=a)b)");
}

TEST(LDAPURL, Refusals) {
  for (const char* url : {"ldaps://host/o=x", "ldap://host", "ldap://host/", "ldap://h/o=x?a?base?f?e?six",
                          "ldap://h/o=x?a?SUB", "ldap://h/o=x?a?Base", "ldap://h/o=x?a?", "ldap://h/o=x?a??",
                          "ldap://h/o=%zz", "ldap://h/o=x%4", "http://h/o=x", "h/o=x"}) {
    try {
      TElLDAPURL u(url);
      ADD_FAILURE() << url;
    } catch (const EElLDAPSClientError& e) {
      // Refusals share the code 84, whichever part of the URL is at fault.
      EXPECT_EQ(e.ErrorCode(), 84) << url;
    }
  }
}

}  // namespace
