/*
 * Puts the calling thread under a named locale and restores the previous one at the end.
 * `uselocale` works per thread, so the object must be destroyed on the thread that made it.
 */
#include "tests/support/ScopedLocale.h"

#include <stdexcept>

#include "tests/support/Command.h"

namespace velmora::test {

namespace {

locale_t generated(const std::string& name) {
    // "tr_TR.UTF-8" splits into the definition "tr_TR" and the charset "UTF-8".
    const auto dot = name.find('.');
    if (dot == std::string::npos)
        throw std::runtime_error("Cannot generate the locale " + name + ".");
    const auto made = runCommand(
        {"/usr/bin/localedef", "-i", name.substr(0, dot), "-f", name.substr(dot + 1), name});
    // Loading again decides success; the output of localedef only explains a failure.
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
    if (!locale) {
        throw std::runtime_error("The locale " + name +
                                 " is missing and localedef could not make it: " + made.err);
    }
    return locale;
}

locale_t loaded(const std::string& name) {
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
    return locale ? locale : generated(name);
}

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name)
    : locale_(loaded(name)), previous_(::uselocale(locale_)) {}

// The previous locale is restored first, because a locale still in use must not be freed.
ScopedLocale::~ScopedLocale() {
    ::uselocale(previous_);
    ::freelocale(locale_);
}

}  // namespace velmora::test
