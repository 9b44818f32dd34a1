#pragma once

// Sets the program's style values and colours on the current ImGui style,
// over the dark defaults.
void ApplyTheme();
