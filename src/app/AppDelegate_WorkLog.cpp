#include "app/AppDelegate.h"

// Placeholder until the closeout screen lands: its file of the same name
// replaces this one.
void AppDelegate::presentWorkLog() {}
