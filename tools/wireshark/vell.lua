-- Wireshark / tshark dissector for the vell LAN discovery and management
-- protocol (UDP ports 62976 and 62992).
--
--   tshark -X lua_script:tools/wireshark/vell.lua -r capture.pcap
--   or copy this file into the personal Lua plugins folder
--   (~/.local/lib/wireshark/plugins/).
--
-- Proxy traffic travels on the proxy's own port: use "Decode As..." (or
-- tshark -d udp.port==PORT,vell) for it.

local vell = Proto("vell", "Vell LAN Management Protocol")

local PORT_REQUEST = 62976
local PORT_REPLY = 62992

---------------------------------------------------------------------------
-- Value names

local ident_names = {
    [0xFDFD] = "Request", [0x0DFD] = "Request (IPv6 form)",
    [0xFEEE] = "Reply", [0x0EEE] = "Reply (IPv6 form)",
    [0xFFFF] = "Report", [0x0FFF] = "Report (IPv6 form)",
    [0xFDDD] = "Proxy message", [0x0DDD] = "Proxy message (IPv6 form)",
}

local opcode_names = {
    [160] = "General report", [161] = "Discovery", [162] = "Set basic info",
    [163] = "User verify", [164] = "Change id and password",
    [165] = "Query supported operations", [512] = "Device alert info",
    [212] = "SNMP configure", [218] = "SNMP get",
    [256] = "Firmware upgrade", [257] = "Configuration backup", [258] = "Configuration restore",
    [259] = "Reboot", [172] = "Get system date and time", [173] = "Set system date and time",
    [208] = "Query neighbor info", [210] = "VLAN configure", [220] = "VLAN get",
    [211] = "Surveillance VLAN configure", [219] = "Surveillance VLAN get",
    [213] = "Surveillance VLAN user MAC configure", [214] = "Surveillance VLAN user MAC get",
    [215] = "Get port number", [209] = "Access-point operation", [216] = "Access-point operation",
    [170] = "Reset", [171] = "Factory reset", [224] = "Protocol info",
    [225] = "Set IPv4 address", [227] = "Set device info",
    [228] = "Get device date and time", [229] = "Set device date and time",
}

local target_mode_names = { [0] = "All devices or the one whose MAC is given", [0x7777] = "One specific device" }

local ret_names = { [0] = "Success", [1] = "Failure", [2] = "Authentication failed" }

local error_names = {
    [0] = "No error",
    [1] = "System name not set", [2] = "IPv4 address not set", [3] = "Web port not set",
    [4] = "Subnet mask not set", [5] = "Default gateway not set", [6] = "Primary DNS not set",
    [7] = "Secondary DNS not set", [8] = "DHCP flag not set",
    [101] = "Date and time not set", [102] = "Time zone not set", [103] = "DST not set",
    [104] = "NTP enable not set", [105] = "NTP server not set",
    [1002] = "New user name too long", [1003] = "New user name empty",
    [1012] = "New password too long", [1013] = "New password empty",
    [2001] = "SNMP view table full",
    [3001] = "Invalid VLAN request", [3002] = "VLAN name not set", [3003] = "VLAN name too long",
    [3004] = "VLAN id not set", [3005] = "VLAN id too long", [3006] = "Tagged list type not set",
    [3007] = "Tagged list type too long", [3008] = "Tagged port list not set",
    [3009] = "Tagged port list too long", [3010] = "Untagged list type not set",
    [3011] = "Untagged list type too long", [3012] = "Untagged port list not set",
    [3013] = "Untagged port list too long", [3014] = "VLAN not filed",
    [3101] = "Invalid surveillance VLAN request", [3102] = "Surveillance VLAN id not set",
    [3104] = "Surveillance priority not set", [3106] = "Surveillance state not set",
    [3108] = "Surveillance list type not set", [3110] = "Surveillance port list not set",
    [3112] = "Surveillance VLAN not applied",
    [3201] = "MAC table change refused", [3202] = "MAC table hardware hook failed",
    [3203] = "MAC table full", [3204] = "MAC address unknown", [3205] = "MAC address already present",
    [3301] = "Invalid read request", [3302] = "Reply room too small",
    [65533] = "User name refused",
}

local snmp_kind_names = {
    [1] = "Read-only community", [2] = "Read-write community",
    [3] = "Read-only view", [4] = "Read-write view",
}

local list_type_names = { [0] = "Text", [1] = "Bitmap" }
local sub_service_names = { [1] = "Parameter configure", [2] = "Status query" }
local server_type_names = { [1] = "TFTP", [2] = "HTTP" }
local server_ip_type_names = { [1] = "IPv4", [2] = "IPv6" }
local transfer_status_names = {
    [0xFF] = "No transfer yet", [0] = "Done", [1] = "Failed", [2] = "Running", [3] = "Installing",
}
local start_result_names = { [0] = "Started or already running", [1] = "Refused" }
local ntp_format_names = { [0] = "Host name", [1] = "IPv4 address", [2] = "IPv6 address" }
local dst_state_names = { [4] = "Disabled", [5] = "Enabled" }
local mac_op_names = { [0] = "Add", [1] = "Delete" }
local vlan_query_names = { [0] = "VLAN list", [1] = "One VLAN" }
local set_ipv4_type_names = { [0] = "Addressing", [1] = "DNS servers" }
local set_device_type_names = { [0] = "System name", [1] = "Web port" }
local dst_kind_names = { [0] = "Clock settings" }

---------------------------------------------------------------------------
-- Fields

local F = {}
local function add_field(key, field)
    F[key] = field
end

-- Header
add_field("ident", ProtoField.uint16("vell.ident", "Identifier", base.HEX, ident_names))
add_field("seq", ProtoField.uint16("vell.seq", "Sequence", base.DEC))
add_field("opcode", ProtoField.uint16("vell.opcode", "Opcode", base.DEC, opcode_names))
add_field("mac", ProtoField.ether("vell.mac", "MAC address"))
add_field("ip", ProtoField.ipv4("vell.ip", "IPv4 address"))
add_field("ip6", ProtoField.ipv6("vell.ip6", "IPv6 address"))
add_field("ret", ProtoField.uint16("vell.ret", "Return code", base.DEC, ret_names))
add_field("target_mode", ProtoField.uint16("vell.target_mode", "Target mode", base.HEX, target_mode_names))
add_field("proto_ver", ProtoField.uint16("vell.proto_ver", "Protocol version", base.DEC))
add_field("body_len", ProtoField.uint16("vell.body_len", "Body length", base.DEC))
add_field("body", ProtoField.bytes("vell.body", "Body"))

-- Credentials
add_field("user_b64", ProtoField.string("vell.user_b64", "User name (Base64)"))
add_field("user", ProtoField.string("vell.user", "User name"))
add_field("password_b64", ProtoField.string("vell.password_b64", "Password (Base64)"))
add_field("new_user_b64", ProtoField.string("vell.new_user_b64", "New user name (Base64)"))
add_field("new_user", ProtoField.string("vell.new_user", "New user name"))
add_field("new_password_b64", ProtoField.string("vell.new_password_b64", "New password (Base64)"))

-- Execution status and text result
add_field("error_no", ProtoField.int32("vell.error_no", "Error number", base.DEC, error_names))
add_field("op_status", ProtoField.int32("vell.op_status", "Operation status", base.DEC))
add_field("wait_timer", ProtoField.int32("vell.wait_timer", "Wait timer (ms)", base.DEC))
add_field("extension", ProtoField.int32("vell.extension", "Extension", base.DEC))
add_field("failed", ProtoField.uint8("vell.failed", "Failed", base.DEC, { [0] = "No", [1] = "Yes" }))
add_field("message", ProtoField.string("vell.message", "Message"))

-- Identity and addressing
add_field("brand", ProtoField.string("vell.brand", "Brand name"))
add_field("product", ProtoField.string("vell.product", "Product name"))
add_field("model", ProtoField.string("vell.model", "Model name"))
add_field("firmware", ProtoField.string("vell.firmware", "Firmware version"))
add_field("product_type", ProtoField.uint16("vell.product_type", "Product type", base.DEC))
add_field("hw_spec", ProtoField.uint32("vell.hw_spec", "Product hardware code", base.HEX))
add_field("dev_mac", ProtoField.ether("vell.dev_mac", "Device MAC address"))
add_field("system_name", ProtoField.string("vell.system_name", "System name"))
add_field("ipv4", ProtoField.ipv4("vell.ipv4", "IPv4 address"))
add_field("web_port", ProtoField.uint16("vell.web_port", "Web port", base.DEC))
add_field("reserved", ProtoField.bytes("vell.reserved", "Reserved"))
add_field("custom_dns", ProtoField.uint8("vell.custom_dns", "Customized DNS", base.DEC))
add_field("netmask", ProtoField.ipv4("vell.netmask", "Subnet mask"))
add_field("gateway", ProtoField.ipv4("vell.gateway", "Default gateway"))
add_field("dns1", ProtoField.ipv4("vell.dns1", "Primary DNS server"))
add_field("dns2", ProtoField.ipv4("vell.dns2", "Secondary DNS server"))
add_field("dhcp", ProtoField.uint8("vell.dhcp", "DHCP", base.DEC))
add_field("category", ProtoField.string("vell.category", "Product category"))
add_field("hardware", ProtoField.string("vell.hardware", "Hardware version"))
add_field("serial", ProtoField.string("vell.serial", "Serial number"))
add_field("ifname", ProtoField.string("vell.ifname", "Interface name"))
add_field("ipv6", ProtoField.ipv6("vell.ipv6", "IPv6 address"))
add_field("ipv6_prefix", ProtoField.uint8("vell.ipv6_prefix", "IPv6 prefix length", base.DEC))
add_field("gateway6", ProtoField.ipv6("vell.gateway6", "IPv6 default gateway"))
add_field("dns1_6", ProtoField.ipv6("vell.dns1_6", "IPv6 primary DNS server"))
add_field("dns2_6", ProtoField.ipv6("vell.dns2_6", "IPv6 secondary DNS server"))
add_field("dhcp6", ProtoField.uint8("vell.dhcp6", "IPv6 DHCP", base.DEC))
add_field("alert_flag", ProtoField.uint8("vell.alert_flag", "Alert report", base.DEC))
add_field("alert_text", ProtoField.string("vell.alert_text", "Alert text"))
add_field("spec_version", ProtoField.string("vell.spec_version", "Protocol version text"))
add_field("type", ProtoField.uint8("vell.type", "Type", base.DEC))
add_field("level", ProtoField.uint32("vell.level", "User level", base.DEC, { [1] = "Administrator", [2] = "User" }))
add_field("supported", ProtoField.uint16("vell.supported_opcode", "Supported opcode", base.DEC, opcode_names))

-- Time
add_field("date_time", ProtoField.string("vell.date_time", "Date and time"))
add_field("time_zone", ProtoField.bytes("vell.time_zone", "Time zone"))
add_field("tz_hours", ProtoField.int8("vell.tz_hours", "Hours east of UTC", base.DEC))
add_field("tz_id", ProtoField.uint16("vell.tz_id", "Time zone identifier", base.DEC))
add_field("tz_format", ProtoField.uint8("vell.tz_format", "Time zone format", base.DEC,
    { [0] = "GMT offset", [1] = "Zone identifier" }))
add_field("tz_support", ProtoField.bytes("vell.tz_support", "Time zone support format"))
add_field("gmt_west", ProtoField.uint8("vell.gmt_west", "GMT offset west or zero", base.DEC))
add_field("gmt_hours", ProtoField.uint8("vell.gmt_hours", "GMT offset hours", base.DEC))
add_field("gmt_minutes", ProtoField.uint8("vell.gmt_minutes", "GMT offset minutes", base.DEC))
add_field("dst_now", ProtoField.uint8("vell.dst_now", "Daylight saving in force", base.HEX,
    { [0] = "No", [1] = "Yes", [0xFF] = "Unknown" }))
add_field("ntp_enable", ProtoField.uint8("vell.ntp_enable", "NTP enable", base.DEC))
add_field("ntp_format", ProtoField.uint8("vell.ntp_format", "NTP server format", base.DEC, ntp_format_names))
add_field("ntp_server", ProtoField.string("vell.ntp_server", "NTP server"))
add_field("ntp_support", ProtoField.uint8("vell.ntp_support", "NTP support", base.HEX))
add_field("dst_kind", ProtoField.uint8("vell.dst_kind", "Settings kind", base.DEC, dst_kind_names))
add_field("dst_state", ProtoField.uint8("vell.dst_state", "DST state", base.DEC, dst_state_names))
add_field("dst_start", ProtoField.string("vell.dst_start", "DST start"))
add_field("dst_end", ProtoField.string("vell.dst_end", "DST end"))
add_field("dst_offset", ProtoField.uint8("vell.dst_offset", "DST offset (minutes)", base.DEC))

-- SNMP
add_field("snmp_state", ProtoField.uint8("vell.snmp_state", "SNMP global state", base.HEX))
add_field("snmp_kind", ProtoField.uint8("vell.snmp_kind", "Name kind", base.DEC, snmp_kind_names))
add_field("snmp_name", ProtoField.string("vell.snmp_name", "Name"))
add_field("snmp_ro_community", ProtoField.string("vell.snmp_ro_community", "Read-only community"))
add_field("snmp_rw_community", ProtoField.string("vell.snmp_rw_community", "Read-write community"))
add_field("snmp_ro_view", ProtoField.string("vell.snmp_ro_view", "Read-only view"))
add_field("snmp_rw_view", ProtoField.string("vell.snmp_rw_view", "Read-write view"))
add_field("continuation", ProtoField.uint16("vell.continuation", "Continuation", base.HEX,
    { [0xFFFF] = "More datagrams follow", [0] = "Last datagram" }))

-- Restart
add_field("delay", ProtoField.uint32("vell.delay", "Delay (s)", base.DEC))

-- Transfers
add_field("sub_service", ProtoField.uint8("vell.sub_service", "Sub service type", base.DEC, sub_service_names))
add_field("server_type", ProtoField.uint8("vell.server_type", "Server type", base.DEC, server_type_names))
add_field("server_ip_type", ProtoField.uint8("vell.server_ip_type", "Server IP type", base.DEC, server_ip_type_names))
add_field("server_ip", ProtoField.ipv4("vell.server_ip", "Server IPv4 address"))
add_field("server_ip6", ProtoField.ipv6("vell.server_ip6", "Server IPv6 address"))
add_field("url", ProtoField.string("vell.url", "Remote file"))
add_field("start_result", ProtoField.uint8("vell.start_result", "Start result", base.DEC, start_result_names))
add_field("transfer_status", ProtoField.uint8("vell.transfer_status", "Transfer status", base.HEX, transfer_status_names))

-- Neighbours
add_field("neighbor_count", ProtoField.uint8("vell.neighbor_count", "Neighbours", base.DEC))
add_field("neighbor", ProtoField.bytes("vell.neighbor", "Neighbour"))

-- VLANs
add_field("vlan_name", ProtoField.string("vell.vlan_name", "VLAN name"))
add_field("vlan_id", ProtoField.uint32("vell.vlan_id", "VLAN id", base.DEC))
add_field("vlan_state", ProtoField.uint8("vell.vlan_state", "VLAN state", base.DEC))
add_field("vlan_query", ProtoField.uint8("vell.vlan_query", "Query type", base.DEC, vlan_query_names))
add_field("tag_type", ProtoField.uint8("vell.tag_list_type", "Tagged list type", base.DEC, list_type_names))
add_field("tag_ports", ProtoField.string("vell.tag_ports", "Tagged ports"))
add_field("untag_type", ProtoField.uint8("vell.untag_list_type", "Untagged list type", base.DEC, list_type_names))
add_field("untag_ports", ProtoField.string("vell.untag_ports", "Untagged ports"))
add_field("vlan_list", ProtoField.string("vell.vlan_list", "VLANs"))
add_field("units", ProtoField.uint8("vell.units", "Units", base.DEC))
add_field("unit_id", ProtoField.uint8("vell.unit_id", "Unit id", base.DEC))
add_field("port_count", ProtoField.uint8("vell.port_count", "Port count", base.DEC))
add_field("asv_valid", ProtoField.uint8("vell.asv_valid", "Valid", base.DEC))
add_field("asv_id", ProtoField.uint32("vell.asv_id", "Surveillance VLAN id", base.DEC))
add_field("asv_priority", ProtoField.uint32("vell.asv_priority", "Priority", base.DEC))
add_field("asv_state", ProtoField.uint8("vell.asv_state", "State", base.DEC))
add_field("mac_op", ProtoField.uint8("vell.mac_op", "Operation", base.DEC, mac_op_names))
add_field("mac_type", ProtoField.uint8("vell.mac_type", "Entry type", base.DEC, { [1] = "OUI" }))
add_field("mac_subtype", ProtoField.uint8("vell.mac_subtype", "Entry sub-type", base.DEC))
add_field("mac_addr", ProtoField.ether("vell.mac_addr", "MAC address"))
add_field("mac_name", ProtoField.string("vell.mac_name", "Entry name"))
add_field("mac_count", ProtoField.uint8("vell.mac_count", "Entries", base.DEC))

local field_list = {}
for _, f in pairs(F) do
    field_list[#field_list + 1] = f
end
vell.fields = field_list

local E = {
    short = ProtoExpert.new("vell.expert.short_body", "Body shorter than body_len",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown = ProtoExpert.new("vell.expert.unknown_opcode", "Unknown opcode",
        expert.group.UNDECODED, expert.severity.WARN),
    length = ProtoExpert.new("vell.expert.body_length", "Wrong body length for the opcode",
        expert.group.MALFORMED, expert.severity.WARN),
    short_header = ProtoExpert.new("vell.expert.short_header", "Datagram shorter than the header",
        expert.group.MALFORMED, expert.severity.ERROR),
}
vell.experts = { E.short, E.unknown, E.length, E.short_header }

---------------------------------------------------------------------------
-- Helpers

local b64chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local b64index = {}
for i = 1, #b64chars do
    b64index[b64chars:byte(i)] = i - 1
end

-- Base64 text to bytes; stops at the first character outside the alphabet.
local function base64_decode(text)
    local out, acc, bits = {}, 0, 0
    for i = 1, #text do
        local v = b64index[text:byte(i)]
        if v == nil then
            break
        end
        acc = (acc * 64 + v) % 16777216
        bits = bits + 6
        if bits >= 8 then
            bits = bits - 8
            out[#out + 1] = string.char(math.floor(acc / (2 ^ bits)) % 256)
        end
    end
    return table.concat(out)
end

-- The text of a fixed-width NUL-padded field.
local function fixed_text(range)
    local s = range:raw()
    local nul = s:find("\0", 1, true)
    if nul then
        s = s:sub(1, nul - 1)
    end
    return s
end

local function text(tree, field, body, off, len)
    if off + len > body:len() then
        return
    end
    local r = body(off, len)
    tree:add(field, r, fixed_text(r))
end

local function add(tree, field, body, off, len)
    if off + len <= body:len() then
        tree:add(field, body(off, len))
    end
end

local function add_le(tree, field, body, off, len)
    if off + len <= body:len() then
        tree:add_le(field, body(off, len))
    end
end

local function ranges(list)
    local out, i = {}, 1
    while i <= #list do
        local j = i
        while j < #list and list[j + 1] == list[j] + 1 do
            j = j + 1
        end
        out[#out + 1] = (j > i) and (list[i] .. "-" .. list[j]) or tostring(list[i])
        i = j + 1
    end
    return (#out > 0) and table.concat(out, ",") or "none"
end

-- Bitmap port list: logical port p is bit 0x80 >> (p mod 8) of byte
-- 4*(p div 32) + 3 - (p mod 32) div 8. Shown as user ports (logical + 1).
local function bitmap_ports(range)
    local ports = {}
    for p = 0, 63 do
        local byte = 4 * math.floor(p / 32) + 3 - math.floor((p % 32) / 8)
        local b = range(byte, 1):uint()
        if math.floor(b / (2 ^ (7 - p % 8))) % 2 == 1 then
            ports[#ports + 1] = p + 1
        end
    end
    return ranges(ports)
end

local function port_list(tree, type_field, list_field, body, type_off, list_off)
    if list_off + 64 > body:len() then
        return
    end
    local kind = body(type_off, 1):uint()
    tree:add(type_field, body(type_off, 1))
    local r = body(list_off, 64)
    if kind == 1 then
        tree:add(list_field, r, bitmap_ports(r))
    else
        tree:add(list_field, r, fixed_text(r))
    end
end

local function credentials(tree, body, with_new)
    if body:len() < 128 then
        return
    end
    local t = tree:add(vell, body(0, with_new and 256 or 128), "Credentials")
    local user = fixed_text(body(0, 64))
    t:add(F.user_b64, body(0, 64), user)
    t:add(F.user, body(0, 64), base64_decode(user)):set_generated()
    -- The password stays in its Base64 form.
    t:add(F.password_b64, body(64, 64), fixed_text(body(64, 64)))
    if with_new and body:len() >= 256 then
        local new_user = fixed_text(body(128, 64))
        t:add(F.new_user_b64, body(128, 64), new_user)
        t:add(F.new_user, body(128, 64), base64_decode(new_user)):set_generated()
        t:add(F.new_password_b64, body(192, 64), fixed_text(body(192, 64)))
    end
end

local function exe_status(tree, body)
    if body:len() < 16 then
        return
    end
    local t = tree:add(vell, body(0, 16), "Execution status")
    t:add_le(F.error_no, body(0, 4))
    t:add_le(F.op_status, body(4, 4))
    t:add_le(F.wait_timer, body(8, 4))
    t:add_le(F.extension, body(12, 4))
end

local function text_result(tree, body)
    if body:len() < 129 then
        return
    end
    tree:add(F.failed, body(0, 1))
    text(tree, F.message, body, 1, 128)
end

-- The 13-byte DST block: years little-endian.
local function dst_block(tree, body, off)
    if off + 13 > body:len() then
        return
    end
    local function when(o)
        return string.format("%04d-%02d-%02d %02d:%02d", body(o, 2):le_uint(), body(o + 2, 1):uint(),
            body(o + 3, 1):uint(), body(o + 4, 1):uint(), body(o + 5, 1):uint())
    end
    local t = tree:add(vell, body(off, 13), "DST block")
    t:add(F.dst_start, body(off, 6), when(off))
    t:add(F.dst_end, body(off + 6, 6), when(off + 6))
    t:add(F.dst_offset, body(off + 12, 1))
end

local function time_zone(tree, body, off)
    if off + 2 > body:len() then
        return
    end
    local t = tree:add(F.time_zone, body(off, 2))
    t:add(F.tz_hours, body(off, 1))
    t:add(F.tz_id, body(off + 1, 1))
end

local function ntp_server(tree, body, format_off, server_off)
    if server_off + 64 > body:len() then
        return
    end
    local format = body(format_off, 1):uint()
    tree:add(F.ntp_format, body(format_off, 1))
    local r = body(server_off, 64)
    if format == 1 then
        tree:add(F.ntp_server, r(0, 4), tostring(r(0, 4):ipv4()))
    elseif format == 2 then
        tree:add(F.ntp_server, r(0, 16), tostring(r(0, 16):ipv6()))
    else
        tree:add(F.ntp_server, r, fixed_text(r))
    end
end

local function gmt_offset(tree, body, off)
    if off + 3 > body:len() then
        return
    end
    local t = tree:add(vell, body(off, 3), "GMT offset")
    t:add(F.gmt_west, body(off, 1))
    t:add(F.gmt_hours, body(off + 1, 1))
    t:add(F.gmt_minutes, body(off + 2, 1))
end

---------------------------------------------------------------------------
-- Bodies

-- Discovery reply (483 bytes).
local function discovery_body(tree, b)
    text(tree, F.brand, b, 0, 64)
    text(tree, F.product, b, 64, 64)
    text(tree, F.model, b, 128, 32)
    text(tree, F.firmware, b, 160, 32)
    add_le(tree, F.product_type, b, 192, 2)
    add_le(tree, F.hw_spec, b, 194, 4)
    add(tree, F.dev_mac, b, 198, 6)
    text(tree, F.system_name, b, 204, 64)
    add(tree, F.ipv4, b, 268, 4)
    add_le(tree, F.web_port, b, 272, 2)
    add(tree, F.reserved, b, 274, 1)
    add(tree, F.custom_dns, b, 275, 1)
    add(tree, F.netmask, b, 276, 4)
    add(tree, F.gateway, b, 280, 4)
    add(tree, F.dns1, b, 284, 4)
    add(tree, F.dns2, b, 288, 4)
    add(tree, F.dhcp, b, 292, 1)
    text(tree, F.date_time, b, 293, 16)
    time_zone(tree, b, 309)
    add(tree, F.dst_now, b, 311, 1)
    text(tree, F.category, b, 312, 32)
    text(tree, F.hardware, b, 344, 32)
    text(tree, F.serial, b, 376, 32)
    text(tree, F.ifname, b, 408, 8)
    add(tree, F.ipv6, b, 416, 16)
    add(tree, F.ipv6_prefix, b, 432, 1)
    add(tree, F.gateway6, b, 433, 16)
    add(tree, F.dns1_6, b, 449, 16)
    add(tree, F.dns2_6, b, 465, 16)
    add(tree, F.dhcp6, b, 481, 1)
    add(tree, F.alert_flag, b, 482, 1)
end

-- General report (295 bytes).
local function report_body(tree, b)
    text(tree, F.product, b, 0, 64)
    text(tree, F.category, b, 64, 32)
    text(tree, F.firmware, b, 96, 32)
    add(tree, F.dev_mac, b, 128, 6)
    text(tree, F.hardware, b, 134, 32)
    text(tree, F.serial, b, 166, 32)
    text(tree, F.system_name, b, 198, 64)
    add(tree, F.ipv4, b, 262, 4)
    add(tree, F.netmask, b, 266, 4)
    text(tree, F.ifname, b, 270, 8)
    add(tree, F.ipv6, b, 278, 16)
    add(tree, F.ipv6_prefix, b, 294, 1)
end

-- One neighbour entry (230 bytes).
local function neighbor_entry(tree, b, off)
    text(tree, F.product, b, off, 64)
    text(tree, F.category, b, off + 64, 32)
    text(tree, F.firmware, b, off + 96, 32)
    add(tree, F.dev_mac, b, off + 128, 6)
    text(tree, F.system_name, b, off + 134, 64)
    add(tree, F.ipv4, b, off + 198, 4)
    add(tree, F.netmask, b, off + 202, 4)
    add(tree, F.ipv6, b, off + 206, 16)
    text(tree, F.ifname, b, off + 222, 8)
end

local function upgrade_block(tree, b, off)
    if off >= b:len() then
        return
    end
    local t = tree:add(vell, b(off), "Upgrade information")
    local sub = b(off, 1):uint()
    t:add(F.sub_service, b(off, 1))
    if sub ~= 1 or off + 3 > b:len() then
        return
    end
    t:add(F.server_type, b(off + 1, 1))
    t:add(F.server_ip_type, b(off + 2, 1))
    local iptype = b(off + 2, 1):uint()
    local url = off + 3
    if iptype == 1 then
        add(t, F.server_ip, b, off + 3, 4)
        url = off + 7
    elseif iptype == 2 then
        add(t, F.server_ip6, b, off + 3, 16)
        url = off + 19
    end
    text(t, F.url, b, url, 128)
end

local function vlan_list(tree, b, off)
    if off + 512 > b:len() then
        return
    end
    -- VLAN v is bit 0x80 >> (v mod 8) of byte v div 8.
    local ids = {}
    for v = 1, 4095 do
        local byte = b(off + math.floor(v / 8), 1):uint()
        if math.floor(byte / (2 ^ (7 - v % 8))) % 2 == 1 then
            ids[#ids + 1] = v
        end
    end
    tree:add(F.vlan_list, b(off, 512), ranges(ids))
end

-- Request bodies by opcode; each returns the expected lengths (or nil).
local requests = {}
local replies = {}

requests[162] = function(t, b)
    credentials(t, b)
    text(t, F.system_name, b, 128, 64)
    add(t, F.ipv4, b, 192, 4)
    add_le(t, F.web_port, b, 196, 2)
    add(t, F.custom_dns, b, 199, 1)
    add(t, F.netmask, b, 200, 4)
    add(t, F.gateway, b, 204, 4)
    add(t, F.dns1, b, 208, 4)
    add(t, F.dns2, b, 212, 4)
    add(t, F.dhcp, b, 216, 1)
    add(t, F.ipv6, b, 217, 16)
    add(t, F.ipv6_prefix, b, 233, 1)
    add(t, F.gateway6, b, 234, 16)
    add(t, F.dns1_6, b, 250, 16)
    add(t, F.dns2_6, b, 266, 16)
    add(t, F.dhcp6, b, 282, 1)
    return { 283 }
end
requests[163] = function(t, b) credentials(t, b); return { 128 } end
requests[164] = function(t, b) credentials(t, b, true); return { 256 } end
requests[165] = function(t, b, h)
    if h.proto_ver == 1 then
        credentials(t, b)
        return { 128 }
    elseif h.proto_ver == 2 then
        return { 0 }
    end
end
requests[225] = function(t, b)
    credentials(t, b)
    if b:len() < 129 then
        return
    end
    local kind = b(128, 1):uint()
    t:add(F.type, b(128, 1)):append_text(" (" .. (set_ipv4_type_names[kind] or "unknown") .. ")")
    if kind == 0 then
        add(t, F.dhcp, b, 129, 1)
        add(t, F.ipv4, b, 130, 4)
        add(t, F.netmask, b, 134, 4)
        add(t, F.gateway, b, 138, 4)
        return { 142 }
    elseif kind == 1 then
        add(t, F.custom_dns, b, 129, 1)
        add(t, F.dns1, b, 130, 4)
        add(t, F.dns2, b, 134, 4)
        return { 138 }
    end
end
requests[227] = function(t, b)
    credentials(t, b)
    if b:len() < 129 then
        return
    end
    local kind = b(128, 1):uint()
    t:add(F.type, b(128, 1)):append_text(" (" .. (set_device_type_names[kind] or "unknown") .. ")")
    if kind == 0 then
        text(t, F.system_name, b, 129, 64)
        return { 193 }
    elseif kind == 1 then
        add_le(t, F.web_port, b, 129, 2)
        return { 131 }
    end
end
requests[172] = function(t, b) credentials(t, b); return { 128 } end
requests[173] = function(t, b)
    credentials(t, b)
    text(t, F.date_time, b, 128, 16)
    time_zone(t, b, 144)
    add(t, F.dst_state, b, 146, 1)
    add(t, F.ntp_enable, b, 147, 1)
    if b:len() >= 226 then
        ntp_server(t, b, 225, 148)
    end
    dst_block(t, b, 212)
    return { 228 }
end
requests[228] = function() return { 0 } end
requests[229] = function(t, b)
    credentials(t, b)
    if b:len() < 129 then
        return { 217, 164 }
    end
    t:add(F.dst_kind, b(128, 1))
    if b(128, 1):uint() == 0 then
        add(t, F.ntp_enable, b, 129, 1)
        ntp_server(t, b, 130, 131)
        text(t, F.date_time, b, 195, 16)
        add(t, F.tz_format, b, 211, 1)
        gmt_offset(t, b, 212)
        add_le(t, F.tz_id, b, 215, 2)
        return { 217 }
    end
    add(t, F.dst_state, b, 129, 1)
    dst_block(t, b, 131)
    return { 164 }
end
requests[212] = function(t, b)
    credentials(t, b)
    add(t, F.snmp_state, b, 128, 1)
    text(t, F.snmp_ro_community, b, 129, 32)
    text(t, F.snmp_rw_community, b, 161, 32)
    text(t, F.snmp_ro_view, b, 193, 32)
    text(t, F.snmp_rw_view, b, 225, 32)
    return { 257 }
end
local function restart_request(t, b)
    credentials(t, b)
    add_le(t, F.delay, b, 128, 4)
    return { 132 }
end
requests[259] = function(t, b)
    restart_request(t, b)
    if b:len() >= 132 then
        return nil -- at least 132 bytes
    end
    return { 132 }
end
requests[170] = restart_request
requests[171] = restart_request
local function transfer_request(t, b, h)
    credentials(t, b)
    upgrade_block(t, b, 128)
    if b:len() > 128 and b(128, 1):uint() == 1 then
        return { h.v6 and 275 or 263 }
    end
end
requests[256] = transfer_request
requests[257] = transfer_request
requests[258] = transfer_request
requests[210] = function(t, b)
    credentials(t, b)
    text(t, F.vlan_name, b, 128, 32)
    add(t, F.vlan_id, b, 160, 4)
    port_list(t, F.tag_type, F.tag_ports, b, 164, 165)
    port_list(t, F.untag_type, F.untag_ports, b, 229, 230)
    return { 294 }
end
requests[220] = function(t, b)
    if b:len() >= 1 then
        t:add(F.vlan_query, b(0, 1))
        if b(0, 1):uint() == 1 then
            add(t, F.vlan_id, b, 1, 4)
        end
    end
end
requests[215] = function() return { 0 } end
requests[211] = function(t, b)
    credentials(t, b)
    add(t, F.asv_id, b, 128, 4)
    add(t, F.asv_priority, b, 132, 4)
    add(t, F.asv_state, b, 136, 1)
    port_list(t, F.tag_type, F.tag_ports, b, 137, 138)
    return { 202 }
end
requests[213] = function(t, b)
    credentials(t, b)
    add(t, F.mac_op, b, 128, 1)
    add(t, F.mac_type, b, 129, 1)
    add(t, F.mac_subtype, b, 130, 1)
    add(t, F.mac_addr, b, 131, 6)
    text(t, F.mac_name, b, 137, 20)
    return { 157 }
end
requests[214] = function() return { 0 } end

local status_ops = { 162, 164, 173, 229, 212, 259, 170, 171, 210, 211, 213 }
for _, op in ipairs(status_ops) do
    replies[op] = function(t, b) exe_status(t, b); return { 16 } end
end
replies[161] = function(t, b) discovery_body(t, b); return { 483 } end
replies[163] = function(t, b) add_le(t, F.level, b, 0, 4); return { 4 } end
replies[165] = function(t, b)
    local n = math.floor(b:len() / 2)
    for i = 0, n - 1 do
        local op = b(2 * i, 2):le_uint()
        if op == 0 then
            break
        end
        t:add_le(F.supported, b(2 * i, 2))
    end
end
replies[512] = function(t, b) text(t, F.alert_text, b, 0, 128); return { 128 } end
replies[224] = function(t, b) text(t, F.spec_version, b, 0, 16); return { 16 } end
replies[225] = function(t, b) text_result(t, b); return { 129 } end
replies[227] = replies[225]
replies[172] = function(t, b)
    text(t, F.date_time, b, 0, 16)
    time_zone(t, b, 16)
    add(t, F.dst_now, b, 18, 1)
    add(t, F.ntp_enable, b, 19, 1)
    if b:len() >= 98 then
        ntp_server(t, b, 97, 20)
    end
    dst_block(t, b, 84)
    add(t, F.ntp_support, b, 98, 1)
    return { 100 }
end
replies[228] = function(t, b)
    text(t, F.date_time, b, 0, 16)
    add(t, F.tz_support, b, 16, 2)
    gmt_offset(t, b, 18)
    add_le(t, F.tz_id, b, 21, 2)
    add(t, F.ntp_enable, b, 23, 1)
    ntp_server(t, b, 24, 25)
    add(t, F.ntp_support, b, 89, 1)
    add(t, F.dst_now, b, 90, 1)
    dst_block(t, b, 92)
    return { 125 }
end
replies[218] = function(t, b)
    if b:len() < 5 then
        return { 5 }
    end
    t:add(F.snmp_state, b(0, 1))
    local n = math.floor((b:len() - 5) / 33)
    for j = 0, n - 1 do
        local e = t:add(vell, b(1 + 33 * j, 33), "Name " .. j)
        e:add(F.snmp_kind, b(1 + 33 * j, 1))
        text(e, F.snmp_name, b, 2 + 33 * j, 32)
    end
    add(t, F.continuation, b, 3 + 33 * n, 2)
    if (b:len() - 5) % 33 ~= 0 then
        return { 5 + 33 * n }
    end
end
local function transfer_reply(t, b)
    if b:len() < 2 then
        return { 130 }
    end
    local kind = b(0, 1):uint()
    t:add(F.sub_service, b(0, 1))
    if kind == 1 then
        t:add(F.start_result, b(1, 1))
    elseif kind == 2 then
        t:add(F.transfer_status, b(1, 1))
    end
    text(t, F.message, b, 2, 128)
    return { 130 }
end
replies[256] = transfer_reply
replies[257] = transfer_reply
replies[258] = transfer_reply
replies[208] = function(t, b)
    if b:len() < 1 then
        return
    end
    t:add(F.neighbor_count, b(0, 1))
    local n = math.floor((b:len() - 1) / 230)
    for i = 0, n - 1 do
        local off = 1 + 230 * i
        local e = t:add(F.neighbor, b(off, 230))
        neighbor_entry(e, b, off)
    end
end
replies[220] = function(t, b)
    if b:len() < 1 then
        return
    end
    local kind = b(0, 1):uint()
    t:add(F.vlan_query, b(0, 1))
    if kind == 1 and b:len() >= 168 then
        add(t, F.vlan_state, b, 1, 1)
        text(t, F.vlan_name, b, 2, 32)
        add(t, F.vlan_id, b, 34, 4)
        port_list(t, F.tag_type, F.tag_ports, b, 38, 39)
        port_list(t, F.untag_type, F.untag_ports, b, 103, 104)
        return { 168 }
    end
    vlan_list(t, b, 1)
    return { 513 }
end
replies[215] = function(t, b)
    if b:len() < 1 then
        return
    end
    t:add(F.units, b(0, 1))
    local n = b(0, 1):uint()
    for i = 0, n - 1 do
        add(t, F.unit_id, b, 1 + 2 * i, 1)
        add(t, F.port_count, b, 2 + 2 * i, 1)
    end
end
replies[219] = function(t, b)
    add(t, F.asv_valid, b, 0, 1)
    if b:len() >= 75 then
        add(t, F.asv_id, b, 1, 4)
        add(t, F.asv_priority, b, 5, 4)
        add(t, F.asv_state, b, 9, 1)
        port_list(t, F.tag_type, F.tag_ports, b, 10, 11)
    end
end
replies[214] = function(t, b)
    if b:len() < 1 then
        return
    end
    t:add(F.mac_count, b(0, 1))
    local n = math.floor((b:len() - 1) / 28)
    for i = 0, n - 1 do
        local off = 1 + 28 * i
        local e = t:add(vell, b(off, 28), "Entry " .. i)
        add(e, F.mac_type, b, off, 1)
        add(e, F.mac_subtype, b, off + 1, 1)
        add(e, F.mac_addr, b, off + 2, 6)
        text(e, F.mac_name, b, off + 8, 20)
    end
end

---------------------------------------------------------------------------
-- The dissector

-- Stands in for a body of no bytes: the body functions only ask its length.
local EMPTY_BODY = { len = function() return 0 end }

local function contains(list, n)
    for _, v in ipairs(list) do
        if v == n then
            return true
        end
    end
    return false
end

function vell.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    if len < 2 then
        return 0
    end
    local ident = tvb(0, 2):le_uint()
    local v6 = ident < 0x1000
    local hlen = v6 and 34 or 22
    pinfo.cols.protocol = "VELL"
    local root = tree:add(vell, tvb(), "Vell LAN Management Protocol")
    if len < hlen then
        root:add_proto_expert_info(E.short_header)
        return len
    end

    local h = {
        ident = ident,
        v6 = v6,
        opcode = tvb(4, 2):le_uint(),
        ret = tvb(v6 and 28 or 16, 2):le_uint(),
        proto_ver = tvb(v6 and 30 or 18, 2):le_uint(),
        body_len = tvb(v6 and 32 or 20, 2):le_uint(),
    }
    local kind
    if ident == 0xFDFD or ident == 0x0DFD then
        kind = "request"
    elseif ident == 0xFEEE or ident == 0x0EEE then
        kind = "reply"
    elseif ident == 0xFFFF or ident == 0x0FFF then
        kind = "report"
    elseif ident == 0xFDDD or ident == 0x0DDD then
        -- A proxy's requests go to the relay's server socket; replies go
        -- back to the proxy's own port.
        kind = (pinfo.dst_port == PORT_REPLY) and "request" or "reply"
    else
        kind = "unknown"
    end

    local hdr = root:add(vell, tvb(0, hlen), "Header")
    hdr:add_le(F.ident, tvb(0, 2))
    hdr:add_le(F.seq, tvb(2, 2))
    hdr:add_le(F.opcode, tvb(4, 2))
    hdr:add(F.mac, tvb(6, 6))
    if v6 then
        hdr:add(F.ip6, tvb(12, 16))
    else
        hdr:add(F.ip, tvb(12, 4))
    end
    local ret_off = v6 and 28 or 16
    hdr:add_le(F.ret, tvb(ret_off, 2))
    if kind == "request" then
        hdr:add_le(F.target_mode, tvb(ret_off, 2))
    end
    hdr:add_le(F.proto_ver, tvb(ret_off + 2, 2))
    hdr:add_le(F.body_len, tvb(ret_off + 4, 2))

    local opname = opcode_names[h.opcode]
    local info = (opname or string.format("Opcode %d", h.opcode)) .. " " .. kind
    if kind == "reply" then
        info = info .. " (" .. (ret_names[h.ret] or ("ret " .. h.ret)) .. ")"
    end
    pinfo.cols.info = info
    root:append_text(", " .. info)
    if not opname then
        root:add_proto_expert_info(E.unknown, string.format("Unknown opcode %d", h.opcode))
    end

    local have = len - hlen
    local blen = h.body_len
    if have < blen then
        root:add_proto_expert_info(E.short, string.format("Body of %d bytes, body_len %d", have, blen))
        blen = have
    end
    -- An empty body still goes through its operation's function, so that a
    -- missing body is reported like any other wrong length.
    local body, bt = EMPTY_BODY, root
    if blen > 0 then
        body = tvb(hlen, blen):tvb()
        bt = root:add(F.body, tvb(hlen, blen))
    end

    local fn
    if kind == "report" then
        fn = function(t, b) report_body(t, b); return { 295 } end
    elseif kind == "request" then
        fn = requests[h.opcode]
    elseif kind == "reply" then
        fn = replies[h.opcode]
    end
    if fn then
        local ok, expect = pcall(fn, bt, body, h)
        if ok and expect and not contains(expect, blen) then
            root:add_proto_expert_info(E.length,
                string.format("Body of %d bytes; %s %s takes %s", blen, opname or "this opcode", kind,
                    table.concat(expect, " or ")))
        end
    end
    return len
end

local udp = DissectorTable.get("udp.port")
udp:add(PORT_REQUEST, vell)
udp:add(PORT_REPLY, vell)
