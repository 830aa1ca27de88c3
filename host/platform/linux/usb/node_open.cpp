#include "node_open.h"

#include <cerrno>
#include <fcntl.h>

namespace linux_usb {

NodeProblem problem_of(int error)
{
    switch (error) {
    case 0: return NodeProblem::none;
    case ENOENT:
    case ENODEV:
    case ENXIO: return NodeProblem::missing;
    case EACCES:
    case EPERM: return NodeProblem::no_permission;
    default: return NodeProblem::other;
    }
}

OpenedNode open_node(const std::string& path, int flags)
{
    OpenedNode opened;
    opened.fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (opened.fd < 0) {
        opened.error = errno;
        opened.problem = problem_of(opened.error);
    }
    return opened;
}

std::string host_permission_message(const std::string& node)
{
    return node + "を開く権限がありません。udevの規則" + udev_rule_file + "を" + udev_rules_dir +
           "に置き、ボードを挿し直してください\n";
}

}  // namespace linux_usb
