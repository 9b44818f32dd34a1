#include "views/folders_tab.h"

void DrawFoldersTab(AppState& /*app*/, float /*availableWidth*/, float /*availableHeight*/)
{
}
