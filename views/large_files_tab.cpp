#include "views/large_files_tab.h"

void DrawLargeFilesTab(AppState& /*app*/, float /*availableWidth*/, float /*availableHeight*/)
{
}
