#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/Descriptor.h"

namespace velmora::publish {

// A file written under a name of its own beside its final name, and given that name only once it
// is whole and synced, so that a server never serves half of it. The partial name is unique and
// created exclusively: two runs, or a file another run left, never share one. One dropped before
// its commit takes its partial file with it: a failed run leaves nothing behind.
class OutputFile {
  public:
    // Whether the final name may already be taken: a key is never written over.
    enum class Existing { replace, refuse };

    OutputFile(std::string path, mode_t mode, Existing existing = Existing::replace);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> piece);
    // Gives the file its bits (whatever the umask), syncs it and puts it under its final name;
    // answers its state there. The caller syncs the folder.
    struct stat commit();

    // Whether a name in a folder is one that an output file has before its commit.
    static bool isPartialName(std::string_view name);

  private:
    [[noreturn]] void fail(int errorNumber);

    std::string path_;
    std::string partial_;
    mode_t mode_;
    Existing existing_;
    Descriptor fd_;
};

}  // namespace velmora::publish
