// Copies a user's log folder into a folder of the run, through descriptors
// only: every level below the held source folder is opened relative to its
// parent without following a link, so a user who swaps a folder or a file of
// theirs for a link while the copy runs redirects nothing.
#ifndef QZTOOL_LOG_QZ_LOG_TREE_COPY_H
#define QZTOOL_LOG_QZ_LOG_TREE_COPY_H

#include <string>
#include <vector>

#include "core/qz_file_io.h"

// An entry that could not be copied: as the source folder shows it, and why.
struct QzCopyFailure {
  std::string entry;
  std::string reason;
};

// The start of the name a copy's new file has beside the copy: while it is
// written where it cannot be unnamed, and for the one step in which a whole
// one takes the copy's place. Such a file is never part of a collection (a
// pack leaves it out).
constexpr char kUnfinishedCopyPrefix[] = ".qzcopy-";

// Folders below the copied folder that are copied at most; an entry nested
// deeper fails (each level holds two descriptors while it is copied).
constexpr int kMaxCopyDepth = 64;

// Copies the entries `names` of the held folder `from` into the held folder
// `into`, as `cp -rpu --no-preserve=ownership` does, with these differences:
// - a regular file is copied when it has no copy yet or is newer (mtime) than
//   its copy, a symbolic link as a link (under the same rule), a folder
//   recursively (as a held folder of the run's user, reused when it is one);
//   FIFOs, sockets and devices are not logs and are left out;
// - the copies belong to the run's user and keep the times and the mode
//   bits, but never a setuid or setgid bit, and root's copies never a write
//   bit of group or others; a file's text is written into a new owner-only
//   file in its copy's folder, which takes the copy's place once it is
//   whole: a copy cut short by a failure leaves the earlier copy as it was,
//   and nothing of the new file stays. The new file has no name while it is
//   written (O_TMPFILE); only where the folder's file system has no such
//   files is it written under a name (kUnfinishedCopyPrefix…);
// - an entry gone since its folder was listed (at any depth) is skipped, as
//   no failure;
// - a write never goes through a link: a link the copy made earlier in place
//   of a file or folder to copy is replaced; a folder where a file, or a file
//   where a folder, is to go fails that entry;
// - every write step runs through QzRunStepBeforeClosing, so nothing is
//   written once the closing work of a signal has begun.
// A failing entry does not stop the others. The failures, in copy order.
std::vector<QzCopyFailure> CopyLogEntries(const QzFolder& from, const std::vector<std::string>& names,
                                          const QzFolder& into);

// The closing work of a signal, once no copy step runs any more: the named
// new files of copies that were being written are removed (unnamed ones go
// with the process), so that only whole copies stay (each earlier copy as it
// was).
void RemoveUnfinishedLogCopies();

#endif
