// sign: a document becomes an envelope, as launchers will read it and, given the listing they hold,
// as they will admit it.
#include <algorithm>
#include <iostream>

#include "tools/Signing.h"
#include "tools/publish/Admission.h"
#include "tools/publish/Command.h"
#include "tools/publish/ListingReader.h"
#include "tools/publish/Summary.h"

namespace velmora::publish {

// Every check comes before the output step, so a refused document leaves no envelope behind,
// neither in a file nor on standard output. `--previous` needs the listing that the check reads
// back, which `--unchecked` skips, hence the two exclude each other.
int sign(const Arguments& arguments) {
    const auto previousPath = arguments.optional("--previous");
    if (previousPath && arguments.has("--unchecked")) {
        throw UsageError{"--previous and --unchecked do not go together"};
    }
    const auto key = readKeyFile(arguments.required("--key"));
    const Bytes document =
        readInputFile(arguments.onlyPositional(), ProductionGameUpdater::payloadLimit);
    if (std::any_of(document.begin(), document.end(), [](std::uint8_t b) { return b >= 0x80; })) {
        refuse(
            "the document holds a byte of 0x80 or above; write every non-ASCII character as a "
            "JSON \\u escape");
    }
    if (static_cast<std::int64_t>(document.size()) > ProductionGameUpdater::payloadLimit) {
        refuse(wholePath(arguments.onlyPositional()) + " holds more than the " +
               byteCount(ProductionGameUpdater::payloadLimit) +
               " launchers accept of a signed document");
    }
    const Bytes envelope = signing::envelope(key, document);
    if (!arguments.has("--unchecked")) {
        // Emit only what the launcher would accept.
        const ListingReader reader(signing::publicKeyHex(key));
        // Declared outside the try block because the admission check below compares this listing,
        // as read back from the envelope, with the previous one.
        ProductionGameUpdater::Listing next;
        try {
            next = reader.read(envelope);
        } catch (const Error& error) {
            // A reading error becomes a refusal with the same text.
            throw Refused{error.text()};
        }
        if (previousPath) requireAdmissible(next, readListingFile(reader, *previousPath), false);
    }
    if (auto out = arguments.optional("--out")) {
        replaceOutputFile(*out, envelope, 0644);
    } else {
        // Written by length, since the envelope is a run of bytes and not a terminated string.
        std::cout.write(reinterpret_cast<const char*>(envelope.data()),
                        static_cast<std::streamsize>(envelope.size()));
        std::cout.flush();
    }
    return 0;
}

}  // namespace velmora::publish
