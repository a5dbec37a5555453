/* The gallery: small GL 1.0 programs, one feature each, written once and run through a
   thin context layer on our stack (a window on the desktop, wgl) or on Mesa's offscreen
   library (an image in memory). */
#ifndef QX_GALLERY_H
#define QX_GALLERY_H

#ifdef __cplusplus
extern "C" {
#endif

#define GALLERY_WIDTH 128
#define GALLERY_HEIGHT 128
#define GALLERY_MAX_WINDOWS 2

enum { GALLERY_RGBA = 0, GALLERY_INDEX = 1 };
/* The board a program runs on, and whether its primitives must stay on the board's
   renderers or must reach the software rasterisers. */
enum { GALLERY_BOARD_MAKER = 0, GALLERY_BOARD_A1 = 1, GALLERY_BOARD_A2 = 2 };
enum { GALLERY_BOARD_PATH = 0, GALLERY_SOFTWARE = 1 };
/* How the images are compared: a pixel matches a pixel of its 3 x 3 neighbourhood, or
   the pixel at the same place only (the pixel programs: a placement off by a pixel fails). */
enum { GALLERY_NEIGHBOURHOOD = 0, GALLERY_EXACT = 1 };

struct GalleryWindow {
  int x, y; /* top left on the screen; the size is GALLERY_WIDTH x GALLERY_HEIGHT */
};

struct GalleryProgram {
  const char* name;
  const char* feature;
  int mode; /* GALLERY_RGBA or GALLERY_INDEX (run at 8 bits per pixel) */
  int windows;
  struct GalleryWindow window[GALLERY_MAX_WINDOWS]; /* later windows lie on top */
  void (*draw)(int window);
  int board;
  int path;
  int metric;
  int singleBuffered; /* 1: one colour buffer, the front, which the program draws to */
};

/* Every program, in gallery order, ended by a null. */
extern const struct GalleryProgram* const galleryPrograms[];
const struct GalleryProgram* galleryFind(const char* name);

/* Colour index through the layer: on our stack the index itself; on the reference the
   RGBA twin carries the index in red, mapped through the same palette afterwards. */
void galleryIndex(int index);
void galleryClearIndex(int index);

/* The usual start of a frame: viewport, clear of colour and depth, an orthographic
   projection of [-1, 1] on both axes and an identity modelview. */
void galleryBegin(float r, float g, float b);

/* Window coordinates for the pixel programs: an orthographic projection of the
   window's pixels, identity modelview. */
void galleryPixelUnits(void);

/* A sphere of quad strips with unit normals, centred on the origin. */
void gallerySphere(float radius, int slices, int stacks);

#ifdef __cplusplus
}
#endif
#endif
