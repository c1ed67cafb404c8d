// The helper's version stamp: read without running the file by the
// self-upgrade (CodeSigning::shortVersion), and by the program itself as its
// version, so the two can never differ. It lives apart from its reader so
// that a stamp rewritten by the packaging step is what the helper reports.
#define TARNWICK_HELPER_VERSION_MARKER "TWHELPER-SHORT-VERSION:"

extern "C" {
// The marker, the version and zeros up to a field of 32 bytes.
[[gnu::used]] extern const char tarnwick_helper_version_stamp[sizeof(TARNWICK_HELPER_VERSION_MARKER) + 32] =
    TARNWICK_HELPER_VERSION_MARKER TARNWICK_HELPER_VERSION;
}
