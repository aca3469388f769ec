#pragma once

#include <QLibrary>
#include <QString>

// A shared library opened by the code that needs it, when it first needs it,
// instead of by the dynamic loader at start; it is never closed, so the
// functions taken from it stay valid for the life of the process. Its users
// fill one table of typed function pointers, once, in a function-local static.
class RuntimeLibrary
{
public:
    // Opens lib<name>.so.<version>, found as the dynamic loader finds it.
    RuntimeLibrary(const char *name, int version);

    // Points slot at the library's function of that name; leaves it null
    // after any fault.
    template <typename Function> void resolve(Function &slot, const char *symbol)
    {
        slot = reinterpret_cast<Function>(address(symbol));
    }

    // Empty while the library is open and every name so far resolved; else
    // the first fault, naming the library.
    const QString &error() const { return m_error; }

private:
    QFunctionPointer address(const char *symbol);

    QString m_fileName;
    QLibrary m_library;
    QString m_error;
};
