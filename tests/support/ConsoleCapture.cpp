/*
 * Keeps the live captures as a stack linked through m_outer, so a line reaches each of them,
 * innermost first, and then the handler that preceded the outermost one.
 */
#include "ConsoleCapture.h"

namespace {
ConsoleCapture *s_active = nullptr;
QtMessageHandler s_previous = nullptr;
} // namespace

ConsoleCapture::ConsoleCapture()
    : m_outer(s_active)
{
    s_active = this;
    m_previous = qInstallMessageHandler(&ConsoleCapture::handler);
    if (!m_outer)
        s_previous = m_previous;
}

// Captures must end in reverse order of creation, since each restores what it found.
ConsoleCapture::~ConsoleCapture()
{
    s_active = m_outer;
    qInstallMessageHandler(m_previous);
}

void ConsoleCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    for (ConsoleCapture *capture = s_active; capture; capture = capture->m_outer)
        capture->m_lines << message;
    if (s_previous)
        s_previous(type, context, message);
}
