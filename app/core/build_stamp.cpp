// The version stamps of the library (see tarnwick/build_settings.h). They are
// defined here, apart from every reader, so that the compiler never folds a
// read into a constant: a stamp rewritten in the built file is what the
// program reports.
#include "tarnwick/build_settings.h"

#define TARNWICK_STAMP_BYTES(marker) (sizeof(marker) + build_settings::kStampFieldBytes)

extern "C" {
[[gnu::used]] extern const char tarnwick_app_version_stamp[TARNWICK_STAMP_BYTES(TARNWICK_APP_VERSION_MARKER)] =
    TARNWICK_APP_VERSION_MARKER TARNWICK_BUILD_APP_VERSION;
[[gnu::used]] extern const char tarnwick_app_helper_version_stamp[TARNWICK_STAMP_BYTES(TARNWICK_APP_HELPER_VERSION_MARKER)] =
    TARNWICK_APP_HELPER_VERSION_MARKER TARNWICK_BUILD_HELPER_VERSION;
}
