// The one shape of a call that can fail, for every library of the project:
// what it made, or what is wrong. Libraries return it; only programs print
// the error, under their own name.
//
//   Result<std::string> file = read_file(path);
//   if (!file.ok()) return say(tool, file.error), exit_unusable;
//   use(file.value);
//
// A call that makes nothing returns Result<void>; failure_of makes a failed one:
//
//   Result<void> put = put_in_place(file);
//   if (!put.ok()) return say(tool, put.error), exit_unusable;
#pragma once

#include <string>
#include <utility>

namespace kartpilot {

// value is meaningful only when error is empty. error names the thing at
// fault and what was wanted ("cannot read out/r.jsonl: No such file or
// directory"), without a program's prefix.
template <typename T>
struct Result {
  T value{};
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// A failed Result of any value type.
template <typename T>
Result<T> failure(std::string error) {
  return Result<T>{T{}, std::move(error)};
}

// What a call that makes nothing reports: only what is wrong. A
// default-made one is a success.
template <>
struct Result<void> {
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// A failed Result<void>; failure<T> needs a value to default-make, which void
// has not.
inline Result<void> failure_of(std::string error) { return Result<void>{std::move(error)}; }

}  // namespace kartpilot
