// Stage ids, the stage table and pipe set-up.
#pragma once
#include "zebcore.h"

enum class StageFill : uint8_t { None, Fixed, Picker, Never };

struct StageRow {
  uint8_t id;
  StageFill fill;
  NStageProc proc;  // the procedure a fixed id holds from library start
};

void _NInitStageTable();
void _NInitPipes(NContext* c);
void _NInitPrimPipes(NContext* c);
void _NResolveStageList(NContext* c, NPipeStage* node, int first, int count, const uint8_t* list);
void _NValPrimitivePipe(NContext* c, NPipe* pipe, uint32_t opcode, uint32_t mask);
void _NvpFillMissingAttrs(NContext* c, NPipeStage* node);
void _NvpCopyEdgeFlags(NContext* c, NPipeStage* node);

const StageRow* stageRows(int* count);

struct ChunkConstants {
  uint16_t maximum;
  uint8_t minimum;
  uint8_t overlap;
};
// By opcode - 61.
inline constexpr ChunkConstants chunkConstants[11] = {
    {255, 1, 0}, {255, 1, 0}, {255, 1, 0}, {256, 2, 1}, {510, 2, 0}, {168, 3, 2},
    {168, 3, 0}, {168, 4, 0}, {168, 3, 2}, {168, 3, 2}, {168, 4, 2},
};

// Test seam: force a procedure at a stage id for every later resolution.
void zebInstallStage(int id, NStageProc proc);
void zebClearStageOverrides();
