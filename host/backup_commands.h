// The commands that look at and restore the copies of the character
// database: --list-backups and --restore N|FILE. They run instead of the
// servers, on the main thread, with the settings the program would use.
#pragma once

#include <cstdio>
#include <string>

#include "common/settings.h"

namespace ms::host {

// Prints each copy, newest first and numbered from 1: its time, size,
// number of characters and check result. Returns the exit status.
int ListBackups(const Settings& settings, std::FILE* out);
// Puts copy `which` (its number in the list, or a file name) in the
// database's place, keeping the current file as
// `<file>.before-restore-<time>`. Refused while another copy of the program
// holds the database, or when the copy fails its check. Returns the exit
// status.
int RestoreBackup(const Settings& settings, const std::string& which, std::FILE* out);

}  // namespace ms::host
