#!/bin/bash
# Prints "FILE valid" or "FILE invalid: REASON" for each signed document, as
# the npm package xadesjs verifies it with the certificate its KeyInfo
# carries. Uses the copy xadesjs_install.sh put into the git-ignored .cache/
# folder and never installs one: without it, prints "xadesjs not installed"
# and exits 77.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
dest="$root/.cache/xadesjs"
if [ ! -f "$dest/.complete-2.6.8" ] || [ ! -f "$dest/node_modules/xadesjs/package.json" ] || ! command -v node >/dev/null; then
  echo "xadesjs not installed"
  exit 77
fi
files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
cd "$dest"
node - "${files[@]}" <<'JS'
const fs = require('fs');
const xadesjs = require('xadesjs');
const xd = require('@xmldom/xmldom');
require('xml-core').setNodeDependencies({DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer,
                                         DOMImplementation: xd.DOMImplementation});
xadesjs.Application.setEngine('NodeJS', globalThis.crypto);
(async () => {
  for (const f of process.argv.slice(2)) {
    try {
      const doc = xadesjs.Parse(fs.readFileSync(f, 'utf8').replace(/^\uFEFF/, ''));
      const s = new xadesjs.SignedXml(doc);
      s.LoadXml(doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0]);
      console.log(f + ((await s.Verify()) ? ' valid' : ' invalid'));
    } catch (e) {
      console.log(f + ' invalid: ' + e.message);
    }
  }
})();
JS
