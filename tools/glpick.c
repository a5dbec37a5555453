/* A plain GL 1.0 program that picks fixed scenes in GL_SELECT and feeds fixed scenes
   and evaluated meshes back in each feedback type, printing the hit records and token
   streams. Built on our Win32 and opengl32, or (GLPICK_OSMESA) on Mesa's offscreen
   library for a reference. */
#ifdef GLPICK_OSMESA
#include <GL/osmesa.h>
#include <stdlib.h>
#else
#include <windows.h>
#include <GL/wgl.h>
#endif
#include <GL/gl.h>
#include <stdio.h>
#include <string.h>

#define kSize 64
/* Capacity of each buffer in values, not bytes. The primitives scene at 12 values a vertex needs
   35 * 12 + 26 = 446, far from overflow. */
#define kBuffer 4096

static GLuint selectBuffer[kBuffer];
static GLfloat feedbackBuffer[kBuffer];

/* Window coordinates in pixels, z from -1 (near) to 1 (far) as depth 0 to 1. */
static void pixelView(void) {
  glViewport(0, 0, kSize, kSize);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  /* Near and far are passed swapped, which cancels glOrtho's usual sign flip: z keeps its value in
     clip space and depth is (z + 1) / 2, so z 0.5 becomes 0.75. */
  glOrtho(0.0, kSize, 0.0, kSize, 1.0, -1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

/* Counter-clockwise in x and y, so front-facing under GL's defaults. Its z runs from z - 0.125 to
   z + 0.25: for z 0.5 a hit spans 0.6875 to 0.875 of the unsigned depth range. */
static void triangle(float x, float y, float z) {
  glBegin(GL_TRIANGLES);
  glVertex3f(x, y, z);
  glVertex3f(x + 8.0f, y, z + 0.25f);
  glVertex3f(x, y + 8.0f, z - 0.125f);
  glEnd();
}

/* Walks the records the last selection left in selectBuffer. Callers pass the result of
   glRenderMode(GL_RENDER) as hits, so the records are complete before the walk starts; -1 prints
   no records. */
static void printHits(const char* scene, GLint hits) {
  GLint i;
  GLuint* p = selectBuffer;
  printf("select %s hits %d error 0x%x\n", scene, hits, glGetError());
  for (i = 0; i < hits; ++i) {
    GLuint n = p[0], k;
    printf("hit %u depth %u %u names", n, p[1], p[2]);
    for (k = 0; k < n; ++k) printf(" %u", p[3 + k]);
    printf("\n");
    /* A record is the name count, the least and greatest depth and then the names, so three names
       take six values. */
    p += 3 + n;
  }
}

/* Order matters: GL needs the buffer before it enters GL_SELECT and refuses a new one while there,
   and glInitNames is ignored in the other modes. size counts GLuints and may be less than the
   array to provoke an overflow. */
static void beginSelect(GLsizei size) {
  memset(selectBuffer, 0, sizeof selectBuffer);
  glSelectBuffer(size, selectBuffer);
  glRenderMode(GL_SELECT);
  glInitNames();
}

/* One primitive per name-stack state. */
static void pickScene(void) {
  /* The stack starts empty, and glLoadName on an empty stack is an error, so the first name is
     pushed. A change to the stack writes a record if something hit since the previous change;
     glRenderMode writes the last one. */
  glPushName(1);
  triangle(4.3f, 4.6f, 0.5f);
  glLoadName(2);
  glBegin(GL_POINTS);
  glVertex3f(30.3f, 30.6f, -0.75f);
  glEnd();
  glLoadName(3);
  glBegin(GL_LINES);
  glVertex3f(10.2f, 40.7f, 0.0f);
  glVertex3f(50.6f, 44.3f, 0.5f);
  glEnd();
  glLoadName(4);
  triangle(100.0f, 100.0f, 0.0f); /* outside: no hit */
  /* The strip reports names 5 6 7, the polygon 5 6 after one pop. With 1, 2, 3 and 8 that makes
     six records. */
  glLoadName(5);
  glPushName(6);
  glPushName(7);
  glBegin(GL_LINE_STRIP);
  glVertex3f(20.2f, 20.7f, 0.25f);
  glVertex3f(24.6f, 28.3f, -0.25f);
  glVertex3f(28.6f, 20.3f, 0.875f);
  glEnd();
  glPopName();
  glBegin(GL_POLYGON);
  glVertex3f(40.3f, 4.4f, -0.5f);
  glVertex3f(48.7f, 4.2f, -0.25f);
  glVertex3f(48.4f, 12.6f, 0.0f);
  glVertex3f(40.6f, 12.3f, -0.125f);
  glEnd();
  glPopName();
  glLoadName(8);
  glRasterPos3f(12.5f, 50.5f, 0.375f);
  glLoadName(9);
  glRasterPos3f(-12.5f, 50.5f, 0.375f); /* outside: invalid, no hit */
}

static void selection(void) {
  pixelView();

  beginSelect(kBuffer);
  pickScene();
  printHits("scene", glRenderMode(GL_RENDER));

  /* A triangle cut by the near plane and the left edge: the hit spans what remains. */
  beginSelect(kBuffer);
  /* The near plane cuts the edge from z -3 to 0.5 inside the window, so the least depth is 0; the
     vertex at z 0.5 gives the greatest, 0.75 of the range. */
  glPushName(11);
  glBegin(GL_TRIANGLES);
  glVertex3f(-8.3f, 10.6f, -3.0f);
  glVertex3f(30.7f, 12.2f, 0.5f);
  glVertex3f(20.4f, 40.6f, 0.25f);
  glEnd();
  printHits("clipped", glRenderMode(GL_RENDER));

  /* Back faces culled: only the front-facing triangle hits. */
  beginSelect(kBuffer);
  glEnable(GL_CULL_FACE);
  glPushName(21);
  glBegin(GL_TRIANGLES);
  glVertex3f(4.3f, 4.6f, 0.0f);
  glVertex3f(4.6f, 12.3f, 0.0f);
  glVertex3f(12.7f, 4.2f, 0.0f);
  glEnd();
  glLoadName(22);
  triangle(20.3f, 20.6f, -0.5f);
  glDisable(GL_CULL_FACE);
  printHits("culled", glRenderMode(GL_RENDER));

  /* Nothing is drawn, yet selection still hits. */
  glDrawBuffer(GL_NONE);
  beginSelect(kBuffer);
  pickScene();
  printHits("drawnone", glRenderMode(GL_RENDER));
  /* GL_FRONT comes first so that a context without a back buffer is left with a valid choice: the
     GL_BACK call then fails and changes nothing. Its error is fetched and dropped, or the next
     printHits would report it. */
  glDrawBuffer(GL_FRONT);
  glDrawBuffer(GL_BACK);
  (void)glGetError(); /* the reference has no back buffer */

  /* Overflow returns -1; an exactly full buffer is no overflow. */
  beginSelect(8);
  /* Names 1 and 2 take four values each and fill the buffer; the record of name 3 overflows it. */
  pickScene();
  printf("select overflow returns %d\n", glRenderMode(GL_RENDER));
  beginSelect(8);
  glPushName(31);
  triangle(4.3f, 4.6f, 0.5f);
  glLoadName(32);
  triangle(14.3f, 4.6f, 0.5f);
  printHits("exact", glRenderMode(GL_RENDER));
}

static const char* tokenName(GLfloat token) {
  switch ((GLenum)token) {
    case GL_POINT_TOKEN: return "POINT";
    case GL_LINE_TOKEN: return "LINE";
    case GL_LINE_RESET_TOKEN: return "LINE_RESET";
    case GL_POLYGON_TOKEN: return "POLYGON";
    case GL_BITMAP_TOKEN: return "BITMAP";
    case GL_DRAW_PIXEL_TOKEN: return "DRAW_PIXEL";
    case GL_COPY_PIXEL_TOKEN: return "COPY_PIXEL";
    case GL_PASS_THROUGH_TOKEN: return "PASS_THROUGH";
  }
  return NULL;
}

/* Values per vertex in an RGBA context: x y, then z, then four colour values, then four texture
   coordinates; the default is GL_4D_COLOR_TEXTURE, which adds w. A colour index context would give
   one colour value instead of four. */
static int vertexSize(GLenum type) {
  switch (type) {
    case GL_2D: return 2;
    case GL_3D: return 3;
    case GL_3D_COLOR: return 7;
    case GL_3D_COLOR_TEXTURE: return 11;
    default: return 12;
  }
}

static void printVertex(const GLfloat* v, int size) {
  int i;
  printf("vertex");
  /* Nine significant digits tell any two different floats apart, so streams can be compared as
     text. */
  for (i = 0; i < size; ++i) printf(" %.9g", (double)v[i]);
  printf("\n");
}

/* The stream: one line per token, one line per vertex. */
static void printFeedback(const char* scene, const char* typeName, GLenum type, GLint count) {
  int size = vertexSize(type), i = 0;
  printf("feedback %s %s count %d error 0x%x\n", scene, typeName, count, glGetError());
  while (i < count) {
    const char* name = tokenName(feedbackBuffer[i]);
    int vertices = 0, k;
    if (!name) {
      printf("unknown token %.9g\n", (double)feedbackBuffer[i]);
      return;
    }
    if (!strcmp(name, "PASS_THROUGH")) {
      printf("token %s %.9g\n", name, (double)feedbackBuffer[i + 1]);
      i += 2;
      continue;
    }
    if (!strcmp(name, "POLYGON")) {
      vertices = (int)feedbackBuffer[i + 1];
      printf("token %s %d\n", name, vertices);
      i += 2;
    } else {
      vertices = !strcmp(name, "LINE") || !strcmp(name, "LINE_RESET") ? 2 : 1;
      printf("token %s\n", name);
      i += 1;
    }
    /* The bound on count keeps a cut-off record from printing values past the stream's end. */
    for (k = 0; k < vertices && i + size <= count; ++k, i += size) printVertex(feedbackBuffer + i, size);
  }
}

static void beginFeedback(GLenum type, GLsizei size) {
  memset(feedbackBuffer, 0, sizeof feedbackBuffer);
  glFeedbackBuffer(size, type, feedbackBuffer);
  glRenderMode(GL_FEEDBACK);
}

/* Colour and texture coordinates are current state that glVertex3f picks up, so they have to be
   set first. */
static void vertex(float x, float y, float z, float r, float g, float b) {
  glColor4f(r, g, b, 0.5f);
  glTexCoord4f(x / 64.0f, y / 64.0f, z, 1.0f);
  glVertex3f(x, y, z);
}

static void primitives(void) {
  glPassThrough(7.0f);
  glBegin(GL_POINTS);
  vertex(2.3f, 3.6f, 0.5f, 1.0f, 0.0f, 0.0f);
  vertex(60.7f, 61.2f, -0.5f, 0.0f, 1.0f, 0.0f);
  glEnd();
  glBegin(GL_LINE_STRIP); /* three records */
  vertex(4.3f, 10.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 14.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(20.4f, 10.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(28.6f, 14.3f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glBegin(GL_LINE_LOOP);
  vertex(34.3f, 4.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(42.7f, 4.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(38.4f, 10.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  glEnd();
  glBegin(GL_TRIANGLES); /* two polygons */
  vertex(4.3f, 20.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 20.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 28.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(14.3f, 20.6f, 0.0f, 1.0f, 1.0f, 0.0f);
  vertex(22.7f, 20.2f, -0.25f, 0.0f, 1.0f, 1.0f);
  vertex(18.4f, 28.3f, -0.5f, 1.0f, 0.0f, 1.0f);
  glEnd();
  glBegin(GL_TRIANGLE_STRIP); /* two polygons */
  vertex(30.3f, 20.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(30.7f, 28.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(38.4f, 20.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(38.6f, 28.3f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glBegin(GL_TRIANGLE_FAN); /* two polygons */
  vertex(50.3f, 20.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(58.7f, 20.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(58.4f, 28.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(50.6f, 28.7f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glPassThrough(8.0f);
  glBegin(GL_POLYGON);
  vertex(4.3f, 40.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 40.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 48.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  glEnd();
}

/* Polygons drawn as lines and points; back faces take the back mode, or are culled. */
static void polygon(void) {
  glBegin(GL_POLYGON);
  vertex(4.3f, 40.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 40.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 48.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(4.6f, 48.7f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glBegin(GL_POLYGON);
  vertex(14.3f, 40.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(22.7f, 40.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(18.4f, 48.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  glEnd();
}

static void lineTriangle(void) {
  /* Polygon mode cannot change between glBegin and glEnd, and the scenes share one context, so a
     scene that sets it puts GL_FILL back. The triangle returns as three lines. */
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glBegin(GL_TRIANGLES);
  vertex(4.3f, 20.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 20.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 28.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void lineStrip(void) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  /* Both triangles are outlined whole, so the edge they share comes back twice: six lines. */
  glBegin(GL_TRIANGLE_STRIP);
  vertex(30.3f, 20.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(38.4f, 20.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(30.7f, 28.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(38.6f, 28.3f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void pointPolygon(void) {
  glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
  glBegin(GL_POLYGON);
  vertex(4.3f, 40.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(12.7f, 40.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 48.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(4.6f, 48.7f, 0.75f, 1.0f, 1.0f, 1.0f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void backLines(void) {
  glPolygonMode(GL_FRONT, GL_FILL);
  glPolygonMode(GL_BACK, GL_LINE);
  glBegin(GL_TRIANGLES);
  /* Clockwise, so the back mode applies and three lines come back rather than a polygon. */
  vertex(44.3f, 40.6f, 0.0f, 1.0f, 0.0f, 0.0f);
  vertex(48.4f, 48.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(52.7f, 40.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

static void culled(void) {
  glEnable(GL_CULL_FACE);
  glBegin(GL_TRIANGLES);
  vertex(44.3f, 50.6f, 0.0f, 1.0f, 0.0f, 0.0f); /* back-facing */
  vertex(48.4f, 58.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  vertex(52.7f, 50.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(4.3f, 50.6f, 0.0f, 1.0f, 0.0f, 0.0f); /* front-facing */
  vertex(12.7f, 50.2f, 0.25f, 0.0f, 1.0f, 0.0f);
  vertex(8.4f, 58.3f, 0.5f, 0.0f, 0.0f, 1.0f);
  glEnd();
  glDisable(GL_CULL_FACE);
}

struct Scene {
  const char* name;
  /* Called in feedback mode. It has to restore any polygon mode or culling it changes, as the next
     scene starts from what it leaves. */
  void (*draw)(void);
};

static const struct Scene kScenes[] = {
    {"primitives", primitives}, {"polygon", polygon}, {"linetriangle", lineTriangle}, {"linestrip", lineStrip},
    {"pointpolygon", pointPolygon}, {"backlines", backLines}, {"culled", culled},
};

struct Type {
  const char* name;
  GLenum type;
};

static const struct Type kTypes[] = {
    {"GL_2D", GL_2D},
    {"GL_3D", GL_3D},
    {"GL_3D_COLOR", GL_3D_COLOR},
    {"GL_3D_COLOR_TEXTURE", GL_3D_COLOR_TEXTURE},
    {"GL_4D_COLOR_TEXTURE", GL_4D_COLOR_TEXTURE},
};

static void feedback(void) {
  size_t i;
  pixelView();
  /* Each scene runs under each type, 5 * 7 = 35 streams, each from a cleared buffer. */
  for (i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    size_t k;
    for (k = 0; k < sizeof kScenes / sizeof kScenes[0]; ++k) {
      beginFeedback(kTypes[i].type, kBuffer);
      kScenes[k].draw();
      printFeedback(kScenes[k].name, kTypes[i].name, kTypes[i].type, glRenderMode(GL_RENDER));
    }
  }
  /* A buffer of five values takes one GL_3D point and no more: overflow. */
  beginFeedback(GL_3D, 5);
  /* The marker takes two values and the first point needs four, one more than is left. */
  primitives();
  printf("feedback overflow returns %d\n", glRenderMode(GL_RENDER));
  /* Exactly full: one pass-through token and one point. */
  beginFeedback(GL_3D, 6);
  glPassThrough(3.0f);
  glBegin(GL_POINTS);
  vertex(2.3f, 3.6f, 0.5f, 1.0f, 0.0f, 0.0f);
  glEnd();
  printFeedback("exact", "GL_3D", GL_3D, glRenderMode(GL_RENDER));
}

/* Evaluated curves and surfaces fed back. */
static void evaluators(void) {
  static const GLfloat curve[4][3] = {{4.3f, 4.6f, 0.0f}, {20.7f, 60.2f, 0.5f}, {40.4f, -20.3f, -0.5f},
                                      {60.6f, 30.3f, 0.25f}};
  static const GLfloat colours[2][4] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f, 0.25f}};
  GLfloat patch[4][4][3];
  static const GLfloat white[4] = {1.0f, 1.0f, 1.0f, 1.0f}, position[4] = {0.25f, 0.5f, -1.0f, 0.0f};
  int u, v;
  pixelView();

  /* Order 4 makes a cubic that is sure to pass only through its end control points, so the one at
     y -20.3 bends the curve without taking it below the window. The colours have order 2 and blend
     linearly: halfway they are 0.5 0.25 0.5 0.625. */
  glMap1f(GL_MAP1_VERTEX_3, 0.0f, 1.0f, 3, 4, &curve[0][0]);
  glMap1f(GL_MAP1_COLOR_4, 0.0f, 1.0f, 4, 2, &colours[0][0]);
  glEnable(GL_MAP1_VERTEX_3);
  glEnable(GL_MAP1_COLOR_4);
  glMapGrid1f(8, 0.0f, 1.0f);
  beginFeedback(GL_3D_COLOR, kBuffer);
  glEvalMesh1(GL_LINE, 0, 8);
  glEvalMesh1(GL_POINT, 2, 5);
  printFeedback("mesh1", "GL_3D_COLOR", GL_3D_COLOR, glRenderMode(GL_RENDER));
  glDisable(GL_MAP1_VERTEX_3);
  glDisable(GL_MAP1_COLOR_4);

  for (u = 0; u < 4; ++u)
    for (v = 0; v < 4; ++v) {
      patch[u][v][0] = 6.3f + 16.0f * (float)u;
      patch[u][v][1] = 6.6f + 16.0f * (float)v;
      /* The four inner control points are pulled nearer. Together they weigh 0.5625 at the patch's
         middle, so z there is 0.25 - 0.5625 = -0.3125. */
      patch[u][v][2] = ((u == 1 || u == 2) && (v == 1 || v == 2)) ? -0.75f : 0.25f;
    }
  /* GL's u steps by 3 floats, along y, and its v by 12, along x, the other way round from the loop
     names. The automatic normal, dU x dV, thus points to negative z, the side of the light and the
     viewer. */
  glMap2f(GL_MAP2_VERTEX_3, 0.0f, 1.0f, 3, 4, 0.0f, 1.0f, 12, 4, &patch[0][0][0]);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_AUTO_NORMAL);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glMapGrid2f(3, 0.0f, 1.0f, 2, 0.0f, 1.0f);
  beginFeedback(GL_3D_COLOR, kBuffer);
  glEvalMesh2(GL_FILL, 0, 3, 0, 2);
  printFeedback("mesh2fill", "GL_3D_COLOR", GL_3D_COLOR, glRenderMode(GL_RENDER));
  beginFeedback(GL_3D_COLOR, kBuffer);
  /* Three rows of three segments and four columns of two make 17 lines; two points follow. */
  glEvalMesh2(GL_LINE, 0, 3, 0, 2);
  glEvalMesh2(GL_POINT, 1, 2, 1, 1);
  printFeedback("mesh2line", "GL_3D_COLOR", GL_3D_COLOR, glRenderMode(GL_RENDER));
  glDisable(GL_LIGHTING);
  glDisable(GL_AUTO_NORMAL);
  glDisable(GL_MAP2_VERTEX_3);
}

static void script(void) {
  selection();
  feedback();
  evaluators();
}

#ifdef GLPICK_OSMESA
int main(void) {
  OSMesaContext c = OSMesaCreateContextExt(OSMESA_RGBA, 24, 8, 0, NULL);
  void* buffer = calloc(kSize * kSize, 4);
  if (!c || !buffer || !OSMesaMakeCurrent(c, buffer, GL_UNSIGNED_BYTE, kSize, kSize)) {
    printf("glpick: no context\n");
    return 1;
  }
  script();
  /* The context draws into buffer, so it goes before the memory is freed. */
  OSMesaDestroyContext(c);
  free(buffer);
  return 0;
}
#else
int main(void) {
  PIXELFORMATDESCRIPTOR pfd;
  HWND hwnd;
  HDC hdc;
  HGLRC rc;
  int format;
  hwnd = CreateWindowExA(0, "qxpick", "GL pick", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, kSize, kSize, NULL,
                         NULL, NULL, NULL);
  hdc = hwnd ? GetDC(hwnd) : NULL;
  if (!hdc) {
    printf("glpick: no window\n");
    return 1;
  }
  memset(&pfd, 0, sizeof pfd);
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 24;
  pfd.cDepthBits = 24;
  format = ChoosePixelFormat(hdc, &pfd);
  /* The format has to be on the DC before wglCreateContext, which takes it from there. */
  if (!format || !SetPixelFormat(hdc, format, &pfd)) {
    printf("glpick: no pixel format\n");
    return 1;
  }
  rc = wglCreateContext(hdc);
  if (!rc || !wglMakeCurrent(hdc, rc)) {
    printf("glpick: no context\n");
    return 1;
  }
  script();
  glFinish();
  wglMakeCurrent(NULL, NULL);
  wglDeleteContext(rc);
  return 0;
}
#endif
