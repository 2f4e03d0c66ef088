#include "tests/support/CrashStates.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace velmora::test {

namespace {

namespace fs = std::filesystem;
using Kind = DiskOperation::Kind;

std::string parentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

bool changesEntries(Kind kind) {
    return kind == Kind::create || kind == Kind::rename || kind == Kind::link ||
           kind == Kind::unlink || kind == Kind::mkdir || kind == Kind::rmdir;
}

// Whether operation `index` is durable at a power loss after `end` operations.
bool synced(const std::vector<DiskOperation>& operations, std::size_t index, std::size_t end) {
    const auto& operation = operations[index];
    if (operation.kind == Kind::write) {
        for (std::size_t later = index + 1; later < end; ++later) {
            if (operations[later].kind == Kind::syncFile &&
                operations[later].path == operation.path)
                return true;
        }
        return false;
    }
    // A link adds an entry only where it is made; a rename changes both folders.
    std::set<std::string> folders{
        parentOf(operation.kind == Kind::link ? operation.to : operation.path)};
    if (operation.kind == Kind::rename) folders.insert(parentOf(operation.to));
    for (std::size_t later = index + 1; later < end && !folders.empty(); ++later) {
        if (operations[later].kind == Kind::syncFolder) folders.erase(operations[later].path);
    }
    return folders.empty();
}

// A file's identity survives renames; its bytes as written and as last synced, and the bits it had
// when last synced (its names hold the bits it has now).
struct FileData {
    std::string written;
    std::string durable;
    mode_t durableMode = 0;
};

struct Simulation {
    DiskImage tree;                  // file entries' content is filled in at the end
    std::map<std::string, int> ids;  // path of a file -> identity
    std::map<int, FileData> files;
    int next = 0;

    explicit Simulation(const DiskImage& before) : tree(before) {
        for (const auto& [path, entry] : before) {
            if (entry.folder) continue;
            ids[path] = next;
            files[next++] = {entry.content, entry.content, entry.mode};
        }
    }

    bool present(const std::string& path) const { return path.empty() || tree.contains(path); }
    bool folder(const std::string& path) const {
        return path.empty() || (tree.contains(path) && tree.at(path).folder);
    }
    bool hasChildren(const std::string& path) const {
        auto first = tree.lower_bound(path + "/");
        return first != tree.end() && first->first.starts_with(path + "/");
    }

    // Applies one operation when the tree allows it; a dropped earlier change can make it
    // impossible.
    void apply(const DiskOperation& operation) {
        const auto& path = operation.path;
        switch (operation.kind) {
            case Kind::create:
                if (!present(path) && folder(parentOf(path))) {
                    tree[path] = {false, {}, operation.mode};
                    ids[path] = next;
                    files[next++] = {{}, {}, operation.mode};
                }
                break;
            case Kind::write:
                if (ids.contains(path)) files[ids[path]].written += operation.data;
                break;
            case Kind::syncFile:
                if (ids.contains(path)) {
                    files[ids[path]].durable = files[ids[path]].written;
                    files[ids[path]].durableMode = tree[path].mode;
                }
                break;
            case Kind::syncFolder:
                break;
            case Kind::chmod:
                // The bits belong to the file, so every name of it shows them; until the file is
                // synced, a power loss may bring back the bits it had before.
                if (ids.contains(path)) {
                    for (const auto& [name, id] : ids) {
                        if (id == ids[path]) tree[name].mode = operation.mode;
                    }
                }
                break;
            case Kind::rename:
                if (ids.contains(path) && folder(parentOf(operation.to)) && !folder(operation.to)) {
                    tree[operation.to] = tree[path];
                    ids[operation.to] = ids[path];
                    tree.erase(path);
                    ids.erase(path);
                }
                break;
            case Kind::link:
                // A second name of the same file: both see every later write.
                if (ids.contains(path) && folder(parentOf(operation.to)) &&
                    !present(operation.to)) {
                    tree[operation.to] = tree[path];
                    ids[operation.to] = ids[path];
                }
                break;
            case Kind::unlink:
                if (ids.contains(path)) {
                    tree.erase(path);
                    ids.erase(path);
                }
                break;
            case Kind::mkdir:
                if (!present(path) && folder(parentOf(path)))
                    tree[path] = {true, {}, operation.mode};
                break;
            case Kind::rmdir:
                if (folder(path) && !path.empty() && !hasChildren(path)) tree.erase(path);
                break;
        }
    }
};

// The entry changes made before a power loss after `end` operations that are not durable yet.
std::vector<std::size_t> unsyncedChanges(const std::vector<DiskOperation>& operations,
                                         std::size_t end) {
    std::vector<std::size_t> unsynced;
    for (std::size_t index = 0; index < end; ++index) {
        if (changesEntries(operations[index].kind) && !synced(operations, index, end))
            unsynced.push_back(index);
    }
    return unsynced;
}

// The subsets of `changes` to drop: every combination of the last `bound`, the rest all kept or
// all dropped.
std::vector<std::set<std::size_t>> droppedSets(const std::vector<std::size_t>& changes,
                                               std::size_t bound) {
    const std::size_t free = std::min(bound, changes.size());
    const std::size_t older = changes.size() - free;
    std::vector<std::set<std::size_t>> sets;
    for (bool dropOlder : {false, true}) {
        if (dropOlder && older == 0) break;
        for (std::size_t mask = 0; mask < (std::size_t{1} << free); ++mask) {
            std::set<std::size_t> dropped;
            if (dropOlder)
                dropped.insert(changes.begin(),
                               changes.begin() + static_cast<std::ptrdiff_t>(older));
            for (std::size_t bit = 0; bit < free; ++bit) {
                if (mask & (std::size_t{1} << bit)) dropped.insert(changes[older + bit]);
            }
            sets.push_back(std::move(dropped));
        }
    }
    return sets;
}

// Fills in file contents and bits, once for each way the unsynced files can have come back.
void addContentVariants(const Simulation& simulation, std::size_t bound,
                        std::set<DiskImage>& states) {
    using Variant = std::pair<std::string, mode_t>;
    std::vector<std::pair<std::string, std::vector<Variant>>> choices;
    DiskImage image = simulation.tree;
    for (const auto& [path, id] : simulation.ids) {
        const FileData& data = simulation.files.at(id);
        const mode_t mode = image[path].mode;
        image[path].content = data.written;
        if (data.written == data.durable && mode == data.durableMode) continue;
        const std::set<std::string> contents{data.written, data.durable, std::string()};
        const std::set<mode_t> modes{mode, data.durableMode};
        std::set<Variant> variants;
        for (const auto& content :
             data.written == data.durable ? std::set{data.written} : contents) {
            for (mode_t bits : modes) variants.emplace(content, bits);
        }
        choices.emplace_back(path, std::vector<Variant>(variants.begin(), variants.end()));
    }
    auto choose = [](DiskEntry& entry, const Variant& variant) {
        entry.content = variant.first;
        entry.mode = variant.second;
    };
    if (choices.size() > bound) {
        // Too many unsynced files to combine: each of them at its first, second and third variant.
        for (std::size_t pick = 0; pick < 3; ++pick) {
            DiskImage variant = image;
            for (const auto& [path, options] : choices) {
                choose(variant[path], options[std::min(pick, options.size() - 1)]);
            }
            states.insert(std::move(variant));
        }
        return;
    }
    std::vector<std::size_t> pick(choices.size(), 0);
    for (;;) {
        DiskImage variant = image;
        for (std::size_t i = 0; i < choices.size(); ++i)
            choose(variant[choices[i].first], choices[i].second[pick[i]]);
        states.insert(std::move(variant));
        std::size_t i = 0;
        while (i < pick.size() && ++pick[i] == choices[i].second.size()) pick[i++] = 0;
        if (i == pick.size()) return;
    }
}

}  // namespace

DiskImage captureImage(const Location& root) {
    DiskImage image;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0)
            throw std::runtime_error("cannot inspect " + entry.path().string());
        const std::string path = entry.path().lexically_relative(root).string();
        if (S_ISDIR(status.st_mode)) {
            image[path] = {true, {}, status.st_mode & 07777};
        } else if (S_ISREG(status.st_mode)) {
            image[path] = {false, readFile(entry.path()), status.st_mode & 07777};
        } else {
            throw std::runtime_error("unexpected entry " + entry.path().string());
        }
    }
    return image;
}

void materialise(const DiskImage& image, const Location& root) {
    // Parents sort before their entries; folders get their bits once everything is inside.
    for (const auto& [path, entry] : image) {
        if (entry.folder) {
            fs::create_directory(root / path);
        } else {
            writeFile(root / path, entry.content, entry.mode);
        }
    }
    for (auto it = image.rbegin(); it != image.rend(); ++it) {
        if (it->second.folder) ::chmod((root / it->first).c_str(), it->second.mode);
    }
}

std::set<DiskImage> crashStates(const DiskImage& before,
                                const std::vector<DiskOperation>& operations, std::size_t bound) {
    std::set<DiskImage> states;
    for (std::size_t end = 0; end <= operations.size(); ++end) {
        for (const auto& dropped : droppedSets(unsyncedChanges(operations, end), bound)) {
            Simulation simulation(before);
            for (std::size_t index = 0; index < end; ++index) {
                if (!dropped.contains(index)) simulation.apply(operations[index]);
            }
            addContentVariants(simulation, bound, states);
        }
    }
    return states;
}

std::size_t mostUnsyncedChanges(const std::vector<DiskOperation>& operations) {
    std::size_t most = 0;
    for (std::size_t end = 0; end <= operations.size(); ++end) {
        most = std::max(most, unsyncedChanges(operations, end).size());
    }
    return most;
}

}  // namespace velmora::test
