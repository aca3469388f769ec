#include "kanban/KanbanControlState.h"

QString toText(KanbanControlAction action)
{
    switch (action) {
    case KanbanControlAction::resumeWork:
        break;
    }
    return QStringLiteral("resume-work");
}

std::optional<KanbanControlAction> kanbanControlActionFromText(QStringView text)
{
    if (text == u"resume-work")
        return KanbanControlAction::resumeWork;
    return std::nullopt;
}
