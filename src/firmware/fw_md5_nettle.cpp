// MD5 through nettle.
#include <nettle/md5.h>

#include "fw_md5.h"

// Hashes the whole buffer in one call, with no state kept between calls.
void fw_md5(const uint8_t *data, size_t length, uint8_t digest[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, length, data);
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
}
