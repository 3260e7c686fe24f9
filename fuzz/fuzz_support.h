// Shared pieces of the fuzz targets: the capture of the driver's log lines and
// the way a target reports a broken property.
//
// Index
//   - Log capture    log_sink, take_log
//   - Draws          fresh_draws
//   - Reporting      require
//   - Entry points   LLVMFuzzerInitialize, LLVMFuzzerTestOneInput
//
// Every target is one LLVMFuzzerTestOneInput. Built with libFuzzer it is
// driven by the fuzzer; built with fuzz_main.cpp it replays files, so the
// same checks run in every build as a regression test over the corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/log.h"
#include "vehicle/vehicle.h"

//-----------------------------------------------------------------------------
// Entry points
//-----------------------------------------------------------------------------

// Opens the memory stream that log_sink writes into (see take_log). Defined
// in fuzz_support.cpp; libFuzzer and fuzz_main.cpp both call it once.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// One input; defined once per target. Returns 0 (the value libFuzzer wants);
// a broken property aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kartpilot::fuzz {

//-----------------------------------------------------------------------------
// Log capture
//-----------------------------------------------------------------------------

// The sink the targets give the connection and the game handling: a stream
// into memory.
LogSink log_sink();

// Everything written to log_sink since the previous call; the capture then
// starts again from empty. The driver's log lines are part of its interface,
// so targets compare them exactly; capturing also keeps a fuzzing run from
// writing millions of lines to the terminal.
std::string take_log();

//-----------------------------------------------------------------------------
// Draws
//-----------------------------------------------------------------------------

// A copy of the generator state the process started with (taken on the first
// call, before any target draws). A target draws from a copy of its own per
// input, so an input replays alike however many ran before it, and the
// process's rand() is never touched.
RandomState fresh_draws();

//-----------------------------------------------------------------------------
// Reporting
//-----------------------------------------------------------------------------

// Aborts with the message on the standard error when the condition is false;
// libFuzzer then keeps the input as a crash file.
void require(bool condition, const char* what);

}  // namespace kartpilot::fuzz
