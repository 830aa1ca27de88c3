// A world for tests, installed while it lives: empty registry, standard user,
// no devices, captured console, scripted keyboard, a manual clock (or the
// clock given, e.g. an emulated board's), a 100 s time limit, every call
// recorded, exit() throws process_exit, which run_to_exit() catches.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "scripted_serial_device.h"
#include "world.h"

namespace platform {

class TestWorld : public World {
public:
    explicit TestWorld(std::unique_ptr<Clock> clock = std::make_unique<ManualClock>());
    ~TestWorld() override;
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    ScriptedKeyboard& keys() { return static_cast<ScriptedKeyboard&>(keyboard()); }
    CapturedConsole& output() { return static_cast<CapturedConsole&>(console()); }
    // The bytes printed so far.
    const std::string& console_text() { return output().text; }
    // Add a scripted serial port behind \\.\COM<number> and return it.
    std::shared_ptr<ScriptedSerialDevice> add_serial_port(int number);
    // List \Device\Tazlin<index> = COM<number> in the serial-port map.
    void list_bridge_port(int index, int number);

private:
    World* previous_;
};

// Run body; the status it passed to exit(), or nullopt when it returned.
std::optional<int> run_to_exit(const std::function<void()>& body);

}  // namespace platform
