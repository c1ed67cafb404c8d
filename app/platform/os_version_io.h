// The "X-Tw-OS" header of this machine, read once per process: a fact that
// could not be read stays missing until the next start.
#pragma once

#include <QString>

QString osVersionHeader();
