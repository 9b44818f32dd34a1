#include "views/app_state.h"

#include <utility>

#include "platform/system_drive.h"

AppState::AppState()
{
    sizeBasis = DiskUsageIsTheCustomarySize() ? SizeBasis::OnDisk : SizeBasis::Apparent;
    historyKeeper = std::make_unique<HistoryKeeper>(session.HistorySink());
    session.SetHistoryKeeper(historyKeeper.get());
}

AppState::~AppState()
{
    // A worker still running would hand its scan to the keeper, which goes
    // first.
    session.Stop();
}

void DropStaleViewState(AppState& app)
{
    const std::uint64_t shown = app.session.Generation();
    if (app.view.generation != shown) {
        // Which folders are open and how they are sorted outlast the results.
        FolderSort sort = app.view.folderTable.sort;
        std::unordered_set<std::string> openPaths = std::move(app.view.folderTable.openPaths);
        app.view = ViewState();
        app.view.folderTable.sort = sort;
        app.view.folderTable.openPaths = std::move(openPaths);
        app.view.generation = shown;
    }
}

ViewState& CurrentView(AppState& app)
{
    DropStaleViewState(app);
    return app.view;
}

namespace {

void NoteResultsEdited(ViewState& view)
{
    ++view.resultsEdits;
    // The table's rows may point to replaced or removed nodes.
    view.folderTable.rowsStale = true;
}

} // namespace

bool RefreshFolderInResults(AppState& app, const std::string& path)
{
    // A raised stop is a scan still ending: its results are not yet settled.
    ScanResults* results = app.session.Results();
    if (results == nullptr || app.session.StopRequested()) {
        return false;
    }
    ViewState& view = CurrentView(app);
    if (!RefreshFolderInResults(ResultsInHand{*results, view.selectedFolder}, path)) {
        return false;
    }
    // Folders the history compared with, and the table's rows, may point to
    // replaced nodes.
    view.grewMostCache.reset();
    NoteResultsEdited(view);
    return true;
}

void RefreshFoldersInResults(AppState& app, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        RefreshFolderInResults(app, path);
    }
}

void UpdateResultsAfterTrash(AppState& app, const TrashedItem& item)
{
    ScanResults* results = app.session.Results();
    if (results == nullptr) {
        return;
    }
    ViewState& view = CurrentView(app);
    UpdateResultsAfterTrash(ResultsInHand{*results, view.selectedFolder}, item,
                            app.session.Progress().repeatedNamesLeftOut.load());
    view.grewMostCache.reset();
    NoteResultsEdited(view);
}

bool RemoveFileFromResults(AppState& app, const std::string& path, std::uint64_t size)
{
    ScanResults* results = app.session.Results();
    ViewState& view = CurrentView(app);
    if (results == nullptr || !RemoveFileFromResults(ResultsInHand{*results, view.selectedFolder}, path, size)) {
        return false;
    }
    NoteResultsEdited(view);
    return true;
}

bool RemoveFolderFromResults(AppState& app, FolderNode& folder)
{
    ScanResults* results = app.session.Results();
    ViewState& view = CurrentView(app);
    if (results == nullptr || !RemoveFolderFromResults(ResultsInHand{*results, view.selectedFolder}, folder)) {
        return false;
    }
    NoteResultsEdited(view);
    return true;
}
