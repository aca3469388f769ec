#pragma once

// The screen mode.
enum class TallywickMode { work, breakSuggestion, breakReflection, readyForNextInterval, workLog };

// Which ready-screen input takes the keyboard the next time that screen is built.
enum class ReadyFocusTarget { done, plan };

// How the closeout screen was opened.
enum class WorkLogPresentationMode { passive, finishDay };
