#!/usr/bin/python3
# newest_sig_did.py FILE: the DigestInfo (SHA-256, upper-case hex) of the
# signature value that names a signed file, worked out with asn1crypto,
# pikepdf and ElementTree, independently of the code under test.
#   .pdf   the newest signature (largest byte-range end) whose sub-filter is
#          ETSI.CAdES.detached, PBAD.PAdES or ETSI.RFC3161; its last signer
#   .asice the newest signature by signing time over the CAdES files, then
#          the XAdES files, then the time-stamp tokens; on equal times the
#          one met first, walking each group from its last file
# Prints "none" when there is none.
import base64, datetime, hashlib, re, sys, zipfile
import xml.etree.ElementTree as ET
from asn1crypto import algos, cms, core, tsp

PADES = {"/ETSI.CAdES.detached", "/PBAD.PAdES", "/ETSI.RFC3161"}
DS = "{http://www.w3.org/2000/09/xmldsig#}"


def did(value):
    info = algos.DigestInfo({
        "digest_algorithm": {"algorithm": "sha256", "parameters": core.Null()},
        "digest": hashlib.sha256(value).digest(),
    })
    return info.dump().hex().upper()


def last_signer(der):
    ci = cms.ContentInfo.load(der, strict=False)
    infos = ci["content"]["signer_infos"]
    return infos[len(infos) - 1] if len(infos) else None


def signing_time(signer):
    for a in signer["signed_attrs"] if signer["signed_attrs"].native is not None else []:
        if a["type"].native == "signing_time":
            return a["values"][0].native
    return None


def pdf(path):
    import pikepdf
    best = None
    with pikepdf.open(path) as doc:
        fields = list(doc.Root.AcroForm.Fields) if "/AcroForm" in doc.Root else []
        while fields:
            f = fields.pop()
            if "/Kids" in f:
                fields.extend(f.Kids)
            v = f.get("/V")
            if f.get("/FT") != "/Sig" or v is None or str(v.get("/SubFilter")) not in PADES:
                continue
            end = int(v.ByteRange[2]) + int(v.ByteRange[3])
            signer = last_signer(bytes(v.Contents))
            if signer is not None and signer["signature"].native and (best is None or end > best[0]):
                best = (end, signer["signature"].native)
    return did(best[1]) if best else "none"


def asic(path):
    z = zipfile.ZipFile(path)
    names = [n for n in z.namelist() if n.startswith("META-INF/")]
    best_time, best = None, None

    def offer(t, value):
        nonlocal best_time, best
        if t is not None and value and (best_time is None or t > best_time):
            best_time, best = t, value

    for n in reversed([n for n in names if n.lower().endswith(".p7s")]):
        s = last_signer(z.read(n))
        if s is not None:
            offer(signing_time(s), s["signature"].native)
    for n in reversed([n for n in names if re.search(r"signatures.*\.xml$", n, re.I)]):
        sigs = ET.fromstring(z.read(n)).iter(DS + "Signature")
        sig = list(sigs)[-1]
        value = base64.b64decode("".join(sig.find(DS + "SignatureValue").text.split()))
        st = next((e.text for e in sig.iter() if e.tag.endswith("}SigningTime")), None)
        t = datetime.datetime.fromisoformat(st.replace("Z", "+00:00")) if st else None
        offer(t, value)
    for n in reversed([n for n in names if n.lower().endswith(".tst")]):
        der = z.read(n)
        info = tsp.TSTInfo.load(cms.ContentInfo.load(der)["content"]["encap_content_info"]["content"].parsed.dump())
        s = last_signer(der)
        offer(info["gen_time"].native, s["signature"].native if s is not None else None)
    return did(best) if best else "none"


path = sys.argv[1]
print(pdf(path) if path.lower().endswith(".pdf") else asic(path))
