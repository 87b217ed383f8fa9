#!/bin/bash
# Makes KeyInfo fixtures written by the npm packages xml-crypto and
# xmldsigjs (run from this folder): each signs a small document with
# rsa_key.pem, xml-crypto with an X509Data of rsa_cert.pem, xmldsigjs with an
# RSAKeyValue and an X509Data. The packages go into the git-ignored .cache/
# folder of the source tree on first use.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
dest="$root/.cache/keyinfo-npm"
if [ ! -f "$dest/.complete" ]; then
  mkdir -p "$dest"
  (cd "$dest" && timeout 300 npm install --silent --no-audit --no-fund --fetch-timeout=60000 --fetch-retries=1 \
    xml-crypto@6.4.0 xmldsigjs@2.8.8 @xmldom/xmldom >/dev/null 2>&1)
  touch "$dest/.complete"
fi
cd "$dest"
HERE="$here" node - <<'JS'
const fs = require('fs');
const path = require('path');
const here = process.env.HERE;
const key = fs.readFileSync(path.join(here, 'rsa_key.pem'), 'utf8');
const cert = fs.readFileSync(path.join(here, 'rsa_cert.pem'), 'utf8');
const doc = '<Doc><Item Id="item">xml signature fixture</Item></Doc>';

const { SignedXml } = require('xml-crypto');
const sx = new SignedXml({ privateKey: key, publicCert: cert });
sx.signatureAlgorithm = 'http://www.w3.org/2001/04/xmldsig-more#rsa-sha256';
sx.canonicalizationAlgorithm = 'http://www.w3.org/2001/10/xml-exc-c14n#';
sx.addReference({ xpath: "//*[local-name(.)='Item']", digestAlgorithm: 'http://www.w3.org/2001/04/xmlenc#sha256',
                  transforms: ['http://www.w3.org/2001/10/xml-exc-c14n#'] });
sx.computeSignature(doc);
fs.writeFileSync(path.join(here, 'xmlcrypto_signed.xml'), sx.getSignedXml() + '\n');

const x = require('xmldsigjs');
const xd = require('@xmldom/xmldom');
require(require.resolve('xml-core', { paths: [path.dirname(require.resolve('xmldsigjs'))] })).setNodeDependencies({DOMParser: xd.DOMParser, XMLSerializer: xd.XMLSerializer,
                                         DOMImplementation: xd.DOMImplementation});
x.Application.setEngine('NodeJS', require('crypto').webcrypto);
const subtle = require('crypto').webcrypto.subtle;
const der = Buffer.from(key.replace(/-----[^-]+-----/g, '').replace(/\s+/g, ''), 'base64');
const certB64 = cert.replace(/-----[^-]+-----/g, '').replace(/\s+/g, '');
(async () => {
  const alg = { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' };
  const priv = await subtle.importKey('pkcs8', der, alg, true, ['sign']);
  const jwk = await subtle.exportKey('jwk', priv);
  const pub = await subtle.importKey('jwk', { kty: 'RSA', n: jwk.n, e: jwk.e, alg: 'RS256', ext: true }, alg, true,
                                     ['verify']);
  const signed = new x.SignedXml();
  await signed.Sign(alg, priv, x.Parse(doc), { keyValue: pub, x509: [certB64],
                                              references: [{ hash: 'SHA-256', transforms: ['enveloped', 'c14n'] }] });
  fs.writeFileSync(path.join(here, 'xmldsigjs_signed.xml'), signed.toString() + '\n');
})().catch((e) => { console.error(e); process.exit(1); });
JS
