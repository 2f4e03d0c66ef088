/*
 * Turns three environment variables into a Scenario, starting from the struct's defaults and
 * overriding only what is set. Every number passes through one strict parser, which throws on
 * malformed text or a value out of range, so a returned Scenario holds values within the limits
 * given here.
 */
#include "sandbox/wine/Scenario.h"

#include <charconv>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace velmora::sandbox {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // Keeps unset apart from empty: unset leaves the default, while an empty value is rejected as
    // malformed.
    if (!value) return std::nullopt;
    return std::string(value);
}

int number(const std::string& text, const char* name, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12a" fails, as do an empty text, a leading space or
    // plus sign, and a number too large for int.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw std::invalid_argument(std::string(name) + " has a malformed value \"" + text + "\"");
    }
    return value;
}

}  // namespace

Scenario Scenario::fromEnvironment() {
    Scenario scenario;
    if (const auto exit = variable("SANDBOX_GAME_EXIT")) {
        if (exit->starts_with("signal:")) {
            // "signal:15" leaves "15" after the seven-character prefix; exitStatus then keeps its
            // default of 0.
            scenario.signal = number(exit->substr(7), "SANDBOX_GAME_EXIT", 1, 64);
        } else {
            scenario.exitStatus = number(*exit, "SANDBOX_GAME_EXIT", 0, 255);
        }
    }
    if (const auto seconds = variable("SANDBOX_GAME_SECONDS")) {
        scenario.seconds = number(*seconds, "SANDBOX_GAME_SECONDS", 0, 7 * 24 * 3600);
    }
    if (const auto window = variable("SANDBOX_GAME_WINDOW")) {
        // The pattern checks only the shape: "0x600" matches, then fails the lower limit of 1.
        static const std::regex size(R"(([0-9]{1,5})x([0-9]{1,5}))");
        std::smatch match;
        if (*window == "none") {
            scenario.window.reset();
        } else if (std::regex_match(*window, match, size)) {
            scenario.window = Size{number(match[1], "SANDBOX_GAME_WINDOW", 1, 16384),
                                   number(match[2], "SANDBOX_GAME_WINDOW", 1, 16384)};
        } else {
            throw std::invalid_argument("SANDBOX_GAME_WINDOW has a malformed value \"" + *window + "\"");
        }
    }
    return scenario;
}

}  // namespace velmora::sandbox
