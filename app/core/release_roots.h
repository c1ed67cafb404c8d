// The release roots built into the client: the RSA keys that sign the signed
// update channel's key certificates. They come from the build setting
// TARNWICK_RELEASE_ROOTS ("<modulus hex>:<exponent>" entries separated by
// ";"); a build without roots has the signed channel switched off.
#pragma once

#include "core/rsa_verify.h"

#include <QString>
#include <QStringList>

#include <vector>

// The roots of a setting text; an entry that does not read is left out.
std::vector<RsaPublicKey> releaseRootsOf(const QString& setting);
// The modulus texts of a setting's entries, each trimmed.
QStringList releaseRootModuliOf(const QString& setting);

// The build's roots.
std::vector<RsaPublicKey> releaseRoots();

// Whether the roots are fit for installing an update silently at start-up:
// exactly two distinct moduli (without regard to case), each 1,024 hex
// digits (4,096 bits) whose first digit is 8 or above and whose last is odd.
bool releaseRootsReadyForSilentStartup(const QStringList& moduliHex);
// The same for the build's roots.
bool releaseRootsReadyForSilentStartup();
