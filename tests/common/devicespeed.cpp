#include "common/devicespeed.h"

#include <QFile>

// termios2 (kernel headers) carries the rate as a number; it cannot share a file with glibc's
// <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int ReadDeviceSpeed(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct termios2 tio {};
    const bool ok = ::ioctl(fd, TCGETS2, &tio) == 0;
    ::close(fd);
    return ok ? int(tio.c_ospeed) : -1;
}
