#pragma once
// Two pseudo-terminals joined back to back like a null-modem cable: what a
// program writes to one end's device, the program at the other end reads.
// libmodbus opens serial devices by path, so each end is a pty slave path.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

class NullModem {
public:
    NullModem()
    {
        for (End& end : ends_)
            end.open();
        if (pipe2(wake_, O_CLOEXEC) == -1)
            throw std::runtime_error("null modem: no pipe");
        thread_ = std::thread([this] { carry(); });
    }
    ~NullModem()
    {
        [[maybe_unused]] const ssize_t written = write(wake_[1], "", 1);
        thread_.join();
        for (const int fd : {wake_[0], wake_[1], ends_[0].master, ends_[0].slave, ends_[1].master,
                             ends_[1].slave})
            close(fd);
    }
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    const std::string& first() const { return ends_[0].path; }
    const std::string& second() const { return ends_[1].path; }

private:
    struct End {
        int master = -1;
        int slave = -1;
        std::string path;

        void open()
        {
            master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[64];
            if (master == -1 || grantpt(master) == -1 || unlockpt(master) == -1 ||
                ptsname_r(master, name, sizeof name) != 0)
                throw std::runtime_error("null modem: no pseudo-terminal");
            path = name;
            // Held open so that the pair stays up while programs open and
            // close the end; raw so that nothing is echoed or translated
            // before they set the line up.
            slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios raw{};
            if (slave == -1 || tcgetattr(slave, &raw) == -1)
                throw std::runtime_error("null modem: cannot open " + path);
            cfmakeraw(&raw);
            tcsetattr(slave, TCSANOW, &raw);
        }
    };

    void carry()
    {
        for (;;) {
            pollfd events[] = {{wake_[0], POLLIN, 0}, {ends_[0].master, POLLIN, 0},
                               {ends_[1].master, POLLIN, 0}};
            if (poll(events, 3, -1) == -1)
                continue;
            if (events[0].revents != 0)
                return;
            for (int from = 0; from < 2; ++from)
                if ((events[1 + from].revents & POLLIN) != 0)
                    pass(ends_[from].master, ends_[1 - from].master);
        }
    }

    static void pass(int from, int to)
    {
        char bytes[512];
        const ssize_t length = read(from, bytes, sizeof bytes);
        for (ssize_t done = 0; done < length;) {
            const ssize_t written =
                write(to, bytes + done, static_cast<std::size_t>(length - done));
            if (written <= 0)
                return;
            done += written;
        }
    }

    End ends_[2];
    int wake_[2] = {-1, -1};
    std::thread thread_;
};
