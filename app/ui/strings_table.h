// The constant table of every UI text: a key and its Russian and English text.
#pragma once

#include <cstddef>
#include <span>

struct StringsEntry {
    const char* key;
    const char* ru;
    const char* en;
};

// Every entry, in the table's own order (ui/strings_table.cpp).
std::span<const StringsEntry> stringsTable();
