#include "platform/file_worker.h"

std::shared_ptr<FileWorker> sharedFileWorker(FileWork mode)
{
    if (mode == FileWork::inlined)
        return std::make_shared<FileWorker>(FileWork::inlined);
    static std::mutex guard;
    static std::weak_ptr<FileWorker> current;
    std::lock_guard lock(guard);
    std::shared_ptr<FileWorker> worker = current.lock();
    if (!worker) {
        worker = std::make_shared<FileWorker>(FileWork::worker);
        current = worker;
    }
    return worker;
}
