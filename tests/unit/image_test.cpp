// The emulated firmware image: its format, the checks of the flash write,
// the flashed version, and the boot time of a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fw_fixture.h"
#include "fw_image.h"
#include "fw_services.h"

namespace {

// The header, byte by byte, as the format lays it out.
std::string header_of(const std::string &model, const std::string &version, uint32_t length, uint32_t crc)
{
    // Assembled by hand instead of through fw_image_header_bytes, so that the encoder can be
    // compared with it. The parts add up to 80 bytes: 8 of magic, 32 of model, 32 of version and
    // two 4-byte numbers.
    std::string h = "VELLDIMG";
    // The text must not exceed 32 bytes, since the unsigned subtraction would wrap and ask for a
    // huge padding string.
    h += model + std::string(32 - model.size(), '\0');
    h += version + std::string(32 - version.size(), '\0');
    // Both numbers go out most significant byte first, so a length of 9 becomes 00 00 00 09.
    for (uint32_t v : {length, crc})
        for (int shift = 24; shift >= 0; shift -= 8)
            h.push_back(static_cast<char>(v >> shift));
    return h;
}

// The checksum covers the payload alone. A changed model or version therefore does not show up as
// a checksum error.
std::string image_of(const std::string &model, const std::string &version, const std::string &payload)
{
    return header_of(model, version, static_cast<uint32_t>(payload.size()),
                     fw_image_crc32(payload.data(), payload.size())) +
           payload;
}

void write_binary(const std::filesystem::path &p, const std::string &bytes)
{
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the complete file is
    // there for the next call. Opening it truncates whatever an earlier case left.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FwImage, CrcAndHeaderBytes)
{
    EXPECT_EQ(fw_image_crc32("", 0), 0u);
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(fw_image_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(fw_image_crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // Passing the checksum of the first part as the third argument continues it: "1234" followed
    // by "56789" gives the same value as all nine digits at once.
    EXPECT_EQ(fw_image_crc32("56789", 5, fw_image_crc32("1234", 4)), 0xCBF43926u) << "continued";

    fw_image_header h{"VS-2010", "1.1.0", 9, 0xCBF43926u};
    const std::string bytes = fw_image_header_bytes(h);
    ASSERT_EQ(bytes.size(), FW_IMAGE_HEADER_LEN);
    EXPECT_EQ(bytes, header_of("VS-2010", "1.1.0", 9, 0xCBF43926u));
    // The length starts at offset 72 and the checksum at 76. The explicit size of 8 is needed
    // because the literal begins with NUL bytes.
    EXPECT_EQ(bytes.substr(72), std::string("\x00\x00\x00\x09\xCB\xF4\x39\x26", 8));

    fw_image_header back;
    ASSERT_TRUE(fw_image_header_parse(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &back));
    EXPECT_EQ(back.model, "VS-2010");
    EXPECT_EQ(back.version, "1.1.0");
    EXPECT_EQ(back.length, 9u);
    EXPECT_EQ(back.crc, 0xCBF43926u);
}

TEST(FwImage, WhatIsNotAHeader)
{
    // Every bad header is derived from this valid one, so each case fails for one reason. The
    // model field spans offsets 8 to 39 and the version field 40 to 71.
    const std::string good = header_of("VS-2010", "1.1.0", 0, 0);
    // Copies the good header and replaces a single byte. Offset 8 + 20 lies behind the NUL of the
    // seven-character model, where only padding is allowed.
    auto changed = [&](size_t off, char c) {
        std::string h = good;
        h[off] = c;
        return h;
    };
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"another magic", changed(0, 'v')},
        {"a model without its NUL", good.substr(0, 8) + std::string(32, 'M') + good.substr(40)},
        {"bytes after the model's NUL", changed(8 + 20, 'x')},
        {"an empty version", good.substr(0, 40) + std::string(32, '\0') + good.substr(72)},
        {"a line break in the version", changed(41, '\n')},
        {"a byte over 0x7E in the model", changed(9, '\xC3')},
        {"79 bytes", good.substr(0, 79)},
    };
    // Only the verdict matters here, so no output record is passed.
    for (const auto &c : cases)
        EXPECT_FALSE(fw_image_header_parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(),
                                           nullptr))
            << c.what;
    // The fields are 32 bytes wide and must keep one for the NUL, which makes 31 characters the
    // longest valid text.
    EXPECT_TRUE(fw_image_text_valid(std::string(31, 'v')));
    EXPECT_FALSE(fw_image_text_valid(std::string(32, 'v')));
    EXPECT_FALSE(fw_image_text_valid(""));
}

// Each refusal has its own result and journal line, and leaves the flash as
// it was; an accepted image is flashed whole.
TEST(FwUpgrade, ImageChecks)
{
    DeviceRoot root;
    // With the 80-byte header this payload makes an image of 1314 bytes, the figure in the journal
    // lines below.
    const std::string payload(1234, 'k');
    const std::string flashed = image_of("VS-2010", "1.0.5", "old");
    const std::string good = image_of("VS-2010", "1.1.0", payload);
    std::string bad_crc = good;
    // One flipped bit keeps the size right, so the length check passes and only the checksum can
    // refuse the image.
    bad_crc[FW_IMAGE_HEADER_LEN + 100] ^= 1;
    std::string bad_crc_field = good;
    // Offset 79 is the last header byte, the low byte of the stored checksum. Here the payload is
    // intact and the header is wrong.
    bad_crc_field[79] ^= 0x80;
    // Two cases are shorter than a header yet differ in result: "abc" does not begin with the
    // magic and counts as no header, while the first 40 bytes of a good image do and count as cut
    // short.
    struct Case {
        const char *what;
        std::string bytes;
        int rc;
        const char *journal; // after "sal_sys_fwImage_write /tmp/tmp_vmlinux.bix "
    } cases[] = {
        {"no header", std::string(2000, 'z'), SAL_FWIMAGE_NO_HEADER, "refused: no header"},
        {"three bytes", "abc", SAL_FWIMAGE_NO_HEADER, "refused: no header"},
        {"a header cut short", good.substr(0, 40), SAL_FWIMAGE_TRUNCATED, "refused: header cut short"},
        {"a payload cut short", good.substr(0, good.size() - 1), SAL_FWIMAGE_TRUNCATED,
         "refused: 1313 bytes, the header says 1314"},
        {"a byte too many", good + "x", SAL_FWIMAGE_OVERSIZED, "refused: 1315 bytes, the header says 1314"},
        {"another model", image_of("VS-24", "1.1.0", payload), SAL_FWIMAGE_WRONG_MODEL,
         "refused: for model VS-24"},
        {"a changed payload byte", bad_crc, SAL_FWIMAGE_BAD_CRC, nullptr},
        {"a changed checksum", bad_crc_field, SAL_FWIMAGE_BAD_CRC, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The flash is refilled for each case, so the comparison after the call proves that this
        // refusal left it alone.
        write_binary(root.dir() / "mnt/flash/image.bix", flashed);
        write_binary(root.dir() / "tmp/tmp_vmlinux.bix", c.bytes);
        // Journal lines accumulate, so the file is removed to leave just the line of this case.
        std::filesystem::remove(root.dir() / "var/log/firmware.log");
        EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), c.rc);
        EXPECT_EQ(root.read("mnt/flash/image.bix"), flashed);
        // A refusal must not leave a partly written file beside the flashed image.
        EXPECT_FALSE(std::filesystem::exists(root.dir() / "mnt/flash/image.bix.tmp"));
        const std::string journal = root.read("var/log/firmware.log");
        // A null journal marks the checksum cases, where only the start of the line is compared
        // and the rest is left open.
        if (c.journal)
            EXPECT_EQ(journal, std::string("sal_sys_fwImage_write /tmp/tmp_vmlinux.bix ") + c.journal + "\n");
        else
            EXPECT_EQ(journal.rfind("sal_sys_fwImage_write /tmp/tmp_vmlinux.bix refused: checksum ", 0), 0u)
                << journal;
    }

    write_binary(root.dir() / "tmp/tmp_vmlinux.bix", good);
    std::filesystem::remove(root.dir() / "var/log/firmware.log");
    EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0);
    EXPECT_EQ(root.read("mnt/flash/image.bix"), good);
    EXPECT_EQ(root.read("var/log/firmware.log"),
              "sal_sys_fwImage_write /tmp/tmp_vmlinux.bix 1314 bytes version 1.1.0\n");

    // The device's model is the profile's.
    root.write("etc/velld/device.conf", "model = VS-24\n");
    // The profile was rewritten after the firmware had been in use, so its state is reset before
    // the new model is expected to count.
    fw_emul_reset();
    write_binary(root.dir() / "tmp/tmp_vmlinux.bix", good);
    EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), SAL_FWIMAGE_WRONG_MODEL);
    // An empty payload has length 0 and checksum 0, and the file is exactly the 80 header bytes.
    write_binary(root.dir() / "tmp/tmp_vmlinux.bix", image_of("VS-24", "7.0", ""));
    EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0) << "a header and no payload";
}

TEST(FwUpgrade, ImageCheckOffWritesAnyBytes)
{
    DeviceRoot root;
    root.write("etc/velld/device.conf", "image_check = 0\n");
    write_binary(root.dir() / "tmp/tmp_vmlinux.bix", "not an image");
    EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), 0);
    EXPECT_EQ(root.read("mnt/flash/image.bix"), "not an image");
    // With the check off the journal line gives the size but no version, as these 12 bytes carry
    // no header.
    EXPECT_EQ(root.read("var/log/firmware.log"), "sal_sys_fwImage_write /tmp/tmp_vmlinux.bix 12 bytes\n");
    // Only the value 0 is shown to turn the check off: "yes" and a missing key both leave it on.
    // The new setting takes effect without fw_emul_reset.
    for (const char *on : {"image_check = 1\n", "image_check = yes\n", ""}) {
        root.write("etc/velld/device.conf", on);
        EXPECT_EQ(sal_sys_fwImage_write("/tmp/tmp_vmlinux.bix", 0), SAL_FWIMAGE_NO_HEADER) << on;
    }
}

// The version of the flashed image stands for the profile's, for the
// running device and for its factory state alike.
TEST(FwUpgrade, FlashedVersionWinsOverTheProfile)
{
    DeviceRoot root;
    root.write("etc/velld/device.conf", "firmware = 2.0.0\n");
    EXPECT_STREQ(fds_sys_firmwareversionStr_ret(), "2.0.0");
    write_binary(root.dir() / "mnt/flash/image.bix", image_of("VS-2010", "3.1.4-rc1", "payload"));
    // Each change of the flashed image is followed by a reset, so the version is asked of a fresh
    // firmware state.
    fw_emul_reset();
    EXPECT_STREQ(fds_sys_firmwareversionStr_ret(), "3.1.4-rc1");
    EXPECT_EQ(fw_factory_device().firmware, "3.1.4-rc1");
    EXPECT_EQ(fw_flashed_version(), "3.1.4-rc1");
    // Flashed without a header (image_check = 0): the profile's.
    write_binary(root.dir() / "mnt/flash/image.bix", "raw bytes");
    fw_emul_reset();
    EXPECT_STREQ(fds_sys_firmwareversionStr_ret(), "2.0.0");
    // An image without a header yields an empty string here, while the running device reports the
    // profile's version.
    EXPECT_EQ(fw_flashed_version(), "");
}

TEST(FwBoot, ProfileSecondsAndTheRestartedEnvironment)
{
    DeviceRoot root;
    struct Case {
        const char *profile;
        long seconds;
    } cases[] = {
        {"", 0}, {"boot_seconds = 3\n", 3}, {"boot_seconds = 3600\n", 3600}, {"boot_seconds = 3601\n", 0},
        {"boot_seconds = -1\n", 0}, {"boot_seconds = 2.5\n", 0}, {"boot_seconds = soon\n", 0},
        {"boot_seconds =\n", 0},
    };
    for (const auto &c : cases) {
        root.write("etc/velld/device.conf", c.profile);
        // Whole seconds up to 3600 are taken. Anything else becomes 0 and is not clamped, so 3601
        // gives 0 and not 3600.
        EXPECT_EQ(fw_boot_seconds(), c.seconds) << c.profile;
    }

    // Stands for a process that was itself started with a boot time: the old 9 must be replaced,
    // not passed on next to the new 3. VELLD_FW_BOOTX shares the prefix, so a match on the name
    // without its "=" would wrongly drop it.
    setenv("VELLD_FW_BOOT", "9", 1);
    setenv("VELLD_FW_BOOTX", "kept", 1);
    auto count = [](const std::vector<std::string> &env, const std::string &entry) {
        return std::count(env.begin(), env.end(), entry);
    };
    auto env = fw_boot_environment(3);
    EXPECT_EQ(count(env, "VELLD_FW_BOOT=3"), 1);
    EXPECT_EQ(count(env, "VELLD_FW_BOOT=9"), 0);
    EXPECT_EQ(count(env, "VELLD_FW_BOOTX=kept"), 1);
    // The device root has to reach the restarted process, or it would not find the same device
    // files.
    EXPECT_EQ(count(env, "VELLD_ROOT=" + root.dir().string()), 1);
    // A boot time of 0 leaves the variable out altogether, although this process still has it set
    // to 9.
    env = fw_boot_environment(0);
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string &e) { return e.rfind("VELLD_FW_BOOT=", 0) == 0; }),
              0);
    // The environment belongs to the whole process, so it is cleaned for the tests that follow.
    unsetenv("VELLD_FW_BOOT");
    unsetenv("VELLD_FW_BOOTX");

    // The journal names the boot time of a restart that has one.
    fw_restart_capture(true);
    root.write("etc/velld/device.conf", "boot_seconds = 3\n");
    // Capture is on, so the restart is counted and the test process goes on. The profile is read
    // again at each call, which is why the second reboot logs no boot time.
    EXPECT_EQ(sal_sys_reboot(), 0);
    root.write("etc/velld/device.conf", "");
    EXPECT_EQ(sal_sys_reboot(), 0);
    EXPECT_EQ(fw_restart_captured(), 2);
    fw_restart_capture(false);
    EXPECT_EQ(root.read("var/log/firmware.log"), "sal_sys_reboot boot 3 s\nsal_sys_reboot\n");
}

} // namespace
