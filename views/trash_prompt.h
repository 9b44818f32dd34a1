#pragma once
// The confirmation before an item goes to the wastebasket: what it is, how
// big, where it goes, and why an attempt failed. Drawn by the tabs that offer
// the action, before their own content, so a confirmed move shows in every
// figure of the same frame.

#include "views/app_state.h"

#include <string>

// The prompt's size line: the length, and the space on disk beside it where
// the two differ ("2.00 GB (0 B on disk)").
std::string TrashPromptSize(const TrashPrompt& prompt);

void DrawTrashPrompt(AppState& app);
