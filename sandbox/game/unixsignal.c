#include "unixsignal.h"

// Under Wine on x86-64 Linux, Windows code runs natively in the game's own Unix process, so a
// Linux system call made here acts on that process. That is the one honest way to end it by a
// signal: a pid found from the Windows side names wineserver or an unrelated process.
enum { sysRtSigaction = 13, sysRtSigprocmask = 14, sysGetpid = 39, sysKill = 62 };
enum { sigUnblock = 1 };

// Windows is LLP64: `long` is 32 bits here, Linux's arguments are 64.
static long long linuxCall(long long number, long long a, long long b, long long c, long long d) {
    long long result;
    register long long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

void raiseUnixSignal(int signal) {
    // The kernel's struct sigaction on x86-64: handler, flags, restorer, mask.
    struct {
        unsigned long long handler, flags, restorer, mask;
    } defaultAction = {0, 0, 0, 0};
    const unsigned long long only = 1ULL << (signal - 1);
    linuxCall(sysRtSigaction, signal, (long long)&defaultAction, 0, sizeof defaultAction.mask);
    linuxCall(sysRtSigprocmask, sigUnblock, (long long)&only, 0, sizeof only);
    linuxCall(sysKill, linuxCall(sysGetpid, 0, 0, 0, 0), signal, 0, 0);
}
