#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "files/Types.h"
#include "platform/Error.h"

namespace velmora {

// The step of a file operation that failed, or the refusal that stopped it. The primitives'
// own steps and refusals are shown with their fixed messages; the file layer's other steps are
// worded from errno. Either way the failure is a FileError.
enum class FileStep {
    inspect,          // "Cannot inspect installation file."
    unexpectedEntry,  // a link, an entry of another user, a pipe, a socket, a device
    expectedFile,     // a folder where a file belongs
    expectedFolder,   // a file where a folder belongs
    createFolder,     // "Cannot create update directory."
    stageOutput,      // "Cannot stage update output."
    replaceFile,      // "Cannot replace update file."
    removeFile,       // "Cannot remove an update file."
    openFolder,       // "Cannot open update directory."
    syncFolder,       // "Cannot persist update directory."
    exceedsLimit,     // "Update state exceeds its size limit."
    changed,          // not the entry inspected: "Update state changed while reading."
    missingFile,      // "Installation file is missing."
    // Worded from errno: "The file “<name>” couldn’t be <verb>. (<errno's text>)".
    openFile,
    readFile,
    listFolder,
    writeFile,
    syncFile,
    setMode,
    closeFile,
    removeTree,
    lookAt,
    lockFile,
};

// Why a file operation failed: its step, the path it worked on and errno (0 for a refusal that no
// system call reported).
struct FileCause {
    FileStep step;
    Location path;
    int error = 0;
};

// The step's name in the launch log: "stage-output", "write", …
std::string_view stepName(FileStep step);

// What the user is shown for a file failure: the step's fixed message, or the platform's words.
std::string wording(const FileCause& cause);

// A failure or refusal of the file layer: the step's fixed message, or a failed system call worded
// as the platform words it. Its cause names the step, the path and errno (0 for a refusal).
class FileError : public SystemError {
  public:
    explicit FileError(FileCause cause);
    const FileCause& cause() const { return cause_; }

  private:
    FileCause cause_;
};

// A check of the launcher that a file operation decided: the launcher's own message (code 3, as
// require makes it), with the file's cause for the launch log.
class FileCheckFailure : public LauncherError {
  public:
    FileCheckFailure(const std::string& message, FileCause cause);
    const FileCause& cause() const { return cause_; }

  private:
    FileCause cause_;
};

// Throws the failure of `step`.
[[noreturn]] void failFile(FileStep step, const Location& path, int error = 0);

// The file operation behind an error of either kind above; nothing for another error.
std::optional<FileCause> fileCauseOf(const std::exception& error);

}  // namespace velmora
