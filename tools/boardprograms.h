// qxrun --board-programs: the pixel-unit program of each fragment state drawn on the
// board; returns the exit status.
#pragma once
#include <string>

int runBoardPrograms(const std::string& out);
