// The boot environment of a simulated device as a person reads it, and the
// configuration that lets the boot loader tools read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Prints both environment copies (dev/mtd2, dev/mtd7): the size each is sealed for (the
// stored CRC-32 matches the data for 128 KiB or 512 KiB), and its variables; as one JSON
// document with json. 0 when both copies are sealed for some size, 1 otherwise. With names:
// "NAME=VALUE" of each from the first sealed copy (the one the boot loader takes), as
// fw_printenv NAME prints it; 1 when one is not defined or no copy is sealed.
// valueOnly: the value alone, as fw_printenv -n NAME prints it.
int SIM_Env(const std::string& root, const std::vector<std::string>& names, bool json, bool valueOnly = false);

// Sets NAME to *value (value nullptr: removes it) as the boot loader's setenv and saveenv
// do: in the variables of the copy it takes (the first sealed one), written out sorted by
// name to both copies,
// sealed for that copy's size. 0; 1 when no copy is sealed (the boot loader would start from
// defaults devsim does not know) or the variables would not fit; 2 for a name with "=".
// Messages on standard error.
int SIM_SetEnv(const std::string& root, const std::string& name, const std::string* value);

// Writes ROOT/etc/fw_env.config (the environment, dev/mtd2) and
// ROOT/etc/fw_env.backenv.config (the backup, dev/mtd7) for fw_printenv -c, one copy per
// file: the device's copies carry no flag byte, which a two-copy configuration needs.
bool SIM_WriteEnvConfig(const std::string& root, uint32_t envSize, uint32_t eraseSize);
