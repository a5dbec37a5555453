/* Materials (ambient, diffuse, specular, emission, shininess) and colour material. */
#include <GL/gl.h>

#include "gallery.h"

/* Draws four spheres in a 2 x 2 grid under one light, changing the material between them. Material
   state carries over from one sphere to the next, so each block sets only what differs, and the
   order of the blocks matters. */
static void draw(int window) {
  static const GLfloat pos[] = {0.5f, 1.0f, 1.0f, 0.0f}, white[] = {1, 1, 1, 1};
  static const GLfloat gold[] = {0.8f, 0.6f, 0.2f, 1.0f}, dark[] = {0.1f, 0.1f, 0.1f, 1.0f};
  static const GLfloat glow[] = {0.0f, 0.0f, 0.3f, 1.0f}, none[] = {0, 0, 0, 1};
  (void)window;
  galleryBegin(0.1f, 0.1f, 0.1f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  glLightfv(GL_LIGHT0, GL_SPECULAR, white);
  glPushMatrix();
  glTranslatef(-0.5f, 0.5f, 0.0f);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, gold);
  glMaterialfv(GL_FRONT, GL_AMBIENT, dark);
  glMaterialfv(GL_FRONT, GL_SPECULAR, white);
  glMaterialf(GL_FRONT, GL_SHININESS, 20.0f);
  gallerySphere(0.4f, 16, 12);
  /* Translations accumulate inside the one pushed matrix: the centres go from (-0.5, 0.5) to (0.5,
     0.5), (-0.5, -0.5) and (0.5, -0.5). */
  glTranslatef(1.0f, 0.0f, 0.0f);
  glMaterialfv(GL_FRONT, GL_EMISSION, glow);
  /* Stays in force for the remaining spheres, which therefore have no highlight. */
  glMaterialfv(GL_FRONT, GL_SPECULAR, none);
  gallerySphere(0.4f, 16, 12);
  /* Without this the two lower spheres would glow blue as well. */
  glMaterialfv(GL_FRONT, GL_EMISSION, none);
  glTranslatef(-1.0f, -1.0f, 0.0f);
  /* Chosen before enabling, because enabling at once copies the current colour into the tracked
     property; the default mode would overwrite the dark ambient set above. */
  glColorMaterial(GL_FRONT, GL_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glColor3f(0.2f, 0.8f, 0.3f);
  gallerySphere(0.4f, 16, 12);
  glTranslatef(1.0f, 0.0f, 0.0f);
  /* From here the ambient colour follows glColor too, so the last sphere is also tinted where the
     light does not reach. */
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  glColor3f(0.9f, 0.2f, 0.6f);
  gallerySphere(0.4f, 16, 12);
  glDisable(GL_COLOR_MATERIAL);
  glPopMatrix();
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
}

const struct GalleryProgram galleryMaterials = {"materials", "materials and colour material", GALLERY_RGBA, 1,
                                                {{40, 40}}, draw};
