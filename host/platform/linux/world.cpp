// The World's devices, its call record, and the process's one World.
#include "world.h"

#include <cstdlib>
#include <unistd.h>

namespace platform {

World::World(std::unique_ptr<Clock> clock, std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard)
    : clock_(std::move(clock)), console_(std::move(console)), keyboard_(std::move(keyboard))
{
}

World::~World() = default;

void World::add_device(const std::string& name, std::shared_ptr<Device> device)
{
    devices_[ascii_lower(name)] = std::move(device);
}

void World::remove_device(const std::string& name)
{
    devices_.erase(ascii_lower(name));
}

std::vector<Call> World::calls_of(const std::string& function) const
{
    std::vector<Call> found;
    for (const Call& call : calls_)
        if (call.function == function)
            found.push_back(call);
    return found;
}

void World::enter()
{
    clock_->advance(call_cost);
    if (time_limit && clock_->now() > *time_limit)
        throw world_stalled("emulated time passed the world's time limit: the program never stopped");
}

BOOL World::finish_call(Call& call, DWORD error)
{
    if (error != ERROR_SUCCESS)
        last_error_ = error;
    call.result = error == ERROR_SUCCESS;
    return (BOOL)call.result;
}

Call& World::record(const char* function, std::string name, std::vector<uint64_t> args, Bytes data)
{
    if (!record_calls || calls_.size() >= max_recorded_calls) {
        discarded_call_ = Call{};
        return discarded_call_;
    }
    calls_.push_back({function, std::move(name), std::move(args), std::move(data), 0, clock_->now()});
    return calls_.back();
}

// ---- the process's world ----

namespace {
World* installed = nullptr;
std::unique_ptr<World> default_world;
std::function<std::unique_ptr<World>()>& default_factory()
{
    static std::function<std::unique_ptr<World>()> factory;
    return factory;
}
}  // namespace

World& world()
{
    if (installed)
        return *installed;
    if (!default_factory()) {
        static const char message[] =
            "platform: no World installed (a test must create a platform::TestWorld)\n";
        (void)!::write(2, message, sizeof message - 1);
        std::abort();
    }
    default_world = default_factory()();
    installed = default_world.get();
    return *installed;
}

World* install_world(World* world)
{
    World* previous = installed;
    installed = world;
    return previous;
}

void set_default_world_factory(std::function<std::unique_ptr<World>()> factory)
{
    default_factory() = std::move(factory);
}

}  // namespace platform
