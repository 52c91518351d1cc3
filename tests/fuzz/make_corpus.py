#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>)
and the dictionary (tests/fuzz/velld.dict): the requests and reports the
end-to-end tests send, in both header forms, for every opcode of the
operation table, plus proxy-file and startup-configuration samples, and the
replies of every operation for the client library's decoders."""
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


# Well-formed requests of the operations that carry data, built as the
# client library builds them, and variants that reach their error replies:
# one field out of range, a list of the wrong type, a length off by one.
# Numbers of the time and transfer operations are little-endian, those of
# the switch operations big-endian.
SEEDED = {0xAD, 0xE5, 0xD4, 0xD2, 0xD3, 0xD5, 0x100, 0x101, 0x102, 0x103, 0xAA, 0xAB}
TFTP_SERVER = bytes([198, 18, 0, 9])
TFTP_SERVER6 = bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [9])
# DST from 2013-03-31 02:00 to 2013-10-27 03:00, 60 minutes.
DST_BLOCK = struct.pack('<HBBBBHBBBBB', 2013, 3, 31, 2, 0, 2013, 10, 27, 3, 0, 60)


def both(op, body, **kw):
    return [(0, header(op, body, v6, **kw)) for v6 in (False, True)]


def ntp_record(fmt, server):
    return bytes([fmt]) + server[:64] + b'\0' * (64 - len(server[:64]))


def sys_time_body(date=b'20260315120000', zone=(8, 0), dst_state=5, ntp=0, server=ntp_record(0, b''),
                  dst=DST_BLOCK, password='Adm1n-pw'):
    # Set system date and time: 228 bytes.
    b = creds(password=password) + date[:16] + b'\0' * (16 - len(date[:16])) + bytes(zone) + bytes([dst_state, ntp])
    return b + server[1:65] + dst + server[:1] + b'\0\0'


def device_clock_body(ntp=0, server=ntp_record(0, b''), date=b'20260315120000', zone_format=0, gmt=(0, 8, 0),
                      zone_id=64):
    # Set device date and time, clock settings: 217 bytes.
    b = creds() + bytes([0, ntp]) + server + date[:16] + b'\0' * (16 - len(date[:16]))
    return b + bytes([zone_format]) + bytes(gmt) + struct.pack('<H', zone_id)


def device_dst_body(kind=1, state=5, dst=DST_BLOCK):
    # Set device date and time, DST settings: 164 bytes.
    return creds() + bytes([kind, state, 0]) + dst + b'\0' * 20


def time_requests():
    out = []
    out += both(0xAC, b'\0' * 128)
    out += both(0xAC, creds())
    out += both(0xE4, b'')
    for n in (127, 129):
        out.append((0, header(0xAC, b'\0' * n)))
    out.append((0, header(0xE4, b'\0')))
    # System generation: clock and zone in hours, zone by identifier, NTP
    # by address and by name.
    out += both(0xAD, sys_time_body())
    out += both(0xAD, sys_time_body(ntp=1, server=ntp_record(1, bytes([198, 18, 0, 123]))))
    out.append((0, header(0xAD, sys_time_body(zone=(0, 21), dst_state=4))))
    out.append((0, header(0xAD, sys_time_body(ntp=1, server=ntp_record(0, b'ntp.example.net')))))
    out.append((0, header(0xAD, sys_time_body(date=b'20260230235959', zone=(0, 84)))))
    # Errors: month 13 (101), an empty date (101), zone identifier out of
    # the table (102), NTP server in a refused format (105), an empty
    # server (105), lengths off by one and a wrong password.
    out.append((0, header(0xAD, sys_time_body(date=b'20261315120000'))))
    out.append((0, header(0xAD, sys_time_body(date=b''))))
    out.append((0, header(0xAD, sys_time_body(date=b'2026xx15126099'))))
    out.append((0, header(0xAD, sys_time_body(zone=(0, 200)))))
    out.append((0, header(0xAD, sys_time_body(ntp=1, server=ntp_record(2, TFTP_SERVER6)))))
    out.append((0, header(0xAD, sys_time_body(ntp=1, server=ntp_record(3, b'x')))))
    out.append((0, header(0xAD, sys_time_body(ntp=1, server=ntp_record(1, b'')))))
    out.append((0, header(0xAD, sys_time_body()[:227])))
    out.append((0, header(0xAD, sys_time_body() + b'\0')))
    out.append((0, header(0xAD, sys_time_body(password='Adm1n-p'))))
    # Device generation: clock with a GMT offset east and west, with a zone
    # identifier, with NTP; DST settings.
    out += both(0xE5, device_clock_body())
    out += both(0xE5, device_clock_body(ntp=1, server=ntp_record(1, bytes([198, 18, 0, 123]))))
    out += both(0xE5, device_dst_body())
    out.append((0, header(0xE5, device_clock_body(gmt=(1, 3, 30)))))
    out.append((0, header(0xE5, device_clock_body(zone_format=1, zone_id=21))))
    out.append((0, header(0xE5, device_clock_body(ntp=7, server=ntp_record(0, b'pool.ntp.example')))))
    out.append((0, header(0xE5, device_dst_body(state=4, dst=b'\0' * 13))))
    # Errors: zone format 7 (no zone written), zone identifier 0 and 85,
    # NTP server format 2 and an empty server (105), month 13 (101), DST
    # settings of kind 0 (clock settings that do not fit), lengths off by one.
    out.append((0, header(0xE5, device_clock_body(zone_format=7))))
    out.append((0, header(0xE5, device_clock_body(zone_format=1, zone_id=0))))
    out.append((0, header(0xE5, device_clock_body(zone_format=1, zone_id=85))))
    out.append((0, header(0xE5, device_clock_body(ntp=1, server=ntp_record(2, TFTP_SERVER6)))))
    out.append((0, header(0xE5, device_clock_body(ntp=1, server=ntp_record(0, b'')))))
    out.append((0, header(0xE5, device_clock_body(date=b'20261315120000'))))
    out.append((0, header(0xE5, device_dst_body(kind=0))))
    out.append((0, header(0xE5, device_clock_body()[:216])))
    out.append((0, header(0xE5, device_clock_body() + b'\0')))
    out.append((0, header(0xE5, device_dst_body()[:163])))
    out.append((0, header(0xE5, device_dst_body() + b'\0')))
    return out


def snmp_body(state=1, names=(b'public', b'private', b'roview', b'rwview'), password='Adm1n-pw'):
    # SNMP configure: 257 bytes.
    return creds(password=password) + bytes([state]) + b''.join(n[:32] + b'\0' * (32 - len(n[:32])) for n in names)


def snmp_requests():
    out = []
    out += both(0xD4, snmp_body())
    out += both(0xDA, b'')
    out.append((0, header(0xDA, b'\0' * 8)))
    out.append((0, header(0xD4, snmp_body(state=0, names=(b'', b'', b'', b'')))))
    out.append((0, header(0xD4, snmp_body(names=(b'public', b'', b'V' * 32, b'')))))
    # Removal mode: the community setters refuse, the view setters remove.
    out.append((0, header(0xD4, snmp_body(state=3))))
    out.append((0, header(0xD4, snmp_body(state=3, names=(b'', b'', b'roview', b'rwview')))))
    # A 21-character community, a refused character, lengths off by one,
    # a wrong password.
    out.append((0, header(0xD4, snmp_body(names=(b'c' * 21, b'rw', b'', b'')))))
    out.append((0, header(0xD4, snmp_body(names=(b'pub lic?', b'', b'', b'')))))
    out.append((0, header(0xD4, snmp_body()[:256])))
    out.append((0, header(0xD4, snmp_body() + b'\0')))
    out.append((0, header(0xD4, snmp_body(password='x'))))
    return out


def restart_requests():
    out = []
    for op in (0x103, 0xAA, 0xAB):
        # Delayed, immediate without and with the one-device target mode.
        out += both(op, creds() + struct.pack('<I', 10))
        out += both(op, creds() + struct.pack('<I', 0))
        out.append((0, header(op, creds() + struct.pack('<I', 0), mac=DEVICE_MAC, ret=0x7777)))
        # A delay beyond the signed range, a length off by one, a wrong
        # password.
        out.append((0, header(op, creds() + struct.pack('<I', 0x80000000))))
        out.append((0, header(op, creds() + struct.pack('<I', 1) + b'\0')))
        out.append((0, header(op, creds()[:127] + struct.pack('<I', 1))))
        out.append((0, header(op, creds(password='Adm1n') + struct.pack('<I', 0))))
    return out


def transfer_body(ip_type=1, server=TFTP_SERVER, url=b'image.bin', sub=1, password='Adm1n-pw'):
    # Start: credentials, sub service type, server type (TFTP), server ip
    # type, the address, a 128-byte URL.
    return creds(password=password) + bytes([sub, 1, ip_type]) + server + url[:128] + b'\0' * (128 - len(url[:128]))


def transfer_requests():
    out = []
    for op, url in ((0x100, b'fw/image.bin'), (0x101, b'backup.cfg'), (0x102, b'restore.cfg')):
        out.append((0, header(op, transfer_body(url=url))))
        out.append((0, header(op, transfer_body(ip_type=2, server=TFTP_SERVER6, url=url), v6=True)))
        out += both(op, creds() + b'\x02')
        out += both(op, creds() + b'\x03')
        # The form's length taken by the other form, a length off by one,
        # an ip type without address, an empty URL, a wrong password.
        out.append((0, header(op, transfer_body(ip_type=2, server=TFTP_SERVER6, url=url))))
        out.append((0, header(op, transfer_body(url=url), v6=True)))
        out.append((0, header(op, transfer_body(url=url) + b'\0')))
        out.append((0, header(op, transfer_body(ip_type=3, server=b'\0' * 4, url=url))))
        out.append((0, header(op, transfer_body(url=b''))))
        out.append((0, header(op, transfer_body(url=url, password='admin'))))
    return out


def bitmap(ports):
    # Port n (from 1) is logical port n - 1: bit 7 - (p mod 8) of byte
    # 4 (p div 32) + 3 - (p mod 32) div 8.
    b = bytearray(64)
    for n in ports:
        p = n - 1
        b[4 * (p // 32) + 3 - (p % 32) // 8] |= 0x80 >> (p % 8)
    return bytes(b)


def text_list(text):
    return text + b'\0' * (64 - len(text))


def vlan_body(name=b'Cameras', vid=10, tag=(1, bitmap([1, 2])), untag=(1, bitmap([3, 4, 5])), password='Adm1n-pw'):
    # VLAN configure: 294 bytes.
    return (creds(password=password) + name[:32] + b'\0' * (32 - len(name[:32])) + struct.pack('>I', vid) +
            bytes([tag[0]]) + tag[1] + bytes([untag[0]]) + untag[1])


def asv_body(vid=1, priority=5, state=1, ports=(1, bitmap([6, 7]))):
    # Surveillance VLAN configure: 202 bytes.
    return creds() + struct.pack('>IIBB', vid, priority, state, ports[0]) + ports[1]


def asv_mac_body(operation=0, kind=1, sub=2, mac=bytes([0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E]), name=b'Cam vendor'):
    # Surveillance VLAN user MAC: 157 bytes.
    return creds() + bytes([operation, kind, sub]) + mac + name[:20] + b'\0' * (20 - len(name[:20]))


def switch_requests():
    out = []
    out += both(0xD2, vlan_body())
    out += both(0xD2, vlan_body(tag=(0, text_list(b'1-4,8')), untag=(0, text_list(b'0/1/5,0/1/6'))))
    out += both(0xDC, bytes([0, 0, 0, 0, 0]))
    out += both(0xDC, bytes([1]) + struct.pack('>I', 1))
    out += both(0xD7, b'')
    out += both(0xD3, asv_body())
    out += both(0xDB, b'')
    out += both(0xD5, asv_mac_body())
    out += both(0xD6, b'')
    out += both(0xD0, b'')
    # VLAN: existing VLAN 1 renamed, the name kept, text lists "All" and
    # nothing, a list of type 2 (3008), id 0 and 4097, a name with a
    # refused character and one of 32 bytes, lengths off by one, a wrong
    # password.
    out.append((0, header(0xD2, vlan_body(name=b'Office', vid=1))))
    out.append((0, header(0xD2, vlan_body(name=b''))))
    out.append((0, header(0xD2, vlan_body(tag=(0, text_list(b'All')), untag=(0, text_list(b'none'))))))
    out.append((0, header(0xD2, vlan_body(tag=(2, bitmap([1]))))))
    out.append((0, header(0xD2, vlan_body(untag=(2, bitmap([1]))))))
    out.append((0, header(0xD2, vlan_body(tag=(0, text_list(b'9-3,x')), untag=(0, text_list(b'1-99'))))))
    out.append((0, header(0xD2, vlan_body(vid=0))))
    out.append((0, header(0xD2, vlan_body(vid=4097))))
    out.append((0, header(0xD2, vlan_body(name=b'Cam"eras?'))))
    out.append((0, header(0xD2, vlan_body(name=b'N' * 32))))
    out.append((0, header(0xD2, vlan_body()[:293])))
    out.append((0, header(0xD2, vlan_body() + b'\0')))
    out.append((0, header(0xD2, vlan_body(password='Adm1n-pw '))))
    # VLAN read: one VLAN that does not exist, ids 0 and 4097, type 2, a
    # type 1 request too short for its id.
    for body in (bytes([1]) + struct.pack('>I', 10), bytes([1]) + struct.pack('>I', 0),
                 bytes([1]) + struct.pack('>I', 4097), bytes([2, 0, 0, 0, 1]), bytes([1, 0, 0]), bytes([0])):
        out.append((0, header(0xDC, body)))
    out.append((0, header(0xD7, b'\0')))
    # Surveillance VLAN: disabled with a text list, a VLAN that does not
    # exist (3102), priority 8 (3104), a list of type 2 (3110), lengths off
    # by one.
    out.append((0, header(0xD3, asv_body(state=0, ports=(0, text_list(b'1-3'))))))
    out.append((0, header(0xD3, asv_body(ports=(0, text_list(b'0/1/1,0/1/2'))))))
    out.append((0, header(0xD3, asv_body(vid=10))))
    out.append((0, header(0xD3, asv_body(priority=8))))
    out.append((0, header(0xD3, asv_body(state=2))))
    out.append((0, header(0xD3, asv_body(ports=(2, bitmap([1]))))))
    out.append((0, header(0xD3, asv_body()[:201])))
    out.append((0, header(0xD3, asv_body() + b'\0')))
    out.append((0, header(0xDB, b'\0' * 4)))
    # User MACs: delete of an address not in the table (3204), a type
    # other than OUI, an unknown operation, the zero address, a name of 20
    # bytes, lengths off by one; a read with a body.
    out.append((0, header(0xD5, asv_mac_body(operation=1))))
    out.append((0, header(0xD5, asv_mac_body(kind=2))))
    out.append((0, header(0xD5, asv_mac_body(kind=0))))
    out.append((0, header(0xD5, asv_mac_body(operation=2))))
    out.append((0, header(0xD5, asv_mac_body(mac=b'\0' * 6))))
    out.append((0, header(0xD5, asv_mac_body(name=b'n' * 20))))
    out.append((0, header(0xD5, asv_mac_body()[:156])))
    out.append((0, header(0xD5, asv_mac_body() + b'\0')))
    out.append((0, header(0xD6, b'\0')))
    out.append((0, header(0xD0, b'\0' * 4)))
    return out


def operations():
    out = time_requests() + snmp_requests() + restart_requests() + transfer_requests() + switch_requests()
    # The debug traces of the platform (bit 0x1000000), the read-backs after
    # a switch configuration (bit 0x10) and the dumps, over one request of
    # each kind.
    for op, body in ((0xAD, sys_time_body()), (0xE5, device_clock_body()), (0xE5, device_dst_body()),
                     (0xAD, sys_time_body(ntp=1, server=ntp_record(1, bytes([198, 18, 0, 123])))),
                     (0xD4, snmp_body()), (0xD2, vlan_body()), (0xD3, asv_body()), (0xD5, asv_mac_body()),
                     (0xDC, bytes([1]) + struct.pack('>I', 1)), (0xDB, b''), (0xD6, b''), (0xD7, b''),
                     (0x100, transfer_body()), (0x103, creds() + struct.pack('<I', 10))):
        out.append((1, header(op, body)))
    return out


def requests():
    out = []
    for op in OPCODES:
        for v6 in (False, True):
            out.append((0, header(op, b'', v6)))
            if op in AUTHEN:
                out.append((0, header(op, creds(), v6)))
                # Operations with well-formed seeds of their own need no
                # guessed lengths.
                if op in SEEDED:
                    continue
                for extra in (1, 4, 8, 65, 128, 132):
                    out.append((0, header(op, creds() + bytes([1]) + b'\0' * (extra - 1), v6)))
            else:
                out.append((0, header(op, b'\0' * 4, v6)))
    out += operations()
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

# Replies as devices send them, for the client library's decoders: every
# operation's reply body in both header forms, plus answers a hostile host
# might make up (an SNMP answer that goes on, a body_len past the datagram,
# counts past the body).
DEVICE_IP = bytes([198, 18, 0, 1])


def reply(opcode, body, v6=False, ret=0, seq=1, body_len=None, ident=None):
    if ident is None:
        ident = 0x0EEE if v6 else 0xFEEE
    ip = (b'\x20\x01\x00\x02' + b'\0' * 11 + b'\x01') if v6 else DEVICE_IP
    n = len(body) if body_len is None else body_len
    return struct.pack('<HHH', ident, seq, opcode) + DEVICE_MAC + ip + struct.pack('<HHH', ret, 2, n) + body


def text_field(text, width):
    return text[:width] + b'\0' * (width - len(text[:width]))


def discovery_reply_body():
    b = bytearray(483)
    b[0:5] = b'Brand'
    b[128:135] = b'VS-2010'
    b[160:165] = b'1.4.2'
    b[198:204] = DEVICE_MAC
    b[204:215] = b'Demo-Switch'
    b[268:272] = DEVICE_IP
    b[272:274] = struct.pack('<H', 80)
    b[276:280] = bytes([255, 255, 255, 0])
    b[293:307] = b'20260315120000'
    b[312:318] = b'Switch'
    b[376:386] = b'DEMO000001'
    b[408:412] = b'LAN1'
    return bytes(b)


def snmp_answer(entries, more=False, state=1):
    b = bytes([state]) + b''.join(bytes([k]) + text_field(n, 32) for k, n in entries)
    return b + b'\0\0' + (b'\xff\xff' if more else b'\0\0')


def neighbor_entry(i):
    return (text_field(b'Cam-%d' % i, 64) + text_field(b'Network camera', 32) + text_field(b'2.0', 32) +
            bytes([0x02, 0xAA, 0, 0, 0, i]) + text_field(b'cam%d' % i, 64) + bytes([198, 18, 0, 100 + i]) +
            bytes([255, 255, 255, 0]) + b'\0' * 16 + text_field(b'LAN1', 8))


def replies():
    status = struct.pack('<iiii', 0, 0, 90000, 0)
    sys_time = (text_field(b'20260315120000', 16) + bytes([8, 0, 1, 1]) + text_field(b'pool.ntp.example', 64) +
                DST_BLOCK + bytes([0, 4, 0]))
    device_time = (text_field(b'20260315120000', 16) + bytes([0, 0, 1, 3, 30]) + struct.pack('<H', 21) +
                   bytes([1, 1]) + text_field(bytes([198, 18, 0, 123]), 64) + bytes([4, 1, 0]) + DST_BLOCK +
                   b'\0' * 20)
    vlan = (bytes([1, 1]) + text_field(b'voice', 32) + struct.pack('>I', 100) + bytes([1]) +
            text_field(bitmap([1, 2]), 64) + bytes([0]) + text_field(b'3-4', 64))
    vlan_list = bytearray(513)
    for v in (1, 100, 4095):
        vlan_list[1 + v // 8] |= 0x80 >> (v % 8)
    asv = struct.pack('>BII', 1, 100, 6) + bytes([1, 1]) + text_field(bitmap([1, 2]), 64)
    asv_macs = bytes([2]) + b''.join(bytes([1, s]) + bytes([0, 0x1A, 0x2B, 0x3C, 0x4D, s]) +
                                     text_field(b'camera-%d' % s, 20) for s in (1, 2))
    out = []
    for v6 in (False, True):
        out.append(reply(0xA1, discovery_reply_body(), v6))
        out.append(reply(0xA0, report_body(1), v6, ident=0x0FFF if v6 else 0xFFFF))
        out.append(reply(0xDA, snmp_answer([(1, b'public'), (2, b'private'), (3, b'roview'), (4, b'rwview')]), v6))
    for op in (0xD4, 0x103, 0xAA, 0xAB, 0xA4, 0xAD, 0xE5, 0xD2, 0xD3, 0xD5):
        out.append(reply(op, status))
    out.append(reply(0xD4, struct.pack('<iiii', 2001, 0, 0, 0), ret=1))
    out.append(reply(0x103, bytes(16), ret=2))
    for op in (0xE1, 0xE3):
        out.append(reply(op, bytes(129)))
        out.append(reply(op, b'\x01' + text_field(b'Set device name fail', 128), ret=1))
    out.append(reply(0xA3, struct.pack('<I', 1)))
    out.append(reply(0xA5, b''.join(struct.pack('<H', o) for o in OPCODES[:25]) + b'\0\0'))
    out.append(reply(0x200, text_field(b'fan failure', 128)))
    out.append(reply(0xE0, text_field(b'0.26', 16)))
    out.append(reply(0xAC, sys_time))
    out.append(reply(0xE4, device_time))
    out.append(reply(0xDA, snmp_answer([(3, b'V' * 32)] * 32, more=True)))
    out.append(reply(0xDA, snmp_answer([])))
    out.append(reply(0xDA, snmp_answer([], more=True)))
    out.append(reply(0xDA, snmp_answer([], state=0), ret=1))
    for op, sub, code, msg in ((0x100, 1, 0, b''), (0x100, 2, 2, b''), (0x101, 2, 0, b''), (0x102, 2, 1,
                                                                                            b'tftp transmit failed'),
                               (0x100, 2, 3, b''), (0x100, 2, 0xFF, b''), (0x101, 1, 1, b'busy')):
        out.append(reply(op, bytes([sub, code]) + text_field(msg, 128)))
    out.append(reply(0xD0, bytes([2]) + neighbor_entry(1) + neighbor_entry(2)))
    out.append(reply(0xD0, bytes([0])))
    out.append(reply(0xDC, vlan))
    out.append(reply(0xDC, bytes(vlan_list)))
    out.append(reply(0xDB, asv))
    out.append(reply(0xDB, bytes([2])))
    out.append(reply(0xD6, asv_macs))
    out.append(reply(0xD7, bytes([1, 255, 10])))
    out.append(reply(0xD7, bytes(1), ret=3301))
    # Made up: a body_len past the datagram, counts past the body, an
    # unknown name kind, a reply of the IPv6 form on an IPv4-sized datagram.
    out.append(reply(0xA3, struct.pack('<I', 1), body_len=200))
    out.append(reply(0xD0, bytes([200]) + neighbor_entry(1)))
    out.append(reply(0xD6, bytes([9]) + asv_macs[1:]))
    out.append(reply(0xD7, bytes([40, 255, 10])))
    out.append(reply(0xDA, snmp_answer([(9, b'x')])))
    out.append(reply(0xA3, struct.pack('<I', 1))[:22] + b'\x0e')
    out.append(reply(0xA3, struct.pack('<I', 1), ident=0x0EEE)[:30])
    return out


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
    # Body lengths of the operations (the header's body_len) and values of
    # their fields.
    for n in (128, 132, 157, 164, 202, 217, 228, 257, 263, 275, 294):
        lines.append('len_%d="%s"' % (n, ''.join('\\x%02x' % b for b in struct.pack('<H', n))))
    for name, value in (('date', b'20260315120000'), ('dst', DST_BLOCK), ('ntp_ipv4', b'\x01\xc6\x12\x00\x7b'),
                        ('tftp_ipv4', b'\x01\x01\x01' + TFTP_SERVER), ('vlan_1', b'\x00\x00\x00\x01'),
                        ('delay_0', b'\x00\x00\x00\x00'), ('ports_all', b'All'), ('ports_range', b'1-4,8'),
                        ('ports_unit', b'0/1/')):
        lines.append('%s="%s"' % (name, ''.join('\\x%02x' % b for b in value)))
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
    write('replies', replies())
    dictionary()
