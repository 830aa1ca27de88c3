// Opening a board's device node, and what the user is told when the system
// refuses it. A node that exists but may not be opened is nearly always a
// missing udev rule (the nodes are root's alone without it), or a user the
// rule does not reach: it grants the nodes to the user at the machine's
// seat (uaccess) and to the group plugdev (over ssh, on a headless machine).
// So the permission messages name the node, the rule file and where it goes,
// the group and how to join it, and the replugging that applies the rule.
#pragma once

#include <functional>
#include <string>

namespace linux_usb {

enum class NodeProblem {
    none,
    missing,        // gone (unplugged) or never there: ENOENT, ENODEV, ENXIO
    no_permission,  // EACCES, EPERM
    other,
};

struct OpenedNode {
    int fd = -1;
    int error = 0;  // errno of a refused open
    NodeProblem problem = NodeProblem::none;
};

// The rule file in the repository, and where udev wants it.
inline constexpr const char* udev_rule_file = "udev/60-tazlin.rules";
inline constexpr const char* udev_rules_dir = "/etc/udev/rules.d/";
// The group the rule gives the nodes to (udev/60-tazlin.rules says why).
inline constexpr const char* udev_group = "plugdev";

// Told the node a program may not open, to say so in its own words.
using NoPermission = std::function<void(const std::string& node)>;

// open(2) with O_CLOEXEC added.
OpenedNode open_node(const std::string& path, int flags);
NodeProblem problem_of(int error);
// The host's line for a node it may not open: Japanese in code page 932, as
// its other messages, ending in a newline.
std::string host_permission_message(const std::string& node);
// What the usb world adds to the program's not-found advice (after the
// program's own lines): the board's USB ids to look for with lsusb, and the
// rule. Japanese in code page 932, ending in a newline.
std::string host_not_found_advice();
// The tools' words for it (English, no newline): "no permission to open ...".
std::string permission_message(const std::string& node);

}  // namespace linux_usb
