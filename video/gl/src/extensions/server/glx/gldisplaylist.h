// The names a CallLists command packs, by type: one table for the server and its tests.
#pragma once
#include <cstdint>

struct CallListsType {
  uint32_t type;
  uint32_t bytes;  // bytes of one packed name
};
inline constexpr CallListsType kCallListsTypes[] = {
    {0x1400, 1}, {0x1401, 1}, {0x1402, 2}, {0x1403, 2}, {0x1404, 4},
    {0x1405, 4}, {0x1406, 4}, {0x1407, 2}, {0x1408, 3}, {0x1409, 4},
};

// Bytes of one name of the type; 0 for a type CallLists does not take.
uint32_t glCallListsNameBytes(uint32_t type);
// The list name at p for the type and list base.
uint32_t glCallListsName(uint32_t type, const uint8_t* p, uint32_t base);
