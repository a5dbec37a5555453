// The GL 1.0 API as it travels to the server: one row per entry point (and one per
// vendor request that has none), from which the server's opcode index comes at
// compile time. The client adds its prototypes and parameter kinds to these rows.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace glproto {

// Render: a render command; Single: a single request; Client: handled in the client
// (the opcode is the single request it would be, which the server still serves).
enum class ApiKind : uint8_t { Render, Single, Client };

// The vertex attribute a per-vertex request sets inside Begin; its components and type
// are the request name's ("Color3ubv": 3, unsigned byte).
enum class VertexAttr : uint8_t { None, Color, EdgeFlag, Index, Normal, TexCoord, Vertex, Material };

// One row is one entry point or one vendor request. It is an aggregate with default values for its
// last three fields, so a row may stop after fixedBytes, as glBegin does, or after attr, as
// glColor3f does. A new field placed before attr would shift the values of all existing rows, so
// additions belong at the end with a default.
struct ApiEntry {
  // The key that apiEntry compares, and the spelling that kSlotNames must repeat for the row to
  // have a slot. The vendor rows carry the request name here without the gl prefix, so they are
  // found by apiEntry but have no slot.
  const char* name;      // the entry point ("glColor3f"); for vendor requests the request
  // Several entry points may travel as one request: glColor3f and glColor3fv both name Color3fv,
  // so the scalar form is sent as the vector form. Others keep a request of their own, as glFogf
  // and glFogfv do. Rows that share a request must agree in kind, opcode and fixedBytes, because
  // they land in the same index element.
  const char* request;   // the protocol request it travels as ("Color3fv")
  // Decides which index the row goes into. Render rows go into kRenderIndex, while Single and
  // Client rows both go into kSingleIndex.
  ApiKind kind;
  // Unique only together with the kind, since the two number ranges overlap: 101 is PolygonMode as
  // a render opcode and NewList as a single opcode. A lookup must therefore know which kind of
  // request it holds before it uses the number.
  uint16_t opcode;       // render opcode, or single opcode
  // Arguments are counted with their padding to four bytes: Color3bv has a header of 4 and 3
  // colour bytes padded to 4, which makes 8, and Color3sv has 4 and 6 padded to 8, which makes 12.
  // For requests with a variable tail only the fixed part counts: Materialfv has 12 for header,
  // face and parameter name, and the values follow behind that. The number must not be smaller
  // than the header, because buildIndex subtracts the header from it.
  uint16_t fixedBytes;   // the request's fixed length: header included (render 4, single 8)
  // Rows that leave this out get None, among them those of glRasterPos, glRect and glEvalCoord,
  // although their names also end in a component count or a type. The name alone is therefore not
  // enough to recognise a vertex attribute.
  VertexAttr attr = VertexAttr::None;  // per-vertex requests: the attribute they set
  // Filled by the client: prototype and parameter kinds.
  const char* prototype = nullptr;
  // The rows of kApi leave this at 0 and prototype at null. As kApi is constexpr, its rows can't
  // be filled in place, and the client's values have to go into copies of them.
  uint32_t parameters = 0;
};

// The single source for both opcode indexes and both name lookups. Render rows come first by
// rising opcode, then the single and client rows, then the vendor rows. The indexes don't depend
// on this order, but apiRequest returns the first row of a shared request, so moving rows can
// change which entry point it reports. The position of a row is not its dispatch slot: glNewList
// stands behind all render rows of GL here, yet it has slot 0. To add a request, check the index
// sizes, kVendorRows and QX_GL_SLOTS as well.
inline constexpr ApiEntry kApi[] = {
    {"glCallList", "CallList", ApiKind::Render, 1, 8},
    {"glCallLists", "CallLists", ApiKind::Render, 2, 12},
    {"glListBase", "ListBase", ApiKind::Render, 3, 8},
    {"glBegin", "Begin", ApiKind::Render, 4, 8},
    {"glBitmap", "Bitmap", ApiKind::Render, 5, 52},
    {"glColor3b", "Color3bv", ApiKind::Render, 6, 8, VertexAttr::Color},
    {"glColor3bv", "Color3bv", ApiKind::Render, 6, 8, VertexAttr::Color},
    {"glColor3d", "Color3dv", ApiKind::Render, 7, 28, VertexAttr::Color},
    {"glColor3dv", "Color3dv", ApiKind::Render, 7, 28, VertexAttr::Color},
    {"glColor3f", "Color3fv", ApiKind::Render, 8, 16, VertexAttr::Color},
    {"glColor3fv", "Color3fv", ApiKind::Render, 8, 16, VertexAttr::Color},
    {"glColor3i", "Color3iv", ApiKind::Render, 9, 16, VertexAttr::Color},
    {"glColor3iv", "Color3iv", ApiKind::Render, 9, 16, VertexAttr::Color},
    {"glColor3s", "Color3sv", ApiKind::Render, 10, 12, VertexAttr::Color},
    {"glColor3sv", "Color3sv", ApiKind::Render, 10, 12, VertexAttr::Color},
    {"glColor3ub", "Color3ubv", ApiKind::Render, 11, 8, VertexAttr::Color},
    {"glColor3ubv", "Color3ubv", ApiKind::Render, 11, 8, VertexAttr::Color},
    {"glColor3ui", "Color3uiv", ApiKind::Render, 12, 16, VertexAttr::Color},
    {"glColor3uiv", "Color3uiv", ApiKind::Render, 12, 16, VertexAttr::Color},
    {"glColor3us", "Color3usv", ApiKind::Render, 13, 12, VertexAttr::Color},
    {"glColor3usv", "Color3usv", ApiKind::Render, 13, 12, VertexAttr::Color},
    {"glColor4b", "Color4bv", ApiKind::Render, 14, 8, VertexAttr::Color},
    {"glColor4bv", "Color4bv", ApiKind::Render, 14, 8, VertexAttr::Color},
    {"glColor4d", "Color4dv", ApiKind::Render, 15, 36, VertexAttr::Color},
    {"glColor4dv", "Color4dv", ApiKind::Render, 15, 36, VertexAttr::Color},
    {"glColor4f", "Color4fv", ApiKind::Render, 16, 20, VertexAttr::Color},
    {"glColor4fv", "Color4fv", ApiKind::Render, 16, 20, VertexAttr::Color},
    {"glColor4i", "Color4iv", ApiKind::Render, 17, 20, VertexAttr::Color},
    {"glColor4iv", "Color4iv", ApiKind::Render, 17, 20, VertexAttr::Color},
    {"glColor4s", "Color4sv", ApiKind::Render, 18, 12, VertexAttr::Color},
    {"glColor4sv", "Color4sv", ApiKind::Render, 18, 12, VertexAttr::Color},
    {"glColor4ub", "Color4ubv", ApiKind::Render, 19, 8, VertexAttr::Color},
    {"glColor4ubv", "Color4ubv", ApiKind::Render, 19, 8, VertexAttr::Color},
    {"glColor4ui", "Color4uiv", ApiKind::Render, 20, 20, VertexAttr::Color},
    {"glColor4uiv", "Color4uiv", ApiKind::Render, 20, 20, VertexAttr::Color},
    {"glColor4us", "Color4usv", ApiKind::Render, 21, 12, VertexAttr::Color},
    {"glColor4usv", "Color4usv", ApiKind::Render, 21, 12, VertexAttr::Color},
    {"glEdgeFlag", "EdgeFlagv", ApiKind::Render, 22, 8, VertexAttr::EdgeFlag},
    {"glEdgeFlagv", "EdgeFlagv", ApiKind::Render, 22, 8, VertexAttr::EdgeFlag},
    {"glEnd", "End", ApiKind::Render, 23, 4},
    {"glIndexd", "Indexdv", ApiKind::Render, 24, 12, VertexAttr::Index},
    {"glIndexdv", "Indexdv", ApiKind::Render, 24, 12, VertexAttr::Index},
    {"glIndexf", "Indexfv", ApiKind::Render, 25, 8, VertexAttr::Index},
    {"glIndexfv", "Indexfv", ApiKind::Render, 25, 8, VertexAttr::Index},
    {"glIndexi", "Indexiv", ApiKind::Render, 26, 8, VertexAttr::Index},
    {"glIndexiv", "Indexiv", ApiKind::Render, 26, 8, VertexAttr::Index},
    {"glIndexs", "Indexsv", ApiKind::Render, 27, 8, VertexAttr::Index},
    {"glIndexsv", "Indexsv", ApiKind::Render, 27, 8, VertexAttr::Index},
    {"glNormal3b", "Normal3bv", ApiKind::Render, 28, 8, VertexAttr::Normal},
    {"glNormal3bv", "Normal3bv", ApiKind::Render, 28, 8, VertexAttr::Normal},
    {"glNormal3d", "Normal3dv", ApiKind::Render, 29, 28, VertexAttr::Normal},
    {"glNormal3dv", "Normal3dv", ApiKind::Render, 29, 28, VertexAttr::Normal},
    {"glNormal3f", "Normal3fv", ApiKind::Render, 30, 16, VertexAttr::Normal},
    {"glNormal3fv", "Normal3fv", ApiKind::Render, 30, 16, VertexAttr::Normal},
    {"glNormal3i", "Normal3iv", ApiKind::Render, 31, 16, VertexAttr::Normal},
    {"glNormal3iv", "Normal3iv", ApiKind::Render, 31, 16, VertexAttr::Normal},
    {"glNormal3s", "Normal3sv", ApiKind::Render, 32, 12, VertexAttr::Normal},
    {"glNormal3sv", "Normal3sv", ApiKind::Render, 32, 12, VertexAttr::Normal},
    {"glRasterPos2d", "RasterPos2dv", ApiKind::Render, 33, 20},
    {"glRasterPos2dv", "RasterPos2dv", ApiKind::Render, 33, 20},
    {"glRasterPos2f", "RasterPos2fv", ApiKind::Render, 34, 12},
    {"glRasterPos2fv", "RasterPos2fv", ApiKind::Render, 34, 12},
    {"glRasterPos2i", "RasterPos2iv", ApiKind::Render, 35, 12},
    {"glRasterPos2iv", "RasterPos2iv", ApiKind::Render, 35, 12},
    {"glRasterPos2s", "RasterPos2sv", ApiKind::Render, 36, 8},
    {"glRasterPos2sv", "RasterPos2sv", ApiKind::Render, 36, 8},
    {"glRasterPos3d", "RasterPos3dv", ApiKind::Render, 37, 28},
    {"glRasterPos3dv", "RasterPos3dv", ApiKind::Render, 37, 28},
    {"glRasterPos3f", "RasterPos3fv", ApiKind::Render, 38, 16},
    {"glRasterPos3fv", "RasterPos3fv", ApiKind::Render, 38, 16},
    {"glRasterPos3i", "RasterPos3iv", ApiKind::Render, 39, 16},
    {"glRasterPos3iv", "RasterPos3iv", ApiKind::Render, 39, 16},
    {"glRasterPos3s", "RasterPos3sv", ApiKind::Render, 40, 12},
    {"glRasterPos3sv", "RasterPos3sv", ApiKind::Render, 40, 12},
    {"glRasterPos4d", "RasterPos4dv", ApiKind::Render, 41, 36},
    {"glRasterPos4dv", "RasterPos4dv", ApiKind::Render, 41, 36},
    {"glRasterPos4f", "RasterPos4fv", ApiKind::Render, 42, 20},
    {"glRasterPos4fv", "RasterPos4fv", ApiKind::Render, 42, 20},
    {"glRasterPos4i", "RasterPos4iv", ApiKind::Render, 43, 20},
    {"glRasterPos4iv", "RasterPos4iv", ApiKind::Render, 43, 20},
    {"glRasterPos4s", "RasterPos4sv", ApiKind::Render, 44, 12},
    {"glRasterPos4sv", "RasterPos4sv", ApiKind::Render, 44, 12},
    {"glRectd", "Rectdv", ApiKind::Render, 45, 36},
    {"glRectdv", "Rectdv", ApiKind::Render, 45, 36},
    {"glRectf", "Rectfv", ApiKind::Render, 46, 20},
    {"glRectfv", "Rectfv", ApiKind::Render, 46, 20},
    {"glRecti", "Rectiv", ApiKind::Render, 47, 20},
    {"glRectiv", "Rectiv", ApiKind::Render, 47, 20},
    {"glRects", "Rectsv", ApiKind::Render, 48, 12},
    {"glRectsv", "Rectsv", ApiKind::Render, 48, 12},
    {"glTexCoord1d", "TexCoord1dv", ApiKind::Render, 49, 12, VertexAttr::TexCoord},
    {"glTexCoord1dv", "TexCoord1dv", ApiKind::Render, 49, 12, VertexAttr::TexCoord},
    {"glTexCoord1f", "TexCoord1fv", ApiKind::Render, 50, 8, VertexAttr::TexCoord},
    {"glTexCoord1fv", "TexCoord1fv", ApiKind::Render, 50, 8, VertexAttr::TexCoord},
    {"glTexCoord1i", "TexCoord1iv", ApiKind::Render, 51, 8, VertexAttr::TexCoord},
    {"glTexCoord1iv", "TexCoord1iv", ApiKind::Render, 51, 8, VertexAttr::TexCoord},
    {"glTexCoord1s", "TexCoord1sv", ApiKind::Render, 52, 8, VertexAttr::TexCoord},
    {"glTexCoord1sv", "TexCoord1sv", ApiKind::Render, 52, 8, VertexAttr::TexCoord},
    {"glTexCoord2d", "TexCoord2dv", ApiKind::Render, 53, 20, VertexAttr::TexCoord},
    {"glTexCoord2dv", "TexCoord2dv", ApiKind::Render, 53, 20, VertexAttr::TexCoord},
    {"glTexCoord2f", "TexCoord2fv", ApiKind::Render, 54, 12, VertexAttr::TexCoord},
    {"glTexCoord2fv", "TexCoord2fv", ApiKind::Render, 54, 12, VertexAttr::TexCoord},
    {"glTexCoord2i", "TexCoord2iv", ApiKind::Render, 55, 12, VertexAttr::TexCoord},
    {"glTexCoord2iv", "TexCoord2iv", ApiKind::Render, 55, 12, VertexAttr::TexCoord},
    {"glTexCoord2s", "TexCoord2sv", ApiKind::Render, 56, 8, VertexAttr::TexCoord},
    {"glTexCoord2sv", "TexCoord2sv", ApiKind::Render, 56, 8, VertexAttr::TexCoord},
    {"glTexCoord3d", "TexCoord3dv", ApiKind::Render, 57, 28, VertexAttr::TexCoord},
    {"glTexCoord3dv", "TexCoord3dv", ApiKind::Render, 57, 28, VertexAttr::TexCoord},
    {"glTexCoord3f", "TexCoord3fv", ApiKind::Render, 58, 16, VertexAttr::TexCoord},
    {"glTexCoord3fv", "TexCoord3fv", ApiKind::Render, 58, 16, VertexAttr::TexCoord},
    {"glTexCoord3i", "TexCoord3iv", ApiKind::Render, 59, 16, VertexAttr::TexCoord},
    {"glTexCoord3iv", "TexCoord3iv", ApiKind::Render, 59, 16, VertexAttr::TexCoord},
    {"glTexCoord3s", "TexCoord3sv", ApiKind::Render, 60, 12, VertexAttr::TexCoord},
    {"glTexCoord3sv", "TexCoord3sv", ApiKind::Render, 60, 12, VertexAttr::TexCoord},
    {"glTexCoord4d", "TexCoord4dv", ApiKind::Render, 61, 36, VertexAttr::TexCoord},
    {"glTexCoord4dv", "TexCoord4dv", ApiKind::Render, 61, 36, VertexAttr::TexCoord},
    {"glTexCoord4f", "TexCoord4fv", ApiKind::Render, 62, 20, VertexAttr::TexCoord},
    {"glTexCoord4fv", "TexCoord4fv", ApiKind::Render, 62, 20, VertexAttr::TexCoord},
    {"glTexCoord4i", "TexCoord4iv", ApiKind::Render, 63, 20, VertexAttr::TexCoord},
    {"glTexCoord4iv", "TexCoord4iv", ApiKind::Render, 63, 20, VertexAttr::TexCoord},
    {"glTexCoord4s", "TexCoord4sv", ApiKind::Render, 64, 12, VertexAttr::TexCoord},
    {"glTexCoord4sv", "TexCoord4sv", ApiKind::Render, 64, 12, VertexAttr::TexCoord},
    {"glVertex2d", "Vertex2dv", ApiKind::Render, 65, 20, VertexAttr::Vertex},
    {"glVertex2dv", "Vertex2dv", ApiKind::Render, 65, 20, VertexAttr::Vertex},
    {"glVertex2f", "Vertex2fv", ApiKind::Render, 66, 12, VertexAttr::Vertex},
    {"glVertex2fv", "Vertex2fv", ApiKind::Render, 66, 12, VertexAttr::Vertex},
    {"glVertex2i", "Vertex2iv", ApiKind::Render, 67, 12, VertexAttr::Vertex},
    {"glVertex2iv", "Vertex2iv", ApiKind::Render, 67, 12, VertexAttr::Vertex},
    {"glVertex2s", "Vertex2sv", ApiKind::Render, 68, 8, VertexAttr::Vertex},
    {"glVertex2sv", "Vertex2sv", ApiKind::Render, 68, 8, VertexAttr::Vertex},
    {"glVertex3d", "Vertex3dv", ApiKind::Render, 69, 28, VertexAttr::Vertex},
    {"glVertex3dv", "Vertex3dv", ApiKind::Render, 69, 28, VertexAttr::Vertex},
    {"glVertex3f", "Vertex3fv", ApiKind::Render, 70, 16, VertexAttr::Vertex},
    {"glVertex3fv", "Vertex3fv", ApiKind::Render, 70, 16, VertexAttr::Vertex},
    {"glVertex3i", "Vertex3iv", ApiKind::Render, 71, 16, VertexAttr::Vertex},
    {"glVertex3iv", "Vertex3iv", ApiKind::Render, 71, 16, VertexAttr::Vertex},
    {"glVertex3s", "Vertex3sv", ApiKind::Render, 72, 12, VertexAttr::Vertex},
    {"glVertex3sv", "Vertex3sv", ApiKind::Render, 72, 12, VertexAttr::Vertex},
    {"glVertex4d", "Vertex4dv", ApiKind::Render, 73, 36, VertexAttr::Vertex},
    {"glVertex4dv", "Vertex4dv", ApiKind::Render, 73, 36, VertexAttr::Vertex},
    {"glVertex4f", "Vertex4fv", ApiKind::Render, 74, 20, VertexAttr::Vertex},
    {"glVertex4fv", "Vertex4fv", ApiKind::Render, 74, 20, VertexAttr::Vertex},
    {"glVertex4i", "Vertex4iv", ApiKind::Render, 75, 20, VertexAttr::Vertex},
    {"glVertex4iv", "Vertex4iv", ApiKind::Render, 75, 20, VertexAttr::Vertex},
    {"glVertex4s", "Vertex4sv", ApiKind::Render, 76, 12, VertexAttr::Vertex},
    {"glVertex4sv", "Vertex4sv", ApiKind::Render, 76, 12, VertexAttr::Vertex},
    {"glClipPlane", "ClipPlane", ApiKind::Render, 77, 40},
    {"glColorMaterial", "ColorMaterial", ApiKind::Render, 78, 12},
    {"glCullFace", "CullFace", ApiKind::Render, 79, 8},
    {"glFogf", "Fogf", ApiKind::Render, 80, 12},
    {"glFogfv", "Fogfv", ApiKind::Render, 81, 8},
    {"glFogi", "Fogi", ApiKind::Render, 82, 12},
    {"glFogiv", "Fogiv", ApiKind::Render, 83, 8},
    {"glFrontFace", "FrontFace", ApiKind::Render, 84, 8},
    {"glHint", "Hint", ApiKind::Render, 85, 12},
    {"glLightf", "Lightf", ApiKind::Render, 86, 16},
    {"glLightfv", "Lightfv", ApiKind::Render, 87, 12},
    {"glLighti", "Lighti", ApiKind::Render, 88, 16},
    {"glLightiv", "Lightiv", ApiKind::Render, 89, 12},
    {"glLightModelf", "LightModelf", ApiKind::Render, 90, 12},
    {"glLightModelfv", "LightModelfv", ApiKind::Render, 91, 8},
    {"glLightModeli", "LightModeli", ApiKind::Render, 92, 12},
    {"glLightModeliv", "LightModeliv", ApiKind::Render, 93, 8},
    {"glLineStipple", "LineStipple", ApiKind::Render, 94, 12},
    {"glLineWidth", "LineWidth", ApiKind::Render, 95, 8},
    {"glMaterialf", "Materialf", ApiKind::Render, 96, 16, VertexAttr::Material},
    {"glMaterialfv", "Materialfv", ApiKind::Render, 97, 12, VertexAttr::Material},
    {"glMateriali", "Materiali", ApiKind::Render, 98, 16, VertexAttr::Material},
    {"glMaterialiv", "Materialiv", ApiKind::Render, 99, 12, VertexAttr::Material},
    {"glPointSize", "PointSize", ApiKind::Render, 100, 8},
    {"glPolygonMode", "PolygonMode", ApiKind::Render, 101, 12},
    {"glPolygonStipple", "PolygonStipple", ApiKind::Render, 102, 156},
    {"glScissor", "Scissor", ApiKind::Render, 103, 20},
    {"glShadeModel", "ShadeModel", ApiKind::Render, 104, 8},
    {"glTexParameterf", "TexParameterf", ApiKind::Render, 105, 16},
    {"glTexParameterfv", "TexParameterfv", ApiKind::Render, 106, 12},
    {"glTexParameteri", "TexParameteri", ApiKind::Render, 107, 16},
    {"glTexParameteriv", "TexParameteriv", ApiKind::Render, 108, 12},
    {"glTexImage1D", "TexImage1D", ApiKind::Render, 109, 60},
    {"glTexImage2D", "TexImage2D", ApiKind::Render, 110, 60},
    {"glTexEnvf", "TexEnvf", ApiKind::Render, 111, 16},
    {"glTexEnvfv", "TexEnvfv", ApiKind::Render, 112, 12},
    {"glTexEnvi", "TexEnvi", ApiKind::Render, 113, 16},
    {"glTexEnviv", "TexEnviv", ApiKind::Render, 114, 12},
    {"glTexGend", "TexGend", ApiKind::Render, 115, 20},
    {"glTexGendv", "TexGendv", ApiKind::Render, 116, 12},
    {"glTexGenf", "TexGenf", ApiKind::Render, 117, 16},
    {"glTexGenfv", "TexGenfv", ApiKind::Render, 118, 12},
    {"glTexGeni", "TexGeni", ApiKind::Render, 119, 16},
    {"glTexGeniv", "TexGeniv", ApiKind::Render, 120, 12},
    {"glInitNames", "InitNames", ApiKind::Render, 121, 4},
    {"glLoadName", "LoadName", ApiKind::Render, 122, 8},
    {"glPassThrough", "PassThrough", ApiKind::Render, 123, 8},
    {"glPopName", "PopName", ApiKind::Render, 124, 4},
    {"glPushName", "PushName", ApiKind::Render, 125, 8},
    {"glDrawBuffer", "DrawBuffer", ApiKind::Render, 126, 8},
    {"glClear", "Clear", ApiKind::Render, 127, 8},
    {"glClearAccum", "ClearAccum", ApiKind::Render, 128, 20},
    {"glClearIndex", "ClearIndex", ApiKind::Render, 129, 8},
    {"glClearColor", "ClearColor", ApiKind::Render, 130, 20},
    {"glClearStencil", "ClearStencil", ApiKind::Render, 131, 8},
    {"glClearDepth", "ClearDepth", ApiKind::Render, 132, 12},
    {"glStencilMask", "StencilMask", ApiKind::Render, 133, 8},
    {"glColorMask", "ColorMask", ApiKind::Render, 134, 8},
    {"glDepthMask", "DepthMask", ApiKind::Render, 135, 8},
    {"glIndexMask", "IndexMask", ApiKind::Render, 136, 8},
    {"glAccum", "Accum", ApiKind::Render, 137, 12},
    {"glDisable", "Disable", ApiKind::Render, 138, 8},
    {"glEnable", "Enable", ApiKind::Render, 139, 8},
    {"glPopAttrib", "PopAttrib", ApiKind::Render, 141, 4},
    {"glPushAttrib", "PushAttrib", ApiKind::Render, 142, 8},
    {"glMap1d", "Map1d", ApiKind::Render, 143, 28},
    {"glMap1f", "Map1f", ApiKind::Render, 144, 20},
    {"glMap2d", "Map2d", ApiKind::Render, 145, 48},
    {"glMap2f", "Map2f", ApiKind::Render, 146, 32},
    {"glMapGrid1d", "MapGrid1d", ApiKind::Render, 147, 24},
    {"glMapGrid1f", "MapGrid1f", ApiKind::Render, 148, 16},
    {"glMapGrid2d", "MapGrid2d", ApiKind::Render, 149, 44},
    {"glMapGrid2f", "MapGrid2f", ApiKind::Render, 150, 28},
    {"glEvalCoord1d", "EvalCoord1dv", ApiKind::Render, 151, 12},
    {"glEvalCoord1dv", "EvalCoord1dv", ApiKind::Render, 151, 12},
    {"glEvalCoord1f", "EvalCoord1fv", ApiKind::Render, 152, 8},
    {"glEvalCoord1fv", "EvalCoord1fv", ApiKind::Render, 152, 8},
    {"glEvalCoord2d", "EvalCoord2dv", ApiKind::Render, 153, 20},
    {"glEvalCoord2dv", "EvalCoord2dv", ApiKind::Render, 153, 20},
    {"glEvalCoord2f", "EvalCoord2fv", ApiKind::Render, 154, 12},
    {"glEvalCoord2fv", "EvalCoord2fv", ApiKind::Render, 154, 12},
    {"glEvalMesh1", "EvalMesh1", ApiKind::Render, 155, 16},
    {"glEvalPoint1", "EvalPoint1", ApiKind::Render, 156, 8},
    {"glEvalMesh2", "EvalMesh2", ApiKind::Render, 157, 24},
    {"glEvalPoint2", "EvalPoint2", ApiKind::Render, 158, 12},
    {"glAlphaFunc", "AlphaFunc", ApiKind::Render, 159, 12},
    {"glBlendFunc", "BlendFunc", ApiKind::Render, 160, 12},
    {"glLogicOp", "LogicOp", ApiKind::Render, 161, 8},
    {"glStencilFunc", "StencilFunc", ApiKind::Render, 162, 16},
    {"glStencilOp", "StencilOp", ApiKind::Render, 163, 16},
    {"glDepthFunc", "DepthFunc", ApiKind::Render, 164, 8},
    {"glPixelZoom", "PixelZoom", ApiKind::Render, 165, 12},
    {"glPixelTransferf", "PixelTransferf", ApiKind::Render, 166, 12},
    {"glPixelTransferi", "PixelTransferi", ApiKind::Render, 167, 12},
    {"glPixelMapfv", "PixelMapfv", ApiKind::Render, 168, 12},
    {"glPixelMapuiv", "PixelMapuiv", ApiKind::Render, 169, 12},
    {"glPixelMapusv", "PixelMapusv", ApiKind::Render, 170, 12},
    {"glReadBuffer", "ReadBuffer", ApiKind::Render, 171, 8},
    {"glCopyPixels", "CopyPixels", ApiKind::Render, 172, 24},
    {"glDrawPixels", "DrawPixels", ApiKind::Render, 173, 52},
    {"glDepthRange", "DepthRange", ApiKind::Render, 174, 20},
    {"glFrustum", "Frustum", ApiKind::Render, 175, 52},
    {"glLoadIdentity", "LoadIdentity", ApiKind::Render, 176, 4},
    {"glLoadMatrixf", "LoadMatrixf", ApiKind::Render, 177, 68},
    {"glLoadMatrixd", "LoadMatrixd", ApiKind::Render, 178, 132},
    {"glMatrixMode", "MatrixMode", ApiKind::Render, 179, 8},
    {"glMultMatrixf", "MultMatrixf", ApiKind::Render, 180, 68},
    {"glMultMatrixd", "MultMatrixd", ApiKind::Render, 181, 132},
    {"glOrtho", "Ortho", ApiKind::Render, 182, 52},
    {"glPopMatrix", "PopMatrix", ApiKind::Render, 183, 4},
    {"glPushMatrix", "PushMatrix", ApiKind::Render, 184, 4},
    {"glRotated", "Rotated", ApiKind::Render, 185, 36},
    {"glRotatef", "Rotatef", ApiKind::Render, 186, 20},
    {"glScaled", "Scaled", ApiKind::Render, 187, 28},
    {"glScalef", "Scalef", ApiKind::Render, 188, 16},
    {"glTranslated", "Translated", ApiKind::Render, 189, 28},
    {"glTranslatef", "Translatef", ApiKind::Render, 190, 16},
    {"glViewport", "Viewport", ApiKind::Render, 191, 20},
    {"glNewList", "NewList", ApiKind::Single, 101, 16},
    {"glEndList", "EndList", ApiKind::Single, 102, 8},
    {"glDeleteLists", "DeleteLists", ApiKind::Single, 103, 16},
    {"glGenLists", "GenLists", ApiKind::Single, 104, 12},
    {"glFeedbackBuffer", "FeedbackBuffer", ApiKind::Single, 105, 16},
    {"glSelectBuffer", "SelectBuffer", ApiKind::Single, 106, 12},
    {"glRenderMode", "RenderMode", ApiKind::Single, 107, 12},
    {"glFinish", "Finish", ApiKind::Single, 108, 8},
    {"glPixelStoref", "PixelStoref", ApiKind::Client, 109, 16},
    {"glPixelStorei", "PixelStorei", ApiKind::Client, 110, 16},
    {"glReadPixels", "ReadPixels", ApiKind::Single, 111, 36},
    {"glGetBooleanv", "GetBooleanv", ApiKind::Single, 112, 12},
    {"glGetClipPlane", "GetClipPlane", ApiKind::Single, 113, 12},
    {"glGetDoublev", "GetDoublev", ApiKind::Single, 114, 12},
    {"glGetError", "GetError", ApiKind::Single, 115, 8},
    {"glGetFloatv", "GetFloatv", ApiKind::Single, 116, 12},
    {"glGetIntegerv", "GetIntegerv", ApiKind::Single, 117, 12},
    {"glGetLightfv", "GetLightfv", ApiKind::Single, 118, 16},
    {"glGetLightiv", "GetLightiv", ApiKind::Single, 119, 16},
    {"glGetMapdv", "GetMapdv", ApiKind::Single, 120, 16},
    {"glGetMapfv", "GetMapfv", ApiKind::Single, 121, 16},
    {"glGetMapiv", "GetMapiv", ApiKind::Single, 122, 16},
    {"glGetMaterialfv", "GetMaterialfv", ApiKind::Single, 123, 16},
    {"glGetMaterialiv", "GetMaterialiv", ApiKind::Single, 124, 16},
    {"glGetPixelMapfv", "GetPixelMapfv", ApiKind::Single, 125, 12},
    {"glGetPixelMapuiv", "GetPixelMapuiv", ApiKind::Single, 126, 12},
    {"glGetPixelMapusv", "GetPixelMapusv", ApiKind::Single, 127, 12},
    {"glGetPolygonStipple", "GetPolygonStipple", ApiKind::Single, 128, 12},
    {"glGetString", "GetString", ApiKind::Single, 129, 12},
    {"glGetTexEnvfv", "GetTexEnvfv", ApiKind::Single, 130, 16},
    {"glGetTexEnviv", "GetTexEnviv", ApiKind::Single, 131, 16},
    {"glGetTexGendv", "GetTexGendv", ApiKind::Single, 132, 16},
    {"glGetTexGenfv", "GetTexGenfv", ApiKind::Single, 133, 16},
    {"glGetTexGeniv", "GetTexGeniv", ApiKind::Single, 134, 16},
    {"glGetTexImage", "GetTexImage", ApiKind::Single, 135, 28},
    {"glGetTexParameterfv", "GetTexParameterfv", ApiKind::Single, 136, 16},
    {"glGetTexParameteriv", "GetTexParameteriv", ApiKind::Single, 137, 16},
    {"glGetTexLevelParameterfv", "GetTexLevelParameterfv", ApiKind::Single, 138, 20},
    {"glGetTexLevelParameteriv", "GetTexLevelParameteriv", ApiKind::Single, 139, 20},
    {"glIsEnabled", "IsEnabled", ApiKind::Single, 140, 12},
    {"glIsList", "IsList", ApiKind::Single, 141, 12},
    {"glFlush", "Flush", ApiKind::Single, 142, 8},
    // Vendor requests without an entry point.
    {"PacketAddrVTL", "PacketAddrVTL", ApiKind::Render, 1024, 12},
    {"PrimitiveVTL", "PrimitiveVTL", ApiKind::Render, 1025, 20},
    {"DispatchPacketsVTL", "DispatchPacketsVTL", ApiKind::Render, 1039, 20},
};

// The array bound comes from the initializer, so this count follows the table by itself. It
// includes the vendor rows: 306 entry points and 3 vendor requests make 309.
constexpr size_t kApiRows = sizeof kApi / sizeof kApi[0];
// Kept by hand: it must equal the number of rows at the end of kApi that have no entry point. If a
// vendor row is added and this stays at 3, kEntryPoints becomes one too large and the
// static_assert on kSlots stops the build.
constexpr size_t kVendorRows = 3;
// Rows that a client can call by name, 309 - 3 = 306. The slot list is checked against this
// number.
constexpr size_t kEntryPoints = kApiRows - kVendorRows;

// Render opcodes 0-4116 index the render vectors; single opcodes one byte.
constexpr uint32_t kRenderOpcodes = 4117;
constexpr uint32_t kSingleOpcodes = 272;
// The highest opcode in kApi is 1039, DispatchPacketsVTL, so 1040 elements are just enough. A row
// with opcode 1040 or more would be left out of the index without a compile error, so this size
// must grow along with such a row. It is smaller than kRenderOpcodes, and renderOp answers null
// for the opcodes in between.
constexpr uint32_t kRenderIndexSize = 1040;  // every known render opcode is below
// One element for each value a byte can hold, so an opcode read from a one-byte field is always
// within the index. The rows of kApi fill 101 to 142, and the other elements stay empty.
constexpr uint32_t kSingleIndexSize = 256;

// The 16-bit length and 16-bit opcode in front of each render command. The fixedBytes of render
// rows include these 4 bytes, and buildIndex takes them off again, so the constant and the table
// must change together.
constexpr uint32_t kRenderHeaderBytes = 4;
// The length of a single request up to and including its context tag. Rows of kind Single and
// Client count these 8 bytes in fixedBytes, so EndList, which has no arguments, is exactly 8 bytes
// long.
constexpr uint32_t kSingleHeaderBytes = 8;

// What the server needs per opcode: protocol name and the fixed part of the body.
struct OpInfo {
  // Doubles as the mark of a used element. The indexes have gaps, such as render opcodes 0 and
  // 140, and this pointer is what tells a gap from a request whose body is empty.
  const char* request = nullptr;  // null: no such request
  // Only meaningful when request is set. An empty element shows Render even in kSingleIndex,
  // because that is the default. In kSingleIndex a used element holds Single, or Client for
  // PixelStoref and PixelStorei.
  ApiKind kind = ApiKind::Render;
  // A lower bound, not the full length: for Materialfv it is 12 - 4 = 8, and the parameter values
  // come on top. A body shorter than this does not even hold the fixed arguments, so the length
  // has to be compared with it before they are read.
  uint16_t minBody = 0;           // bytes behind the header
};

namespace detail {
// Turns the rows of kApi into an array addressed by opcode, so that a request is found in one step
// instead of a search through the table. The size is a template argument because it is part of the
// array's type, while the flag picks the rows and the header length. Both have to be passed as a
// matching pair, as the two definitions of the indexes do. It is called to initialize constexpr
// variables, so it runs at compile time and any out-of-range access in it would stop the build.
template <size_t N>
constexpr std::array<OpInfo, N> buildIndex(bool single) {
  // The empty braces give each element the defaults of OpInfo. Opcodes without a row thus keep a
  // null request, which renderOp and singleOp rely on.
  std::array<OpInfo, N> index{};
  for (const ApiEntry& e : kApi) {
    // Tests for anything but Render, so that Client rows count as single requests. The server
    // still has to find PixelStoref and PixelStorei under 109 and 110.
    bool isSingle = e.kind != ApiKind::Render;
    // Skips the rows of the other opcode range, which would otherwise overwrite elements: in the
    // render pass NewList with 101 must not replace PolygonMode. The second test keeps the write
    // inside the array, at the price that a row with too high an opcode is dropped silently.
    if (isSingle != single || e.opcode >= N) continue;
    // Follows the flag rather than the row, which is the same thing here because the rows of the
    // other sort have already been skipped.
    uint16_t header = single ? kSingleHeaderBytes : kRenderHeaderBytes;
    // Stores the length without the header: DrawPixels gives 52 - 4 = 48, NewList 16 - 8 = 8 and
    // End 4 - 4 = 0. The subtraction is done in int, and the cast is needed because a braced
    // initializer does not allow narrowing back to 16 bits. Rows that share an opcode write the
    // same element twice, and since they agree in request, kind and length, the second write
    // changes nothing.
    index[e.opcode] = {e.request, e.kind, static_cast<uint16_t>(e.fixedBytes - header)};
  }
  return index;
}
}  // namespace detail

// False selects the render rows and the 4-byte header. The result is a compile-time constant, so
// it needs no start-up code and can be read at any time, and inline gives all source files the
// same array.
inline constexpr std::array<OpInfo, kRenderIndexSize> kRenderIndex = detail::buildIndex<kRenderIndexSize>(false);
// True selects the Single and Client rows and the 8-byte header.
inline constexpr std::array<OpInfo, kSingleIndexSize> kSingleIndex = detail::buildIndex<kSingleIndexSize>(true);

// Returns the entry of a render opcode, or null when there is none. The pointer refers to static
// constant data, so it stays valid for the whole run and must not be freed.
constexpr const OpInfo* renderOp(uint32_t opcode) {
  // The bounds test has to come first, since it keeps an opcode such as 2000 from reading behind
  // the array. The second test catches gaps inside it: 140 is in range but has no row, so the
  // answer is null as well.
  return opcode < kRenderIndexSize && kRenderIndex[opcode].request ? &kRenderIndex[opcode] : nullptr;
}
// The counterpart for single opcodes, with the same null answer for unknown ones. A non-null
// result does not mean that the request is of kind Single: 109 yields PixelStoref, whose kind is
// Client, so a caller that cares must look at kind.
constexpr const OpInfo* singleOp(uint32_t opcode) {
  // Accepts any 32-bit value. From 256 on the first test fails and the array is not touched, and
  // below 101 or above 142 the null request gives the answer.
  return opcode < kSingleIndexSize && kSingleIndex[opcode].request ? &kSingleIndex[opcode] : nullptr;
}
// Minimum body bytes of a render command (0 for an opcode without a request).
constexpr uint32_t renderMinBody(uint32_t opcode) {
  // Goes through renderOp and not straight to the index, so that opcodes beyond the index and gaps
  // are both handled there.
  const OpInfo* i = renderOp(opcode);
  // The result 0 is ambiguous: it stands for an unknown opcode such as 140 as well as for a
  // command without arguments such as End. Use renderOp where the difference matters.
  // PrimitiveVTL, opcode 1025, gives 20 - 4 = 16.
  return i ? i->minBody : 0;
}

// The row of an entry point or request name (its first row for a request).
constexpr const ApiEntry* apiEntry(std::string_view name) {
  // A linear search that compares the text, exactly and with case, not the pointers. Each name
  // occurs in one row only, so the order of rows has no influence on the result. The walk covers
  // up to 309 rows, which costs little at compile time but adds up in a path that runs per
  // command, where the opcode indexes are the quicker way.
  for (const ApiEntry& e : kApi)
    if (name == e.name) return &e;
  // Null for a name without a row, which includes request names that differ from the entry point:
  // "Color3fv" is not found here but by apiRequest. In a constant expression, using the null
  // result as a row fails to compile.
  return nullptr;
}
// Searches by protocol request instead of by entry point. Kind, opcode, length and attribute of
// the result hold for the request as a whole, but its name is just one of the entry points that
// may send it.
constexpr const ApiEntry* apiRequest(std::string_view request) {
  // Stops at the first match: "Color3fv" yields the row of glColor3f, because that stands before
  // glColor3fv in the table.
  for (const ApiEntry& e : kApi)
    if (request == e.request) return &e;
  // Null when no row travels as this request. The scalar spelling is not enough where only the
  // vector form exists: "Vertex3f" finds nothing, while "Vertex3fv" does.
  return nullptr;
}

// ---- Client columns ----

// The 306 entry points in the order of GLClientProcTable and of the system OpenGL
// library's dispatch table: slot n is the n-th name.
#define QX_GL_SLOTS(X) \
    X(glNewList) X(glEndList) X(glCallList) X(glCallLists) X(glDeleteLists) X(glGenLists) \
    X(glListBase) X(glBegin) X(glBitmap) X(glColor3b) X(glColor3bv) X(glColor3d) X(glColor3dv) \
    X(glColor3f) X(glColor3fv) X(glColor3i) X(glColor3iv) X(glColor3s) X(glColor3sv) X(glColor3ub) \
    X(glColor3ubv) X(glColor3ui) X(glColor3uiv) X(glColor3us) X(glColor3usv) X(glColor4b) \
    X(glColor4bv) X(glColor4d) X(glColor4dv) X(glColor4f) X(glColor4fv) X(glColor4i) X(glColor4iv) \
    X(glColor4s) X(glColor4sv) X(glColor4ub) X(glColor4ubv) X(glColor4ui) X(glColor4uiv) \
    X(glColor4us) X(glColor4usv) X(glEdgeFlag) X(glEdgeFlagv) X(glEnd) X(glIndexd) X(glIndexdv) \
    X(glIndexf) X(glIndexfv) X(glIndexi) X(glIndexiv) X(glIndexs) X(glIndexsv) X(glNormal3b) \
    X(glNormal3bv) X(glNormal3d) X(glNormal3dv) X(glNormal3f) X(glNormal3fv) X(glNormal3i) \
    X(glNormal3iv) X(glNormal3s) X(glNormal3sv) X(glRasterPos2d) X(glRasterPos2dv) X(glRasterPos2f) \
    X(glRasterPos2fv) X(glRasterPos2i) X(glRasterPos2iv) X(glRasterPos2s) X(glRasterPos2sv) \
    X(glRasterPos3d) X(glRasterPos3dv) X(glRasterPos3f) X(glRasterPos3fv) X(glRasterPos3i) \
    X(glRasterPos3iv) X(glRasterPos3s) X(glRasterPos3sv) X(glRasterPos4d) X(glRasterPos4dv) \
    X(glRasterPos4f) X(glRasterPos4fv) X(glRasterPos4i) X(glRasterPos4iv) X(glRasterPos4s) \
    X(glRasterPos4sv) X(glRectd) X(glRectdv) X(glRectf) X(glRectfv) X(glRecti) X(glRectiv) \
    X(glRects) X(glRectsv) X(glTexCoord1d) X(glTexCoord1dv) X(glTexCoord1f) X(glTexCoord1fv) \
    X(glTexCoord1i) X(glTexCoord1iv) X(glTexCoord1s) X(glTexCoord1sv) X(glTexCoord2d) \
    X(glTexCoord2dv) X(glTexCoord2f) X(glTexCoord2fv) X(glTexCoord2i) X(glTexCoord2iv) \
    X(glTexCoord2s) X(glTexCoord2sv) X(glTexCoord3d) X(glTexCoord3dv) X(glTexCoord3f) \
    X(glTexCoord3fv) X(glTexCoord3i) X(glTexCoord3iv) X(glTexCoord3s) X(glTexCoord3sv) \
    X(glTexCoord4d) X(glTexCoord4dv) X(glTexCoord4f) X(glTexCoord4fv) X(glTexCoord4i) \
    X(glTexCoord4iv) X(glTexCoord4s) X(glTexCoord4sv) X(glVertex2d) X(glVertex2dv) X(glVertex2f) \
    X(glVertex2fv) X(glVertex2i) X(glVertex2iv) X(glVertex2s) X(glVertex2sv) X(glVertex3d) \
    X(glVertex3dv) X(glVertex3f) X(glVertex3fv) X(glVertex3i) X(glVertex3iv) X(glVertex3s) \
    X(glVertex3sv) X(glVertex4d) X(glVertex4dv) X(glVertex4f) X(glVertex4fv) X(glVertex4i) \
    X(glVertex4iv) X(glVertex4s) X(glVertex4sv) X(glClipPlane) X(glColorMaterial) X(glCullFace) \
    X(glFogf) X(glFogfv) X(glFogi) X(glFogiv) X(glFrontFace) X(glHint) X(glLightf) X(glLightfv) \
    X(glLighti) X(glLightiv) X(glLightModelf) X(glLightModelfv) X(glLightModeli) X(glLightModeliv) \
    X(glLineStipple) X(glLineWidth) X(glMaterialf) X(glMaterialfv) X(glMateriali) X(glMaterialiv) \
    X(glPointSize) X(glPolygonMode) X(glPolygonStipple) X(glScissor) X(glShadeModel) \
    X(glTexParameterf) X(glTexParameterfv) X(glTexParameteri) X(glTexParameteriv) X(glTexImage1D) \
    X(glTexImage2D) X(glTexEnvf) X(glTexEnvfv) X(glTexEnvi) X(glTexEnviv) X(glTexGend) X(glTexGendv) \
    X(glTexGenf) X(glTexGenfv) X(glTexGeni) X(glTexGeniv) X(glFeedbackBuffer) X(glSelectBuffer) \
    X(glRenderMode) X(glInitNames) X(glLoadName) X(glPassThrough) X(glPopName) X(glPushName) \
    X(glDrawBuffer) X(glClear) X(glClearAccum) X(glClearIndex) X(glClearColor) X(glClearStencil) \
    X(glClearDepth) X(glStencilMask) X(glColorMask) X(glDepthMask) X(glIndexMask) X(glAccum) \
    X(glDisable) X(glEnable) X(glFinish) X(glFlush) X(glPopAttrib) X(glPushAttrib) X(glMap1d) \
    X(glMap1f) X(glMap2d) X(glMap2f) X(glMapGrid1d) X(glMapGrid1f) X(glMapGrid2d) X(glMapGrid2f) \
    X(glEvalCoord1d) X(glEvalCoord1dv) X(glEvalCoord1f) X(glEvalCoord1fv) X(glEvalCoord2d) \
    X(glEvalCoord2dv) X(glEvalCoord2f) X(glEvalCoord2fv) X(glEvalMesh1) X(glEvalPoint1) \
    X(glEvalMesh2) X(glEvalPoint2) X(glAlphaFunc) X(glBlendFunc) X(glLogicOp) X(glStencilFunc) \
    X(glStencilOp) X(glDepthFunc) X(glPixelZoom) X(glPixelTransferf) X(glPixelTransferi) \
    X(glPixelStoref) X(glPixelStorei) X(glPixelMapfv) X(glPixelMapuiv) X(glPixelMapusv) \
    X(glReadBuffer) X(glCopyPixels) X(glReadPixels) X(glDrawPixels) X(glGetBooleanv) \
    X(glGetClipPlane) X(glGetDoublev) X(glGetError) X(glGetFloatv) X(glGetIntegerv) X(glGetLightfv) \
    X(glGetLightiv) X(glGetMapdv) X(glGetMapfv) X(glGetMapiv) X(glGetMaterialfv) X(glGetMaterialiv) \
    X(glGetPixelMapfv) X(glGetPixelMapuiv) X(glGetPixelMapusv) X(glGetPolygonStipple) X(glGetString) \
    X(glGetTexEnvfv) X(glGetTexEnviv) X(glGetTexGendv) X(glGetTexGenfv) X(glGetTexGeniv) \
    X(glGetTexImage) X(glGetTexParameterfv) X(glGetTexParameteriv) X(glGetTexLevelParameterfv) \
    X(glGetTexLevelParameteriv) X(glIsEnabled) X(glIsList) X(glDepthRange) X(glFrustum) \
    X(glLoadIdentity) X(glLoadMatrixf) X(glLoadMatrixd) X(glMatrixMode) X(glMultMatrixf) \
    X(glMultMatrixd) X(glOrtho) X(glPopMatrix) X(glPushMatrix) X(glRotated) X(glRotatef) X(glScaled) \
    X(glScalef) X(glTranslated) X(glTranslatef) X(glViewport)

// Turns one item of the slot list into a string and a comma. The # operator takes the name as it
// is spelled, without expanding it, so the text stays right even if a GL name is itself defined as
// a macro. This helper is undefined again right after use, while QX_GL_SLOTS stays defined, so
// that the same list can be expanded with another macro and yield a table in the same order.
#define QX_GL_SLOT_NAME(name) #name,
// The position in this array is the slot number: glNewList is 0, glBegin is 7 and glViewport, the
// last, is 305. An insertion or swap in QX_GL_SLOTS renumbers the slots behind it and breaks the
// match with the dispatch table. The comma after the last string is allowed in an initializer
// list.
inline constexpr const char* kSlotNames[] = {QX_GL_SLOTS(QX_GL_SLOT_NAME)};
#undef QX_GL_SLOT_NAME
// Counted from the expanded list, so it shows a name that was dropped from or added to the macro.
constexpr size_t kSlots = sizeof kSlotNames / sizeof kSlotNames[0];
// Ties the two hand-written lists together: an entry point added to kApi but not to QX_GL_SLOTS,
// or the other way round, stops the build. Only the counts are compared. A misspelled name or a
// wrong order passes, so both need checking by eye when the lists change.
static_assert(kSlots == kEntryPoints);

// The slot of an entry point, or -1.
constexpr int apiSlot(std::string_view name) {
  // Searches the slot list and not kApi, because the two are ordered differently and a row number
  // can't serve as a slot. "glCallList" gives 2, although its row is the first in kApi.
  for (size_t i = 0; i < kSlots; ++i)
    if (name == kSlotNames[i]) return int(i);
  // Slot 0 is a valid result, so a miss has to be a negative number, and callers must test for it
  // before they use the result as an index. Vendor requests such as "PrimitiveVTL" end here, as do
  // names without the gl prefix.
  return -1;
}

}  // namespace glproto
