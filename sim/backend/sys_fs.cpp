/*
 * Passes statfs through, but inside a device root reports /tmp and everything below it as tmpfs.
 */
#include "platform/sys_fs.h"

#include <linux/magic.h>

#include <string>

#include "platform/sys_path.h"

int SYS_Statfs(const char* path, struct statfs* info) {
    int result = statfs(path, info);
    if (result == 0 && SYS_HasRoot()) {
        const std::string tmp = SYS_Path("/tmp");
        const std::string text = path;
        // The added slash keeps a sibling such as /tmpfoo from matching.
        if (text == tmp || text.rfind(tmp + "/", 0) == 0) {
            info->f_type = TMPFS_MAGIC;
        }
    }
    return result;
}
