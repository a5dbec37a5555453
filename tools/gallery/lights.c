/* Lighting with several lights: directional, positional with attenuation, a spot. */
#include <GL/gl.h>

#include "gallery.h"

/* Lights one sphere from three sides at once, with depth testing and lighting enabled just around
   the drawing. Each light has its own diffuse colour, so where their reaches overlap on the sphere
   the colours add up. */
static void draw(int window) {
  static const GLfloat dirPos[] = {-1.0f, 1.0f, 1.0f, 0.0f}, red[] = {0.9f, 0.2f, 0.2f, 1.0f};
  static const GLfloat pointPos[] = {1.0f, 0.2f, 1.0f, 1.0f}, green[] = {0.2f, 0.9f, 0.2f, 1.0f};
  static const GLfloat spotPos[] = {0.0f, -1.5f, 1.5f, 1.0f}, spotDir[] = {0.0f, 1.0f, -1.0f}, blue[] = {0.3f, 0.3f, 1.0f, 1.0f};
  static const GLfloat ambient[] = {0.1f, 0.1f, 0.1f, 1.0f};
  (void)window;
  galleryBegin(0.0f, 0.0f, 0.0f);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  /* The fourth component of dirPos is 0, which makes this light directional; the other two have 1
     and sit at a point. */
  glLightfv(GL_LIGHT0, GL_POSITION, dirPos);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, red);
  glLightfv(GL_LIGHT1, GL_POSITION, pointPos);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, green);
  /* The constant term stays at its default of 1, so at distance 2 the light is scaled by 1 / (1 +
     0.5 * 2) = 0.5. */
  glLightf(GL_LIGHT1, GL_LINEAR_ATTENUATION, 0.5f);
  glLightfv(GL_LIGHT2, GL_POSITION, spotPos);
  glLightfv(GL_LIGHT2, GL_DIFFUSE, blue);
  /* From (0, -1.5, 1.5) the direction (0, 1, -1) leads through the origin. */
  glLightfv(GL_LIGHT2, GL_SPOT_DIRECTION, spotDir);
  /* The cutoff is measured from the axis, so the cone is 60 degrees wide. */
  glLightf(GL_LIGHT2, GL_SPOT_CUTOFF, 30.0f);
  glLightf(GL_LIGHT2, GL_SPOT_EXPONENT, 4.0f);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHT1);
  glEnable(GL_LIGHT2);
  gallerySphere(0.8f, 24, 16);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
}

const struct GalleryProgram galleryLights = {"lights", "lighting with three lights", GALLERY_RGBA, 1, {{40, 40}}, draw};
