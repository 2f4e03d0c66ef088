// The font-substitution check over any registry text the prefix may hold.
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "wine/PrefixFontSetup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Setup = velmora::PrefixFontSetup;
    const bool found = Setup::containsMapping({data, size});
    // A yes needs the one accepted definition somewhere in the text.
    if (found) {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        FUZZ_REQUIRE(text.find(Setup::mapping) != std::string_view::npos);
    }
    return 0;
}
