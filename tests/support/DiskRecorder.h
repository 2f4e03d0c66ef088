#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/FileCalls.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::test {

// One change of a file system as the file calls made it, with paths relative to the recorded root.
struct DiskOperation {
    enum class Kind {
        create,
        write,
        syncFile,
        syncFolder,
        chmod,
        rename,
        link,
        unlink,
        mkdir,
        rmdir
    };
    Kind kind;
    std::string path;
    std::string to;    // the destination of a rename or a link
    std::string data;  // the bytes of a write
    mode_t mode =
        0;  // the permission bits of a created file or folder (creation mask applied) or a chmod
};

// Over the table in force: passes every call on and records each change below `root` that could
// reach the disk. Changes anywhere else are collected apart, so that tests can require none.
class DiskRecorder {
  public:
    explicit DiskRecorder(const Location& root);

    const std::vector<DiskOperation>& operations() const;
    const std::vector<std::string>& changedOutside() const;

    struct Record;

  private:
    std::shared_ptr<Record> record_;
    ScopedFileCalls scope_;
};

}  // namespace velmora::test
