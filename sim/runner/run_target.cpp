#include "sim/runner/run_target.h"

#include "sim/runner/bare_core_target.h"

namespace sim {

std::unique_ptr<RunTarget> make_run_target(const std::string& name)
{
    if (name == "core") return std::make_unique<BareCoreTarget>();
    return nullptr;
}

} // namespace sim
