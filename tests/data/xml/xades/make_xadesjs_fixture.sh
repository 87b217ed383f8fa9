#!/bin/bash
# Signs a small document with the npm package xadesjs (installed into the
# git-ignored .cache/ folder of the source tree on first use) with leaf.key
# and leaf.pem: SigningCertificate (SHA-256), SigningCertificateV2,
# SignaturePolicyIdentifier (identifier, transforms, SPURI and SPUserNotice
# qualifiers) and SignatureProductionPlace; writes xadesjs_signed.xml beside
# this script. The user notice has no NoticeRef: xadesjs writes its numbers
# as IntegerList, not as the schema's NoticeNumbers.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/xadesjs_install.sh"
HERE="$here" node - <<'JS'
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
  const keyDer = Buffer.from(pemBody(fs.readFileSync(path.join(here, 'leaf.key'), 'utf8')), 'base64');
  const cert = pemBody(fs.readFileSync(path.join(here, 'leaf.pem'), 'utf8'));
  const alg = {name: 'ECDSA', hash: 'SHA-256', namedCurve: 'P-256'};
  const key = await globalThis.crypto.subtle.importKey('pkcs8', keyDer, alg, false, ['sign']);
  const doc = xadesjs.Parse('<Document Id="doc">Signed text</Document>');
  const signed = new xadesjs.SignedXml();
  const signature = await signed.Sign(alg, key, doc, {
    references: [{hash: 'SHA-256', transforms: ['enveloped', 'exc-c14n']}],
    signingCertificate: {certificate: cert, digestAlgorithm: 'SHA-256'},
    signingCertificateV2: {certificate: cert, digestAlgorithm: 'SHA-256'},
    signingTime: {value: new Date(Date.UTC(2026, 0, 2, 3, 4, 5))},
    policy: {
      hash: 'SHA-256',
      digestValue: 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=',
      identifier: {value: 'urn:oid:1.2.3.4.5', qualifier: 'OIDAsURN', description: 'Test policy',
                   references: ['http://example.test/policy-doc']},
      transforms: ['c14n'],
      qualifiers: ['http://example.test/policy.pdf',
                   {explicitText: 'Read the policy'}],
    },
    productionPlace: {city: 'Bratislava', state: 'BA', code: '81101', country: 'SK'},
  });
  doc.documentElement.appendChild(signature.GetXml());
  fs.writeFileSync(path.join(here, 'xadesjs_signed.xml'), new xd.XMLSerializer().serializeToString(doc));
})().catch((e) => { console.error(e); process.exit(1); });
JS
