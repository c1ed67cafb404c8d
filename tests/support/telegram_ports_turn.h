// The Telegram proxy listens on fixed loopback ports (21080..21089). Test
// processes run side by side, and a case that blocks every port in one of
// them would make another's "opened" case fail: cases that bind those ports
// take turns through a lock file shared by every test process on the machine.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class TelegramPortsTurn {
public:
    TelegramPortsTurn()
    {
        fd_ = ::open("/tmp/tarnwick-tests-telegram-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);   // waits for the case holding the ports in another process
    }
    ~TelegramPortsTurn()
    {
        if (fd_ >= 0)
            ::close(fd_);   // closing releases the lock
    }
    TelegramPortsTurn(const TelegramPortsTurn&) = delete;
    TelegramPortsTurn& operator=(const TelegramPortsTurn&) = delete;

private:
    int fd_ = -1;
};
