# Shared by the interop checks that build an openssl ca PKI in the current
# folder: the check line printer and the first sections of ca.cnf (the
# caller appends its own profiles).
failed=0
check() {  # name condition-status [file to show on failure]...
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failed=1; shift 2; for f in "$@"; do sed 's/^/  | /' "$f"; done; fi
}
ca_begin() {
  mkdir -p ca/new && touch ca/index.txt && echo 1000 > ca/serial && echo 1000 > ca/crlnumber
  cat > ca.cnf <<'CNF'
[ ca ]
default_ca = root
[ root ]
dir = ./ca
database = $dir/index.txt
new_certs_dir = $dir/new
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = root.pem
private_key = root.key
default_md = sha256
default_days = 365
default_crl_days = 30
policy = any
[ any ]
commonName = supplied
organizationName = optional
CNF
}
