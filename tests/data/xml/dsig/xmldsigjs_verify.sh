#!/bin/bash
# Prints "FILE valid" or "FILE invalid: REASON" for each signed document,
# as the npm package xmldsigjs verifies it with the key its KeyInfo carries;
# installs the package into the git-ignored .cache/ folder of the source
# tree on first use (idempotent).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
dest="$root/.cache/xmldsigjs"
version=2.8.8
if [ ! -f "$dest/.complete-$version" ]; then
  mkdir -p "$dest"
  (cd "$dest" && timeout 300 npm install --silent --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 \
    "xmldsigjs@$version" "@xmldom/xmldom" >/dev/null 2>&1)
  touch "$dest/.complete-$version"
fi
cd "$dest"
node - "$@" <<'JS'
const x = require('xmldsigjs');
const xd = require('@xmldom/xmldom');
require('xml-core').setNodeDependencies({DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer,
                                         DOMImplementation: xd.DOMImplementation});
x.Application.setEngine('NodeJS', require('crypto').webcrypto);
(async () => {
  for (const f of process.argv.slice(2)) {
    const doc = x.Parse(require('fs').readFileSync(f, 'utf8').replace(/^\uFEFF/, ''));
    const s = new x.SignedXml(doc);
    s.LoadXml(doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0]);
    try {
      console.log(f + ((await s.Verify()) ? ' valid' : ' invalid'));
    } catch (e) {
      console.log(f + ' invalid: ' + e.message);
    }
  }
})();
JS
