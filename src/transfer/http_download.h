// HTTP download of the cloud transfer kind into /tmp/Program.bin.
#pragma once

// 0 when the package is in place, 2 when the file is too small, 4 when the transfer
// failed, -1 when the status or destination file cannot be prepared.
[[nodiscard]] int UPDATE_HttpDownload(const char* url);
