// The "X-Tw-OS" header: "<major>.<minor>.<patch>" and the processor word, in
// the one shape the server accepts; anything else is sent as nothing.
#pragma once

#include <QString>

// "14.5.0 arm64"; the empty text when the result would not fit the server's format.
QString formatOsHeader(const QString& processorWord, int patch, int major, int minor);

// The version part of an OS header: trimmed, up to the first blank.
QString numericOsVersion(const QString& osHeader);
