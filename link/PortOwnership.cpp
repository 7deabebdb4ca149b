/*
 * Looks up who owns a device node and uses that to tell two kinds of refused open apart.
 * DescribePortOwnership compares the node's group with those of the running process, and
 * PermissionError reduces the result to one error code.
 */
#include "link/PortOwnership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

std::string UserName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is reported as 0 with a null result, so both are tested. The name points
    // into buffer and is copied on return.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(gid);
}

// The groups this process holds now; a group joined after log-in is not among them.
bool InGroup(gid_t gid) {
    // getgroups need not include the effective group, so it is compared separately.
    if (getegid() == gid) return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    if (got < 0) return false;
    groups.resize(static_cast<std::size_t>(got));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

PortOwnership DescribePortOwnership(const std::string& path) {
    PortOwnership ownership;
    struct stat info {};
    // On failure known stays false, which PermissionError turns into PermissionDenied.
    if (::stat(path.c_str(), &info) != 0) return ownership;
    ownership.known = true;
    ownership.owner = UserName(info.st_uid);
    ownership.group = GroupName(info.st_gid);
    ownership.mode = info.st_mode & 07777u;
    // Both bits are required: mode 0660 passes, 0640 does not.
    ownership.groupMayUse = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    ownership.inGroup = InGroup(info.st_gid);
    return ownership;
}

PortError PermissionError(const std::string& path) {
    const PortOwnership ownership = DescribePortOwnership(path);
    return ownership.known && ownership.groupMayUse && !ownership.inGroup
               ? PortError::NotInGroup
               : PortError::PermissionDenied;
}
