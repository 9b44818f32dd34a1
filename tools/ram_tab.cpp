#include "tools/ram_tab.h"

void DrawRamTab(AppState& /*app*/, float /*availableWidth*/, float /*availableHeight*/)
{
}
