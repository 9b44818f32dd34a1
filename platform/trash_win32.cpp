#include "platform/trash.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <optional>
#include <vector>

#include "platform/windows_path.h"
#include "platform/wtf8.h"

// The shell's own file operation moves the item, so Explorer can put it back
// and undo it. The confirmation is ours; the shell still warns before it
// would destroy an item it cannot recycle (too large, or a drive without a
// Recycle Bin) instead of doing that silently.

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

std::wstring Wide(const std::string& narrow)
{
    // The same conversion the scanners used to make the narrow path, undone.
    const std::u16string wide = Wtf8ToUtf16(narrow);
    return std::wstring(wide.begin(), wide.end());
}

TrashProbe& Probe()
{
    static TrashProbe probe;
    return probe;
}

void RunProbe(const char* step)
{
    if (Probe()) {
        Probe()(step);
    }
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (IsOpen()) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

// Opens the entry itself (a junction or link as what it is). `holdInPlace`
// shares everything but deletion, so while the handle is open nobody can
// rename, move or delete it: a folder held so cannot be swapped for another.
Handle OpenEntry(const std::string& extendedPath, bool holdInPlace)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (holdInPlace ? 0 : FILE_SHARE_DELETE);
    return Handle(::CreateFileW(Wide(extendedPath).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

struct EntryFacts {
    TrashItemIdentity identity;
    DWORD attributes = 0;
    DWORD links = 0;
};

bool FactsOf(const Handle& entry, EntryFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION information {};
    if (!entry.IsOpen() || !::GetFileInformationByHandle(entry.Get(), &information)) {
        return false;
    }
    facts.identity.volume = information.dwVolumeSerialNumber;
    facts.identity.file = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    facts.attributes = information.dwFileAttributes;
    facts.links = information.nNumberOfLinks;
    return true;
}

// Whether `path` lies strictly below `root`, both as the scan wrote them.
bool LiesBelow(const std::string& root, const std::string& path)
{
    if (root.empty()) {
        return false;
    }
    const bool separated = root.back() == '\\' || root.back() == '/';
    return path.size() > root.size() + (separated ? 0 : 1) && path.compare(0, root.size(), root) == 0 &&
           (separated || path[root.size()] == '\\' || path[root.size()] == '/');
}

// "C:\", "\\server\share\": the volume as the user knows it.
std::string ShownVolume(const WindowsPathParts& parts)
{
    const std::string unc = "\\\\?\\UNC\\";
    if (parts.root.compare(0, unc.size(), unc) == 0) {
        return "\\\\" + parts.root.substr(unc.size());
    }
    return parts.root.substr(4);
}

// Where the open entry is now, as "\\?\C:\..." (empty when it cannot be told).
std::string FinalPathOf(const Handle& entry)
{
    std::wstring path(1024, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(entry.Get(), path.data(), static_cast<DWORD>(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return Utf16ToWtf8(std::u16string(path.begin(), path.end()));
        }
        path.assign(length + 1, L'\0');
    }
    return {};
}

// Every folder from the volume's top down to the item's own, held open so
// that none can be renamed or swapped while they are. None is a junction or
// link; each is the folder recorded (`expected`), or its identity is added
// to `seen`.
bool HoldFolders(const WindowsPathParts& parts, const std::vector<TrashItemIdentity>* expected,
                 std::vector<TrashItemIdentity>* seen, std::vector<Handle>& held)
{
    for (std::size_t level = 0; level < parts.names.size(); ++level) {
        Handle folder = OpenEntry(parts.Prefix(level), true);
        EntryFacts facts;
        if (!FactsOf(folder, facts) || (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (level > 0 && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
            return false;
        }
        if (expected != nullptr && (level >= expected->size() || (*expected)[level] != facts.identity)) {
            return false;
        }
        if (seen != nullptr) {
            seen->push_back(facts.identity);
        }
        held.push_back(std::move(folder));
    }
    return true;
}

std::string Reason(HRESULT result)
{
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string message;
    if (length > 0 && text != nullptr) {
        message.assign(reinterpret_cast<const char16_t*>(text), length);
    }
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        char code[32];
        wsprintfA(code, "Error 0x%08lX.", static_cast<unsigned long>(result));
        return code;
    }
    return Utf16ToWtf8(message);
}

// COM for the calling thread, for as long as the object lives.
class ComScope {
public:
    ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_)) {
            ::CoUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // Already set up by someone else in another mode is fine too.
    bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    Interface* operator->() const { return pointer_; }
    Interface** Out() { return &pointer_; }
    Interface* Get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

} // namespace

const char* TrashActionLabel()
{
    return "Move to Recycle Bin";
}

const char* TrashPlaceName()
{
    return "the Recycle Bin";
}

void SetTrashProbe(TrashProbe probe)
{
    Probe() = std::move(probe);
}

TrashPlan PlanTrash(const std::string& root, const std::string& path, const GuardPlaces& guard)
{
    TrashPlan plan;
    plan.root = root;
    plan.path = path;
    plan.verdict = JudgeRemovableItem(path, guard);
    const std::optional<WindowsPathParts> parts = SplitWindowsPath(path);
    if (plan.verdict != CleanVerdict::Allowed || !parts || parts->names.empty()) {
        return plan;
    }
    if (!LiesBelow(root, path)) {
        plan.refusal = "It is not inside the scanned folder.";
        return plan;
    }
    std::vector<Handle> held;
    if (!HoldFolders(*parts, nullptr, &plan.folders, held)) {
        plan.verdict = CleanVerdict::Missing;
        return plan;
    }
    EntryFacts item;
    if (!FactsOf(OpenEntry(parts->Full(), false), item)) {
        plan.verdict = CleanVerdict::Missing;
        return plan;
    }
    plan.identity = item.identity;
    plan.isFolder = (item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    plan.hasOtherNames = !plan.isFolder && item.links > 1;
    plan.destination = "the Recycle Bin of " + ShownVolume(*parts);
    plan.destinationFolder = ShownVolume(*parts) + "$Recycle.Bin";
    // Each drive's Recycle Bin lies at its top.
    const std::optional<WindowsPathParts> rootParts = SplitWindowsPath(root);
    plan.destinationInsideRoot = rootParts && rootParts->names.empty();
    return plan;
}

TrashOutcome MoveToTrash(const TrashPlan& plan, const GuardPlaces& guard)
{
    TrashOutcome outcome;
    const std::optional<WindowsPathParts> parts = SplitWindowsPath(plan.path);
    if (!parts || parts->names.empty() || !LiesBelow(plan.root, plan.path)) {
        outcome.failure = "It is not inside the scanned folder.";
        return outcome;
    }
    const ComScope com;
    if (!com.Usable()) {
        outcome.failure = Reason(com.Result());
        return outcome;
    }
    std::vector<Handle> held;
    if (!HoldFolders(*parts, &plan.folders, nullptr, held)) {
        outcome.failure = "It is no longer where it was.";
        return outcome;
    }
    RunProbe("reached");
    // The shell is given the entry the scan listed, in a form that names no
    // neighbour whose name differs by a trailing dot or blank.
    const std::string full = parts->Full();
    // Held (sharing everything, so the shell can still move it) to see where
    // it went: a name swapped just before the shell reads it is caught after.
    const Handle confirmed = OpenEntry(full, false);
    EntryFacts before;
    if (!FactsOf(confirmed, before) || before.identity != plan.identity) {
        outcome.failure = "It is no longer where it was.";
        return outcome;
    }
    outcome.verdict = JudgeRemovableItem(plan.path, guard);
    if (outcome.verdict != CleanVerdict::Allowed) {
        outcome.failure = "It may not be moved.";
        return outcome;
    }
    // Should any part of the shell still read the path in its ordinary form,
    // it would name the neighbour without the trailing dots or blanks: that
    // neighbour is held so it cannot go instead, and the move then fails.
    if (const std::string neighbour = OrdinaryFormNeighbour(*parts); neighbour != full) {
        Handle other = OpenEntry(neighbour, true);
        EntryFacts facts;
        if (FactsOf(other, facts) && facts.identity != plan.identity) {
            held.push_back(std::move(other));
        }
    }
    ComPtr<IFileOperation> operation;
    HRESULT result = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.Out()));
    ComPtr<IShellItem> item;
    if (SUCCEEDED(result)) {
        result = operation->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_NOCONFIRMATION | FOF_SILENT |
                                              FOF_WANTNUKEWARNING | FOF_NOERRORUI | FOFX_EARLYFAILURE);
    }
    if (SUCCEEDED(result)) {
        result = ::SHCreateItemFromParsingName(Wide(ShellParsingName(*parts)).c_str(), nullptr,
                                               IID_PPV_ARGS(item.Out()));
    }
    if (SUCCEEDED(result)) {
        result = operation->DeleteItem(item.Get(), nullptr);
    }
    RunProbe("moving");
    if (SUCCEEDED(result)) {
        result = operation->PerformOperations();
    }
    BOOL aborted = FALSE;
    if (SUCCEEDED(result) && SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted) {
        result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    if (FAILED(result)) {
        outcome.failure = Reason(result);
        return outcome;
    }
    // Whatever the shell reported, the item is moved only when the file
    // confirmed is no longer at its place and now lies in the Recycle Bin.
    EntryFacts after;
    if (FactsOf(OpenEntry(full, false), after) && after.identity == plan.identity) {
        outcome.failure = "It is still in its place.";
        return outcome;
    }
    // Gone for good is possible too, once the user accepted the shell's own
    // warning that this drive has no Recycle Bin: it is then still named by
    // its old path until the last handle closes.
    const std::string now = FinalPathOf(confirmed);
    if (!now.empty() && now != full && !IsInRecycleBin(now)) {
        outcome.failure = "It was replaced just before the move; what the Recycle Bin took was not the item confirmed.";
        return outcome;
    }
    outcome.moved = true;
    return outcome;
}
