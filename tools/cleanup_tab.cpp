#include "tools/cleanup_tab.h"

void DrawCleanupTab(AppState& /*app*/, float /*availableWidth*/, float /*availableHeight*/)
{
}
