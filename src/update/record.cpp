#include "update/record.h"

#include <cstdio>
#include <string>

#include "device/identity.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"

static constexpr char LOG_MODULE[] = "update";

void UPDATE_WriteUpdateRecord(const char* packageInnerVersion) {
    ID_VERSION_S installed;
    (void)ID_ReadInstalledVersion(&installed);
    const std::string path = SYS_Path("/var/runtime/log/update_record.log");
    UniqueFile record = SYS_OpenStream(path, "w+");
    if (!record) {
        CON_ONLY("Open recent update log file %s failed\n", path.c_str());
        return;
    }
    // Both versions come from outside (a device file, the package): a line end in either
    // is escaped, so the record keeps its three lines.
    std::fprintf(record.get(), "Previous Verion: %s\n", SYS_LogText(installed.szInner).c_str());
    std::fprintf(record.get(), "Upgraded Verion: %s\n", SYS_LogText(packageInnerVersion).c_str());
    std::fflush(record.get());
    (void)FUNC_System("date>>" + SYS_ShellPath("/var/runtime/log/update_record.log"));
}

