/*
 * Converts the two answer enums to and from their stored case names; each parser tries toText on
 * every case, so the names are spelled once per enum.
 */
#include "records/BreakAnswers.h"

QString toText(SuggestionFeedback feedback)
{
    switch (feedback) {
    case SuggestionFeedback::didIt:
        return QStringLiteral("didIt");
    case SuggestionFeedback::skipped:
        return QStringLiteral("skipped");
    case SuggestionFeedback::dismissed:
        return QStringLiteral("dismissed");
    }
    // Reached only for a value outside the enum's cases; the empty string it gives reads back as
    // nothing.
    return {};
}

QString toText(WellnessReflection reflection)
{
    switch (reflection) {
    case WellnessReflection::great:
        return QStringLiteral("great");
    case WellnessReflection::same:
        return QStringLiteral("same");
    case WellnessReflection::notReally:
        return QStringLiteral("notReally");
    }
    return {};
}

std::optional<SuggestionFeedback> suggestionFeedbackFromText(const QString &text)
{
    // A case added to the enum must be listed here as well, or its text will not read back.
    for (auto f : {SuggestionFeedback::didIt, SuggestionFeedback::skipped, SuggestionFeedback::dismissed})
        if (toText(f) == text)
            return f;
    return std::nullopt;
}

std::optional<WellnessReflection> wellnessReflectionFromText(const QString &text)
{
    for (auto r : {WellnessReflection::great, WellnessReflection::same, WellnessReflection::notReally})
        if (toText(r) == text)
            return r;
    return std::nullopt;
}
