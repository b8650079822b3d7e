// The tests' pseudo-terminals come from a devpts instance of their own, seen
// only by this process and the programs it starts. A program elsewhere on
// the machine that opens /dev/pts/N by number (one reopening a serial
// device that vanished is handed recycled numbers) reaches the machine's
// instance and never a test's line; and a test's program reaches no one
// else's. TIOCEXCL would not do: root, who runs CI, opens an exclusive
// terminal all the same. Making the instance needs CAP_SYS_ADMIN; without
// it the tests use the machine's /dev/pts, and say so.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool pseudo_terminals_of_our_own()
{
    // Before any thread starts: a namespace is each thread's own.
    if (unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted here may reach the machine's namespace. /dev/ptmx
    // opens the instance mounted at /dev/pts beside it.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC,
                 "newinstance,ptmxmode=0666,mode=0620") == 0;
}

const bool private_ptys = [] {
    const bool made = pseudo_terminals_of_our_own();
    if (!made)
        std::fprintf(stderr,
                     "the tests' pseudo-terminals are the machine's, open to other programs: %s\n",
                     std::strerror(errno));
    return made;
}();

}  // namespace
