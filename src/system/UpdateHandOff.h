#pragma once

#include <QString>

#include <functional>

class QObject;

// What a copy does at launch for the update that started it: one that the
// swap script started writes, once it has come up, the mark the script waits
// for before it removes the old copy; one that the script put back after a
// failed update tells the user why, once.
namespace UpdateHandOff
{

// How long the copy lives, with its tray item shown, before it counts as up.
constexpr int cameUpAfterMs = 5000;

// Called once the launch has shown the tray item. The mark's path is taken
// out of the environment, so that nothing this copy starts inherits it.
void applicationLaunched(QObject *context, const QString &supportDirectory,
                         const std::function<void(const QString &title, const QString &message)> &showAlert);

} // namespace UpdateHandOff
