// Preloaded into a program (LD_PRELOAD, or qemu-arm -E LD_PRELOAD=...), writes
// the heap the program holds at one moment: HEAP_PROBE_AFTER seconds after it
// starts, "heap_in_use BYTES" into the file HEAP_PROBE_FILE. BYTES is what
// malloc holds for the blocks in use, in every arena and mapped on its own,
// its headers included: the program's own count, where the resident memory
// of an emulated program would be the emulator's.

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void* probe(void*)
{
    const char* after = std::getenv("HEAP_PROBE_AFTER");
    const char* path = std::getenv("HEAP_PROBE_FILE");
    sleep(static_cast<unsigned>(std::atoi(after)));
    const struct mallinfo2 info = mallinfo2();
    if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "heap_in_use %zu\n", info.uordblks + info.hblkhd);
        std::fclose(out);
    }
    return nullptr;
}

__attribute__((constructor)) void start_probe()
{
    if (std::getenv("HEAP_PROBE_AFTER") == nullptr || std::getenv("HEAP_PROBE_FILE") == nullptr)
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, probe, nullptr) == 0)
        pthread_detach(thread);
}

}  // namespace
