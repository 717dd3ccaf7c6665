// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target over the decoders of the on-disk structures the source
// readers parse themselves (VHD footer and dynamic header, GPT header and
// entries, NTFS boot sector, QCOW header): any bytes give a struct or a
// reason, never a fault.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sources/gpt_structures.h"
#include "sources/libyal_errors.h"
#include "sources/ntfs_boot_sector.h"
#include "sources/qcow_header.h"
#include "sources/vhd_structures.h"

using namespace tarnwick::sources;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each decoder reads a fixed size: the input is cut or padded to it.
    std::vector<std::uint8_t> bytes(8192, 0);
    std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    std::string reason;
    (void)decodeVhdFooter(bytes.data(), reason);
    (void)decodeVhdDynamicHeader(bytes.data(), reason);
    (void)decodeNtfsBootSector(bytes.data(), reason);
    (void)decodeQcowClusterSize(bytes.data(), reason);
    for (const std::size_t sectorSize : {std::size_t(512), std::size_t(4096)}) {
        if (const auto header = decodeGptHeader(bytes.data(), sectorSize, reason)) {
            // The entry array follows in the input, as large as the header says.
            std::vector<std::uint8_t> entries(header->entriesBytes(), 0);
            if (size > sectorSize) {
                std::memcpy(entries.data(), data + sectorSize,
                            std::min(size - sectorSize, entries.size()));
            }
            (void)decodeGptEntries(entries.data(), *header, reason);
        }
    }
    (void)innermostCause(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
