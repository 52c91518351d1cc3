// Accounts, the password digest, alerts and the reboot wait time.
#include <cstdlib>
#include <cstring>

#include "fw_services.h"
#include "vell_debug.h"
#include "vell_platform.h"
#include "vell_platform_fields.h"

namespace {

constexpr char kAlertInfo[] = "Test device got a critical event";

} // namespace

int vell_platform_get_user(vell_if *, vell_user *user)
{
    if (!user)
        return -1;
    if (!user->name[0])
        return -2;
    std::memset(pf_users, 0, sizeof(pf_users));
    char name[33] = {};
    char stored[65] = {};
    if (sal_sys_web_passwd_get(name, stored) != 0)
        return -1;
    name[32] = '\0';
    stored[64] = '\0';
    if (std::strcmp(user->name, name) == 0) {
        std::memcpy(user->password, stored, sizeof(stored));
        user->level = 1;
        user->digest = 1;
        vell_user &web = pf_users[0];
        vell_platform_copy_text(web.name, sizeof(web.name), name);
        std::memcpy(web.password, stored, sizeof(stored));
        web.level = 1;
        web.digest = 1;
    }
    // The stored form leaves no copy on the stack.
    std::memset(stored, 0, sizeof(stored));
    return 0;
}

// A user name the account accepts: 1 to 32 printable ASCII characters
// without blanks (0x21 to 0x7E). The firmware's account record holds 32
// characters; a longer name is refused rather than cut, which would leave an
// account that no one can log in to, and a line break or other control
// character would not survive the startup configuration.
bool vell_platform_user_name_ok(const char *name, size_t size)
{
    const size_t n = strnlen(name, size);
    if (n < 1 || n > 32)
        return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

// Results: -1 no record, -2 empty name, -3 a name the account does not
// accept, -4 the stored form of the password cannot be formed, -5 the
// firmware refused the account. Nothing is stored unless the stored form is
// complete.
int vell_platform_set_user(vell_if *, const vell_user *user)
{
    if (!user)
        return -1;
    if (!user->name[0])
        return -2;
    if (!vell_platform_user_name_ok(user->name, sizeof(user->name)))
        return -3;
    uint8_t record[SAL_WEB_ACCOUNT_RECORD_LEN] = {};
    char plain[65] = {};
    std::memcpy(record, user->name, strnlen(user->name, 32));
    std::memcpy(plain, user->password, strnlen(user->password, 64));
    char *stored = reinterpret_cast<char *>(record + 33);
    int rc = 0;
    if (sal_util_password_encrypt(plain, 0, stored) != 0 || stored[0] == '\0' || strnlen(stored, 65) > 64)
        rc = -4;
    else if (sal_sys_web_passwd_set(record) != 0)
        rc = -5;
    std::memset(plain, 0, sizeof(plain));
    std::memset(record, 0, sizeof(record));
    return rc;
}

int orv_vell_platform_encrypt(const uint8_t *password, char *out, int len)
{
    if (!password || !out || len < 0)
        return -1;
    char digest[65] = {};
    if (sal_util_md5_hash(password, len, digest) != 0 || digest[0] == '\0') {
        std::memset(digest, 0, sizeof(digest));
        return -1;
    }
    char *encoded = sal_util_base64_encode(digest, static_cast<int>(strnlen(digest, sizeof(digest))));
    std::memset(digest, 0, sizeof(digest));
    // No digest (the hash failed) encodes to nothing: no stored form.
    if (!encoded || !*encoded) {
        std::free(encoded);
        return -1;
    }
    const size_t n = strnlen(encoded, 64);
    std::memcpy(out, encoded, n);
    out[n] = '\0';
    std::free(encoded);
    return 0;
}

int
vell_platform_get_if_alert_report(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    if (int rc = vell_platform_check_room(buf, len, 1); rc != 0)
        return rc;
    return 0;
}

int
vell_platform_get_if_alert_report_info(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    if (int rc = vell_platform_check_room(buf, len, 128); rc != 0)
        return rc;
    std::memcpy(buf, kAlertInfo, sizeof(kAlertInfo));
    return 0;
}

int
vell_platform_get_if_reboot_wait_time(vell_if *intf, void *buf, int *len)
{
    (void)intf;
    return vell_platform_get_bytes(buf, len, &pf_rebootWaitTime, 4);
}
