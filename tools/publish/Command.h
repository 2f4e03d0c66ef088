#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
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

// A refused input: its message alone on standard error, exit status 1; under --json, one JSON
// object with the message and any details.
struct Refused {
    std::string message;
    nlohmann::json details = nlohmann::json::object();
};

// A path as the user should see it in a message: absolute and without "." or "..".
std::string wholePath(const std::filesystem::path& path);
// A refusal in the publisher's own words: "velmora-publish: " + message.
[[noreturn]] void refuse(const std::string& message);
// A failed system call on `path`, named whole with the system's reason.
[[noreturn]] void refuseFile(const std::string& action, const std::string& path, int errorNumber);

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

// A whole number from `low` to `high` written in decimal digits, or nothing.
std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high);

// How many threads hash and copy at once: one for every core this process may use.
unsigned everyCore();

// Reads a file up to `limit` + 1 bytes, so that the caller can tell one that is too large.
Bytes readInputFile(const std::string& path, std::int64_t limit);
// Reads a whole file, refusing one larger than `limit` bytes.
Bytes readBoundedFile(const std::string& path, std::int64_t limit);
// Writes beside `path` and renames into place, so that `path` is either what it was or all of
// `data`; a failed write leaves nothing behind.
void replaceOutputFile(const std::string& path, const Bytes& data, mode_t mode);

// The private key in a PEM file (keygen's update-key.pem).
signing::PrivateKey readKeyFile(const std::string& path);
// The update key's hex text from --key: the text itself, or a file holding it (update-key.hex)
// or the private key (update-key.pem). A value made only of hex digits is the text.
std::string publicKeyArgument(const std::string& value);
// The baseline pins: a JSON object that maps each game path to its SHA-256 in lowercase hex.
Pins readBaseline(const std::string& path);
// The listing's summary on standard output: version=N, then one line per file and removal.
void printListing(const ProductionGameUpdater::Listing& listing);

int keygen(const Arguments& arguments);
int sign(const Arguments& arguments);
int verify(const Arguments& arguments);
int publish(const Arguments& arguments);
int verifyTree(const Arguments& arguments);
int prune(const Arguments& arguments);
int upload(const Arguments& arguments);

}  // namespace velmora::publish
