// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the scan adds to a stream's JSON and CSV record from the catalogue of
// known streams: "known" (the entry's name and the stream's class, or null).

#include <optional>
#include <string>

#include "tarnwick/engine/known_streams.h"

namespace tarnwick::cli {

std::string knownJsonMember(const KnownStream* entry, std::optional<KnownClass> cls);
std::string knownCsvHeader(); // ",known_name,known_class"
std::string knownCsvFields(const KnownStream* entry, std::optional<KnownClass> cls);

} // namespace tarnwick::cli
