#!/bin/sh
# Captures the extension blocks of real ClientHello and ServerHello messages
# from OpenSSL on localhost and writes them, with the values OpenSSL's -trace
# decodes from them, to tests/data/net/tls/hello_captures.txt.
#
# One handshake per protocol version: the server runs with -msg (hex of every
# handshake message it reads and writes), the client with -trace (the decoded
# fields of the same two hellos).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/data/net/tls/hello_captures.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem -out c.pem \
  -subj /CN=localhost -days 2 2>/dev/null

port=44800
for v in tls1_3 tls1_2; do
  port=$((port + 1))
  (sleep 4 | openssl s_server -accept $port -cert c.pem -key k.pem -msg -naccept 1 >"srv_$v.txt" 2>/dev/null &)
  sleep 1
  (sleep 2; echo Q) | timeout 8 openssl s_client -connect 127.0.0.1:$port -servername localhost -$v -trace \
    >"cli_$v.txt" 2>/dev/null || true
  sleep 1
done

/usr/bin/python3 - "$out" <<'EOF'
import re, sys

def msg_hex(path, direction, name):
    """Bytes of the first handshake message of that name in -msg output."""
    lines = open(path).read().splitlines()
    for i, l in enumerate(lines):
        if l.startswith(direction) and l.endswith(name):
            data = []
            for h in lines[i + 1:]:
                if not h.startswith('    '):
                    break
                data += [int(x, 16) for x in h.split()]
            return bytes(data)
    raise SystemExit('no %s in %s' % (name, path))

def extension_block(hello, server):
    p = 4 + 2 + 32
    p += 1 + hello[p]                       # session id
    if server:
        p += 2 + 1                          # suite, compression
    else:
        p += 2 + (hello[p] << 8 | hello[p + 1])
        p += 1 + hello[p]
    block = hello[p:]
    assert (block[0] << 8 | block[1]) == len(block) - 2
    return block

def trace_extensions(path, name):
    """(code, indented lines) of every extension -trace prints for the hello."""
    lines = open(path).read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.strip().startswith(name + ', Length='))
    first = next(i for i in range(start + 1, len(lines)) if 'extensions, length' in lines[i])
    exts, cur = [], None
    for l in lines[first + 1:]:
        if not l.startswith('        '):
            break
        m = re.match(r'\s+extension_type=[\w-]+\((\d+)\), length=(\d+)', l)
        if m:
            cur = (int(m.group(1)), [])
            exts.append(cur)
        else:
            cur[1].append(l.strip())
    return exts

def dump_bytes(lines):
    data = b''
    for l in lines:
        m = re.match(r'[0-9a-f]{4} - ((?:[0-9a-f]{2}[ -])+)', l)
        if m:
            data += bytes(int(x, 16) for x in re.findall(r'[0-9a-f]{2}', m.group(1)))
    return data

def numbers(lines):
    return [re.search(r'\((\w+)\)$', l).group(1) for l in lines]

def describe(code, lines, server):
    if code == 0:
        body = dump_bytes(lines)
        names, p = [], 2
        while p < len(body):
            n = body[p + 1] << 8 | body[p + 2]
            names.append('host_name=' + body[p + 3:p + 3 + n].decode())
            p += 3 + n
        return ' '.join(['0'] + names)
    if code in (10, 11, 45):
        return '%d %s' % (code, ','.join(numbers(lines)))
    if code == 13:
        return '13 ' + ','.join(x[2:].upper() for x in numbers(lines))
    if code == 43:
        return '43 ' + ','.join('%04X' % int(x) for x in numbers(lines))
    if code == 51:
        shares, group = [], None
        for l in lines:
            m = re.match(r'NamedGroup: .*\((\d+)\)', l)
            if m:
                group = m.group(1)
            m = re.match(r'key_exchange:\s+\(len=\d+\): ([0-9A-F]*)', l)
            if m:
                shares.append('%s:%s' % (group, m.group(1)))
        return ' '.join(['51'] + shares)
    if code == 65281:
        return '65281 data=' + ('' if lines == ['<EMPTY>'] else dump_bytes(lines).hex().upper())
    if code == 35:
        return '35 ticket=' + dump_bytes(lines).hex().upper()
    if code == 23:
        return '23'
    return '%d raw=%s' % (code, dump_bytes(lines).hex().upper())

with open(sys.argv[1], 'w') as f:
    f.write('# Made by scripts/make_tls_hello_fixtures.sh from OpenSSL s_server -msg and s_client -trace.\n')
    f.write('# Block: the extension block of the hello; Ext: what -trace decodes, one extension a line.\n')
    for v in ('tls1_3', 'tls1_2'):
        for name, direction, side in (('ClientHello', '<<<', 'client'), ('ServerHello', '>>>', 'server')):
            hello = msg_hex('srv_%s.txt' % v, direction, name)
            block = extension_block(hello, side == 'server')
            exts = trace_extensions('cli_%s.txt' % v, name)
            f.write('\n[%s %s]\nSide = %s\nBlock = %s\n' % (v, name, side, block.hex().upper()))
            for code, lines in exts:
                f.write('Ext = %s\n' % describe(code, lines, side == 'server'))
EOF
echo "wrote $out"
