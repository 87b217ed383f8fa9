#!/usr/bin/python3
"""A remote signing service for the tests: reads a two-step request (JSON or
XML) on stdin, checks its pre-shared-key MAC, signs the digest with
openssl pkeyutl (PKCS#1 v1.5, or PSS when the request asks for it) and
writes the reply: the request state with a response, or with an error
when the credentials do not match.

usage: dc_service.py --json|--xml KEY.pem SECRET
"""
import base64
import hashlib
import hmac
import json
import subprocess
import sys
import uuid

from lxml import etree

DIGESTS = {
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}


def sign(key, digest_name, source, pss):
    cmd = ["openssl", "pkeyutl", "-sign", "-inkey", key, "-pkeyopt", "digest:" + digest_name]
    if pss:
        cmd += ["-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:digest"]
    return subprocess.run(cmd, input=source, capture_output=True, check=True).stdout


def answer(request, auth, key, secret):
    """The message to add for one request (a dict of texts)."""
    source = base64.b64decode(request["source"], validate=True)
    mac = hmac.new(secret.encode(), request["id"].encode() + b"\0" + source, hashlib.sha256).hexdigest()
    if auth is None or not hmac.compare_digest(mac.upper(), auth["mac"].upper()):
        return {"kind": "error", "id": str(uuid.uuid4()), "requestId": request["id"], "code": "1",
                "message": "bad credentials"}
    pss = str(request["signParameters"]["pss"]).lower() == "true"
    value = sign(key, DIGESTS[request["hashAlgorithm"]], source, pss)
    return {"kind": "response", "id": str(uuid.uuid4()), "requestId": request["id"], "operation": "1",
            "result": base64.b64encode(value).decode(), "parameters": []}


def serve_json(text, key, secret):
    state = json.loads(text)
    request = next(m for m in state["messages"] if m["kind"] == "request")
    reply = answer(request, state.get("auth"), key, secret)
    for k in ("operation", "code"):
        if k in reply:
            reply[k] = int(reply[k])
    state["messages"].append(reply)
    return json.dumps(state).encode()


def xml_to_dict(element):
    children = list(element)
    if not children:
        return element.text or ""
    return {c.tag: xml_to_dict(c) for c in children}


def serve_xml(text, key, secret):
    root = etree.fromstring(text, etree.XMLParser(resolve_entities=False, no_network=True))
    messages = root.find("messages")
    request = next(xml_to_dict(m) for m in messages if m.findtext("kind") == "request")
    auth = root.find("auth")
    reply = answer(request, xml_to_dict(auth) if auth is not None else None, key, secret)
    item = etree.SubElement(messages, "item")
    for name, value in reply.items():
        child = etree.SubElement(item, name)
        if isinstance(value, str):
            child.text = value
    return etree.tostring(root, xml_declaration=True, encoding="UTF-8")


def main():
    form, key, secret = sys.argv[1:4]
    text = sys.stdin.buffer.read()
    out = serve_json(text, key, secret) if form == "--json" else serve_xml(text, key, secret)
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
