// The control endpoint attack at full count, by hand:
//   control_attack_bench [requests [seed]]
// (default 140,000 requests: the sweep covers all 65,536 (bmRequestType,
// bRequest) pairs within them). Prints the figures and exits 1 on any
// failure, write outside the firmware's own memory, or data lost afterwards.
#include "control_attack.h"
#include "reliability_world.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

// Arms the write guard before the attack, then prints the figures, and afterwards checks that the
// bridge still carries data. The figures come out before the recovery, so they are there to read
// even when the bridge does not come back.
int main(int argc, char** argv)
{
    using namespace reliability;
    // Base 0 also accepts hexadecimal with 0x. Every second request belongs to the sweep, so the
    // last of the 65,536 pairs is reached at request 131,071; a smaller count leaves pairs out.
    std::uint64_t requests = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 140000;
    std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 20261218;

    ReliabilityWorld world;
    if (!world.start_guarded()) {
        std::printf("the bridge did not enumerate\n");
        return 1;
    }
    auto wall_start = std::chrono::steady_clock::now();
    sim::Ticks emulated_start = world.scheduler.now();
    ControlAttack attack(world, seed);
    attack.run(requests);
    // Both clocks stop here, so the times cover the attack without the recovery and the loopback.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    double emulated = double(world.scheduler.now() - emulated_start) / sim::ticks_per_second;

    const ControlAttackFigures& f = attack.figures();
    std::printf("control attack, seed %u\n", seed);
    std::printf("  requests tried        %llu (%llu (bmRequestType, bRequest) pairs swept)\n",
                (unsigned long long)f.requests, (unsigned long long)f.pairs_swept);
    std::printf("  completed / stalled   %llu / %llu\n", (unsigned long long)f.completed, (unsigned long long)f.stalled);
    std::printf("  data stage missing %llu, short %llu, long %llu, abandoned %llu\n",
                (unsigned long long)f.data_missing, (unsigned long long)f.data_short,
                (unsigned long long)f.data_long, (unsigned long long)f.data_abandoned);
    std::printf("  waits ended by the next SETUP %llu (probes %llu); normal data stage but held %llu, of kinds:",
                (unsigned long long)f.waited_for_next_setup, (unsigned long long)f.probes,
                (unsigned long long)f.held_until_next_setup);
    for (const auto& kind : attack.held_kinds()) std::printf(" [%s]", kind.c_str());
    std::printf("\n");
    std::printf("  bus resets %llu, suspends %llu\n", (unsigned long long)f.bus_resets, (unsigned long long)f.suspends);
    std::printf("  failures              %llu\n", (unsigned long long)f.failures);
    for (const auto& line : attack.failures()) std::printf("    %s\n", line.c_str());
    std::printf("  writes watched        %llu, outside the firmware's own: %llu, deepest stack 0x%02X (stack 0x%02X-0x%02X)\n",
                (unsigned long long)world.guard->writes_seen(), (unsigned long long)world.guard->violations(),
                world.guard->deepest_stack(), world.guard->stack_start(), world.guard->stack_top());
    std::printf("%s", world.guard_report().c_str());
    std::printf("  emulated %.1f s in %.1f s of wall time\n", emulated, wall);

    // Taken before recovery as the verdict on the attack alone; the guard keeps counting from here
    // on.
    bool ok = f.failures == 0 && world.guard->violations() == 0;
    if (!attack.recover(57600)) {
        std::printf("  the bridge did not come back after the attack\n");
        return 1;
    }
    world.plug_loopback();
    world.run_ms(6);
    world.client.start_receiving();
    auto sent = random_bytes(65536, seed);
    // At ten bits a byte, 65,536 bytes at 57,600 bit/s take about 11.4 s, so 60 s of emulated time
    // leaves ample room and a shortfall points to lost data.
    auto back = loop_through(world, sent, 60 * sim::ticks_per_second);
    // Length of the matching start. A byte lost at offset 100 normally leaves this near 100 even
    // if almost everything came back, which shows where the stream broke.
    std::size_t same = 0;
    while (same < std::min(sent.size(), back.size()) && sent[same] == back[same]) ++same;
    std::printf("  afterwards: %zu bytes sent through the bridge and its loopback, %zu came back, %zu in order%s\n",
                sent.size(), back.size(), same, back == sent ? ", nothing lost" : "");
    // The violations are read again because the recovery and the loopback also ran firmware code
    // under the guard.
    ok = ok && back == sent && world.guard->violations() == 0;
    return ok ? 0 : 1;
}
