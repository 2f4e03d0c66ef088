// velmora-publish: the operator's command for keys, signed envelopes and published releases.
#include <algorithm>
#include <iostream>

#include "tools/publish/Command.h"

namespace {

constexpr const char* usage = R"(usage:
  velmora-publish keygen --out DIR
  velmora-publish sign --key PEM [--out FILE] [--unchecked] DOCUMENT
  velmora-publish verify --key HEX ENVELOPE
  velmora-publish publish --key PEM --version N --release DIR --baseline PINS.json
                          [--previous ENVELOPE] [--force] --out OUT
  velmora-publish verify-tree --pins PINS.json [--accepted ENVELOPE --key HEX] DIR
)";

int dispatch(const std::string& command, const std::vector<std::string>& words) {
    using namespace velmora::publish;
    if (command == "keygen") return keygen(Arguments(words, {"--out"}, {}));
    if (command == "sign") return sign(Arguments(words, {"--key", "--out"}, {"--unchecked"}));
    if (command == "verify") return verify(Arguments(words, {"--key"}, {}));
    if (command == "publish") {
        return publish(Arguments(
            words, {"--key", "--version", "--release", "--baseline", "--previous", "--out"},
            {"--force"}));
    }
    if (command == "verify-tree") {
        return verifyTree(Arguments(words, {"--pins", "--accepted", "--key"}, {}));
    }
    throw UsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    try {
        return dispatch(command, words);
    } catch (const velmora::publish::UsageError& error) {
        std::cerr << "velmora-publish: " << error.message << "\n" << usage;
        return 2;
    } catch (const velmora::publish::Refused& error) {
        std::cerr << error.message << "\n";
        return 1;
    } catch (const velmora::Error& error) {
        std::cerr << "velmora-publish: " << error.text() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "velmora-publish: " << error.what() << "\n";
        return 1;
    }
}
