#pragma once

namespace nuvarel {

// A writer that opens a file we hold a read lease on makes the kernel signal us (SIGIO),
// and that signal's default action ends the process. The program decides once, at start-up,
// that the signal is to be caught and ignored: our reads are short and releasing the lease
// when a read is done lets the writer go on. Throws std::system_error if it cannot be set.
void installLeaseBreakHandler();

// Whether a lease break would be survived: SIGIO is caught or ignored. Files are read
// without a lease while it is not, rather than this library replacing a process-wide
// handler behind its owner's back.
bool leaseBreaksAreHandled();

} // namespace nuvarel
