/*
 * Installs and checks the process's SIGIO disposition, on which taking leases depends.
 */
#include "imaging/io/LeaseBreakSignal.h"

#include <cerrno>
#include <csignal>
#include <system_error>

namespace nuvarel {

void installLeaseBreakHandler() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGIO, &action, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot catch SIGIO");
}

bool leaseBreaksAreHandled() {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0)
        return false;
    // SIG_IGN counts too, since only SIG_DFL is refused; an SA_SIGINFO handler is recognised by
    // its flag.
    return current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0;
}

} // namespace nuvarel
