/* The gallery's context layer on Mesa's offscreen library: the reference images.
     gallery_reference NAME FILE
   writes, for each window of the program, GALLERY_WIDTH x GALLERY_HEIGHT pixels of
   4 bytes (red, green, blue, alpha), top row first. */
#include <GL/osmesa.h>
#include <GL/gl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gallery.h"

void galleryIndex(int index) { glColor3ub((GLubyte)index, 0, 0); }
void galleryClearIndex(int index) { glClearColor((GLfloat)index / 255.0f, 0.0f, 0.0f, 1.0f); }

int main(int argc, char** argv) {
  const struct GalleryProgram* p = argc == 3 ? galleryFind(argv[1]) : 0;
  size_t row = (size_t)GALLERY_WIDTH * 4;
  unsigned char* buffer = calloc((size_t)GALLERY_HEIGHT, row);
  FILE* out;
  int w, y;
  if (!p || !buffer) {
    fprintf(stderr, "usage: gallery_reference NAME FILE (a gallery program)\n");
    return 2;
  }
  out = fopen(argv[2], "wb");
  if (!out) return 1;
  for (w = 0; w < p->windows; ++w) {
    OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 16, NULL);
    if (!c || !OSMesaMakeCurrent(c, buffer, GL_UNSIGNED_BYTE, GALLERY_WIDTH, GALLERY_HEIGHT)) {
      fprintf(stderr, "gallery_reference: no context\n");
      return 1;
    }
    p->draw(w);
    glFinish();
    for (y = GALLERY_HEIGHT - 1; y >= 0; --y) fwrite(buffer + (size_t)y * row, 1, row, out);
    OSMesaDestroyContext(c);
  }
  free(buffer);
  return fclose(out) == 0 ? 0 : 1;
}
