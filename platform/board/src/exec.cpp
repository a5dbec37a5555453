// Packet execution.
#include "state.h"

namespace board {

void Board::State::execute(const PacketLayout&, const uint32_t*) {}

}  // namespace board
