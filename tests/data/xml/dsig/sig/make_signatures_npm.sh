#!/bin/bash
# Makes the verifier fixture signed by the npm package xmldsigjs (run from
# this folder): ECDSA P-256 with SHA-256, enveloped, with an X509Data of the
# key's certificate from make_signatures.sh. (Its RSA-PSS signatures are
# left out: their SignedInfo, canonicalised with the nested RSAPSSParams
# namespace, is not what it signs; lxml with python3-cryptography refuses
# them too. make_signatures_pss.py makes the RSA-PSS fixtures.) The package goes into the git-ignored .cache/
# folder of the source tree on first use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
dest="$root/.cache/xmldsigjs-sig"
if [ ! -f "$dest/.complete" ]; then
  mkdir -p "$dest"
  (cd "$dest" && timeout 300 npm install --silent --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 \
    xmldsigjs@2.8.8 @xmldom/xmldom >/dev/null 2>&1)
  touch "$dest/.complete"
fi
cd "$dest"
HERE="$here" node - <<'JS'
const fs = require('fs');
const path = require('path');
const here = process.env.HERE;
const x = require('xmldsigjs');
const xd = require('@xmldom/xmldom');
require(require.resolve('xml-core', { paths: [path.dirname(require.resolve('xmldsigjs'))] })).setNodeDependencies(
    {DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer, DOMImplementation: xd.DOMImplementation});
x.Application.setEngine('NodeJS', require('crypto').webcrypto);
const subtle = require('crypto').webcrypto.subtle;
const crypto = require('crypto');
const pem = (name) => fs.readFileSync(path.join(here, name), 'utf8');
const b64 = (text) => text.replace(/-----[^-]+-----/g, '').replace(/\s+/g, '');
const doc = '<doc xmlns="urn:ovik:test"><item Id="item">signed by xmldsigjs</item></doc>';
async function sign(keyFile, certFile, alg, out) {
  const pkcs8 = crypto.createPrivateKey(pem(keyFile)).export({ type: 'pkcs8', format: 'der' });
  const priv = await subtle.importKey('pkcs8', pkcs8, alg, true, ['sign']);
  const signed = new x.SignedXml();
  await signed.Sign(alg, priv, x.Parse(doc), { x509: [b64(pem(certFile))],
      references: [{ uri: '', hash: 'SHA-256', transforms: ['enveloped', 'exc-c14n'] }] });
  fs.writeFileSync(path.join(here, out), signed.toString() + '\n');
}
(async () => {
  await sign('ec256.pem', 'ec256.crt', { name: 'ECDSA', hash: 'SHA-256', namedCurve: 'P-256' }, 'xmldsigjs_ecdsa.xml');
})().catch((e) => { console.error(e); process.exit(1); });
JS
