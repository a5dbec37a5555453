/* A plain GL 1.0 program that runs a fixed script of state calls and prints, after
   each phase, every Get parameter and capability with the error it left. Built on our
   Win32 and opengl32, or (GLSTATE_OSMESA) on Mesa's offscreen library for a reference. */
#ifdef GLSTATE_OSMESA
#include <GL/osmesa.h>
#include <stdlib.h>
#else
#include <windows.h>
#include <GL/wgl.h>
#endif
#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

/* One queried name: the text to print, the enum to pass and how many values to print. The count
   must not exceed 16, the size of the arrays that the queries fill. The tables of capabilities and
   texture coordinates carry a 1 that is not read. */
struct Param {
  const char* name;
  GLenum pname;
  int count;
};

/* The # operator takes its argument before macro expansion, so P(GL_FOG_MODE, 1) gives the text
   GL_FOG_MODE beside the value of that enum, and the two cannot drift apart. */
#define P(name, count) {#name, name, count}
/* The counts follow what glGetFloatv returns for each name: 16 for a matrix, 4 for a colour, 2 for
   a range. GL_POLYGON_MODE has 2, front then back. */
static const struct Param kParams[] = {
    P(GL_ACCUM_ALPHA_BITS, 1), P(GL_ACCUM_BLUE_BITS, 1), P(GL_ACCUM_CLEAR_VALUE, 4), P(GL_ACCUM_GREEN_BITS, 1),
    P(GL_ACCUM_RED_BITS, 1), P(GL_ALPHA_BIAS, 1), P(GL_ALPHA_BITS, 1), P(GL_ALPHA_SCALE, 1),
    P(GL_ALPHA_TEST_FUNC, 1), P(GL_ALPHA_TEST_REF, 1), P(GL_ATTRIB_STACK_DEPTH, 1), P(GL_AUX_BUFFERS, 1),
    P(GL_BLEND_DST, 1), P(GL_BLEND_SRC, 1), P(GL_BLUE_BIAS, 1), P(GL_BLUE_BITS, 1), P(GL_BLUE_SCALE, 1),
    P(GL_COLOR_CLEAR_VALUE, 4), P(GL_COLOR_MATERIAL_FACE, 1), P(GL_COLOR_MATERIAL_PARAMETER, 1),
    P(GL_COLOR_WRITEMASK, 4), P(GL_CULL_FACE_MODE, 1), P(GL_CURRENT_COLOR, 4), P(GL_CURRENT_INDEX, 1),
    P(GL_CURRENT_NORMAL, 3), P(GL_CURRENT_RASTER_COLOR, 4), P(GL_CURRENT_RASTER_INDEX, 1),
    P(GL_CURRENT_RASTER_POSITION, 4), P(GL_CURRENT_RASTER_POSITION_VALID, 1),
    P(GL_CURRENT_RASTER_TEXTURE_COORDS, 4), P(GL_CURRENT_TEXTURE_COORDS, 4), P(GL_DEPTH_BIAS, 1),
    P(GL_DEPTH_BITS, 1), P(GL_DEPTH_CLEAR_VALUE, 1), P(GL_DEPTH_FUNC, 1), P(GL_DEPTH_RANGE, 2),
    P(GL_DEPTH_SCALE, 1), P(GL_DEPTH_WRITEMASK, 1), P(GL_DOUBLEBUFFER, 1), P(GL_DRAW_BUFFER, 1),
    P(GL_EDGE_FLAG, 1), P(GL_FOG_COLOR, 4), P(GL_FOG_DENSITY, 1), P(GL_FOG_END, 1), P(GL_FOG_HINT, 1),
    P(GL_FOG_INDEX, 1), P(GL_FOG_MODE, 1), P(GL_FOG_START, 1), P(GL_FRONT_FACE, 1), P(GL_GREEN_BIAS, 1),
    P(GL_GREEN_BITS, 1), P(GL_GREEN_SCALE, 1), P(GL_INDEX_BITS, 1), P(GL_INDEX_CLEAR_VALUE, 1),
    P(GL_INDEX_MODE, 1), P(GL_INDEX_OFFSET, 1), P(GL_INDEX_SHIFT, 1), P(GL_INDEX_WRITEMASK, 1),
    P(GL_LIGHT_MODEL_AMBIENT, 4), P(GL_LIGHT_MODEL_LOCAL_VIEWER, 1), P(GL_LIGHT_MODEL_TWO_SIDE, 1),
    P(GL_LINE_SMOOTH_HINT, 1), P(GL_LINE_STIPPLE_PATTERN, 1), P(GL_LINE_STIPPLE_REPEAT, 1),
    P(GL_LINE_WIDTH, 1), P(GL_LINE_WIDTH_GRANULARITY, 1), P(GL_LINE_WIDTH_RANGE, 2), P(GL_LIST_BASE, 1),
    P(GL_LIST_INDEX, 1), P(GL_LIST_MODE, 1), P(GL_LOGIC_OP_MODE, 1), P(GL_MAP1_GRID_DOMAIN, 2),
    P(GL_MAP1_GRID_SEGMENTS, 1), P(GL_MAP2_GRID_DOMAIN, 4), P(GL_MAP2_GRID_SEGMENTS, 2), P(GL_MAP_COLOR, 1),
    P(GL_MAP_STENCIL, 1), P(GL_MATRIX_MODE, 1), P(GL_MAX_ATTRIB_STACK_DEPTH, 1), P(GL_MAX_CLIP_PLANES, 1),
    P(GL_MAX_EVAL_ORDER, 1), P(GL_MAX_LIGHTS, 1), P(GL_MAX_LIST_NESTING, 1),
    P(GL_MAX_MODELVIEW_STACK_DEPTH, 1), P(GL_MAX_NAME_STACK_DEPTH, 1), P(GL_MAX_PIXEL_MAP_TABLE, 1),
    P(GL_MAX_PROJECTION_STACK_DEPTH, 1), P(GL_MAX_TEXTURE_SIZE, 1), P(GL_MAX_TEXTURE_STACK_DEPTH, 1),
    P(GL_MAX_VIEWPORT_DIMS, 2), P(GL_MODELVIEW_MATRIX, 16), P(GL_MODELVIEW_STACK_DEPTH, 1),
    P(GL_NAME_STACK_DEPTH, 1), P(GL_PACK_ALIGNMENT, 1), P(GL_PACK_LSB_FIRST, 1), P(GL_PACK_ROW_LENGTH, 1),
    P(GL_PACK_SKIP_PIXELS, 1), P(GL_PACK_SKIP_ROWS, 1), P(GL_PACK_SWAP_BYTES, 1),
    P(GL_PERSPECTIVE_CORRECTION_HINT, 1), P(GL_PIXEL_MAP_A_TO_A_SIZE, 1), P(GL_PIXEL_MAP_B_TO_B_SIZE, 1),
    P(GL_PIXEL_MAP_G_TO_G_SIZE, 1), P(GL_PIXEL_MAP_I_TO_A_SIZE, 1), P(GL_PIXEL_MAP_I_TO_B_SIZE, 1),
    P(GL_PIXEL_MAP_I_TO_G_SIZE, 1), P(GL_PIXEL_MAP_I_TO_I_SIZE, 1), P(GL_PIXEL_MAP_I_TO_R_SIZE, 1),
    P(GL_PIXEL_MAP_R_TO_R_SIZE, 1), P(GL_PIXEL_MAP_S_TO_S_SIZE, 1), P(GL_POINT_SIZE, 1),
    P(GL_POINT_SIZE_GRANULARITY, 1), P(GL_POINT_SIZE_RANGE, 2), P(GL_POINT_SMOOTH_HINT, 1),
    P(GL_POLYGON_MODE, 2), P(GL_POLYGON_SMOOTH_HINT, 1), P(GL_PROJECTION_MATRIX, 16),
    P(GL_PROJECTION_STACK_DEPTH, 1), P(GL_READ_BUFFER, 1), P(GL_RED_BIAS, 1), P(GL_RED_BITS, 1),
    P(GL_RED_SCALE, 1), P(GL_RENDER_MODE, 1), P(GL_RGBA_MODE, 1), P(GL_SCISSOR_BOX, 4), P(GL_SHADE_MODEL, 1),
    P(GL_STENCIL_BITS, 1), P(GL_STENCIL_CLEAR_VALUE, 1), P(GL_STENCIL_FAIL, 1), P(GL_STENCIL_FUNC, 1),
    P(GL_STENCIL_PASS_DEPTH_FAIL, 1), P(GL_STENCIL_PASS_DEPTH_PASS, 1), P(GL_STENCIL_REF, 1),
    P(GL_STENCIL_VALUE_MASK, 1), P(GL_STENCIL_WRITEMASK, 1), P(GL_STEREO, 1), P(GL_SUBPIXEL_BITS, 1),
    P(GL_TEXTURE_MATRIX, 16), P(GL_TEXTURE_STACK_DEPTH, 1), P(GL_UNPACK_ALIGNMENT, 1),
    P(GL_UNPACK_LSB_FIRST, 1), P(GL_UNPACK_ROW_LENGTH, 1), P(GL_UNPACK_SKIP_PIXELS, 1),
    P(GL_UNPACK_SKIP_ROWS, 1), P(GL_UNPACK_SWAP_BYTES, 1), P(GL_VIEWPORT, 4), P(GL_ZOOM_X, 1), P(GL_ZOOM_Y, 1),
};

/* Capabilities asked for through glIsEnabled. Families are sampled: clip planes 0 and 5 and lights
   0 and 7 are the ends of the ranges that GL guarantees. */
static const struct Param kCaps[] = {
    P(GL_ALPHA_TEST, 1), P(GL_AUTO_NORMAL, 1), P(GL_BLEND, 1), P(GL_CLIP_PLANE0, 1), P(GL_CLIP_PLANE5, 1),
    P(GL_COLOR_MATERIAL, 1), P(GL_CULL_FACE, 1), P(GL_DEPTH_TEST, 1), P(GL_DITHER, 1), P(GL_FOG, 1),
    P(GL_LIGHT0, 1), P(GL_LIGHT7, 1), P(GL_LIGHTING, 1), P(GL_LINE_SMOOTH, 1), P(GL_LINE_STIPPLE, 1),
    P(GL_LOGIC_OP, 1), P(GL_MAP1_COLOR_4, 1), P(GL_MAP1_VERTEX_3, 1), P(GL_MAP2_TEXTURE_COORD_2, 1),
    P(GL_MAP2_VERTEX_4, 1), P(GL_NORMALIZE, 1), P(GL_POINT_SMOOTH, 1), P(GL_POLYGON_SMOOTH, 1),
    P(GL_POLYGON_STIPPLE, 1), P(GL_SCISSOR_TEST, 1), P(GL_STENCIL_TEST, 1), P(GL_TEXTURE_1D, 1),
    P(GL_TEXTURE_2D, 1), P(GL_TEXTURE_GEN_Q, 1), P(GL_TEXTURE_GEN_R, 1), P(GL_TEXTURE_GEN_S, 1),
    P(GL_TEXTURE_GEN_T, 1),
};
#undef P

/* Walks both tables in order and reads the error after each query. glGetError returns the flag and
   clears it, so an error still pending from the calls of the phase comes out on the first line,
   GL_ACCUM_ALPHA_BITS, and not beside the call that raised it. */
static void printState(const char* phase) {
  size_t i;
  int j;
  printf("phase %s\n", phase);
  for (i = 0; i < sizeof kParams / sizeof kParams[0]; ++i) {
    GLfloat v[16];
    GLenum err;
    /* The fill marks what a query left unwritten: a refused name, or one that returns fewer values
       than its count, prints -12345 instead of leftovers from the previous parameter. */
    for (j = 0; j < 16; ++j) v[j] = -12345.0f;
    glGetFloatv(kParams[i].pname, v);
    err = glGetError();
    printf("get %s", kParams[i].name);
    /* Nine significant digits tell any two different floats apart, so the output of two runs can
       be compared as text. */
    for (j = 0; j < kParams[i].count; ++j) printf(" %.9g", (double)v[j]);
    printf(" error 0x%x\n", err);
  }
  for (i = 0; i < sizeof kCaps / sizeof kCaps[0]; ++i) {
    /* Kept in a variable because C does not fix the order in which arguments are evaluated: inside
       one printf call glGetError could run before the query it reports on. */
    GLboolean on = glIsEnabled(kCaps[i].pname);
    printf("enabled %s %d error 0x%x\n", kCaps[i].name, on ? 1 : 0, glGetError());
  }
}

/* The setters: each group of state moved off its default. */
static void setters(void) {
  /* Nothing here reads the error flag, so a setter that fails shows up in the state printed next,
     on its first line. */
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClearDepth(0.5);
  glClearStencil(1);
  glClearIndex(3.0f);
  glClearAccum(0.5f, -0.5f, 0.25f, 1.0f);
  glColor4f(0.5f, 0.25f, 1.0f, 0.75f);
  glNormal3f(0.0f, 1.0f, 0.0f);
  glTexCoord4f(1.0f, 2.0f, 3.0f, 4.0f);
  glEdgeFlag(GL_FALSE);
  glPointSize(3.0f);
  glLineWidth(2.0f);
  /* Reads back as GL_LINE_STIPPLE_REPEAT 3 and GL_LINE_STIPPLE_PATTERN 61680, which is 0xF0F0 in
     decimal. */
  glLineStipple(3, 0xF0F0);
  /* The back face keeps GL_FILL, so the two values of GL_POLYGON_MODE differ and a swapped or
     shared pair can be seen. */
  glPolygonMode(GL_FRONT, GL_LINE);
  glCullFace(GL_FRONT);
  glFrontFace(GL_CW);
  glShadeModel(GL_FLAT);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glDepthRange(0.25, 0.75);
  glAlphaFunc(GL_GREATER, 0.5f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glLogicOp(GL_XOR);
  glStencilFunc(GL_EQUAL, 1, 0xFF);
  glStencilOp(GL_KEEP, GL_INCR, GL_DECR);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glFogf(GL_FOG_DENSITY, 0.5f);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  glFogf(GL_FOG_START, 1.0f);
  glFogf(GL_FOG_END, 10.0f);
  glHint(GL_FOG_HINT, GL_NICEST);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  glColorMaterial(GL_FRONT, GL_DIFFUSE);
  glPixelZoom(2.0f, 3.0f);
  glPixelTransferf(GL_RED_SCALE, 2.0f);
  glPixelTransferi(GL_INDEX_SHIFT, 2);
  /* Each direction has its own numbers, so GL_MAP2_GRID_SEGMENTS reads 4 5 and GL_MAP2_GRID_DOMAIN
     reads 0 1 0.5 2. */
  glMapGrid2f(4, 0.0f, 1.0f, 5, 0.5f, 2.0f);
  glScissor(1, 2, 30, 40);
  glViewport(2, 3, 50, 60);
  glMatrixMode(GL_PROJECTION);
  /* glOrtho multiplies the current matrix, still the identity at this point of the script. The
     diagonal becomes 2/2 = 1, 2/4 = 0.5 and -2/9 = -0.222, and the z translation -11/9 = -1.222.
     GL returns matrices by column, so that last number is the fifteenth printed. */
  glOrtho(-1.0, 1.0, -2.0, 2.0, 1.0, 10.0);
  /* The mode goes back to GL_MODELVIEW, which the translation below and the later phases work on. */
  glMatrixMode(GL_MODELVIEW);
  glTranslatef(1.0f, 2.0f, 3.0f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_CULL_FACE);
  /* GL_DITHER starts enabled, so a disable is what moves it off its default. */
  glDisable(GL_DITHER);
}

/* Saves all the attribute groups, changes one value in each of three and pops. The state printed
   afterwards should equal that of the phase before. */
static void pushPop(void) {
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glDisable(GL_DEPTH_TEST);
  glPointSize(1.0f);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glPopAttrib();
}

/* Makes calls that GL must refuse and prints the error of each. A refused command changes nothing
   but the error flag, so the state printed next should still hold the old depth function, point
   size and scissor box. */
static void badArguments(void) {
  /* 0x1234 is no comparison function, which gives GL_INVALID_ENUM, 0x500. The negative size below
     is a bad value of a good kind and gives GL_INVALID_VALUE, 0x501. */
  glDepthFunc(0x1234);
  printf("error DepthFunc 0x%x\n", glGetError());
  glPointSize(-1.0f);
  printf("error PointSize 0x%x\n", glGetError());
  /* Underflows, error 0x504, only because the earlier phases popped every set they pushed. A push
     left open before this point would be popped here without an error. */
  glPopAttrib();
  printf("error PopAttrib 0x%x\n", glGetError());
  /* Picks the stack that glPopMatrix works on. It holds a single matrix here, which may not be
     popped, so this too is an underflow. */
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  printf("error PopMatrix 0x%x\n", glGetError());
  glScissor(0, 0, -1, 1);
  printf("error Scissor 0x%x\n", glGetError());
  /* Out of range clear values are no error in GL 1.0; they are clamped. The colour 2, -1, 0.5, 1
     becomes 1, 0, 0.5, 1, the depth 2 becomes 1, and the accumulation values, whose range is -1 to
     1, become 1, -1, 0.5, 1. */
  glClearColor(2.0f, -1.0f, 0.5f, 1.0f);
  glClearDepth(2.0);
  glClearAccum(2.0f, -2.0f, 0.5f, 1.0f);
  printf("error ClearColor 0x%x\n", glGetError());
}


/* Prints one line and reads the error flag at its end, so the caller must make its query just
   before: the error shown is that of the query, or of an earlier call nobody asked about. The
   array must hold at least n values. */
static void printValues(const char* what, const char* name, const GLfloat* v, int n) {
  int j;
  printf("%s %s", what, name);
  for (j = 0; j < n; ++j) printf(" %.9g", (double)v[j]);
  printf(" error 0x%x\n", glGetError());
}

#define Q(name, count) {#name, name, count}
static const struct Param kLightParams[] = {
    Q(GL_AMBIENT, 4), Q(GL_DIFFUSE, 4), Q(GL_SPECULAR, 4), Q(GL_POSITION, 4), Q(GL_SPOT_DIRECTION, 3),
    Q(GL_SPOT_EXPONENT, 1), Q(GL_SPOT_CUTOFF, 1), Q(GL_CONSTANT_ATTENUATION, 1), Q(GL_LINEAR_ATTENUATION, 1),
    Q(GL_QUADRATIC_ATTENUATION, 1),
};
static const struct Param kMaterialParams[] = {
    Q(GL_AMBIENT, 4), Q(GL_DIFFUSE, 4), Q(GL_SPECULAR, 4), Q(GL_EMISSION, 4), Q(GL_SHININESS, 1),
    Q(GL_COLOR_INDEXES, 3),
};
static const struct Param kTexGenParams[] = {Q(GL_TEXTURE_GEN_MODE, 1), Q(GL_OBJECT_PLANE, 4), Q(GL_EYE_PLANE, 4)};
/* Here pname is a coordinate, passed as the first argument of glGetTexGenfv and paired with each
   entry of kTexGenParams. */
static const struct Param kCoords[] = {Q(GL_S, 1), Q(GL_T, 1), Q(GL_R, 1), Q(GL_Q, 1)};
#undef Q

/* Per-object state: lights 0 and 1, both material faces, two clip planes, texture
   generation of every coordinate. */
static void printObjects(void) {
  size_t i, k;
  GLfloat v[16];
  char name[80];
  for (k = 0; k < 2; ++k)
    for (i = 0; i < sizeof kLightParams / sizeof kLightParams[0]; ++i) {
      /* Cleared for each query, so values that the query does not write print as 0 and not as
         those of the parameter before. */
      memset(v, 0, sizeof v);
      /* GL defines GL_LIGHT0 + i as light i, and numbers the clip planes in the same way. */
      glGetLightfv(GL_LIGHT0 + (GLenum)k, kLightParams[i].pname, v);
      snprintf(name, sizeof name, "GL_LIGHT%d %s", (int)k, kLightParams[i].name);
      printValues("light", name, v, kLightParams[i].count);
    }
  for (k = 0; k < 2; ++k)
    for (i = 0; i < sizeof kMaterialParams / sizeof kMaterialParams[0]; ++i) {
      memset(v, 0, sizeof v);
      glGetMaterialfv(k ? GL_BACK : GL_FRONT, kMaterialParams[i].pname, v);
      snprintf(name, sizeof name, "%s %s", k ? "GL_BACK" : "GL_FRONT", kMaterialParams[i].name);
      printValues("material", name, v, kMaterialParams[i].count);
    }
  for (k = 0; k < 2; ++k) {
    /* Clip planes can be read only as doubles. They are narrowed to float to share printValues,
       which also overwrites the four elements it prints. */
    GLdouble e[4] = {0, 0, 0, 0};
    glGetClipPlane(GL_CLIP_PLANE0 + (GLenum)k, e);
    for (i = 0; i < 4; ++i) v[i] = (GLfloat)e[i];
    snprintf(name, sizeof name, "GL_CLIP_PLANE%d", (int)k);
    printValues("clipplane", name, v, 4);
  }
  for (k = 0; k < 4; ++k)
    for (i = 0; i < sizeof kTexGenParams / sizeof kTexGenParams[0]; ++i) {
      memset(v, 0, sizeof v);
      glGetTexGenfv(kCoords[k].pname, kTexGenParams[i].pname, v);
      snprintf(name, sizeof name, "%s %s", kCoords[k].name, kTexGenParams[i].name);
      printValues("texgen", name, v, kTexGenParams[i].count);
    }
}

/* Lights, clip planes and eye planes given under a modelview of rotation, translation
   and scale, then the modelview put back. */
static void objects(void) {
  static const GLfloat diffuse[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  static const GLfloat position[4] = {1.0f, 2.0f, 3.0f, 0.0f};
  static const GLfloat spot[3] = {0.0f, 0.0f, 1.0f};
  static const GLfloat shine = 20.0f;
  static const GLfloat emission[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  static const GLdouble plane[4] = {1.0, 0.0, 0.0, 1.0};
  static const GLfloat eye[4] = {0.0f, 1.0f, 0.0f, 2.0f};
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  /* Starting from the identity makes the stored values independent of the caller's modelview,
     which the push and pop keep intact. */
  glLoadIdentity();
  glTranslatef(1.0f, -2.0f, 0.5f);
  glRotatef(30.0f, 0.0f, 0.0f, 1.0f);
  glScalef(2.0f, 2.0f, 2.0f);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
  /* GL stores the position in eye coordinates, using the modelview of this moment. With w = 0 the
     translation drops out: scaling gives 2, 4, 6 and the turn of 30 degrees gives about -0.268,
     4.464, 6, 0, which is what a query returns. */
  glLightfv(GL_LIGHT1, GL_POSITION, position);
  /* The direction lies along the axis of the rotation and takes no translation, so of the three
     transforms only the scale can affect it. */
  glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, spot);
  glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, 45.0f);
  glMaterialfv(GL_FRONT, GL_SHININESS, &shine);
  glMaterialfv(GL_BACK, GL_EMISSION, emission);
  /* A plane is transformed by the inverse of the modelview. 1, 0, 0, 1 becomes about 0.433, 0.25,
     0, 1.067 in eye coordinates. */
  glClipPlane(GL_CLIP_PLANE1, plane);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  /* Treated like the clip plane: 0, 1, 0, 2 is stored as about -0.25, 0.433, 0, 3.116. An object
     plane would be stored as given. */
  glTexGenfv(GL_T, GL_EYE_PLANE, eye);
  /* Sphere mapping exists for S and T only, so GL refuses it for Q with GL_INVALID_ENUM and keeps
     the old mode. No query follows in this function: the 0x500 appears on the first light line of
     the next printObjects. */
  glTexGeni(GL_Q, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glPopMatrix();
}

/* Each group pushed alone, with its state changed and popped; the stack 16 deep and
   one more; enables carried by the groups that hold them. */
static void groups(void) {
  static const GLbitfield kGroups[] = {
      GL_CURRENT_BIT, GL_POINT_BIT, GL_LINE_BIT, GL_POLYGON_BIT, GL_POLYGON_STIPPLE_BIT, GL_PIXEL_MODE_BIT,
      GL_LIGHTING_BIT, GL_FOG_BIT, GL_DEPTH_BUFFER_BIT, GL_ACCUM_BUFFER_BIT, GL_STENCIL_BUFFER_BIT,
      GL_VIEWPORT_BIT, GL_TRANSFORM_BIT, GL_ENABLE_BIT, GL_COLOR_BUFFER_BIT, GL_HINT_BIT, GL_EVAL_BIT,
      GL_LIST_BIT, GL_TEXTURE_BIT, GL_SCISSOR_BIT};
  size_t i;
  int depth;
  for (i = 0; i < sizeof kGroups / sizeof kGroups[0]; ++i) {
    /* Only the pushed group comes back at the pop; changes to other groups stay and are carried
       into the next round. The point size 5 set in the first round is what the second round, with
       GL_POINT_BIT, saves and restores. The order of kGroups therefore affects the output. */
    glPushAttrib(kGroups[i]);
    glColor3f(0.0f, 1.0f, 0.0f);
    glPointSize(5.0f);
    glLineWidth(4.0f);
    glCullFace(GL_BACK);
    glPixelZoom(1.0f, 1.0f);
    glEnable(GL_LIGHT1);
    glDisable(GL_LIGHTING);
    glFogf(GL_FOG_DENSITY, 0.75f);
    glDepthFunc(GL_ALWAYS);
    glClearAccum(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glDepthRange(0.0, 1.0);
    glMatrixMode(GL_TEXTURE);
    glEnable(GL_NORMALIZE);
    glDisable(GL_DEPTH_TEST);
    glLogicOp(GL_AND);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glEnable(GL_AUTO_NORMAL);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_SCISSOR_TEST);
    /* Leaves the modelview mode current whether or not the pushed group restores the matrix mode,
       so later matrix calls reach the right stack. */
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
    printf("group 0x%x error 0x%x\n", (unsigned)kGroups[i], glGetError());
  }
  /* The stack is empty at this point. Where GL_MAX_ATTRIB_STACK_DEPTH is 16, pushes 1 to 16
     succeed and the 17th gives GL_STACK_OVERFLOW, 0x503, and saves nothing. */
  for (depth = 1; depth <= 17; ++depth) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    printf("push %d error 0x%x\n", depth, glGetError());
  }
  /* With 16 sets saved, the 17th pop finds the stack empty and gives GL_STACK_UNDERFLOW, 0x504.
     The stack must end up empty for badArguments. */
  for (depth = 1; depth <= 17; ++depth) {
    glPopAttrib();
    printf("pop %d error 0x%x\n", depth, glGetError());
  }
}

/* Texture parameters and environment, pixel maps and the polygon stipple. */
static void printImages(void) {
  static const GLenum kTargets[] = {GL_TEXTURE_1D, GL_TEXTURE_2D};
  static const struct Param kTexParams[] = {
      {"GL_TEXTURE_MIN_FILTER", GL_TEXTURE_MIN_FILTER, 1}, {"GL_TEXTURE_MAG_FILTER", GL_TEXTURE_MAG_FILTER, 1},
      {"GL_TEXTURE_WRAP_S", GL_TEXTURE_WRAP_S, 1}, {"GL_TEXTURE_WRAP_T", GL_TEXTURE_WRAP_T, 1},
      {"GL_TEXTURE_BORDER_COLOR", GL_TEXTURE_BORDER_COLOR, 4}};
  static const struct Param kMaps[] = {
      {"GL_PIXEL_MAP_I_TO_I", GL_PIXEL_MAP_I_TO_I, 1}, {"GL_PIXEL_MAP_S_TO_S", GL_PIXEL_MAP_S_TO_S, 1},
      {"GL_PIXEL_MAP_I_TO_R", GL_PIXEL_MAP_I_TO_R, 1}, {"GL_PIXEL_MAP_R_TO_R", GL_PIXEL_MAP_R_TO_R, 1},
      {"GL_PIXEL_MAP_A_TO_A", GL_PIXEL_MAP_A_TO_A, 1}};
  size_t i, k;
  GLfloat v[16];
  GLubyte stipple[128];
  char name[80];
  for (k = 0; k < 2; ++k)
    for (i = 0; i < sizeof kTexParams / sizeof kTexParams[0]; ++i) {
      memset(v, 0, sizeof v);
      glGetTexParameterfv(kTargets[k], kTexParams[i].pname, v);
      snprintf(name, sizeof name, "%s %s", k ? "GL_TEXTURE_2D" : "GL_TEXTURE_1D", kTexParams[i].name);
      printValues("texparameter", name, v, kTexParams[i].count);
    }
  memset(v, 0, sizeof v);
  glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, v);
  printValues("texenv", "GL_TEXTURE_ENV_MODE", v, 1);
  glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, v);
  printValues("texenv", "GL_TEXTURE_ENV_COLOR", v, 4);
  for (i = 0; i < sizeof kMaps / sizeof kMaps[0]; ++i) {
    memset(v, 0, sizeof v);
    /* Writes the whole map, whatever count says, so the map may not have more than 16 entries. The
       maps still have their initial size of 1 here, because pixels, which enlarges some, runs
       later. */
    glGetPixelMapfv(kMaps[i].pname, v);
    printValues("pixelmap", kMaps[i].name, v, kMaps[i].count);
  }
  memset(stipple, 0, sizeof stipple);
  glGetPolygonStipple(stipple);
  printf("stipple GL_POLYGON_STIPPLE");
  /* The pattern is 32 rows of 4 bytes, so a step of 16 prints the first byte of every fourth row,
     8 values in all. */
  for (i = 0; i < sizeof stipple; i += 16) printf(" %02x", stipple[i]);
  printf(" error 0x%x\n", glGetError());
}

static void images(void) {
  static const GLfloat border[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  static const GLfloat envColor[4] = {1.0f, 0.5f, 0.25f, 0.0f};
  GLubyte stipple[128];
  int i;
  /* The product wraps at 256: byte 96 is 288 - 256 = 32. After this call printImages should show
     00 30 60 90 c0 f0 20 50. */
  for (i = 0; i < 128; ++i) stipple[i] = (GLubyte)(i * 3);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, envColor);
  glPolygonStipple(stipple);
}

/* State set through a display list and inside Begin/End, where a client that keeps
   its own copy of some values must follow the server. */
static void lists(void) {
  /* GL_COMPILE records the commands without running them, so the state printed after glEndList
     should be unchanged. The recorded values, such as point size 7, take effect at glCallList. */
  glNewList(1, GL_COMPILE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  glDisable(GL_DEPTH_TEST);
  glPointSize(7.0f);
  glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
  glEndList();
  printf("error NewList 0x%x\n", glGetError());
  printState("list compiled");
  glCallList(1);
  printState("list called");
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_DEPTH_TEST);
  glPointSize(2.0f);
  /* State changes are not allowed between glBegin and glEnd. The three calls give
     GL_INVALID_OPERATION, 0x502, and leave point size 2, filled polygons and the depth test on. */
  glBegin(GL_POINTS);
  glPolygonMode(GL_BACK, GL_LINE);
  glDisable(GL_DEPTH_TEST);
  glPointSize(4.0f);
  glEnd();
  /* Asked only after glEnd, because glGetError is itself not allowed inside the pair. */
  printf("error inside Begin 0x%x\n", glGetError());
  glPointSize(2.0f);
  /* GL_ENABLE_BIT saves the enable flags alone, so the pop must turn the depth test on again
     without touching the depth function or mask. */
  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_DEPTH_TEST);
  glPopAttrib();
  printState("inside Begin and an enable pop");
}

/* The raster position's window x and y, w and valid flag after a step. */
static void printRaster(const char* step) {
  GLfloat v[4];
  /* GL reports the flag as 0 or 1, so a printed -1 means that the query wrote nothing. */
  GLfloat valid = -1.0f;
  memset(v, 0, sizeof v);
  glGetFloatv(GL_CURRENT_RASTER_POSITION, v);
  glGetFloatv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
  /* The one error read here also covers the step before the call, since the two queries do not
     clear the flag. */
  printf("raster GL_CURRENT_RASTER_POSITION %s %.9g %.9g w %.9g valid %.9g error 0x%x\n", step, (double)v[0], (double)v[1], (double)v[3],
         (double)valid, glGetError());
}

/* The pixel store, transfer and zoom setters, good and bad values; raster positions
   moved by glBitmap; the errors of the pixel commands. */
static void pixels(void) {
  /* Runs parallel to kValues, entry by entry. The reset to defaults further down finds the two
     alignments by their positions, 5 and 11, and gives them 4 and the others 0, so a new entry
     must keep them in place or change that test. */
  static const GLenum kStore[] = {GL_PACK_SWAP_BYTES,  GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,
                                  GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,   GL_PACK_ALIGNMENT,
                                  GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,  GL_UNPACK_ROW_LENGTH,
                                  GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT};
  static const GLint kValues[] = {1, 1, 17, 3, 5, 2, 1, 1, 9, 4, 6, 8};
  /* 8 x 8, in rows of the default unpack alignment of 4 bytes. */
  static const GLubyte bits[8 * 4] = {0xFF, 0, 0, 0, 0x81, 0, 0, 0, 0x81, 0, 0, 0, 0x81, 0, 0, 0,
                                      0x81, 0, 0, 0, 0x81, 0, 0, 0, 0x81, 0, 0, 0, 0xFF, 0, 0, 0};
  static const GLfloat ramp[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  GLubyte image[64];
  size_t i;
  /* Projection, modelview and viewport are set so that one object unit is one pixel: the raster
     position 10, 20 lands at window 10, 20, and the moves below can be added up by hand. */
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, 64.0, 0.0, 64.0, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glViewport(0, 0, 64, 64);
  /* With lighting or texture generation on, the raster colour and texture coordinates would be
     computed from them instead of from the current values. */
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_GEN_S);
  for (i = 0; i < sizeof kStore / sizeof kStore[0]; ++i) glPixelStorei(kStore[i], kValues[i]);
  printf("error PixelStorei 0x%x\n", glGetError());
  /* Integer parameters given as floats are rounded to the nearest integer: 20.6 is stored as 21
     and 2.4 as 2. */
  glPixelStoref(GL_PACK_ROW_LENGTH, 20.6f);
  glPixelStoref(GL_UNPACK_SKIP_ROWS, 2.4f);
  printf("error PixelStoref 0x%x\n", glGetError());
  /* Alignments are 1, 2, 4 or 8, so 3 gives GL_INVALID_VALUE and the 2 from the table stays. */
  glPixelStorei(GL_PACK_ALIGNMENT, 3);
  printf("error PixelStorei alignment 3 0x%x\n", glGetError());
  glPixelStorei(GL_UNPACK_ROW_LENGTH, -1);
  printf("error PixelStorei row length -1 0x%x\n", glGetError());
  glPixelStorei(0x1234, 1);
  printf("error PixelStorei bad name 0x%x\n", glGetError());
  glPixelTransferf(GL_GREEN_SCALE, 0.5f);
  glPixelTransferf(GL_BLUE_BIAS, -0.25f);
  glPixelTransferf(GL_ALPHA_SCALE, 3.0f);
  glPixelTransferf(GL_DEPTH_SCALE, 2.0f);
  glPixelTransferf(GL_DEPTH_BIAS, 0.125f);
  glPixelTransferi(GL_INDEX_OFFSET, -3);
  glPixelTransferi(GL_MAP_COLOR, GL_TRUE);
  glPixelTransferi(GL_MAP_STENCIL, GL_TRUE);
  printf("error PixelTransfer 0x%x\n", glGetError());
  glPixelTransferf(0x1234, 1.0f);
  printf("error PixelTransfer bad name 0x%x\n", glGetError());
  /* A negative zoom is legal, as it mirrors the image, so no error is expected. */
  glPixelZoom(-1.5f, 0.5f);
  printf("error PixelZoom 0x%x\n", glGetError());
  /* Maps indexed by a colour component may have any size up to the limit, but those indexed by a
     colour index or stencil value need a power of two. Sizes 4 and 2 pass here. */
  glPixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, ramp);
  glPixelMapfv(GL_PIXEL_MAP_I_TO_G, 2, ramp);
  printf("error PixelMap 0x%x\n", glGetError());
  /* 3 is not a power of two: GL_INVALID_VALUE, and the map keeps its size of 1. */
  glPixelMapfv(GL_PIXEL_MAP_I_TO_B, 3, ramp);
  printf("error PixelMap size 3 0x%x\n", glGetError());
  printState("pixel store, transfer and zoom");

  /* Bitmaps under the default unpack state; their moves. */
  for (i = 0; i < sizeof kStore / sizeof kStore[0]; ++i) glPixelStorei(kStore[i], i == 5 || i == 11 ? 4 : 0);
  glPixelZoom(1.0f, 1.0f);
  /* Must come before glRasterPos, which captures the current colour as the raster colour. */
  glColor3f(1.0f, 0.5f, 0.25f);
  glRasterPos2i(10, 20);
  printRaster("set");
  /* The move is added after drawing: 10 + 3.5 and 20 - 2 give 13.5, 18. The origin 1, 2 shifts
     only the drawn bits. */
  glBitmap(8, 8, 1.0f, 2.0f, 3.5f, -2.0f, bits);
  printRaster("bitmap");
  /* An empty bitmap draws nothing and just moves, to 113.75, 68. That is outside the window, yet
     the position stays valid, because the move is not clipped as glRasterPos is. */
  glBitmap(0, 0, 0.0f, 0.0f, 100.25f, 50.0f, NULL);
  printRaster("outside");
  glBitmap(8, 8, 0.0f, 0.0f, 1.0f, 1.0f, bits);
  printRaster("further");
  /* GL_INVALID_VALUE, and the move is dropped with the drawing: the position stays at 114.75, 69. */
  glBitmap(-1, 8, 0.0f, 0.0f, 1.0f, 1.0f, bits);
  printRaster("negative");
  /* x = -10 lies outside the clip volume, so the valid flag becomes 0. While it is 0, glBitmap
     does nothing, its move included. */
  glRasterPos2i(-10, 5);
  printRaster("invalid");
  glBitmap(8, 8, 0.0f, 0.0f, 20.0f, 0.0f, bits);
  printRaster("unmoved");
  glRasterPos3i(5, 6, 0);
  glNewList(2, GL_COMPILE);
  /* The bits are copied into the list at compile time and nothing moves yet, so the position
     printed next is still 5, 6. */
  glBitmap(8, 8, 0.0f, 0.0f, 2.0f, 3.0f, bits);
  glEndList();
  printRaster("compiled");
  /* Each call adds 2, 3, so two of them lead from 5, 6 to 9, 12. */
  glCallList(2);
  glCallList(2);
  printRaster("called");
  /* glBitmap is not allowed inside the pair. The position stays at 9, 12 and printRaster reports
     the 0x502. */
  glBegin(GL_POINTS);
  glBitmap(8, 8, 0.0f, 0.0f, 1.0f, 1.0f, bits);
  glEnd();
  printRaster("begin");
  printState("bitmaps");

  /* Errors of the pixel commands; none moves the raster position. */
  memset(image, 0, sizeof image);
  glReadPixels(0, 0, -1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);
  printf("error ReadPixels negative width 0x%x\n", glGetError());
  glReadPixels(0, 0, 1, -2, GL_RGBA, GL_UNSIGNED_BYTE, image);
  printf("error ReadPixels negative height 0x%x\n", glGetError());
  glReadPixels(0, 0, 1, 1, 0x1234, GL_UNSIGNED_BYTE, image);
  printf("error ReadPixels bad format 0x%x\n", glGetError());
  glReadPixels(0, 0, 1, 1, GL_RGBA, 0x1234, image);
  printf("error ReadPixels bad type 0x%x\n", glGetError());
  /* GL_BITMAP goes only with colour or stencil indices, so this valid format and valid type are
     refused as a pair. */
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_BITMAP, image);
  printf("error ReadPixels RGBA bitmap 0x%x\n", glGetError());
  glReadPixels(0, 0, 1, 1, GL_COLOR_INDEX, GL_UNSIGNED_BYTE, image);
  printf("error ReadPixels index in RGBA 0x%x\n", glGetError());
  glBegin(GL_POINTS);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);
  glEnd();
  printf("error ReadPixels inside Begin 0x%x\n", glGetError());
  /* A zero size is legal: no error, and nothing is written to image. */
  glReadPixels(0, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
  printf("error ReadPixels empty 0x%x\n", glGetError());
  glDrawPixels(-1, 1, GL_RGBA, GL_UNSIGNED_BYTE, image);
  printf("error DrawPixels negative width 0x%x\n", glGetError());
  glDrawPixels(1, 1, GL_RGBA, GL_BITMAP, image);
  printf("error DrawPixels RGBA bitmap 0x%x\n", glGetError());
  glDrawPixels(1, 1, 0x1234, GL_UNSIGNED_BYTE, image);
  printf("error DrawPixels bad format 0x%x\n", glGetError());
  glCopyPixels(0, 0, -1, 1, GL_COLOR);
  printf("error CopyPixels negative width 0x%x\n", glGetError());
  glCopyPixels(0, 0, 1, 1, 0x1234);
  printf("error CopyPixels bad type 0x%x\n", glGetError());
  printRaster("errors");
}

/* Runs the phases in an order they depend on, and needs a current context. The images are printed
   while the pixel store and maps have their defaults, the objects before setters moves the
   modelview, and pixels comes last because it replaces both matrices and the viewport. */
static void script(void) {
  printState("initial");
  printf("phase images initial\n");
  printImages();
  images();
  printf("phase images set\n");
  printImages();
  printf("phase objects initial\n");
  printObjects();
  objects();
  printf("phase objects set under a modelview\n");
  printObjects();
  /* The attribute stack does not hold matrix contents, so the glLoadIdentity below outlasts the
     pop and setters builds its translation on the identity. */
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glLoadIdentity();
  objects();
  glPopAttrib();
  printf("phase objects popped after a second set\n");
  printObjects();
  setters();
  printState("setters");
  groups();
  printState("groups");
  pushPop();
  printState("push and pop");
  badArguments();
  printState("bad arguments");
  lists();
  pixels();
}

/* The buffers the context draws to, first: the answers that follow them are checked
   against this line. */
static void printFormat(unsigned flags, int rgba, int colour, const int bits[4], const int shifts[4],
                        const int accum[4], int depth, int stencil, int aux) {
  /* Each colour prints as its number of bits, then its shift; the arrays are in the order red,
     green, blue, alpha. */
  printf("pixelformat flags=%u rgba=%d colour=%d red=%d,%d green=%d,%d blue=%d,%d alpha=%d,%d "
         "accum=%d,%d,%d,%d depth=%d stencil=%d aux=%d\n",
         flags, rgba, colour, bits[0], shifts[0], bits[1], shifts[1], bits[2], shifts[2], bits[3], shifts[3],
         accum[0], accum[1], accum[2], accum[3], depth, stencil, aux);
}

#ifdef GLSTATE_OSMESA
int main(void) {
  static const int bits[4] = {8, 8, 8, 8}, shifts[4] = {0, 8, 16, 24}, accum[4] = {16, 16, 16, 16};
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 16, NULL);
  /* Mesa draws straight into this memory, 64 x 64 pixels of 4 bytes, so it must live as long as
     the context and is freed after it. */
  void* buffer = calloc(64 * 64, 4);
  if (!c || !buffer || !OSMesaMakeCurrent(c, buffer, GL_UNSIGNED_BYTE, 64, 64)) {
    printf("glstate: no context\n");
    return 1;
  }
  /* One buffer of bytes R, G, B, A with the depth, stencil and accumulation bits
     asked for above. */
  printFormat(0, 1, 32, bits, shifts, accum, 24, 8, 0);
  script();
  OSMesaDestroyContext(c);
  free(buffer);
  return 0;
}
#else
int main(void) {
  PIXELFORMATDESCRIPTOR pfd;
  int bits[4], shifts[4], accum[4];
  HWND hwnd;
  HDC hdc;
  HGLRC rc;
  int format;
  hwnd = CreateWindowExA(0, "qxstate", "GL state", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 64, 64, NULL, NULL,
                         NULL, NULL);
  /* GetDC is skipped when the window could not be made, so the one test below covers both
     failures. */
  hdc = hwnd ? GetDC(hwnd) : NULL;
  if (!hdc) {
    printf("glstate: no window\n");
    return 1;
  }
  /* Fields left at 0 ask for no stencil, accumulation or auxiliary buffers, though the format
     chosen may still have some. */
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 24;
  format = ChoosePixelFormat(hdc, &pfd);
  /* The pixel format must be set before wglCreateContext, which builds the context for the format
     of the device context. */
  if (!format || !SetPixelFormat(hdc, format, &pfd)) {
    printf("glstate: no pixel format\n");
    return 1;
  }
  rc = wglCreateContext(hdc);
  /* DescribePixelFormat overwrites the request in pfd with the format actually chosen, so the
     fields copied below are real values and not the wishes above. */
  if (!rc || !wglMakeCurrent(hdc, rc) || !DescribePixelFormat(hdc, format, sizeof pfd, &pfd)) {
    printf("glstate: no context\n");
    return 1;
  }
  bits[0] = pfd.cRedBits;
  bits[1] = pfd.cGreenBits;
  bits[2] = pfd.cBlueBits;
  bits[3] = pfd.cAlphaBits;
  shifts[0] = pfd.cRedShift;
  shifts[1] = pfd.cGreenShift;
  shifts[2] = pfd.cBlueShift;
  shifts[3] = pfd.cAlphaShift;
  accum[0] = pfd.cAccumRedBits;
  accum[1] = pfd.cAccumGreenBits;
  accum[2] = pfd.cAccumBlueBits;
  accum[3] = pfd.cAccumAlphaBits;
  printFormat((unsigned)pfd.dwFlags, pfd.iPixelType == PFD_TYPE_RGBA, pfd.cColorBits, bits, shifts, accum,
              pfd.cDepthBits, pfd.cStencilBits, pfd.cAuxBuffers);
  script();
  glFinish();
  /* The context is released from the thread before it is deleted. */
  wglMakeCurrent(NULL, NULL);
  wglDeleteContext(rc);
  return 0;
}
#endif
