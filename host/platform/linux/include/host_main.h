// The host program's main under another name, for tests of its flow: the
// host_main library compiles provisioning/main.cpp with main renamed, so a
// test executable keeps its own main and calls this one in a TestWorld
// (platform::run_to_exit gives the status it ends with).
#pragma once

int tazlin_main(int argc, char** argv, char** envp);
