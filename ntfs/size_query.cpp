#include "ntfs/size_query.h"

#include "ntfs/parallel_for.h"
#include "platform/wtf8.h"

std::u16string FileQueryPath(const std::string& folderPath, const std::u16string& fileName)
{
    std::u16string path;
    BuildFileQueryPath(path, folderPath, fileName);
    return path;
}

void BuildFileQueryPath(std::u16string& path, const std::string& folderPath, const std::u16string& fileName)
{
    path.assign(u"\\\\?\\");
    AppendWtf8AsUtf16(path, folderPath);
    if (path.back() == u'\\') {
        path.pop_back();
    }
    path.push_back(u'\\');
    path += fileName;
}

void QueryFileSizes(const std::vector<MftRecord*>& fileRecords, const FolderByRef& folderByRef, const FolderNode& root,
                    const std::atomic<bool>& stopRequested, const FileSizeQuery& query)
{
    ParallelForEach(fileRecords.begin(), fileRecords.end(), [&](MftRecord* record) {
        if (stopRequested) {
            return;
        }
        const auto folder = folderByRef.find(record->parentRef);
        const FolderNode& holder = folder != folderByRef.end() ? *folder->second.node : root;
        // One buffer per thread: the query path is rebuilt in place for
        // each file instead of allocated anew.
        thread_local std::u16string path;
        BuildFileQueryPath(path, holder.path, record->fileName);
        std::uint64_t size = 0;
        record->fileSize = query(path, size) ? static_cast<std::int64_t>(size) : -2;
    });
}
