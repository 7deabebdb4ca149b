#pragma once
// Who owns a device node and whether joining its group would let this user open it: the
// difference between "add yourself to the group" and "this device is not yours".

#include <string>

#include "link/CommPort.h"

struct PortOwnership {
    bool known = false;        // the node could be examined
    std::string owner;         // user name, or the number when it has none
    std::string group;         // group name, or the number when it has none
    unsigned mode = 0;         // permission bits
    bool groupMayUse = false;  // the group may read and write
    bool inGroup = false;      // this process's user is in that group
};

PortOwnership DescribePortOwnership(const std::string& path);

// A refused open of `path` told apart: NotInGroup when the node's group may use it and
// this user is not in the group, else PermissionDenied.
PortError PermissionError(const std::string& path);
