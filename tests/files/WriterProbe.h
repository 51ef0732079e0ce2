#pragma once

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvarel::test {

// What another process's open of `path` for writing, without waiting, gives: 0 when it
// opened the file, otherwise its errno. A read lease holds off only other processes.
inline int openForWritingElsewhere(const std::filesystem::path& path) {
    int result[2];
    if (::pipe(result) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        const int error = fd >= 0 ? 0 : errno;
        (void)!::write(result[1], &error, sizeof error);
        ::_exit(0);
    }
    ::close(result[1]);
    int error = -1;
    if (::read(result[0], &error, sizeof error) != sizeof error)
        error = -1;
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    return error;
}

} // namespace nuvarel::test
