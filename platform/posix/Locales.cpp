/*
 * Tests for a locale by loading all its categories and freeing it again, which leaves the
 * process's current locale as it was.
 */
#include "platform/posix/Locales.h"

#include <locale.h>

namespace velmora {

bool localeInstalled(const std::string& name) {
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return false;
    ::freelocale(locale);
    return true;
}

}  // namespace velmora
