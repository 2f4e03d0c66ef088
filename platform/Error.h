#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Every failure the launcher can meet is one of these; text() is exactly what the user is shown.
class Error : public std::exception {
  public:
    virtual std::string text() const = 0;
    const char* what() const noexcept override;

  protected:
    // Derived classes call this once their text is known, so what() never allocates.
    void remember(std::string text) { shown_ = std::move(text); }

  private:
    std::string shown_;
};

// An error of the launcher itself: the domain text is the message, the code tells the kind
// (1 cancellation, 2 time-out, 3 a failed check, or the game's exit status or signal).
class LauncherError : public Error {
  public:
    LauncherError(std::string domain, int code, std::optional<std::string> description);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::optional<std::string>& description() const { return description_; }
    std::string text() const override;

  private:
    std::string domain_;
    int code_;
    std::optional<std::string> description_;
};

// The wording a platform gives an error that brings no description of its own.
std::string genericErrorText(const std::string& domain, int code);

// An error reported by a platform service (files, processes, JSON, crypto, network): its own text.
class PlatformError : public Error {
  public:
    explicit PlatformError(std::string message);
    std::string text() const override { return message_; }

  private:
    std::string message_;
};

// A platform error that a failed system call caused: its own text, and the call's errno, which
// the text may not show, for the launch log.
class SystemError : public PlatformError {
  public:
    SystemError(std::string message, int errorNumber);
    int errorNumber() const { return errorNumber_; }

  private:
    int errorNumber_;
};

// How the platform words a failed call on a file: "The file “<name>” couldn’t be <verb>.
// (<errno's text>)".
std::string fileCallText(const std::string& path, std::string_view verb, int errorNumber);

}  // namespace velmora
