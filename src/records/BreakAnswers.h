#pragma once

#include <QString>

#include <optional>

// The answer to a break suggestion, stored by its case name.
enum class SuggestionFeedback { didIt, skipped, dismissed };

// The answer on the reflection screen, stored by its case name.
enum class WellnessReflection { great, same, notReally };

QString toText(SuggestionFeedback feedback);
QString toText(WellnessReflection reflection);
// Exactly the case names, compared case-sensitively; anything else gives nothing.
std::optional<SuggestionFeedback> suggestionFeedbackFromText(const QString &text);
std::optional<WellnessReflection> wellnessReflectionFromText(const QString &text);
