#include "scan_verb.h"

#include <ostream>

#include "output.h"
#include "progress.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"

namespace tarnwick::cli {

int runScan(std::ostream& out, std::ostream& err, bool progress,
            const std::vector<std::string>& sources, bool json, bool ignoreSafe) {
    int status = 0;
    std::u16string drives;
    for (const auto& source : sources) {
        const auto attached = platform::attachSource(source);
        if (!attached.ok) {
            err << "tarnwick-cli: " << attached.error << "\n";
            status = 1;
            continue;
        }
        for (const auto& note : attached.notes) {
            err << "tarnwick-cli: " << note << "\n";
        }
        if (!IsNTFSDrive(attached.letter)) {
            TVolumeInfo info;
            GetVolumeInfo(attached.letter, info);
            err << "tarnwick-cli: " << source << ": not on an NTFS file system ("
                << platform::toUtf8(info.FileSystemName) << ")\n";
            status = 1;
            continue;
        }
        for (const char16_t letter : attached.letters) {
            drives += letter;
        }
    }

    TStreamScanner scanner;
    scanner.ScanDrives = drives;
    scanner.IgnoreSafeStreams = ignoreSafe;
    std::int64_t found = 0;
    Progress display(err, progress, "", 0);
    scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
        ++found;
        if (json) {
            out << jsonLine(file, stream.Name, stream.Size) << "\n";
        } else {
            out << printable(file) << "\t" << printable(stream.Name) << "\t" << stream.Size << "\n";
        }
    };
    if (progress) {
        scanner.OnProgress = [&](const std::u16string& folder, std::uint8_t percent) {
            display.show(std::to_string(percent) + "% " + printable(folder));
        };
    }
    if (!drives.empty()) {
        scanner.Execute();
    }
    display.finish();
    out.flush();
    err << "Found " << found << " item(s) containing ADS out of " << scanner.FilesScanned
        << " file(s) scanned\n";
    if (scanner.Finder().Aborted()) {
        err << "tarnwick-cli: the scan did not complete\n";
        status = 1;
    }
    return status;
}

} // namespace tarnwick::cli
