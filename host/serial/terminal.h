// The interactive terminal on the bridge's COM port.
//
// run_terminal opens the port at 9600 bps and then polls, without pausing,
// the receive queue and the keyboard. Received bytes come first: one is shown
// per pass through a fixed display filter. A waiting key starts a line, which
// is edited with local echo and backspace (which takes back a whole
// character, both bytes of a double-byte one) until Enter and then sent byte
// by byte followed by a CR. While a line is edited the port is drained into
// held bytes (held_bytes.h), shown first once the line is sent; keys read
// while a line is sent are kept for the lines that follow (typed_keys.h).
// Function and cursor keys are left out of a line. ESC during a send cuts
// the rest of the line (the CR still goes) and the terminal goes on; ESC
// while editing, or the console's end, closes the port and ends the terminal.
#pragma once

// Run the terminal on COM<port> until ESC; always 0.
int run_terminal(int port);
