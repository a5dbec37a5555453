// Cosmetic lines on board surfaces: the line packet batch, the line set-up that
// turns 28.4 segments into strips of pixels, and the strip renderers.
#pragma once
#include "driver.h"

struct CommandQueue;

// Flags word of one line.
constexpr ULONG LINE_FLIP_D = 0x1;          // x and y exchanged (y-major) ...
constexpr ULONG LINE_DIAGONAL = 0x2;        // diagonal strips
constexpr ULONG LINE_FLIP_D2 = 0x4;         // ... set together with 0x1
constexpr ULONG LINE_FLIP_V = 0x8;          // y mirrored
constexpr ULONG LINE_SLOPE_ONE = 0x10;      // slope exactly 1
constexpr ULONG LINE_SIMPLE_CLIP = 0x20;    // one clip rectangle
constexpr ULONG LINE_COMPLEX_CLIP = 0x40;   // runs from the engine
constexpr ULONG LINE_X_ROUND_DOWN = 0x80;   // major axis rounds down at exact halves
constexpr ULONG LINE_Y_ROUND_DOWN = 0x100;  // minor axis rounds down at exact halves
constexpr ULONG LINE_REVERSED = 0x200;      // the segment was taken end point first
constexpr ULONG LINE_STYLED = 0x400;

// Rounding at exact halves, by (flags >> 2) & 7 (exchanged, mirrored, slope one).
extern const ULONG LineRoundTable[8];

constexpr ULONG LINE_SEGMENTS_PER_PACKET = 128;
constexpr ULONG LINE_STRIPS = 100;
constexpr ULONG LINE_STYLE_MAX = 64;     // style elements kept; the rest are ignored
constexpr LONG LINE_FIX_LIMIT = 1 << 27;  // |28.4 coordinate| the set-up accepts

// The state of one stroke: the open packet and what every packet repeats.
struct LineBatch {
  ULONG color;  // colour word
  ULONG mix;
  SURFOBJ* pso;
  CommandQueue* queue;
  ULONG* header;  // of the open packet
  ULONG* write;   // null while no packet is open
  ULONG count;    // segments in the open packet
  ULONG clipMin, clipMax;
  LONG boardX, boardY;  // the surface's board position
  ULONG packets;        // packets committed by this batch
};

// One batch of strips for a renderer.
struct StripRecord {
  ULONG count;
  ULONG flags;
  LONG x, y;  // board position of the next strip's first pixel
  LONG len[LINE_STRIPS];
};

// Dash/gap state of a styled line, in style units (a pixel moves the style one unit).
struct LineStyle {
  LONG forward[LINE_STYLE_MAX];  // element lengths, left to right
  LONG reverse[LINE_STYLE_MAX];  // right to left
  ULONG count;
  LONG total, total2;
  LONG position;   // of the next line's first pixel
  ULONG startMask; // ~0 when the style starts with a gap
  LONG density;    // units per style step
  // Walk of the current line section.
  const LONG* array;
  ULONG current;
  LONG left;   // units left in the current element
  ULONG mask;  // 0 dash, ~0 gap
};

// One clip-rectangle set: index LINE_CLIP_* by orientation.
enum { LINE_CLIP_PLAIN, LINE_CLIP_EXCHANGED, LINE_CLIP_MIRRORED, LINE_CLIP_BOTH };
struct LineClip {
  RECTL r[4];
};
// The four forms of one surface-relative rectangle.
LineClip LineClipForms(const RECTL& r);

// A run of pixels [iStart, iStop] of one line, counted from its first pixel.
struct LineRun {
  LONG iStart;
  LONG iStop;
};

typedef void (*PFN_StripRenderer)(LineBatch* batch, StripRecord* strip, LineStyle* style);
// Indexed by (flags & 3) + 4 for styled lines; 6 and 7 are null.
extern const PFN_StripRenderer StripRendererTable[8];

// Style of a stroke: LA_ALTERNATE, a style array, or none (FALSE: solid).
BOOL LineStyleInit(LineStyle* style, BOOL alternate, const LONG* elements, ULONG count,
                   BOOL startGap, LONG stateWord);
// elStyleState of the position after the lines drawn.
LONG LineStyleState(const LineStyle* style);

// FALSE when the mix has no program (nothing is drawn then).
BOOL LineBatchOpen(LineBatch* batch);
void LineBatchClose(LineBatch* batch);
// Adds one board segment, start to first pixel after it, in board coordinates.
void LineSegment(LineBatch* batch, LONG x0, LONG y0, LONG x1, LONG y1);

// One segment in 28.4 surface coordinates. runs (complex clip) count pixels from the
// segment's first pixel; clip (simple clip) limits the pixels.
void LineSetup(PDEV* ppdev, LONG x0, LONG x1, LONG y0, LONG y1, const LineRun* runs,
               ULONG runCount, LineStyle* style, LineBatch* batch, const LineClip* clip,
               const PFN_StripRenderer* table, ULONG flags);
// A polyline from first through count points, or, with runs, the one clip line from
// first to points[0].
void LineStrokeSegments(PDEV* ppdev, POINTFIX first, const POINTFIX* points, const LineRun* runs,
                        ULONG count, LineStyle* style, LineBatch* batch, const LineClip* clip,
                        const PFN_StripRenderer* table, ULONG flags);

// The pixels of one segment under the engine's cosmetic-line rule, in normalised
// coordinates (x major and increasing, y not decreasing). For the set-up and tests.
struct LineSpan {
  ULONG flags;       // exchange, mirror, slope-one, reversed and rounding bits
  LONG first, last;  // major-axis pixels [first, last)
  // Minor pixel of major pixel c: floor((num + c * step) / den) with the terms below.
  int64_t num, step, den;
};
BOOL LineNormalise(LONG x0, LONG y0, LONG x1, LONG y1, LineSpan* span);
inline LONG LineMinorAt(const LineSpan& s, LONG c) {
  const int64_t n = s.num + int64_t(c) * s.step;
  return LONG(n >= 0 ? n / s.den : -((-n + s.den - 1) / s.den));
}
