#!/bin/bash
# Prints "FILE valid" or "FILE invalid: REASON" for each signed document,
# as the npm package xmldsigjs verifies it with the key its KeyInfo carries;
# installs the package into the git-ignored .cache/ folder of the source
# tree on first use (idempotent).
set -euo pipefail
files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
source "$(dirname "$0")/xmldsigjs_install.sh"
node - "${files[@]}" <<'JS'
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
