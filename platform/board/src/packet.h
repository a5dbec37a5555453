// Packet layout as the command processor reads it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

// Word indexes into one packet; 0 marks an absent section (word 0 is the header).
struct PacketLayout {
  uint32_t header = 0;
  unsigned surfaceWords = 0;  // from word 1
  unsigned instructionsAt = 0, instructions = 0;
  unsigned patternAt = 0;     // 8 words
  unsigned clipAt = 0;        // 2 words: minimum, maximum corner
  unsigned writeMaskAt = 0;   // 1 word
  unsigned perPacketAt = 0;   // one word per item register of source code 1
  unsigned itemsAt = 0, items = 0, itemWords = 0;
  unsigned maskWords = 0;     // at the start of each item: 0 or 8
  unsigned itemRegWords = 0;  // after the mask: the item registers' words in register order
  unsigned regWords[4] = {};  // of these per register: 1 for code 2, vertexWords for code 3
  unsigned coordWords = 0;    // after those
  unsigned total = 0;         // words in the packet
};

enum class ParseStatus { Ok, Error, Unparsed };

// Reads the packet at w, of which avail words are submitted. On Error or Unparsed
// why says what is wrong.
ParseStatus parsePacket(const uint32_t* w, size_t avail, PacketLayout& out, std::string& why);

// Coordinate words of one item, 0 for a class without a known layout.
unsigned coordinateWords(uint32_t cls);
// Words of item register reg (0 rgb0 ... 3 z1) with source code 3 in one item of
// class cls, 0 where the class takes none.
unsigned vertexWords(uint32_t cls, uint32_t reg);

}  // namespace board
