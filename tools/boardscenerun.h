// qxrun --board-scene: the board scene's rows drawn and saved; returns the exit status.
#pragma once
#include <string>

int runBoardScene(const std::string& out);
