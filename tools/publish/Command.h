#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/Signing.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// A usage error: printed with the command's usage, exit status 2.
struct UsageError {
    std::string message;
};

// A refused input: its message alone on standard error, exit status 1.
struct Refused {
    std::string message;
};

// `--name value` options, `--flag` switches and positional words of one subcommand.
class Arguments {
public:
    Arguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
              const std::set<std::string>& switches);
    std::string required(const std::string& name) const;
    std::optional<std::string> optional(const std::string& name) const;
    bool has(const std::string& name) const { return switches_.contains(name); }
    const std::vector<std::string>& positional() const { return positional_; }
    const std::string& onlyPositional() const;

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> switches_;
    std::vector<std::string> positional_;
};

// Reads a file up to `limit` + 1 bytes, so that the caller can tell one that is too large.
Bytes readInputFile(const std::string& path, std::int64_t limit);
// Reads a whole file, refusing one larger than `limit` bytes.
Bytes readBoundedFile(const std::string& path, std::int64_t limit);
void writeOutputFile(const std::string& path, const Bytes& data, mode_t mode);

signing::PrivateKey readKeyFile(const std::string& path);
// The baseline pins: a JSON object that maps each game path to its SHA-256 in lowercase hex.
Pins readBaseline(const std::string& path);
// An updater that checks envelopes with the key text and verifies the game folder `game`.
ProductionGameUpdater checkingUpdater(const std::string& keyHex, const Location& game);
// The listing's summary on standard output: version=N, then one line per file and removal.
void printListing(const ProductionGameUpdater::Listing& listing);

int keygen(const Arguments& arguments);
int sign(const Arguments& arguments);
int verify(const Arguments& arguments);
int publish(const Arguments& arguments);
int verifyTree(const Arguments& arguments);

}  // namespace velmora::publish
