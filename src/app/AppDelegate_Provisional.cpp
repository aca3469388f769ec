// Stand-ins for the break screens and the quit command until they land: the
// interval still ends and stops its countdown, and Quit still quits.
#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QTimer>

void AppDelegate::showFullOverlay()
{
    if (countdownTimer)
        countdownTimer->stop();
    currentMode = TallywickMode::breakSuggestion;
}

void AppDelegate::showSuggestionScreen() {}
void AppDelegate::showBreakReflectionScreen() {}
void AppDelegate::showReadyForNextIntervalScreen() {}
void AppDelegate::updateBreakCountdownLabels() {}

void AppDelegate::closeTallywick() { QCoreApplication::quit(); }
