#pragma once

#include <locale.h>

#include <string>

namespace velmora::test {

// The locale the launcher gives the game, and under which Qt may run the launcher itself.
inline constexpr const char* turkishLocale = "tr_TR.UTF-8";

// Makes the locale `name` ("C", or "language_TERRITORY.CHARSET") the calling thread's for the
// object's lifetime. A missing locale is generated with localedef; throws when it cannot be had,
// so that a test meant to run under it fails rather than passing under another.
class ScopedLocale {
  public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_;
};

}  // namespace velmora::test
