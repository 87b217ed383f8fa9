#!/usr/bin/python3
# Makes the trusted-list fixtures: signer and CA certificates (openssl) and
# small lists signed enveloped with XAdES properties by xmlsec1 on
# templates. Lists name their locations under BASE (a loopback address the
# tests serve, or hand in through the download hook).
# Run from this folder: /usr/bin/python3 make_fixtures.py
import base64, hashlib, os, subprocess, sys

BASE = "http://127.0.0.1:18975/"
V2 = "http://uri.etsi.org/02231/v2#"
V1 = "http://uri.etsi.org/02231/v1.1.1#"
ADD = "http://uri.etsi.org/02231/v2/additionaltypes#"
XADES = "http://uri.etsi.org/01903/v1.3.2#"
DS = "http://www.w3.org/2000/09/xmldsig#"
LOTL_TYPE = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUlistofthelists"
GENERIC = "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/EUgeneric"
GRANTED = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted"
ACCREDITED = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited"
CA_QC = "http://uri.etsi.org/TrstSvc/Svctype/CA/QC"
TSA_QTST = "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST"
TAG = "http://uri.etsi.org/19612/TSLTag"


SERIALS = {"lotl_old": 101, "lotl_new": 102, "cz_signer": 103, "foreign_signer": 104, "evil_signer": 105,
           "qc_ca": 106, "leaf": 107, "tsa": 108}


def run(*args, **kw):
    subprocess.run(args, check=True, **kw)


def make_cert(name, subject, issuer=None, ca=False, days=3650):
    if not os.path.exists(name + ".key"):
        run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", name + ".key")
    ext = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n" if ca else \
          "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
    ext += "subjectKeyIdentifier=hash\n"
    if issuer:
        ext += "authorityKeyIdentifier=keyid\n"
    with open(name + ".ext", "w") as f:
        f.write(ext)
    run("openssl", "req", "-new", "-key", name + ".key", "-subj", subject, "-out", name + ".csr")
    if issuer:
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-set_serial", str(SERIALS[name]), "-days", str(days), "-sha256",
            "-extfile", name + ".ext", "-out", name + ".pem")
    else:
        run("openssl", "x509", "-req", "-in", name + ".csr", "-signkey", name + ".key",
            "-set_serial", str(SERIALS[name]), "-days", str(days), "-sha256",
            "-extfile", name + ".ext", "-out", name + ".pem")
    os.remove(name + ".csr")
    os.remove(name + ".ext")


def der_b64(name):
    pem = open(name + ".pem").read()
    body = pem.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    return "".join(body.split())


def issuer_serial(name):
    out = subprocess.run(["openssl", "x509", "-in", name + ".pem", "-noout", "-issuer", "-serial",
                          "-nameopt", "RFC2253"], check=True, capture_output=True, text=True).stdout
    issuer = out.split("issuer=")[1].split("\n")[0]
    serial = int(out.split("serial=")[1].strip(), 16)
    return issuer, serial


def digital_ids(names):
    return "".join("<tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509Certificate>%s</tsl:X509Certificate>"
                   "</tsl:DigitalId></tsl:ServiceDigitalIdentity>" % der_b64(n) for n in names)


def pointer(location, signers, territory, mime):
    return ("<tsl:OtherTSLPointer><tsl:ServiceDigitalIdentities>%s</tsl:ServiceDigitalIdentities>"
            "<tsl:TSLLocation>%s</tsl:TSLLocation><tsl:AdditionalInformation>"
            "<tsl:OtherInformation><tsl:SchemeTerritory>%s</tsl:SchemeTerritory></tsl:OtherInformation>"
            "<tsl:OtherInformation><ns3:MimeType xmlns:ns3=\"%s\">%s</ns3:MimeType></tsl:OtherInformation>"
            "</tsl:AdditionalInformation></tsl:OtherTSLPointer>") % (digital_ids(signers), location, territory, ADD, mime)


def scheme(tsl_type, territory, seq, next_update, info_uris=(), pointers="", distribution=""):
    uris = "".join('<tsl:URI xml:lang="en">%s</tsl:URI>' % u for u in info_uris)
    return ("<tsl:SchemeInformation><tsl:TSLVersionIdentifier>5</tsl:TSLVersionIdentifier>"
            "<tsl:TSLSequenceNumber>%d</tsl:TSLSequenceNumber><tsl:TSLType>%s</tsl:TSLType>"
            "<tsl:SchemeOperatorName><tsl:Name xml:lang=\"en\">Ovik test operator %s</tsl:Name></tsl:SchemeOperatorName>"
            "<tsl:SchemeOperatorAddress><tsl:PostalAddresses><tsl:PostalAddress xml:lang=\"en\">"
            "<tsl:StreetAddress>1 Test Street</tsl:StreetAddress><tsl:Locality>Testville</tsl:Locality>"
            "<tsl:CountryName>%s</tsl:CountryName></tsl:PostalAddress></tsl:PostalAddresses>"
            "<tsl:ElectronicAddress><tsl:URI xml:lang=\"en\">mailto:tsl@ovik.dev</tsl:URI></tsl:ElectronicAddress>"
            "</tsl:SchemeOperatorAddress>"
            "<tsl:SchemeName><tsl:Name xml:lang=\"en\">%s: trusted list</tsl:Name></tsl:SchemeName>"
            "<tsl:SchemeInformationURI>%s</tsl:SchemeInformationURI>"
            "<tsl:StatusDeterminationApproach>http://uri.etsi.org/TrstSvc/TrustedList/StatusDetn/EUappropriate</tsl:StatusDeterminationApproach>"
            "<tsl:SchemeTerritory>%s</tsl:SchemeTerritory>"
            "<tsl:PolicyOrLegalNotice><tsl:TSLLegalNotice xml:lang=\"en\">Test list only.</tsl:TSLLegalNotice></tsl:PolicyOrLegalNotice>"
            "<tsl:HistoricalInformationPeriod>65535</tsl:HistoricalInformationPeriod>%s"
            "<tsl:ListIssueDateTime>2026-12-01T00:00:00Z</tsl:ListIssueDateTime>"
            "<tsl:NextUpdate><tsl:dateTime>%s</tsl:dateTime></tsl:NextUpdate>%s"
            "</tsl:SchemeInformation>") % (seq, tsl_type, territory, territory, territory, uris, territory,
                                           ("<tsl:PointersToOtherTSL>%s</tsl:PointersToOtherTSL>" % pointers) if pointers else "",
                                           next_update,
                                           ("<tsl:DistributionPoints><tsl:URI>%s</tsl:URI></tsl:DistributionPoints>" % distribution) if distribution else "")


def service(stype, status, start, cert, history=""):
    return ("<tsl:TSPService><tsl:ServiceInformation><tsl:ServiceTypeIdentifier>%s</tsl:ServiceTypeIdentifier>"
            "<tsl:ServiceName><tsl:Name xml:lang=\"en\">%s</tsl:Name></tsl:ServiceName>%s"
            "<tsl:ServiceStatus>%s</tsl:ServiceStatus><tsl:StatusStartingTime>%s</tsl:StatusStartingTime>"
            "</tsl:ServiceInformation>%s</tsl:TSPService>") % (stype, cert, digital_ids([cert]), status, start, history)


def history(stype, status, start, cert):
    return ("<tsl:ServiceHistory><tsl:ServiceHistoryInstance><tsl:ServiceTypeIdentifier>%s</tsl:ServiceTypeIdentifier>"
            "<tsl:ServiceName><tsl:Name xml:lang=\"en\">%s</tsl:Name></tsl:ServiceName>%s"
            "<tsl:ServiceStatus>%s</tsl:ServiceStatus><tsl:StatusStartingTime>%s</tsl:StatusStartingTime>"
            "</tsl:ServiceHistoryInstance></tsl:ServiceHistory>") % (stype, cert, digital_ids([cert]), status, start)


def providers():
    return ("<tsl:TrustServiceProviderList><tsl:TrustServiceProvider><tsl:TSPInformation>"
            "<tsl:TSPName><tsl:Name xml:lang=\"en\">Ovik QTSP</tsl:Name></tsl:TSPName>"
            "<tsl:TSPAddress><tsl:PostalAddresses><tsl:PostalAddress xml:lang=\"en\"><tsl:StreetAddress>2 Trust Road</tsl:StreetAddress>"
            "<tsl:Locality>Brno</tsl:Locality><tsl:CountryName>CZ</tsl:CountryName></tsl:PostalAddress></tsl:PostalAddresses>"
            "<tsl:ElectronicAddress><tsl:URI xml:lang=\"en\">https://qtsp.ovik.dev/</tsl:URI></tsl:ElectronicAddress></tsl:TSPAddress>"
            "<tsl:TSPInformationURI><tsl:URI xml:lang=\"en\">https://qtsp.ovik.dev/policy</tsl:URI></tsl:TSPInformationURI>"
            "</tsl:TSPInformation><tsl:TSPServices>%s%s</tsl:TSPServices></tsl:TrustServiceProvider>"
            "</tsl:TrustServiceProviderList>") % (
                service(TSA_QTST, GRANTED, "2026-06-01T00:00:00Z", "tsa"),
                service(CA_QC, GRANTED, "2026-06-01T00:00:00Z", "qc_ca",
                        history(CA_QC, ACCREDITED, "2020-01-01T00:00:00Z", "qc_ca")))


def signature_template(signer, ref_uri, transforms):
    der = base64.b64decode(der_b64(signer))
    issuer, serial = issuer_serial(signer)
    return ("<ds:Signature xmlns:ds=\"%s\" Id=\"sig\"><ds:SignedInfo>"
            "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
            "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
            "<ds:Reference Id=\"ref-tsl\" URI=\"%s\"><ds:Transforms>%s</ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
            "<ds:Reference URI=\"#xades-sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:Transforms>"
            "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
            "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate>%s</ds:X509Certificate>"
            "</ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties xmlns:xades=\"%s\" Target=\"#sig\">"
            "<xades:SignedProperties Id=\"xades-sp\"><xades:SignedSignatureProperties>"
            "<xades:SigningTime>2026-12-01T00:00:00Z</xades:SigningTime><xades:SigningCertificate><xades:Cert>"
            "<xades:CertDigest><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
            "<ds:DigestValue>%s</ds:DigestValue></xades:CertDigest><xades:IssuerSerial>"
            "<ds:X509IssuerName>%s</ds:X509IssuerName><ds:X509SerialNumber>%d</ds:X509SerialNumber>"
            "</xades:IssuerSerial></xades:Cert></xades:SigningCertificate></xades:SignedSignatureProperties>"
            "<xades:SignedDataObjectProperties><xades:DataObjectFormat ObjectReference=\"#ref-tsl\">"
            "<xades:MimeType>text/xml</xades:MimeType></xades:DataObjectFormat></xades:SignedDataObjectProperties>"
            "</xades:SignedProperties></xades:QualifyingProperties></ds:Object></ds:Signature>") % (
                DS, ref_uri, transforms, der_b64(signer), XADES,
                base64.b64encode(hashlib.sha256(der).digest()).decode(), issuer, serial)


ENVELOPED = ("<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
             "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>")
XPATH_NO_SERVICES = ("<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                     "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
                     "<ds:XPath xmlns:tsl=\"%s\">not(ancestor-or-self::tsl:TSPServices)</ds:XPath></ds:Transform>") % V2


def list_xml(list_id, body, sig=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<tsl:TrustServiceStatusList xmlns:tsl="%s" Id="%s" TSLTag="%s">'
            '%s%s</tsl:TrustServiceStatusList>\n') % (V2, list_id, TAG, body, sig)


def sign(name, list_id, body, signer, transforms=ENVELOPED, ref_uri=None):
    tmpl = name + ".tmpl.xml"
    with open(tmpl, "w") as f:
        f.write(list_xml(list_id, body, signature_template(signer, ref_uri if ref_uri is not None else "#" + list_id,
                                                           transforms)))
    run("xmlsec1", "--sign", "--privkey-pem", signer + ".key", "--id-attr:Id", V2 + ":TrustServiceStatusList",
        "--id-attr:Id", XADES + ":SignedProperties", "--output", name + ".xml", tmpl)
    os.remove(tmpl)


def main():
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    make_cert("lotl_old", "/C=EU/O=Ovik test/CN=LOTL signer 1")
    make_cert("lotl_new", "/C=EU/O=Ovik test/CN=LOTL signer 2")
    make_cert("cz_signer", "/C=CZ/O=Ovik test/CN=CZ list signer")
    make_cert("foreign_signer", "/C=CZ/O=Somebody else/CN=CZ list signer")
    make_cert("evil_signer", "/C=XX/O=Somebody else/CN=Any list signer")
    make_cert("qc_ca", "/C=CZ/O=Ovik QTSP/CN=Ovik qualified CA", ca=True)
    make_cert("leaf", "/C=CZ/O=Ovik QTSP/CN=Jan Novak", issuer="qc_ca")
    make_cert("tsa", "/C=CZ/O=Ovik QTSP/CN=Ovik qualified TSA")
    far = "2036-01-01T00:00:00Z"
    eu_ptr = pointer(BASE + "lotl.xml", ["lotl_old"], "EU", "application/vnd.etsi.tsl+xml")
    cz_ptr = pointer(BASE + "cz.xml", ["cz_signer"], "CZ", "application/vnd.etsi.tsl+xml")
    pdf_ptr = pointer(BASE + "cz.pdf", ["cz_signer"], "CZ", "application/pdf")
    info = [BASE + "pivot.xml", "https://lists.ovik.dev/lotl.html", BASE + "never.xml"]
    sign("lotl", "TSL-EU", scheme(LOTL_TYPE, "EU", 10, far, info, pdf_ptr + cz_ptr + eu_ptr), "lotl_old")
    new_eu_ptr = pointer(BASE + "lotl.xml", ["lotl_new"], "EU", "application/vnd.etsi.tsl+xml")
    sign("lotl_new", "TSL-EU", scheme(LOTL_TYPE, "EU", 11, far, info, pdf_ptr + cz_ptr + new_eu_ptr), "lotl_new")
    sign("pivot", "TSL-EU", scheme(LOTL_TYPE, "EU", 11, far, info, new_eu_ptr), "lotl_old")
    cz_body = scheme(GENERIC, "CZ", 3, far, ["https://lists.ovik.dev/cz"]) + providers()
    sign("cz", "TSL-CZ", cz_body, "cz_signer")
    sign("cz_foreign", "TSL-CZ", cz_body, "foreign_signer")
    sign("cz_expired", "TSL-CZ", scheme(GENERIC, "CZ", 2, "2020-01-01T00:00:00Z", ["https://lists.ovik.dev/cz"],
                                        distribution=BASE + "cz.xml") + providers(), "cz_signer")
    evil_ptr = pointer(BASE + "cz.xml", ["foreign_signer"], "CZ", "application/vnd.etsi.tsl+xml")
    sign("evil", "TSL-XX", scheme(LOTL_TYPE, "XX", 1, far, [], evil_ptr), "evil_signer")
    # Covers everything but the services: a reader that accepts it trusts
    # services nobody signed.
    sign("cz_xpath", "TSL-CZ", cz_body, "cz_signer", XPATH_NO_SERVICES, "")
    # Unsigned lists in exactly the model's write order, for round trips.
    with open("cz_unsigned.xml", "w") as f:
        f.write(list_xml("TSL-CZ", cz_body))
    v1 = cz_body.replace("<tsl:TSLVersionIdentifier>5<", "<tsl:TSLVersionIdentifier>1<")
    v1 = v1.replace("<tsl:NextUpdate><tsl:dateTime>%s</tsl:dateTime></tsl:NextUpdate>" % far,
                    "<tsl:NextUpdate>%s</tsl:NextUpdate>" % far)
    v1 = v1.replace(' xml:lang="en">mailto', '>mailto').replace(' xml:lang="en">https://qtsp.ovik.dev/<',
                                                                  '>https://qtsp.ovik.dev/<')
    with open("cz_v1.xml", "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<tsl:TrustServiceStatusList xmlns:tsl="%s" TSLTag="%s">%s'
                '</tsl:TrustServiceStatusList>\n' % (V1, "http://uri.etsi.org/02231/TSLTag", v1))
    with open("cz.pdf", "wb") as f:
        f.write(b"%PDF-1.4\n% not a list\n")
    with open("lotl_signers.pem", "w") as f:
        f.write(open("lotl_old.pem").read())


if __name__ == "__main__":
    main()
