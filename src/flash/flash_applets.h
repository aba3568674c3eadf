// The flashcp and flash_eraseall applets (argv[0] is the applet's own name).
#pragma once

int flashcp_main(int argc, char** argv);
int flash_eraseall_main(int argc, char** argv);
