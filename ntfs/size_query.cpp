#include "ntfs/size_query.h"

#include "ntfs/parallel_for.h"
#include "platform/wtf8.h"

std::u16string FileQueryPath(const std::string& folderPath, const std::u16string& fileName)
{
    std::u16string path = u"\\\\?\\";
    path += Wtf8ToUtf16(folderPath);
    if (!path.empty() && path.back() == u'\\') {
        path.pop_back();
    }
    path.push_back(u'\\');
    path += fileName;
    return path;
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
        std::uint64_t size = 0;
        record->fileSize = query(FileQueryPath(holder.path, record->fileName), size) ? static_cast<std::int64_t>(size)
                                                                                      : -2;
    });
}
