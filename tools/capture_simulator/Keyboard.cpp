#include "capture_simulator/Keyboard.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace nuvarel::capture_sim {

Keyboard::Keyboard() {
    if (!::isatty(STDIN_FILENO) || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
        return;
    }
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
        return;
    }
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0; // reads return what is there; poll() does the waiting
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

Keyboard::~Keyboard() {
    if (active_) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

int Keyboard::waitKey(int timeoutMs) {
    if (!active_) {
        ::poll(nullptr, 0, timeoutMs);
        return -1;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) {
        return -1;
    }
    unsigned char key = 0;
    const ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n == 1) {
        return key;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return -1;
    }
    // Readable yet empty: the terminal hung up. Stop listening rather than spin on it.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    active_ = false;
    return -1;
}

} // namespace nuvarel::capture_sim
