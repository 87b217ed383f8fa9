#!/usr/bin/python3
"""Prints the extensions of a DER certificate as python3-cryptography reads
them, in the line format of `ovik-probe ext`. Kinds the package leaves
undecoded (qcStatements, subject directory attributes, private key usage
period) are printed from their DER by the small reader below."""
import sys
from cryptography import x509
from cryptography.x509.oid import ExtensionOID, AuthorityInformationAccessOID


def der_items(data):
    """Top-level (tag, content) pairs of DER octets."""
    out, i = [], 0
    while i < len(data):
        tag, n = data[i], data[i + 1]
        i += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[i:i + k], "big")
            i += k
        out.append((tag, data[i:i + n]))
        i += n
    return out


def oid_text(content):
    arcs, v = [], 0
    for b in content:
        v = v << 7 | (b & 0x7F)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def name_text(name):
    parts = []
    for attr in name:
        key = {"2.5.4.6": "C", "2.5.4.10": "O", "2.5.4.3": "CN", "2.5.4.11": "OU"}.get(attr.oid.dotted_string)
        parts.append("/%s=%s" % (key, attr.value))
    return "".join(parts)


def ip_text(addr):
    import ipaddress
    if isinstance(addr, (ipaddress.IPv4Network, ipaddress.IPv6Network)):
        return ip_text(addr.network_address) + "/" + ip_text(addr.netmask)
    if addr.version == 4:
        return str(addr)
    return ":".join(addr.exploded.split(":"))


def gn(n):
    if isinstance(n, x509.DNSName): return "DNS:" + n.value
    if isinstance(n, x509.RFC822Name): return "email:" + n.value
    if isinstance(n, x509.UniformResourceIdentifier): return "URI:" + n.value
    if isinstance(n, x509.IPAddress): return "IP:" + ip_text(n.value)
    if isinstance(n, x509.RegisteredID): return "RID:" + n.value.dotted_string
    if isinstance(n, x509.DirectoryName): return "DirName:" + name_text(n.value)
    if isinstance(n, x509.OtherName): return "othername:" + n.type_id.dotted_string
    return "unknown"


def names(ns):
    return ", ".join(gn(n) for n in ns)


def bits(flags):
    return ",".join(name for name, on in flags if on)


def line(name, ext, value):
    print(name + (" (critical): " if ext.critical else ": ") + value)


def qc_statements(der):
    etsi = "0.4.0.1862.1."
    out = []
    for _, st in der_items(der_items(der)[0][1]):
        items = der_items(st)
        sid = oid_text(items[0][1])
        info = items[1] if len(items) > 1 else None
        if sid == etsi + "1": out.append("QcCompliance")
        elif sid == etsi + "4": out.append("QcSSCD")
        elif sid == etsi + "2":
            cur, amt, exp = der_items(info[1])
            cur = cur[1].decode() if cur[0] == 0x13 else str(int.from_bytes(cur[1], "big"))
            out.append("QcLimitValue=%s:%de%d" % (cur, int.from_bytes(amt[1], "big"), int.from_bytes(exp[1], "big")))
        elif sid == etsi + "3": out.append("QcRetentionPeriod=%d" % int.from_bytes(info[1], "big"))
        elif sid == etsi + "5":
            for _, loc in der_items(info[1]):
                url, lang = der_items(loc)[:2]
                out.append("QcPDS=%s=%s" % (lang[1].decode(), url[1].decode()))
        elif sid == etsi + "6":
            short = {etsi + "6.1": "esign", etsi + "6.2": "eseal", etsi + "6.3": "web"}
            for _, t in der_items(info[1]):
                out.append("QcType=" + short.get(oid_text(t), oid_text(t)))
        elif sid == etsi + "7":
            out += ["QcCClegislation=" + c.decode() for _, c in der_items(info[1])]
        else:
            out.append(sid)
    return " ".join(out)


def main(path):
    cert = x509.load_der_x509_certificate(open(path, "rb").read())
    for ext in cert.extensions:
        v, oid = ext.value, ext.oid
        if oid == ExtensionOID.AUTHORITY_KEY_IDENTIFIER:
            parts = []
            if v.key_identifier: parts.append("keyid:" + v.key_identifier.hex().upper())
            if v.authority_cert_issuer: parts.append("issuer:" + names(v.authority_cert_issuer))
            if v.authority_cert_serial_number is not None:
                s = v.authority_cert_serial_number
                parts.append("serial:" + s.to_bytes(s.bit_length() // 8 + 1, "big").hex().upper())
            line("authorityKeyIdentifier", ext, " ".join(parts))
        elif oid == ExtensionOID.SUBJECT_KEY_IDENTIFIER:
            line("subjectKeyIdentifier", ext, v.digest.hex().upper())
        elif oid == ExtensionOID.KEY_USAGE:
            ka = v.key_agreement
            line("keyUsage", ext, bits([
                ("digitalSignature", v.digital_signature), ("nonRepudiation", v.content_commitment),
                ("keyEncipherment", v.key_encipherment), ("dataEncipherment", v.data_encipherment),
                ("keyAgreement", ka), ("keyCertSign", v.key_cert_sign), ("cRLSign", v.crl_sign),
                ("encipherOnly", ka and v.encipher_only), ("decipherOnly", ka and v.decipher_only)]))
        elif oid == ExtensionOID.CERTIFICATE_POLICIES:
            out = []
            for p in v:
                s = p.policy_identifier.dotted_string
                for q in p.policy_qualifiers or []:
                    if isinstance(q, str):
                        s += " CPS:" + q
                    else:
                        ref = q.notice_reference
                        org = ref.organization if ref else ""
                        nums = ",".join(str(n) for n in ref.notice_numbers) if ref else ""
                        s += " notice:%s;%s;%s" % (org, nums, q.explicit_text or "")
                out.append(s)
            line("certificatePolicies", ext, ", ".join(out))
        elif oid == ExtensionOID.POLICY_MAPPINGS:
            der = v.public_bytes() if hasattr(v, "public_bytes") else None
            pairs = [":".join(oid_text(o) for _, o in der_items(m)) for _, m in der_items(der_items(der)[0][1])]
            line("policyMappings", ext, ", ".join(pairs))
        elif oid == ExtensionOID.SUBJECT_ALTERNATIVE_NAME:
            line("subjectAltName", ext, names(v))
        elif oid == ExtensionOID.ISSUER_ALTERNATIVE_NAME:
            line("issuerAltName", ext, names(v))
        elif oid == ExtensionOID.BASIC_CONSTRAINTS:
            s = "CA=" + ("true" if v.ca else "false")
            if v.path_length is not None: s += " pathLen=%d" % v.path_length
            line("basicConstraints", ext, s)
        elif oid == ExtensionOID.NAME_CONSTRAINTS:
            line("nameConstraints", ext, "permitted=[%s] excluded=[%s]" % (
                names(v.permitted_subtrees or []), names(v.excluded_subtrees or [])))
        elif oid == ExtensionOID.POLICY_CONSTRAINTS:
            parts = []
            if v.require_explicit_policy is not None: parts.append("requireExplicitPolicy=%d" % v.require_explicit_policy)
            if v.inhibit_policy_mapping is not None: parts.append("inhibitPolicyMapping=%d" % v.inhibit_policy_mapping)
            line("policyConstraints", ext, " ".join(parts))
        elif oid == ExtensionOID.EXTENDED_KEY_USAGE:
            short = {"1.3.6.1.5.5.7.3.%d" % n: s for n, s in
                     [(1, "serverAuth"), (2, "clientAuth"), (3, "codeSigning"), (4, "emailProtection"),
                      (8, "timeStamping"), (9, "OCSPSigning")]}
            line("extendedKeyUsage", ext, ",".join(short.get(u.dotted_string, u.dotted_string) for u in v))
        elif oid == ExtensionOID.CRL_DISTRIBUTION_POINTS:
            out = []
            for p in v:
                s = names(p.full_name or [])
                if p.reasons is not None:
                    order = ["keyCompromise", "cACompromise", "affiliationChanged", "superseded",
                             "cessationOfOperation", "certificateHold", "privilegeWithdrawn", "aACompromise"]
                    have = {r.value for r in p.reasons}
                    s += " reasons=" + ",".join(o for o in order if o in have)
                if p.crl_issuer: s += " issuer=" + names(p.crl_issuer)
                out.append(s)
            line("crlDP", ext, " | ".join(out))
        elif oid == ExtensionOID.AUTHORITY_INFORMATION_ACCESS:
            method = {AuthorityInformationAccessOID.OCSP: "ocsp", AuthorityInformationAccessOID.CA_ISSUERS: "caIssuers"}
            line("aia", ext, ", ".join(method.get(d.access_method, d.access_method.dotted_string) + " " +
                                       gn(d.access_location) for d in v))
        elif oid == ExtensionOID.OCSP_NO_CHECK:
            line("ocspNoCheck", ext, "")
        elif oid.dotted_string == "1.3.6.1.5.5.7.1.3":
            line("qcStatements", ext, qc_statements(v.value))
        elif oid.dotted_string == "2.5.29.9":
            out = []
            for _, attr in der_items(der_items(v.value)[0][1]):
                (_, t), (_, vals) = der_items(attr)
                enc = ["%02X%02X%s" % (tag, len(c), c.hex().upper()) for tag, c in der_items(vals)]
                out.append(oid_text(t) + "=" + "+".join(enc))
            line("subjectDirectoryAttributes", ext, ", ".join(out))
        elif oid.dotted_string == "2.5.29.16":
            parts = []
            for tag, c in der_items(der_items(v.value)[0][1]):
                parts.append(("notBefore=" if tag == 0x80 else "notAfter=") + c.decode())
            line("privateKeyUsagePeriod", ext, " ".join(parts))
        elif oid.dotted_string.startswith("2.16.840.1.113730.1."):
            last = int(oid.dotted_string.rsplit(".", 1)[1])
            items = der_items(v.value)
            if last == 1:
                c = items[0][1]
                b = c[1] if len(c) > 1 else 0
                kinds = [("sslClient", 0x80), ("sslServer", 0x40), ("smime", 0x20), ("objectSigning", 0x10),
                         ("sslCA", 0x04), ("smimeCA", 0x02), ("objectSigningCA", 0x01)]
                line("nsCertType", ext, bits([(n, b & m) for n, m in kinds]))
            else:
                key = {2: "nsBaseUrl", 3: "nsRevocationUrl", 4: "nsCaRevocationUrl", 7: "nsRenewalUrl",
                       8: "nsCaPolicyUrl", 12: "nsSslServerName", 13: "nsComment"}[last]
                line(key, ext, items[0][1].decode())
        else:
            raw = v.value if isinstance(v, x509.UnrecognizedExtension) else v.public_bytes()
            line(oid.dotted_string, ext, raw.hex().upper())


if __name__ == "__main__":
    main(sys.argv[1])
