// The update record of a complete update: "/var/runtime/log/update_record.log".
#pragma once

// Replaces the record with the installed inner version, the package's inner version and
// the date. A record that cannot be opened is only reported (console).
void UPDATE_WriteUpdateRecord(const char* packageInnerVersion);
