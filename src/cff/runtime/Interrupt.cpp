// The interrupt source of each thread.
#include "cff/runtime/Interrupt.h"

namespace cff {

namespace {
thread_local InterruptSource* interruptSource = nullptr;
}  // namespace

// Keeps the source it replaces for the destructor to restore, so nested scopes must end innermost
// first, on their own thread.
InterruptScope::InterruptScope(InterruptSource* source) : previous_(interruptSource)
{
    interruptSource = source;
}

InterruptScope::~InterruptScope() { interruptSource = previous_; }

void detail::AskInterruptSource()
{
    // An exception thrown by StopRequested itself also reaches the polling loop.
    if (interruptSource != nullptr && interruptSource->StopRequested()) throw Interrupted();
}

}  // namespace cff
