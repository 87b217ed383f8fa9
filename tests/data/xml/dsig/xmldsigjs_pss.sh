#!/bin/bash
# Prints RSAPSSParams elements written by the npm package xmldsigjs, one a
# line, installing it into the git-ignored .cache/ folder of the source tree
# on first use (idempotent). The cases: SaltLength 20 alone; SHA-512 with
# an MGF1 digest, SaltLength 64 and TrailerField 1; SHA-384 with SaltLength 32.
set -euo pipefail
source "$(dirname "$0")/xmldsigjs_install.sh"
node - <<'JS'
const x = require('xmldsigjs');
const xd = require('@xmldom/xmldom');
require('xml-core').setNodeDependencies({DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer,
                                         DOMImplementation: xd.DOMImplementation});
const more = 'http://www.w3.org/2001/04/xmldsig-more#', enc = 'http://www.w3.org/2001/04/xmlenc#';
const cases = [[null, null, 20, null], [enc + 'sha512', enc + 'sha512', 64, 1], [more + 'sha384', null, 32, null]];
for (const [dm, mgfdm, salt, trailer] of cases) {
  const p = new x.PssAlgorithmParams();
  if (dm) { p.DigestMethod = new x.DigestMethod(); p.DigestMethod.Algorithm = dm; }
  if (mgfdm) {
    p.MGF = new x.MaskGenerationFunction();
    p.MGF.DigestMethod = new x.DigestMethod();
    p.MGF.DigestMethod.Algorithm = mgfdm;
  }
  if (salt !== null) p.SaltLength = salt;
  if (trailer !== null) p.TrailerField = trailer;
  console.log(p.toString());
}
JS
