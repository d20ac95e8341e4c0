// The converter's entry: cuevert <file1> <file2> converts the SAMI file
// file1 into the SubRip file file2.
#pragma once

// Runs the converter over the program's arguments and returns its result:
// after the usage text or an open failure, the number of characters that
// the message holds in code page 1251 (126 for the usage text, 35 and the
// length of the shown name for an open failure); after a conversion, 0, or
// -1 when the output could not be written completely.
int cuevert_main(int argc, char** argv);
