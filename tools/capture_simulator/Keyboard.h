#pragma once

#include <termios.h>

namespace nuvarel::capture_sim {

// Single key presses from the controlling terminal, without Enter and without echo.
//
// Only the foreground job of a terminal may change or read it: in the background, or when
// stdin is a pipe or a file, the keyboard stays off and waitKey() merely waits. Ctrl-C
// still raises SIGINT. The terminal's settings come back when this object is destroyed, so
// the program must end by leaving main (the signal handlers only ask it to stop).
class Keyboard {
  public:
    Keyboard();
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool active() const { return active_; }

    // Waits up to timeoutMs for a key and returns it; -1 on timeout or when a signal
    // arrived.
    int waitKey(int timeoutMs);

  private:
    bool active_ = false;
    termios saved_{};
};

} // namespace nuvarel::capture_sim
