#pragma once

class QObject;

namespace ThreadContext {

// An object that lives in the calling thread, made on its first use there:
// the context of a queued call that must come back to the thread that asked
// (the event loop, or a database worker), whichever that was.
QObject *current();
// Makes context (living in the calling thread) what current() gives on this
// thread from now on: a thread that counts the work it runs gives its own.
void setCurrent(QObject *context);

} // namespace ThreadContext
