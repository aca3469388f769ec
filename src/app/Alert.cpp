/*
 * Shows the application's modal alert through a replaceable presenter. show() calls the installed
 * presenter when one is set. Otherwise it builds a message box with a single OK button and blocks
 * in exec() until the box is dismissed.
 */
#include "app/Alert.h"

#include <QMessageBox>

namespace
{

void showMessageBox(const QString &message, const QString &informativeText)
{
    QMessageBox box(QMessageBox::Information, message, message, QMessageBox::NoButton);
    box.setInformativeText(informativeText);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

Alert::Presenter &presenter()
{
    // A function-local static, so the presenter starts empty and lasts for the whole program.
    static Alert::Presenter current;
    return current;
}

} // namespace

namespace Alert
{

void show(const QString &informativeText)
{
    show(QStringLiteral("Quillfen"), informativeText);
}

void show(const QString &message, const QString &informativeText)
{
    if (const Presenter &observer = presenter())
        observer(message, informativeText);
    else
        showMessageBox(message, informativeText);
}

Presenter setPresenter(Presenter replacement)
{
    // The old presenter is moved out and returned, so the caller can put it back later.
    Presenter previous = std::move(presenter());
    presenter() = std::move(replacement);
    return previous;
}

} // namespace Alert
