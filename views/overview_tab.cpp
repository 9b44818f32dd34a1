#include "views/overview_tab.h"

void DrawOverviewTab(AppState& /*app*/, float /*availableWidth*/, float /*availableHeight*/)
{
}
