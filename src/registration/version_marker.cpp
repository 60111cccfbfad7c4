// The library's version and the kind of its build, as tools read them from
// the file without loading it (`dudiv --version`, `dudiv inspect`). The
// marker is not exported: it is data in the file, not an entry point.
#include "dudiv_version.h"

#if defined(DUDIV_ITK_HEADER)
#define DUDIV_BUILD_KIND "server"
#else
#define DUDIV_BUILD_KIND "stand-in"
#endif

extern "C" {
// External linkage, so that no compiler drops it as unused.
extern const char duDiv_version_marker[];
const char duDiv_version_marker[] =
    DUDIV_VERSION_MARKER_PREFIX DUDIV_VERSION " " DUDIV_BUILD_KIND;
}
