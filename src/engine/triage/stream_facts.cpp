// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/stream_facts.h"

#include <QCryptographicHash>
#include <vector>

#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/error_text.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

// Hashes and keeps what the kind and the mark need while the bytes go by.
class Collector {
public:
    // For a Zone.Identifier stream it keeps one byte past zoneMarkMaxBytes, so a longer stream
    // hands the parser more than that limit; any other stream keeps contentHeadBytes. The MD5
    // context is initialised even when MD5 is not asked for.
    Collector(const std::u16string& name, HashChoice hashes)
        : hashes_(hashes),
          keep_(isZoneIdentifierName(name) ? zoneMarkMaxBytes + 1 : contentHeadBytes),
          zone_(isZoneIdentifierName(name)), sha_(QCryptographicHash::Sha256),
          sha1_(QCryptographicHash::Sha1) {
        MD5Init(md5_);
    }

    void add(std::span<const std::uint8_t> chunk) {
        // The head is filled across chunks until it reaches keep_. With a limit of 4096, a
        // 3000-byte chunk is kept whole, and only 1096 bytes of a following 2000-byte chunk are
        // kept.
        if (kept_.size() < keep_) {
            const std::size_t take = std::min(chunk.size(), keep_ - kept_.size());
            kept_.insert(kept_.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(take));
        }
        // Each digest sees every chunk, in order, but only when it was asked for.
        if (hashes_.md5) {
            MD5Update(md5_, chunk);
        }
        const QByteArrayView bytes(reinterpret_cast<const char*>(chunk.data()),
                                   qsizetype(chunk.size()));
        if (hashes_.sha256) {
            sha_.addData(bytes);
        }
        if (hashes_.sha1) {
            sha1_.addData(bytes);
        }
    }

    // How much must be read: everything for hashes, else the kept head.
    std::uint64_t readLimit() const { return hashes_.any() ? UINT64_MAX : keep_; }

    // whole is false when the read stopped or failed. The kind and mark are still worked out from
    // the head kept so far, but no digest is given for bytes only partly read.
    StreamFacts finish(bool whole) {
        StreamFacts facts;
        if (hashes_.classify) {
            facts.content = classifyContent(kept_);
        }
        if (zone_) {
            facts.zone = parseZoneIdentifier(kept_);
        }
        if (whole && hashes_.md5) {
            MD5Digest digest;
            MD5Final(md5_, digest);
            facts.md5 = MD5DigestToHex(digest);
        }
        if (whole && hashes_.sha256) {
            facts.sha256 = sha_.result().toHex().toStdString();
        }
        if (whole && hashes_.sha1) {
            facts.sha1 = sha1_.result().toHex().toStdString();
        }
        return facts;
    }

private:
    HashChoice hashes_;
    std::size_t keep_;
    bool zone_;
    std::vector<std::uint8_t> kept_;
    MD5Context md5_;
    QCryptographicHash sha_;
    QCryptographicHash sha1_;
};

} // namespace

std::string StreamFacts::kindName() const {
    // An executable or script content is checked before the mark. A stream shaped like a mark but
    // classified as one of those is therefore named by its category.
    if (content.isExecutable() || content.isScript()) {
        return std::string(categoryName(content.category));
    }
    if (isMark()) {
        return "mark";
    }
    return std::string(categoryName(content.category));
}

// Bytes in memory are the whole stream, so any digests asked for are always finished.
StreamFacts examineBytes(const std::u16string& name, std::span<const std::uint8_t> bytes,
                         HashChoice hashes) {
    Collector collector(name, hashes);
    collector.add(bytes);
    return collector.finish(true);
}

StreamFacts examineStream(const std::u16string& file, const std::u16string& name, HashChoice hashes,
                          const std::function<bool(std::uint64_t)>& progress) {
    Collector collector(name, hashes);
    std::uint64_t done = 0;
    bool stopped = false;
    std::string error;
    bool opened = false;
    // The reader is given the collector's limit, so without hashes it need read only the head. The
    // callback keeps a running byte count for progress, and returning false asks the reader to
    // stop.
    try {
        opened = TFileADS(file).ReadStreamChunks(
            u":" + name,
            [&](std::span<const std::uint8_t> chunk) {
                collector.add(chunk);
                done += chunk.size();
                if (progress && !progress(done)) {
                    stopped = true;
                    return false;
                }
                return true;
            },
            collector.readLimit());
        if (!opened) {
            // The platform's last error is read straight after the failed open, so no later call
            // replaces it.
            error = systemErrorText(platform::currentPlatform().lastError());
        }
    } catch (const StreamReadError& e) {
        error = systemErrorText(e.code());
    }
    // Stopping overrides any other reason, so a cancelled read always reports "stopped".
    if (stopped) {
        error = "stopped";
    }
    StreamFacts facts = collector.finish(error.empty());
    facts.error = error;
    return facts;
}

} // namespace tarnwick
