#pragma once

#include <QString>

#include <functional>

// The application's one modal alert: the message "Quillfen", the text below
// it and a single "OK" button. show() returns once the alert is dismissed.
namespace Alert
{

void show(const QString &informativeText);
// The same with a message of the caller's own (the updater names itself).
void show(const QString &message, const QString &informativeText);

// What show() calls with the message and the informative text. Tests put an
// observer in place of the dialog; an empty presenter restores the dialog.
using Presenter = std::function<void(const QString &message, const QString &informativeText)>;
// Returns the presenter that was in place.
Presenter setPresenter(Presenter presenter);

} // namespace Alert
