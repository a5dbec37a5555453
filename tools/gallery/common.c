/* The list of programs and the helpers both context layers share. */
#include <GL/gl.h>
#include <math.h>
#include <string.h>

#include "gallery.h"

/* Collects the programs defined in the other gallery sources into one table, finds them by name,
   and offers drawing helpers to them. A context layer looks a program up and calls its draw
   function, which usually starts with galleryBegin. The helpers issue GL calls directly, so a
   context must be current by then. */
extern const struct GalleryProgram galleryPoints, galleryLines, galleryWideLines, galleryPolygons,
    galleryPolygonModes, galleryPolygonStipple, galleryShading, galleryDepth, galleryLights, galleryMaterials,
    galleryFog, galleryBlend, galleryAlphaTest, galleryStencil, galleryScissor, galleryClipPlanes, galleryClipping, galleryLists,
    galleryQuadrics, galleryColorIndex, galleryTwoWindows, galleryQuadStrips;
extern const struct GalleryProgram galleryEvaluators;
extern const struct GalleryProgram galleryPicking, galleryFeedback;
extern const struct GalleryProgram galleryEdgeFlags;
extern const struct GalleryProgram galleryTexture, galleryMipmap, galleryTexLines, gallerySmoothPoints, galleryStipple,
    galleryFaces;
extern const struct GalleryProgram galleryRect;
extern const struct GalleryProgram galleryAccum;
extern const struct GalleryProgram galleryDrawPixels, galleryPixelZoom, galleryReadPixels, galleryCopyPixels,
    galleryBitmap;
extern const struct GalleryProgram galleryTextureFront, galleryTextureBack, galleryTexFloor, galleryTexBlend;

/* The closing 0 ends the search in galleryFind, so a new program goes before it and needs an
   extern declaration above. */
const struct GalleryProgram* const galleryPrograms[] = {
    &galleryPoints,     &galleryLines,       &galleryWideLines, &galleryPolygons,    &galleryPolygonModes,
    &galleryPolygonStipple, &galleryShading, &galleryDepth,     &galleryLights,      &galleryMaterials,
    &galleryFog,        &galleryBlend,       &galleryAlphaTest, &galleryStencil,     &galleryScissor,
    &galleryClipPlanes, &galleryClipping, &galleryLists,       &galleryQuadrics,  &galleryColorIndex,  &galleryTwoWindows,
    &galleryQuadStrips, &galleryEvaluators, &galleryPicking, &galleryFeedback,
    &galleryEdgeFlags, &galleryTexture, &galleryMipmap, &galleryTexLines, &gallerySmoothPoints, &galleryStipple,
    &galleryTextureFront, &galleryTextureBack, &galleryTexFloor, &galleryTexBlend,
    &galleryFaces, &galleryRect, &galleryAccum, &galleryDrawPixels, &galleryPixelZoom, &galleryReadPixels,
    &galleryCopyPixels, &galleryBitmap, 0};

/* Compares whole names, case included, and returns 0 for an unknown one, which callers must check
   before use. */
const struct GalleryProgram* galleryFind(const char* name) {
  int i;
  for (i = 0; galleryPrograms[i]; ++i)
    if (strcmp(galleryPrograms[i]->name, name) == 0) return galleryPrograms[i];
  return 0;
}

/* Resets only the viewport, the colour and depth buffers and both matrices. Stencil, accumulation
   and enabled tests keep their state, so a program that changes those looks after them itself.
   Modelview is left as the current matrix mode. */
void galleryBegin(float r, float g, float b) {
  glViewport(0, 0, GALLERY_WIDTH, GALLERY_HEIGHT);
  glClearColor(r, g, b, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

/* Call it after galleryBegin, whose -1 to 1 projection it replaces; with the full viewport one
   unit is then one pixel. */
void galleryPixelUnits(void) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, GALLERY_WIDTH, 0.0, GALLERY_HEIGHT, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

/* Builds one quad strip per stack, from the pole at -y to the one at +y. With 4 stacks the first
   strip spans latitudes -90 to -45 degrees. The angle is divided by slices, which must therefore
   be above zero. */
void gallerySphere(float radius, int slices, int stacks) {
  int i, j;
  for (i = 0; i < stacks; ++i) {
    float a0 = 3.14159265f * ((float)i / (float)stacks - 0.5f);
    float a1 = 3.14159265f * ((float)(i + 1) / (float)stacks - 0.5f);
    glBegin(GL_QUAD_STRIP);
    /* Runs through j == slices so that the last pair returns to the starting angle and closes the
       ring. */
    for (j = 0; j <= slices; ++j) {
      float b = 2.0f * 3.14159265f * (float)j / (float)slices;
      float x0 = cosf(a0) * cosf(b), y0 = sinf(a0), z0 = cosf(a0) * sinf(b);
      float x1 = cosf(a1) * cosf(b), y1 = sinf(a1), z1 = cosf(a1) * sinf(b);
      /* The point on the unit sphere is its own normal, so the radius scales only the vertex. */
      glNormal3f(x1, y1, z1);
      glVertex3f(radius * x1, radius * y1, radius * z1);
      glNormal3f(x0, y0, z0);
      glVertex3f(radius * x0, radius * y0, radius * z0);
    }
    glEnd();
  }
}
