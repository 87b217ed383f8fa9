#!/bin/bash
# Signs a small document with the npm package xadesjs (installed into the
# git-ignored .cache/ folder of the source tree on first use) with leaf.key,
# leaf.pem in an X509Data KeyInfo, a reference with URI "" and
# SigningCertificate (SHA-256); writes xadesjs_keyinfo.xml beside this script.
# Run with "verify FILE" to have xadesjs check FILE instead (exit 0: valid).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
target="${2:-}"
[ "${1:-}" = verify ] && target="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
source "$here/xadesjs_install.sh"
HERE="$here" MODE="${1:-sign}" TARGET="$target" node - <<'JS'
const fs = require('fs');
const path = require('path');
const xadesjs = require('xadesjs');
const xd = require('@xmldom/xmldom');
require('xml-core').setNodeDependencies({DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer,
                                         DOMImplementation: xd.DOMImplementation});
xadesjs.Application.setEngine('NodeJS', globalThis.crypto);
const here = process.env.HERE;
const pemBody = (text) => text.replace(/-----[^-]+-----/g, '').replace(/\s+/g, '');
(async () => {
  if (process.env.MODE === 'verify') {
    const doc = xadesjs.Parse(fs.readFileSync(process.env.TARGET, 'utf8'));
    const signed = new xadesjs.SignedXml(doc);
    signed.LoadXml(doc.getElementsByTagNameNS('http://www.w3.org/2000/09/xmldsig#', 'Signature')[0]);
    let ok = false;
    try { ok = await signed.Verify(); } catch (e) { console.log(e.message); }
    console.log(ok ? 'valid' : 'invalid');
    process.exit(ok ? 0 : 1);
  }
  const keyDer = Buffer.from(pemBody(fs.readFileSync(path.join(here, 'leaf.key'), 'utf8')), 'base64');
  const cert = pemBody(fs.readFileSync(path.join(here, 'leaf.pem'), 'utf8'));
  const alg = {name: 'ECDSA', hash: 'SHA-256', namedCurve: 'P-256'};
  const key = await globalThis.crypto.subtle.importKey('pkcs8', keyDer, alg, false, ['sign']);
  const doc = xadesjs.Parse('<Document Id="doc">Signed text</Document>');
  const signed = new xadesjs.SignedXml();
  const signature = await signed.Sign(alg, key, doc, {
    references: [{uri: '', hash: 'SHA-256', transforms: ['enveloped', 'exc-c14n']}],
    x509: [cert],
    signingCertificate: {certificate: cert, digestAlgorithm: 'SHA-256'},
    signingTime: {value: new Date(Date.UTC(2026, 11, 15, 16, 0, 0))},
  });
  doc.documentElement.appendChild(signature.GetXml());
  fs.writeFileSync(path.join(here, 'xadesjs_keyinfo.xml'), new xd.XMLSerializer().serializeToString(doc));
})().catch((e) => { console.error(e); process.exit(2); });
JS
