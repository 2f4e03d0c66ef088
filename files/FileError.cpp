/*
 * Turns a failed file step into an exception that carries both text for the user and a cause for
 * the log. The text comes from a fixed message where the step has one, and otherwise from a verb,
 * the path and errno. Throwing goes through one function, and the cause can later be recovered
 * from a plain std::exception. A new step needs a log name, and either a fixed message or a verb.
 */
#include "files/FileError.h"

namespace velmora {

namespace {

// The primitives' own messages; nothing for a step that the platform words.
std::optional<std::string_view> fixedMessage(FileStep step) {
    switch (step) {
        case FileStep::inspect:
            return "Cannot inspect installation file.";
        case FileStep::unexpectedEntry:
            return "Unexpected installation path ownership or type.";
        case FileStep::expectedFile:
            return "Expected an installation file.";
        case FileStep::expectedFolder:
            return "Expected an installation directory.";
        case FileStep::createFolder:
            return "Cannot create update directory.";
        case FileStep::stageOutput:
            return "Cannot stage update output.";
        case FileStep::replaceFile:
            return "Cannot replace update file.";
        case FileStep::removeFile:
            return "Cannot remove an update file.";
        case FileStep::openFolder:
            return "Cannot open update directory.";
        case FileStep::syncFolder:
            return "Cannot persist update directory.";
        case FileStep::exceedsLimit:
            return "Update state exceeds its size limit.";
        case FileStep::changed:
            return "Update state changed while reading.";
        case FileStep::missingFile:
            return "Installation file is missing.";
        default:
            // The steps from openFile onwards in the enum end here, and the empty result sends
            // `wording` on to the errno text.
            return std::nullopt;
    }
}

// Several steps may share a word, because the user needs the outcome and not the call: a failed
// sync and a failed mode change both read as "saved".
std::string_view verb(FileStep step) {
    switch (step) {
        case FileStep::openFile:
            return "opened";
        case FileStep::readFile:
        case FileStep::listFolder:
            return "read";
        case FileStep::writeFile:
            return "written";
        case FileStep::syncFile:
        case FileStep::setMode:
            return "saved";
        case FileStep::closeFile:
            return "closed";
        case FileStep::removeTree:
            return "removed";
        case FileStep::lockFile:
            return "locked";
        default:
            // Of the steps that `wording` passes on, only lookAt lands here; those with a fixed
            // message never get this far.
            return "inspected";
    }
}

}  // namespace

// Unlike the verbs, these names differ for every step, so the log can tell "sync-file" from
// "set-mode" where the user's text cannot.
std::string_view stepName(FileStep step) {
    switch (step) {
        case FileStep::inspect:
            return "inspect";
        case FileStep::unexpectedEntry:
            return "unexpected-entry";
        case FileStep::expectedFile:
            return "expected-file";
        case FileStep::expectedFolder:
            return "expected-folder";
        case FileStep::createFolder:
            return "create-folder";
        case FileStep::stageOutput:
            return "stage-output";
        case FileStep::replaceFile:
            return "replace-file";
        case FileStep::removeFile:
            return "remove-file";
        case FileStep::openFolder:
            return "open-folder";
        case FileStep::syncFolder:
            return "sync-folder";
        case FileStep::exceedsLimit:
            return "exceeds-limit";
        case FileStep::changed:
            return "changed";
        case FileStep::missingFile:
            return "missing-file";
        case FileStep::openFile:
            return "open";
        case FileStep::readFile:
            return "read";
        case FileStep::listFolder:
            return "list";
        case FileStep::writeFile:
            return "write";
        case FileStep::syncFile:
            return "sync-file";
        case FileStep::setMode:
            return "set-mode";
        case FileStep::closeFile:
            return "close";
        case FileStep::removeTree:
            return "remove-tree";
        case FileStep::lookAt:
            return "look-at";
        case FileStep::lockFile:
            return "lock";
    }
    // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
    // when a new step has no name.
    return "unknown";
}

std::string wording(const FileCause& cause) {
    // A fixed message leaves errno out: stageOutput with ENOSPC reads just "Cannot stage update
    // output.", and the error number is found in the cause.
    if (const auto message = fixedMessage(cause.step)) return std::string(*message);
    return fileCallText(cause.path, verb(cause.step), cause.error);
}

// The base class is initialised before the member, so the wording and errno are read from `cause`
// before it is moved away.
FileError::FileError(FileCause cause)
    : SystemError(wording(cause), cause.error), cause_(std::move(cause)) {}

// The launcher's message replaces the file wording here; the file's step, path and errno survive
// only in the cause.
FileCheckFailure::FileCheckFailure(const std::string& message, FileCause cause)
    : LauncherError(message, 3, message), cause_(std::move(cause)) {}

// The error number is taken by value, so a caller can pass errno directly and later calls cannot
// change it. The path is copied into the cause and outlives the caller's own.
void failFile(FileStep step, const Location& path, int error) {
    throw FileError(FileCause{step, path, error});
}

// Both types keep a cause but have different base classes, so each is tried in turn. The cause is
// returned as a copy and stays valid after the exception is gone.
std::optional<FileCause> fileCauseOf(const std::exception& error) {
    if (const auto* file = dynamic_cast<const FileError*>(&error)) return file->cause();
    if (const auto* check = dynamic_cast<const FileCheckFailure*>(&error)) return check->cause();
    return std::nullopt;
}

}  // namespace velmora
