#include "expectations.h"

#include <stdarg.h>
#include <wchar.h>
#include <windows.h>

// After windows.h, whose declarations it builds on.
#include <shellapi.h>

// One line to `out` in UTF-8, whatever the program's code page: the launch log is UTF-8, and
// prefix paths can hold any character.
static void report(FILE* out, const wchar_t* format, ...) {
    static wchar_t line[4096];
    static char bytes[4 * 4096];
    va_list arguments;
    va_start(arguments, format);
    _vsnwprintf(line, 4095, format, arguments);
    va_end(arguments);
    line[4095] = L'\0';
    if (WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, NULL, NULL) > 0)
        fputs(bytes, out);
}

// Wine hands the Unix environment to Windows programs, except PATH, which it replaces with the
// Windows one; so the runtime's bin folder leading the Unix PATH cannot be seen from here.
static const wchar_t* const fixed[][2] = {
    {L"WINEARCH", L"win64"},
    {L"WINEDEBUG", L"-all"},
    {L"LANG", L"tr_TR.UTF-8"},
    {L"LC_ALL", L"tr_TR.UTF-8"},
    {L"WINEDLLOVERRIDES", L"d3d9=b;mscoree,mshtml=;winemenubuilder.exe=d"},
    {L"MTLD3D_CONFIG", L"present.maxFps=60;shader.asyncCompile=false"},
};

// Variables that would redirect the runtime's libraries, drivers or diagnostics. WINELOADER is
// not among them here: Wine sets it for its own programs.
static const wchar_t* const removed[] = {
    L"WINEDLLPATH",
    L"VK_ICD_FILENAMES",
    L"VK_DRIVER_FILES",
    L"DYLD_LIBRARY_PATH",
    L"DYLD_FALLBACK_LIBRARY_PATH",
    L"DYLD_FALLBACK_FRAMEWORK_PATH",
    L"ROSETTA_X87_PATH",
    L"MTL_HUD_ENABLED",
    L"LD_PRELOAD",
    L"LD_LIBRARY_PATH",
    L"LD_AUDIT",
    L"WINESERVER",
    L"VK_LAYER_PATH",
    L"VK_ADD_LAYER_PATH",
    L"VK_INSTANCE_LAYERS",
    L"LIBGL_DRIVERS_PATH",
    L"__EGL_VENDOR_LIBRARY_FILENAMES",
    L"__GLX_VENDOR_LIBRARY_NAME",
    L"DXVK_HUD",
    L"GALLIUM_HUD",
};

static const wchar_t* const expectedArguments[] = {L"C:\\Velmora\\engine.exe", L"/load",
                                                   L"english"};

static int checkArguments(FILE* out) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    BOOL same = arguments && count == 3;
    for (int i = 0; same && i < 3; ++i) same = wcscmp(arguments[i], expectedArguments[i]) == 0;
    if (!same)
        report(out, L"engine.exe: command line %ls is not C:\\Velmora\\engine.exe /load english\n",
               GetCommandLineW());
    LocalFree(arguments);
    return same ? 0 : 1;
}

static int checkWorkingFolder(FILE* out) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    if (length > 0 && length < MAX_PATH && wcscmp(folder, L"C:\\Velmora") == 0) return 0;
    report(out, L"engine.exe: working folder %ls is not C:\\Velmora\n",
           length < MAX_PATH ? folder : L"(too long)");
    return 1;
}

// Empty when unset; values longer than the buffer count as unset too, which no check accepts.
static const wchar_t* variable(const wchar_t* name, wchar_t* value, DWORD size) {
    const DWORD length = GetEnvironmentVariableW(name, value, size);
    if (length == 0 || length >= size) value[0] = L'\0';
    return value;
}

// WINEPREFIX must be an absolute Unix path, and the prefix Wine actually runs in.
static int checkPrefix(FILE* out) {
    static wchar_t prefix[32768], config[32768], expected[32768];
    variable(L"WINEPREFIX", prefix, 32768);
    variable(L"WINECONFIGDIR", config, 32768);
    _snwprintf(expected, 32767, L"\\??\\Z:%ls", prefix);
    for (wchar_t* c = expected; *c; ++c) {
        if (*c == L'/') *c = L'\\';
    }
    if (prefix[0] == L'/' && wcscmp(config, expected) == 0) return 0;
    report(out, L"engine.exe: WINEPREFIX \"%ls\" is not the prefix Wine runs in (%ls)\n", prefix,
           config);
    return 1;
}

int reportUnmetExpectations(FILE* out) {
    int unmet = checkArguments(out) + checkWorkingFolder(out) + checkPrefix(out);
    wchar_t value[1024];
    for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; ++i) {
        if (wcscmp(variable(fixed[i][0], value, 1024), fixed[i][1]) == 0) continue;
        report(out, L"engine.exe: %ls is \"%ls\", expected \"%ls\"\n", fixed[i][0], value,
               fixed[i][1]);
        ++unmet;
    }
    for (size_t i = 0; i < sizeof removed / sizeof removed[0]; ++i) {
        if (GetEnvironmentVariableW(removed[i], value, 1024) == 0 &&
            GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            continue;
        report(out, L"engine.exe: %ls must not be set\n", removed[i]);
        ++unmet;
    }
    return unmet;
}
