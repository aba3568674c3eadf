/*
 * Passes the arguments to update, whose result becomes the exit status.
 */
#include "update/entry.h"

int main(int argc, char** argv) { return update(argc, argv); }
