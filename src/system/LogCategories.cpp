/*
 * Defines the update, crash and system logging categories the header declares.
 */
#include "system/LogCategories.h"

Q_LOGGING_CATEGORY(lcUpdate, "quillfen.update")
Q_LOGGING_CATEGORY(lcCrash, "quillfen.crash")
Q_LOGGING_CATEGORY(lcSystem, "quillfen.system")
