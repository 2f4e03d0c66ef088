// velmora-publish: the operator's command for keys, signed envelopes and published releases.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "tools/publish/Command.h"

namespace {

using namespace velmora::publish;

struct Subcommand {
    std::string name;
    std::set<std::string> valued;
    std::set<std::string> switches;
    int (*run)(const Arguments&);
    // Its usage line, then what it does and its options; the first line joins the overall usage.
    std::string help;
};

const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> all = {
        {"keygen",
         {"--out"},
         {},
         keygen,
         R"(velmora-publish keygen --out DIR
Makes a P-256 key pair: DIR/update-key.pem (the private key, mode 0600) and DIR/update-key.hex (the
public key's hex text, also printed). An existing key is never overwritten.
)"},
        {"sign",
         {"--key", "--out"},
         {"--unchecked"},
         sign,
         R"(velmora-publish sign --key PEM [--out FILE] [--unchecked] DOCUMENT
Signs DOCUMENT into an envelope, on standard output or into FILE. Unless --unchecked, an envelope
that launchers would refuse is not written.
)"},
        {"verify",
         {"--key"},
         {},
         verify,
         R"(velmora-publish verify --key KEY ENVELOPE|OUT
Checks an envelope as launchers do and prints version=N, then file and remove lines. Given a
published folder OUT, checks OUT/updates/production-v1/mac.json, and that every file it lists is
under files/ with its size and SHA-256. KEY is the key's hex text, or a file holding it
(update-key.hex) or the private key (update-key.pem).
)"},
        {"publish",
         {"--key", "--version", "--release", "--baseline", "--previous", "--out",
          "--allow-removals"},
         {"--force", "--dry-run", "--json"},
         publish,
         R"(velmora-publish publish --key PEM --version N --release DIR --baseline PINS.json --out OUT
                        [--previous ENVELOPE] [--dry-run] [--json] [--allow-removals N] [--force]
Signs the release folder DIR as version N of the update channel into OUT/updates/production-v1/:
every listed file under files/<sha256>, then mac.json. Prints what a client at the baseline and
one at the previous version add, change, remove and download.
  --key PEM             the private key file that keygen wrote
  --version N           1 to 2147483647, above the version launchers hold
  --release DIR         the complete game folder of the release
  --baseline PINS.json  the baseline's pins: game path -> SHA-256
  --out OUT             the folder a static HTTPS server serves; not inside DIR, nor holding it
  --previous ENVELOPE   the listing launchers hold (default: OUT's mac.json, if any)
  --dry-run             check everything and print the summary; write nothing
  --json                print the summary as one JSON object
  --allow-removals N    allow a release that removes N of the baseline's files when that is more
                        than a quarter of them
  --force               publish what launchers holding the previous listing would refuse
)"},
        {"verify-tree",
         {"--pins", "--accepted", "--key"},
         {},
         verifyTree,
         R"(velmora-publish verify-tree --pins PINS.json [--accepted ENVELOPE --key KEY] DIR
Checks a game folder as the launcher does before every start: silent with exit 0 when it verifies.
KEY is as for verify.
)"},
    };
    return all;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string overallUsage() {
    std::string usage = "usage:\n";
    for (const auto& subcommand : subcommands()) usage += "  " + firstLine(subcommand.help) + "\n";
    usage += "  velmora-publish COMMAND --help\n";
    return usage;
}

std::string usageOf(const Subcommand& subcommand) {
    return "usage: " + subcommand.help;
}

bool asksForHelp(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return word == "--help" || word == "-h"; });
}

int run(int argc, char** argv) {
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << overallUsage();
        return 0;
    }
    const auto& all = subcommands();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const Subcommand& s) { return s.name == command; });
    if (found == all.end()) {
        std::cerr << "velmora-publish: "
                  << (command.empty() ? "a command is needed" : "unknown command " + command)
                  << "\n"
                  << overallUsage();
        return 2;
    }
    if (asksForHelp(words)) {
        std::cout << usageOf(*found);
        return 0;
    }
    try {
        return found->run(Arguments(words, found->valued, found->switches));
    } catch (const UsageError& error) {
        std::cerr << "velmora-publish: " << error.message << "\n" << usageOf(*found);
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Refused& error) {
        std::cerr << error.message << "\n";
        return 1;
    } catch (const std::filesystem::filesystem_error& error) {
        const std::string where =
            error.path1().empty() ? std::string(error.what()) : wholePath(error.path1());
        std::cerr << "velmora-publish: " << where << ": " << error.code().message() << "\n";
        return 1;
    } catch (const velmora::Error& error) {
        std::cerr << "velmora-publish: " << error.text() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "velmora-publish: " << error.what() << "\n";
        return 1;
    }
}
