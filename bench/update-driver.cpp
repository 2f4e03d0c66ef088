// velmora-update-driver: the launcher's update stage alone, for bench/update. It runs the updater
// once over an installation, against an HTTPS update server, as the launch sequence does.
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/posix/HeapArenas.h"
#include "updater/HttpsFetchers.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/StrictJson.h"

namespace {

using velmora::ProductionGameUpdater;

constexpr const char* usage =
    "usage: velmora-update-driver --key HEX --origin URL --ca PEM --pins PINS.json --game DIR "
    "--state DIR\n";

// Reads the arguments as name and value pairs: 13 is the program's own name plus six pairs. With
// exactly six pairs and six names required, an unknown or repeated name leaves another one
// missing. Any such mismatch gives the empty map, which main answers with the usage text and exit
// code 2.
std::map<std::string, std::string> options(int argc, char** argv) {
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2) values[argv[i]] = argv[i + 1];
    for (const char* name : {"--key", "--origin", "--ca", "--pins", "--game", "--state"}) {
        if (!values.contains(name) || argc != 13) return {};
    }
    return values;
}

velmora::Pins readPins(const std::string& path) {
    const auto bytes = ProductionGameUpdater::read(path, ProductionGameUpdater::envelopeLimit);
    // Thrown within main's try block, so it is printed and the process ends with exit code 1.
    if (!bytes) throw std::runtime_error(path + " is missing");
    return velmora::readStrictJson(*bytes).get<velmora::Pins>();
}

}  // namespace

int main(int argc, char** argv) {
    // As the launcher's own main does.
    velmora::limitHeapArenas();
    auto values = options(argc, argv);
    if (values.empty()) {
        std::cerr << usage;
        return 2;
    }
    try {
        auto fetchers = velmora::httpsFetchers(values["--origin"], {.caFile = values["--ca"]});
        ProductionGameUpdater updater(
            values["--key"], values["--game"], velmora::Folder::open(values["--state"]),
            [] { return false; }, std::move(fetchers.whole));
        updater.fetchRanges(std::move(fetchers.ranges));
        std::optional<std::int64_t> fallback;
        const std::int64_t version = updater.run(
            readPins(values["--pins"]), [](const std::string&) {},
            [](const std::string& line) { std::cerr << line << "\n"; },
            [&](std::int64_t used) { fallback = used; });
        // The updater drops the reason it fell back; for a bench, no update means no measurement.
        if (fallback) {
            std::cerr << "The update was not installed; version " << version << " is in use.\n";
            return 1;
        }
        std::cout << version << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
