// Emulated firmware: the "key = value" files it reads (the device profile
// etc/velld/device.conf and the protocol settings etc/velld/vell.conf).
// velld-lab writes device profiles and reads them with the same parser.
#pragma once

#include <map>
#include <string>

// "key = value" lines, "#" comments; blanks around key and value do not
// count, a line without "=" or without a key is passed over, and a key
// given again takes its last value. Missing file: empty map.
std::map<std::string, std::string> fw_read_keyvals(const std::string &path);

// The text without the blanks (spaces, tabs, line ends) around it.
std::string fw_trim(const std::string &s);
