// The glue functions without an exported name. They belong to the library
// like the exported ones but stay out of velld's dynamic symbol table.
#pragma once

#include "glue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GLUE(vis, body, mod, idx, name, params) GLUE_DECLARE_##vis(name, params)
#define GLUE_DECLARE_EXP(name, params)
#define GLUE_DECLARE_LOC(name, params) __attribute__((visibility("hidden"))) int name(GLUE_PARAMS params);
#include "glue_catalogue.def"
#undef GLUE_DECLARE_EXP
#undef GLUE_DECLARE_LOC

#ifdef __cplusplus
}
#endif
