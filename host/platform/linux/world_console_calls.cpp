// The calls on time, the console and the keyboard, and the process's end.
#include "world.h"

#include <cstdlib>

namespace platform {

// Sleep: args = milliseconds.
void World::sleep(DWORD milliseconds)
{
    enter();
    record("Sleep", "", {milliseconds});
    clock_->advance(std::chrono::milliseconds(milliseconds));
}

// _kbhit is not recorded: a polling loop would fill the record with it.
int World::kbhit()
{
    enter();
    if (keyboard_->key_waiting())
        return 1;
    if (idle_key_wait > Nanoseconds{0})
        clock_->advance(idle_key_wait);
    return 0;
}

// _getch: result the key. Waiting lets the world run in 1 ms steps; a
// keyboard with no key left gives -1 (the runtime's answer without a
// console), or, in a world with a time limit (a test), throws world_stalled.
int World::getch()
{
    enter();
    // Nothing is recorded while the world runs, so call stays valid.
    Call& call = record("_getch", "", {});
    int key = -1;
    for (;;) {
        if (keyboard_->key_waiting()) {
            key = keyboard_->read_key();
            break;
        }
        if (keyboard_->exhausted()) {
            if (time_limit)
                throw world_stalled("_getch: the program waits for a key and none is left");
            break;
        }
        clock_->advance(std::chrono::milliseconds(1));
        if (time_limit && clock_->now() > *time_limit)
            throw world_stalled("_getch: the program waited for a key past the world's time limit");
    }
    call.result = key;
    return key;
}

// printf, putchar: data = the bytes printed.
void World::print(const char* bytes, size_t count, const char* function)
{
    enter();
    record(function, "stdout", {}, bytes_of(bytes, count));
    console_->write(bytes, count);
}

void World::flush_console()
{
    enter();
    record("fflush", "stdout", {});
    console_->flush();
}

// exit: args = status.
void World::exit_process(int status)
{
    record("exit", "", {(uint64_t)(int64_t)status});
    if (status != 0 && !failure_advice.empty())
        console_->write(failure_advice.data(), failure_advice.size());
    console_->flush();
    if (exit_throws)
        throw process_exit{status};
    std::exit(status);
}

}  // namespace platform
