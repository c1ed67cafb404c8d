// The catalogue of server locations written as the locations API sends it
// (and as the "settings" document keeps it), so that tests hand the product
// a catalogue the way it receives one.
#pragma once

#include "core/locations_api.h"

#include <QString>

QString locationsBodyOf(const LocationsCatalog& catalog);
