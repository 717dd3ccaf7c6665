// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owning handles for libntfs-3g's objects: each is closed (or put back)
// when its handle goes. A close whose result matters (an inode written back
// in a write session) releases the handle and closes it by hand.

#include <memory>

#include "ntfs3g.h"

namespace tarnwick::ntfs {

struct InodeCloser {
    void operator()(ntfs_inode* ni) const { ntfs_inode_close(ni); }
};
struct AttributeCloser {
    void operator()(ntfs_attr* na) const { ntfs_attr_close(na); }
};
struct SearchContextCloser {
    void operator()(ntfs_attr_search_ctx* ctx) const { ntfs_attr_put_search_ctx(ctx); }
};

using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;
using Attribute = std::unique_ptr<ntfs_attr, AttributeCloser>;
using SearchContext = std::unique_ptr<ntfs_attr_search_ctx, SearchContextCloser>;

} // namespace tarnwick::ntfs
