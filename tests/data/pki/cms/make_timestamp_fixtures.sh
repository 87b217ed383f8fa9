#!/bin/bash
# Makes the CAdES signatures the time-stamp tests add time-stamps to, with
# openssl, from the CMS fixtures of this folder. The outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"
sign() {
  openssl cms -sign -cades -md sha256 -binary -in content.txt -signer signer.pem -inkey signer.key \
    -certfile ca.pem -outform DER "$@"
}
sign -out cades_detached.der
sign -nodetach -out cades_attached.der
