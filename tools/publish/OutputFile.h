#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "files/Descriptor.h"

namespace velmora::publish {

// A file written beside its final name and renamed into place only once it is whole and synced,
// so that a server never serves half of it. One dropped before that takes its partial file with
// it: a failed run leaves nothing behind.
class OutputFile {
  public:
    OutputFile(std::string path, mode_t mode);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> piece);
    void commit();

    // The name the file has until it is committed.
    static std::string partialName(const std::string& path) { return path + ".partial"; }

  private:
    [[noreturn]] void fail(int errorNumber);

    std::string path_;
    std::string partial_;
    mode_t mode_;
    Descriptor fd_;
};

}  // namespace velmora::publish
