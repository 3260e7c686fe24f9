// What every tool that writes files shares, so that nothing a user has is
// lost when two runs overlap, a run is stopped part-way, or an output names a
// file of another kind: a lock per output folder, whole files written aside
// and renamed into place, and the refusal of an output of another kind.
//
// Index
//   - Folder locks   FolderLock, lock_file_name, lock_folder, unlock_folder
//   - Whole files    AsideFile, open_aside, put_in_place, discard_aside,
//                    write_whole_file, remove_on_signal, keep_on_signal
//   - Output kinds   kind_refusal
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "recording/file_kind.h"
#include "text/result.h"

namespace kartpilot::files {

//-----------------------------------------------------------------------------
// Folder locks
//-----------------------------------------------------------------------------

// One writer at a time per folder: an exclusive flock on a lock file in it,
// which names the holder's process id while it is held. The lock goes with
// the holder, however it ends (a kill included); the file goes when the
// holder lets go, so a folder is left with the files it had (one left by a
// kill names a process that no longer holds it, and is taken over).
struct FolderLock {
  int fd = -1;         // the lock file while this process holds the lock
  std::string path;    // its name, while held
  bool held = false;   // this process may write into the folder
  bool borrowed = false;  // held by the parent (which started this process for the folder) or already here
  std::string error;   // when not held: what is wrong, naming the folder
};

inline constexpr const char* lock_file_name = ".kartpilot.lock";

// Takes the lock of an existing folder at once or not at all. Held by the
// parent process, it counts as held here too (borrowed): a tool that locked
// a folder and starts another to write into it (the season's race and its
// arena, scripts/play and its arena) need not let go first. Held by this
// process already, it is borrowed from itself. When another
// process holds it, error is "FOLDER is in use by process PID (NAME); ...".
FolderLock lock_folder(const std::string& folder);

// Lets the lock go, its file first; a process that opened the file meanwhile
// notices that it no longer names the lock and tries again. A borrowed lock
// stays with the parent.
void unlock_folder(FolderLock& lock);

//-----------------------------------------------------------------------------
// Whole files
//-----------------------------------------------------------------------------

// A file being written beside its final name (FINAL.partial-XXXXXX in the
// same folder), so that readers only ever find the earlier file or the
// complete new one. A final name that is a link is resolved: the link's
// target is replaced and the link stays.
struct AsideFile {
  std::string path;        // as given, for messages
  std::string final_path;
  std::string temp_path;
  std::FILE* stream = nullptr;
};

// Opens the file beside path; the error is "cannot write PATH: REASON".
Result<AsideFile> open_aside(const std::string& path);

// Flushes the file to the disk and renames it over the final name; on any
// failure the file beside goes and the error says why ("cannot write PATH: REASON").
// A stream closed already (another program wrote the file beside) is not
// flushed.
Result<void> put_in_place(AsideFile& file);

// Closes and removes the file beside; the final name is left as it was.
void discard_aside(AsideFile& file);

// The whole text written aside and renamed over path.
Result<void> write_whole_file(const std::string& path, std::string_view text);

// For a long write in a program with no handler of its own: SIGINT, SIGTERM
// and SIGHUP remove the file beside and then end the process as the signal
// would have. One file at a time; keep_on_signal ends it.
void remove_on_signal(const AsideFile& file);
void keep_on_signal();

//-----------------------------------------------------------------------------
// Output kinds
//-----------------------------------------------------------------------------

// Whether a tool that writes files of kind `own` (named `own_name`, with its
// article: "an explanation", "a picture") may write over path. It may when
// nothing is there, a file of its own kind, or a file of no kind a tool
// writes. Otherwise the error is the refusal, naming both kinds: "--out PATH
// is a recording, not an explanation; give another --out". A picture is told
// as FileKind::not_json.
Result<void> kind_refusal(const std::string& option, const std::string& path, FileKind own,
                          const char* own_name);

}  // namespace kartpilot::files
