// The tests' world: installed while it lives, with a time limit, a captured
// console and a scripted keyboard.
#include "test_world.h"

namespace platform {

TestWorld::TestWorld(std::unique_ptr<Clock> clock)
    : World(std::move(clock), std::make_unique<CapturedConsole>(), nullptr)
{
    set_keyboard(std::make_unique<ScriptedKeyboard>(this->clock()));
    previous_ = install_world(this);
    time_limit = std::chrono::seconds(100);
    record_calls = true;
}

TestWorld::~TestWorld()
{
    install_world(previous_);
}

std::shared_ptr<ScriptedSerialDevice> TestWorld::add_serial_port(int number)
{
    auto port = std::make_shared<ScriptedSerialDevice>(clock());
    add_device("\\\\.\\COM" + std::to_string(number), port);
    return port;
}

void TestWorld::list_bridge_port(int index, int number)
{
    registry().set_string(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM",
                          "\\Device\\Tazlin" + std::to_string(index), "COM" + std::to_string(number));
}

std::optional<int> run_to_exit(const std::function<void()>& body)
{
    try {
        body();
    } catch (const process_exit& exit) {
        return exit.status;
    }
    return std::nullopt;
}

}  // namespace platform
