/*
 * Turns command words, numbers and files into checked values for the publisher, and ends a run by
 * throwing when they are unusable. A malformed command line throws UsageError; refuse() throws
 * Refused, and the file helpers all report through it. Reading is layered: readInputFile caps what
 * it loads, readBoundedFile turns an overrun into a refusal, and readBaseline parses and checks
 * the result.
 */
#include "tools/publish/Command.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"
#include "updater/StrictJson.h"

namespace velmora::publish {

Arguments::Arguments(const std::vector<std::string>& words, const std::set<std::string>& valued,
                     const std::set<std::string>& switches) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (valued.contains(word)) {
            if (i + 1 == words.size()) throw UsageError{word + " needs a value"};
            // The next word is taken as the value whatever it looks like, even if it starts with
            // two dashes. A second use of the option is an error, whereas a repeated switch is
            // harmless.
            if (!values_.emplace(word, words[++i]).second)
                throw UsageError{word + " is given twice"};
        } else if (switches.contains(word)) {
            switches_.insert(word);
        } else if (word.starts_with("--")) {
            throw UsageError{"unknown option " + word};
        } else {
            positional_.push_back(word);
        }
    }
}

std::string Arguments::required(const std::string& name) const {
    auto value = optional(name);
    if (!value) throw UsageError{name + " is required"};
    return *value;
}

std::optional<std::string> Arguments::optional(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional(found->second);
}

const std::string& Arguments::onlyPositional() const {
    if (positional_.size() != 1) throw UsageError{"expected exactly one file argument"};
    return positional_.front();
}

unsigned everyCore() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    // Counts the cores this process may run on, not those of the machine: a process bound to 4 of
    // 16 gets 4. If the system call fails, the answer is 1.
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    return static_cast<unsigned>(std::max(cores, 1));
}

std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high) {
    const bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Text that is not a number becomes -1 and fails the range test, which relies on low being 0
    // or more.
    const std::int64_t value = digits ? std::stoll(text) : -1;
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

void refuse(const std::string& message) {
    throw Refused{"velmora-publish: " + message};
}

std::string wholePath(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

void refuseFile(const std::string& action, const std::string& path, int errorNumber) {
    refuse("cannot " + action + " " + wholePath(path) + ": " + std::strerror(errorNumber));
}

Bytes readInputFile(const std::string& path, std::int64_t limit) {
    const InputFile file(path, InputFile::Links::follow);
    if (!file.opened()) refuseFile("open", path, file.openError());
    Bytes data;
    const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
        data.insert(data.end(), piece.begin(), piece.end());
        if (static_cast<std::int64_t>(data.size()) <= limit) return true;
        // Cut to one byte past the limit, enough for a caller to see the overrun. With a limit of
        // 10, a file of 50 bytes comes back as 11.
        data.resize(static_cast<std::size_t>(limit) + 1);
        return false;
    });
    if (error) refuseFile("read", path, error);
    return data;
}

void replaceOutputFile(const std::string& path, const Bytes& data, mode_t mode) {
    OutputFile file(path, mode);
    file.write(data);
    file.commit();
}

Bytes readBoundedFile(const std::string& path, std::int64_t limit) {
    Bytes data = readInputFile(path, limit);
    if (static_cast<std::int64_t>(data.size()) > limit) {
        refuse(wholePath(path) + " is larger than " + std::to_string(limit) + " bytes");
    }
    return data;
}

// The baseline pins: a JSON object that maps each game path to its SHA-256 in lowercase hex.
Pins readBaseline(const std::string& path) {
    // Leaves by throwing, so the code after each call can count on the check having passed.
    const auto fail = [&] {
        refuse(wholePath(path) +
               " must map each game path to a SHA-256 in 64 lowercase hex digits");
    };
    nlohmann::json object;
    try {
        object = readStrictJson(readBoundedFile(path, ProductionGameUpdater::envelopeLimit));
    } catch (const JsonError&) {
        fail();
    }
    if (!object.is_object()) fail();
    Pins pins;
    for (const auto& [name, digest] : object.items()) {
        // The type is tested first because get_ref throws on a value that is not a string.
        // Uppercase digits are refused, so equal digests are always equal text.
        const bool lowercaseHex = digest.is_string() &&
                                  digest.get_ref<const std::string&>().find_first_not_of(
                                      "0123456789abcdef") == std::string::npos &&
                                  digest.get_ref<const std::string&>().size() == 64;
        if (name.empty() || !lowercaseHex) fail();
        pins.emplace(name, digest.get<std::string>());
    }
    return pins;
}

}  // namespace velmora::publish
