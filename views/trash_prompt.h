#pragma once
// The confirmation before an item goes to the wastebasket: what it is, how
// big, where it goes, and why an attempt failed. Drawn by the tabs that offer
// the action, before their own content, so a confirmed move shows in every
// figure of the same frame.

#include "views/app_state.h"

void DrawTrashPrompt(AppState& app);
