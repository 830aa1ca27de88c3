#include "ucsim_session.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sim::crosscheck {

std::optional<std::string> run_ucsim(const std::string& s51_path, const std::string& script,
                                     const std::string& work_dir)
{
    static int serial = 0;
    std::string script_path = work_dir + "/ucsim_script_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".txt";
    {
        std::ofstream out(script_path);
        out << script << "quit\n";
        if (!out) return std::nullopt;
    }
    // -b: no colours; stdin closed so that ucsim ends after the script. The
    // timeout guards against a script that never stops.
    auto output = run_command("timeout 120 " + s51_path + " -t 8052 -b -C " + script_path + " < /dev/null");
    std::remove(script_path.c_str());
    return output;
}

namespace {

// The hex number after `key` in `line`, if present.
std::optional<unsigned> hex_after(const std::string& line, const std::string& key)
{
    auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    unsigned value = 0;
    std::istringstream in(line.substr(at + key.size()));
    if (!(in >> std::hex >> value)) return std::nullopt;
    return value;
}

} // namespace

std::vector<Registers> parse_ucsim_steps(const std::string& output)
{
    // Each step prints:
    //   Stop at 0x000002: (109) stepped 12 ticks
    //        R0 R1 R2 R3 R4 R5 R6 R7
    //        00 00 00 00 00 00 00 00
    //   @R0 00 .  ACC= 0x45  69 E  B= 0x00
    //   @R1 00 .  PSW= 0x01 CY=0 AC=0 OV=0 P=1
    //   SP 0x07 -> 00 00 00 00 00 00 00 00
    //      DPTR= 0x0000 @DPTR= 0x95 149 .
    std::vector<Registers> steps;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto pc = line.rfind("Stop at 0x", 0) == 0 ? hex_after(line, "Stop at 0x") : std::nullopt;
        if (!pc) continue;
        Registers r;
        r.pc = static_cast<std::uint16_t>(*pc);
        std::string header, values, acc_line, psw_line, sp_line, dptr_line;
        if (!std::getline(lines, header) || !std::getline(lines, values) || !std::getline(lines, acc_line)
            || !std::getline(lines, psw_line) || !std::getline(lines, sp_line) || !std::getline(lines, dptr_line))
            break;
        std::istringstream rv(values);
        bool complete = true;
        for (auto& reg : r.r) {
            unsigned v = 0;
            complete = complete && static_cast<bool>(rv >> std::hex >> v);
            reg = static_cast<std::uint8_t>(v);
        }
        if (!complete) break;
        auto a = hex_after(acc_line, "ACC= 0x"), b = hex_after(acc_line, "B= 0x");
        auto psw = hex_after(psw_line, "PSW= 0x"), sp = hex_after(sp_line, "SP 0x");
        auto dptr = hex_after(dptr_line, "DPTR= 0x");
        if (!a || !b || !psw || !sp || !dptr) break;
        r.a = static_cast<std::uint8_t>(*a);
        r.b = static_cast<std::uint8_t>(*b);
        r.psw = static_cast<std::uint8_t>(*psw);
        r.sp = static_cast<std::uint8_t>(*sp);
        r.dptr = static_cast<std::uint16_t>(*dptr);
        steps.push_back(r);
    }
    return steps;
}

std::optional<std::vector<std::uint8_t>> parse_ucsim_dump(const std::string& output, const std::string& command,
                                                          std::size_t count)
{
    // After the echoed command: lines "0x80 00 01 02 03 04 05 06 07 ascii".
    auto at = output.find("\n" + command + "\n");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream lines(output.substr(at + command.size() + 2));
    std::vector<std::uint8_t> bytes;
    std::string line;
    while (bytes.size() < count && std::getline(lines, line)) {
        if (line.size() < 5 || line.rfind("0x", 0) != 0 || line[4] != ' ') break;
        std::istringstream in(line.substr(5));
        for (int i = 0; i < 8 && bytes.size() < count; ++i) {
            unsigned v = 0;
            if (!(in >> std::hex >> v) || v > 0xFF) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
    }
    if (bytes.size() != count) return std::nullopt;
    return bytes;
}

} // namespace sim::crosscheck
