// SPDX-License-Identifier: GPL-3.0-or-later
#include "known_records.h"

#include "output.h"

namespace tarnwick::cli {

namespace {

// A stream the program protects may have no entry: its class is still told.
std::string entryName(const KnownStream* entry) {
    return entry ? entry->name : std::string();
}

} // namespace

std::string knownJsonMember(const KnownStream* entry, std::optional<KnownClass> cls) {
    if (!cls) {
        return ",\"known\":null";
    }
    return ",\"known\":{\"name\":" + jsonString(std::string_view(entryName(entry))) +
           ",\"class\":\"" + std::string(knownClassName(*cls)) + "\"}";
}

std::string knownCsvHeader() {
    return ",known_name,known_class";
}

std::string knownCsvFields(const KnownStream* entry, std::optional<KnownClass> cls) {
    return "," + csvField(cls ? entryName(entry) : std::string()) + "," +
           (cls ? std::string(knownClassName(*cls)) : std::string());
}

} // namespace tarnwick::cli
