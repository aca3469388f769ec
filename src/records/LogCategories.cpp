/*
 * Defines the records' logging category, named quillfen.records.
 */
#include "records/LogCategories.h"

Q_LOGGING_CATEGORY(lcRecords, "quillfen.records")
