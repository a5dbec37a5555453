// The packet stream: opcodes, handlers and their argument counts.
#pragma once
#include "zebcore.h"

using NPacketHandler = uint32_t (*)(NContext* c, uint32_t opcode, uint32_t* args);

enum class PacketKind : uint8_t { Abort, Nop, GetAllAttrs, GetAttr, Reserved2, SetAllAttrs,
                                  SetAttr, CopyAttr, StackOp, Reserved1, RasterPos, Primitive,
                                  Accum, ClearAccum };

struct PacketRow {
  PacketKind kind;
  int8_t fixedArgs;  // argument words, or -1 when the packet's length depends on its contents
};

constexpr uint32_t kPacketOpcodes = 85;
const PacketRow* packetRows();
