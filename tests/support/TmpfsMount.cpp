/*
 * Mounts a tmpfs that only this process and its children see, and fills a file system to its last
 * byte, so that tests can meet full and read-only disks. The private mount namespace is set up
 * once, by the first mount.
 */
#include "TmpfsMount.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace {

bool PrivateMountNamespace()
{
    // A new namespace may still share mount events with the old one, so everything is made private
    // before the first mount. The static keeps the first result, a failure too.
    static const bool ready = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ready;
}

} // namespace

TmpfsMount::TmpfsMount(const std::string& folder, const std::string& options)
    : folder(folder)
{
    mounted = PrivateMountNamespace() && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // Detaching works even while files on the mount are still open.
    if (mounted)
        ::umount2(folder.c_str(), MNT_DETACH);
}

bool TmpfsMount::makeReadOnly()
{
    // The kernel refuses this while a file on the mount is open for writing.
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TmpfsMount::makeWritable()
{
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr) == 0;
}

void FillFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    // Large writes first, then single bytes for the last partial page.
    const std::vector<char> block(65536, 'f');
    for (size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    // A write of one byte cannot be short, so the last loop ended with a failed write and errno is
    // its error. It is kept here because close() may change it.
    const int error = errno;
    ::close(fd);
    if (error != ENOSPC)
        throw std::runtime_error("filling " + path + " stopped before the disk was full");
}
