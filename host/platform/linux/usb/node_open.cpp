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
    return node + "を開く権限がありません。udevの規則" + udev_rule_file + "が" + udev_rules_dir +
           "にあるか、このユーザーが" + udev_group + "グループにいるか（id -nG。sudo usermod -aG " + udev_group +
           " $USERの後はログインし直す）を確かめ、ボードを挿し直してください\n";
}

std::string host_not_found_advice()
{
    return std::string("Linuxでは、lsusbにボードのUSB ID（ファームウェア転送前は0547:2131、転送後は04b4:5502）が出ているか、") +
           "udevの規則" + udev_rule_file + "が" + udev_rules_dir + "にあるかも確かめてください。\n";
}

std::string permission_message(const std::string& node)
{
    return "no permission to open " + node + ": check that " + udev_rule_file + " is installed in " +
           udev_rules_dir + " and that you are in the group " + udev_group + " (id -nG; after sudo usermod -aG " +
           udev_group + " $USER, log in again), then plug the board in again";
}

}  // namespace linux_usb
