// What the tool does with parsed options: loads the inputs with the
// library's loaders, converts them with its image conversions, and saves
// them with its image saves.
#pragma once

#include "options.h"

namespace z3az::cli {

// Exit statuses.
enum ExitStatus : int {
    ExitOk = 0,
    ExitFailure = 1,  // the library failed, or an input was bad
    ExitUsage = 2,    // the command line was wrong
};

// Runs the job the options describe and returns the exit status. Messages go
// to standard error.
int RunTool(const Options& options);

// `z3az info`: one block (or JSON object) per file; ExitFailure when any
// file could not be loaded.
int RunInfo(const Options& options);

// Prints the catalogue: one format a line with its bits per pixel and the
// file types that store it as it is.
int ListFormats();

}  // namespace z3az::cli
