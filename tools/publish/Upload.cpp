// upload: a published folder copied into another folder (a mounted share, a staging tree) in the
// order that keeps every listing it serves whole: the content files and indexes first, each under
// a partial name until it is whole and synced, the folder synced, and mac.json last. A run killed
// at any point leaves DEST serving its old listing or the new one, each with all its files, and a
// second run finishes the work; files already there are not copied again.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <mutex>

#include "files/Sha256.h"
#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/FolderLock.h"
#include "tools/publish/Folders.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"
#include "tools/publish/StoredNames.h"
#include "tools/publish/Summary.h"
#include "updater/ParallelChecks.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;

// Copies one file under a partial name and gives it its final name once it is whole; a content
// file must hash to its name, so that a damaged source is not spread.
void copyFile(const fs::path& from, const fs::path& to, bool content) {
    const InputFile in(from, InputFile::Links::refuse);
    if (!in.opened()) refuseFile("open", from, in.openError());
    OutputFile out(to, 0644);
    Sha256 digest;
    const int error = in.readPieces([&](std::span<const std::uint8_t> piece) {
        out.write(piece);
        if (content) digest.update(piece);
        return true;
    });
    if (error) refuseFile("read", from, error);
    if (content && digest.hexDigest() != from.filename().string()) {
        refuse(wholePath(from) +
               " does not have the SHA-256 its name gives; check the folder with velmora-publish "
               "verify");
    }
    out.commit();
}

// Whether `to` already holds what `from` holds: content-addressed names hold one content, so a
// file of the same size is the same file; a listing must be the same bytes.
bool alreadyThere(const fs::path& from, const fs::path& to) {
    struct stat source {};
    struct stat target {};
    return ::lstat(to.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
           ::stat(from.c_str(), &source) == 0 && source.st_size == target.st_size;
}

// Partial files a killed upload left: no run writes them while the lock is held.
void removeLeftovers(const fs::path& folder) {
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(folder, none)) {
        if (OutputFile::isPartialName(entry.path().filename().string()) &&
            entry.is_regular_file(none)) {
            fs::remove(entry.path(), none);
        }
    }
}

}  // namespace

int upload(const Arguments& arguments) {
    if (arguments.positional().size() != 2) throw UsageError{"upload takes OUT and DEST"};
    const fs::path out = arguments.positional()[0];
    const fs::path dest = arguments.positional()[1];
    const fs::path from = out / "updates" / "production-v1";
    const fs::path to = dest / "updates" / "production-v1";
    const auto served = servedEnvelope(from);
    if (!served) refuse(wholePath(from / "mac.json") + " is missing; publish into OUT first");
    const fs::path outFolder = fs::weakly_canonical(fs::absolute(out));
    const fs::path destFolder = fs::weakly_canonical(fs::absolute(dest));
    const auto within = [](const fs::path& inner, const fs::path& outer) {
        return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
               outer.end();
    };
    if (within(destFolder, outFolder) || within(outFolder, destFolder)) {
        refuse("DEST " + destFolder.string() + " and OUT " + outFolder.string() +
               " overlap; upload into a folder outside the published one");
    }
    const bool wait = arguments.has("--wait");
    const FolderLock reading(out, FolderLock::Kind::shared, wait, FolderLock::Missing::leave);
    FolderLock writing(dest, FolderLock::Kind::exclusive, wait, FolderLock::Missing::create);
    createFolders(to / "files");
    writing.keep();
    removeLeftovers(to);
    removeLeftovers(to / "files");

    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(from / "files")) {
        const std::string name = entry.path().filename().string();
        if (storedContentOf(name) && entry.is_regular_file()) names.push_back(entry.path());
    }
    std::vector<char> copied(names.size(), 0);
    runChecks(names.size(), everyCore(), [&](std::size_t i) {
        const fs::path target = to / "files" / names[i].filename();
        if (alreadyThere(names[i], target)) return;
        copyFile(names[i], target, isContentName(names[i].filename().string()));
        copied[i] = 1;
    });
    Download files;
    std::int64_t present = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!copied[i]) {
            ++present;
            continue;
        }
        ++files.files;
        files.bytes += static_cast<std::int64_t>(fs::file_size(names[i]));
    }
    syncFolder(to / "files");
    // The listing goes last, once every file it names is whole and durable under DEST.
    const bool listingThere = servedEnvelope(to) == served;
    if (!listingThere) {
        OutputFile listing(to / "mac.json", 0644);
        listing.write(*served);
        listing.commit();
        syncFolder(to);
    }
    if (arguments.has("--json")) {
        std::cout << nlohmann::json{{"copied", {{"files", files.files}, {"bytes", files.bytes}}},
                                    {"already_there", present},
                                    {"listing_copied", !listingThere}}
                         .dump()
                  << "\n";
        return 0;
    }
    std::cout << "Uploaded " << wholePath(out) << " to " << wholePath(dest) << ": " << files.files
              << (files.files == 1 ? " file" : " files") << " copied (" << byteCount(files.bytes)
              << "), " << present << " already there, and "
              << (listingThere ? "mac.json already the same" : "mac.json put in place last")
              << ".\n";
    return 0;
}

}  // namespace velmora::publish
