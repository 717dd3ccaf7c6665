// SPDX-License-Identifier: GPL-3.0-or-later
#include "mft_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "ntfs/libntfs3g/cached_device.h"
#include "ntfs/libntfs3g/ntfs3g.h"
#include "ntfs/record.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;

namespace {

constexpr std::uint64_t firstUserRecord = 16, rootRecord = 5;
constexpr std::uint8_t flagDirectory = 1, flagMainData = 2, flagFolded = 4;
// A record with an attribute list, and a folder holding one: their streams
// and listings are read through libntfs-3g, which follows the list (see
// hasAttributeList).
constexpr std::uint8_t flagListed = 8, flagHoldsListed = 16;
// Below this many records one thread parses the whole $MFT: a thread costs
// more than it saves.
constexpr std::uint64_t parallelRecords = 65536;

// Where the $MFT's bytes lie on the volume, run by run.
struct MftRun {
    std::uint64_t firstByte, endByte; // in the $MFT
    std::uint64_t volumeByte;         // where firstByte lies
};

// The runs of the $MFT's first `bytes` bytes; empty unless they cover them
// without a hole.
std::vector<MftRun> mftRuns(ntfs_volume* vol, std::uint64_t bytes) {
    std::vector<MftRun> runs;
    if (ntfs_attr_map_whole_runlist(vol->mft_na) != 0 || !vol->mft_na->rl) {
        return runs;
    }
    const unsigned bits = vol->cluster_size_bits;
    const s64 limit = s64(1) << (62 - bits);
    std::uint64_t covered = 0;
    for (const runlist_element* rl = vol->mft_na->rl; rl->length > 0 && covered < bytes; ++rl) {
        if (rl->lcn < 0 || rl->vcn < 0 || rl->lcn >= limit || rl->vcn >= limit ||
            rl->length >= limit || std::uint64_t(rl->vcn) << bits != covered) {
            return {};
        }
        const std::uint64_t end = std::uint64_t(rl->vcn + rl->length) << bits;
        runs.push_back({covered, end, std::uint64_t(rl->lcn) << bits});
        covered = end;
    }
    if (covered < bytes) {
        return {};
    }
    return runs;
}

// Reads the $MFT's bytes [offset, offset + count) through `reader`.
bool readMft(sources::Reader& reader, const std::vector<MftRun>& runs, std::uint64_t offset,
             std::size_t count, unsigned char* out) {
    auto run = std::upper_bound(runs.begin(), runs.end(), offset,
                                [](std::uint64_t at, const MftRun& r) { return at < r.endByte; });
    while (count > 0) {
        if (run == runs.end()) {
            return false;
        }
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, run->endByte - offset));
        const std::int64_t got = reader.read(out, n, run->volumeByte + (offset - run->firstByte));
        if (got != std::int64_t(n)) {
            return false;
        }
        out += n;
        offset += n;
        count -= n;
        ++run;
    }
    return true;
}

} // namespace

MftExtent mftExtent(ntfs_volume* vol) {
    MftExtent extent;
    if (!vol || !vol->mft_na || vol->mft_record_size == 0) {
        return extent;
    }
    const std::uint64_t recordSize = vol->mft_record_size;
    const s64 initialized = std::min(vol->mft_na->initialized_size, vol->mft_na->data_size);
    extent.claimed = initialized > 0 ? std::uint64_t(initialized) / recordSize : 0;
    const unsigned bits = vol->cluster_size_bits;
    const s64 limit = s64(1) << (62 - bits);
    const std::uint64_t clusters = vol->nr_clusters > 0 ? std::uint64_t(vol->nr_clusters) : 0;
    std::uint64_t bytes =
        std::min<std::uint64_t>({std::uint64_t(std::max<s64>(vol->mft_na->allocated_size, 0)),
                                 std::min<std::uint64_t>(clusters, std::uint64_t(limit)) << bits});
    if (ntfs_attr_map_whole_runlist(vol->mft_na) == 0 && vol->mft_na->rl) {
        // A hole, a run outside the volume or a gap ends what can be read.
        std::uint64_t covered = 0;
        for (const runlist_element* rl = vol->mft_na->rl; rl->length > 0 && covered < bytes; ++rl) {
            if (rl->lcn < 0 || rl->vcn < 0 || rl->length >= limit || rl->lcn >= limit ||
                rl->vcn >= limit || std::uint64_t(rl->vcn) << bits != covered ||
                std::uint64_t(rl->lcn) + std::uint64_t(rl->length) > clusters) {
                break;
            }
            covered += std::uint64_t(rl->length) << bits;
        }
        bytes = std::min(bytes, covered);
    }
    extent.onVolume = std::min(extent.claimed, bytes / recordSize);
    return extent;
}

struct MftIndex::Builder {
    struct PendingLink {
        std::uint32_t slot;   // the part's own slot until joined
        std::uint64_t parent; // reference: number and sequence
        std::uint32_t nameOffset;
        std::uint16_t nameLength;
    };
    struct PendingStream {
        std::uint32_t slot;
        Stream stream;
    };
    struct Extension {
        std::uint64_t base; // reference: number and sequence
        std::uint64_t number;
        bool hasMain = false;
        std::uint64_t mainSize = 0;
        std::size_t firstLink, linkCount, firstStream, streamCount;
    };

    // What one run of records adds. Runs are parsed side by side, each into
    // its own part, and joined in record order, so that the index is the
    // same as from one pass. Slots and name offsets are the part's own until
    // then.
    struct Part {
        Record* records; // its own stretch of the index's records
        std::size_t recordCount = 0;
        Large<char16_t>& names;
        Large<std::uint32_t>& slotOf; // shared; each part writes its own records
        Large<PendingLink> links;
        std::vector<PendingStream> streams;
        std::vector<Extension> extensions;
        std::vector<PendingLink> extensionLinks;
        std::vector<Stream> extensionStreams;
        std::vector<Damaged> damaged;
        bool copyFolders = false;
        std::vector<std::uint64_t> folderNumbers;
        Large<unsigned char> folderBytes;

        // The record being added, decoded; its vectors keep their room.
        record::Decoded decoded;

        void damage(std::uint64_t record, const char* why) {
            if (damaged.size() < 4096) {
                damaged.push_back({record, why});
            }
        }

        std::uint32_t pool(const record::Name& name) {
            const auto offset = std::uint32_t(names.size());
            names.resize(offset + name.units);
            char16_t* out = names.data() + offset;
            for (std::size_t i = 0; i < name.units; ++i) {
                out[i] = name.unitAt(i);
            }
            return offset;
        }

        // What a decoded record adds: its names other than DOS names, and
        // its data streams (a large stream spans several records: its first
        // piece carries the size).
        struct Found {
            bool hasMain = false;
            std::uint64_t mainSize = 0;
            std::vector<PendingLink> links;
            std::vector<Stream> streams;
        } found;

        void collect() {
            found.hasMain = false;
            found.links.clear();
            found.streams.clear();
            for (const record::FileName& n : decoded.names) {
                if (n.nameType != record::nameTypeDos) {
                    found.links.push_back({0, n.parent, pool(n.name), std::uint16_t(n.name.units)});
                }
            }
            for (const record::Attribute& a : decoded.attributes) {
                if (a.type != record::typeData || a.lowestVcn() != 0) {
                    continue;
                }
                if (a.nameUnits == 0) {
                    found.hasMain = true;
                    found.mainSize = a.dataSize();
                } else {
                    found.streams.push_back({a.dataSize(), pool(a.name()), a.nameUnits});
                }
            }
        }

        // A base record becomes a slot with its links and streams; an
        // extension record is kept aside until its base is known.
        void addRecord(std::uint64_t number, std::span<const unsigned char> bytes) {
            if (const auto why = record::decodeAttributes(bytes, decoded);
                why != record::Rejection::None) {
                damage(number, record::describe(why));
                return;
            }
            const record::Header& header = decoded.header;
            collect();
            if (header.base != 0) {
                Extension e{header.base,
                            number,
                            found.hasMain,
                            found.mainSize,
                            extensionLinks.size(),
                            found.links.size(),
                            extensionStreams.size(),
                            found.streams.size()};
                extensions.push_back(e);
                extensionLinks.insert(extensionLinks.end(), found.links.begin(), found.links.end());
                extensionStreams.insert(extensionStreams.end(), found.streams.begin(),
                                        found.streams.end());
                return;
            }
            if (number < firstUserRecord && number != rootRecord) {
                return;
            }
            if (!decoded.hasStandard) {
                damage(number, "it has no standard information");
                return;
            }
            const auto slot = std::uint32_t(recordCount);
            Record& r = records[recordCount++];
            r.number = std::uint32_t(number);
            r.sequence = header.sequence;
            r.created = decoded.standard.created;
            r.written = decoded.standard.written;
            r.accessed = decoded.standard.accessed;
            r.attributes = decoded.standard.attributes;
            r.flags = std::uint8_t((header.isDirectory() ? flagDirectory : 0) |
                                   (found.hasMain ? flagMainData : 0) |
                                   (decoded.hasList ? flagListed : 0));
            r.dataSize = found.mainSize;
            r.firstStream = 0;
            r.streamCount = 0;
            r.childBegin = 0;
            r.childCount = 0;
            slotOf[number] = slot;
            for (auto link : found.links) {
                link.slot = slot;
                links.push_back(link);
            }
            for (const auto& s : found.streams) {
                streams.push_back({slot, s});
            }
        }

        // One chunk of records as read, fixups applied in place.
        void addChunk(std::uint64_t first, unsigned char* buffer, std::size_t n,
                      std::size_t recordSize) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::span<unsigned char> rec(buffer + i * recordSize, recordSize);
                const std::uint64_t number = first + i;
                const record::Header header = record::readHeader(rec);
                if (!record::headerFits(rec, recordSize)) {
                    if (header.inUse()) {
                        damage(number, record::describe(record::Rejection::BadHeader));
                    }
                    continue;
                }
                if (!header.inUse()) {
                    continue; // free, or a deleted file
                }
                if (copyFolders && header.isDirectory()) {
                    folderNumbers.push_back(number);
                    folderBytes.insert(folderBytes.end(), rec.begin(), rec.end());
                }
                if (!record::applyFixups(rec)) {
                    damage(number, record::describe(record::Rejection::Torn));
                    continue;
                }
                addRecord(number, rec);
            }
        }
    };

    MftIndex& index;
    Large<std::uint32_t> slotOf;    // record number -> records index
    std::vector<PendingLink> links; // names from extension records
    std::vector<PendingStream> streams;
    std::vector<Extension> extensions;
    std::vector<PendingLink> extensionLinks;
    std::vector<Stream> extensionStreams;
    struct JoinedLinks {
        const Large<PendingLink>* links;
        std::uint32_t slotBase, nameBase;
    };
    std::vector<JoinedLinks> joinedLinks; // each part's own, in record order
    std::uint32_t joinedRecords = 0;
    unsigned parts = 1; // threads that parse, and later sort

    // Appends a part parsed after the ones already joined: its records move
    // down to follow theirs, its slots and name offsets past theirs.
    void join(Part& part, std::uint64_t firstRecord, std::uint64_t endRecord) {
        const auto slotBase = joinedRecords;
        // The first part parses straight into the index's names.
        const bool direct = &part.names == &index.names_;
        const auto nameBase = direct ? 0u : std::uint32_t(index.names_.size());
        Record* const to = index.records_.data() + slotBase;
        if (part.records != to) {
            std::memmove(to, part.records, part.recordCount * sizeof(Record));
        }
        joinedRecords += std::uint32_t(part.recordCount);
        if (!direct) {
            index.names_.insert(index.names_.end(), part.names.begin(), part.names.end());
        }
        if (slotBase != 0) {
            for (std::uint64_t n = firstRecord; n < endRecord; ++n) {
                if (slotOf[n] != None) {
                    slotOf[n] += slotBase;
                }
            }
        }
        // Its names are placed from where they are (a million of them).
        joinedLinks.push_back({&part.links, slotBase, nameBase});
        for (auto s : part.streams) {
            s.slot += slotBase;
            s.stream.nameOffset += nameBase;
            streams.push_back(s);
        }
        const std::size_t linkBase = extensionLinks.size(), streamBase = extensionStreams.size();
        for (auto e : part.extensions) {
            e.firstLink += linkBase;
            e.firstStream += streamBase;
            extensions.push_back(e);
        }
        for (auto l : part.extensionLinks) {
            l.nameOffset += nameBase;
            extensionLinks.push_back(l);
        }
        for (auto s : part.extensionStreams) {
            s.nameOffset += nameBase;
            extensionStreams.push_back(s);
        }
        for (const auto& d : part.damaged) {
            if (index.damaged_.size() < 4096) {
                index.damaged_.push_back(d);
            }
        }
    }

    // The record a reference names, when it is live with that sequence.
    std::uint32_t live(std::uint64_t reference) const {
        const std::uint64_t number = reference & 0xFFFFFFFFFFFFull;
        if (number >= slotOf.size() || slotOf[number] == None) {
            return None;
        }
        const std::uint32_t slot = slotOf[number];
        return index.records_[slot].sequence == std::uint16_t(reference >> 48) ? slot : None;
    }

    // An extension record belongs to its base only through the base's
    // attribute list, which libntfs-3g follows: a stray copy, one whose base
    // is itself or has no list, is never part of a file. Files with a list
    // are read through libntfs-3g anyway; their names placed here let the
    // folder checks compare them.
    void foldExtensions() {
        for (const auto& e : extensions) {
            const std::uint32_t slot = live(e.base);
            if (slot == None || (e.base & 0xFFFFFFFFFFFFull) == e.number ||
                !(index.records_[slot].flags & flagListed)) {
                continue; // left over from a deleted file, or no part of one
            }
            Record& r = index.records_[slot];
            r.flags |= flagFolded;
            if (e.hasMain && !(r.flags & flagMainData)) {
                r.flags |= flagMainData;
                r.dataSize = e.mainSize;
            }
            for (std::size_t i = 0; i < e.linkCount; ++i) {
                auto link = extensionLinks[e.firstLink + i];
                link.slot = slot;
                links.push_back(link);
            }
            for (std::size_t i = 0; i < e.streamCount; ++i) {
                streams.push_back({slot, extensionStreams[e.firstStream + i]});
            }
        }
    }

    void placeStreams() {
        std::stable_sort(
            streams.begin(), streams.end(),
            [](const PendingStream& a, const PendingStream& b) { return a.slot < b.slot; });
        index.streams_.reserve(streams.size());
        for (std::size_t i = 0; i < streams.size();) {
            const std::uint32_t slot = streams[i].slot;
            Record& r = index.records_[slot];
            r.firstStream = std::uint32_t(index.streams_.size());
            for (; i < streams.size() && streams[i].slot == slot; ++i) {
                index.streams_.push_back(streams[i].stream);
            }
            r.streamCount =
                std::uint16_t(std::min<std::size_t>(index.streams_.size() - r.firstStream, 0xFFFF));
            // Pieces from several records: in the attribute list's order.
            if (r.flags & flagFolded) {
                std::sort(index.streams_.begin() + r.firstStream, index.streams_.end(),
                          [&](const Stream& a, const Stream& b) {
                              return index.collate(index.pooled(a.nameOffset, a.nameLength),
                                                   index.pooled(b.nameOffset, b.nameLength)) < 0;
                          });
            }
        }
        streams = {};
    }

    void placeLinks() {
        // Each name under its live parent folder; the root is nobody's child.
        std::size_t total = links.size();
        for (const auto& joined : joinedLinks) {
            total += joined.links->size();
        }
        Large<std::uint32_t> parentOf;
        parentOf.reserve(total);
        index.links_.reserve(total + 1);
        // A folder has one name: a second one (never written by the system)
        // could make a folder its own ancestor.
        std::vector<bool> named(index.records_.size());
        const auto place = [&](std::uint32_t slot, const PendingLink& l, std::uint32_t nameBase) {
            const Record& r = index.records_[slot];
            if (r.number == rootRecord || ((r.flags & flagDirectory) && named[slot])) {
                return;
            }
            const std::uint32_t parent = live(l.parent);
            if (parent == None || !(index.records_[parent].flags & flagDirectory)) {
                return; // orphaned, or under a metadata folder
            }
            index.links_.push_back({slot, l.nameOffset + nameBase, l.nameLength});
            parentOf.push_back(parent);
            named[slot] = true;
            if (r.flags & flagListed) {
                index.records_[parent].flags |= flagHoldsListed;
            }
        };
        for (const auto& joined : joinedLinks) {
            for (const auto& l : *joined.links) {
                place(l.slot + joined.slotBase, l, joined.nameBase);
            }
        }
        for (const auto& l : links) {
            place(l.slot, l, 0);
        }
        links = {};
        for (const std::uint32_t parent : parentOf) {
            ++index.records_[parent].childCount;
        }
        std::uint32_t next = 0;
        for (auto& r : index.records_) {
            r.childBegin = next;
            next += r.childCount;
            r.childCount = 0;
        }
        index.children_.reserve(parentOf.size());
        index.children_.resize(parentOf.size());
        for (std::uint32_t i = 0; i < parentOf.size(); ++i) {
            Record& p = index.records_[parentOf[i]];
            index.children_[p.childBegin + p.childCount++] = i;
        }
        const auto byName = [&](std::uint32_t a, std::uint32_t b) {
            const int c = index.collate(index.name(a), index.name(b));
            return c != 0 ? c < 0 : a < b;
        };
        const auto sortFolders = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                const Record& r = index.records_[i];
                std::sort(index.children_.begin() + r.childBegin,
                          index.children_.begin() + r.childBegin + r.childCount, byName);
            }
        };
        // Each thread sorts the folders of its share of the names.
        std::vector<std::thread> helpers;
        std::size_t from = 0;
        for (unsigned part = 1; part < parts; ++part) {
            const std::size_t to =
                std::size_t(std::partition_point(
                                index.records_.begin() + std::ptrdiff_t(from), index.records_.end(),
                                [&](const Record& r) {
                                    return r.childBegin < parentOf.size() * part / parts;
                                }) -
                            index.records_.begin());
            helpers.emplace_back(sortFolders, from, to);
            from = to;
        }
        sortFolders(from, index.records_.size());
        for (auto& t : helpers) {
            t.join();
        }
        const std::uint32_t root = slotOf.size() > rootRecord ? slotOf[rootRecord] : None;
        if (root != None) {
            index.rootLink_ = std::uint32_t(index.links_.size());
            index.links_.push_back({root, 0, 0});
        }
    }
};

namespace {

// The volume's upper-case table, for the index's name order.
std::vector<char16_t> upcaseTable(ntfs_volume* vol) {
    std::vector<char16_t> table;
    if (vol->upcase && vol->upcase_len) {
        table.resize(vol->upcase_len);
        for (u32 i = 0; i < vol->upcase_len; ++i) {
            table[i] = char16_t(le16_to_cpu(vol->upcase[i]));
        }
    }
    return table;
}

} // namespace

// The build's steps: read and parse the records in parts, keep the folders'
// records where asked, then join the parts and tie names and streams to
// their records.
struct MftIndex::Build {
    ntfs_volume* vol;
    std::size_t recordSize;
    std::uint64_t count; // records on the volume
    unsigned parts;
    MftIndex& index;
    Builder& builder;
    std::vector<Builder::Part> runs;
    std::vector<Large<char16_t>> ownNames; // parts after the first
    std::vector<MftRun> runsOnVolume;      // empty: the parts read by turns

    std::uint64_t firstRecord(unsigned part) const { return count * part / parts; }

    // Each part writes its records from where its run of record numbers
    // starts (it holds at most one per number); the join moves them down.
    // The array is reserved untouched.
    void prepareParts(bool wantFolders) {
        index.records_.reserve(count);
        index.records_.resize(count);
        ownNames.resize(parts - 1);
        runs.reserve(parts);
        for (unsigned i = 0; i < parts; ++i) {
            runs.push_back({index.records_.data() + firstRecord(i), 0,
                            i == 0 ? index.names_ : ownNames[i - 1], builder.slotOf});
        }
        // Each part reads through a reader of its own where the mount
        // allows, so that the reads too run side by side; else they take
        // turns through libntfs-3g.
        if (parts > 1) {
            runsOnVolume = mftRuns(vol, count * recordSize);
        }
        for (auto& run : runs) {
            run.copyFolders = wantFolders && !runsOnVolume.empty();
        }
    }

    // Large sequential reads; libntfs-3g maps the $MFT's own runs, also
    // when the $MFT needs an attribute list. False when a read fails.
    bool parseParts() {
        const std::size_t chunkRecords = std::max<std::size_t>(1, (1u << 20) / recordSize);
        std::mutex reading;
        std::atomic<bool> failed{false};
        const auto parseRun = [&](unsigned part) {
            Builder::Part& run = runs[part];
            const std::uint64_t from = firstRecord(part), to = firstRecord(part + 1);
            if (run.copyFolders) {
                // Room, untouched until used, for a folder in every eighth record.
                run.folderBytes.reserve(std::size_t((to - from) / 8 + 1) * recordSize);
            }
            run.links.reserve(to - from);
            run.names.reserve(part == 0 ? count * 16 : (to - from) * 16);
            Large<unsigned char> buffer(chunkRecords * recordSize);
            const std::unique_ptr<sources::Reader> own =
                runsOnVolume.empty() ? nullptr : openReaderAgain(vol);
            for (std::uint64_t first = from; first < to && !failed; first += chunkRecords) {
                const std::size_t n =
                    std::size_t(std::min<std::uint64_t>(chunkRecords, to - first));
                const s64 want = s64(n * recordSize);
                s64 got = 0;
                if (own) {
                    if (!readMft(*own, runsOnVolume, first * recordSize, std::size_t(want),
                                 buffer.data())) {
                        failed = true;
                        return;
                    }
                } else {
                    std::lock_guard lock(reading);
                    while (got < want) {
                        const s64 r = ntfs_attr_pread(vol->mft_na, s64(first * recordSize) + got,
                                                      want - got, buffer.data() + got);
                        if (r <= 0) {
                            failed = true;
                            return;
                        }
                        got += r;
                    }
                }
                run.addChunk(first, buffer.data(), n, recordSize);
            }
        };
        std::vector<std::thread> helpers;
        for (unsigned part = 1; part < parts; ++part) {
            helpers.emplace_back(parseRun, part);
        }
        parseRun(0);
        for (auto& t : helpers) {
            t.join();
        }
        return !failed;
    }

    // The folders' records as read, ordered by where each lies on the
    // volume; a record split over two of the $MFT's runs is left out.
    void keepFolderRecords(RecordCopies& folders) {
        std::vector<std::pair<std::uint64_t, const unsigned char*>> found;
        for (const Builder::Part& run : runs) {
            for (std::size_t i = 0; i < run.folderNumbers.size(); ++i) {
                const std::uint64_t at = run.folderNumbers[i] * recordSize;
                const auto piece = std::upper_bound(
                    runsOnVolume.begin(), runsOnVolume.end(), at,
                    [](std::uint64_t offset, const MftRun& r) { return offset < r.endByte; });
                if (piece != runsOnVolume.end() && at + recordSize <= piece->endByte) {
                    found.emplace_back(piece->volumeByte + (at - piece->firstByte),
                                       run.folderBytes.data() + i * recordSize);
                }
            }
        }
        std::sort(found.begin(), found.end());
        folders = RecordCopies{recordSize, {}, {}, {}};
        folders.offsets.reserve(found.size());
        folders.pieces.reserve(found.size());
        for (const auto& [onVolume, bytes] : found) {
            folders.offsets.push_back(onVolume);
            folders.pieces.push_back(bytes);
        }
        for (Builder::Part& run : runs) {
            run.folderNumbers = {};
            folders.storage.push_back(std::move(run.folderBytes));
        }
    }

    // The parts in record order, then extension records folded into their
    // base records, streams and links placed under their records.
    void joinParts() {
        std::size_t streamCount = 0;
        for (const auto& run : runs) {
            streamCount += run.streams.size();
        }
        builder.streams.reserve(streamCount);
        for (unsigned part = 0; part < parts; ++part) {
            builder.join(runs[part], firstRecord(part), firstRecord(part + 1));
            if (part > 0) {
                Large<char16_t>().swap(ownNames[part - 1]);
            }
        }
        index.records_.resize(builder.joinedRecords);
        builder.foldExtensions();
        builder.placeStreams();
        builder.placeLinks();
        runs.clear();
    }
};

std::unique_ptr<MftIndex> MftIndex::build(ntfs_volume* vol, unsigned parts, RecordCopies* folders) {
    if (!vol || !vol->mft_na || vol->mft_record_size < 512 || vol->mft_record_size > 65536 ||
        vol->mft_record_size % 512 != 0) {
        return nullptr;
    }
    const std::size_t recordSize = vol->mft_record_size;
    // Never what the size fields claim: a damaged or crafted $MFT could
    // claim billions of records on a small image.
    const std::uint64_t count = mftExtent(vol).onVolume;
    if (count <= rootRecord || count >= None) {
        return nullptr;
    }
    std::unique_ptr<MftIndex> index(new MftIndex);
    index->recordCount_ = count;
    index->upcase_ = upcaseTable(vol);
    Builder b{*index, {}, {}, {}, {}, {}, {}};
    b.slotOf.reserve(count);
    b.slotOf.assign(count, None);
    // On a large $MFT each core parses its own run of records.
    if (parts == 0) {
        parts =
            count >= parallelRecords ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
    }
    parts = unsigned(std::min<std::uint64_t>(parts, count));
    b.parts = parts;

    Build build{vol, recordSize, count, parts, *index, b, {}, {}, {}};
    build.prepareParts(folders != nullptr);
    if (!build.parseParts()) {
        return nullptr;
    }
    if (folders) {
        build.keepFolderRecords(*folders);
    }
    build.joinParts();
    if (index->rootLink_ == None || !index->isDirectory(index->rootLink_)) {
        return nullptr;
    }
    // No shrink_to_fit: the reserved tails were never touched, so they hold
    // no memory, while copying a million records' arrays costs a third of a
    // second.
    return index;
}

int foldedCompareNames(std::u16string_view a, std::u16string_view b,
                       std::span<const char16_t> upcase) {
    const auto fold = [&](char16_t c) { return c < upcase.size() ? upcase[c] : c; };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            const char16_t x = fold(a[i]), y = fold(b[i]);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int collateNames(std::u16string_view a, std::u16string_view b, std::span<const char16_t> upcase) {
    const int folded = foldedCompareNames(a, b, upcase);
    if (folded != 0) {
        return folded;
    }
    const int exact = a.compare(b);
    return exact < 0 ? -1 : exact > 0 ? 1 : 0;
}

int MftIndex::collate(std::u16string_view a, std::u16string_view b) const {
    return collateNames(a, b, upcase_);
}

int MftIndex::foldedCompare(std::u16string_view a, std::u16string_view b) const {
    return foldedCompareNames(a, b, upcase_);
}

std::u16string_view MftIndex::name(std::uint32_t link) const {
    const Link& l = links_[link];
    return pooled(l.nameOffset, l.nameLength);
}

bool MftIndex::isDirectory(std::uint32_t link) const {
    return (records_[links_[link].slot].flags & flagDirectory) != 0;
}

bool MftIndex::hasAttributeList(std::uint32_t link) const {
    return (records_[links_[link].slot].flags & flagListed) != 0;
}

bool MftIndex::holdsAttributeLists(std::uint32_t folder) const {
    return (records_[links_[folder].slot].flags & flagHoldsListed) != 0;
}

std::pair<const std::uint32_t*, const std::uint32_t*> MftIndex::children(std::uint32_t link) const {
    const Record& r = records_[links_[link].slot];
    const std::uint32_t* begin = children_.data() + r.childBegin;
    return {begin, begin + r.childCount};
}

std::uint32_t MftIndex::child(std::uint32_t folder, std::u16string_view want,
                              std::size_t* position) const {
    const auto [begin, finish] = children(folder);
    // The directory order sorts by folded name first: the exact name and its
    // case variants sit together.
    const std::uint32_t* first =
        std::lower_bound(begin, finish, want, [&](std::uint32_t l, std::u16string_view w) {
            return foldedCompare(name(l), w) < 0;
        });
    const std::uint32_t* found = nullptr;
    for (const std::uint32_t* p = first; p != finish && foldedCompare(name(*p), want) == 0; ++p) {
        if (name(*p) == want) {
            found = p;
            break;
        }
        if (!found && isAddressableName(name(*p))) {
            found = p;
        }
    }
    if (!found) {
        return None;
    }
    if (position) {
        *position = std::size_t(found - begin);
    }
    return *found;
}

bool MftIndex::matches(std::uint32_t folder, std::span<const IndexEntry> entries) const {
    const auto [begin, finish] = children(folder);
    const std::size_t count = std::size_t(finish - begin);
    if (entries.size() != count) {
        return false;
    }
    const auto same = [&](std::uint32_t l, const IndexEntry& e) {
        return reference(l) == e.reference && name(l) == e.name;
    };
    std::vector<bool> seen(count);
    // Each index block lists its entries in name order, so the entry after
    // the last one found is nearly always the next: only a new block seeks.
    std::size_t next = 0;
    for (const IndexEntry& e : entries) {
        std::size_t at = next;
        if (at >= count || !same(begin[at], e)) {
            const std::uint32_t* p = std::lower_bound(begin, finish, e.name,
                                                      [&](std::uint32_t l, std::u16string_view w) {
                                                          return foldedCompare(name(l), w) < 0;
                                                      });
            while (p != finish && !same(*p, e) && foldedCompare(name(*p), e.name) == 0) {
                ++p;
            }
            if (p == finish || !same(*p, e)) {
                return false;
            }
            at = std::size_t(p - begin);
        }
        if (seen[at]) {
            return false;
        }
        seen[at] = true;
        next = at + 1;
    }
    return true;
}

std::uint64_t MftIndex::reference(std::uint32_t link) const {
    const Record& r = records_[links_[link].slot];
    return std::uint64_t(r.number) | std::uint64_t(r.sequence) << 48;
}

void MftIndex::fill(std::uint32_t link, DirEntry& entry) const {
    const Record& r = records_[links_[link].slot];
    entry.name.assign(name(link));
    // The low 16 bits are the attribute bits a directory listing shows.
    DWORD attributes = r.attributes & 0xFFFFu;
    if (r.flags & flagDirectory) {
        attributes |= attr::Directory;
    }
    entry.attributes = attributes ? attributes : attr::Normal;
    entry.created = FileTime::fromValue(r.created);
    entry.written = FileTime::fromValue(r.written);
    entry.accessed = FileTime::fromValue(r.accessed);
    entry.fileId = std::uint64_t(r.number) | std::uint64_t(r.sequence) << 48;
    entry.size = (r.flags & flagDirectory) ? 0 : r.dataSize;
}

void MftIndex::fillStreams(std::uint32_t link, FileStreams& result) const {
    const Record& r = records_[links_[link].slot];
    result.isDirectory = (r.flags & flagDirectory) != 0;
    result.streams.clear();
    result.streams.reserve(std::size_t(r.streamCount) + 1);
    if (r.flags & flagMainData) {
        result.streams.push_back({std::u16string(), r.dataSize});
    }
    for (std::uint32_t i = 0; i < r.streamCount; ++i) {
        const Stream& s = streams_[r.firstStream + i];
        result.streams.push_back({std::u16string(pooled(s.nameOffset, s.nameLength)), s.size});
    }
}

bool MftIndex::streamNamed(std::uint32_t link, std::u16string_view want, StreamInfo& found) const {
    const Record& r = records_[links_[link].slot];
    const Stream* folded = nullptr;
    for (std::uint32_t i = 0; i < r.streamCount; ++i) {
        const Stream& s = streams_[r.firstStream + i];
        const std::u16string_view name = pooled(s.nameOffset, s.nameLength);
        if (name == want) {
            folded = &s;
            break;
        }
        if (!folded && asciiFoldedEqual(name, want)) {
            folded = &s;
        }
    }
    if (!folded) {
        return false;
    }
    found.name.assign(pooled(folded->nameOffset, folded->nameLength));
    found.size = folded->size;
    return true;
}

std::size_t MftIndex::memoryBytes() const {
    // What is in use: reserved capacity beyond it is never touched.
    return records_.size() * sizeof(Record) + links_.size() * sizeof(Link) +
           children_.size() * sizeof(std::uint32_t) + streams_.size() * sizeof(Stream) +
           names_.size() * sizeof(char16_t) + upcase_.size() * sizeof(char16_t);
}

} // namespace tarnwick::ntfs
