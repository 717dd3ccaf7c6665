// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the catalogue of known streams comes from: the program's own (installed
// beside it in share/tarnwick, or the source tree's when run from the build
// tree) and the user's ($XDG_CONFIG_HOME/tarnwick/known-streams, else
// ~/.config/...), which adds entries and overrides the program's.
//
// Failure: never throws; lines left out and a missing program catalogue are
// listed in `problems`, and whatever was read is still used.

#include <string>
#include <vector>

#include "tarnwick/engine/known_streams.h"

namespace tarnwick {

struct LoadedCatalogue {
    KnownStreams streams;
    std::vector<CatalogueProblem> problems;
};

// Needs an application object (the program's folder).
LoadedCatalogue loadKnownStreams();

// One catalogue for the window's lifetime, loaded on first use (thread-safe).
const LoadedCatalogue& sharedKnownStreams();

// The class a stream shows in the window: its entry's, with protected the
// program's own finding (see KnownStreams::effectiveClass).
struct KnownLookup {
    const KnownStream* entry = nullptr;
    std::optional<KnownClass> cls;
};
KnownLookup lookUpKnown(std::u16string_view stream, bool protectedByProgram);

std::string userKnownStreamsPath();

// "FILE:LINE: REASON", as a warning prints it.
std::string describe(const CatalogueProblem& problem);

} // namespace tarnwick
