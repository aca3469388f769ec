/*
 * Handles the update hand-off at launch. It takes the came-up mark's path out of the environment
 * and writes this process's id there after a delay. It also reports a rollback note left by the
 * swap script once, in the log and through the optional alert.
 */
#include "system/UpdateHandOff.h"

#include "platform/SystemLog.h"
#include "system/LogCategories.h"
#include "system/UpdateSwapScript.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>

namespace UpdateHandOff
{

namespace
{

void writeMark(const QString &path)
{
    QFile mark(path);
    if (!mark.open(QIODevice::WriteOnly) || mark.write(QByteArray::number(QCoreApplication::applicationPid())) < 0 ||
        !mark.flush())
        SystemLog::warning(lcUpdate(), QStringLiteral("Tallywick: could not tell the update that this copy came up: ") +
                                           mark.errorString());
}

} // namespace

void applicationLaunched(QObject *context, const QString &supportDirectory,
                         const std::function<void(const QString &, const QString &)> &showAlert)
{
    const QString mark = qEnvironmentVariable(UpdateSwapScript::markEnvironmentVariable);
    qunsetenv(UpdateSwapScript::markEnvironmentVariable);
    // The timer is tied to context, so it never fires once context is destroyed. The delay gives a
    // faulty copy time to fail before it counts as up.
    if (!mark.isEmpty())
        QTimer::singleShot(cameUpAfterMs, Qt::PreciseTimer, context, [mark] { writeMark(mark); });

    QFile note(supportDirectory + QLatin1Char('/') + UpdateSwapScript::rollbackNoteName);
    if (!note.open(QIODevice::ReadOnly))
        return;
    // At most 4096 bytes of the note are read.
    const QString reason = QString::fromUtf8(note.read(4096)).trimmed();
    note.close();
    // Told once, whatever becomes of the alert.
    note.remove();
    SystemLog::warning(lcUpdate(), QStringLiteral("Tallywick: the update was rolled back: ") + reason);
    if (showAlert)
        QTimer::singleShot(0, context, [showAlert, reason] {
            showAlert(QStringLiteral("Update Rolled Back"),
                      QStringLiteral("The update was rolled back, and this version runs again: %1.").arg(reason));
        });
}

} // namespace UpdateHandOff
