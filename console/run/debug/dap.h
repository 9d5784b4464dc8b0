// `run --dap`: the Debug Adapter Protocol on standard input and output (GUI thread, the main thread
// and the adapter's reader thread).
#pragma once

// True when the command line asks for the adapter.
bool dap_requested(int argc, char **argv);
// Serves the protocol: waits for launch, then runs program_main on the launch's program and
// options with the debug session driving the machine; gives the exit status.
int dap_main(int (*program_main)(int, char **));
// The runner's part, called by program_main under a session once the application is compiled
// (run_path: its .run beside the .dbg): 0, or -1 after the reason went to the client.
int debug_session_prepare(const char *run_path);
