#pragma once

#include "files/FileCalls.h"
#include "files/Types.h"

namespace velmora::test {

// Every file below `folder` stamped an hour back and, for as long as the object lives, the table in
// force with a clock an hour ahead: the files have lain as an installation lies between launches,
// so that a digest read of one is kept until it changes, and any change of it gets new stamps.
class SettledFiles {
  public:
    explicit SettledFiles(const Location& folder);

  private:
    ScopedFileCalls scope_;
};

}  // namespace velmora::test
