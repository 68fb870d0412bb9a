#pragma once

// `orvalign inspect`: aligns a scan onto a CAD model's surface, measures its signed deviation and
// judges it against a tolerance band.

/// Runs the subcommand on the arguments after "inspect" (argv[0] is "inspect"); returns the exit
/// status its usage text documents. Prints to standard output and standard error only.
int runInspect(int argc, char** argv);
