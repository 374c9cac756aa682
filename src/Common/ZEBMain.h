// The program's run from its command line to its exit code, shared by the
// release binary and the simulated one; each main installs its host first.
#ifndef ZEBMAIN_H
#define ZEBMAIN_H

int saszebieMain(int argc, char** argv);

#endif
