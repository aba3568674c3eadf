// The commands of fwpack; each takes the words after its name and returns the exit status.
#pragma once

int FWPACK_Create(int argc, char** argv);
int FWPACK_Info(int argc, char** argv);
int FWPACK_Verify(int argc, char** argv);
int FWPACK_Extract(int argc, char** argv);
int FWPACK_Sign(int argc, char** argv);
