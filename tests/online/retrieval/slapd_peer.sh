#!/bin/bash
# Runs slapd in the foreground on 127.0.0.1:PORT for the directory tests,
# from a configuration made here in DIR: suffix o=t with cn=CA,o=t holding
# CRLFILE (DER) as certificateRevocationList;binary, and the SASL user
# "alice" (password "wonderland", kept in her entry cn=alice,o=t, which
# slapd's own password lookup serves to every SASL mechanism; PLAIN and
# LOGIN look the user up as "alice@ovik.test", hence the optional realm).
# EXTRA, when given, is an LDIF file of more entries.
# Usage: slapd_peer.sh DIR PORT CRLFILE [EXTRA]
set -euo pipefail
dir=$1 port=$2 crl=$3
mkdir -p "$dir/db"
cat > "$dir/slapd.conf" <<CNF
include /etc/ldap/schema/core.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $dir/slapd.pid
sasl-realm ovik.test
sasl-host ovik.test
sasl-secprops none
authz-regexp "^uid=([^,@]+)(@[^,]+)?(,cn=[^,]+)?,cn=[^,]+,cn=auth$" "cn=\$1,o=t"
database mdb
suffix "o=t"
rootdn "cn=admin,o=t"
directory $dir/db
access to attrs=userPassword by * auth
access to * by * read
CNF
{
  printf 'dn: o=t\nobjectClass: organization\no: t\n\n'
  printf 'dn: cn=alice,o=t\nobjectClass: person\ncn: alice\nsn: alice\nuserPassword: wonderland\n\n'
  printf 'dn: cn=CA,o=t\nobjectClass: cRLDistributionPoint\ncn: CA\ncertificateRevocationList;binary:: %s\n' \
    "$(base64 -w0 "$crl")"
  if [ $# -ge 4 ]; then printf '\n'; cat "$4"; fi
} > "$dir/data.ldif"
slapadd -f "$dir/slapd.conf" -l "$dir/data.ldif" >/dev/null 2>&1
exec slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0
