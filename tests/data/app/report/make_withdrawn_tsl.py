#!/usr/bin/python3
# The trusted-list fixture of tests/data/pki/tsl with its qualified CA
# service withdrawn, signed by the same list signer (xmlsec1), written
# here as cz_withdrawn.xml. Run from anywhere: /usr/bin/python3 make_withdrawn_tsl.py
import os, shutil, sys

HERE = os.path.dirname(os.path.abspath(__file__))
TSL = os.path.join(HERE, "..", "..", "pki", "tsl")
sys.path.insert(0, TSL)
sys.dont_write_bytecode = True
import make_fixtures as f  # noqa: E402

WITHDRAWN = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/withdrawn"

os.chdir(TSL)
body = f.scheme(f.GENERIC, "CZ", 4, "2036-01-01T00:00:00Z", ["https://lists.ovik.dev/cz"]) + f.providers()
granted_ca = f.service(f.CA_QC, f.GRANTED, "2026-06-01T00:00:00Z", "qc_ca")
assert granted_ca[:200] in body
body = body.replace("<tsl:ServiceStatus>%s</tsl:ServiceStatus><tsl:StatusStartingTime>2026-06-01T00:00:00Z"
                    "</tsl:StatusStartingTime></tsl:ServiceInformation><tsl:ServiceHistory>" % f.GRANTED,
                    "<tsl:ServiceStatus>%s</tsl:ServiceStatus><tsl:StatusStartingTime>2026-06-01T00:00:00Z"
                    "</tsl:StatusStartingTime></tsl:ServiceInformation><tsl:ServiceHistory>" % WITHDRAWN)
assert WITHDRAWN in body
f.sign("cz_withdrawn", "TSL-CZ", body, "cz_signer")
shutil.move("cz_withdrawn.xml", os.path.join(HERE, "cz_withdrawn.xml"))
