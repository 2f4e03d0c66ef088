#include <algorithm>
#include <iostream>

#include "tools/Signing.h"
#include "tools/publish/Command.h"

namespace velmora::publish {

int sign(const Arguments& arguments) {
    const auto key = readKeyFile(arguments.required("--key"));
    const Bytes document =
        readBoundedFile(arguments.onlyPositional(), ProductionGameUpdater::payloadLimit);
    if (std::any_of(document.begin(), document.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        throw Refused{
            "velmora-publish: the document holds a byte of 0x80 or above; write every non-ASCII "
            "character as a JSON \\u escape"};
    }
    const Bytes envelope = signing::envelope(key, document);
    if (!arguments.has("--unchecked")) {
        // Emit only what the launcher would accept.
        const EnvelopeReader reader(signing::publicKeyHex(key));
        try {
            reader.parse(envelope);
        } catch (const Error& error) {
            throw Refused{error.text()};
        }
    }
    if (auto out = arguments.optional("--out")) {
        replaceOutputFile(*out, envelope, 0644);
    } else {
        std::cout.write(reinterpret_cast<const char*>(envelope.data()),
                        static_cast<std::streamsize>(envelope.size()));
        std::cout.flush();
    }
    return 0;
}

}  // namespace velmora::publish
