#!/bin/sh
# Certificates of the HTTPS time-stamping test, made in DIR: a server CA and
# a server certificate for 127.0.0.1; a client root, a client intermediate
# and a client leaf, the leaf with the intermediate in client.p12
# (password "pw"). The server trusts the client root only, so it needs the
# intermediate from the client.
set -e
cd "$1"
days=30
req() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null; }
printf 'basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' > server.ext
printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n' > client.ext
req sca "/CN=Ovik Test Server CA"
openssl x509 -req -in sca.csr -signkey sca.key -days $days -extfile ca.ext -out sca.pem 2>/dev/null
req server "/CN=127.0.0.1"
openssl x509 -req -in server.csr -CA sca.pem -CAkey sca.key -set_serial 2 -days $days -extfile server.ext -out server.pem 2>/dev/null
req croot "/CN=Ovik Test Client Root"
openssl x509 -req -in croot.csr -signkey croot.key -days $days -extfile ca.ext -out croot.pem 2>/dev/null
req cint "/CN=Ovik Test Client Intermediate"
openssl x509 -req -in cint.csr -CA croot.pem -CAkey croot.key -set_serial 3 -days $days -extfile ca.ext -out cint.pem 2>/dev/null
req client "/CN=Ovik Test Client"
openssl x509 -req -in client.csr -CA cint.pem -CAkey cint.key -set_serial 4 -days $days -extfile client.ext -out client.pem 2>/dev/null
openssl pkcs12 -export -in client.pem -inkey client.key -certfile cint.pem -passout pass:pw -out client.p12
