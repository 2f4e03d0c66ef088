// velmora-publish: the operator's command for keys, signed envelopes and published releases.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "tools/publish/Command.h"

namespace {

using namespace velmora::publish;

// One command word with what is needed to parse and run it: valued names the options that take a
// value, switches those that stand alone. run gets the parsed words, and what it returns becomes
// the exit status.
struct Subcommand {
    std::string name;
    std::set<std::string> valued;
    std::set<std::string> switches;
    int (*run)(const Arguments&);
    // Its usage line, then what it does and its options; the first line joins the overall usage.
    std::string help;
};

// The table is built on the first call and lives until the process ends, so references and
// iterators into it stay valid. Its order is the order of the overall usage. Each help text must
// begin right after the raw string's opening parenthesis: a line break there would make its first
// line empty and leave the command out of that usage.
const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> all = {
        {"keygen",
         {"--out"},
         {},
         keygen,
         R"(velmora-publish keygen --out DIR
Makes a P-256 key pair: DIR/update-key.pem (the private key, mode 0600) and DIR/update-key.hex (the
public key's hex text, also printed). An existing file of either name is never replaced.
)"},
        {"sign",
         {"--key", "--out", "--previous"},
         {"--unchecked"},
         sign,
         R"(velmora-publish sign --key PEM [--out FILE] [--previous ENVELOPE] [--unchecked] DOCUMENT
Signs DOCUMENT into an envelope, on standard output or into FILE. Unless --unchecked, an envelope
that launchers would refuse is not written; with --previous, nor one that launchers holding that
listing would refuse.
)"},
        {"verify",
         {"--key"},
         {"--json"},
         verify,
         R"(velmora-publish verify --key KEY [--json] ENVELOPE|OUT
Checks an envelope as launchers do and prints version=N, then file and remove lines (--json: one
JSON object). Given a published folder OUT, checks OUT/updates/production-v1/mac.json, and that
every file it lists and every file kept for repair is under files/ with its size, SHA-256 and
chunk index. KEY is the key's hex text, or a file holding it (update-key.hex) or the private key
(update-key.pem).
)"},
        {"publish",
         {"--key", "--version", "--release", "--baseline", "--previous", "--out",
          "--allow-removals", "--unsigned"},
         {"--force", "--dry-run", "--json", "--check-stored", "--wait"},
         publish,
         R"(velmora-publish publish --key PEM --version N --release DIR --baseline PINS.json --out OUT
                        [--previous ENVELOPE] [--dry-run] [--json] [--allow-removals N] [--force]
                        [--unsigned FILE] [--check-stored] [--wait]
Signs the release folder DIR as version N of the update channel into OUT/updates/production-v1/:
every file of the release under files/<sha256>, then mac.json. Prints what a client at the
baseline and one at the previous version add, change, remove and download.
  --key PEM             the private key file that keygen wrote (with --unsigned: the public key)
  --version N           1 to 2147483647, above the version launchers hold
  --release DIR         the complete game folder of the release
  --baseline PINS.json  the baseline's pins: game path -> SHA-256
  --out OUT             the folder a static HTTPS server serves; not inside DIR, nor holding it
  --previous ENVELOPE   the listing launchers hold, where OUT serves none yet; where it does, it
                        must be the served one
  --dry-run             check everything and print the summary; write nothing
  --json                print the summary, or the error, as one JSON object
  --allow-removals N    allow a release that removes N files a client at the previous listing
                        holds, when that is more than a quarter of them or more than 64
  --force               publish what launchers holding the previous listing would refuse
  --unsigned FILE       store the files and write the document to FILE, to sign elsewhere with
                        sign --previous; mac.json stays as it is
  --check-stored        read every stored file again instead of trusting the record of them kept
                        beside OUT (OUT.publish-record)
  --wait                wait for another run working in OUT instead of refusing
)"},
        {"upload",
         {},
         {"--json", "--wait"},
         upload,
         R"(velmora-publish upload [--wait] [--json] OUT DEST
Copies the published folder OUT into DEST (a mounted share, a staging tree): files first, each
whole before it gets its name, then a sync, then mac.json. Files already in DEST are not copied
again; a run cut short leaves DEST serving a whole listing, and running it again finishes.
)"},
        {"prune",
         {"--older-than", "--key", "--baseline"},
         {"--dry-run", "--json", "--wait"},
         prune,
         R"(velmora-publish prune [--older-than DAYS] [--dry-run] [--json] [--wait] OUT
Removes from OUT/updates/production-v1/files/ the contents and chunk indexes that neither the
served listing nor the baseline names, once no published release has named them for DAYS days
(default 7), so that a client caught mid-update still finds its files; and partial files that
killed runs left. The key and the baseline come from the record beside OUT, or from --key KEY
and --baseline PINS.json.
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

// Without a newline, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Only the first line of each help text is shown, so a usage that runs over several lines is cut:
// publish appears up to "--out OUT", and its further options show only under its own --help.
std::string overallUsage() {
    std::string usage = "usage:\n";
    for (const auto& subcommand : subcommands()) usage += "  " + firstLine(subcommand.help) + "\n";
    usage += "  velmora-publish COMMAND --help\n";
    return usage;
}

// Each help text ends with its own newline, so none is added here.
std::string usageOf(const Subcommand& subcommand) {
    return "usage: " + subcommand.help;
}

// The error on standard error, as its message or, under --json, as one JSON object: the message,
// the exit status and any details.
int failed(const Refused& error, int status, bool json) {
    // The plain message is printed as it came, so whoever builds the Refused supplies the
    // program's name in front.
    if (!json) {
        std::cerr << error.message << "\n";
        return status;
    }
    // Starts from the details, such as verify's "problems" array, and then sets the two common
    // keys, which replace details of the same name. Indexing a null nlohmann value by key turns it
    // into an object, so a refusal without details works as well.
    nlohmann::json object = error.details;
    // The program's name is for people reading a terminal: "velmora-publish: unknown option"
    // becomes "unknown option" in the object, and a message without that prefix is kept whole.
    object["error"] = error.message.starts_with("velmora-publish: ")
                          ? error.message.substr(std::string_view("velmora-publish: ").size())
                          : error.message;
    object["status"] = status;
    std::cerr << object.dump() << "\n";
    return status;
}

bool asksForHelp(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return word == "--help" || word == "-h"; });
}

// Gives the process its exit status: 0 for help that was asked for, 2 for a wrong command line, 1
// for a refusal or another failure, and otherwise what the subcommand returns.
int run(int argc, char** argv) {
    // The words after the command. The min keeps the start from passing the end: with argc 1 both
    // are argv + 1 and the list is empty, while with argc 4 it holds argv[2] and argv[3].
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << overallUsage();
        return 0;
    }
    const auto& all = subcommands();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const Subcommand& s) { return s.name == command; });
    // A missing or unknown command gets the same usage text as help does, but on standard error
    // and with status 2, so a script reading standard output does not take it for a result.
    if (found == all.end()) {
        std::cerr << "velmora-publish: "
                  << (command.empty() ? "a command is needed" : "unknown command " + command)
                  << "\n"
                  << overallUsage();
        return 2;
    }
    // Looked for before Arguments sees the words, so help is printed even when the other options
    // are wrong or missing.
    if (asksForHelp(words)) {
        std::cout << usageOf(*found);
        return 0;
    }
    // Read from the raw words, since the handlers below need it even when building Arguments
    // throws and leaves no parsed object to ask.
    const bool json = std::find(words.begin(), words.end(), "--json") != words.end();
    try {
        // Handlers of one try do not catch what a sibling handler throws. With the usage error
        // handled in an inner try, an exception raised while reporting it still reaches the outer
        // handlers.
        try {
            return found->run(Arguments(words, found->valued, found->switches));
        } catch (const UsageError& error) {
            // The usage text is left out under --json, so that standard error holds one JSON
            // object and nothing else. The status is 2 either way.
            if (json) return failed({"velmora-publish: " + error.message}, 2, true);
            std::cerr << "velmora-publish: " << error.message << "\n" << usageOf(*found);
            return 2;
        }
    } catch (const Refused& error) {
        return failed(error, 1, json);
    } catch (const std::filesystem::filesystem_error& error) {
        // A filesystem_error may carry no path, and then what() stands in for it. Otherwise the
        // message is built from the first path and the system's reason, in the form
        // "velmora-publish: PATH: REASON". This handler must stay above the one for
        // std::exception, its base class, which would otherwise take the error first.
        const std::string where =
            error.path1().empty() ? std::string(error.what()) : wholePath(error.path1());
        return failed({"velmora-publish: " + where + ": " + error.code().message()}, 1, json);
    } catch (const velmora::Error& error) {
        return failed({"velmora-publish: " + error.text()}, 1, json);
    } catch (const std::exception& error) {
        // Catches what the handlers above do not name, such as std::bad_alloc or a JSON library
        // error, so that it ends in a message and status 1 instead of std::terminate.
        return failed({"velmora-publish: " + std::string(error.what())}, 1, json);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
