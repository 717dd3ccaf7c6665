// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/protected_streams.h"

#include "tarnwick/platform/text.h"

namespace tarnwick::platform {

const char* protectedStreamReason(std::u16string_view name, const StreamOwner& owner) {
    if (owner.systemFile) {
        // The change journal, the security descriptors, the bad-cluster
        // map: the volume's own bookkeeping.
        return "belongs to the file system's own metadata";
    }
    // Only a WOF-tagged file protects this stream, and the name must match exactly, with case.
    if (owner.reparseTag == reparseTagWof && name == u"WofCompressedData") {
        return "holds the file's compressed contents";
    }
    return nullptr;
}

bool underMetadataFolder(std::u16string_view path) {
    // A leading drive prefix such as "C:" is dropped, so volume paths and drive paths are treated
    // alike.
    if (path.size() >= 2 && path[1] == u':') {
        path.remove_prefix(2);
    }
    // All leading backslashes are skipped, so "\$Extend", "\\$Extend" and "$Extend" all count.
    while (!path.empty() && path.front() == u'\\') {
        path.remove_prefix(1);
    }
    const auto end = path.find(u'\\');
    // With no further backslash, find gives npos and the whole rest is the first component; the
    // ASCII fold makes "$EXTEND" match too.
    return asciiLower(path.substr(0, end)) == u"$extend";
}

} // namespace tarnwick::platform
