// velmora-test-sanitizer-fault: a program with one fault that the sanitizer it is built with
// reports: a data race under ThreadSanitizer, a use after free under AddressSanitizer.
#include <thread>

int main() {
#if defined(__SANITIZE_THREAD__)
    int shared = 0;
    std::thread other([&shared] { shared = 1; });
    shared = 2;
    other.join();
    return shared == 3;
#else
    int* volatile freed = new int(1);
    delete freed;
    return *freed;
#endif
}
