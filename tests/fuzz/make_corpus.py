#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>)
and the dictionary (tests/fuzz/velld.dict): the requests and reports the
end-to-end tests send, in both header forms, for every opcode of the
operation table, plus proxy-file and startup-configuration samples."""
import base64
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, 'corpus')

OPCODES = [0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x200, 0xD4, 0xDA, 0x100, 0x101, 0x102, 0x103, 0xAC, 0xAD,
           0xD0, 0xD2, 0xDC, 0xD3, 0xDB, 0xD5, 0xD6, 0xD7, 0xD1, 0xD8, 0xAA, 0xAB, 0xE0, 0xE1, 0xE3, 0xE4, 0xE5]
AUTHEN = {0xA2, 0xA3, 0xA4, 0xD4, 0x100, 0x101, 0x102, 0x103, 0xAD, 0xD2, 0xD3, 0xD5, 0xD1, 0xAA, 0xAB, 0xE1, 0xE3,
          0xE5}
DEVICE_MAC = bytes([0x02, 0x00, 0xC6, 0x12, 0x00, 0x01])
ALL = b'\xff' * 6


def header(opcode, body, v6=False, ident=None, mac=ALL, ret=0, seq=1, ver=2, body_len=None):
    if ident is None:
        ident = 0x0DFD if v6 else 0xFDFD
    ip = (b'\xff\x02' + b'\0' * 13 + b'\x01') if v6 else b'\xff' * 4
    n = len(body) if body_len is None else body_len
    return struct.pack('<HHH', ident, seq, opcode) + mac + ip + struct.pack('<HHH', ret, ver, n) + body


def field(text, width=64):
    b = text.encode()[:width]
    return b + b'\0' * (width - len(b))


def creds(user='admin', password='Adm1n-pw'):
    return field(base64.b64encode(user.encode()).decode()) + field(base64.b64encode(password.encode()).decode())


def report_body(i):
    b = bytearray(295)
    b[0:8] = b'Cam-%d\0' % i + b'\0' * (8 - len(b'Cam-%d\0' % i))
    b[64:78] = b'Network camera'
    b[128:134] = bytes([0x02, 0xAA, 0, 0, 0, i])
    b[198:203] = b'cam%d' % i
    b[262:270] = bytes([198, 18, 0, 100 + i, 255, 255, 255, 0])
    b[270:274] = b'LAN1'
    return bytes(b)


def requests():
    out = []
    for op in OPCODES:
        for v6 in (False, True):
            out.append((0, header(op, b'', v6)))
            if op in AUTHEN:
                out.append((0, header(op, creds(), v6)))
                for extra in (1, 4, 8, 65, 128, 132):
                    out.append((0, header(op, creds() + bytes([1]) + b'\0' * (extra - 1), v6)))
            else:
                out.append((0, header(op, b'\0' * 4, v6)))
    # What the end-to-end tests send.
    new_account = field(base64.b64encode(b'ops').decode()) + field(base64.b64encode(b'N3w-secret').decode())
    out.append((0, header(0xA4, creds() + new_account)))
    out.append((0, header(0xA4, creds('ops', 'bad') + new_account)))
    out.append((0, header(0xA3, creds('admin', 'wrong'))))
    out.append((0, header(0xA3, creds()[:127])))
    out.append((0, header(0xE3, creds() + b'\0' + field('Edge-42'))))
    out.append((0, header(0xE3, creds() + b'\x01\xbb\x01')))
    out.append((0, header(0xE1, creds() + bytes([0, 1, 198, 18, 7, 7, 255, 255, 0, 0, 198, 18, 7, 1]))))
    out.append((0, header(0xE1, creds() + bytes([1, 1, 198, 18, 9, 1, 198, 18, 9, 2]))))
    out.append((0, header(0xE1, creds() + bytes([2]))))
    out.append((0, header(0x103, creds() + struct.pack('<I', 5))))
    out.append((0, header(0xAA, creds() + struct.pack('<I', 3))))
    out.append((0, header(0xAB, creds() + struct.pack('<I', 1))))
    for ver in (1, 2, 3):
        out.append((0, header(0xA5, b'', ver=ver)))
    # Addressing and filtering: the device's MAC, ret 0x7777, other MACs.
    out.append((0, header(0xA1, b'', mac=DEVICE_MAC, ret=0x7777)))
    out.append((0, header(0xA1, b'', mac=DEVICE_MAC)))
    out.append((0, header(0xA1, b'', ret=0x7777)))
    out.append((2, header(0xA1, b'', mac=bytes(6))))
    # body_len not matching the datagram.
    out.append((0, header(0xA3, creds(), body_len=0xFFFF)))
    out.append((0, header(0xA1, b'', body_len=40)))
    # Reports of neighbours, and the daemon's own trigger.
    for i in (1, 2, 3):
        body = report_body(i)
        out.append((0, header(0xA0, body, ident=0xFFFF, mac=body[128:134])))
    out.append((0, header(0xA0, report_body(4), ident=0x0FFF, v6=True, mac=report_body(4)[128:134])))
    out.append((0, header(0xA0, report_body(5), ident=0xFFFF, mac=DEVICE_MAC)))
    out.append((4, header(0xA0, b'')))
    # Replies and proxy messages arriving at the client socket.
    out.append((0, header(0xA1, b'\0' * 16, ident=0xFEEE)))
    out.append((2, header(0xA1, b'', ident=0xFDDD)))
    # Debug dumps over a few of them.
    out.append((1, header(0xA1, b'')))
    out.append((1, header(0xA3, creds())))
    out.append((1, header(0xA0, report_body(6), ident=0xFFFF, mac=report_body(6)[128:134])))
    return [bytes([mode]) + data for mode, data in out]


SRV_CONFIGS = [
    b'ProxyIP = 198.18.0.9\nProxyPort = 7000\n',
    b'  ProxyIPv6 = 2001:db8::1   # the proxy\nProxyPort = 62992\n',
    b'ProxyIP=198.18.0.9\nProxyPort = 0\nProxyPort = x7\n',
    b'# comment only\n\n   \nUnknown = 1\nProxyIP = 300.1.1.1\n',
    b'ProxyIPv6 = nonsense\nProxyIP = 198.18.0.1\nProxyIPv6 = ::1\n',
    b'ProxyPort = ' + b'9' * 60 + b'\n' + b'K' * 120 + b' = v\n',
]

STARTUP_CONFIGS = [
    b'! velld emulated switch startup configuration\nhostname Lab-Sw\nip address 198.18.0.1 255.255.255.0\n'
    b'ip default-gateway 198.18.0.254\nip dhcp disable\nusername admin secret ZmZmZmZm\n',
    b'! velld emulated switch startup configuration\nhostname  spaced name \nip dhcp enable\n'
    b'username secret secret x\n',
    b'! velld emulated switch startup configuration\nip address 1.2.3\nip default-gateway\nusername a\n',
    b'not a startup configuration\nhostname x\n',
    b'! velld emulated switch startup configuration\r\nhostname\r\nusername  secret \r\n',
]

BASE64 = [
    b'\x41' + base64.b64encode(b'admin'),
    b'\x41' + base64.b64encode(b'Adm1n-pw'),
    b'\x02' + base64.b64encode(b'abc'),
    b'\x41' + b'////',
    b'\x41' + b'=' * 8,
    b'\x41' + b'\xff\xfe*&',
    b'\xc1' + b'YWJj',
    b'\x00' + b'YWJj',
]


def write(target, items):
    # Regression inputs of fixed defects ("regress-*") are kept.
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        if not name.startswith('regress-'):
            os.remove(os.path.join(d, name))
    for data in items:
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()), 'wb') as f:
            f.write(data)


def dictionary():
    lines = ['# Opcodes, identifiers and values of the request path.']
    for op in OPCODES:
        lines.append('op_%x="%s"' % (op, ''.join('\\x%02x' % b for b in struct.pack('<H', op))))
    for name, ident in (('req', 0xFDFD), ('req6', 0x0DFD), ('reply', 0xFEEE), ('reply6', 0x0EEE),
                        ('report', 0xFFFF), ('report6', 0x0FFF), ('proxy', 0xFDDD), ('proxy6', 0x0DDD)):
        lines.append('ident_%s="%s"' % (name, ''.join('\\x%02x' % b for b in struct.pack('<H', ident))))
    lines.append('ret_specific="\\x77\\x77"')
    lines.append('mac_device="%s"' % ''.join('\\x%02x' % b for b in DEVICE_MAC))
    lines.append('mac_all="\\xff\\xff\\xff\\xff\\xff\\xff"')
    lines.append('user_b64="%s"' % base64.b64encode(b'admin').decode())
    lines.append('password_b64="%s"' % base64.b64encode(b'Adm1n-pw').decode())
    for k in ('ProxyIP', 'ProxyPort', 'ProxyIPv6', ' = ', 'hostname ', 'ip address ', 'ip default-gateway ',
              'ip dhcp ', 'username ', ' secret '):
        lines.append('kw_%s="%s"' % (''.join(c for c in k if c.isalnum()) or 'eq', k))
    with open(os.path.join(HERE, 'velld.dict'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    write('request', requests())
    write('srv_config', SRV_CONFIGS)
    write('startup_config', STARTUP_CONFIGS)
    write('base64', BASE64)
    dictionary()
