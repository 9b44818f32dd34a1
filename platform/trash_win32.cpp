#include "platform/trash.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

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

// The full path, as the shell parses it.
std::wstring FullPath(const std::string& path)
{
    const std::wstring given = Wide(path);
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return given;
    }
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    full.resize(written < needed ? written : 0);
    return full.empty() ? given : full;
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

std::string TrashDestination(const std::string& path)
{
    const std::wstring full = FullPath(path);
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(full.c_str(), volume, MAX_PATH)) {
        return "the Recycle Bin";
    }
    const std::u16string root(reinterpret_cast<const char16_t*>(volume));
    return "the Recycle Bin of " + Utf16ToWtf8(root);
}

TrashOutcome MoveToTrash(const std::string& path)
{
    TrashOutcome outcome;
    const ComScope com;
    if (!com.Usable()) {
        outcome.failure = Reason(com.Result());
        return outcome;
    }
    const std::wstring full = FullPath(path);
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        outcome.failure = Reason(HRESULT_FROM_WIN32(::GetLastError()));
        return outcome;
    }
    ComPtr<IFileOperation> operation;
    HRESULT result = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.Out()));
    ComPtr<IShellItem> item;
    if (SUCCEEDED(result)) {
        result = operation->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_NOCONFIRMATION | FOF_SILENT |
                                              FOF_WANTNUKEWARNING | FOF_NOERRORUI | FOFX_EARLYFAILURE);
    }
    if (SUCCEEDED(result)) {
        result = ::SHCreateItemFromParsingName(full.c_str(), nullptr, IID_PPV_ARGS(item.Out()));
    }
    if (SUCCEEDED(result)) {
        result = operation->DeleteItem(item.Get(), nullptr);
    }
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
    // Whatever the shell reported, the item is moved only when it is gone.
    if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) {
        outcome.failure = "It is still in its place.";
        return outcome;
    }
    outcome.moved = true;
    return outcome;
}
