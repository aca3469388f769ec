#include "platform/RuntimeLibrary.h"

RuntimeLibrary::RuntimeLibrary(const char *name, int version)
    : m_fileName(QStringLiteral("lib%1.so.%2").arg(QLatin1String(name)).arg(version)), m_library(m_fileName)
{
    // Not even at exit: the libraries' own exit handlers and any thread still
    // inside them would call into unmapped code.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
    // Its text names the file, and what the dynamic loader had against it.
    if (!m_library.load())
        m_error = m_library.errorString();
}

QFunctionPointer RuntimeLibrary::address(const char *symbol)
{
    if (!m_error.isEmpty())
        return nullptr;
    const QFunctionPointer function = m_library.resolve(symbol);
    if (!function)
        m_error = QStringLiteral("%1 has no %2").arg(m_fileName, QLatin1String(symbol));
    return function;
}
