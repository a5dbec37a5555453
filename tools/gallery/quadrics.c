/* Matrices and GLU quadrics: perspective, look-at, pushed transforms, sphere, cylinder,
   disk and partial disk, lit. */
#include <GL/gl.h>
#include <GL/glu.h>

#include "gallery.h"

/* Sets up a perspective camera and one light, then draws four quadric shapes with a single quadric
   object. Colour material lets glColor set the colour of each lit shape, and pushed matrices keep
   their placements independent. */
static void draw(int window) {
  static const GLfloat pos[] = {1.0f, 2.0f, 3.0f, 0.0f};
  GLUquadric* q;
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(50.0, 1.0, 1.0, 20.0);
  glMatrixMode(GL_MODELVIEW);
  gluLookAt(0.0, 1.5, 5.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  /* The position is transformed by the modelview matrix current at this call, so setting it after
     gluLookAt fixes the light relative to the scene, not the viewer. */
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  glEnable(GL_COLOR_MATERIAL);
  q = gluNewQuadric();
  if (!q) return;
  glPushMatrix();
  glTranslatef(-1.2f, 0.8f, 0.0f);
  glColor3f(0.9f, 0.3f, 0.2f);
  gluSphere(q, 0.7, 16, 12);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(1.2f, 0.2f, 0.0f);
  /* GLU builds cylinders along +z; this turn points that axis to +y, so the wide end stands at the
     bottom. */
  glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
  glColor3f(0.2f, 0.8f, 0.3f);
  gluCylinder(q, 0.6, 0.2, 1.3, 16, 4);
  glPopMatrix();
  glPushMatrix();
  glTranslatef(-1.0f, -1.1f, 0.0f);
  glColor3f(0.3f, 0.4f, 1.0f);
  gluDisk(q, 0.2, 0.7, 16, 3);
  /* Relative to the disk before it, which puts the partial disk at x = 1. */
  glTranslatef(2.0f, 0.0f, 0.0f);
  glColor3f(1.0f, 0.9f, 0.2f);
  /* Starts at 30 degrees and sweeps 240, leaving a third of the ring open. */
  gluPartialDisk(q, 0.1, 0.7, 16, 3, 30.0, 240.0);
  glPopMatrix();
  gluDeleteQuadric(q);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
}

const struct GalleryProgram galleryQuadrics = {"quadrics", "matrices and GLU quadrics", GALLERY_RGBA, 1, {{40, 40}},
                                               draw};
