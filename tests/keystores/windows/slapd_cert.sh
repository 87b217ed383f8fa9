#!/bin/bash
# Runs slapd in the foreground on 127.0.0.1:PORT for the LDAP store test,
# from a configuration made here in DIR: suffix o=t with cn=alice,o=t
# holding CERTFILE (DER) as userCertificate;binary.
# Usage: slapd_cert.sh DIR PORT CERTFILE
set -euo pipefail
dir=$1 port=$2 cert=$3
mkdir -p "$dir/db"
cat > "$dir/slapd.conf" <<CNF
include /etc/ldap/schema/core.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $dir/slapd.pid
database mdb
suffix "o=t"
rootdn "cn=admin,o=t"
directory $dir/db
access to * by * read
CNF
{
  printf 'dn: o=t\nobjectClass: organization\no: t\n\n'
  printf 'dn: cn=alice,o=t\nobjectClass: person\nobjectClass: pkiUser\ncn: alice\nsn: alice\nuserCertificate;binary:: %s\n' \
    "$(base64 -w0 "$cert")"
} > "$dir/data.ldif"
slapadd -f "$dir/slapd.conf" -l "$dir/data.ldif" >/dev/null 2>&1
exec slapd -f "$dir/slapd.conf" -h "ldap://127.0.0.1:$port/" -d 0
