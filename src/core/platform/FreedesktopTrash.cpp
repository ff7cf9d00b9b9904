/*
 * Moves a file or folder into the user's trash by a rename within its own drive. moveToTrash
 * resolves the parent folder, lets placeFor choose the trash on the entry's device, makes files/
 * and info/ there, then claims a name by creating its .trashinfo and renames the entry in under
 * that name. The helpers return -1 with a reason, which ends up in the TrashResult. The object
 * itself keeps just the home trash path and the user id, so each move looks at the drives afresh.
 */
#include "core/platform/FreedesktopTrash.h"

#include "core/platform/FileDescriptor.h"
#include "core/platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr mode_t kTrashMode = 0700;
constexpr int kMostNamesTried = 10000;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// A folder of the trash: made owner only when missing; what stands there
// must be a real folder (never a link) of the user.
int UseTrashFolder(const std::string& folder, uid_t user, std::string& reason)
{
    // EEXIST is no failure here: the checks below decide whether what already stands there may be
    // used. The mode applies to a new folder alone; an existing one keeps its own.
    if (::mkdir(folder.c_str(), kTrashMode) != 0 && errno != EEXIST) {
        reason = folder + " cannot be made: " + ErrnoText(errno);
        return -1;
    }
    struct stat info {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test instead of
    // leading the trash elsewhere.
    if (::lstat(folder.c_str(), &info) != 0) {
        reason = folder + " cannot be read: " + ErrnoText(errno);
        return -1;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = folder + " is not a folder";
        return -1;
    }
    if (info.st_uid != user) {
        reason = folder + " belongs to another user";
        return -1;
    }
    return 0;
}

// Makes every missing folder of the path, owner only, as the base
// directory rules ask of $XDG_DATA_HOME.
int MakeFolders(const std::string& path, std::string& reason)
{
    // For "/a/b/c" this makes "/a", "/a/b" and then, when no slash is left, the whole path. The
    // search starts at 1 because the root's own slash would give an empty first part.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), kTrashMode) != 0 && errno != EEXIST) {
            reason = part + " cannot be made: " + ErrnoText(errno);
            return -1;
        }
        if (slash == std::string::npos)
            return 0;
    }
}

// The device of the path, or of its nearest folder that exists.
int DeviceOfNearest(std::string path, dev_t& device)
{
    // The home trash may not exist yet. Folders made later take the device of the nearest existing
    // one above them, so that device is the answer.
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return 0;
        }
        if (path.size() <= 1)
            return -1;
        path = GetFolderPart(path);
    }
}

// The top folder of the drive holding folder: the last one upwards that
// is still on that device.
std::string TopFolderOf(std::string folder, dev_t device)
{
    // With /mnt/usb mounted as a drive of its own, "/mnt/usb/a/b" climbs to "/mnt/usb" and stops,
    // since /mnt has another device. A parent that cannot be read ends the climb as well.
    while (folder != "/") {
        const std::string parent = GetFolderPart(folder);
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

// Resolves links and "..", so that TopFolderOf can climb the path by its text and meet the real
// parents. Empty when the folder cannot be resolved.
std::string CanonicalFolder(const std::string& folder)
{
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return {};
    return resolved;
}

// Percent-encoding of a path as a URI path keeps it: every byte but the
// unreserved ones and "/".
std::string EncodedPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        // A plain char may be negative for bytes above 0x7F, which isalnum must not be given and
        // which would index kHex out of range. A space (0x20) becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::strchr("-_.~/!*'()", c) != nullptr) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    // Four-digit years give 19 characters, so the buffer has room for the text and its end.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "call.wav", then "call.2.wav", "call.3.wav"...
std::string CandidateName(const std::string& name, int number)
{
    if (number == 1)
        return name;
    // A dot in front marks a hidden file, not an extension: ".profile" becomes ".profile.2". Only
    // the last dot counts, so "a.tar.gz" becomes "a.tar.2.gz".
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return stem + "." + std::to_string(number) + extension;
}

bool WriteAll(int fd, const std::string& text)
{
    // write may take fewer bytes than asked, so each round goes on where the last one ended. An
    // interrupted call is repeated; a call that writes nothing counts as a failure, or the loop
    // might not end.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

// lstat, so that a trashed link counts as present even when its target is missing.
bool EntryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

FreedesktopTrash::FreedesktopTrash(std::string homeTrash, uid_t user) : homeTrash(std::move(homeTrash)), user(user)
{
}

FreedesktopTrash FreedesktopTrash::forThisUser()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // A relative or empty XDG_DATA_HOME is passed over in favour of HOME.
    if (dataHome != nullptr && dataHome[0] == '/') {
        folder = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.local/share";
    }
    return FreedesktopTrash(folder + "/Trash", ::getuid());
}

int FreedesktopTrash::topTrashOf(const std::string& topFolder, Place& place, std::string& reason) const
{
    // The root becomes an empty prefix, which gives "/.Trash" rather than "//.Trash". For user
    // 1000 on /mnt/usb the candidates are /mnt/usb/.Trash/1000, then /mnt/usb/.Trash-1000.
    const std::string top = topFolder == "/" ? std::string() : topFolder;
    const std::string uid = std::to_string(user);
    // A shared .Trash counts only when it is a real folder with the sticky
    // bit, so that nobody can take another user's trash away.
    const std::string shared = top + "/.Trash";
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
        // A failure in the shared trash is not reported, because the user's own trash is tried
        // next; the caller gets the reason of that second attempt.
        std::string ignored;
        if (UseTrashFolder(shared + "/" + uid, user, ignored) == 0) {
            place = { shared + "/" + uid, topFolder };
            return 0;
        }
    }
    const std::string own = top + "/.Trash-" + uid;
    if (UseTrashFolder(own, user, reason) != 0)
        return -1;
    place = { own, topFolder };
    return 0;
}

int FreedesktopTrash::placeFor(const std::string& folder, dev_t device, Place& place, std::string& reason) const
{
    dev_t homeDevice = 0;
    if (homeTrash.empty() || homeTrash[0] != '/' || DeviceOfNearest(homeTrash, homeDevice) != 0) {
        reason = "there is no home folder for a trash";
        return -1;
    }
    // A rename cannot cross drives, so an entry away from the home trash's device needs the trash
    // at the top of its own drive. Nothing has been made in the home folder by then.
    if (homeDevice != device)
        return topTrashOf(TopFolderOf(folder, device), place, reason);
    if (MakeFolders(GetFolderPart(homeTrash), reason) != 0 || UseTrashFolder(homeTrash, user, reason) != 0)
        return -1;
    // The empty topFolder tells moveToTrash to record the absolute path.
    place = { homeTrash, {} };
    return 0;
}

TrashResult FreedesktopTrash::moveToTrash(const std::string& path) const
{
    using Outcome = TrashResult::Outcome;
    // The entry is not followed: a link is trashed itself, and its own device picks the trash.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
        return errno == ENOENT ? TrashResult { Outcome::Gone, {}, {} }
                               : TrashResult { Outcome::Failed, ErrnoText(errno), {} };
    const std::string name(GetFileNamePart(path));
    const std::string folder = CanonicalFolder(GetFolderPart(path));
    if (folder.empty() || name.empty() || name == "." || name == "..")
        return { Outcome::Failed, "its folder cannot be found", {} };

    Place place;
    std::string reason;
    if (placeFor(folder, entry.st_dev, place, reason) != 0)
        return { Outcome::NoTrash, reason, {} };
    const std::string files = place.folder + "/files";
    const std::string infos = place.folder + "/info";
    if (UseTrashFolder(files, user, reason) != 0 || UseTrashFolder(infos, user, reason) != 0)
        return { Outcome::NoTrash, reason, {} };

    // Built from the resolved folder, so it starts with place.topFolder, which was cut from the
    // same text; the substr below relies on that.
    const std::string original = folder == "/" ? "/" + name : folder + "/" + name;
    // On a drive's own trash the path is kept relative to the top folder: "/mnt/usb/a/x.wav" under
    // "/mnt/usb" (8 characters) is cut at 9 and gives "a/x.wav". Under "/" just the leading slash
    // goes.
    const std::string shownPath = place.topFolder.empty() ? original
        : place.topFolder == "/"                          ? original.substr(1)
                                                          : original.substr(place.topFolder.size() + 1);
    const std::string info = "[Trash Info]\nPath=" + EncodedPath(shownPath) + "\nDeletionDate=" + LocalTimeNow() + "\n";

    // A name must be free in both info/ and files/. When either is taken, the next number is
    // tried, up to the limit.
    for (int number = 1; number <= kMostNamesTried; ++number) {
        const std::string trashName = CandidateName(name, number);
        const std::string infoPath = infos + "/" + trashName + ".trashinfo";
        // The .trashinfo is written first and claims the name.
        FileDescriptor infoFile(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile.valid()) {
            // O_EXCL makes the creation fail when the name is taken, so two processes cannot claim
            // the same one.
            if (errno == EEXIST)
                continue;
            return { Outcome::NoTrash, infoPath + " cannot be written: " + ErrnoText(errno), {} };
        }
        // The result of close counts too, since some file systems report a failed write only then.
        if (!WriteAll(infoFile.get(), info) || infoFile.close() != 0) {
            // Kept before unlink, which may overwrite errno.
            const int error = errno;
            ::unlink(infoPath.c_str());
            return { Outcome::NoTrash, infoPath + " cannot be written: " + ErrnoText(error), {} };
        }
        const std::string trashed = files + "/" + trashName;
        const int moved = RenameWithoutReplacing(path, trashed);
        // Any failed move gives the claim back, so that no .trashinfo stays behind without its
        // file.
        if (moved != 0)
            ::unlink(infoPath.c_str());
        // files/ may hold this name without a .trashinfo beside it; another number is tried rather
        // than replacing that file.
        if (moved == -EEXIST)
            continue;
        // The entry was there at the lstat above but went before the move.
        if (moved == -ENOENT)
            return { Outcome::Gone, {}, {} };
        // Equal device numbers do not rule this out: rename also refuses to cross two mounts of
        // one file system.
        if (moved == -EXDEV)
            return { Outcome::NoTrash, "the trash is on another drive", {} };
        if (moved != 0)
            return { Outcome::Failed, ErrnoText(-moved), {} };
        if (!EntryExists(trashed) || !EntryExists(infoPath))
            return { Outcome::Failed, "it is not in the trash after the move", {} };
        return { Outcome::Trashed, {}, trashed };
    }
    return { Outcome::NoTrash, "the trash has no free name for it", {} };
}

TrashResult MoveToTrash(const std::string& path)
{
    return FreedesktopTrash::forThisUser().moveToTrash(path);
}
