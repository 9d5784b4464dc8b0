// Opens without waiting (O_NONBLOCK), looks at what was opened, and reads in blocking mode
// only what is a regular file.
#include "console/lib/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_regular_descriptor(const char *path) {
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat status;
    // A FIFO, device or folder that did open becomes ENOTSUP here; a failed fstat keeps its own
    // errno.
    int error = fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : ENOTSUP;
    if (!error && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error) {
        // close may overwrite errno, so the cause waits in error and is put back afterwards.
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE *open_regular_file(const char *path) {
    int fd = open_regular_descriptor(path);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "r");
    // Without a stream the descriptor is still ours to close; otherwise fclose closes it.
    if (!f) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return f;
}

void skip_byte_order_mark(FILE *file) {
    unsigned char mark[3];
    // A file shorter than three bytes rewinds too, which also clears its end-of-file flag.
    if (fread(mark, 1, 3, file) != 3 || mark[0] != 0xEF || mark[1] != 0xBB || mark[2] != 0xBF)
        rewind(file);
}
