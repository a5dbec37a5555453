// The five dispatch vectors, filled at start from one table of rows. Rows whose
// handlers come with later work point at one placeholder that ignores the command
// and names it once in the debug output.
#include <mutex>

#include "glbegin.h"
#include "glgroups.h"
#include "glenable.h"
#include "glcurrent.h"
#include "gleval.h"
#include "glget.h"
#include "gllight.h"
#include "glmatrix.h"
#include "glpixels.h"
#include "glpixelstore.h"
#include "glrast.h"
#include "glrect.h"
#include "gltexture.h"
#include "glserver.h"
#include "glvtl.h"

// Builds the arrays that turn an opcode into a handler, one array for each mode of handling
// requests. glInitDispatchVectors allocates them, fill lays a default handler in every entry and
// writes the matching rows over it, and the per-vertex array takes its real entries from
// glVertexEntry. An opcode without a row thus still reaches a function, which reports an error or,
// for the compile array, is glCompileRenderOp. Contexts copy pointers to some of these arrays at
// creation, so the arrays must be ready before the first context and outlive the last.
DispatchVectors gDispatch = {};

namespace {

// Drops a handler's type so that different signatures fit one table; fill casts back to the
// vector's own type. The compiler no longer checks the match, so a row's vector letter must suit
// its handler: one taking a PrimitiveCapture* would compile in an R row but be called with a
// ServerContext*.
template <class Fn>
const void* H(Fn h) {
  // reinterpret_cast is not allowed in a constant expression, so the rows are const rather than
  // constexpr, and the vectors must not be filled from another file's static initialiser.
  return reinterpret_cast<const void*>(h);
}

constexpr Vector S = Vector::Single, R = Vector::Render, I = Vector::InPrim, C = Vector::Compile,
                 V = Vector::Vertex;

}  // namespace

// Specific entries over the defaults, in fill order. The family names who builds the
// handler: "" here, else the later work.
const DispatchRow kDispatchRows[] = {
    // SingleDispatch.
    {S, 101, 101, H(glExecNewList), ""},
    {S, 102, 102, H(glExecEndList), ""},
    {S, 103, 103, H(glExecDeleteLists), ""},
    {S, 104, 104, H(glExecGenLists), ""},
    {S, 141, 141, H(glExecIsList), ""},
    {S, 105, 105, H(glExecFeedbackBuffer), ""},
    {S, 106, 106, H(glExecSelectBuffer), ""},
    {S, 107, 107, H(glExecRenderMode), ""},
    {S, 108, 108, H(glExecFinish), ""},
    {S, 142, 142, H(glExecFlush), ""},
    {S, 109, 109, H(glExecPixelStoref), ""},
    {S, 110, 110, H(glExecPixelStorei), ""},
    {S, 111, 111, H(glExecReadPixels), ""},
    {S, 112, 112, H(glExecGetBooleanv), ""},
    {S, 113, 113, H(glExecGetClipPlane), ""},
    {S, 114, 114, H(glExecGetDoublev), ""},
    {S, 115, 115, H(glExecGetError), ""},
    {S, 116, 116, H(glExecGetFloatv), ""},
    {S, 117, 117, H(glExecGetIntegerv), ""},
    {S, 118, 118, H(glExecGetLightfv), ""},
    {S, 119, 119, H(glExecGetLightiv), ""},
    {S, 120, 120, H(glExecGetMapdv), ""},
    {S, 121, 121, H(glExecGetMapfv), ""},
    {S, 122, 122, H(glExecGetMapiv), ""},
    {S, 123, 123, H(glExecGetMaterialfv), ""},
    {S, 124, 124, H(glExecGetMaterialiv), ""},
    {S, 125, 125, H(glExecGetPixelMapfv), ""},
    {S, 126, 126, H(glExecGetPixelMapuiv), ""},
    {S, 127, 127, H(glExecGetPixelMapusv), ""},
    {S, 128, 128, H(glExecGetPolygonStipple), ""},
    {S, 129, 129, H(glExecGetString), ""},
    {S, 130, 130, H(glExecGetTexEnvfv), ""},
    {S, 131, 131, H(glExecGetTexEnviv), ""},
    {S, 132, 132, H(glExecGetTexGendv), ""},
    {S, 133, 133, H(glExecGetTexGenfv), ""},
    {S, 134, 134, H(glExecGetTexGeniv), ""},
    {S, 135, 135, H(glExecGetTexImage), ""},
    {S, 136, 136, H(glExecGetTexParameterfv), ""},
    {S, 137, 137, H(glExecGetTexParameteriv), ""},
    {S, 138, 138, H(glExecGetTexLevelParameterfv), ""},
    {S, 139, 139, H(glExecGetTexLevelParameteriv), ""},
    {S, 140, 140, H(glExecIsEnabled), ""},
    // RenderDispatch.
    {R, 1, 1, H(glExecCallList), ""},
    {R, 2, 2, H(glExecCallLists), ""},
    {R, 3, 3, H(glExecListBase), ""},
    {R, 4, 4, H(glExecBegin), ""},
    {R, 5, 5, H(glExecBitmap), ""},
    {R, 33, 33, H(glExecRasterPos2dv), ""},
    {R, 34, 34, H(glExecRasterPos2fv), ""},
    {R, 35, 35, H(glExecRasterPos2iv), ""},
    {R, 36, 36, H(glExecRasterPos2sv), ""},
    {R, 37, 37, H(glExecRasterPos3dv), ""},
    {R, 38, 38, H(glExecRasterPos3fv), ""},
    {R, 39, 39, H(glExecRasterPos3iv), ""},
    {R, 40, 40, H(glExecRasterPos3sv), ""},
    {R, 41, 41, H(glExecRasterPos4dv), ""},
    {R, 42, 42, H(glExecRasterPos4fv), ""},
    {R, 43, 43, H(glExecRasterPos4iv), ""},
    {R, 44, 44, H(glExecRasterPos4sv), ""},
    {R, 45, 45, H(glExecRectdv), ""},
    {R, 46, 46, H(glExecRectfv), ""},
    {R, 47, 47, H(glExecRectiv), ""},
    {R, 48, 48, H(glExecRectsv), ""},
    {R, 6, 22, H(glExecCurrentAttribute), ""},
    {R, 24, 32, H(glExecCurrentAttribute), ""},
    {R, 49, 64, H(glExecCurrentAttribute), ""},
    {R, 65, 76, H(glIgnoreRenderOp), ""},
    {R, 77, 77, H(glExecClipPlane), ""},
    {R, 78, 78, H(glExecColorMaterial), ""},
    {R, 79, 79, H(glExecCullFace), ""},
    {R, 80, 80, H(glExecFogf), ""},
    {R, 81, 81, H(glExecFogfv), ""},
    {R, 82, 82, H(glExecFogi), ""},
    {R, 83, 83, H(glExecFogiv), ""},
    {R, 84, 84, H(glExecFrontFace), ""},
    {R, 85, 85, H(glExecHint), ""},
    {R, 86, 86, H(glExecLightf), ""},
    {R, 87, 87, H(glExecLightfv), ""},
    {R, 88, 88, H(glExecLighti), ""},
    {R, 89, 89, H(glExecLightiv), ""},
    {R, 90, 90, H(glExecLightModelf), ""},
    {R, 91, 91, H(glExecLightModelfv), ""},
    {R, 92, 92, H(glExecLightModeli), ""},
    {R, 93, 93, H(glExecLightModeliv), ""},
    {R, 94, 94, H(glExecLineStipple), ""},
    {R, 95, 95, H(glExecLineWidth), ""},
    {R, 96, 96, H(glExecMaterialf), ""},
    {R, 97, 97, H(glExecMaterialfv), ""},
    {R, 98, 98, H(glExecMateriali), ""},
    {R, 99, 99, H(glExecMaterialiv), ""},
    {R, 100, 100, H(glExecPointSize), ""},
    {R, 101, 101, H(glExecPolygonMode), ""},
    {R, 102, 102, H(glExecPolygonStipple), ""},
    {R, 103, 103, H(glExecScissor), ""},
    {R, 104, 104, H(glExecShadeModel), ""},
    {R, 105, 105, H(glExecTexParameterf), ""},
    {R, 106, 106, H(glExecTexParameterfv), ""},
    {R, 107, 107, H(glExecTexParameteri), ""},
    {R, 108, 108, H(glExecTexParameteriv), ""},
    {R, 109, 109, H(glExecTexImage1D), ""},
    {R, 110, 110, H(glExecTexImage2D), ""},
    {R, 111, 111, H(glExecTexEnvf), ""},
    {R, 112, 112, H(glExecTexEnvfv), ""},
    {R, 113, 113, H(glExecTexEnvi), ""},
    {R, 114, 114, H(glExecTexEnviv), ""},
    {R, 115, 115, H(glExecTexGend), ""},
    {R, 116, 116, H(glExecTexGendv), ""},
    {R, 117, 117, H(glExecTexGenf), ""},
    {R, 118, 118, H(glExecTexGenfv), ""},
    {R, 119, 119, H(glExecTexGeni), ""},
    {R, 120, 120, H(glExecTexGeniv), ""},
    {R, 121, 121, H(glExecInitNames), ""},
    {R, 122, 122, H(glExecLoadName), ""},
    {R, 123, 123, H(glExecPassThrough), ""},
    {R, 124, 124, H(glExecPopName), ""},
    {R, 125, 125, H(glExecPushName), ""},
    {R, 138, 138, H(glExecDisable), ""},
    {R, 139, 139, H(glExecEnable), ""},
    {R, 126, 126, H(glExecDrawBuffer), ""},
    {R, 127, 127, H(glExecClear), ""},
    {R, 128, 128, H(glExecClearAccum), ""},
    {R, 129, 129, H(glExecClearIndex), ""},
    {R, 130, 130, H(glExecClearColor), ""},
    {R, 131, 131, H(glExecClearStencil), ""},
    {R, 132, 132, H(glExecClearDepth), ""},
    {R, 133, 133, H(glExecStencilMask), ""},
    {R, 134, 134, H(glExecColorMask), ""},
    {R, 135, 135, H(glExecDepthMask), ""},
    {R, 136, 136, H(glExecIndexMask), ""},
    {R, 137, 137, H(glExecAccum), ""},
    {R, 141, 141, H(glExecPopAttrib), ""},
    {R, 142, 142, H(glExecPushAttrib), ""},
    {R, 143, 143, H(glExecMap1d), ""},
    {R, 144, 144, H(glExecMap1f), ""},
    {R, 145, 145, H(glExecMap2d), ""},
    {R, 146, 146, H(glExecMap2f), ""},
    {R, 147, 147, H(glExecMapGrid1d), ""},
    {R, 148, 148, H(glExecMapGrid1f), ""},
    {R, 149, 149, H(glExecMapGrid2d), ""},
    {R, 150, 150, H(glExecMapGrid2f), ""},
    {R, 155, 155, H(glExecEvalMesh1), ""},
    {R, 157, 157, H(glExecEvalMesh2), ""},
    {R, 159, 159, H(glExecAlphaFunc), ""},
    {R, 160, 160, H(glExecBlendFunc), ""},
    {R, 161, 161, H(glExecLogicOp), ""},
    {R, 162, 162, H(glExecStencilFunc), ""},
    {R, 163, 163, H(glExecStencilOp), ""},
    {R, 164, 164, H(glExecDepthFunc), ""},
    {R, 165, 165, H(glExecPixelZoom), ""},
    {R, 166, 166, H(glExecPixelTransferf), ""},
    {R, 167, 167, H(glExecPixelTransferi), ""},
    {R, 168, 168, H(glExecPixelMapfv), ""},
    {R, 169, 169, H(glExecPixelMapuiv), ""},
    {R, 170, 170, H(glExecPixelMapusv), ""},
    {R, 171, 171, H(glExecReadBuffer), ""},
    {R, 172, 172, H(glExecCopyPixels), ""},
    {R, 173, 173, H(glExecDrawPixels), ""},
    {R, 174, 174, H(glExecDepthRange), ""},
    {R, 175, 175, H(glExecFrustum), ""},
    {R, 176, 176, H(glExecLoadIdentity), ""},
    {R, 177, 177, H(glExecLoadMatrixf), ""},
    {R, 178, 178, H(glExecLoadMatrixd), ""},
    {R, 179, 179, H(glExecMatrixMode), ""},
    {R, 180, 180, H(glExecMultMatrixf), ""},
    {R, 181, 181, H(glExecMultMatrixd), ""},
    {R, 182, 182, H(glExecOrtho), ""},
    {R, 183, 183, H(glExecPopMatrix), ""},
    {R, 184, 184, H(glExecPushMatrix), ""},
    {R, 185, 185, H(glExecRotated), ""},
    {R, 186, 186, H(glExecRotatef), ""},
    {R, 187, 187, H(glExecScaled), ""},
    {R, 188, 188, H(glExecScalef), ""},
    {R, 189, 189, H(glExecTranslated), ""},
    {R, 190, 190, H(glExecTranslatef), ""},
    {R, 191, 191, H(glExecViewport), ""},
    {R, 1025, 1025, H(glExecPrimitiveVTL), ""},
    // InPrimDispatch.
    {I, 6, 22, H(glExecInPrim), ""},
    {I, 24, 32, H(glExecInPrim), ""},
    {I, 49, 76, H(glExecInPrim), ""},
    {I, 96, 99, H(glExecInPrim), ""},
    {I, 23, 23, H(glExecEnd), ""},
    {I, 1, 1, H(glExecCallList), ""},
    {I, 2, 2, H(glExecCallLists), ""},
    {I, 151, 154, H(glExecEvalInPrim), ""},
    {I, 156, 156, H(glExecEvalInPrim), ""},
    {I, 158, 158, H(glExecEvalInPrim), ""},
    // CompileDispatch.
    {C, 4, 4, H(glCompileBegin), ""},
    {C, 23, 23, H(glCompileEnd), ""},
    // VertexDispatch: its entries come from the per-vertex forms (glVertexEntry).
};
const size_t kDispatchRowCount = sizeof kDispatchRows / sizeof kDispatchRows[0];

namespace {

// Null when GLalloc fails. The entries are not usable as handlers until fill has run over them.
template <class Fn>
Fn* allocVector(uint32_t entries) {
  return static_cast<Fn*>(GLalloc(int64_t(entries) * int64_t(sizeof(Fn))));
}

template <class Fn>
void fill(Fn* vector, uint32_t entries, Fn fallback, Vector which) {
  // The default goes in first because the rows overwrite it. In the render vector opcode 23 has no
  // row and keeps glBadRender, so an End without a Begin is an error; in the in-primitive vector a
  // row replaces the default with glExecEnd.
  for (uint32_t i = 0; i < entries; ++i) vector[i] = fallback;
  // Ranges include both ends: {R, 6, 22} fills 17 entries. Should two rows overlap, the later one
  // wins. The op < entries test stops a row from writing past the array, so the vector must be
  // long enough for the far-off opcode 1025 to get its entry.
  for (const DispatchRow& row : kDispatchRows)
    if (row.vector == which)
      for (uint32_t op = row.first; op <= row.last && op < entries; ++op)
        vector[op] = reinterpret_cast<Fn>(const_cast<void*>(row.handler));
}

// Guards gLaterVertexTold, so that threads arriving together print one message between them.
std::mutex gLaterLock;
bool gLaterVertexTold = false;

}  // namespace

// Can be called again: an existing array is kept and refilled in place, so the pointers that
// contexts hold in vertexVector stay good.
int glInitVertexDispatch() {
  if (!gDispatch.vertex) gDispatch.vertex = allocVector<VertexHandler>(glproto::kRenderOpcodes);
  if (!gDispatch.vertex) return 0;
  // No row names Vector::Vertex, so this call just lays glBadPacketCmd in every entry, and the
  // loop below supplies the real handlers.
  fill<VertexHandler>(gDispatch.vertex, glproto::kRenderOpcodes, glBadPacketCmd, Vector::Vertex);
  // A null from glVertexEntry leaves glBadPacketCmd in the entry of that opcode.
  for (uint32_t op = 0; op < glproto::kRenderOpcodes; ++op)
    if (VertexHandler h = glVertexEntry(op)) gDispatch.vertex[op] = h;
  return 1;
}

// Allocates the four command vectors, has glInitVertexDispatch prepare the fifth, and fills the
// four only once all the memory is there. A return of 0 leaves those four null.
int glInitDispatchVectors() {
  gDispatch.single = allocVector<SingleHandler>(glproto::kSingleOpcodes);
  // Each allocation is tried only if the one before it worked, so testing compile alone below
  // covers all four.
  gDispatch.render = gDispatch.single ? allocVector<RenderHandler>(glproto::kRenderOpcodes) : nullptr;
  gDispatch.inPrim = gDispatch.render ? allocVector<RenderHandler>(glproto::kRenderOpcodes) : nullptr;
  gDispatch.compile = gDispatch.inPrim ? allocVector<RenderHandler>(glproto::kRenderOpcodes) : nullptr;
  if (!gDispatch.compile || !glInitVertexDispatch()) {
    glFreeDispatchVectors();
    return 0;
  }
  fill<SingleHandler>(gDispatch.single, glproto::kSingleOpcodes, glBadSingle, Vector::Single);
  fill<RenderHandler>(gDispatch.render, glproto::kRenderOpcodes, glBadRender, Vector::Render);
  fill<RenderHandler>(gDispatch.inPrim, glproto::kRenderOpcodes, glBadRender, Vector::InPrim);
  // The default here is not an error handler: glCompileRenderOp takes every opcode except Begin
  // and End, which have rows of their own. An opcode that the render vector would refuse reaches
  // it as well.
  fill<RenderHandler>(gDispatch.compile, glproto::kRenderOpcodes, glCompileRenderOp, Vector::Compile);
  return 1;
}

// gDispatch.vertex is left in place, and the next glInitVertexDispatch reuses it. After a failed
// start some of the four pointers can still be null here.
void glFreeDispatchVectors() {
  GLfree(gDispatch.single);
  GLfree(gDispatch.render);
  GLfree(gDispatch.inPrim);
  GLfree(gDispatch.compile);
  // Cleared so that a second call does not free the same arrays again.
  gDispatch.single = nullptr;
  gDispatch.render = gDispatch.inPrim = gDispatch.compile = nullptr;
}

// The default of the single vector. It returns 10, where a handler that accepts its command, such
// as glIgnoreRenderOp, returns 0.
int glBadSingle(ServerContext* ctx, const uint8_t*, uint32_t) {
  glSetError(ctx, "Unknown Request", GL_INVALID_OPERATION);
  return 10;
}

int glBadRender(ServerContext* ctx, const uint8_t* command, uint32_t) {
  // The opcode is put together low byte first, whatever the host's byte order or the command's
  // alignment: bytes 01 04 give 0x0401, or 1025.
  uint16_t opcode = uint16_t(command[2] | command[3] << 8);
  glSetError(ctx, glRenderOpName(opcode), GL_INVALID_OPERATION);
  return 10;
}

// Gets a PrimitiveCapture and no context, so unlike the two handlers above it records no GL error;
// it prints and returns 17.
int glBadPacketCmd(PrimitiveCapture*, const uint8_t*, uint32_t) {
  glDebugPrint("invalid packet cmd");
  return 17;
}

// Serves opcodes 65 to 76 in the render vector: a vertex sent outside Begin and End is dropped
// with no error, while the in-primitive vector sends the same opcodes to glExecInPrim.
int glIgnoreRenderOp(ServerContext*, const uint8_t*, uint32_t) { return 0; }

// Returns 0, so the request counts as accepted though nothing is done with it. The flag keeps a
// stream of such requests from printing each time.
int glLaterVertex(PrimitiveCapture*, const uint8_t*, uint32_t) {
  std::lock_guard<std::mutex> g(gLaterLock);
  if (!gLaterVertexTold) {
    gLaterVertexTold = true;
    glDebugPrint("per-vertex requests: not built yet\n");
  }
  return 0;
}
