/*
 * Seals a bundle with a small text file holding a team line and a content line, and computes the
 * digest that the content line is compared with. Reading accepts just the two prefixes that
 * writing produces. The digest skips the seal file and records no folders, so it is the same
 * before and after write().
 */
#include "sandbox/seal/BundleSeal.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "updater/ProductionGameUpdater.h"

namespace velmora::sandbox {

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string digestOf(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return ProductionGameUpdater::sha({bytes, text.size()});
}

}  // namespace

fs::path BundleSeal::location(const fs::path& bundle) {
    return bundle / "Contents" / "_CodeSignature" / "CodeResources";
}

std::optional<BundleSeal> BundleSeal::read(const fs::path& bundle) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link in the seal's place counts as no
    // seal. The error_code overload keeps a failed lookup from throwing; a seal that exists but
    // cannot be opened still throws in fileText.
    if (!fs::is_regular_file(fs::symlink_status(location(bundle), error))) return std::nullopt;
    std::istringstream lines(fileText(location(bundle)));
    BundleSeal seal;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("team="))
            seal.team = line.substr(5);
        else if (line.starts_with("content="))
            seal.content = line.substr(8);
        else
            return std::nullopt;
    }
    if (seal.team.empty() || seal.content.size() != 64) return std::nullopt;
    return seal;
}

void BundleSeal::write(const fs::path& bundle) const {
    fs::create_directories(location(bundle).parent_path());
    std::ofstream out(location(bundle), std::ios::binary | std::ios::trunc);
    out << "team=" << team << "\ncontent=" << content << "\n";
    // Flushing here brings write errors to light; the stream's destructor would swallow them.
    if (!out.flush()) throw std::runtime_error("cannot write " + location(bundle).string());
}

std::string bundleContentDigest(const fs::path& bundle) {
    if (!fs::is_directory(fs::symlink_status(bundle))) {
        throw std::runtime_error(bundle.string() + ": not a bundle folder");
    }
    const fs::path seal = BundleSeal::location(bundle);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        const auto status = entry.symlink_status();
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) {
            throw std::runtime_error(entry.path().string() + ": not a folder or regular file");
        }
        if (entry.path() == seal) continue;
        // Paths relative to the bundle keep the digest independent of where the bundle lies.
        files.emplace_back(fs::relative(entry.path(), bundle).generic_string(),
                           digestOf(fileText(entry.path())));
    }
    // Directory iteration has no specified order, so without sorting the same files could give
    // different digests.
    std::sort(files.begin(), files.end());
    std::string listing;
    // A path cannot contain a NUL, so that byte marks clearly where the path ends and its digest
    // begins.
    for (const auto& [path, digest] : files) listing += path + '\0' + digest + '\n';
    return digestOf(listing);
}

}  // namespace velmora::sandbox
